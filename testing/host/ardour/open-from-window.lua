-- Ardour as its user starts it from its menu entry and then opens a session in its own window:
-- nothing on its command line names the session. Run a copy of this file (named *.copy.lua),
-- which it removes before anything loads, so that no argument names an existing file. On
-- standard input: the copy's path, the session as play-session.lua takes it, then the path of
-- play-session.lua, which plays the session from there on (a further line ends it).
-- ardour7-lua <folder>/open-from-window.copy.lua
local copy = io.read("l")
assert(copy and copy:match("%.copy%.lua$"), "run a copy of this file named *.copy.lua")
os.remove(copy)
local session = io.read("l")
local player = io.read("l")
assert(session and player, "the session and play-session.lua on standard input")
arg = { session }
dofile(player)
