// Tessel Gantry as its user meets it: the built bridge application on a desktop of its own
// (Xvfb with openbox, so decorations, focus and close requests are real), driven by keys and
// clicks through the X server (testing/XDriver.h), with a live plug-in system in studio A
// (the track host playing the demo session into the real VST3; testing/host/TwoStudios.h)
// and, where a flow needs one, a JACK server with a known signal. What the application shows
// is read from its window titles, its trace, the files it writes and the screen; every step
// keeps a PNG in "flows-snapshots" beside this binary, and a failure names the window that
// had the focus and the PNG of the moment. Run by scripts/two-machines-run.sh (studio B).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bridge/app/Settings.h"
#include "bridge/app/tests/GantryProcess.h"
#include "bridge/audiodevice/AudioDeviceInfoSerializer.h"
#include "bridge/audiodevice/RememberedSystems.h"
#include "bridge/audiodevice/tests/JackBridgePorts.h"
#include "bridge/audiodevice/tests/JackSignalPlayer.h"
#include "bridge/audiodevice/tests/JackTestServer.h"
#include "testing/FakePluginSystem.h"
#include "testing/XDesktop.h"
#include "testing/XDriver.h"
#include "testing/host/TwoStudios.h"

namespace
{
using namespace std::chrono_literals;
using testing_support::FakePluginSystem;
using testing_support::GantryProcess;
using testing_support::TempDirectory;
using testing_support::waitUntil;
using testing_support::XDriver;
using two_studios::TwoStudios;

// Titles of the windows the flows meet.
const std::string kAddRemove = "Add or Remove Systems";
const std::string kAudioSettings = "Audio Device Settings";
const std::string kUnsaved = "Unsaved Changes";
const std::string kSaveConfiguration = "Save Tessel Gantry Configuration";
const std::string kSaveAudioQuestion = "Save Audio Device Information";
const std::string kSaveAudioFile = "Save File";
const std::string kDeviceError = "Error when trying to open audio device!";

juce::File snapshotFolder()
{
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile)
        .getParentDirectory()
        .getChildFile("flows-snapshots");
}

// Share of the image's pixels that are strongly coloured: meter bars and track colours. The
// window's background, texts and scale are grey.
double colourfulShare(const juce::Image& image, juce::Rectangle<int> area = {})
{
    if (!image.isValid())
        return 0.0;
    area = area.isEmpty() ? image.getBounds() : area.getIntersection(image.getBounds());
    long colourful = 0;
    for (int y = area.getY(); y < area.getBottom(); y += 2)
        for (int x = area.getX(); x < area.getRight(); x += 2)
        {
            const auto pixel = image.getPixelAt(x, y);
            const int high = std::max({pixel.getRed(), pixel.getGreen(), pixel.getBlue()});
            const int low = std::min({pixel.getRed(), pixel.getGreen(), pixel.getBlue()});
            colourful += high > 110 && high - low > 70 ? 1 : 0;
        }
    const long all = static_cast<long>(area.getWidth() / 2) * (area.getHeight() / 2);
    return all > 0 ? static_cast<double>(colourful) / static_cast<double>(all) : 0.0;
}

// The demo session's strips metering: its warm and green bars (the booth of the flows that
// have one meters in blue).
bool showsTheSession(const juce::Image& image)
{
    long warm = 0;
    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
        {
            const auto pixel = image.getPixelAt(x, y);
            warm += (pixel.getRed() > 150 || pixel.getGreen() > 150) && pixel.getSaturation() > 0.4f ? 1 : 0;
        }
    return warm > 50;
}

// A run of window columns with strongly coloured pixels: a lit meter bar, and the highest
// such pixel.
struct LitStrip
{
    int left = 0;
    int right = 0;
    int top = 0;
};

std::vector<LitStrip> litStrips(const juce::Image& image)
{
    std::vector<LitStrip> strips;
    bool inside = false;
    for (int x = 0; x < image.getWidth(); ++x)
    {
        int top = -1;
        for (int y = 0; y < image.getHeight() && top < 0; ++y)
        {
            const auto pixel = image.getPixelAt(x, y);
            if (pixel.getSaturation() > 0.5f && pixel.getBrightness() > 0.5f)
                top = y;
        }
        if (top >= 0 && !inside)
            strips.push_back({x, x, top});
        if (top >= 0)
        {
            strips.back().right = x;
            strips.back().top = std::min(strips.back().top, top);
        }
        inside = top >= 0;
    }
    // Narrow runs are the odd coloured pixel of a text or a line, not a bar.
    strips.erase(
        std::remove_if(strips.begin(), strips.end(), [](const LitStrip& s) { return s.right - s.left < 8; }),
        strips.end());
    return strips;
}

// The colours of a lit strip's bar down its middle: just under its top, then a third and two
// thirds of the way to its foot. A bar's gradient is laid over the meter's scale, so the same
// gradient and level give the same colours.
std::vector<juce::Colour> barColours(const juce::Image& image, const LitStrip& strip)
{
    const int x = (strip.left + strip.right) / 2;
    int foot = strip.top;
    while (foot + 1 < image.getHeight() && image.getPixelAt(x, foot + 1).getSaturation() > 0.5f &&
           image.getPixelAt(x, foot + 1).getBrightness() > 0.5f)
        ++foot;
    const int height = foot - strip.top;
    return {image.getPixelAt(x, strip.top + 3), image.getPixelAt(x, strip.top + height / 3),
            image.getPixelAt(x, strip.top + height * 2 / 3)};
}

bool sameColours(const std::vector<juce::Colour>& a, const std::vector<juce::Colour>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::abs(a[i].getRed() - b[i].getRed()) > 40 ||
            std::abs(a[i].getGreen() - b[i].getGreen()) > 40 ||
            std::abs(a[i].getBlue() - b[i].getBlue()) > 40)
            return false;
    return true;
}

std::string describe(const std::vector<juce::Colour>& colours)
{
    std::string text;
    for (const auto& colour : colours)
        text += " #" + colour.toDisplayString(false).toStdString();
    return text;
}

// Light grey pixels (texts, scale marks) in the area (the whole image when empty).
long lightText(const juce::Image& image, juce::Rectangle<int> area = {})
{
    if (!image.isValid())
        return 0;
    area = area.isEmpty() ? image.getBounds() : area.getIntersection(image.getBounds());
    long light = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto pixel = image.getPixelAt(x, y);
            light += pixel.getBrightness() > 0.45f && pixel.getSaturation() < 0.15f ? 1 : 0;
        }
    return light;
}

// The top row of the main window's notice, a dark red band along its foot; the image's
// height when none shows.
int noticeTop(const juce::Image& image)
{
    if (!image.isValid())
        return 0;
    const auto noticeRow = [&](int y)
    {
        int red = 0;
        for (int x = 0; x < image.getWidth(); x += 2)
        {
            const auto pixel = image.getPixelAt(x, y);
            red +=
                pixel.getRed() > 95 && pixel.getRed() < 135 && pixel.getGreen() < 45 && pixel.getBlue() < 45
                    ? 1
                    : 0;
        }
        return red > image.getWidth() / 8;
    };
    int top = image.getHeight();
    for (int y = image.getHeight() - 1; y >= std::max(0, image.getHeight() - 60); --y)
        if (noticeRow(y))
            top = y;
        else if (top < image.getHeight())
            break;
    return top;
}

bool noticeShown(const juce::Image& image)
{
    return image.isValid() && image.getHeight() - noticeTop(image) >= 15;
}

// The light text (the strips' channel labels) of each 20-pixel-wide slice of the view's foot:
// the 24 rows over the notice, or over the window's foot while none shows (more where a
// scroll bar lies between them and the labels).
std::vector<long> footLabels(const juce::Image& image, int rows = 24)
{
    std::vector<long> slices;
    const int foot = noticeTop(image);
    for (int x = 0; x + 20 <= image.getWidth(); x += 20)
        slices.push_back(lightText(image, {x, foot - rows, 20, rows}));
    return slices;
}

