#include "testing/ArdourHost.h"

#include <algorithm>

#include <juce_graphics/juce_graphics.h>

namespace testing_support
{
namespace
{
using namespace std::chrono_literals;

constexpr const char* kArdour = "/usr/bin/ardour";
constexpr const char* kArdourLua = "/usr/bin/ardour7-lua";
constexpr const char* kArdourLibraries = "/usr/lib/ardour7";
constexpr const char* kVst3Scanner = "/usr/lib/ardour7/ardour-vst3-scanner";
constexpr const char* kLv2Uri = "http://corvane-audio.invalid/plugins/sprig-meter";
constexpr const char* kVst3Uid = "ABCDEF019182FAEB4F564B4153707267";
constexpr const char* kSessionName = "Tessel";

// The plug-in's entry in the track's strip, in the main window's mixer with its sidebar
// hidden (Ardour 7.3's layout: the first strip at the window's left edge, its processor box
// under the name, input and polarity buttons).
constexpr int kPluginEntryX = 57;
constexpr int kPluginEntryY = 206;

// The mixer opens with the session, without its sidebar, so the track's strip sits at the
// main window's left edge whatever the window's width.
constexpr const char* kInstantXml = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<instant>
  <Main current-tab="mixer"/>
  <Mixer show-mixer-list="0" show-mixer="1"/>
</instant>
)xml";

// The dummy backend (hidden by default) starts on its own with the state Ardour keeps of its
// last start, as it would after a first start the user answered.
constexpr const char* kConfiguration = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="try-autostart-engine" value="1"/>
    <Option name="discover-plugins-on-start" value="0"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device="" output-device="" sample-rate="48000" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0" lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="1 in, 1 out, Silence" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
)xml";

std::string luaText(const std::string& text)
{
    return juce::String(text).replace("\\", "\\\\").replace("\"", "\\\"").quoted().toStdString();
}
} // namespace

bool ArdourHost::installed()
{
    return juce::File(kArdour).existsAsFile() && juce::File(kArdourLua).existsAsFile();
}

ArdourHost::ArdourHost(const juce::File& folder, const juce::File& home, Format format,
                       const juce::File& bundle)
    : folder_(folder), home_(home), format_(format), bundle_(bundle)
{
}

ArdourHost::~ArdourHost()
{
    stop();
}

void ArdourHost::stop()
{
    if (ardour_ != nullptr)
        ardour_->terminate();
    ardour_.reset();
}

std::string ArdourHost::output() const
{
    return ardour_ != nullptr ? ardour_->output() : std::string();
}

void ArdourHost::seedConfiguration(const juce::File& home) const
{
    const auto config = home.getChildFile(".config/ardour7");
    config.createDirectory();
    // Ardour has been started before: no new-user wizard.
    config.getChildFile(".a7").create();
    config.getChildFile("config").replaceWithText(kConfiguration);
}

std::string ArdourHost::formatName() const
{
    return format_ == Format::lv2 ? "LV2" : "VST3";
}

std::string ArdourHost::searchPathVariable() const
{
    return format_ == Format::lv2 ? "LV2_PATH" : "VST3_PATH";
}

std::string ArdourHost::pluginTitle() const
{
    return "Vox: Sprig Meter (by Corvane Audio) [" + formatName() + "]";
}

bool ArdourHost::scanVst3(const juce::File& cacheHome)
{
    // Ardour's session tool finds a VST3 only in the index its scanner keeps.
    ChildProgram::Options options =
        ChildProgram::Options::inHome(sessionHome_.get().getFullPathName().toStdString());
    options.arguments = {"-f", "-q", bundle_.getFullPathName().toStdString()};
    options.environment["LD_LIBRARY_PATH"] = kArdourLibraries;
    options.environment["XDG_CACHE_HOME"] = cacheHome.getFullPathName().toStdString();
    options.outputFile = sessionHome_.get().getChildFile("vst3-scan.txt").getFullPathName().toStdString();
    ChildProgram scanner(kVst3Scanner, options);
    const auto status = scanner.waitForExit(60s);
    if (!status || *status != 0)
    {
        problem_ = "the VST3 scanner failed:\n" + scanner.output();
        return false;
    }
    return true;
}

