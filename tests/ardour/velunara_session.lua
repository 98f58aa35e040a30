-- Velunara in a real Ardour 7 session with no display and no JACK (the "None (Dummy)"
-- backend), run by ardour7-lua or ardour8-lua: velunara_session.lua SESSION_FOLDER
-- Any failed assertion ends the script with an error, which makes the tool exit non-zero.
io.stdout:setvbuf ("no")

local folder = assert (arg[1], "usage: velunara_session.lua SESSION_FOLDER")
local name = "velunara"
local lv2Uri = "https://tessory.audio/plugins/velunara"

-- The parameter table and the factory presets, from ardour_host_test.sh:
-- VELUNARA_PARAMETERS "id|name|label|minimum|maximum|default|unit symbol|unit name;..." in host order,
-- VELUNARA_PRESETS "Name;..." and VELUNARA_DARK_MATTER "id=value;..." (what the preset sets).
local function split (text, separator)
	local parts = {}
	for part in string.gmatch (text, "[^" .. separator .. "]+") do parts[#parts + 1] = part end
	return parts
end
local parameters = {}
for _, row in ipairs (split (assert (os.getenv ("VELUNARA_PARAMETERS"), "VELUNARA_PARAMETERS not set"), ";")) do
	local f = split (row, "|")
	parameters[#parameters + 1] = { id = f[1], label = f[2], portLabel = f[3], minimum = tonumber (f[4]), maximum = tonumber (f[5]), default = tonumber (f[6]) }
end
assert (#parameters == 15, "VELUNARA_PARAMETERS holds " .. #parameters .. " parameters")
local expected = {}
for k, p in ipairs (parameters) do expected[k] = p.label end
local presetNames = split (assert (os.getenv ("VELUNARA_PRESETS"), "VELUNARA_PRESETS not set"), ";")
assert (#presetNames == 9, "VELUNARA_PRESETS names " .. #presetNames .. " presets")
local darkMatter = {}
for _, pair in ipairs (split (assert (os.getenv ("VELUNARA_DARK_MATTER"), "VELUNARA_DARK_MATTER not set"), ";")) do
	local id, value = string.match (pair, "^([a-z]+)=(.+)$")
	darkMatter[id] = tonumber (value)
end

ARDOUR.config ():set_hide_dummy_backend (false)
ARDOUR.config ():set_meter_falloff (1000)
local backend = assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "no dummy backend")
backend:set_device_name ("Silence")   -- the input is silent: the sound comes from the generator on the bus
backend:set_sample_rate (48000)
assert (AudioEngine:start (false) == 0, "the audio engine did not start")

local function wait (seconds) ARDOUR.LuaAPI.usleep (math.floor (seconds * 1000000)) end

-- The louder channel of the bus's peak meter, in dBFS, the highest of six readings over 0.3 s.
-- The meter's fall is made steep (1000 dB/s) at the start, so a reading is what sounds now.
local function level (bus)
	local m = bus:peak_meter ()
	local loudest = -math.huge
	for _ = 1, 6 do
		wait (0.05)
		loudest = math.max (loudest, m:meter_level (0, ARDOUR.MeterType.MeterPeak), m:meter_level (1, ARDOUR.MeterType.MeterPeak))
	end
	return loudest
end

local function findProcessor (route, displayName)
	local i = 0
	while true do
		local p = route:nth_processor (i)
		if p:isnil () then return nil end
		if p:display_name () == displayName then return p end
		i = i + 1
	end
end

-- Our fifteen parameters by label (the VST3 wrapper adds its bypass after them; the LV2
-- version has Ardour's own enable and free-wheel ports, which Ardour does not list).
-- The Lua API addresses a parameter by its place among the plug-in's controls (the LV2
-- version's audio and atom ports come first in its port numbers, but are no controls).
local function parameterIndices (plugin)
	local indices = {}
	local nth = 0
	for i = 0, plugin:parameter_count () - 1 do
		if plugin:parameter_is_control (i) then
			local _, t = plugin:get_parameter_descriptor (i, ARDOUR.ParameterDescriptor ())
			if plugin:parameter_is_input (i) and t[2].label ~= "Bypass" and t[2].label ~= "Enabled"
			   and t[2].label ~= "Free Wheeling" then
				indices[#indices + 1] = { index = nth, label = t[2].label }
			end
			nth = nth + 1
		end
	end
	return indices
end

-- The LV2 ports carry their units, so they are named by the label alone ("Decay (s)" is "Decay").
local function expectLabels (indices, format, withoutUnits)
	assert (#indices == 15, format .. ": expected 15 parameters, found " .. #indices)
	for k, p in ipairs (indices) do
		local want = withoutUnits and parameters[k].portLabel or expected[k]
		assert (p.label == want, format .. ": parameter " .. k .. " is " .. p.label .. ", expected " .. want)
	end
end

local function values (processor, indices)
	local v = {}
	for k, p in ipairs (indices) do v[k] = ARDOUR.LuaAPI.get_processor_param (processor, p.index) end
	return v
end

local function set (processor, indices, label, normalised)
	for _, p in ipairs (indices) do
		if p.label == label then
			assert (ARDOUR.LuaAPI.set_processor_param (processor, p.index, normalised), "could not set " .. label)
			return
		end
	end
	error ("no parameter " .. label)
end

---------------------------------------------------------------------------------------------
-- A session with a stereo bus, fed by Ardour's Lua noise generator, with Velunara after it.
assert (create_session (folder, name, 48000), "could not create the session")
local bus = Session:new_audio_route (2, 2, nil, 1, "Reverb", ARDOUR.PresentationInfo.Flag.AudioBus, -1):front ()
local generator = ARDOUR.LuaAPI.new_luaproc (Session, "ACE Noise")
assert (not generator:isnil (), "no Lua noise generator")
bus:add_processor_by_index (generator, 0, nil, true)
local velunara = ARDOUR.LuaAPI.new_plugin (Session, "Velunara", ARDOUR.PluginType.VST3, "")
assert (not velunara:isnil (), "Ardour does not know Velunara (did the scanner run?)")
assert (bus:add_processor_by_index (velunara, 1, nil, true) == 0, "could not insert Velunara")

local plugin = velunara:to_insert ():plugin (0)
assert (plugin:name () == "Velunara", "name is " .. plugin:name ())
assert (plugin:maker () == "Tessory", "maker is " .. plugin:maker ())
assert (plugin:unique_id () == "ABCDEF019182FAEB54737279566C6E72", "unique id is " .. plugin:unique_id ())
local indices = parameterIndices (plugin)
expectLabels (indices, "VST3", false)
print (string.format ("ardour: loaded %s by %s (%s) with %d parameters", plugin:name (), plugin:maker (), plugin:unique_id (), #indices))

-- The LV2 version on a second bus: Ardour reads its fifteen values from the control ports.
local lv2Bus = Session:new_audio_route (2, 2, nil, 1, "LV2 Reverb", ARDOUR.PresentationInfo.Flag.AudioBus, -1):front ()
local lv2 = ARDOUR.LuaAPI.new_plugin (Session, lv2Uri, ARDOUR.PluginType.LV2, "")
assert (not lv2:isnil (), "Ardour does not know the LV2 version (" .. lv2Uri .. ")")
assert (lv2Bus:add_processor_by_index (lv2, 0, nil, true) == 0, "could not insert the LV2 version")
local lv2Indices = parameterIndices (lv2:to_insert ():plugin (0))
expectLabels (lv2Indices, "LV2", true)
local lv2Values = values (lv2, lv2Indices)
for k = 1, 15 do
	assert (math.abs (lv2Values[k] - parameters[k].default) < 1e-6,
	        string.format ("LV2: %s shows %.6f, its default is %.6f", expected[k], lv2Values[k], parameters[k].default))
end
print (string.format ("ardour: LV2 shows all 15 defaults (decay %.2f s, rate %.2f Hz)", lv2Values[3], lv2Values[10]))
-- The nine factory presets in Ardour's own preset list of each format, and "Dark Matter"
-- chosen there: the twelve values the editor sets, freeze off, dry and wet left as they were.
-- The VST3 version's values are normalised to 0..1, the LV2 version's are plain.
local function expectPresets (processor, indices, format, normalised)
	local plugin = processor:to_insert ():plugin (0)
	-- The plug-in's own preset list, as Ardour's preset menu shows it.
	local listed = {}
	for _, presetName in ipairs (presetNames) do
		local preset = plugin:preset_by_label (presetName)
		assert (preset, format .. ": Ardour does not list the preset " .. presetName)
		listed[presetName] = preset
	end
	local function plain (k, v) return normalised and parameters[k].minimum + v * (parameters[k].maximum - parameters[k].minimum) or v end
	local function set (k, v) ARDOUR.LuaAPI.set_processor_param (processor, indices[k].index,
		normalised and (v - parameters[k].minimum) / (parameters[k].maximum - parameters[k].minimum) or v) end
	set (1, 0.2); set (2, 0.9); set (11, 1.0)
	wait (0.3)
	assert (plugin:load_preset (listed["Dark Matter"]), format .. ": Dark Matter did not load")
	wait (0.5)
	local v = values (processor, indices)
	for k, p in ipairs (parameters) do
		local want = darkMatter[p.id]
		if p.id == "dry" then want = 0.2 elseif p.id == "wet" then want = 0.9 elseif p.id == "freeze" then want = 0.0 end
		if want ~= nil then
			assert (math.abs (plain (k, v[k]) - want) < 2e-3,
			        string.format ("%s, Dark Matter: %s is %.4f, expected %.4f", format, p.label, plain (k, v[k]), want))
		end
	end
	print (string.format ("ardour: %s lists the 9 factory presets; Dark Matter sets its 12 values (decay %.2f s), freeze off, dry and wet kept",
	                      format, plain (3, v[3])))
	for k, p in ipairs (parameters) do set (k, p.default) end
	wait (0.3)
end
expectPresets (lv2, lv2Indices, "LV2", false)
expectPresets (velunara, indices, "VST3", true)

set (lv2, lv2Indices, "Decay", 7.5)
set (lv2, lv2Indices, "Rate", 1.25)
set (lv2, lv2Indices, "Freeze", 1.0)
set (lv2, lv2Indices, "Low", -4.5)
wait (0.5)
local lv2Saved = values (lv2, lv2Indices)

-- Wet only: silence with wet at 0, sound with wet at 1.
set (velunara, indices, "Dry", 0.0)
set (velunara, indices, "Wet", 0.0)
wait (1.0)
local silent = level (bus)
set (velunara, indices, "Wet", 1.0)
wait (1.5)
local wet = level (bus)
print (string.format ("ardour: bus meter with wet 0: %.1f dBFS, with wet 1: %.1f dBFS", silent, wet))
assert (silent < -80, "sound with dry and wet at 0")
assert (wet > -40, "no wet sound on the meter")

-- Changed settings, saved with the session.
set (velunara, indices, "Decay (s)", 0.5)
set (velunara, indices, "Tone", 0.2)
set (velunara, indices, "Shimmer", 0.45)
local saved = values (velunara, indices)
assert (Session:save_state ("", false, false, false, false, false) == 0, "could not save the session")
close_session ()
print ("ardour: saved and closed the session")

---------------------------------------------------------------------------------------------
assert (load_session (folder, name), "could not load the session again")
bus = assert (Session:route_by_name ("Reverb"), "the bus is gone")
bus = bus:isnil () and error ("the bus is gone") or bus
velunara = assert (findProcessor (bus, "Velunara"), "Velunara is gone from the bus")
generator = assert (findProcessor (bus, "ACE Noise"), "the generator is gone from the bus")
indices = parameterIndices (velunara:to_insert ():plugin (0))
local restored = values (velunara, indices)
for k = 1, 15 do
	assert (math.abs (restored[k] - saved[k]) < 1e-6,
	        string.format ("%s was %.6f before saving, %.6f after loading", expected[k], saved[k], restored[k]))
end
print ("ardour: reloaded; all 15 parameters as saved (decay " .. string.format ("%.3f", restored[3]) .. ")")

lv2Bus = Session:route_by_name ("LV2 Reverb")
assert (not lv2Bus:isnil (), "the LV2 bus is gone")
lv2 = assert (findProcessor (lv2Bus, "Velunara"), "the LV2 version is gone from its bus")
local lv2Restored = values (lv2, parameterIndices (lv2:to_insert ():plugin (0)))
for k = 1, 15 do
	assert (math.abs (lv2Restored[k] - lv2Saved[k]) < 1e-6,
	        string.format ("LV2: %s was %.6f before saving, %.6f after loading", expected[k], lv2Saved[k], lv2Restored[k]))
end
assert (math.abs (lv2Restored[3] - 7.5) < 1e-6 and math.abs (lv2Restored[11] - 1.0) < 1e-6, "LV2: the values set are not the values saved")
print (string.format ("ardour: LV2 reloaded; all 15 as saved (decay %.2f s, rate %.2f Hz, freeze %d, low %.1f dB)",
                      lv2Restored[3], lv2Restored[10], lv2Restored[11], lv2Restored[14]))

-- Freeze: after the input stops, the frozen field keeps sounding; released, it dies away.
set (velunara, indices, "Decay (s)", 0.0)
set (velunara, indices, "Freeze", 1.0)
wait (2.0)
generator:deactivate ()
wait (2.0)
local frozen = level (bus)
set (velunara, indices, "Freeze", 0.0)
wait (3.0)
local released = level (bus)
print (string.format ("ardour: 2 s after the input stopped, frozen: %.1f dBFS; 3 s after freeze off: %.1f dBFS", frozen, released))
assert (frozen > -40, "the frozen tail is not on the meter")
assert (released < frozen - 40, "freeze off did not let the tail die")

close_session ()
AudioEngine:stop (false)
print ("ardour: session test passed")