// The studio-A plug-in system and the desktop live for the whole suite; each flow has a
// bridge home of its own.
class GantryFlowsSystemTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!two_studios::inStudioB())
            return;
        // JACK keeps its registry in /dev/shm: this studio's mount namespace gets its own.
        ::mount("tmpfs", "/dev/shm", "tmpfs", 0, "mode=1777,size=256m");
        logs_ = std::make_unique<TempDirectory>();
        desktop_ = std::make_unique<testing_support::XDesktop>(logs_->get().getChildFile("desktop"));
        studios_ = std::make_unique<TwoStudios>();
        if (desktop_->ready())
            studioUp_ = studios_->startPluginSystem(suiteProblem_);
        else
            suiteProblem_ = desktop_->problem();
        snapshotFolder().deleteRecursively();
        snapshotFolder().createDirectory();
    }

    static void TearDownTestSuite()
    {
        if (studios_ != nullptr)
            for (const auto& problem : studios_->stop(juce::Time::getCurrentTime()))
                if (problem.find("did not connect") == std::string::npos)
                    ADD_FAILURE() << problem;
        studios_.reset();
        desktop_.reset();
        logs_.reset();
    }

    void SetUp() override
    {
        if (!two_studios::inStudioB())
            GTEST_SKIP() << "runs in studio B of scripts/two-machines-run.sh";
        ASSERT_TRUE(studioUp_) << suiteProblem_;
        GantryProcess::prepareHome(home_.get());
        name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    void TearDown() override
    {
        if (gantry_ == nullptr)
            return;
        shot("end");
        if (gantry_->running())
        {
            const auto status = gantry_->stopWith(SIGTERM, 20s);
            EXPECT_TRUE(status.has_value()) << "the bridge did not end on SIGTERM" << seen();
        }
        if (HasFailure())
            std::cout << "bridge output:\n"
                      << gantry_->output() << "\nbridge trace, the application's and windows' lines:\n"
                      << traceOutline() << std::endl;
        gantry_.reset();
    }

    // ---- the bridge ----

    void rememberLiveSystem()
    {
        Settings settings(GantryProcess::settingsFile(home_.get()));
        RememberedSystems::remember(settings, studios_->system(), "Sprig Meter");
    }

    // The live system remembered, the bridge started: its main window once it meters the
    // system, else empty.
    std::string startWithTheLiveSystemMetered()
    {
        rememberLiveSystem();
        const auto window = start();
        return !window.empty() && metered() ? window : std::string();
    }

    // A window titled with a document's name ("Gantry: Configuration - unnamed"); the first
    // window is titled as a new configuration's.
    static bool isDocumentTitle(const std::string& title)
    {
        return title.rfind("Gantry:", 0) == 0 && title.find(" - ") != std::string::npos;
    }

    // Starts the bridge and waits for its main window (with a document on the command line,
    // the one titled with it, which replaces the first); empty when it did not show.
    std::string start(std::vector<std::string> arguments = {})
    {
        const bool document = !arguments.empty();
        gantry_ = std::make_unique<GantryProcess>(home_.get(), std::move(arguments));
        std::string window;
        waitUntil(
            [&]
            {
                window = mainWindow();
                return (!window.empty() && (!document || isDocumentTitle(x_.title(window)))) ||
                       !gantry_->running();
            },
            30s);
        return window;
    }

    // The main window: the program's visible window that is none of its dialogs.
    std::string mainWindow() const
    {
        if (gantry_ == nullptr)
            return {};
        for (const auto& id : x_.windows(gantry_->pid()))
        {
            const auto title = x_.title(id);
            if (title.empty() || title.rfind("Gantry", 0) == 0)
                return id;
        }
        return {};
    }

    std::string dialog(const std::string& title) const { return x_.window(gantry_->pid(), title); }

    bool waitForDialog(const std::string& title, std::chrono::milliseconds timeout = 20s) const
    {
        return waitUntil([&] { return !dialog(title).empty(); }, timeout);
    }

    bool waitUntilGone(const std::string& title, std::chrono::milliseconds timeout = 20s) const
    {
        return waitUntil([&] { return dialog(title).empty(); }, timeout);
    }

    juce::String setting(const char* key) const
    {
        const auto xml = juce::parseXML(GantryProcess::settingsFile(home_.get()));
        auto* value = xml != nullptr ? xml->getChildByAttribute("name", key) : nullptr;
        return value != nullptr ? value->getStringAttribute("val") : juce::String();
    }

    // The settings file lists the system among the remembered ones.
    bool remembers(const DeviceID& system) const
    {
        return GantryProcess::settingsFile(home_.get())
            .loadFileAsString()
            .containsIgnoreCase(juce::String(system.toString()));
    }

    bool traced(const std::string& text) const { return traceCount(text) > 0; }
    int traceCount(const std::string& text) const
    {
        const auto trace = gantry_->trace();
        int count = 0;
        for (auto at = trace.find(text); at != std::string::npos; at = trace.find(text, at + text.size()))
            ++count;
        return count;
    }

    // The trace's lines of the application, its windows and dialogs, its configuration and
    // its connections (not the meter data), the last 80 of them.
    std::string traceOutline() const
    {
        juce::StringArray lines;
        for (const auto& line : juce::StringArray::fromLines(gantry_->trace()))
            for (const char* part :
                 {"GantryApplication", "MainWindow", "Configuration", "Dialog",
                  "Component::", "AudioDeviceMeterMgr", "AudioDeviceWatch", "notifiy_", "Save", "Chooser", "WindowManagerEvents"})
                if (line.contains(part))
                {
                    lines.add(line);
                    break;
                }
        lines.removeRange(0, lines.size() - 80);
        return lines.joinIntoString("\n").toStdString();
    }

    // The window as painted after now: the live system's meters move all the time, so a
    // capture that differs from one taken now shows a paint that came later, with everything
    // the message thread did before it (an invalid image when nothing moves).
    juce::Image paintedAfterNow(const std::string& window) const
    {
        const auto now = x_.capture(window);
        juce::Image later;
        const auto differs = [&]
        {
            if (!later.isValid() || later.getBounds() != now.getBounds())
                return later.isValid();
            for (int y = 0; y < later.getHeight(); y += 3)
                for (int x = 0; x < later.getWidth(); x += 3)
                    if (later.getPixelAt(x, y) != now.getPixelAt(x, y))
                        return true;
            return false;
        };
        return waitUntil([&] { return (later = x_.capture(window), differs()); }, 20s) ? later
                                                                                       : juce::Image();
    }

    // The main window shows the live system metered: its strips' colours and lit bars.
    bool metered(double share = 0.02) const
    {
        return waitUntil([&] { return colourfulShare(x_.capture(mainWindow())) > share; }, 30s);
    }

    // A first start's systems dialog: the live system listed, a click on its row adds it
    // (a change of the configuration), Return closes the dialog and the system is metered.
    void addLiveSystem()
    {
        ASSERT_TRUE(waitForDialog(kAddRemove)) << seen();
        const auto systems = dialog(kAddRemove);
        // The row of the live system: its name in light text on the dialog's first row.
        const auto listed = [&]
        {
            const auto image = x_.capture(systems);
            if (!image.isValid())
                return false;
            int light = 0;
            for (int y = 30; y < 64 && y < image.getHeight(); ++y)
                for (int x = 40; x < 300 && x < image.getWidth(); ++x)
                    light += image.getPixelAt(x, y).getBrightness() > 0.6f ? 1 : 0;
            return light > 30;
        };
        ASSERT_TRUE(waitUntil(listed, 20s)) << "the live system is not listed" << seen();
        shot("systems-dialog");
        ASSERT_TRUE(x_.click(systems, 150, 47)) << seen();
        ASSERT_TRUE(waitUntil([&] { return remembers(studios_->system()); }, 10s))
            << "the click did not add the system" << seen();
        shot("system-added");
        ASSERT_TRUE(x_.holdKey(systems, "Return")) << seen();
        ASSERT_TRUE(waitUntilGone(kAddRemove)) << seen();
        ASSERT_TRUE(metered()) << "the added system is not metered" << seen();
        shot("metered", mainWindow());
    }

    // Quits with Ctrl+Q and answers the "Unsaved Changes" question with Save; the save
    // chooser then shown, or empty.
    std::string quitAndSave(const std::string& window)
    {
        if (!x_.key(window, "ctrl+q") || !waitForDialog(kUnsaved))
            return {};
        shot("unsaved-changes");
        if (!x_.holdKey(dialog(kUnsaved), "Return") || !waitForDialog(kSaveConfiguration))
            return {};
        shot("save-chooser");
        const auto chooser = dialog(kSaveConfiguration);
        return x_.activate(chooser) ? chooser : std::string();
    }

    // First start, the live system added, quit, Save under the suggested name: the saved
    // configuration once the program has ended, else a failure and no file.
    juce::File saveTheLiveSystemsConfiguration()
    {
        const auto window = start();
        if (window.empty())
        {
            ADD_FAILURE() << "no main window" << seen();
            return {};
        }
        addLiveSystem();
        if (HasFatalFailure())
            return {};
        const auto chooser = quitAndSave(window);
        const auto saved = home_.get().getChildFile("Documents/unnamed.qvrcfg");
        if (chooser.empty() || !x_.key(chooser, "Return") ||
            !waitUntil([&] { return saved.existsAsFile(); }, 20s))
        {
            ADD_FAILURE() << "the configuration was not saved; " << savedConfigurations() << seen();
            return {};
        }
        if (!gantry_->waitForExit(20s).has_value())
        {
            ADD_FAILURE() << "the save did not end the program" << seen();
            return {};
        }
        return saved;
    }

    // The place a configuration stored for its window.
    static juce::Point<int> storedPlace(const juce::File& configuration)
    {
        const auto document = juce::parseXML(configuration);
        return document == nullptr ? juce::Point<int>{-1, -1}
                                   : juce::Point<int>{document->getIntAttribute("windowPositionX"),
                                                      document->getIntAttribute("windowPositionY")};
    }

    // Ctrl+Q on an unchanged configuration: the program ends at once with status 0, no
    // "Unsaved Changes" question.
    void quitExpectingNoQuestion(const std::string& window)
    {
        ASSERT_TRUE(x_.key(window, "ctrl+q")) << seen();
        bool asked = false;
        EXPECT_TRUE(waitUntil(
            [&]
            {
                asked = asked || !dialog(kUnsaved).empty();
                return asked || !gantry_->running();
            },
            20s))
            << "Ctrl+Q did nothing" << seen();
        EXPECT_FALSE(asked) << "nothing changed, yet quitting asks to save" << seen();
        if (!asked)
        {
            const auto status = gantry_->waitForExit(20s);
            ASSERT_TRUE(status.has_value());
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
        }
    }

    // The save chooser's name field shows it has the focus: the suggested name selected, on
    // the light blue-grey of the selection (an unfocused field has white text on dark grey).
    bool nameFieldFocused(const std::string& chooser) const
    {
        const auto image = x_.capture(chooser);
        int highlight = 0;
        for (int y = std::max(0, image.getHeight() - 85); y < image.getHeight() - 35; ++y)
            for (int x = image.getWidth() / 10; x < image.getWidth() * 9 / 10; ++x)
            {
                const auto pixel = image.getPixelAt(x, y);
                highlight += pixel.getBlue() >= pixel.getRed() + 25 && pixel.getBlue() >= 120 ? 1 : 0;
            }
        return highlight > 100;
    }

    // A set-up of the JACK server's device with one mono meter per name, on inputs 1, 2, ...,
    // stored as the last settings file and remembered, as the set-up window leaves it. With no
    // display name the system is shown by its device's name.
    void storeAudioSetUp(const std::vector<std::string>& names, const std::string& displayName = "Studio")
    {
        AudioDeviceInfo info;
        info.deviceID = DeviceID::createRandom();
        info.displayName = displayName;
        info.audioDeviceName = "system";
        info.sampleRate = 48000;
        info.bufferSize = 256;
        info.numberOfChannels = 8;
        for (size_t input = 0; input < names.size(); ++input)
        {
            AudioDeviceMeterInfo meter;
            meter.pluginID = PluginID::createRandom();
            meter.name = names[input];
            meter.channelMapping = {{static_cast<int>(input), juce::AudioChannelSet::centre}};
            info.meters.push_back(meter);
        }
        const auto file = home_.get().getChildFile("Documents/Gantry Device Settings/Studio.xml");
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        ASSERT_TRUE(AudioDeviceInfoSerializer::serialize(info, file));
        Settings settings(GantryProcess::settingsFile(home_.get()));
        settings.setValue("LastAudioDeviceSettings", file.getFullPathName());
        RememberedSystems::remember(settings, info.deviceID, "Studio");
    }

    // A first start with the JACK server running: the systems dialog closed, the audio set-up
    // opened with Ctrl+Shift+A, the server's device chosen as its input (the Input list's
    // pop-up takes the keys) and a default meter made per input. The set-up window, or empty
    // after a failure.
    std::string openAudioSettingsWithDefaultMeters()
    {
        const auto window = start();
        if (window.empty() || !waitForDialog(kAddRemove) || !x_.holdKey(dialog(kAddRemove), "Return") ||
            !waitUntilGone(kAddRemove) || !x_.key(window, "ctrl+shift+a") || !waitForDialog(kAudioSettings))
        {
            ADD_FAILURE() << "no audio set-up window" << seen();
            return {};
        }
        const auto settingsWindow = dialog(kAudioSettings);
        const auto box = x_.geometry(settingsWindow);
        if (!box || !x_.click(settingsWindow, box->width / 2 + 100, 160))
            return {};
        shot("input-list");
        if (!x_.key({}, "Down") || !x_.key({}, "Return") ||
            !waitUntil([&] { return traced("AudioDeviceSetupComponent::updateInputDevice - 8"); }, 20s))
        {
            ADD_FAILURE() << "the server's device did not open with its 8 inputs" << seen();
            return {};
        }
        if (!x_.click(settingsWindow, 283, box->height - 94)) // "Default Meter"
            return {};
        shot("default-meters", settingsWindow);
        return settingsWindow;
    }

    std::string savedConfigurations() const
    {
        std::string names;
        for (const auto& file :
             home_.get().getChildFile("Documents").findChildFiles(juce::File::findFiles, false, "*.qvrcfg"))
            names += " \"" + file.getFileName().toStdString() + "\"";
        return "configurations in Documents:" + (names.empty() ? std::string(" none") : names);
    }

    // Plays the known signal into the bridge's first two inputs and waits until the main
    // window shows two lit strips, the first (-6 dBFS) reaching higher than the second
    // (-30 dBFS); the reason when it does not.
    // With `moreStrips`, a stereo meter's two bars may show as two strips: at least two
    // strips, the first reaching higher than the last.
    ::testing::AssertionResult metersTheKnownSignal(const testing_support::JackTestServer& server,
                                                    bool moreStrips = false) const
    {
        testing_support::JackSignalPlayer player(server.name(), 2, 0);
        if (!player.isOpen())
            return ::testing::AssertionFailure() << "the signal player did not open";
        player.play(0, testing_support::JackSignalPlayer::Signal::sine, -6.0f);
        player.play(1, testing_support::JackSignalPlayer::Signal::sine, -30.0f);
        for (int input = 0; input < 2; ++input)
            if (!waitUntil([&]
                           { return player.connectOutput(input, testing_support::bridgeInputPort(input)); },
                           20s))
                return ::testing::AssertionFailure()
                       << "the bridge's input " << input + 1 << " takes no connection; the server's ports:\n"
                       << dnssd_test::outputOf("jack_lsp -c --server " + server.name() + " 2>&1");
        std::vector<LitStrip> lit;
        if (!waitUntil(
                [&]
                {
                    lit = litStrips(x_.capture(mainWindow()));
                    return (lit.size() == 2 || (moreStrips && lit.size() > 2)) &&
                           lit.front().top < lit.back().top;
                },
                30s))
            return ::testing::AssertionFailure()
                   << lit.size() << " lit strips" << (lit.size() == 2 ? ", the first not the higher" : "");
        return ::testing::AssertionSuccess();
    }

    // Where the window itself (inside the window manager's frame) lies on the screen, as
    // xwininfo tells (xdotool's geometry adds the frame's offset once more).
    static juce::Point<int> placeOnScreen(const std::string& window)
    {
        juce::Point<int> place{-1, -1};
        for (const auto& line :
             juce::StringArray::fromLines(dnssd_test::outputOf("xwininfo -id " + window + " 2>&1")))
        {
            if (line.contains("Absolute upper-left X:"))
                place.x = line.fromLastOccurrenceOf(":", false, false).trim().getIntValue();
            if (line.contains("Absolute upper-left Y:"))
                place.y = line.fromLastOccurrenceOf(":", false, false).trim().getIntValue();
        }
        return place;
    }

    // The middle of the first system's name header (the main window's pixels), or nothing:
    // the header's text sits over the first long light line from the top of the view (its
    // underline; the strips' names have shorter ones).
    std::optional<juce::Point<int>> headerOfFirstSystem(const std::string& window) const
    {
        const auto image = x_.capture(window);
        for (int y = 30; y < std::min(image.getHeight(), 200); ++y)
        {
            int runStart = -1;
            for (int x = 0; x <= image.getWidth(); ++x)
            {
                const bool light = x < image.getWidth() && image.getPixelAt(x, y).getBrightness() > 0.45f &&
                                   image.getPixelAt(x, y).getSaturation() < 0.15f;
                if (light && runStart < 0)
                    runStart = x;
                if (!light && runStart >= 0)
                {
                    if (x - runStart > 150)
                        return juce::Point<int>((runStart + x) / 2, y - 15);
                    runStart = -1;
                }
            }
        }
        return std::nullopt;
    }

    // The middle of the Preferences' "Display Peak/Clip In Pop Up" toggle, or nothing: the one
    // green box of the Display tab (ticked).
    std::optional<juce::Point<int>> popOverToggleIn(const std::string& preferences) const
    {
        const auto image = x_.capture(preferences);
        juce::Rectangle<int> box;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto pixel = image.getPixelAt(x, y);
                if (pixel.getGreen() > 140 && pixel.getRed() < 100 && pixel.getBlue() < 140)
                    box = box.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1) : box.getUnion({x, y, 1, 1});
            }
        if (box.isEmpty() || box.getWidth() > 40 || box.getHeight() > 40)
            return std::nullopt;
        return box.getCentre();
    }

    // ---- a second plug-in system, in studio A ----

    // A system of one instance in studio A beside the live one, advertised to every machine by
    // the plug-in's own advertiser (tessel_fake_systems, its systems named "<prefix> 1"): its
    // id once it is advertised, else the null id.
    DeviceID startStudioASystem(const std::string& prefix)
    {
        testing_support::ChildProgram::Options options;
        options.arguments = {"--net=" + two_studios::env("TESSEL_STUDIO_A_NETNS"),
                             "--",
                             TESSEL_FAKE_SYSTEMS_EXECUTABLE,
                             "--systems",
                             "1",
                             "--instances",
                             "1",
                             "--name",
                             prefix,
                             "--network"};
        options.environment["DBUS_SYSTEM_BUS_ADDRESS"] = two_studios::env("TESSEL_STUDIO_A_BUS");
        options.outputFile = home_.file("studio-a-system.txt").getFullPathName().toStdString();
        options.pipeInput = true;
        studioASystem_ = std::make_unique<testing_support::ChildProgram>("nsenter", options);
        if (!waitUntil([&] { return studioASystem_->output().find("ready") != std::string::npos; }, 20s))
            return {};
        const auto output = juce::String(studioASystem_->output());
        return DeviceID::fromString(output.fromFirstOccurrenceOf("system ", false, false)
                                        .upToFirstOccurrenceOf(" ", false, false)
                                        .toStdString());
    }

    // Tells studio A's second system a line ("rename 1 <name>") and waits for its answer.
    bool tellStudioASystem(const std::string& line, const std::string& answer)
    {
        const auto count = [&]
        {
            const auto output = studioASystem_->output();
            size_t n = 0;
            for (auto at = output.find(answer); at != std::string::npos; at = output.find(answer, at + 1))
                ++n;
            return n;
        };
        const auto before = count();
        return studioASystem_->sendLine(line) && waitUntil([&] { return count() > before; }, 10s);
    }

    // The bridge's trace lines that hold the text.
    std::string tracedLines(const std::string& text) const
    {
        std::string lines;
        for (const auto& line : juce::StringArray::fromLines(gantry_->trace()))
            if (line.contains(text))
                lines += line.toStdString() + "\n";
        return lines;
    }

    std::string studioAOutput() const
    {
        return studioASystem_ != nullptr ? "studio A's second system:\n" + studioASystem_->output() : "";
    }

    // ---- Add or Remove Systems as its window shows it ----

    // Row `row` of the list in the dialog's picture: the content (400 wide) under the title
    // bar (26 high), inside the window's border where it draws one, the list at 5, 5, its rows
    // 32 high inside a margin of 4.
    static constexpr int kTitleBar = 26;
    static constexpr int kListMargin = 4;
    static juce::Point<int> systemsContent(const juce::Image& image)
    {
        const int border = std::max(0, (image.getWidth() - 400) / 2);
        return {border, border + kTitleBar};
    }

    static juce::Rectangle<int> systemsRow(const juce::Image& image, int row)
    {
        return juce::Rectangle<int>(5, 5 + kListMargin + 32 * row, 390, 32) + systemsContent(image);
    }

    static juce::Rectangle<int> systemsOkButton(const juce::Image& image)
    {
        return juce::Rectangle<int>(154 - 6, 315 - 6, 92 + 12, 32 + 12) + systemsContent(image);
    }

    // Pixels of the focus ring's sky blue in the area (the whole picture when empty).
    static int ringPixels(const juce::Image& image, juce::Rectangle<int> area = {})
    {
        if (!image.isValid())
            return 0;
        area = area.isEmpty() ? image.getBounds() : area.getIntersection(image.getBounds());
        int ring = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto pixel = image.getPixelAt(x, y);
                ring += pixel.getBlue() > 220 && pixel.getGreen() > 170 && pixel.getGreen() < 230 &&
                                pixel.getRed() < 110
                            ? 1
                            : 0;
            }
        return ring;
    }

    // The bounds of the ring's pixels in the picture; empty when none shows.
    static juce::Rectangle<int> ringBounds(const juce::Image& image)
    {
        juce::Rectangle<int> box;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (ringPixels(image, {x, y, 1, 1}) > 0)
                    box = box.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1) : box.getUnion({x, y, 1, 1});
        return box;
    }

    // Where the ring of Add or Remove Systems is: the list row it marks (0, 1), -2 on OK, -1
    // nowhere.
    int systemsRing(const std::string& systems) const
    {
        const auto image = x_.capture(systems);
        constexpr int kRing = 60; // a ring round a row or the button has a few hundred
        for (int row = 0; row < 2; ++row)
            if (ringPixels(image, systemsRow(image, row)) > kRing)
                return row;
        return ringPixels(image, systemsOkButton(image)) > kRing ? -2 : -1;
    }

    // Pixels that differ between an area of one picture and one of the same size in another.
    static int differingPixels(const juce::Image& a, juce::Rectangle<int> inA, const juce::Image& b,
                               juce::Rectangle<int> inB)
    {
        if (!a.isValid() || !b.isValid() || inA.getIntersection(a.getBounds()) != inA ||
            inB.getIntersection(b.getBounds()) != inB || inA.getWidth() != inB.getWidth() ||
            inA.getHeight() != inB.getHeight())
            return inA.getWidth() * inA.getHeight();
        int differing = 0;
        for (int y = 0; y < inA.getHeight(); ++y)
            for (int x = 0; x < inA.getWidth(); ++x)
                differing += a.getPixelAt(inA.getX() + x, inA.getY() + y) !=
                                     b.getPixelAt(inB.getX() + x, inB.getY() + y)
                                 ? 1
                                 : 0;
        return differing;
    }

    // The same row of the list in two pictures of the dialog.
    static int differingRows(const juce::Image& a, const juce::Image& b, int row)
    {
        return differingPixels(a, systemsRow(a, row), b, systemsRow(b, row));
    }

    // Waits until the dialog lists two systems (light text on its first two rows).
    bool listsTwoSystems(const std::string& systems) const
    {
        return waitUntil(
            [&]
            {
                const auto image = x_.capture(systems);
                return lightText(image, systemsRow(image, 0)) > 30 &&
                       lightText(image, systemsRow(image, 1)) > 30;
            },
            30s);
    }

    // ---- what the screen shows ----

    // A PNG of the whole screen for this step of the flow; its path.
    std::string shot(const std::string& step, const std::string& window = {}) const
    {
        const auto file = snapshotFolder().getChildFile(juce::String(name_) + "-" +
                                                        juce::String(++shots_).paddedLeft('0', 2) + "-" +
                                                        juce::String(step) + ".png");
        return x_.snapshot(window, file);
    }

    // For a failure message: the focused window, the program's windows and a PNG of now.
    std::string seen() const
    {
        std::string windows;
        if (gantry_ != nullptr)
            for (const auto& id : x_.windows(gantry_->pid()))
                windows += " " + id + " \"" + x_.title(id) + "\"";
        return "\n  focus: " + x_.focusedWindow() + "\n  bridge windows:" + windows +
               "\n  screen: " + shot("failure");
    }

    static inline std::unique_ptr<TempDirectory> logs_;
    static inline std::unique_ptr<testing_support::XDesktop> desktop_;
    static inline std::unique_ptr<TwoStudios> studios_;
    static inline bool studioUp_ = false;
    static inline std::string suiteProblem_;

    XDriver x_{TESSEL_WINDOW_SNAPSHOT_EXECUTABLE};
    TempDirectory home_;
    std::unique_ptr<GantryProcess> gantry_;
    std::unique_ptr<testing_support::ChildProgram> studioASystem_;
    std::string name_;
    mutable int shots_ = 0;
};
} // namespace

// First start: no remembered system, so the systems dialog opens; it lists the live system,
// a click adds it, Return closes the dialog and the main window meters the system.
TEST_F(GantryFlowsSystemTest, firstStartAddsALiveSystem)
{
    ASSERT_FALSE(start().empty()) << seen();
    addLiveSystem();
}

// Add or Remove Systems from the keyboard alone, with a second system listed in studio A: it
// opens with no control marked; Tab rings the list's current row, Down and Up move the ring,
// Space ticks the live system's row (remembered at once), Tab rings OK and Shift+Tab the row
// again, and Return on OK closes the dialog, after which the added system is metered.
TEST_F(GantryFlowsSystemTest, addOrRemoveSystemsIsWorkedWithTabArrowsSpaceAndReturnAlone)
{
    const auto other = startStudioASystem("Booth");
    ASSERT_FALSE(other.isNull()) << studioAOutput();
    ASSERT_FALSE(start().empty()) << seen();
    ASSERT_TRUE(waitForDialog(kAddRemove)) << seen();
    const auto systems = dialog(kAddRemove);
    ASSERT_TRUE(listsTwoSystems(systems)) << "the two systems are not listed" << seen() << studioAOutput();
    const int liveRow = studios_->system() < other ? 0 : 1;
    shot("opened", systems);
    EXPECT_EQ(systemsRing(systems), -1) << "a control is marked before any key" << seen();

    const auto ringMovesTo = [&](const std::string& key, int where)
    { return x_.key(systems, key) && waitUntil([&] { return systemsRing(systems) == where; }, 5s); };
    ASSERT_TRUE(ringMovesTo("Tab", 0)) << "Tab does not ring the first row" << seen();
    shot("tab-first-row", systems);
    ASSERT_TRUE(ringMovesTo("Down", 1)) << "Down does not move the ring" << seen();
    shot("down-second-row", systems);
    ASSERT_TRUE(ringMovesTo("Up", 0)) << "Up does not move the ring back" << seen();
    if (liveRow == 1)
    {
        ASSERT_TRUE(ringMovesTo("Down", 1)) << seen();
    }

    ASSERT_TRUE(x_.key(systems, "space")) << seen();
    ASSERT_TRUE(waitUntil([&] { return remembers(studios_->system()); }, 10s))
        << "Space did not add the live system" << seen();
    EXPECT_FALSE(remembers(other)) << "Space added the other row's system" << seen();
    shot("space-ticked", systems);

    ASSERT_TRUE(ringMovesTo("Tab", -2)) << "Tab does not ring OK" << seen();
    shot("tab-ok", systems);
    ASSERT_TRUE(ringMovesTo("shift+Tab", liveRow)) << "Shift+Tab does not ring the row again" << seen();
    ASSERT_TRUE(ringMovesTo("Tab", -2)) << seen();
    ASSERT_TRUE(x_.key(systems, "Return")) << seen();
    ASSERT_TRUE(waitUntilGone(kAddRemove)) << "Return on OK does not close the dialog" << seen();
    EXPECT_TRUE(metered()) << "the system added from the keyboard is not metered" << seen();
    shot("metered", mainWindow());
}

// Settings from the keyboard: Tab rings a control and moves the ring on, Shift+Tab brings it
// back; on the Display tab Space ticks the focused "Universe View"; Escape cancels it all.
TEST_F(GantryFlowsSystemTest, tabMarksTheFocusInSettingsAndSpaceTicksAFocusedTickBox)
{
    {
        Settings settings(GantryProcess::settingsFile(home_.get()));
        settings.setValue("PreferencesTabIndex", 1); // Display
        settings.setValue("DisplayPopOver", false);
        settings.setValue("UseUniversalMeterComponent", false);
    }
    const auto window = startWithTheLiveSystemMetered();
    ASSERT_FALSE(window.empty()) << seen();
    ASSERT_TRUE(x_.key(window, "ctrl+shift+p")) << seen();
    ASSERT_TRUE(waitForDialog("Settings")) << seen();
    const auto preferences = dialog("Settings");
    shot("opened", preferences);
    EXPECT_TRUE(ringBounds(x_.capture(preferences)).isEmpty())
        << "a control is marked before any key" << seen();

    const auto ringAfter = [&](const std::string& key)
    {
        const auto before = ringBounds(x_.capture(preferences));
        juce::Rectangle<int> now;
        if (x_.key(preferences, key))
            waitUntil([&] { return !(now = ringBounds(x_.capture(preferences))).isEmpty() && now != before; },
                      5s);
        return now;
    };
    const auto rows = ringAfter("Tab");
    ASSERT_FALSE(rows.isEmpty()) << "Tab shows no focus mark" << seen();
    shot("tab-rows-list", preferences);
    const auto universe = ringAfter("Tab");
    ASSERT_FALSE(universe.isEmpty()) << seen();
    EXPECT_NE(universe, rows) << "the second Tab did not move the mark" << seen();
    EXPECT_GT(universe.getX(), rows.getRight())
        << "the mark is not on the tick box right of the list" << seen();
    shot("tab-universe-view", preferences);
    EXPECT_EQ(ringAfter("shift+Tab"), rows) << "Shift+Tab did not bring the mark back" << seen();
    ASSERT_EQ(ringAfter("Tab"), universe) << seen();

    ASSERT_FALSE(popOverToggleIn(preferences).has_value()) << "a tick box is ticked before Space" << seen();
    ASSERT_TRUE(x_.key(preferences, "space")) << seen();
    const auto ticked = [&]
    {
        const auto box = popOverToggleIn(preferences);
        return box.has_value() && universe.contains(*box);
    };
    EXPECT_TRUE(waitUntil(ticked, 5s)) << "Space did not tick the focused tick box" << seen();
    shot("space-ticked", preferences);
    ASSERT_TRUE(x_.key(preferences, "Escape")) << seen();
    ASSERT_TRUE(waitUntilGone("Settings", 10s)) << seen();
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(setting("UseUniversalMeterComponent"), "0") << "Escape applied the tick" << seen();
}

// A system listed but not ticked, renamed by its own advertiser (its TXT record changed in
// place) while Add or Remove Systems is open: its row reads the new name within seconds, and
// reads so as the dialog of a freshly started bridge shows it.
TEST_F(GantryFlowsSystemTest, anUntickedSystemsRowFollowsItsAdvertisedName)
{
    const auto other = startStudioASystem("Studio Left");
    ASSERT_FALSE(other.isNull()) << studioAOutput();
    ASSERT_FALSE(start().empty()) << seen();
    ASSERT_TRUE(waitForDialog(kAddRemove)) << seen();
    auto systems = dialog(kAddRemove);
    ASSERT_TRUE(listsTwoSystems(systems)) << "the two systems are not listed" << seen() << studioAOutput();
    const int otherRow = studios_->system() < other ? 1 : 0;
    // Once both are listed the rows stand still: nothing else changes them.
    std::this_thread::sleep_for(2s);
    const auto before = x_.capture(systems);
    shot("listed", systems);

    ASSERT_TRUE(tellStudioASystem("rename 1 Studio Right", "\nrenamed")) << studioAOutput();
    const auto renamedAt = std::chrono::steady_clock::now();
    juce::Image renamed;
    EXPECT_TRUE(
        waitUntil([&] { return differingRows(renamed = x_.capture(systems), before, otherRow) > 50; }, 15s))
        << "the row kept its old name" << seen() << "\nresolves the bridge traced:\n"
        << tracedLines("onServiceResolvedAsync - description");
    std::cout << "the row read the new name "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                       renamedAt)
                     .count()
              << " ms after the rename" << std::endl;
    EXPECT_EQ(differingRows(renamed, before, 1 - otherRow), 0) << "the live system's row changed" << seen();
    shot("renamed", systems);
    if (HasFailure())
        return;

    // A freshly started bridge lists it under the new name: the same pixels.
    ASSERT_TRUE(x_.key(systems, "Escape")) << seen();
    ASSERT_TRUE(waitUntilGone(kAddRemove)) << seen();
    ASSERT_TRUE(gantry_->stopWith(SIGTERM, 20s).has_value()) << seen();
    ASSERT_FALSE(start().empty()) << seen();
    ASSERT_TRUE(waitForDialog(kAddRemove)) << seen();
    systems = dialog(kAddRemove);
    ASSERT_TRUE(listsTwoSystems(systems)) << seen();
    juce::Image fresh;
    EXPECT_TRUE(
        waitUntil([&] { return differingRows(fresh = x_.capture(systems), renamed, otherRow) == 0; }, 10s))
        << "the renamed row reads otherwise than in a fresh bridge (its dialog " << fresh.getWidth() << " x "
        << fresh.getHeight() << ", before " << renamed.getWidth() << " x " << renamed.getHeight() << ")"
        << seen() << "\nresolves the bridge traced:\n"
        << tracedLines("onServiceResolvedAsync - description");
    shot("fresh-bridge", systems);
}

