// A large session at the bridge: instance lists of up to 256 stereo instances of one plug-in
// system, with the system's identity and each new instance's colours as a plug-in system sends
// them, applied by the client manager (as its drain hands them over) while the
// system view (or the universe view) shows the configuration in a 1920 x 1080 window on the X
// display. Measured, on the message thread that does all of it:
// - one list of 256 new instances: the time until every strip is laid out and painted
//   (target under 1 s) and the longest time a message waited meanwhile (target under 100 ms),
//   with that system alone in the view and beside three systems of one instance each;
// - a session opened in Pro Tools, which adds its instances one by one: 256 lists of growing
//   length, one every 10 ms; and four lists of 256 new instances each, 0.3 s apart (every list
//   replaces the last one's instances). For both, the longest time a message posted to the
//   message thread waited (a click in the window waits as long; target under 100 ms) and the
//   time from the last list until every strip is laid out and painted (target under 2 s);
// - closing such a configuration (client manager detached, view and then configuration
//   deleted, as the application closes it): its time (target under 100 ms) and page faults.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" ./tessel_bridge_views_benchmarks --benchmark_filter=Session

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "bridge/core/BridgeClientMgr.h"
#include "bridge/core/Configuration.h"
#include "bridge/core/benchmarks/MessageLoop.h"
#include "bridge/core/tests/ModelTestSupport.h"
#include "bridge/views/DeviceMeterViewComponent.h"
#include "bridge/views/MeterWithLabel.h"
#include "bridge/views/benchmarks/MessageThreadProbe.h"
#include "bridge/views/UniversalMeterViewComponent.h"
#include "bridge/views/ViewSettings.h"
#include "display/MeterDisplayScaler.h"
#include "display/QVRColours.h"
#include "foundation/Ids.h"
#include "foundation/QVRCommands.h"

namespace
{
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kInstances = 256;

juce::JUCEApplicationBase* noApplication()
{
    return nullptr;
}

using bench::millisecondsBetween;
using bench::MessageThreadProbe;

long minorPageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

using Message = std::unique_ptr<Command>;

Message deviceInfo(const DeviceID& system)
{
    auto info = std::make_unique<UpdateDeviceInfo>();
    info->deviceID_ = system;
    info->senderID_ = system;
    info->name_ = "Session";
    return info;
}

// Stereo instances numbered from `first`.
Message instanceList(const DeviceID& system, int first, int count)
{
    auto list = std::make_unique<UpdatePlugins>();
    list->deviceID_ = system;
    list->senderID_ = system;
    list->numPlugins_ = static_cast<uint32_t>(count);
    for (int i = 0; i < count; ++i)
    {
        auto& entry = list->plugins_[i];
        entry.pluginID_ = model_test::ModelRig::pluginId(first + i);
        entry.name_ = "Track " + std::to_string(first + i);
        entry.channelFormat_ = static_cast<uint8_t>(kFormat_Stereo);
        entry.numChannels_ = 2;
    }
    return list;
}

// An instance's colours: one of the built-in gradients.
Message pluginColour(const DeviceID& system, int instance)
{
    const auto& definitions = QVRColours::gradientDefinitions_;
    const auto& gradient = std::get<2>(definitions[static_cast<size_t>(instance) % definitions.size()]);
    auto colour = std::make_unique<UpdatePluginColor>();
    colour->headerDeviceID_ = system;
    colour->senderID_ = system;
    colour->pluginID_ = model_test::ModelRig::pluginId(instance);
    colour->numColors_ = static_cast<uint32_t>(std::min(gradient.getNumChildren(), 64));
    for (int i = 0; i < static_cast<int>(colour->numColors_); ++i)
    {
        const auto stop = gradient.getChild(i);
        colour->colors_[i].position_ = static_cast<float>(static_cast<double>(stop.getProperty(Ids::x)));
        colour->colors_[i].color_ =
            juce::Colour::fromString(stop.getProperty(Ids::color).toString()).getARGB();
    }
    return colour;
}

// What a plug-in system sends when an instance joins: its identity, the instance list
// (instances 1 .. count) and the new instance's colours.
std::vector<Message> instanceJoined(const DeviceID& system, int count)
{
    std::vector<Message> messages;
    messages.push_back(deviceInfo(system));
    messages.push_back(instanceList(system, 1, count));
    messages.push_back(pluginColour(system, count));
    return messages;
}

// A list of new instances at once, then every new instance's colours.
std::vector<Message> newInstances(const DeviceID& system, int first, int count)
{
    std::vector<Message> messages;
    messages.push_back(deviceInfo(system));
    messages.push_back(instanceList(system, first, count));
    for (int i = first; i < first + count; ++i)
        messages.push_back(pluginColour(system, i));
    return messages;
}

class Window : public juce::Component
{
public:
    void paint(juce::Graphics& g) override { g.fillAll(QVRColours::sBackgroundColour); }
    void resized() override
    {
        if (auto* view = getChildComponent(0))
            view->setBounds(getLocalBounds());
    }
};

// What a session's window shows: the system view, the universe view, or the system view with
// three more systems of kNeighbourInstances instances each beside the measured one.
enum class Shown
{
    systemView = 0,
    universeView = 1,
    fourSystems = 2
};
constexpr int kNeighbourInstances = 1;

// The bridge's window on one plug-in system, with the client manager that applies its lists.
struct Session
{
    explicit Session(Shown shown)
    {
        const bool universe = shown == Shown::universeView;
        QVRColours::initMeterColors();
        if (universe)
        {
            settingsFile.set(ViewSettingKeys::sUseUniversalMeterComponent, true);
            settingsFile.set("RowsToDisplay", 4);
        }
        mgr.setConfiguration(config.get());
        config->addDevice(system, "Session");
        if (universe)
            view = std::make_unique<UniversalMeterViewComponent>(&mgr, *config, scaler);
        else
            view = std::make_unique<DeviceMeterViewComponent>(scaler, &mgr, *config);
        window.setOpaque(true);
        window.addAndMakeVisible(*view);
        window.setSize(kWidth, kHeight);
        window.addToDesktop(0);
        window.setVisible(true);
        bench::runMessageLoopFor(300ms);
        if (shown == Shown::fourSystems)
            addNeighbours();
    }
    ~Session() { close(); }

