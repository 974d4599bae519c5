-- Runs a saved session on Ardour's dummy audio backend until a line (or the end) on standard
-- input. The session is named as Ardour takes it, by its folder or by a snapshot file in it:
-- ardour7-lua play-session.lua <folder>|<folder>/<snapshot>.ardour
local path = arg[1]
assert(path, "usage: play-session.lua <folder>|<snapshot file>")
local folder, snapshot = path:match("^(.*)/([^/]+)%.ardour$")
if not folder then
  folder, snapshot = path, ARDOUR.LuaAPI.path_get_basename(path)
end
AudioEngine:set_backend("None (Dummy)", "", "")
local session = load_session(folder, snapshot)
assert(session, "could not load the session " .. path)
local tracks = 0
for route in session:get_routes():iter() do
  if not route:to_track():isnil() then tracks = tracks + 1 end
end
print("playing " .. tracks .. " tracks")
io.stdout:flush()
io.read("l")
close_session()
print("closed")