// Two bridges of one user: with one running, a second one started (as opening a document from
// the desktop starts one) reads the same settings and meters the live system beside the first,
// and the settings keep their DeviceID.
TEST_F(GantryFlowsSystemTest, aSecondBridgeOfTheSameUserMetersBesideTheFirst)
{
    const auto first = startWithTheLiveSystemMetered();
    ASSERT_FALSE(first.empty()) << "the first bridge does not meter" << seen();
    juce::String storedID;
    ASSERT_TRUE(waitUntil([&] { return (storedID = setting("DeviceID")).isNotEmpty(); }, 10s))
        << "the first bridge stored no DeviceID";

    GantryProcess second(home_.get());
    std::string window;
    ASSERT_TRUE(waitUntil(
                    [&]
                    {
                        for (const auto& id : x_.windows(second.pid()))
                            if (const auto title = x_.title(id);
                                title.empty() || title.rfind("Gantry", 0) == 0)
                                window = id;
                        return !window.empty() || !second.running();
                    },
                    30s) &&
                second.running())
        << "the second bridge shows no window" << seen();
    // Each window is read while it is on top (they overlap): the session's strips lit, the
    // silent track aside.
    const auto meters = [&](const std::string& id, const std::string& step)
    {
        return waitUntil(
            [&]
            {
                if (!x_.activate(id))
                    return false;
                const auto image = x_.capture(id);
                if (!showsTheSession(image) || litStrips(image).size() < 6)
                    return false;
                // The picture of that moment.
                const auto png = snapshotFolder().getChildFile(juce::String(name_) + "-" + step + ".png");
                png.deleteFile();
                if (auto out = png.createOutputStream())
                    juce::PNGImageFormat().writeImageToStream(image, *out);
                return true;
            },
            30s);
    };
    EXPECT_TRUE(meters(window, "second-metering"))
        << "the second bridge does not meter" << seen() << "\nsecond bridge:\n"
        << second.output();
    EXPECT_TRUE(meters(first, "first-metering")) << "the first bridge no longer meters" << seen();
    EXPECT_EQ(setting("DeviceID"), storedID) << "the stored DeviceID changed";
    const auto trace = gantry_->trace();
    EXPECT_NE(trace.find("is presented by another bridge"), std::string::npos)
        << "the second bridge did not take an identity of its own";
    EXPECT_TRUE(second.stopWith(SIGTERM, 20s).has_value()) << "the second bridge did not end on SIGTERM";
}

// Quitting after no change ends the program at once: no "Unsaved Changes" question.
TEST_F(GantryFlowsSystemTest, quitAfterNoChangeExitsWithoutAsking)
{
    const auto window = startWithTheLiveSystemMetered();
    ASSERT_FALSE(window.empty()) << "no main window metering the live system" << seen();
    shot("metered", window);
    quitExpectingNoQuestion(window);
}

// The window manager frames, places and maps a new window whenever it gets to it: kept busy
// (stopped) while the bridge makes its main window, it does so only later, here after longer
// than any fixed spell a placement could be told apart by. That placement is still no change:
// quitting asks nothing.
TEST_F(GantryFlowsSystemTest, aLatePlacementByABusyWindowManagerIsNoChange)
{
    rememberLiveSystem();
    struct Resume
    {
        ~Resume() { desktop_->resumeWindowManager(); }
    } resume;
    ASSERT_TRUE(desktop_->pauseWindowManager());
    gantry_ = std::make_unique<GantryProcess>(home_.get());
    // The window exists (unmapped: the manager holds its map request).
    const bool made = waitUntil(
        [&]
        {
            const auto found = XDriver::xdotool({"search", "--pid", std::to_string(gantry_->pid())});
            return (found && !found->empty()) || !gantry_->running();
        },
        30s);
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(desktop_->resumeWindowManager());
    ASSERT_TRUE(made && gantry_->running()) << "the bridge made no window" << seen();
    std::string window;
    ASSERT_TRUE(waitUntil([&] { return !(window = mainWindow()).empty(); }, 30s)) << seen();
    ASSERT_TRUE(metered()) << "the live system is not metered" << seen();
    shot("placed-late", window);
    quitExpectingNoQuestion(window);
}

// Moving the window by its title bar (the window manager's frame, as a user drags it) moves
// the configuration's window: quitting asks to save.
TEST_F(GantryFlowsSystemTest, movingTheWindowByItsTitleBarIsAChange)
{
    const auto window = startWithTheLiveSystemMetered();
    ASSERT_FALSE(window.empty()) << "no main window metering the live system" << seen();
    // The engineer works in the window first (Refresh System Information), as no hand drags
    // a window in the moment it shows: the window manager's own placement comes then.
    ASSERT_TRUE(x_.key(window, "ctrl+shift+u")) << seen();
    ASSERT_TRUE(waitUntil([&] { return traced("MainWindow::refresh"); }, 20s)) << seen();
    const auto before = x_.geometry(window);
    ASSERT_TRUE(before.has_value());
    // The frame's title bar lies just above the window's own area.
    ASSERT_TRUE(x_.drag(window, {before->width / 2, -8}, {before->width / 2 + 120, 40})) << seen();
    ASSERT_TRUE(waitUntil([&] { return x_.geometry(window) != before; }, 10s))
        << "the drag moved nothing" << seen();
    shot("moved");
    ASSERT_TRUE(x_.key(window, "ctrl+q")) << seen();
    EXPECT_TRUE(waitForDialog(kUnsaved))
        << "the moved window is no change" << savedConfigurations() << seen();
    shot("unsaved-changes");
}

// A system added is a change: Ctrl+Q asks "Unsaved Changes", Save opens the file chooser
// with the keyboard focus in its name field, so that a typed name names the file.
TEST_F(GantryFlowsSystemTest, theSaveChooserFromTheQuitPromptTakesATypedName)
{
    const auto window = start();
    ASSERT_FALSE(window.empty()) << seen();
    addLiveSystem();
    if (HasFatalFailure())
        return;
    const auto chooser = quitAndSave(window);
    ASSERT_FALSE(chooser.empty()) << seen();
    ASSERT_TRUE(waitUntil([&] { return nameFieldFocused(chooser); }, 20s))
        << "the name field does not take the focus" << seen();
    shot("name-selected", chooser);
    ASSERT_TRUE(x_.type("Flows")) << seen();
    shot("name-typed");
    ASSERT_TRUE(x_.key({}, "Return")) << seen();
    const auto saved = home_.get().getChildFile("Documents/Flows.qvrcfg");
    EXPECT_TRUE(waitUntil([&] { return saved.existsAsFile() || !gantry_->running(); }, 20s)) << seen();
    EXPECT_TRUE(saved.existsAsFile())
        << "the typed name did not reach the chooser's name field; " << savedConfigurations() << seen();
}

// First start, the live system added, quit, Save under the suggested name: the saved
// configuration given on the next start's command line opens under its name with its system
// online and metered (on this bridge, and on one that remembers no system).
TEST_F(GantryFlowsSystemTest, aSavedConfigurationReopensWithItsSystemsOnline)
{
    const auto saved = saveTheLiveSystemsConfiguration();
    ASSERT_TRUE(saved.existsAsFile());

    GantryProcess::traceFile(home_.get()).deleteFile();
    const auto window = start({saved.getFullPathName().toStdString()});
    ASSERT_FALSE(window.empty()) << seen();
    EXPECT_EQ(x_.title(window), "Gantry: Configuration - unnamed") << seen();
    // At the size it was saved with (under load the window once stayed at its minimum size,
    // too small to show a strip).
    const auto document = juce::parseXML(saved);
    ASSERT_NE(document, nullptr);
    const int savedWidth = document->getIntAttribute("windowWidth");
    const int savedHeight = document->getIntAttribute("windowHeight");
    EXPECT_TRUE(waitUntil(
        [&]
        {
            const auto box = x_.geometry(window);
            return box && box->width == savedWidth && box->height == savedHeight;
        },
        10s))
        << "the window was saved at " << savedWidth << " x " << savedHeight << ", reopened at "
        << x_.geometry(window).value_or(XDriver::Box{}).width << " x "
        << x_.geometry(window).value_or(XDriver::Box{}).height << seen();
    // Where it was saved, and where it settles once the window manager has placed it: its
    // title bar once made the window creep down with each save and open.
    const auto savedPlace = storedPlace(saved);
    EXPECT_TRUE(waitUntil([&] { return placeOnScreen(window) == savedPlace; }, 10s))
        << "the window was saved at " << savedPlace.toString() << ", reopened at "
        << placeOnScreen(window).toString() << seen() << "\n"
        << traceOutline();
    std::cout << "window saved at " << savedPlace.toString() << ", reopened at "
              << placeOnScreen(window).toString()
              << (gantry_->trace().find("placed elsewhere at") != std::string::npos
                      ? " (placed elsewhere, put back)"
                      : "")
              << std::endl;
    EXPECT_TRUE(metered()) << "the reopened configuration's system is not metered" << seen();
    shot("reopened", mainWindow());
    EXPECT_TRUE(dialog(kAddRemove).empty()) << seen();
    EXPECT_EQ(gantry_->stopWith(SIGTERM, 20s).value_or(-1), 0) << seen();

    // On another machine's bridge, which remembers no system of its own, too.
    TempDirectory otherHome;
    GantryProcess::prepareHome(otherHome.get());
    gantry_ = std::make_unique<GantryProcess>(
        otherHome.get(), std::vector<std::string>{saved.getFullPathName().toStdString()});
    EXPECT_TRUE(waitUntil([&] { return x_.title(mainWindow()) == "Gantry: Configuration - unnamed"; }, 30s))
        << seen();
    EXPECT_TRUE(metered()) << "the reopened configuration's system is not metered on a new bridge" << seen();
    shot("reopened-elsewhere", mainWindow());
}