    // Three more systems, each with its instances shown, numbered after the measured ones.
    void addNeighbours()
    {
        for (int n = 2; n <= 4; ++n)
        {
            const auto id = model_test::ModelRig::deviceId(n);
            config->addDevice(id, "Neighbour " + std::to_string(n));
            receive(newInstances(id, 100000 * n, kNeighbourInstances));
            neighbourStrips += kNeighbourInstances;
        }
        runUntilComplete(0, 10s);
    }

    void receive(std::vector<Message> messages)
    {
        for (auto& message : messages)
            mgr.handleCommand(message.get());
    }

    // Every strip of the instances now listed is placed (left to right, row by row, inside the
    // window) and the window painted.
    bool complete(int instances)
    {
        std::vector<juce::Rectangle<int>> placed;
        std::function<void(juce::Component&)> collect = [&](juce::Component& parent)
        {
            for (auto* child : parent.getChildren())
            {
                if (auto* strip = dynamic_cast<MeterWithLabel*>(child))
                {
                    if (shownInView(*strip) && !strip->getBounds().isEmpty())
                        placed.push_back(strip->getScreenBounds());
                    continue;
                }
                collect(*child);
            }
        };
        collect(*view);
        if (static_cast<int>(placed.size()) != instances + neighbourStrips)
            return false;
        std::sort(placed.begin(), placed.end(),
                  [](const auto& a, const auto& b)
                  { return std::make_pair(a.getY(), a.getX()) < std::make_pair(b.getY(), b.getX()); });
        for (size_t i = 1; i < placed.size(); ++i)
            if (placed[i].getY() == placed[i - 1].getY() && placed[i].getX() < placed[i - 1].getRight())
                return false; // overlapping: not laid out yet
        // Within the window's height; the system view scrolls across to strips past its width.
        return std::all_of(
            placed.begin(), placed.end(),
            [this](const auto& r)
            { return window.getScreenBounds().getVerticalRange().contains(r.getVerticalRange()); });
    }

    // Visible up to the view: not isShowing(), whose window-system round trip per strip would
    // hold the message thread the benchmark measures.
    bool shownInView(const juce::Component& strip) const
    {
        for (auto* c = &strip; c != nullptr && c != view.get(); c = c->getParentComponent())
            if (!c->isVisible())
                return false;
        return view->isVisible();
    }

    // Runs the message loop until the view is complete; then paints what is pending.
    bool runUntilComplete(int instances, std::chrono::milliseconds limit)
    {
        const auto until = Clock::now() + limit;
        while (!complete(instances))
        {
            if (Clock::now() > until)
                return false;
            bench::runMessageLoopFor(1ms);
        }
        if (auto* peer = window.getPeer())
            peer->performAnyPendingRepaintsNow();
        return true;
    }

    // As the application closes a configuration.
    void close()
    {
        mgr.setConfiguration(nullptr);
        view.reset();
        if (window.isOnDesktop())
            window.removeFromDesktop();
        config.reset();
    }