bool ArdourHost::makeSession()
{
    seedConfiguration(sessionHome_.get());
    const auto cacheHome = sessionHome_.get().getChildFile(".cache");
    if (format_ == Format::vst3 && !scanVst3(cacheHome))
        return false;

    const auto sessionFolder = sessionHome_.get().getChildFile("Sessions").getChildFile(kSessionName);
    session_ = sessionFolder.getChildFile(std::string(kSessionName) + ".ardour");
    const std::string id = format_ == Format::lv2 ? kLv2Uri : kVst3Uid;
    const std::string type = format_ == Format::lv2 ? "LV2" : "VST3";
    // The script and the tool's output stay in the session's own home: runs beside each
    // other share the outputs' folder.
    const auto script = sessionHome_.get().getChildFile("make-session.lua");
    script.replaceWithText(
        "AudioEngine:set_backend(\"None (Dummy)\", \"\", \"\")\n"
        "assert(AudioEngine:start(false) == 0, \"the dummy engine did not start\")\n"
        "assert(create_session(" +
        luaText(sessionFolder.getFullPathName().toStdString()) + ", " + luaText(kSessionName) +
        ", 48000), \"no session\")\n"
        "local tracks = Session:new_audio_track(2, 2, nil, 1, \"Vox\", ARDOUR.PresentationInfo.max_order, "
        "ARDOUR.TrackMode.Normal, true)\n"
        "local plugin = ARDOUR.LuaAPI.new_plugin(Session, " +
        luaText(id) + ", ARDOUR.PluginType." + type +
        ", \"\")\n"
        "assert(not plugin:isnil(), \"the plug-in was not found\")\n"
        "for track in tracks:iter() do assert(track:add_processor_by_index(plugin, 0, nil, true) == 0) end\n"
        "Session:save_state(\"\", false, false, false, false, false)\n"
        "close_session()\n"
        "print(\"session made\")\n");

    ChildProgram::Options options =
        ChildProgram::Options::inHome(sessionHome_.get().getFullPathName().toStdString());
    options.arguments = {script.getFullPathName().toStdString()};
    options.environment["XDG_CACHE_HOME"] = cacheHome.getFullPathName().toStdString();
    options.environment[searchPathVariable()] = bundle_.getParentDirectory().getFullPathName().toStdString();
    options.outputFile = sessionHome_.get().getChildFile("session.txt").getFullPathName().toStdString();
    ChildProgram lua(kArdourLua, options);
    const auto status = lua.waitForExit(60s);
    if (!status || !session_.existsAsFile() || lua.output().find("session made") == std::string::npos)
    {
        problem_ = "ardour7-lua made no session:\n" + lua.output();
        return false;
    }
    sessionFolder.getChildFile("instant.xml").replaceWithText(kInstantXml);
    return true;
}

bool ArdourHost::showsPluginEntry(const XDriver& driver) const
{
    // The plug-in's entry is a dark red button; the strip around it is grey. The screen is
    // read whole: on a small one the main window reaches past its edge.
    const auto window = driver.screenGeometry(mainWindow_);
    const auto image = driver.capture();
    if (!window || !image.isValid())
        return false;
    const juce::Point<int> entry(window->x + kPluginEntryX, window->y + kPluginEntryY);
    if (!image.getBounds().contains(entry))
        return false;
    const auto pixel = image.getPixelAt(entry.x, entry.y);
    return pixel.getRed() > 80 && pixel.getRed() > pixel.getGreen() + 30;
}