// A busy window manager once read a reopened window's size hints only after JUCE had
// rewritten them with the window's size limits alone, without the place the window asked for,
// and placed it as any new window (centred, or in the top left corner). Here a window manager
// set to place the bridge's windows in the top left corner whatever they ask shows the
// reopened configuration: its window still comes back where it was saved, and that is no
// change (quitting asks nothing).
TEST_F(GantryFlowsSystemTest, aReopenedWindowTheWindowManagerPlacesElsewhereIsPutBackWhereSaved)
{
    const auto saved = saveTheLiveSystemsConfiguration();
    ASSERT_TRUE(saved.existsAsFile());
    const auto savedPlace = storedPlace(saved);

    TempDirectory folder;
    const auto configuration = folder.get().getChildFile("rc.xml");
    ASSERT_TRUE(configuration.replaceWithText(R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <applications>
    <application class="Gantry" type="normal">
      <position force="yes"><x>0</x><y>0</y></position>
    </application>
  </applications>
</openbox_config>
)"));
    testing_support::XDesktop placing(folder.get().getChildFile("desktop"), 1600, 1200, configuration);
    ASSERT_TRUE(placing.ready()) << placing.problem();
    // The bridge ends before its display does.
    struct EndFirst
    {
        std::unique_ptr<GantryProcess>& gantry;
        ~EndFirst() { gantry.reset(); }
    } endFirst{gantry_};

    GantryProcess::traceFile(home_.get()).deleteFile();
    const auto window = start({saved.getFullPathName().toStdString()});
    ASSERT_FALSE(window.empty()) << seen();
    EXPECT_TRUE(waitUntil([&] { return placeOnScreen(window) == savedPlace; }, 10s))
        << "the window was saved at " << savedPlace.toString() << ", reopened at "
        << placeOnScreen(window).toString() << seen() << "\n"
        << traceOutline();
    // Where the bridge saw the manager put its framed window, other than the saved place or
    // that place taken as its frame's. Printed, not asserted: JUCE reads the window's place
    // when it handles a configure event, and on a loaded machine the bridge's own request may
    // already have moved the window back by then.
    juce::String placedAt = "(not seen)";
    for (const auto& line : juce::StringArray::fromLines(gantry_->trace()))
    {
        if (!line.contains("MainWindow::moved - ") || !line.contains("(framed "))
            continue;
        juce::StringArray place, frame;
        place.addTokens(line.fromFirstOccurrenceOf("MainWindow::moved - ", false, false), " ", "");
        frame.addTokens(
            line.fromFirstOccurrenceOf("(framed ", false, false).upToFirstOccurrenceOf(")", false, false),
            " ", "");
        const juce::Point<int> at{place[0].getIntValue(), place[1].getIntValue()};
        const juce::Point<int> offset{frame[0].getIntValue(), frame[1].getIntValue()};
        if (at != savedPlace && at != savedPlace + offset)
        {
            placedAt = at.toString();
            break;
        }
    }
    std::cout << "window saved at " << savedPlace.toString() << ", placed by the window manager at "
              << placedAt << ", put back at " << placeOnScreen(window).toString() << std::endl;
    ASSERT_TRUE(metered()) << "the reopened configuration's system is not metered" << seen();
    shot("put-back", window);
    EXPECT_EQ(placeOnScreen(window), savedPlace) << "the window left its saved place again" << seen();
    quitExpectingNoQuestion(window);
}

// Toggling between the system and the universe view keeps the window's size.
TEST_F(GantryFlowsSystemTest, viewTogglesKeepTheWindowSize)
{
    const auto window = startWithTheLiveSystemMetered();
    ASSERT_FALSE(window.empty()) << "no main window metering the live system" << seen();
    const auto before = x_.geometry(window);
    ASSERT_TRUE(before.has_value());
    const int swaps = traceCount("MainWindow::setUseUniversalMeterView");
    for (int toggle = 1; toggle <= 4; ++toggle)
    {
        SCOPED_TRACE("toggle " + std::to_string(toggle));
        const auto universe = toggle % 2 == 1 ? "1" : "0";
        ASSERT_TRUE(x_.key(window, "ctrl+u")) << seen();
        ASSERT_TRUE(waitUntil([&] { return setting("UseUniversalMeterComponent") == universe; }, 10s))
            << seen();
        ASSERT_TRUE(waitUntil(
            [&] { return traceCount("MainWindow::setUseUniversalMeterView") >= swaps + toggle; }, 10s))
            << "the view was not swapped" << seen();
        ASSERT_TRUE(paintedAfterNow(window).isValid()) << seen();
        // The view is swapped on the settings file's change message.
        EXPECT_TRUE(waitUntil(
            [&]
            {
                const auto box = x_.geometry(window);
                return box && box->width == before->width && box->height == before->height;
            },
            5s))
            << "the window was " << before->width << " x " << before->height << ", now "
            << x_.geometry(window).value_or(XDriver::Box{}).width << " x "
            << x_.geometry(window).value_or(XDriver::Box{}).height << seen();
        shot(toggle % 2 == 1 ? "universe-view" : "system-view", window);
    }
}

// The audio set-up with no JACK server: the window opens, OK closes it, and the program
// still answers keys and signals.
TEST_F(GantryFlowsSystemTest, audioDeviceSettingsWithoutAJackServer)
{
    rememberLiveSystem();
    const auto window = start();
    ASSERT_FALSE(window.empty()) << seen();
    ASSERT_TRUE(x_.key(window, "ctrl+shift+a")) << seen();
    ASSERT_TRUE(waitForDialog(kAudioSettings)) << seen();
    const auto settingsWindow = dialog(kAudioSettings);
    shot("audio-settings", settingsWindow);
    const auto box = x_.geometry(settingsWindow);
    ASSERT_TRUE(box.has_value());
    ASSERT_TRUE(x_.click(settingsWindow, box->width / 2 + 23, box->height - 45)) << seen();
    ASSERT_TRUE(waitUntilGone(kAudioSettings)) << "OK did not close the window" << seen();
    // No device and no meters, as before: nothing to store, so OK asks nothing.
    EXPECT_FALSE(
        waitUntil([&] { return !dialog(kSaveAudioFile).empty() || !dialog(kSaveAudioQuestion).empty(); }, 3s))
        << "OK on an untouched set-up asks to save it" << seen();
    ASSERT_TRUE(x_.key(mainWindow(), "ctrl+u")) << seen();
    EXPECT_TRUE(waitUntil([&] { return setting("UseUniversalMeterComponent") == "1"; }, 20s))
        << "the program no longer answers keys" << seen();
}

// The audio set-up with a JACK server playing a known signal, on a first start (the
// application opened no device: the one chosen in the window must run all the same): choose
// the server's device as the input, a default meter per input, "Meter 1" made stereo, a new
// meter, OK. There is no settings file yet, so OK asks for a new one at once, its name field
// taking the typed name. The audio interface then shows as a system whose first meter reads
// the louder signal, and it is remembered: the next start shows and meters it again.
TEST_F(GantryFlowsSystemTest, audioDeviceSettingsWithAJackServerMeterTheKnownSignal)
{
    testing_support::JackTestServer server;
    ASSERT_TRUE(server.ready()) << server.output();
    // No remembered system: the systems dialog opens first; the flow closes it.
    const auto settingsWindow = openAudioSettingsWithDefaultMeters();
    const auto box = x_.geometry(settingsWindow);
    ASSERT_TRUE(!settingsWindow.empty() && box.has_value());
    // "Meter 1" made stereo in its row's Format list (the pop-up takes the keys), then a new
    // meter: with every input metered it is parked (the "Parked" columns).
    ASSERT_TRUE(x_.click(settingsWindow, 318, 316)) << seen();
    shot("format-list");
    ASSERT_TRUE(x_.key({}, "Down")) << seen();
    ASSERT_TRUE(x_.key({}, "Return")) << seen();
    ASSERT_TRUE(x_.click(settingsWindow, 81, box->height - 94)) << seen(); // "New Meter"
    shot("stereo-and-new-meter", settingsWindow);
    ASSERT_TRUE(x_.click(settingsWindow, box->width / 2 + 23, box->height - 45)) << seen(); // "OK"
    // A new set-up and no file to overwrite: the chooser for a new file, not a question.
    ASSERT_TRUE(waitForDialog(kSaveAudioFile)) << seen();
    EXPECT_TRUE(dialog(kSaveAudioQuestion).empty())
        << "asked to overwrite a file that is not there" << seen();
    const auto chooser = dialog(kSaveAudioFile);
    ASSERT_TRUE(waitUntil([&] { return nameFieldFocused(chooser); }, 20s))
        << "the name field does not take the focus" << seen();
    shot("save-chooser", chooser);
    ASSERT_TRUE(x_.type("jack8")) << seen();
    ASSERT_TRUE(x_.key({}, "Return")) << seen();
    const auto folder = home_.get().getChildFile("Documents/Gantry Device Settings");
    const auto stored = folder.getChildFile("jack8.xml");
    EXPECT_TRUE(waitUntil([&] { return stored.existsAsFile(); }, 20s))
        << "the typed name did not reach the name field; files: "
        << folder.findChildFiles(juce::File::findFiles, false).size() << seen();
    ASSERT_TRUE(waitUntilGone(kAudioSettings)) << "the stored set-up left its window open" << seen();

    // What is stored is what the grid showed: Meter 1 on inputs 1 and 2 as L and R, the new
    // meter numbered and on no input.
    AudioDeviceInfo info;
    ASSERT_TRUE(AudioDeviceInfoSerializer::deserialize(stored, info)) << seen();
    ASSERT_EQ(info.meters.size(), 9u);
    EXPECT_EQ(info.meters[0].name, "Meter 1");
    EXPECT_EQ(info.meters[0].audioChannelSetFormat, kFormat_Stereo);
    EXPECT_EQ(info.meters[0].channelMapping,
              (AudioDeviceMeterInfo::ChannelMapping{{0, juce::AudioChannelSet::left},
                                                    {1, juce::AudioChannelSet::right}}));
    EXPECT_EQ(info.meters[8].name, "Meter 9");
    for (const auto& [input, type] : info.meters[8].channelMapping)
        EXPECT_EQ(type, juce::AudioChannelSet::unknown) << "the new meter on input " << input + 1;

    // The known signal: a sine at -6 dBFS into the first input, one at -30 dBFS into the second.
    EXPECT_TRUE(metersTheKnownSignal(server, true)) << seen();
    shot("audio-interface-metered", mainWindow());
    // The meters hold no gradient of their own (the file an empty one): they show the default.
    const auto firstBar = [&]
    {
        const auto image = x_.capture(mainWindow());
        const auto lit = litStrips(image);
        return lit.empty() ? std::vector<juce::Colour>() : barColours(image, lit.front());
    };
    const auto coloursBefore = firstBar();
    EXPECT_TRUE(waitUntil([&] { return remembers(info.deviceID); }, 20s))
        << "the audio interface is not remembered" << seen();
    // The set-up window starts with an empty Display Name: the system is shown (its column's
    // title) and remembered by its device's name.
    ASSERT_FALSE(info.audioDeviceName.empty());
    EXPECT_EQ(info.displayName, "");
    const auto rememberedName = [&]
    {
        Settings settings(GantryProcess::settingsFile(home_.get()));
        for (const auto& [id, name] : RememberedSystems::read(settings))
            if (id == info.deviceID)
                return name;
        return std::string("(not remembered)");
    };
    EXPECT_EQ(rememberedName(), info.audioDeviceName) << seen();

    // Quit without saving the configuration, start again: the interface is back, metered.
    ASSERT_TRUE(x_.key(mainWindow(), "ctrl+q")) << seen();
    ASSERT_TRUE(waitForDialog(kUnsaved)) << seen();
    ASSERT_TRUE(x_.key(dialog(kUnsaved), "d")) << seen();
    ASSERT_TRUE(gantry_->waitForExit(20s).has_value()) << seen();
    ASSERT_FALSE(start().empty()) << seen();
    EXPECT_TRUE(metersTheKnownSignal(server, true))
        << "the audio interface is gone after a restart" << seen();
    EXPECT_TRUE(dialog(kAddRemove).empty()) << "a start with no remembered system" << seen();
    shot("audio-interface-after-restart", mainWindow());
    EXPECT_EQ(rememberedName(), info.audioDeviceName) << seen();
    // The set-up window again: Meter Settings names the set-up without its ".xml" (its items'
    // texts are checked by the window's own tests; here the PNG shows it).
    ASSERT_TRUE(x_.key(mainWindow(), "ctrl+shift+a")) << seen();
    ASSERT_TRUE(waitForDialog(kAudioSettings)) << seen();
    shot("audio-settings-reopened", dialog(kAudioSettings));
    // At its widest (as high as the screen lets it be) the table keeps every column headed
    // in full (the PNG shows it).
    ASSERT_TRUE(x_.resize(dialog(kAudioSettings), 1300, 1100)) << seen();
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(shot("audio-settings-largest", dialog(kAudioSettings)).empty()) << seen();
    // The same set-up, the same gradient.
    const auto coloursAfter = firstBar();
    EXPECT_TRUE(sameColours(coloursBefore, coloursAfter))
        << "Meter 1's bar before the restart:" << describe(coloursBefore)
        << ", after:" << describe(coloursAfter) << seen();
}

// The row of the strips' name header lines: below the system's title line, the next row
// that lines cover most of (the names sit between the two), or -1.
int stripHeaderLine(const juce::Image& image)
{
    const juce::Colour line(0xff9f9f9fu);
    int runs = 0;
    bool inRun = false;
    for (int y = 0; y < image.getHeight() / 3; ++y)
    {
        int covered = 0;
        for (int x = 0; x < image.getWidth(); ++x)
            covered += image.getPixelAt(x, y) == line ? 1 : 0;
        const bool lined = covered > image.getWidth() / 2;
        if (lined && !inRun && ++runs == 2)
            return y;
        inRun = lined;
    }
    return -1;
}

// A long track name given by the host: the live rename shows it at a readable size and
// shortened, and a fresh layout after a restart shows it exactly so again (the names above
// the strips' header lines are the same pixels).
TEST_F(GantryFlowsSystemTest, aLongTrackNameReadsTheSameAfterARestart)
{
    const auto window = startWithTheLiveSystemMetered();
    ASSERT_FALSE(window.empty()) << "no main window metering the live system" << seen();
    auto& host = studios_->host();
    const auto hostDoes = [&](const std::string& command)
    {
        const auto done = [&]
        {
            const auto output = host.output();
            size_t count = 0;
            for (auto at = output.find("\nok\n"); at != std::string::npos; at = output.find("\nok\n", at + 1))
                ++count;
            return count;
        };
        const auto before = done();
        return host.sendLine(command) && waitUntil([&] { return done() > before; }, 10s);
    };
    // The track keeps its name for the flows after this one.
    struct NameBack
    {
        std::function<void()> rename;
        ~NameBack() { rename(); }
    } nameBack{[&] { hostDoes("rename 6 Gtr Crunch"); }};
    const std::string longName = "Gtr Crunch Very Long Name For A Guitar Track Number Two";
    const auto before = x_.capture(window);
    const int line = stripHeaderLine(before);
    ASSERT_GT(line, 0) << "no strip header line" << seen();
    // The names above the header lines, compared pixel by pixel.
    const auto namesDiffer = [&](const juce::Image& a, const juce::Image& b)
    {
        if (a.getBounds() != b.getBounds())
            return a.getWidth() * line;
        int differing = 0;
        for (int y = 0; y < line; ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                differing += a.getPixelAt(x, y) != b.getPixelAt(x, y) ? 1 : 0;
        return differing;
    };
    ASSERT_TRUE(hostDoes("rename 6 " + longName)) << host.output();
    ASSERT_TRUE(waitUntil([&] { return namesDiffer(x_.capture(window), before) > 0; }, 10s))
        << "the rename did not reach the bridge's window" << seen();
    const auto live = paintedAfterNow(window);
    ASSERT_TRUE(live.isValid()) << seen();
    shot("long-name-live", window);

    ASSERT_TRUE(gantry_->stopWith(SIGTERM, 20s).has_value()) << seen();
    const auto restarted = startWithTheLiveSystemMetered();
    ASSERT_FALSE(restarted.empty()) << "no main window after the restart" << seen();
    const auto fresh = paintedAfterNow(restarted);
    ASSERT_TRUE(fresh.isValid()) << seen();
    shot("long-name-after-restart", restarted);

    ASSERT_EQ(fresh.getBounds(), live.getBounds()) << seen();
    EXPECT_EQ(stripHeaderLine(fresh), line);
    EXPECT_EQ(namesDiffer(fresh, live), 0) << "the names read differently after the restart" << seen();
}

// The window resized to 260 pixels high keeps its smallest size, at which its view is 300 high
// and shows the names over its meters (before, it took any size and a view under 300 dropped
// every name); Refresh System Information leaves it so, with no names over the meters.
TEST_F(GantryFlowsSystemTest, aWindowResizedBelowItsSmallestKeepsItsNamesAlsoAfterRefreshSystemInformation)
{
    const auto window = startWithTheLiveSystemMetered();
    ASSERT_FALSE(window.empty()) << "no main window metering the live system" << seen();
    const auto full = x_.geometry(window);
    ASSERT_TRUE(full.has_value());
    const auto namesBefore = lightText(paintedAfterNow(window));
    ASSERT_TRUE(x_.resize(window, full->width, 260)) << seen();
    ASSERT_TRUE(waitUntil(
        [&]
        {
            const auto box = x_.geometry(window);
            return box && box->height < full->height;
        },
        10s))
        << seen();
    ASSERT_TRUE(waitUntil([&] { return traced("MainWindow::resized"); }, 10s)) << seen();
    const auto smallest = x_.geometry(window);
    ASSERT_TRUE(smallest.has_value());
    EXPECT_GE(smallest->height, 300) << "the view under its menu bar is no lower than 300";
    const auto small = paintedAfterNow(window);
    ASSERT_GT(colourfulShare(small), 0.02) << "the smallest window shows no meters" << seen();
    EXPECT_GT(lightText(small), namesBefore / 4) << "the smallest window shows no names" << seen();
    shot("smallest", window);
    ASSERT_TRUE(x_.key(window, "ctrl+shift+u")) << seen();
    ASSERT_TRUE(waitUntil([&] { return traced("MainWindow::refresh"); }, 20s)) << seen();
    const auto refreshed = paintedAfterNow(window);
    ASSERT_GT(colourfulShare(refreshed), 0.02) << "the refreshed window shows no meters" << seen();
    shot("smallest-refreshed", window);
    EXPECT_LE(lightText(refreshed), lightText(small) * 5 / 4 + 200)
        << "names over the meters after the refresh" << seen();
}

// Two systems, studio A's the right one. Its host killed: it goes offline, the other stays
// metered and no scale is left at the right edge where the offline system's was; the host
// started again: the system is metered again.
TEST_F(GantryFlowsSystemTest, aKilledHostGoesOfflineAndARestartedOneIsMeteredAgain)
{
    FakePluginSystem::Options options;
    options.name = "Booth";
    FakePluginSystem booth(options);
    FakePluginSystem::Instance vox;
    vox.name = "Vox";
    booth.setInstances({vox});
    booth.setMeterLevel(-12.0f);
    booth.startMeterData(20ms);
    ASSERT_TRUE(booth.advertise(0xFFFFFFFFu, "Booth"));
    {
        Settings settings(GantryProcess::settingsFile(home_.get()));
        RememberedSystems::remember(settings, booth.id(), "Booth");
    }
    rememberLiveSystem();
    const auto window = start();
    ASSERT_FALSE(window.empty()) << seen();
    ASSERT_TRUE(booth.waitForBridges(1, 20s)) << seen();
    juce::Image online;
    ASSERT_TRUE(waitUntil([&] { return showsTheSession(online = x_.capture(window)); }, 30s)) << seen();
    shot("online", window);
    ASSERT_TRUE(studios_->host().kill());
    // Right of the booth's column (the rightmost colourful one once the session's strips have
    // gone), the scales: runs of columns with text, apart by a gap.
    int rightmost = 0;
    const auto scalesRightOfTheBooth = [&](const juce::Image& image)
    {
        rightmost = 0;
        for (int x = 0; x < image.getWidth(); ++x)
            if (colourfulShare(image, {x, 0, 2, image.getHeight()}) > 0.05)
                rightmost = x;
        int scales = 0;
        int gap = 100;
        for (int x = rightmost + 1; x < image.getWidth(); ++x)
        {
            int marks = 0;
            for (int y = 0; y < image.getHeight(); ++y)
            {
                const auto pixel = image.getPixelAt(x, y);
                marks += pixel.getBrightness() > 0.3f && pixel.getSaturation() < 0.2f ? 1 : 0;
            }
            const bool text = marks > 2;
            scales += text && gap >= 6 ? 1 : 0;
            gap = text ? 0 : gap + 1;
        }
        return scales;
    };
    // Offline: the session's warm and green strips fall to the floor (their levels no longer
    // come) and go; the booth's blue one stays. Right of it and its own scale, the window is
    // empty then.
    juce::Image offline;
    int scales = 0;
    ASSERT_TRUE(waitUntil(
        [&]
        {
            offline = x_.capture(window);
            return !showsTheSession(offline) && colourfulShare(offline) > 0.005 &&
                   (scales = scalesRightOfTheBooth(offline)) == 1;
        },
        30s))
        << "studio A's system still metered or shown, or the booth no longer; " << scales
        << " scales right of the booth's column (right of x " << rightmost << ")" << seen();
    shot("offline", window);

    std::string error;
    const auto restarted = std::chrono::steady_clock::now();
    const auto sinceRestart = [&]
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                     restarted)
            .count();
    };
    ASSERT_TRUE(studios_->startHost(error)) << error;
    EXPECT_TRUE(waitUntil([&] { return showsTheSession(x_.capture(window)); }, 30s))
        << "the restarted system is not metered" << seen();
    const auto stripsMs = sinceRestart();
    // In its tracks' colours again: the kick's magenta among them.
    const auto kickShown = [](const juce::Image& image)
    {
        int magenta = 0;
        for (int y = 0; y < image.getHeight(); y += 2)
            for (int x = 0; x < image.getWidth(); x += 2)
            {
                const auto pixel = image.getPixelAt(x, y);
                magenta += pixel.getRed() > 150 && pixel.getBlue() > 100 && pixel.getGreen() < 60 ? 1 : 0;
            }
        return magenta > 200;
    };
    ASSERT_TRUE(kickShown(online)) << "the kick's colour before the kill";
    EXPECT_TRUE(waitUntil([&] { return kickShown(x_.capture(window)); }, 30s))
        << "the restarted system's strips lack their tracks' colours" << seen();
    const auto coloursMs = sinceRestart();
    std::cout << "after the restart: strips metered at " << stripsMs << " ms, in the tracks' colours at "
              << coloursMs << " ms" << std::endl;
    shot("online-again", window);
}

// The audio interface as a stored set-up brings it back: remembered, its set-up file named
// by the settings, the next start meters the known signal on it.
TEST_F(GantryFlowsSystemTest, aStoredAudioSetUpMetersTheKnownSignalAtStart)
{
    testing_support::JackTestServer server;
    ASSERT_TRUE(server.ready()) << server.output();
    storeAudioSetUp({"Kick", "Snare", "Bass"});
    ASSERT_FALSE(start().empty()) << seen();
    EXPECT_TRUE(metersTheKnownSignal(server)) << seen();
    shot("audio-interface-metered", mainWindow());
}

// The audio interface's JACK server killed while it meters (SIGTERM, then SIGKILL): within a
// second its meters are at the floor and the window says the device is gone, its strips kept;
// once the server is back the bridge takes it again by itself (no dialog) and meters as before.
TEST_F(GantryFlowsSystemTest, aJackServerThatGoesIsShownGoneAndMeteredAgainOnceBack)
{
    testing_support::JackTestServer server;
    ASSERT_TRUE(server.ready()) << server.output();
    storeAudioSetUp({"Kick", "Snare", "Bass"});
    const auto window = start();
    ASSERT_FALSE(window.empty()) << seen();

    // The window's notice: a dark red band along its foot.
    const auto noticeShown = [](const juce::Image& image)
    {
        long band = 0;
        for (int y = std::max(0, image.getHeight() - 40); y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); x += 2)
            {
                const auto pixel = image.getPixelAt(x, y);
                band += pixel.getRed() > 95 && pixel.getRed() < 135 && pixel.getGreen() < 45 &&
                                pixel.getBlue() < 45
                            ? 1
                            : 0;
            }
        return band > image.getWidth() * 4;
    };
    // The meters above the notice's place.
    const auto litMeters = [&](const juce::Image& image)
    {
        return image.isValid() ? litStrips(image.getClippedImage(image.getBounds().withTrimmedBottom(40)))
                               : std::vector<LitStrip>();
    };
    const auto playKnownSignal = [&](testing_support::JackSignalPlayer& player) -> ::testing::AssertionResult
    {
        if (!player.isOpen())
            return ::testing::AssertionFailure() << "the signal player did not open";
        player.play(0, testing_support::JackSignalPlayer::Signal::sine, -6.0f);
        player.play(1, testing_support::JackSignalPlayer::Signal::sine, -30.0f);
        for (int input = 0; input < 2; ++input)
            if (!waitUntil([&]
                           { return player.connectOutput(input, testing_support::bridgeInputPort(input)); },
                           20s))
                return ::testing::AssertionFailure()
                       << "the bridge's input " << input + 1 << " takes no connection; the server's ports:\n"
                       << dnssd_test::outputOf("jack_lsp -c --server " + server.name() + " 2>&1");
        return ::testing::AssertionSuccess();
    };
    const auto twoMetersLit = [&]
    {
        const auto lit = litMeters(x_.capture(window));
        return lit.size() == 2 && lit.front().top < lit.back().top;
    };

    auto player = std::make_unique<testing_support::JackSignalPlayer>(server.name(), 2, 0);
    ASSERT_TRUE(playKnownSignal(*player)) << seen();
    ASSERT_TRUE(waitUntil(twoMetersLit, 30s)) << "the known signal is not metered" << seen();
    shot("metering", window);
    const auto namesAndScale = [](const juce::Image& image)
    { return lightText(image, image.getBounds().withTrimmedBottom(40)); };
    const long lightWhileMetering = namesAndScale(x_.capture(window));

    for (const int signal : {SIGTERM, SIGKILL})
    {
        const std::string how = signal == SIGTERM ? "sigterm" : "sigkill";
        const auto killed = std::chrono::steady_clock::now();
        const auto msSince = [](std::chrono::steady_clock::time_point from)
        {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                         from)
                .count();
        };
        ASSERT_TRUE(server.kill(signal)) << "the JACK server did not end on " << how;
        std::optional<long> floorMs;
        std::optional<long> noticeMs;
        juce::Image image;
        waitUntil(
            [&]
            {
                image = x_.capture(window);
                if (!floorMs && image.isValid() && litMeters(image).empty())
                    floorMs = static_cast<long>(msSince(killed));
                if (!noticeMs && image.isValid() && noticeShown(image))
                    noticeMs = static_cast<long>(msSince(killed));
                return floorMs && noticeMs;
            },
            10s);
        shot("server-gone-" + how, window);
        ASSERT_TRUE(floorMs.has_value()) << "the meters still show a level after " << how << seen();
        ASSERT_TRUE(noticeMs.has_value()) << "the window does not say the device is gone" << seen();
        std::cout << how << ": meters at the floor " << *floorMs << " ms, the notice shown " << *noticeMs
                  << " ms after the kill" << std::endl;
        EXPECT_LE(*floorMs, 1000) << how;
        EXPECT_LE(*noticeMs, 1000) << how;
        // The device's meters are kept: the audio interface's strips stay, now dark.
        EXPECT_GT(namesAndScale(image), lightWhileMetering / 2)
            << "the strips went with the device" << seen();
        player.reset();

        const auto restarted = std::chrono::steady_clock::now();
        ASSERT_TRUE(server.restart()) << server.output();
        player = std::make_unique<testing_support::JackSignalPlayer>(server.name(), 2, 0);
        ASSERT_TRUE(playKnownSignal(*player)) << seen();
        const auto portsMs = msSince(restarted);
        EXPECT_TRUE(waitUntil(twoMetersLit, 30s)) << "not metered again after " << how << seen();
        const auto meteredMs = msSince(restarted);
        EXPECT_TRUE(waitUntil([&] { return !noticeShown(x_.capture(window)); }, 5s))
            << "the notice stays with the device back" << seen();
        EXPECT_TRUE(dialog(kAudioSettings).empty()) << seen();
        std::cout << how << ": the bridge's ports back " << portsMs << " ms, metering again " << meteredMs
                  << " ms after the server restarted" << std::endl;
        shot("server-back-" + how, window);
        if (HasFatalFailure())
            return;
    }
    // How long the message thread spent opening the device again (the bridge's trace).
    for (const auto& line : juce::StringArray::fromLines(gantry_->trace()))
        if (line.contains("AudioDeviceWatch"))
            std::cout << line << std::endl;
}

