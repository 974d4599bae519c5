-- Runs a saved session on Ardour's dummy audio backend until a line (or the end) on standard
-- input: ardour7-lua play-session.lua <folder>
local folder = arg[1]
assert(folder, "usage: play-session.lua <folder>")
AudioEngine:set_backend("None (Dummy)", "", "")
local session = load_session(folder, ARDOUR.LuaAPI.path_get_basename(folder))
assert(session, "could not load the session in " .. folder)
local tracks = 0
for route in session:get_routes():iter() do
  if not route:to_track():isnil() then tracks = tracks + 1 end
end
print("playing " .. tracks .. " tracks")
io.stdout:flush()
io.read("l")
close_session()
print("closed")