bool ArdourHost::start(const XDriver& driver)
{
    if (!makeSession())
        return false;
    seedConfiguration(home_);

    ChildProgram::Options options = ChildProgram::Options::inHome(home_.getFullPathName().toStdString());
    // No announcements fetched from the maker's site, no splash screen.
    options.arguments = {"-a", "-n", session_.getFullPathName().toStdString()};
    options.environment["XDG_CACHE_HOME"] =
        sessionHome_.get().getChildFile(".cache").getFullPathName().toStdString();
    options.environment[searchPathVariable()] = bundle_.getParentDirectory().getFullPathName().toStdString();
    options.outputFile = folder_.getChildFile(formatName() + "-ardour.txt").getFullPathName().toStdString();
    ardour_ = std::make_unique<ChildProgram>(kArdour, options);
    const auto title = std::string(kSessionName) + " - Ardour";
    waitUntil(
        [&]
        {
            mainWindow_ = driver.window(ardour_->pid(), title);
            return !mainWindow_.empty() || !ardour_->running();
        },
        // Ardour takes a minute to show its session on a loaded machine of two cores.
        120s);
    if (mainWindow_.empty())
    {
        problem_ = "Ardour showed no window \"" + title + "\"";
        return false;
    }
    if (!waitUntil([&] { return showsPluginEntry(driver); }, 30s))
    {
        problem_ = "Ardour's mixer shows no plug-in on the track; the screen: " +
                   driver.snapshot({}, folder_.getChildFile(formatName() + "-ardour-no-plugin.png"));
        return false;
    }
    return true;
}

std::vector<ArdourHost::TreeWindow> ArdourHost::windowTree(const std::string& window)
{
    // xwininfo's tree lists every window under the one asked for, each indented under its
    // parent.
    juce::ChildProcess xwininfo;
    if (!xwininfo.start(juce::StringArray{"xwininfo", "-tree", "-id", juce::String(window)},
                        juce::ChildProcess::wantStdOut))
        return {};
    const auto tree = xwininfo.readAllProcessOutput();
    if (!xwininfo.waitForProcessToFinish(10000) || xwininfo.getExitCode() != 0)
        return {};
    std::vector<TreeWindow> windows{{window, 0}};
    for (const auto& line : juce::StringArray::fromLines(tree))
    {
        const auto text = line.trimStart();
        if (text.startsWith("0x"))
            windows.push_back(
                {juce::String(text.upToFirstOccurrenceOf(" ", false, false).getHexValue64()).toStdString(),
                 line.length() - text.length()});
    }
    return windows;
}

std::string ArdourHost::innermostWindow(const std::string& window)
{
    // The deepest window is the plug-in's own (Ardour's window > its box > the socket > the
    // plug-in's window).
    std::string deepest;
    int depth = -1;
    for (const auto& [id, indent] : windowTree(window))
        if (indent > depth)
        {
            depth = indent;
            deepest = id;
        }
    return deepest;
}

bool ArdourHost::ardourHasTheKeys(const std::string& focus) const
{
    const auto inside = [&](const std::string& window)
    {
        const auto tree = windowTree(window);
        return std::any_of(tree.begin(), tree.end(),
                           [&](const TreeWindow& each) { return each.id == focus; });
    };
    return !focus.empty() && inside(pluginWindow_) && !inside(editorWindow_);
}

bool ArdourHost::openPluginWindow(const XDriver& driver)
{
    if (!XDriver::xdotool({"mousemove", "--window", mainWindow_, std::to_string(kPluginEntryX),
                           std::to_string(kPluginEntryY), "click", "--repeat", "2", "--delay", "80", "1"}))
    {
        problem_ = "the double click failed";
        return false;
    }
    waitUntil(
        [&]
        {
            pluginWindow_ = driver.window(ardour_->pid(), pluginTitle());
            if (pluginWindow_.empty())
                return false;
            editorWindow_ = innermostWindow(pluginWindow_);
            const auto box = driver.geometry(editorWindow_);
            return box && box->width >= 200 && box->height >= 200;
        },
        20s);
    if (pluginWindow_.empty() || editorWindow_.empty())
    {
        problem_ = "Ardour showed no window \"" + pluginTitle() + "\" with the plug-in in it";
        return false;
    }
    return true;
}
} // namespace testing_support