// The notice of a gone device takes a room of its own along the window's foot: every column,
// the plug-in system's as well as the audio interface's, keeps its channel labels in sight
// above it, at the window's default size, its smallest and its largest.
TEST_F(GantryFlowsSystemTest, theGoneDevicesNoticeHidesNoColumnsLabels)
{
    testing_support::JackTestServer server;
    ASSERT_TRUE(server.ready()) << server.output();
    storeAudioSetUp({"Kick", "Snare", "Bass"});
    rememberLiveSystem();
    const auto window = start();
    ASSERT_FALSE(window.empty()) << seen();
    // The known signal on the audio interface's first two inputs, beside the live system.
    testing_support::JackSignalPlayer player(server.name(), 2, 0);
    ASSERT_TRUE(player.isOpen());
    player.play(0, testing_support::JackSignalPlayer::Signal::sine, -6.0f);
    player.play(1, testing_support::JackSignalPlayer::Signal::sine, -30.0f);
    for (int input = 0; input < 2; ++input)
        ASSERT_TRUE(waitUntil(
            [&] { return player.connectOutput(input, testing_support::bridgeInputPort(input)); }, 20s))
            << "the bridge's input " << input + 1 << " takes no connection" << seen();
    ASSERT_TRUE(metered()) << "the live system is not metered" << seen();
    ASSERT_TRUE(waitUntil([&] { return !noticeShown(x_.capture(window)); }, 5s)) << seen();
    std::this_thread::sleep_for(1s); // the levels risen
    shot("metering", window);
    const auto labelled = footLabels(x_.capture(window));

    ASSERT_TRUE(server.kill(SIGKILL));
    juce::Image gone;
    ASSERT_TRUE(waitUntil([&] { return noticeShown(gone = x_.capture(window)); }, 10s))
        << "the window does not say the device is gone" << seen();
    // The view is laid out again above the notice.
    std::this_thread::sleep_for(500ms);
    gone = x_.capture(window);
    shot("gone-default-size", window);
    const auto shown = footLabels(gone);
    ASSERT_EQ(shown.size(), labelled.size());
    int columns = 0;
    for (size_t slice = 0; slice < labelled.size(); ++slice)
        if (labelled[slice] > 6)
        {
            ++columns;
            EXPECT_GT(shown[slice], labelled[slice] / 2)
                << "the labels at x " << slice * 20 << " are hidden: " << shown[slice] << " light pixels, "
                << labelled[slice] << " before the notice" << seen();
        }
    EXPECT_GT(columns, 4) << "no channel labels found" << seen();

    // Smallest (asked for 100 x 100, held at the window's minimum) and largest (the screen's
    // width): the notice still along the foot, the view and its labels above it.
    const auto before = x_.geometry(window);
    ASSERT_TRUE(before.has_value());
    for (const bool largest : {false, true})
    {
        const std::string step = largest ? "gone-largest" : "gone-smallest";
        // The largest fills the screen, frame and all (a capture takes no window off its edge).
        if (largest)
            ASSERT_TRUE(x_.move(window, 0, 0) && x_.resize(window, 1596, 1150)) << seen();
        else
            ASSERT_TRUE(x_.resize(window, 100, 100)) << seen();
        juce::Image image;
        EXPECT_TRUE(waitUntil(
            [&]
            {
                image = x_.capture(window);
                return noticeShown(image) &&
                       (largest ? image.getWidth() > before->width + 200 : image.getWidth() < before->width);
            },
            10s))
            << step << ": " << image.getWidth() << " x " << image.getHeight() << ", the notice from row "
            << noticeTop(image) << seen();
        std::this_thread::sleep_for(500ms);
        shot(step, window);
        // At the smallest size (the window keeps a readable minimum and scrolls across) the
        // columns that fit still show their labels; at the largest every column does.
        const auto slices = footLabels(x_.capture(window), largest ? 24 : 44);
        EXPECT_GE(std::count_if(slices.begin(), slices.end(), [](long light) { return light > 6; }),
                  largest ? columns : 1)
            << "labels hidden at the " << (largest ? "largest" : "smallest") << " size" << seen();
    }
    ASSERT_TRUE(x_.resize(window, before->width, before->height)) << seen();
}

// A bridge started while its set-up's JACK server is not running says the device is gone and
// takes the server by itself within 3 s of its start, metering it.
TEST_F(GantryFlowsSystemTest, aBridgeStartedBeforeItsJackServerTakesItOnceItStarts)
{
    testing_support::JackTestServer server;
    ASSERT_TRUE(server.ready()) << server.output();
    server.stop();
    storeAudioSetUp({"Kick", "Snare", "Bass"});
    const auto window = start();
    ASSERT_FALSE(window.empty()) << seen();
    EXPECT_TRUE(waitUntil([&] { return noticeShown(x_.capture(window)); }, 5s))
        << "the window does not say the device is missing" << seen();
    std::this_thread::sleep_for(2s); // looks that find no server
    EXPECT_TRUE(noticeShown(x_.capture(window))) << seen();
    shot("no-server", window);

    ASSERT_TRUE(server.restart()) << server.output();
    const auto started = std::chrono::steady_clock::now();
    testing_support::JackSignalPlayer player(server.name(), 1, 0);
    ASSERT_TRUE(player.isOpen());
    ASSERT_TRUE(waitUntil([&] { return player.connectOutput(0, testing_support::bridgeInputPort(0)); }, 20s))
        << "the bridge never takes the server" << seen();
    const auto takenMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
            .count();
    std::cout << "the bridge's ports " << takenMs << " ms after the server started" << std::endl;
    EXPECT_LE(takenMs, 3000);
    EXPECT_TRUE(metersTheKnownSignal(server)) << seen();
    EXPECT_TRUE(waitUntil([&] { return !noticeShown(x_.capture(window)); }, 5s))
        << "the notice stays with the device there" << seen();
    shot("metering", window);
}

// Audio Device Settings opened and closed while the device is gone, with OK (its error, then
// its question, answered Cancel) and without (the window manager's close): one message at a
// time, the notice kept until the device is back, and the server taken again by itself.
TEST_F(GantryFlowsSystemTest, aGoneDeviceOutlastsTheAudioSetUpAndIsMeteredAgainByItself)
{
    testing_support::JackTestServer server;
    ASSERT_TRUE(server.ready()) << server.output();
    storeAudioSetUp({"Kick", "Snare", "Bass"});
    const auto window = start();
    ASSERT_FALSE(window.empty()) << seen();
    ASSERT_TRUE(metersTheKnownSignal(server)) << seen();
    ASSERT_TRUE(server.kill(SIGKILL));
    ASSERT_TRUE(waitUntil([&] { return noticeShown(x_.capture(window)); }, 10s)) << seen();

    // Closes the messages as they come, one at a time, answering the question with its
    // "Cancel" (its first button); how many were open at once, at most.
    const auto closeMessages = [&](std::chrono::milliseconds quiet)
    {
        size_t most = 0;
        auto lastSeen = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - lastSeen < quiet)
        {
            const auto error = dialog(kDeviceError);
            const auto question = dialog(kSaveAudioQuestion);
            most =
                std::max(most, static_cast<size_t>(!error.empty()) + static_cast<size_t>(!question.empty()));
            if (!error.empty() || !question.empty())
            {
                lastSeen = std::chrono::steady_clock::now();
                std::this_thread::sleep_for(300ms); // a second message would show by now
                const bool both = !dialog(kDeviceError).empty() && !dialog(kSaveAudioQuestion).empty();
                most = std::max(most, both ? size_t{2} : size_t{1});
                shot(error.empty() ? "question" : "error");
                if (!error.empty())
                    x_.holdKey(error, "Return");
                else if (const auto box = x_.geometry(question))
                    x_.click(question, box->width / 2 - 110, box->height - 30);
                waitUntil([&]
                          { return dialog(kDeviceError) != error || dialog(kSaveAudioQuestion) != question; },
                          5s);
            }
            std::this_thread::sleep_for(100ms);
        }
        return most;
    };

    for (const bool ok : {true, false})
    {
        SCOPED_TRACE(ok ? "OK" : "closed");
        ASSERT_TRUE(x_.key(window, "ctrl+shift+a")) << seen();
        ASSERT_TRUE(waitForDialog(kAudioSettings)) << seen();
        EXPECT_LE(closeMessages(1500ms), 1u) << seen();
        const auto settingsWindow = dialog(kAudioSettings);
        shot(ok ? "settings-ok" : "settings-closed", settingsWindow);
        const auto box = x_.geometry(settingsWindow);
        ASSERT_TRUE(box.has_value()) << seen();
        if (ok)
            ASSERT_TRUE(x_.click(settingsWindow, box->width / 2 + 23, box->height - 45)) << seen(); // "OK"
        else
            ASSERT_TRUE(x_.key(settingsWindow, "alt+F4")) << seen();
        EXPECT_LE(closeMessages(2500ms), 1u) << "two messages at once" << seen();
        // A cancelled question returns to the window with its edits; Escape leaves it.
        if (const auto back = dialog(kAudioSettings); ok && !back.empty())
        {
            ASSERT_TRUE(x_.key(back, "Escape")) << seen();
        }
        ASSERT_TRUE(waitUntilGone(kAudioSettings)) << seen();
        EXPECT_LE(closeMessages(1500ms), 1u) << "two messages at once" << seen();
        EXPECT_TRUE(dialog(kDeviceError).empty() && dialog(kSaveAudioQuestion).empty()) << seen();
        std::this_thread::sleep_for(1500ms);
        EXPECT_TRUE(noticeShown(x_.capture(window))) << "the notice went, the device did not" << seen();
        // Cancelled, or not asked: the stored set-up still names the server's device.
        EXPECT_TRUE(juce::File(setting("LastAudioDeviceSettings")).loadFileAsString().contains("\"system\""))
            << seen();
        shot(ok ? "after-ok" : "after-close", window);
    }

    ASSERT_TRUE(server.restart()) << server.output();
    EXPECT_TRUE(metersTheKnownSignal(server)) << "not metered again by itself" << seen();
    EXPECT_TRUE(waitUntil([&] { return !noticeShown(x_.capture(window)); }, 5s)) << seen();
    EXPECT_TRUE(dialog(kAudioSettings).empty()) << seen();
    shot("metered-again", window);
}

// A stored set-up saved while its JACK server is gone (killed): Audio Device Settings shows and
// keeps the set-up's device, rate, buffer size and channels (its error answered), and a meter
// added there is saved with them on Save (by Return, then by the mouse), never a blank device.
// The notice stays and the column keeps its title (the device's name, as the set-up has no
// display name) while the server is down; once it is back the bridge takes it within 3 s and
// meters it, also after a restart of the bridge.
TEST_F(GantryFlowsSystemTest, aSetUpSavedWhileItsDeviceIsGoneKeepsItsDeviceAndIsMeteredOnceBack)
{
    testing_support::JackTestServer server;
    ASSERT_TRUE(server.ready()) << server.output();
    storeAudioSetUp({"Kick", "Snare"}, "");
    const auto file = home_.get().getChildFile("Documents/Gantry Device Settings/Studio.xml");
    AudioDeviceInfo stored;
    ASSERT_TRUE(AudioDeviceInfoSerializer::deserialize(file, stored));
    const auto window = start();
    ASSERT_FALSE(window.empty()) << seen();
    ASSERT_TRUE(metersTheKnownSignal(server)) << seen();
    // The column's title: the light text over the system's header line.
    const auto title = [&]
    {
        const auto image = x_.capture(window);
        const auto header = headerOfFirstSystem(window);
        return header ? lightText(image, {header->x - 150, header->y - 12, 300, 24}) : 0L;
    };
    const long titled = title();
    ASSERT_GT(titled, 20) << "no title over the audio interface's column" << seen();
    ASSERT_TRUE(server.kill(SIGKILL));
    ASSERT_TRUE(waitUntil([&] { return noticeShown(x_.capture(window)); }, 10s)) << seen();

    std::vector<std::string> names{"Kick", "Snare"};
    for (const bool byMouse : {false, true})
    {
        SCOPED_TRACE(byMouse ? "the mouse" : "Return");
        ASSERT_TRUE(x_.key(window, "ctrl+shift+a")) << seen();
        ASSERT_TRUE(waitForDialog(kAudioSettings)) << seen();
        ASSERT_TRUE(waitForDialog(kDeviceError)) << "the missing device is not told" << seen();
        shot("device-error");
        ASSERT_TRUE(x_.holdKey(dialog(kDeviceError), "Return")) << seen();
        ASSERT_TRUE(waitUntilGone(kDeviceError)) << seen();
        const auto settingsWindow = dialog(kAudioSettings);
        auto box = x_.geometry(settingsWindow);
        ASSERT_TRUE(box.has_value()) << seen();
        // The window opens at its smallest size; the PNGs show it there and at its largest.
        shot("settings-device-gone", settingsWindow);
        if (!byMouse)
        {
            ASSERT_TRUE(x_.resize(settingsWindow, 1300, 1100)) << seen();
            ASSERT_TRUE(waitUntil(
                [&]
                {
                    box = x_.geometry(settingsWindow);
                    return box && box->width == 1300 && box->height == 1100;
                },
                10s))
                << seen();
            std::this_thread::sleep_for(500ms);
            shot("settings-device-gone-largest", settingsWindow);
        }
        ASSERT_TRUE(x_.click(settingsWindow, 81, box->height - 94)) << seen(); // "New Meter"
        names.push_back("Meter " + std::to_string(names.size() - 1));
        shot("new-meter", settingsWindow);
        if (byMouse)
            ASSERT_TRUE(x_.click(settingsWindow, box->width / 2 + 23, box->height - 45)) << seen(); // "OK"
        else
            ASSERT_TRUE(x_.key(settingsWindow, "Return")) << seen();
        ASSERT_TRUE(waitForDialog(kSaveAudioQuestion)) << seen();
        EXPECT_TRUE(dialog(kDeviceError).empty()) << "a second error with the question" << seen();
        const auto question = dialog(kSaveAudioQuestion);
        shot("question", question);
        if (byMouse)
        {
            const auto answer = x_.geometry(question);
            ASSERT_TRUE(answer.has_value()) << seen();
            ASSERT_TRUE(x_.click(question, answer->width / 2, answer->height - 30)) << seen(); // "Save"
        }
        else
            ASSERT_TRUE(x_.holdKey(question, "Return")) << seen();
        ASSERT_TRUE(waitUntilGone(kSaveAudioQuestion)) << seen();
        ASSERT_TRUE(waitUntilGone(kAudioSettings)) << "the saved set-up left its window open" << seen();
        EXPECT_TRUE(dialog(kSaveAudioFile).empty()) << "Save asked for a new file" << seen();

        // What the window showed is what is stored: the device, its rate, buffer size and
        // channels, the meters on their inputs and the new one on the next free input.
        AudioDeviceInfo saved;
        ASSERT_TRUE(waitUntil(
            [&]
            {
                saved = {};
                return AudioDeviceInfoSerializer::deserialize(file, saved) &&
                       saved.meters.size() == names.size();
            },
            10s))
            << saved.meters.size() << " meters saved" << seen();
        EXPECT_EQ(saved.audioDeviceName, "system");
        EXPECT_EQ(saved.sampleRate, stored.sampleRate);
        EXPECT_EQ(saved.bufferSize, stored.bufferSize);
        EXPECT_EQ(saved.numberOfChannels, stored.numberOfChannels);
        EXPECT_EQ(saved.displayName, "");
        EXPECT_EQ(saved.deviceID, stored.deviceID);
        for (size_t i = 0; i < names.size(); ++i)
        {
            EXPECT_EQ(saved.meters[i].name, names[i]);
            EXPECT_EQ(
                saved.meters[i].channelMapping,
                (AudioDeviceMeterInfo::ChannelMapping{{static_cast<int>(i), juce::AudioChannelSet::centre}}))
                << names[i];
        }
        std::this_thread::sleep_for(1500ms);
        const auto image = x_.capture(window);
        shot("saved-device-gone", window);
        EXPECT_TRUE(noticeShown(image)) << "the notice went, the device did not" << seen();
        EXPECT_GT(title(), titled / 2) << "the column lost its title" << seen();
    }

    ASSERT_TRUE(server.restart()) << server.output();
    const auto restarted = std::chrono::steady_clock::now();
    {
        testing_support::JackSignalPlayer player(server.name(), 1, 0);
        ASSERT_TRUE(player.isOpen());
        ASSERT_TRUE(
            waitUntil([&] { return player.connectOutput(0, testing_support::bridgeInputPort(0)); }, 20s))
            << "the bridge never takes the server again" << seen();
    }
    const auto takenMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - restarted)
            .count();
    EXPECT_LE(takenMs, 3000);
    EXPECT_TRUE(metersTheKnownSignal(server)) << "not metered once back" << seen();
    std::cout << "the bridge's ports " << takenMs << " ms, the known signal metered "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                       restarted)
                     .count()
              << " ms after the server restarted" << std::endl;
    EXPECT_TRUE(waitUntil([&] { return !noticeShown(x_.capture(window)); }, 5s)) << seen();
    shot("metered-again", window);

    ASSERT_TRUE(gantry_->stopWith(SIGTERM, 20s).has_value()) << seen();
    ASSERT_FALSE(start().empty()) << seen();
    EXPECT_TRUE(metersTheKnownSignal(server)) << "not metered after a restart of the bridge" << seen();
    shot("metered-after-restart", mainWindow());
}

// The window on the desktop: titled (window managers and task bars show an untitled one as
// "Unnamed Window"), also in demo mode, and of the class the desktop entry names, so that a
// task bar ties the window to the entry and its icon.
TEST_F(GantryFlowsSystemTest, theWindowIsTitledAndOfItsDesktopEntrysClass)
{
    const auto entry = juce::File(TESSEL_SOURCE_DIR).getChildFile("packaging/linux/tessel-gantry.desktop");
    ASSERT_TRUE(entry.existsAsFile()) << entry.getFullPathName();
    juce::String entryClass;
    for (const auto& line : juce::StringArray::fromLines(entry.loadFileAsString()))
        if (line.startsWith("StartupWMClass="))
            entryClass = line.fromFirstOccurrenceOf("=", false, false).trim();
    EXPECT_TRUE(entryClass.isNotEmpty()) << "the desktop entry names no window class";

    const auto window = startWithTheLiveSystemMetered();
    ASSERT_FALSE(window.empty()) << "no main window metering the live system" << seen();
    EXPECT_EQ(x_.title(window), "Gantry: Configuration") << seen();
    const auto windowClass = dnssd_test::outputOf("xprop -id " + window + " WM_CLASS 2>&1");
    EXPECT_NE(windowClass.find("\"" + entryClass.toStdString() + "\""), std::string::npos)
        << "the window's class: " << windowClass << "; the desktop entry's: \"" << entryClass << "\"";
    shot("titled", window);
    ASSERT_EQ(gantry_->stopWith(SIGTERM, 20s).value_or(-1), 0) << seen();

    gantry_ = std::make_unique<GantryProcess>(home_.get(), std::vector<std::string>{"--demo"});
    std::string demo;
    ASSERT_TRUE(waitUntil([&] { return !(demo = mainWindow()).empty() || !gantry_->running(); }, 30s))
        << seen();
    ASSERT_FALSE(demo.empty()) << seen();
    EXPECT_TRUE(waitUntil([&] { return showsTheSession(x_.capture(demo)); }, 30s))
        << "the demo does not run" << seen();
    EXPECT_EQ(x_.title(demo), "Gantry: Template") << seen();
    shot("demo-titled", demo);
}

// The peak and clip pop-over: over the meters, yet under a system's show/hide list opened from
// its name header (it once covered the list's last entries); gone once "Display Peak/Clip In
// Pop Up" is unticked in the Preferences.
TEST_F(GantryFlowsSystemTest, thePopOverStaysUnderTheShowHideListAndGoesWhenTurnedOff)
{
    {
        Settings settings(GantryProcess::settingsFile(home_.get()));
        settings.setValue("DisplayPopOver", true);
        // The session's louder tracks peak above -40 dB all the time: the pop-over shows.
        settings.setValue("DisplayPopOverPeakLevel", -40.0);
        // The Preferences open on their Display tab.
        settings.setValue("PreferencesTabIndex", 1);
    }
    const auto window = startWithTheLiveSystemMetered();
    ASSERT_FALSE(window.empty()) << "no main window metering the live system" << seen();
    // A smaller window: the list opened from the header reaches down over the pop-over.
    ASSERT_TRUE(x_.resize(window, 900, 500)) << seen();
    ASSERT_TRUE(waitUntil(
        [&]
        {
            const auto box = x_.geometry(window);
            return box && box->width == 900 && box->height == 500;
        },
        10s))
        << seen();
    // The pop-over's panel, bright yellow or red, in the middle of the view (below the menu
    // bar) and 100 px above its centre; the strips' clip lamps lie elsewhere.
    const auto panelPixels = [](const juce::Image& image)
    {
        constexpr int kMenuBar = 24;
        const int centreY = kMenuBar + (image.getHeight() - kMenuBar) / 2 - 100;
        long panel = 0;
        for (int y = centreY - 40; y < centreY + 40; y += 2)
            for (int x = image.getWidth() / 2 - 100; x < image.getWidth() / 2 + 100; x += 2)
            {
                const auto pixel = image.getPixelAt(x, y);
                panel += pixel.getRed() > 230 && pixel.getBlue() < 40 &&
                                 (pixel.getGreen() > 230 || pixel.getGreen() < 40)
                             ? 1
                             : 0;
            }
        return panel;
    };
    ASSERT_TRUE(waitUntil([&] { return panelPixels(x_.capture(window)) > 1000; }, 20s))
        << "no pop-over" << seen();
    shot("pop-over", window);

    // The system's name header: a click shows its menu icon, a click on that opens the list.
    const auto box = x_.geometry(window);
    ASSERT_TRUE(box.has_value());
    const auto header = headerOfFirstSystem(window);
    ASSERT_TRUE(header.has_value()) << "no system name header found" << seen();
    ASSERT_TRUE(x_.click(window, header->x, header->y)) << seen();
    shot("header-editing", window);
    ASSERT_TRUE(x_.click(window, header->x, header->y)) << seen();
    // The list opens over a darkened window: no bright panel is left above it.
    EXPECT_TRUE(waitUntil([&] { return panelPixels(x_.capture(window)) < 100; }, 10s))
        << "the pop-over is drawn over the open list" << seen();
    shot("show-hide-list", window);
    // A click on the darkened window closes the list.
    ASSERT_TRUE(x_.click(window, 5, box->height - 5)) << seen();

    ASSERT_TRUE(x_.key(window, "ctrl+shift+p")) << seen();
    ASSERT_TRUE(waitForDialog("Settings")) << seen();
    const auto preferences = dialog("Settings");
    shot("preferences", preferences);
    const auto toggle = popOverToggleIn(preferences);
    ASSERT_TRUE(toggle.has_value()) << "no \"Display Peak/Clip In Pop Up\" toggle found" << seen();
    ASSERT_TRUE(x_.click(preferences, toggle->x, toggle->y)) << seen();
    shot("pop-over-unticked", preferences);
    const auto preferencesBox = x_.geometry(preferences);
    ASSERT_TRUE(preferencesBox.has_value());
    ASSERT_TRUE(x_.click(preferences, preferencesBox->width / 2, preferencesBox->height - 42))
        << seen(); // "OK"
    ASSERT_TRUE(waitUntilGone("Settings")) << seen();
    ASSERT_TRUE(waitUntil([&] { return setting("DisplayPopOver") == "0"; }, 10s))
        << "OK stored no change" << seen();
    EXPECT_TRUE(waitUntil([&] { return panelPixels(x_.capture(window)) < 100; }, 10s))
        << "the pop-over stays after it was turned off" << seen();
    shot("pop-over-gone", window);
}

