/*
 * Fills a template with made-up systems and feeds their meters with generated sines. start adds
 * the systems and one generator per plug-in, then starts a timer; each tick advances the
 * generators, passes their blocks to the plug-ins' level sources and runs at most one due script
 * event. The script hides and shows systems and switches the segmented look on and off, and stop
 * puts the user's setting for that look back. Writes to the template are wrapped in DemoEdit.
 */
#include "bridge/app/DemoRunner.h"

#include "bridge/core/BridgeSettings.h"
#include "bridge/core/ConfigurationTemplate.h"
#include "bridge/core/Device.h"
#include "bridge/core/Plugin.h"
#include "foundation/Ids.h"
#include "foundation/Trace.h"

namespace
{
constexpr const char* kUseSegmentedMeters = "UseSegmentedMeters";

// One made-up system; plugins[i] is fed with a sine of frequencies[i].
struct DemoSystem
{
    const char* name;
    const char* plugins[3];
    AudioChannelSetFormat format;
    float frequencies[3];
};

const DemoSystem kDemoSystems[] = {
    {"MUSIC", {"MX1", "MX2", "MX3"}, kFormat_5_1, {440.0f, 220.0f, 880.0f}},
    {"SFX", {"SFX1", "SFX2", "SFX3"}, kFormat_5_1, {1760.0f, 2000.0f, 4000.0f}},
    {"DLG", {"DLG1", "DLG2", "DLG3"}, kFormat_Mono, {150.0f, 150.0f, 150.0f}},
    {"DUBBER", {"DUB1", "DUB2", "DUB3"}, kFormat_5_1, {150.0f, 150.0f, 150.0f}},
};

using Event = DemoRunner::ScriptedEvent;

// What demo mode writes into its template is not the engineer's work: the document's
// changed flag is left as it was before, so closing or quitting asks only about the
// engineer's own edits.
class DemoEdit
{
public:
    // Scopes may nest. During start the outer one may note "unchanged"; after addDevice has marked
    // the document, the inner one in setAudioChannelSetFormat notes "changed" and leaves the flag
    // alone, and the outer one clears it at the end.
    explicit DemoEdit(Configuration& configuration)
        : configuration_(configuration), changedBefore_(configuration.hasUnsavedChanges())
    {
    }
    ~DemoEdit()
    {
        if (!changedBefore_)
            configuration_.setUnsavedChanges(false);
    }
    DemoEdit(const DemoEdit&) = delete;
    DemoEdit& operator=(const DemoEdit&) = delete;

private:
    Configuration& configuration_;
    bool changedBefore_;
};

// Does nothing when run; its duration holds back the event that follows it.
class DelayEvent : public Event
{
public:
    explicit DelayEvent(int seconds) : seconds_(seconds) {}
    int duration() const override { return seconds_; }
    void execute() override {}

private:
    int seconds_;
};

// Sets `deviceIsVisible` of the system at a position of the configuration's list.
class ShowHideDevice : public Event
{
public:
    ShowHideDevice(Configuration& configuration, size_t index, bool visible)
        : configuration_(configuration), index_(index), visible_(visible)
    {
    }
    // The time before the next event, so a system hidden by this event stays hidden for 5 units
    // when ShowAllDevices follows.
    int duration() const override { return 5; }
    void execute() override
    {
        // The index is a position in the configuration's list at the moment the event runs, not in
        // kDemoSystems. If the list has become shorter the event does nothing.
        const auto devices = configuration_.getDevices();
        if (index_ < devices.size())
            if (auto* device = configuration_.getDevice(devices[index_]))
                device->getTree().setProperty(Ids::deviceIsVisible, visible_, nullptr);
    }

private:
    Configuration& configuration_;
    size_t index_;
    bool visible_;
};

class ShowAllDevices : public Event
{
public:
    explicit ShowAllDevices(Configuration& configuration) : configuration_(configuration) {}
    // Zero lets the next event run on the following tick.
    int duration() const override { return 0; }
    void execute() override
    {
        for (const auto& id : configuration_.getDevices())
            if (auto* device = configuration_.getDevice(id))
                device->getTree().setProperty(Ids::deviceIsVisible, true, nullptr);
    }

private:
    Configuration& configuration_;
};

class SetSegments : public Event
{
public:
    SetSegments(BridgeSettings& settings, bool on, std::function<void()> beforeWrite)
        : settings_(settings), on_(on), beforeWrite_(std::move(beforeWrite))
    {
    }
    int duration() const override { return 5; }
    void execute() override
    {
        // Must come before the write, or the demo's own value would be saved as the user's.
        beforeWrite_();
        settings_.setValue(kUseSegmentedMeters, on_);
    }

private:
    BridgeSettings& settings_;
    bool on_;
    std::function<void()> beforeWrite_;
};
} // namespace