    const DeviceID system = model_test::ModelRig::deviceId(1);
    int neighbourStrips = 0;
    model_test::SettingsFile settingsFile;
    std::unique_ptr<Configuration> config =
        std::make_unique<Configuration>(nullptr, ".qvrcfg", settingsFile.settings);
    BridgeClientMgr mgr{settingsFile.settings};
    MeterDisplayScaler scaler;
    Window window;
    std::unique_ptr<juce::Component> view;
};

using TimedLists = std::vector<std::pair<Clock::duration, std::vector<Message>>>;

// Lists due at their times (from the start), each handed over by the first message loop pass
// after it is due, all due ones at once, as the client manager's drain takes its queue.
void feedLists(Session& session, TimedLists& lists, Clock::time_point start)
{
    size_t next = 0;
    while (next < lists.size())
    {
        while (next < lists.size() && Clock::now() >= start + lists[next].first)
            session.receive(std::move(lists[next++].second));
        if (next < lists.size())
            bench::runMessageLoopFor(1ms);
    }
}

// Until every strip is shown; false (and the benchmark skipped) when that does not happen.
bool showsEveryStrip(benchmark::State& state, Session& session)
{
    if (session.runUntilComplete(kInstances, 600s))
        return true;
    state.SkipWithError("the view did not show every strip");
    return false;
}

// The body once per iteration, with a new session shown in the view the argument names (0:
// system view, 1: universe view); it returns false to stop.
void withSessions(benchmark::State& state, const std::function<bool(Session&)>& body)
{
    juce::JUCEApplicationBase::createInstance = &noApplication;
    juce::ScopedJuceInitialiser_GUI juce;
    if (juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isEmpty())
    {
        state.SkipWithError("needs an X display (xvfb-run)");
        return;
    }
    for (auto _ : state)
    {
        Session session(static_cast<Shown>(state.range(0)));
        if (!body(session))
            return;
    }
    const auto shown = static_cast<Shown>(state.range(0));
    state.SetLabel(shown == Shown::universeView  ? "universe view, 4 rows"
                   : shown == Shown::fourSystems ? "system view, four systems"
                                                 : "system view");
}

// Lists fed to the session at their times: the longest message wait and the completion.
void measureFeed(benchmark::State& state, const std::function<TimedLists(const DeviceID&)>& makeLists)
{
    withSessions(state,
                 [&](Session& session)
                 {
                     auto lists = makeLists(session.system);
                     MessageThreadProbe probe;
                     bench::runMessageLoopFor(100ms);
                     probe.reset();
                     feedLists(session, lists, Clock::now());
                     const auto lastList = Clock::now();
                     if (!showsEveryStrip(state, session))
                         return false;
                     const auto done = Clock::now();
                     bench::runMessageLoopFor(200ms); // what the view still does counts as a wait too
                     state.counters["longest_message_wait_ms"] = probe.longestWaitMs();
                     state.counters["complete_after_last_list_ms"] = millisecondsBetween(lastList, done);
                     return true;
                 });
}
} // namespace

// One list of 256 new stereo instances: until every strip is placed and painted.
static void BM_SessionOneListOf256(benchmark::State& state)
{
    withSessions(state,
                 [&state](Session& session)
                 {
                     MessageThreadProbe probe;
                     bench::runMessageLoopFor(100ms);
                     probe.reset();
                     const auto start = Clock::now();
                     session.receive(newInstances(session.system, 1, kInstances));
                     const auto applied = Clock::now();
                     if (!showsEveryStrip(state, session))
                         return false;
                     const auto done = Clock::now();
                     bench::runMessageLoopFor(200ms); // the probe's message waited behind all of it
                     state.SetIterationTime(std::chrono::duration<double>(done - start).count());
                     state.counters["list_applied_ms"] = millisecondsBetween(start, applied);
                     state.counters["all_strips_shown_ms"] = millisecondsBetween(start, done);
                     state.counters["longest_message_wait_ms"] = probe.longestWaitMs();
                     return true;
                 });
}
BENCHMARK(BM_SessionOneListOf256)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A session that adds its instances one by one: lists of 1, 2, ... 256 instances, 10 ms apart.
static void BM_SessionOpenedOneByOne(benchmark::State& state)
{
    measureFeed(state,
                [](const DeviceID& system)
                {
                    TimedLists lists;
                    for (int n = 1; n <= kInstances; ++n)
                        lists.emplace_back(10ms * (n - 1), instanceJoined(system, n));
                    return lists;
                });
}
BENCHMARK(BM_SessionOpenedOneByOne)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// Churn: four lists of 256 new instances each, 0.3 s apart.
static void BM_SessionFourNewListsOf256(benchmark::State& state)
{
    measureFeed(state,
                [](const DeviceID& system)
                {
                    TimedLists lists;
                    for (int k = 0; k < 4; ++k)
                        lists.emplace_back(300ms * k, newInstances(system, 1 + k * kInstances, kInstances));
                    return lists;
                });
}
BENCHMARK(BM_SessionFourNewListsOf256)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// Closing a configuration of 256 stereo instances shown in the view.
static void BM_SessionClose256(benchmark::State& state)
{
    withSessions(state,
                 [&state](Session& session)
                 {
                     session.receive(newInstances(session.system, 1, kInstances));
                     if (!showsEveryStrip(state, session))
                         return false;
                     bench::runMessageLoopFor(500ms);
                     const long faults = minorPageFaults();
                     const auto start = Clock::now();
                     session.close();
                     const auto done = Clock::now();
                     state.SetIterationTime(std::chrono::duration<double>(done - start).count());
                     state.counters["close_ms"] = millisecondsBetween(start, done);
                     state.counters["page_faults"] = static_cast<double>(minorPageFaults() - faults);
                     return true;
                 });
}
BENCHMARK(BM_SessionClose256)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