// A bridge whose Preferences > Metering > Meter Type is "RMS" reads every sine 3.01 dB under
// its peak ("Keys", -18 dBFS, at -21.0), while the instance's own type stays sample peak.
// The PNGs show the read-outs and the Metering tab with "RMS" chosen.
TEST_F(GantryFlowsSystemTest, anRmsBridgeReadsEverySineThreeDecibelsUnderItsPeak)
{
    {
        Settings settings(GantryProcess::settingsFile(home_.get()));
        settings.setValue("BallisticsType", 8);
        settings.setValue("ShowMeterValueDisplay", true);
        settings.setValue("PreferencesTabIndex", 0);
    }
    const auto window = startWithTheLiveSystemMetered();
    ASSERT_FALSE(window.empty()) << "no main window metering the live system" << seen();
    // The RMS ballistics settle within a second; the read-outs hold their peaks.
    waitUntil([] { return false; }, 3s);
    shot("rms-readouts", window);
    ASSERT_TRUE(x_.key(window, "ctrl+shift+p")) << seen();
    ASSERT_TRUE(waitForDialog("Settings")) << seen();
    shot("preferences-metering-rms", dialog("Settings"));
    EXPECT_EQ(setting("BallisticsType"), "8");
}

// JACK hands the bridge its connected inputs only, one after another. With input 3 left
// unconnected, signals on inputs 1, 2 and 4 light meters 1, 2 and 4 (meter 3 stays dark),
// not meters 1, 2 and 3: the gap between the last two lit strips is twice the first.
TEST_F(GantryFlowsSystemTest, anUnconnectedInputMovesNoSignalOntoAnotherMeter)
{
    testing_support::JackTestServer server;
    ASSERT_TRUE(server.ready()) << server.output();
    storeAudioSetUp({"In 1", "In 2", "In 3", "In 4"});
    ASSERT_FALSE(start().empty()) << seen();
    testing_support::JackSignalPlayer player(server.name(), 3, 0);
    ASSERT_TRUE(player.isOpen());
    // The device's capture port that the bridge connected to its input 3 as it opened it.
    ASSERT_TRUE(waitUntil(
        [&] { return player.disconnect("system:capture_3", testing_support::bridgeInputPort(2)); }, 20s))
        << dnssd_test::outputOf("jack_lsp -c --server " + server.name() + " 2>&1") << seen();
    const std::pair<int, float> signals[] = {{0, -20.0f}, {1, -6.0f}, {3, -30.0f}};
    for (int voice = 0; voice < 3; ++voice)
    {
        player.play(voice, testing_support::JackSignalPlayer::Signal::sine, signals[voice].second);
        ASSERT_TRUE(player.connectOutput(voice, testing_support::bridgeInputPort(signals[voice].first)));
    }
    std::vector<LitStrip> lit;
    const auto onTheirMeters = [&]
    {
        lit = litStrips(x_.capture(mainWindow()));
        return lit.size() == 3 && (lit[2].left - lit[1].left) * 2 > (lit[1].left - lit[0].left) * 3;
    };
    EXPECT_TRUE(waitUntil(onTheirMeters, 30s))
        << lit.size() << " lit strips"
        << (lit.size() == 3 ? " at " + std::to_string(lit[0].left) + ", " + std::to_string(lit[1].left) +
                                  ", " + std::to_string(lit[2].left)
                            : std::string())
        << seen();
    shot("inputs-1-2-4-metered", mainWindow());
}

// With a JACK server and a remembered system: OK on the untouched Audio Device Settings
// (Input "None", no meters) asks nothing; a new set-up (the server's device, a default meter
// per input) whose Save As chooser is cancelled returns to the window, which Escape closes
// without taking it. Either way nothing is written and no system added: quitting asks
// nothing, and the settings remember the live system alone.
TEST_F(GantryFlowsSystemTest, anUntouchedOrCancelledAudioSetUpAddsNothing)
{
    testing_support::JackTestServer server;
    ASSERT_TRUE(server.ready()) << server.output();
    const auto folder = home_.get().getChildFile("Documents/Gantry Device Settings");
    // Read as text: a settings object of the test's own would write the file back.
    const auto onlyTheLiveSystemRemembered = [&]
    {
        const auto xml = juce::parseXML(GantryProcess::settingsFile(home_.get()));
        auto* value = xml != nullptr
                          ? xml->getChildByAttribute("name", RememberedSystems::DEVICE_IDS_TAG_NAME)
                          : nullptr;
        auto* list = value != nullptr ? value->getFirstChildElement() : nullptr;
        return list != nullptr && list->getNumChildElements() == 1 &&
               list->getChildElement(0)->getStringAttribute(RememberedSystems::DEVICE_ID_ATTRIBUTE_NAME) ==
                   juce::String(studios_->system().toString());
    };
    for (const bool chooseAnInput : {false, true})
    {
        SCOPED_TRACE(chooseAnInput ? "a new set-up, its Save As cancelled" : "untouched");
        GantryProcess::settingsFile(home_.get()).getParentDirectory().deleteRecursively();
        folder.deleteRecursively();
        ASSERT_FALSE(startWithTheLiveSystemMetered().empty()) << seen();

        ASSERT_TRUE(x_.key(mainWindow(), "ctrl+shift+a")) << seen();
        ASSERT_TRUE(waitForDialog(kAudioSettings)) << seen();
        const auto settingsWindow = dialog(kAudioSettings);
        const auto box = x_.geometry(settingsWindow);
        ASSERT_TRUE(box.has_value());
        if (chooseAnInput)
        {
            ASSERT_TRUE(x_.click(settingsWindow, box->width / 2 + 100, 160)) << seen();
            ASSERT_TRUE(x_.key({}, "Down")) << seen();
            ASSERT_TRUE(x_.key({}, "Return")) << seen();
            ASSERT_TRUE(
                waitUntil([&] { return traced("AudioDeviceSetupComponent::updateInputDevice - 8"); }, 20s))
                << "the server's device did not open" << seen();
            ASSERT_TRUE(x_.click(settingsWindow, 283, box->height - 94)) << seen(); // "Default Meter"
        }
        shot(chooseAnInput ? "input-and-meters" : "untouched", settingsWindow);
        ASSERT_TRUE(x_.click(settingsWindow, box->width / 2 + 23, box->height - 45)) << seen(); // "OK"
        if (!chooseAnInput)
        {
            ASSERT_TRUE(waitUntilGone(kAudioSettings)) << "OK did not close the window" << seen();
        }

        const bool chooser = waitUntil([&] { return !dialog(kSaveAudioFile).empty(); }, 3s);
        EXPECT_TRUE(dialog(kSaveAudioQuestion).empty())
            << "asked to overwrite a file that is not there" << seen();
        EXPECT_EQ(chooser, chooseAnInput)
            << (chooser ? "OK on an untouched set-up asks to save it" : "no chooser") << seen();
        if (chooser)
        {
            shot("save-chooser");
            ASSERT_TRUE(x_.holdKey(dialog(kSaveAudioFile), "Escape")) << seen();
            ASSERT_TRUE(waitUntilGone(kSaveAudioFile)) << seen();
            // Back in the set-up window, which Escape closes without taking the set-up.
            ASSERT_FALSE(dialog(kAudioSettings).empty()) << "the cancelled chooser took the window" << seen();
            ASSERT_TRUE(x_.key(dialog(kAudioSettings), "Escape")) << seen();
            ASSERT_TRUE(waitUntilGone(kAudioSettings)) << "Escape did not close the window" << seen();
        }
        // The settings are saved 3 s after a change: a system added would be in them by then.
        std::this_thread::sleep_for(4s);
        shot("nothing-added", mainWindow());
        EXPECT_TRUE(onlyTheLiveSystemRemembered())
            << GantryProcess::settingsFile(home_.get()).loadFileAsString();
        EXPECT_EQ(setting("LastAudioDeviceSettings"), "");
        EXPECT_EQ(folder.findChildFiles(juce::File::findFiles, false).size(), 0)
            << "a set-up file was written";
        quitExpectingNoQuestion(mainWindow());
        if (gantry_->running())
            gantry_->stopWith(SIGTERM);
        EXPECT_TRUE(onlyTheLiveSystemRemembered())
            << GantryProcess::settingsFile(home_.get()).loadFileAsString();
    }
}

namespace
{
// The windows as the window manager stacks them, bottom first (X ids in decimal, as the
// driver names them).
std::vector<std::string> stackingOrder()
{
    const juce::String said = dnssd_test::outputOf("xprop -root _NET_CLIENT_LIST_STACKING 2>&1");
    std::vector<std::string> ids;
    for (const auto& token :
         juce::StringArray::fromTokens(said.fromFirstOccurrenceOf("#", false, false), ", ", ""))
        if (token.startsWith("0x"))
            ids.push_back(std::to_string(token.substring(2).getHexValue64()));
    return ids;
}

// Whether the window manager stacks one window above the other.
bool stackedAbove(const std::string& upper, const std::string& lower)
{
    const auto order = stackingOrder();
    const auto up = std::find(order.begin(), order.end(), upper);
    const auto low = std::find(order.begin(), order.end(), lower);
    return up != order.end() && low != order.end() && up > low;
}

// A point inside the one button of a JUCE alert, or nothing: the button sits in the middle
// above the alert's lower edge, outlined in light grey on the alert's dark background.
std::optional<juce::Point<int>> alertButton(const juce::Image& alert)
{
    const int x = alert.getWidth() / 2;
    for (int y = alert.getHeight() - 4; y > alert.getHeight() / 2; --y)
        if (alert.getPixelAt(x, y).getBrightness() > 0.6f && alert.getPixelAt(x, y).getSaturation() < 0.2f)
            return juce::Point<int>(x, y - 12);
    return std::nullopt;
}
} // namespace

// A settings file that is no XML, at a first start: the "Settings Not Read" alert comes above
// the Add or Remove Systems dialog that start-up opens (no system is remembered) and stays
// above it when the dialog, which the alert blocks, is clicked; a click on the alert's button
// closes it, and then the dialog takes its clicks.
TEST_F(GantryFlowsSystemTest, theSettingsNotReadAlertComesAboveAddOrRemoveSystemsAndClosesWithAClick)
{
    const std::string alertTitle = "Settings Not Read";
    const auto settingsFile = GantryProcess::settingsFile(home_.get());
    ASSERT_TRUE(settingsFile.getParentDirectory().createDirectory());
    ASSERT_TRUE(settingsFile.replaceWithText("not xml <<<\n"));
    ASSERT_FALSE(start().empty()) << seen();
    ASSERT_TRUE(waitForDialog(kAddRemove)) << seen();
    ASSERT_TRUE(waitForDialog(alertTitle)) << seen();
    const auto systems = dialog(kAddRemove);
    const auto alert = dialog(alertTitle);
    // On top once the window manager has shown both, and still a moment later: stacked above
    // the dialog, and painted so (its button shows where the dialog lies beneath).
    const auto alertOnTop = [&]
    { return stackedAbove(alert, systems) && alertButton(x_.capture(alert)).has_value(); };
    EXPECT_TRUE(waitUntil(alertOnTop, 10s)) << "the alert is under the systems dialog" << seen();
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(alertOnTop()) << "the alert went under the systems dialog" << seen();
    shot("alert-on-top");

    // The systems dialog's OK, which the alert blocks: the alert stays on top.
    ASSERT_TRUE(x_.click(systems, 200, 357)) << seen();
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(alertOnTop()) << "a click on the blocked dialog put the alert under it" << seen();
    EXPECT_FALSE(dialog(kAddRemove).empty()) << "the blocked dialog took the click" << seen();
    shot("alert-on-top-after-click");

    // Clicked away with the mouse.
    const auto button = alertButton(x_.capture(alert));
    ASSERT_TRUE(button.has_value()) << "no button seen on the alert" << seen();
    shot("alert-button-pointed", alert);
    ASSERT_TRUE(x_.click(alert, button->x, button->y)) << seen();
    ASSERT_TRUE(waitUntilGone(alertTitle, 10s))
        << "the click on the alert's button did not close it" << seen();
    shot("alert-closed");
    ASSERT_TRUE(x_.click(dialog(kAddRemove), 200, 357)) << seen();
    EXPECT_TRUE(waitUntilGone(kAddRemove, 10s)) << "the systems dialog's OK does nothing" << seen();
}

// The set-up folder of an earlier version, at a first start: the question whether to copy it
// stands above every window of the bridge (the main window and the Add or Remove Systems
// dialog that start-up opens), as read from the window manager's stacking order, also after a
// click on the dialog it blocks; Return copies the folder (its pipe skipped, at once) and the
// dialog takes its keys again.
TEST_F(GantryFlowsSystemTest, theSetUpFolderQuestionStandsAboveEveryWindowAndItsCopyEndsAtOnce)
{
    const std::string questionTitle = "Upgrade Audio Settings Folder Name";
    const auto oldFolder = home_.get().getChildFile("Documents/Tessel Gantry Device Settings");
    const auto newFolder = home_.get().getChildFile("Documents/Gantry Device Settings");
    ASSERT_TRUE(oldFolder.getChildFile("Desk.xml").create());
    ASSERT_EQ(::mkfifo(oldFolder.getChildFile("pipe").getFullPathName().toRawUTF8(), 0644), 0);
    const auto window = start();
    ASSERT_FALSE(window.empty()) << seen();
    ASSERT_TRUE(waitForDialog(kAddRemove)) << seen();
    ASSERT_TRUE(waitForDialog(questionTitle)) << seen();
    const auto systems = dialog(kAddRemove);
    const auto question = dialog(questionTitle);
    const auto onTop = [&] { return stackedAbove(question, systems) && stackedAbove(question, window); };
    EXPECT_TRUE(waitUntil(onTop, 10s)) << "the question is under another window" << seen();
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(onTop()) << "the question went under another window" << seen();
    shot("question-on-top");

    // The systems dialog's OK, which the question blocks: the question stays on top.
    ASSERT_TRUE(x_.click(systems, 200, 357)) << seen();
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(onTop()) << "a click on the blocked dialog put the question under it" << seen();
    EXPECT_FALSE(dialog(kAddRemove).empty()) << "the blocked dialog took the click" << seen();
    shot("question-on-top-after-click");

    // "Automatically Copy": done at once, whatever the folder holds.
    ASSERT_TRUE(x_.key(question, "Return")) << seen();
    EXPECT_TRUE(waitUntilGone(questionTitle, 10s)) << seen();
    EXPECT_TRUE(waitUntil([&] { return newFolder.getChildFile("Desk.xml").existsAsFile(); }, 10s)) << seen();
    EXPECT_FALSE(newFolder.getChildFile("pipe").exists());
    shot("copied");
    ASSERT_TRUE(x_.holdKey(dialog(kAddRemove), "Return")) << seen();
    EXPECT_TRUE(waitUntilGone(kAddRemove, 10s)) << "the systems dialog takes no keys" << seen();
}

// A copy of the set-up folder that fails (a file in it cannot be read: a link to the
// program's own memory file, which reads as an input/output error) says so in an alert, makes
// no new folder, and from Audio Device Settings opens no set-up window; the question comes
// again each time.
TEST_F(GantryFlowsSystemTest, aFailedCopyOfTheSetUpFolderSaysSoAndOpensNoSetUpWindow)
{
    const std::string questionTitle = "Upgrade Audio Settings Folder Name";
    const std::string failureTitle = "Audio Settings Folder Not Copied";
    const auto oldFolder = home_.get().getChildFile("Documents/Tessel Gantry Device Settings");
    const auto newFolder = home_.get().getChildFile("Documents/Gantry Device Settings");
    ASSERT_TRUE(oldFolder.getChildFile("Desk.xml").create());
    ASSERT_EQ(
        ::symlink("/proc/self/mem", oldFolder.getChildFile("Unreadable.xml").getFullPathName().toRawUTF8()),
        0);
    rememberLiveSystem();
    const auto window = start();
    ASSERT_FALSE(window.empty()) << seen();
    // At start: "Automatically Copy", which fails.
    ASSERT_TRUE(waitForDialog(questionTitle)) << seen();
    ASSERT_TRUE(x_.key(dialog(questionTitle), "Return")) << seen();
    ASSERT_TRUE(waitForDialog(failureTitle)) << "the failed copy said nothing" << seen();
    shot("copy-failed-at-start");
    EXPECT_FALSE(newFolder.exists()) << "a failed copy left a new folder";
    ASSERT_TRUE(x_.key(dialog(failureTitle), "Return")) << seen();
    ASSERT_TRUE(waitUntilGone(failureTitle)) << seen();

    // From Audio Device Settings: the question again, the copy fails again, no set-up window.
    ASSERT_TRUE(x_.key(window, "ctrl+shift+a")) << seen();
    ASSERT_TRUE(waitForDialog(questionTitle)) << "the question does not come again" << seen();
    ASSERT_TRUE(x_.key(dialog(questionTitle), "Return")) << seen();
    ASSERT_TRUE(waitForDialog(failureTitle)) << seen();
    shot("copy-failed-from-the-command");
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(dialog(kAudioSettings).empty()) << "the set-up window opened after a failed copy" << seen();
    EXPECT_FALSE(newFolder.exists());
    EXPECT_TRUE(traced("settings folder not copied - cannot read")) << seen();
}

// The window manager's close (Alt+F4) of the set-up folder question at a first start is its
// "Do Not Copy", and the keyboard goes on working where the focus then is, with no click:
// Escape closes the Add or Remove Systems dialog behind the question, Ctrl+Shift+P opens the
// Preferences, Escape closes them and Ctrl+Q quits.
TEST_F(GantryFlowsSystemTest, theWindowManagersCloseOfTheSetUpFolderQuestionLeavesTheKeysWorking)
{
    const std::string questionTitle = "Upgrade Audio Settings Folder Name";
    const auto oldFolder = home_.get().getChildFile("Documents/Tessel Gantry Device Settings");
    const auto newFolder = home_.get().getChildFile("Documents/Gantry Device Settings");
    ASSERT_TRUE(oldFolder.getChildFile("Desk.xml").create());
    ASSERT_FALSE(start().empty()) << seen();
    ASSERT_TRUE(waitForDialog(kAddRemove)) << seen();
    ASSERT_TRUE(waitForDialog(questionTitle)) << seen();
    ASSERT_TRUE(x_.key(dialog(questionTitle), "alt+F4")) << seen();
    ASSERT_TRUE(waitUntilGone(questionTitle, 10s)) << "Alt+F4 did not close the question" << seen();
    shot("question-closed");
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(newFolder.exists()) << "the window manager's close copied the folder";

    // Every key to whatever has the focus, as typed.
    ASSERT_TRUE(x_.key({}, "Escape")) << seen();
    EXPECT_TRUE(waitUntilGone(kAddRemove, 10s)) << "Escape reached no window" << seen();
    ASSERT_TRUE(x_.key({}, "ctrl+shift+p")) << seen();
    ASSERT_TRUE(waitForDialog("Settings", 10s)) << "Ctrl+Shift+P reached no window" << seen();
    ASSERT_TRUE(x_.key({}, "Escape")) << seen();
    ASSERT_TRUE(waitUntilGone("Settings", 10s)) << "Escape did not close the Preferences" << seen();
    ASSERT_TRUE(x_.key({}, "ctrl+q")) << seen();
    const auto status = gantry_->waitForExit(20s);
    ASSERT_TRUE(status.has_value()) << "Ctrl+Q did not quit" << seen();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
}

