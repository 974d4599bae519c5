-- Makes a session in a new folder with audio tracks that each hold the Sprig Meter LV2, as a
-- user sets one up in Ardour, and saves it: ardour7-lua make-session.lua <folder> <tracks>
local folder, tracks = arg[1], tonumber(arg[2])
assert(folder and tracks, "usage: make-session.lua <folder> <tracks>")
AudioEngine:set_backend("None (Dummy)", "", "")
local session = create_session(folder, ARDOUR.LuaAPI.path_get_basename(folder), 48000)
assert(session, "could not create the session in " .. folder)
local list = session:new_audio_track(1, 2, nil, tracks, "Track", ARDOUR.PresentationInfo.max_order,
                                     ARDOUR.TrackMode.Normal, true)
for track in list:iter() do
  local meter = ARDOUR.LuaAPI.new_plugin(session, "http://corvane-audio.invalid/plugins/sprig-meter",
                                         ARDOUR.PluginType.LV2, "")
  assert(not meter:isnil(), "the Sprig Meter LV2 is not found (LV2_PATH)")
  track:add_processor_by_index(meter, 0, nil, true)
end
session:save_state("", false, false, false, false, false)
close_session()
print("made " .. tracks .. " tracks")