DemoRunner::DemoRunner(BridgeSettings& settings) : settings_(settings) {}

DemoRunner::~DemoRunner()
{
    stop();
}

void DemoRunner::start(Configuration& configuration)
{
    state_ = kRunning;
    auto* demo = dynamic_cast<ConfigurationTemplate*>(&configuration);
    if (demo == nullptr)
    {
        TRACE(
            kPriority_Medium | kCategory_Basic,
            "DemoRunner::start - tried to start a demo with a ConfigurationBasic. Requires template. ERROR");
        return;
    }
    configuration_ = demo;
    startTime_ = std::chrono::steady_clock::now();
    // A restart drops what is left of an earlier script and begins again from the first event,
    // which is due on the first tick.
    script_.clear();
    queueScript();
    nextEventTime_ = startTime_;

    // Covers all the additions below up to the end of the method, so the systems alone do not mark
    // the document as changed.
    const DemoEdit edit(*configuration_);
    for (const auto& system : kDemoSystems)
    {
        const auto deviceId = DeviceID::createRandom();
        configuration_->addDevice(deviceId, system.name);
        for (size_t i = 0; i < 3; ++i)
        {
            const auto pluginId = PluginID::createRandom();
            configuration_->addPlugin(deviceId, pluginId, system.plugins[i]);
            setAudioChannelSetFormat(deviceId, pluginId, system.format);
            // Keyed by both ids, the same pair timerCallback uses to find the generator of a
            // plug-in.
            generators_[{deviceId, pluginId}] =
                std::make_unique<SineWaveGenerator>(numChannels(kFormat_5_1), system.frequencies[i]);
        }
    }
    configuration_->applyBallisticsType();
    startTimer(kTickMs);
}

// Ends the ticks and drops the generators but leaves the demo systems in the configuration. A
// second call restores nothing, as segmentsSaved_ is false by then.
void DemoRunner::stop()
{
    state_ = kIdle;
    if (configuration_ == nullptr)
        return;
    stopTimer();
    generators_.clear();
    // The demo's own look ends with it: the engineer's setting comes back.
    if (segmentsSaved_)
    {
        settings_.setValue(kUseSegmentedMeters, segmentsBefore_);
        segmentsSaved_ = false;
    }
}

// Switches between running and paused and does nothing when idle. The script's clock is not
// stopped: an event due in 5 seconds is overdue after a pause of 20 and runs on the first tick
// after resuming.
void DemoRunner::togglePause()
{
    if (configuration_ == nullptr)
        return;
    if (state_ == kRunning)
    {
        state_ = kPaused;
        stopTimer();
    }
    else if (state_ == kPaused)
    {
        state_ = kRunning;
        startTimer(kTickMs);
    }
}