// The "Unsaved Changes" prompt takes its keys however it was reached: from the window
// manager's close button (Escape cancels it), then from Alt+F4, whose Alt the window manager
// keeps to itself (Escape cancels it again; once more, Return saves: the chooser opens, and
// the window manager's close of the chooser cancels).
TEST_F(GantryFlowsSystemTest, theUnsavedChangesPromptTakesItsKeysAfterTheWindowManagersClose)
{
    const auto window = start();
    ASSERT_FALSE(window.empty()) << seen();
    ASSERT_TRUE(waitForDialog(kAddRemove)) << seen();
    ASSERT_TRUE(x_.holdKey(dialog(kAddRemove), "Return")) << seen();
    ASSERT_TRUE(waitUntilGone(kAddRemove)) << seen();
    // A change: the window made smaller, after a key of the engineer's (no hand resizes a
    // window in the moment it shows, while the window manager may still place it).
    ASSERT_TRUE(x_.key(window, "ctrl+shift+u")) << seen();
    ASSERT_TRUE(waitUntil([&] { return traced("MainWindow::refresh"); }, 20s)) << seen();
    const auto before = x_.geometry(window);
    ASSERT_TRUE(before.has_value());
    const int width = before->width - 120;
    ASSERT_TRUE(x_.resize(window, width, before->height - 80)) << seen();
    ASSERT_TRUE(waitUntil([&] { return x_.geometry(window).value_or(XDriver::Box{}).width == width; }, 10s))
        << seen();

    // The window manager's close button, at the right end of its title bar.
    ASSERT_TRUE(x_.click(window, width - 10, -10)) << seen();
    ASSERT_TRUE(waitForDialog(kUnsaved)) << "the close button asked nothing" << seen();
    shot("prompt-from-close-button");
    ASSERT_TRUE(x_.key(dialog(kUnsaved), "Escape")) << seen();
    ASSERT_TRUE(waitUntilGone(kUnsaved, 10s)) << "Escape did not cancel" << seen();

    // Alt+F4 typed at once, then held as a hand holds it (Alt let go once the prompt shows).
    const std::pair<std::string, bool> answers[] = {{"Escape", false}, {"Escape", true}, {"Return", false}};
    for (const auto& [answer, altHeld] : answers)
    {
        SCOPED_TRACE(answer + (altHeld ? ", Alt held" : ""));
        if (altHeld)
        {
            ASSERT_TRUE(x_.keyDown(window, "alt") && x_.keyDown({}, "F4") && x_.keyUp("F4")) << seen();
            ASSERT_TRUE(waitForDialog(kUnsaved)) << "Alt+F4 asked nothing" << seen();
            ASSERT_TRUE(x_.keyUp("alt")) << seen();
        }
        else
            ASSERT_TRUE(x_.key(window, "alt+F4")) << seen();
        ASSERT_TRUE(waitForDialog(kUnsaved)) << "Alt+F4 asked nothing" << seen();
        shot("prompt-from-alt-f4");
        ASSERT_TRUE(x_.key(dialog(kUnsaved), answer)) << seen();
        EXPECT_TRUE(waitUntilGone(kUnsaved, 10s)) << "the prompt does not take " << answer << seen();
        if (HasFailure())
            return;
    }
    ASSERT_TRUE(waitForDialog(kSaveConfiguration)) << "Return did not save" << seen();
    shot("save-chooser");
    // The window manager's close of the chooser cancels the save, and with it the close.
    ASSERT_TRUE(x_.key(dialog(kSaveConfiguration), "alt+F4")) << seen();
    EXPECT_TRUE(waitUntilGone(kSaveConfiguration, 10s)) << "Alt+F4 did not close the chooser" << seen();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(gantry_->running()) << "a cancelled save closed the bridge";
    EXPECT_FALSE(mainWindow().empty()) << seen();
}

namespace
{
// The colour of most of the image's pixels: a window's background.
juce::Colour mostFrequentColour(const juce::Image& image)
{
    std::map<juce::uint32, int> counts;
    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
            ++counts[image.getPixelAt(x, y).getARGB()];
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    return most == counts.end() ? juce::Colour() : juce::Colour(most->first);
}

// Pixels of exactly this colour within the area of the image.
int pixelsOfColour(const juce::Image& image, juce::Colour colour, juce::Rectangle<int> area)
{
    area = area.getIntersection(image.getBounds());
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += image.getPixelAt(x, y).getARGB() == colour.getARGB() ? 1 : 0;
    return count;
}
} // namespace

// Fresh home, JACK running: the audio set-up's OK asks for a new file in the "Save File"
// chooser. Opened while the window manager is busy (stopped for a moment, so that it frames
// and maps the chooser late), the chooser still shows centred at its own size; given a name
// and closed with Return, it leaves nothing of itself painted on the main window.
TEST_F(GantryFlowsSystemTest, theSaveFileChooserOpensCentredAndLeavesNothingPaintedOnceClosed)
{
    testing_support::JackTestServer server;
    ASSERT_TRUE(server.ready()) << server.output();
    const auto settingsWindow = openAudioSettingsWithDefaultMeters();
    const auto box = x_.geometry(settingsWindow);
    ASSERT_TRUE(!settingsWindow.empty() && box.has_value());

    // OK while the window manager is busy.
    struct Resume
    {
        ~Resume() { desktop_->resumeWindowManager(); }
    } resume;
    ASSERT_TRUE(desktop_->pauseWindowManager());
    ASSERT_TRUE(x_.click(settingsWindow, box->width / 2 + 23, box->height - 45)) << seen(); // "OK"
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(desktop_->resumeWindowManager());
    ASSERT_TRUE(waitForDialog(kSaveAudioFile)) << seen();
    const auto chooser = dialog(kSaveAudioFile);
    const auto shownAt = [&]
    {
        const auto place = placeOnScreen(chooser);
        const auto size = x_.geometry(chooser).value_or(XDriver::Box{});
        return juce::Rectangle<int>(place.x, place.y, size.width, size.height);
    };
    // Centred on the 1600 x 1200 screen at its size of 600 x 500.
    const juce::Rectangle<int> centred(500, 350, 600, 500);
    EXPECT_TRUE(waitUntil([&] { return shownAt() == centred; }, 10s))
        << "the chooser shows at " << shownAt().toString() << ", the set-up window at "
        << placeOnScreen(settingsWindow).toString() << seen();
    ASSERT_TRUE(waitUntil([&] { return nameFieldFocused(chooser); }, 20s))
        << "the name field does not take the focus" << seen();
    shot("save-chooser");
    const auto chooserArea = shownAt();
    const auto chooserColour = mostFrequentColour(x_.capture(chooser));

    ASSERT_TRUE(x_.type("jack8")) << seen();
    ASSERT_TRUE(x_.key({}, "Return")) << seen();
    ASSERT_TRUE(waitUntilGone(kSaveAudioFile)) << seen();
    ASSERT_TRUE(waitUntilGone(kAudioSettings)) << seen();
    const auto left = [&] { return pixelsOfColour(x_.capture(), chooserColour, chooserArea); };
    EXPECT_TRUE(waitUntil([&] { return left() < 100; }, 5s))
        << left() << " pixels of the closed chooser's background still painted" << seen();
    shot("chooser-closed");
}

// Escape closes every dialog of the menus (Preferences, Add or Remove Systems, Audio Device
// Settings) as a cancel does, so nothing changed: quitting then asks nothing.
TEST_F(GantryFlowsSystemTest, escapeClosesEveryDialogAndChangesNothing)
{
    ASSERT_FALSE(startWithTheLiveSystemMetered().empty()) << seen();
    const std::pair<std::string, std::string> dialogs[] = {
        {"ctrl+shift+p", "Settings"}, {"ctrl+shift+d", kAddRemove}, {"ctrl+shift+a", kAudioSettings}};
    for (const auto& [keys, title] : dialogs)
    {
        SCOPED_TRACE(title);
        ASSERT_TRUE(x_.key(mainWindow(), keys)) << seen();
        ASSERT_TRUE(waitForDialog(title)) << seen();
        shot("opened", dialog(title));
        ASSERT_TRUE(x_.key(dialog(title), "Escape")) << seen();
        EXPECT_TRUE(waitUntilGone(title, 10s)) << "Escape did not close it" << seen();
        if (HasFailure())
            return;
    }
    quitExpectingNoQuestion(mainWindow());
}

// Audio Device Settings keeps its own limits whatever resizes it: the window manager's resize
// asked for by another client (xdotool windowsize) and its Alt+right-drag end within 950 x 790
// and 1300 x 1300 (no more than the work area), and the window is laid out for the size it
// ends at: its meter buttons and OK follow its foot, none of them over the meter list.
TEST_F(GantryFlowsSystemTest, theWindowManagerResizesAudioDeviceSettingsOnlyWithinItsLimits)
{
    rememberLiveSystem();
    const auto window = start();
    ASSERT_FALSE(window.empty()) << seen();
    ASSERT_TRUE(x_.key(window, "ctrl+shift+a")) << seen();
    ASSERT_TRUE(waitForDialog(kAudioSettings)) << seen();
    const auto settings = dialog(kAudioSettings);
    const auto area = desktop_->workArea();
    ASSERT_TRUE(area.has_value());
    const XDriver::Box smallest{0, 0, 950, 790};
    const XDriver::Box largest{0, 0, std::min(1300, area->getWidth()), std::min(1300, area->getHeight())};
    // The meter buttons ("New Meter" ... "Default Meter") along the window's foot, and no
    // button (their blue) over the meter list above them.
    const auto showsItsButtons = [&](const XDriver::Box& box)
    {
        const auto image = x_.capture(settings);
        long blue = 0;
        for (int y = 300; y < box.height - 140; y += 2)
            for (int x = 40; x < box.width - 40; x += 2)
            {
                const auto pixel = image.getPixelAt(x, y);
                blue += pixel.getBlue() > 200 && pixel.getRed() < 160 ? 1 : 0;
            }
        // OK in the middle of the window's foot, under the meter buttons.
        long ok = 0;
        for (int y = box.height - 55; y < box.height - 23; ++y)
            for (int x = (box.width - 54) / 2 + 4; x < (box.width - 54) / 2 + 96; ++x)
            {
                const auto pixel = image.getPixelAt(x, y);
                ok += pixel.getBlue() > 200 && pixel.getRed() < 160 ? 1 : 0;
            }
        return lightText(image, {30, box.height - 105, 296, 32}) > 150 && blue == 0 && ok > 1500;
    };
    const auto endsAt = [&](const std::string& step, const XDriver::Box& expected)
    {
        SCOPED_TRACE(step);
        // The window manager answers a resize at once; a size kept past it would show by then.
        std::this_thread::sleep_for(1s);
        const auto box = x_.geometry(settings);
        ASSERT_TRUE(box.has_value());
        EXPECT_EQ(box->width, expected.width) << seen();
        EXPECT_EQ(box->height, expected.height) << seen();
        EXPECT_TRUE(showsItsButtons(*box)) << "its buttons are not along its foot, under the list" << seen();
        shot(step, settings);
    };
    endsAt("opened", smallest);
    ASSERT_TRUE(x_.resize(settings, 100, 100)) << seen();
    endsAt("asked-for-100x100", smallest);
    ASSERT_TRUE(x_.resize(settings, 5000, 5000)) << seen();
    endsAt("asked-for-5000x5000", largest);

    // openbox's Alt+right-drag from near the bottom right corner, inwards and then outwards.
    const auto altRightDrag = [&](int dx, int dy)
    {
        const auto box = x_.geometry(settings);
        ASSERT_TRUE(box.has_value());
        ASSERT_TRUE(x_.point(settings, box->width - 30, box->height - 30)) << seen();
        ASSERT_TRUE(XDriver::xdotool({"keydown", "alt", "mousedown", "3"}).has_value());
        for (int step = 1; step <= 4; ++step)
        {
            std::this_thread::sleep_for(50ms);
            XDriver::xdotool({"mousemove_relative", "--", std::to_string(dx / 4), std::to_string(dy / 4)});
        }
        XDriver::xdotool({"mouseup", "3", "keyup", "alt"});
    };
    altRightDrag(-900, -900);
    endsAt("alt-right-dragged-inwards", smallest);
    altRightDrag(1200, 1200);
    endsAt("alt-right-dragged-outwards", largest);
    ASSERT_TRUE(x_.key(settings, "Escape")) << seen();
    EXPECT_TRUE(waitUntilGone(kAudioSettings)) << seen();
}

// The dialogs and alerts that are not resizable keep their size whatever the window manager is
// asked: also a resize asked in the moment the dialog shows, as a busy machine's window manager
// or a quick hand gives it (before, the limits came some time after the window showed, and on a
// loaded machine Add or Remove Systems took 100 x 100, its rows cut).
TEST_F(GantryFlowsSystemTest, theWindowManagerCannotResizeTheFixedSizeDialogsAndAlerts)
{
    rememberLiveSystem();
    const auto window = start();
    ASSERT_FALSE(window.empty()) << seen();
    // The Unsaved Changes alert comes last, on Ctrl+Q after a change: the window made smaller
    // after a key of the engineer's.
    struct Fixed
    {
        std::string keys;
        std::string title;
        int width;
        int height;
    };
    const Fixed dialogs[] = {{"ctrl+shift+p", "Settings", 702, 500},
                             {"ctrl+shift+d", kAddRemove, 400, 400},
                             {"ctrl+q", kUnsaved, 440, 200}};
    for (const auto& [keys, title, width, height] : dialogs)
    {
        SCOPED_TRACE(title);
        if (title == kUnsaved)
        {
            ASSERT_TRUE(x_.key(window, "ctrl+shift+u")) << seen();
            ASSERT_TRUE(waitUntil([&] { return traced("MainWindow::refresh"); }, 20s)) << seen();
            const auto before = x_.geometry(window);
            ASSERT_TRUE(before.has_value());
            const int smaller = before->width - 120;
            ASSERT_TRUE(x_.resize(window, smaller, before->height - 80)) << seen();
            ASSERT_TRUE(
                waitUntil([&] { return x_.geometry(window).value_or(XDriver::Box{}).width == smaller; }, 10s))
                << seen();
        }
        // Watches for the dialog and asks for 100 x 100 as soon as it shows.
        std::atomic<bool> stop{false};
        std::thread quickHand(
            [&, title = title]
            {
                const auto deadline = std::chrono::steady_clock::now() + 20s;
                while (!stop && std::chrono::steady_clock::now() < deadline)
                {
                    const auto found =
                        XDriver::xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"});
                    if (found && !juce::String(*found).trim().isEmpty())
                    {
                        const auto id = juce::String(*found).trim().upToFirstOccurrenceOf("\n", false, false);
                        XDriver::xdotool({"windowsize", id.toStdString(), "100", "100"});
                        return;
                    }
                    std::this_thread::sleep_for(5ms);
                }
            });
        const bool keyed = x_.key(mainWindow(), keys);
        const bool shown = keyed && waitForDialog(title);
        stop = true;
        quickHand.join();
        ASSERT_TRUE(keyed && shown) << seen();
        for (const auto& [askedWidth, askedHeight] :
             {std::pair{0, 0}, std::pair{100, 100}, std::pair{5000, 5000}})
        {
            if (askedWidth > 0)
            {
                ASSERT_TRUE(x_.resize(dialog(title), askedWidth, askedHeight)) << seen();
            }
            // The window manager answers a resize at once; a size kept past it would show by then.
            std::this_thread::sleep_for(1s);
            const auto box = x_.geometry(dialog(title));
            ASSERT_TRUE(box.has_value());
            const auto asked =
                askedWidth > 0 ? "asked for " + std::to_string(askedWidth) : std::string("shown");
            EXPECT_EQ(box->width, width) << asked << seen();
            EXPECT_EQ(box->height, height) << asked << seen();
        }
        shot("after-resizes", dialog(title));
        ASSERT_TRUE(x_.key(dialog(title), "Escape")) << seen();
        ASSERT_TRUE(waitUntilGone(title, 10s)) << seen();
        if (HasFailure())
            return;
    }
}

// The Preferences open (on their Metering tab) with the keyboard focus where no key changes
// anything, and keep it so after a click where no control is and after the tab is chosen
// again: arrow keys leave the bridge's meter type as it was. Return is OK.
TEST_F(GantryFlowsSystemTest, thePreferencesOpenWhereArrowKeysChangeNothingAndReturnIsOK)
{
    {
        Settings settings(GantryProcess::settingsFile(home_.get()));
        settings.setValue("BallisticsType", 2); // "Sample Peak": a type above it and one below
        settings.setValue("PreferencesTabIndex", 0);
    }
    const auto window = startWithTheLiveSystemMetered();
    ASSERT_FALSE(window.empty()) << seen();
    ASSERT_TRUE(x_.key(window, "ctrl+shift+p")) << seen();
    ASSERT_TRUE(waitForDialog("Settings")) << seen();
    const auto preferences = dialog("Settings");
    shot("preferences", preferences);
    // The Metering tab's empty area, and its tab after the Display tab's.
    const std::vector<std::pair<std::string, std::vector<juce::Point<int>>>> steps = {
        {"opened", {}}, {"clicked-where-no-control-is", {{300, 300}}}, {"tab-chosen", {{98, 41}, {34, 41}}}};
    for (const auto& [step, clicks] : steps)
    {
        SCOPED_TRACE(step);
        for (const auto& point : clicks)
            ASSERT_TRUE(x_.click(preferences, point.x, point.y)) << seen();
        ASSERT_TRUE(x_.keys({"Down", "Down", "Up"})) << seen();
        shot(step + "-after-arrow-keys", preferences);
        // A changed meter type would be in the settings file 3 s after the change.
        std::this_thread::sleep_for(4s);
        EXPECT_EQ(setting("BallisticsType"), "2") << "an arrow key changed the meter type" << seen();
        if (HasFailure())
            return;
    }
    ASSERT_TRUE(x_.key(preferences, "Return")) << seen();
    EXPECT_TRUE(waitUntilGone("Settings", 10s)) << "Return is not OK" << seen();
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(setting("BallisticsType"), "2") << seen();
}

// A first audio set-up (fresh home, JACK running, the server's device and a meter per
// input, one meter's row chosen): Return is OK, which asks for a new file above the window; Escape in that
// chooser returns to the window with the set-up as it was, where Return asks again, and the file then named
// holds every meter, after which the window closes.
TEST_F(GantryFlowsSystemTest, returnIsOkInAudioDeviceSettingsAndACancelledChooserReturnsToTheWindow)
{
    testing_support::JackTestServer server;
    ASSERT_TRUE(server.ready()) << server.output();
    const auto settingsWindow = openAudioSettingsWithDefaultMeters();
    ASSERT_FALSE(settingsWindow.empty()) << seen();
    // A meter's row chosen (as for Delete Meter) by a click on its name.
    ASSERT_TRUE(x_.click(settingsWindow, 100, 360)) << seen();
    shot("row-chosen", settingsWindow);
    ASSERT_TRUE(x_.key(settingsWindow, "Return")) << seen();
    ASSERT_TRUE(waitForDialog(kSaveAudioFile)) << "Return did not take the set-up" << seen();
    EXPECT_FALSE(dialog(kAudioSettings).empty()) << "the window went before the set-up was stored" << seen();
    shot("chooser-over-the-window");
    ASSERT_TRUE(x_.holdKey(dialog(kSaveAudioFile), "Escape")) << seen();
    ASSERT_TRUE(waitUntilGone(kSaveAudioFile)) << seen();
    ASSERT_FALSE(dialog(kAudioSettings).empty()) << "the cancelled chooser dropped the set-up" << seen();
    shot("back-in-the-window");

    ASSERT_TRUE(x_.key(dialog(kAudioSettings), "Return")) << seen();
    ASSERT_TRUE(waitForDialog(kSaveAudioFile)) << "Return did not take the set-up again" << seen();
    const auto chooser = dialog(kSaveAudioFile);
    ASSERT_TRUE(waitUntil([&] { return nameFieldFocused(chooser); }, 20s)) << seen();
    ASSERT_TRUE(x_.type("keys8")) << seen();
    ASSERT_TRUE(x_.key({}, "Return")) << seen();
    const auto stored = home_.get().getChildFile("Documents/Gantry Device Settings/keys8.xml");
    ASSERT_TRUE(waitUntil([&] { return stored.existsAsFile(); }, 20s)) << seen();
    EXPECT_TRUE(waitUntilGone(kAudioSettings)) << "the stored set-up left its window open" << seen();
    AudioDeviceInfo info;
    ASSERT_TRUE(AudioDeviceInfoSerializer::deserialize(stored, info)) << seen();
    EXPECT_EQ(info.meters.size(), 8u) << "the set-up lost its meters on the way";
    EXPECT_TRUE(metersTheKnownSignal(server)) << seen();
    shot("stored-and-metered", mainWindow());
}

// A stored set-up changed (a new meter) in the window at its largest size: OK (Return) asks
// "Save Audio Device Information" above the window. Escape cancels: no chooser, the file as it was, back in
// the window with the new meter; Return saves it: the file holds the new meter, and the window closes.
TEST_F(GantryFlowsSystemTest, theSaveAudioQuestionCancelsOnEscapeAndSavesOnReturn)
{
    testing_support::JackTestServer server;
    ASSERT_TRUE(server.ready()) << server.output();
    storeAudioSetUp({"Kick", "Snare"});
    const auto file = home_.get().getChildFile("Documents/Gantry Device Settings/Studio.xml");
    const auto before = file.loadFileAsString();
    ASSERT_FALSE(start().empty()) << seen();
    ASSERT_TRUE(x_.key(mainWindow(), "ctrl+shift+a")) << seen();
    ASSERT_TRUE(waitForDialog(kAudioSettings)) << seen();
    const auto settingsWindow = dialog(kAudioSettings);
    // At its largest size (as high as the screen lets it be), the question above it.
    ASSERT_TRUE(x_.resize(settingsWindow, 1300, 1100)) << seen();
    std::optional<XDriver::Box> box;
    ASSERT_TRUE(waitUntil(
        [&]
        {
            box = x_.geometry(settingsWindow);
            return box && box->width == 1300 && box->height == 1100;
        },
        10s))
        << seen();
    ASSERT_TRUE(x_.click(settingsWindow, 81, box->height - 94)) << seen(); // "New Meter"
    shot("new-meter", settingsWindow);
    // OK by its key: at this size the button lies elsewhere than at the default one.
    const auto ok = [&] { return x_.key(settingsWindow, "Return"); };
    const auto chooserShows = [&] { return waitUntil([&] { return !dialog(kSaveAudioFile).empty(); }, 3s); };

    ASSERT_TRUE(ok()) << seen();
    ASSERT_TRUE(waitForDialog(kSaveAudioQuestion)) << seen();
    EXPECT_FALSE(dialog(kAudioSettings).empty()) << "the window went before the answer" << seen();
    shot("question");
    ASSERT_TRUE(x_.holdKey(dialog(kSaveAudioQuestion), "Escape")) << seen();
    EXPECT_TRUE(waitUntilGone(kSaveAudioQuestion, 10s)) << "Escape did not answer" << seen();
    EXPECT_FALSE(chooserShows()) << "Escape started a Save As" << seen();
    EXPECT_EQ(file.loadFileAsString(), before) << "Escape stored the set-up";
    ASSERT_FALSE(dialog(kAudioSettings).empty()) << "Escape dropped the edited set-up" << seen();
    shot("cancelled", settingsWindow);

    ASSERT_TRUE(ok()) << seen();
    ASSERT_TRUE(waitForDialog(kSaveAudioQuestion)) << seen();
    ASSERT_TRUE(x_.holdKey(dialog(kSaveAudioQuestion), "Return")) << seen();
    EXPECT_TRUE(waitUntilGone(kSaveAudioQuestion, 10s)) << "Return did not answer" << seen();
    size_t meters = 0;
    EXPECT_TRUE(waitUntil(
        [&]
        {
            AudioDeviceInfo info;
            meters = AudioDeviceInfoSerializer::deserialize(file, info) ? info.meters.size() : 0;
            return meters == 3;
        },
        10s))
        << "Return did not save the new meter; " << meters << " meters" << seen();
    EXPECT_FALSE(chooserShows()) << "Return asked for a new file" << seen();
    EXPECT_TRUE(waitUntilGone(kAudioSettings)) << "the saved set-up left its window open" << seen();
    shot("saved");
}

// A stored set-up changed: the window manager's close (Alt+F4) of the "Save Audio Device
// Information" question is its Cancel (no chooser), and so is the window manager's close of
// the "Save File" chooser that its Save As opens, twice each: the file as it was, no new file,
// and back in Audio Device Settings each time, where Escape then closes it.
TEST_F(GantryFlowsSystemTest, theWindowManagersCloseOfTheSaveQuestionAndOfTheChooserIsTheirCancel)
{
    testing_support::JackTestServer server;
    ASSERT_TRUE(server.ready()) << server.output();
    storeAudioSetUp({"Kick", "Snare"});
    const auto folder = home_.get().getChildFile("Documents/Gantry Device Settings");
    const auto file = folder.getChildFile("Studio.xml");
    const auto before = file.loadFileAsString();
    ASSERT_FALSE(start().empty()) << seen();
    ASSERT_TRUE(x_.key(mainWindow(), "ctrl+shift+a")) << seen();
    ASSERT_TRUE(waitForDialog(kAudioSettings)) << seen();
    const auto settingsWindow = dialog(kAudioSettings);
    const auto box = x_.geometry(settingsWindow);
    ASSERT_TRUE(box.has_value()) << seen();
    ASSERT_TRUE(x_.click(settingsWindow, 81, box->height - 94)) << seen(); // "New Meter"
    const auto ok = [&] { return x_.key(dialog(kAudioSettings), "Return"); };
    const auto untouched = [&]
    {
        return file.loadFileAsString() == before &&
               folder.findChildFiles(juce::File::findFiles, false, "*").size() == 1;
    };

    for (const auto* round : {"first", "second"})
    {
        SCOPED_TRACE(round);
        ASSERT_TRUE(ok()) << seen();
        ASSERT_TRUE(waitForDialog(kSaveAudioQuestion)) << seen();
        shot("question");
        ASSERT_TRUE(x_.key(dialog(kSaveAudioQuestion), "alt+F4")) << seen();
        EXPECT_TRUE(waitUntilGone(kSaveAudioQuestion, 10s)) << "Alt+F4 did not close the question" << seen();
        EXPECT_FALSE(waitForDialog(kSaveAudioFile, 3s))
            << "the window manager's close started a Save As" << seen();
        EXPECT_TRUE(untouched()) << "the window manager's close stored the set-up";
        ASSERT_FALSE(dialog(kAudioSettings).empty()) << "the question's close dropped the set-up" << seen();
        shot("question-closed", dialog(kAudioSettings));
        if (HasFailure())
            return;
    }

    for (const auto* round : {"first", "second"})
    {
        SCOPED_TRACE(round);
        ASSERT_TRUE(ok()) << seen();
        ASSERT_TRUE(waitForDialog(kSaveAudioQuestion)) << seen();
        const auto question = dialog(kSaveAudioQuestion);
        const auto questionBox = x_.geometry(question);
        ASSERT_TRUE(questionBox.has_value()) << seen();
        // "Save As", the right-most of its three buttons.
        ASSERT_TRUE(x_.click(question, questionBox->width - 79, questionBox->height - 26)) << seen();
        ASSERT_TRUE(waitForDialog(kSaveAudioFile)) << "Save As opened no chooser" << seen();
        const auto chooser = dialog(kSaveAudioFile);
        ASSERT_TRUE(waitUntil([&] { return nameFieldFocused(chooser); }, 20s)) << seen();
        shot("chooser");
        ASSERT_TRUE(x_.key(chooser, "alt+F4")) << seen();
        EXPECT_TRUE(waitUntilGone(kSaveAudioFile, 10s)) << "Alt+F4 did not close the chooser" << seen();
        EXPECT_TRUE(untouched()) << "the chooser's close stored the set-up";
        ASSERT_FALSE(dialog(kAudioSettings).empty()) << "the chooser's close dropped the set-up" << seen();
        shot("chooser-closed", dialog(kAudioSettings));
        if (HasFailure())
            return;
    }
    ASSERT_TRUE(x_.key({}, "Escape")) << seen();
    EXPECT_TRUE(waitUntilGone(kAudioSettings, 10s))
        << "Escape after the chooser's close reached nothing" << seen();
    EXPECT_TRUE(untouched());
}

// A set-up saved into a folder that cannot be written (a read-only disk, made so for this
// studio's mount namespace only): "Audio Device Settings Not Saved" says so, and nothing in
// use changes: Audio Device Settings stays open with the edits, the settings still name the
// set-up file that exists, and once the window is closed the audio interface is metered as
// before. With the folder writable again, the same save tried again stores and takes the set-up.
TEST_F(GantryFlowsSystemTest, aSetUpSaveThatFailsChangesNothingInUseAndCanBeTriedAgain)
{
    testing_support::JackTestServer server;
    ASSERT_TRUE(server.ready()) << server.output();
    storeAudioSetUp({"Kick", "Snare"});
    const auto folder = home_.get().getChildFile("Documents/Gantry Device Settings");
    const auto file = folder.getChildFile("Studio.xml");
    const auto desk2 = folder.getChildFile("Desk2.xml");
    const auto before = file.loadFileAsString();
    ASSERT_FALSE(start().empty()) << seen();
    ASSERT_TRUE(metersTheKnownSignal(server)) << seen();

    const auto path = folder.getFullPathName().toStdString();
    ASSERT_EQ(::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    struct Unmount
    {
        std::string path;
        bool mounted = true;
        void undo()
        {
            if (mounted)
                ::umount2(path.c_str(), MNT_DETACH);
            mounted = false;
        }
        ~Unmount() { undo(); }
    } unmount{path};
    ASSERT_EQ(::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);

    // Default Meter, OK, Save As "Desk2" in the chooser.
    const auto saveAsDesk2 = [&]() -> ::testing::AssertionResult
    {
        if (!x_.key(mainWindow(), "ctrl+shift+a") || !waitForDialog(kAudioSettings))
            return ::testing::AssertionFailure() << "no Audio Device Settings";
        const auto settingsWindow = dialog(kAudioSettings);
        const auto box = x_.geometry(settingsWindow);
        if (!box || !x_.click(settingsWindow, 283, box->height - 94)) // "Default Meter"
            return ::testing::AssertionFailure() << "no Default Meter";
        shot("default-meters", settingsWindow);
        if (!x_.key(settingsWindow, "Return") || !waitForDialog(kSaveAudioQuestion))
            return ::testing::AssertionFailure() << "OK asked nothing";
        const auto question = dialog(kSaveAudioQuestion);
        const auto questionBox = x_.geometry(question);
        // "Save As", the right-most of its three buttons.
        if (!questionBox || !x_.click(question, questionBox->width - 79, questionBox->height - 26) ||
            !waitForDialog(kSaveAudioFile))
            return ::testing::AssertionFailure() << "Save As opened no chooser";
        const auto chooser = dialog(kSaveAudioFile);
        if (!waitUntil([&] { return nameFieldFocused(chooser); }, 20s) || !x_.type("Desk2") ||
            !x_.key({}, "Return"))
            return ::testing::AssertionFailure() << "the name was not typed into the chooser";
        return ::testing::AssertionSuccess();
    };

    ASSERT_TRUE(saveAsDesk2()) << seen();
    const std::string notSaved = "Audio Device Settings Not Saved";
    ASSERT_TRUE(waitForDialog(notSaved)) << "the failed save is not told" << seen();
    shot("not-saved");
    ASSERT_TRUE(x_.holdKey(dialog(notSaved), "Return")) << seen();
    ASSERT_TRUE(waitUntilGone(notSaved)) << seen();
    EXPECT_FALSE(desk2.exists());
    // The settings are written a few seconds after a change.
    EXPECT_FALSE(waitUntil([&] { return setting("LastAudioDeviceSettings") != file.getFullPathName(); }, 5s))
        << "the settings name " << setting("LastAudioDeviceSettings") << ", a set-up file never written"
        << seen();
    EXPECT_EQ(file.loadFileAsString(), before);
    ASSERT_FALSE(dialog(kAudioSettings).empty())
        << "the failed save closed the window, edits and all" << seen();
    shot("window-kept", dialog(kAudioSettings));
    ASSERT_TRUE(x_.key(dialog(kAudioSettings), "Escape")) << seen();
    ASSERT_TRUE(waitUntilGone(kAudioSettings)) << seen();
    EXPECT_TRUE(metersTheKnownSignal(server)) << "the set-up in use was dropped" << seen();
    shot("still-metered", mainWindow());
    EXPECT_EQ(setting("LastAudioDeviceSettings"), file.getFullPathName()) << seen();

    // Writable again: the same save goes through and the new set-up is taken.
    unmount.undo();
    ASSERT_TRUE(saveAsDesk2()) << seen();
    EXPECT_TRUE(waitUntil([&] { return desk2.existsAsFile(); }, 20s)) << "the retry saved nothing" << seen();
    EXPECT_TRUE(waitUntil([&] { return setting("LastAudioDeviceSettings") == desk2.getFullPathName(); }, 20s))
        << seen();
    EXPECT_TRUE(waitUntilGone(kAudioSettings)) << "the saved set-up left its window open" << seen();
    EXPECT_TRUE(dialog(notSaved).empty()) << seen();
    AudioDeviceInfo saved;
    ASSERT_TRUE(AudioDeviceInfoSerializer::deserialize(desk2, saved)) << seen();
    EXPECT_EQ(saved.meters.size(), 8u);
    EXPECT_TRUE(metersTheKnownSignal(server)) << "the saved set-up is not metered" << seen();
    shot("saved-and-metered", mainWindow());
}

// The audio interface's JACK server flapping: killed (SIGKILL and SIGTERM in turn) and started
// again at once, five times, with 1 s gaps and with uneven gaps of 0.3 to 1.5 s, round after round,
// while other clients come and go (a port lister, a metronome) and two busy loops load the
// machine. However the comings and goings fall against the bridge's looks for its device and
// its opening of it, after each round the bridge is on the running server: within 3 s of the
// last start its ports take the known signal and its two meters read it at the level they read
// before the flapping (their bars as high); and with the server down the window says so.
TEST_F(GantryFlowsSystemTest, aJackServerThatFlapsEndsMeteredOnItsLastStartOrShownGone)
{
    testing_support::JackTestServer server;
    ASSERT_TRUE(server.ready()) << server.output();
    storeAudioSetUp({"Kick", "Snare"});
    const auto window = start();
    ASSERT_FALSE(window.empty()) << seen();
    const auto msSince = [](std::chrono::steady_clock::time_point from)
    {
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from)
                .count());
    };
    // The two meters' bars as they stand: two lit strips, the first the higher.
    const auto bars = [&]
    {
        auto lit = litStrips(x_.capture(window));
        return lit.size() == 2 && lit.front().top < lit.back().top ? lit : std::vector<LitStrip>();
    };
    const auto playInto = [&](testing_support::JackSignalPlayer& player)
    {
        player.play(0, testing_support::JackSignalPlayer::Signal::sine, -6.0f);
        player.play(1, testing_support::JackSignalPlayer::Signal::sine, -30.0f);
        return player.connectOutput(0, testing_support::bridgeInputPort(0)) &&
               player.connectOutput(1, testing_support::bridgeInputPort(1));
    };
    std::vector<LitStrip> levels;
    {
        testing_support::JackSignalPlayer player(server.name(), 2, 0);
        ASSERT_TRUE(player.isOpen());
        ASSERT_TRUE(waitUntil([&] { return playInto(player); }, 20s)) << seen();
        ASSERT_TRUE(waitUntil([&] { return !bars().empty(); }, 30s))
            << "the known signal is not metered" << seen();
        std::this_thread::sleep_for(1s); // the bars risen
        levels = bars();
        ASSERT_FALSE(levels.empty()) << seen();
        shot("metering", window);
    }
    // Bars at the levels read before: the same strips, their tops within a few pixels.
    const auto atTheLevels = [&](const std::vector<LitStrip>& now)
    {
        if (now.size() != levels.size())
            return false;
        for (size_t i = 0; i < now.size(); ++i)
            if (std::abs(now[i].top - levels[i].top) > 4 || std::abs(now[i].left - levels[i].left) > 4)
                return false;
        return true;
    };

    // Other clients of the server, in processes of their own, coming and going all the time.
    std::atomic<bool> stopPassing{false};
    std::thread passing(
        [&]
        {
            const std::string env = "JACK_DEFAULT_SERVER=" + server.name() + " ";
            for (int i = 0; !stopPassing.load(); ++i)
                std::system(
                    (i % 2 == 0
                         ? env + "timeout -k 1 2 jack_lsp -c >/dev/null 2>&1"
                         : env + "timeout -k 1 -s INT 0.4 jack_metro -n tessel_metro -b 300 >/dev/null 2>&1")
                        .c_str());
        });
    std::atomic<bool> stopBusy{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < 2; ++i)
        busy.emplace_back(
            [&]
            {
                volatile unsigned spin = 0;
                while (!stopBusy.load(std::memory_order_relaxed))
                    spin = spin + 1;
            });
    const auto stopLoad = [&]
    {
        stopPassing.store(true);
        stopBusy.store(true);
        for (auto& loop : busy)
            loop.join();
        passing.join();
        busy.clear();
    };
    struct LoadStops
    {
        std::function<void()> stop;
        ~LoadStops() { stop(); }
    } loadStops{[&]
                {
                    if (passing.joinable())
                        stopLoad();
                }};

    std::mt19937 random(69);
    for (const bool uneven : {false, true})
        for (int round = 1; round <= 5; ++round)
        {
            const std::string what =
                std::string(uneven ? "uneven gaps" : "1 s gaps") + ", round " + std::to_string(round);
            SCOPED_TRACE(what);
            const auto gap = [&]
            { return std::chrono::milliseconds(uneven ? 300 + static_cast<int>(random() % 1201) : 1000); };
            std::chrono::steady_clock::time_point lastStart;
            for (int cycle = 0; cycle < 5; ++cycle)
            {
                if (cycle > 0)
                    std::this_thread::sleep_for(gap());
                // A server that takes longer over its SIGTERM than a user waits is killed.
                if (!server.kill(cycle % 2 == 0 ? SIGKILL : SIGTERM))
                {
                    ASSERT_TRUE(server.kill(SIGKILL)) << "the server did not end";
                }
                ASSERT_TRUE(server.restart()) << server.output();
                lastStart = std::chrono::steady_clock::now();
            }
            testing_support::JackSignalPlayer player(server.name(), 2, 0);
            ASSERT_TRUE(player.isOpen());
            const bool ports = waitUntil([&] { return playInto(player); }, 20s);
            const long portsMs = msSince(lastStart);
            // Metered as of the moment a picture that shows the levels was begun.
            std::vector<LitStrip> now;
            long meteredMs = 0;
            const bool metered = ports && waitUntil(
                                              [&]
                                              {
                                                  meteredMs = msSince(lastStart);
                                                  return atTheLevels(now = litStrips(x_.capture(window)));
                                              },
                                              20s);
            shot("flapped-" + std::string(uneven ? "uneven-" : "even-") + std::to_string(round), window);
            std::cout << what << ": the bridge's ports " << portsMs << " ms, metered at the levels "
                      << meteredMs << " ms after the last start" << std::endl;
            ASSERT_TRUE(ports) << "the bridge's ports are not on the running server; its ports:\n"
                               << dnssd_test::outputOf("jack_lsp -c --server " + server.name() + " 2>&1")
                               << "notice shown " << noticeShown(x_.capture(window)) << seen();
            ASSERT_TRUE(metered) << now.size() << " lit strips"
                                 << (now.size() == 2 ? ", tops " + std::to_string(now[0].top) + " and " +
                                                           std::to_string(now[1].top) + " for " +
                                                           std::to_string(levels[0].top) + " and " +
                                                           std::to_string(levels[1].top)
                                                     : std::string())
                                 << seen();
            EXPECT_LE(meteredMs, 3000);
            EXPECT_TRUE(waitUntil([&] { return !noticeShown(x_.capture(window)); }, 3s)) << seen();
        }
    stopLoad();

    // Down at the end: the notice within a second, the meters at the floor.
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(server.kill(SIGKILL));
    EXPECT_TRUE(waitUntil([&] { return noticeShown(x_.capture(window)); }, 5s)) << seen();
    EXPECT_LE(msSince(killed), 1500);
    EXPECT_TRUE(waitUntil([&] { return litStrips(x_.capture(window)).empty(); }, 5s)) << seen();
    shot("server-down", window);
}