void DemoRunner::setAudioChannelSetFormat(const DeviceID& deviceId, const PluginID& pluginId,
                                          AudioChannelSetFormat format)
{
    if (configuration_ == nullptr)
        return;
    auto* device = configuration_->getDevice(deviceId);
    if (device == nullptr)
        return;
    const DemoEdit edit(*configuration_);
    for (const auto& plugin : device->getPluginObjects())
        if (plugin->getID() == pluginId)
            plugin->setAudioChannelSetFormat(format);
}

SineWaveGenerator* DemoRunner::getGenerator(const DeviceID& device, const PluginID& plugin) const
{
    const auto it = generators_.find({device, plugin});
    return it != generators_.end() ? it->second.get() : nullptr;
}

void DemoRunner::queueScript()
{
    auto& c = *configuration_;
    // Saves the setting only the first time. Without the flag the second SetSegments would save
    // the `true` written by the first, and stop would restore that.
    auto saveSegments = [this]
    {
        if (!segmentsSaved_)
        {
            segmentsBefore_ = settings_.getBoolValue(kUseSegmentedMeters, false);
            segmentsSaved_ = true;
        }
    };
    // Counted in time units from the start: position 0 is hidden at 5 and shown at 10, position 1
    // hidden just after 10 and shown at 15, position 2 hidden just after 15 and shown at 20. After
    // a pause, segments go on at about 25 and off at 30.
    script_.push_back(std::make_unique<DelayEvent>(5));
    script_.push_back(std::make_unique<ShowHideDevice>(c, 0, false));
    script_.push_back(std::make_unique<ShowAllDevices>(c));
    script_.push_back(std::make_unique<ShowHideDevice>(c, 1, false));
    script_.push_back(std::make_unique<ShowAllDevices>(c));
    script_.push_back(std::make_unique<ShowHideDevice>(c, 2, false));
    script_.push_back(std::make_unique<ShowAllDevices>(c));
    script_.push_back(std::make_unique<DelayEvent>(5));
    script_.push_back(std::make_unique<ShowAllDevices>(c));
    script_.push_back(std::make_unique<SetSegments>(settings_, true, saveSegments));
    script_.push_back(std::make_unique<SetSegments>(settings_, false, saveSegments));
}

void DemoRunner::runScript()
{
    // One event at a time: each waits its predecessor's duration (in seconds). The script
    // runs once per start.
    const auto now = std::chrono::steady_clock::now();
    if (script_.empty() || now < nextEventTime_)
        return;
    // Taken out of the queue before it runs, so the event stays alive in this method whatever its
    // execution does to script_.
    auto event = std::move(script_.front());
    script_.pop_front();
    {
        const DemoEdit edit(*configuration_);
        event->execute();
    }
    // Counted from the moment the event ran, not from when it was due, so a late tick shifts the
    // rest of the script and events do not bunch up.
    nextEventTime_ = now + scriptTimeUnit_ * event->duration();
}

void DemoRunner::timerCallback()
{
    if (configuration_ == nullptr || state_ != kRunning)
        return;
    // Generators advance once per tick here, apart from the loop below, so a plug-in that is
    // skipped there does not hold its sine back.
    for (auto& [ids, generator] : generators_)
        generator->step();

    for (const auto& deviceId : configuration_->getDevices())
    {
        auto* device = configuration_->getDevice(deviceId);
        if (device == nullptr)
            continue;
        for (const auto& plugin : device->getPluginObjects())
        {
            auto* source = plugin->getLevelSource();
            auto* generator = getGenerator(deviceId, plugin->getID());
            // Plug-ins the demo did not add have no generator and are passed over, as are those
            // without a level source or channels.
            if (source == nullptr || generator == nullptr || source->getNumChannels() == 0)
                continue;
            const auto& block = generator->render();
            for (int channel = 0; channel < block.getNumChannels(); ++channel)
                source->process(block.getReadPointer(channel), channel, SineWaveGenerator::kBlockSize, false,
                                false);
        }
    }
    // Comes after the levels, so what an event changes takes effect for the feeding loop from the
    // next tick.
    runScript();
}
