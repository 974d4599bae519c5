#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

#include "foundation/Clock.h"
#include "foundation/FileReader.h"
#include "foundation/Ids.h"
#include "foundation/TextDecoding.h"
#include "foundation/ThreadChecks.h"
#include "foundation/Trace.h"
#include "metering/AudioChannelSetFormat.h"
#include "metering/DSPHelpers.h"
#include "metering/MeterTypes.h"
#include "plugin/DescribingProcess.h"
#include "plugin/DeviceSettings.h"
#include "plugin/Edition.h"
#include "plugin/HelperClient.h"
#include "plugin/HostDisplay.h"
#include "plugin/HostGuard.h"
#include "plugin/MeterDataServer.h"
#include "plugin/PluginEditor.h"
#include "plugin/TrackOrder.h"

StartupOptionInt32 sBallisticsOverride("BallisticsOverride", 0);

namespace
{
int64_t steadyNowMs()
{
    return qvr::steadyMilliseconds();
}

// An integer parameter that hosts step through value by value: the framework's own reports
// itself continuous, so VST3 hosts see neither its steps nor its whole-number default.
class SteppedIntParameter final : public juce::AudioParameterInt
{
public:
    using juce::AudioParameterInt::AudioParameterInt;
    bool isDiscrete() const override { return true; }
};
} // namespace

QVRMeterAudioProcessor::QVRMeterAudioProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      parameters_(*this, nullptr, "TesselMeterPro", createParameterLayout()),
      pluginID_(PluginID::fromString(juce::Uuid().toString().toStdString())),
      hostTrackName_(std::make_shared<const juce::String>())
{
    TRACE(kPriority_Medium | kCategory_Scripting, "QVRMeterAudioProcessor::QVRMeterAudioProcessor 1 - %s",
          pluginID_.toString().c_str());

    setMeterBallistics(1);

    // The device settings belong to the process's server, so it comes up first.
    server_ = MeterDataServer::getInstance();
    helperClient_ = HelperClient::getInstance();
    // The server orders and colours the instances by the session's tracks as the helper
    // client last received them (both are read on the message thread).
    server_->followSession(helperClient_);
    // Before anything of the instance or its editor asks for a screen (the server has started
    // the trace, which tells what was chosen).
    host_display::useOnlyTheHostsDisplay();

    // The host has normally not given a rate yet; prepareToPlay computes these again.
    const auto& settings = *server_->deviceSettings_;
    applyHoldModes(settings.getPeakHold(), settings.getClipIndicator(), getSampleRate());

    // The instance meters whatever the network does: a failing service start is traced
    // and the host still gets its instance. An instance made only to describe the plug-in
    // (a build step) joins neither service, so it starts no network at all.
    const auto name = getTrackName().toStdString();
    // An LV2 host makes and frees instances on a thread of its own while the framework's
    // message thread runs and calls into the instances (change messages, timers, the server's
    // and the helper client's calls): the instance joins and leaves those only while that
    // thread is held between two of its messages. On the message thread nothing is waited for.
    const juce::MessageManagerLock holdMessageThread;
    if (registered_)
    {
        host_guard::run("QVRMeterAudioProcessor::QVRMeterAudioProcessor - meter-data server",
                        [&] {
                            server_->addPlugin(this, pluginID_, name, &levelSource_, &queue_,
                                               pluginSettings_.settings_);
                        });
        host_guard::run("QVRMeterAudioProcessor::QVRMeterAudioProcessor - helper client",
                        [&] { helperClient_->addPlugin(this, pluginID_, name); });
    }
    else
    {
        TRACE(kPriority_Medium | kCategory_Basic,
              "QVRMeterAudioProcessor::QVRMeterAudioProcessor - describing process, no network");
    }

    preparedList_.callback = [this]
    {
        host_guard::run("QVRMeterAudioProcessor - instance list after prepare",
                        [this] { server_->sendUpdatePlugins(); });
    };
    addChangeListener(this);
    server_->deviceSettings_->addChangeListener(this);
    startTimer(kTimerIntervalMs);
}

QVRMeterAudioProcessor::~QVRMeterAudioProcessor()
{
    TRACE(kPriority_Medium | kCategory_Scripting, "QVRMeterAudioProcessor::~QVRMeterAudioProcessor - %s",
          pluginID_.toString().c_str());
    // The members' own message-thread work (the parameter state's timer, the prepare notice)
    // goes with them, so the hold lasts until the last of them is gone.
    messageThreadHold_ = std::make_unique<juce::MessageManagerLock>();
    stopTimer();
    server_->deviceSettings_->removeChangeListener(this);
    removeChangeListener(this);
    // A change message of this instance's own still waiting is delivered now, to nobody, so
    // that none comes once the instance is gone.
    dispatchPendingMessages();
    if (registered_)
    {
        host_guard::run("QVRMeterAudioProcessor::~QVRMeterAudioProcessor - meter-data server",
                        [this] { server_->removePlugin(pluginID_); });
        host_guard::run("QVRMeterAudioProcessor::~QVRMeterAudioProcessor - helper client",
                        [this] { helperClient_->removePlugin(pluginID_); });
    }
}

juce::AudioProcessorValueTreeState::ParameterLayout QVRMeterAudioProcessor::createParameterLayout()
{
    const auto intAttributes = juce::AudioParameterIntAttributes().withAutomatable(false);
    const auto boolAttributes = juce::AudioParameterBoolAttributes().withAutomatable(false);
    auto intParameter = [&](const char* id, const char* name, int defaultValue)
    {
        return std::make_unique<juce::AudioParameterInt>(juce::ParameterID{id, 1}, name, 0, INT_MAX,
                                                         defaultValue, intAttributes);
    };
    auto boolParameter = [&](const char* id, const char* name) {
        return std::make_unique<juce::AudioParameterBool>(juce::ParameterID{id, 1}, name, false,
                                                          boolAttributes);
    };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // The meter-type mask: every combination of the meter types and no more, in steps of one.
    // Over the whole int range, as a plain framework integer, VST3 hosts took it for a
    // continuous parameter whose default (1 in 2^31) read as 0.
    layout.add(std::make_unique<SteppedIntParameter>(juce::ParameterID{sBallisticsTypeID, 1},
                                                     "Ballistics Type", 0, static_cast<int>(MeterTypes::kAll),
                                                     1, intAttributes));
    layout.add(boolParameter(sClearClipID, "Clear Clip"));
    layout.add(boolParameter(sClearPeakID, "Clear Peak"));
    layout.add(intParameter(sPeakHoldTimeSamplesID, "PeakHoldTimeSamples", 0));
    layout.add(intParameter(sClipHoldTimeSamplesID, "ClipHoldTimeSamples", 0));
    layout.add(intParameter(sSampleOffsetID, "SampleOffset", 0));
    layout.add(boolParameter(sPlayStateID, "Play State"));
    return layout;
}

//==============================================================================
// Host-facing trivia

const juce::String QVRMeterAudioProcessor::getName() const
{
    return edition::sDisplayName;
}

void QVRMeterAudioProcessor::releaseResources() {}

double QVRMeterAudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
}

bool QVRMeterAudioProcessor::acceptsMidi() const
{
    return false;
}

bool QVRMeterAudioProcessor::producesMidi() const
{
    return false;
}

bool QVRMeterAudioProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorEditor* QVRMeterAudioProcessor::createEditor()
{
    // A host handles a missing editor (no window), never an exception.
    juce::AudioProcessorEditor* editor = nullptr;
    host_guard::run("QVRMeterAudioProcessor::createEditor",
                    [&] { editor = new QVRMeterAudioProcessorEditor(*this); });
    return editor;
}

bool QVRMeterAudioProcessor::hasEditor() const
{
    return true;
}

int QVRMeterAudioProcessor::getNumPrograms()
{
    return 1;
}

int QVRMeterAudioProcessor::getCurrentProgram()
{
    return 0;
}

void QVRMeterAudioProcessor::setCurrentProgram(int) {}

const juce::String QVRMeterAudioProcessor::getProgramName(int)
{
    // Hosts list the one program by this name (VST3 program lists, LV2 presets): an empty
    // name is refused by the VST3 validator and shows as a blank preset.
    return sProgramName;
}

void QVRMeterAudioProcessor::changeProgramName(int, const juce::String&) {}

void QVRMeterAudioProcessor::parameterValueChanged(int, float) {}

void QVRMeterAudioProcessor::parameterGestureChanged(int, bool) {}

bool QVRMeterAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    const auto in = layouts.getMainInputChannelSet();
    const bool monoOrStereo = out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
    return monoOrStereo && in == out;
}

//==============================================================================
// Audio

int QVRMeterAudioProcessor::findChannelFormat(const juce::AudioChannelSet& set)
{
    if (set.isDisabled())
        return kFormat_Unknown;
    const auto description = set.getDescription();
    if (description == "Quad" || description == "Quadraphonic")
        return 6;
    for (int code = 1; code <= 35; ++code)
        if (createAudioChannelSet(static_cast<AudioChannelSetFormat>(code)) == set)
            return code;
    return kFormat_Unknown;
}

void QVRMeterAudioProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    host_guard::run("QVRMeterAudioProcessor::prepareToPlay", [&] { prepare(sampleRate, samplesPerBlock); });
}

void QVRMeterAudioProcessor::prepare(double sampleRate, int samplesPerBlock)
{
    const auto* inputBus = getBus(true, 0);
    const int format =
        findChannelFormat(inputBus != nullptr ? inputBus->getCurrentLayout() : juce::AudioChannelSet());
    server_->setPluginChannelFormat(pluginID_, format);

    const int numChannels = getTotalNumOutputChannels();
    const int blockSize = std::max(0, samplesPerBlock);
    channelFormat_.store(format);
    specSampleRate_ = sampleRate;
    specBlockSize_ = static_cast<uint32_t>(blockSize);
    specNumChannels_ = static_cast<uint32_t>(numChannels);

    // Sized for the announced block; longer blocks are metered in pieces of this size.
    delayBuffer_.setSize(numChannels, blockSize, false, false, false);
    const int sampleOffset = sampleOffset_.load();
    meteringDelay_.prepare(numChannels, sampleOffset);
    meteringDelay_.setDelay(sampleOffset);
    meteringDelay_.reset();

    // Hold times follow the prepared rate (the constructor usually saw a rate of 0).
    const auto& settings = *server_->deviceSettings_;
    applyHoldModes(settings.getPeakHold(), settings.getClipIndicator(), sampleRate);

    {
        std::lock_guard<std::mutex> lock(levelLock_);
        levelSource_.sampleRate =
            sampleRate >= 1.0 && sampleRate < INT_MAX ? static_cast<int>(sampleRate) : 0;
        levelSource_.blockSize = blockSize;
        levelSource_.setNumChannels(static_cast<unsigned int>(numChannels));
    }

    queue_.numChannels_.store(::numChannels(static_cast<AudioChannelSetFormat>(format)));
    announcePreparedFormat();
    preparedNotice_.triggerAsyncUpdate();
}

// Only the list goes out from here, never a name: the name is the message thread's. A VST3
// host names the track and prepares the instance on its own thread, and the framework hands
// the naming over to the message thread, so the two run at the same time. A name read here
// could be the number from before the naming yet reach the server after it, and nothing
// would correct it; a list made here could reach the bridges after the renamed one. On the
// message thread every list is made and sent in turn, with the latest names.
void QVRMeterAudioProcessor::announcePreparedFormat()
{
    if (qvr::isMessageThreadOrHoldsItsLock())
        server_->sendUpdatePlugins();
    else
        preparedList_.triggerAsyncUpdate();
}

void QVRMeterAudioProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // A bypassed instance still meters: the bridges show the track either way.
    processBlock(buffer, midi);
}

void QVRMeterAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    host_guard::run("QVRMeterAudioProcessor::processBlock", [&] { meterAndHandOver(buffer); });
    // Metered first: the standalone's meters read its input whatever its outputs carry.
    if (inStandalone_ && !standaloneOutputsPassInput_.load(std::memory_order_relaxed))
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            juce::FloatVectorOperations::clear(buffer.getWritePointer(channel), buffer.getNumSamples());
}

void QVRMeterAudioProcessor::meterAndHandOver(juce::AudioBuffer<float>& buffer)
{
    hasProcessed_.store(true, std::memory_order_relaxed);
    juce::ScopedNoDenormals noDenormals;

    if (auto* playHead = getPlayHead())
        if (const auto position = playHead->getPosition())
            playing_.store(position->getIsPlaying());

    const int numInputs = getTotalNumInputChannels();
    const int numOutputs = std::min(getTotalNumOutputChannels(), buffer.getNumChannels());
    const int numSamples = buffer.getNumSamples();
    for (int channel = numInputs; channel < numOutputs; ++channel)
        buffer.clear(channel, 0, numSamples);

    const int metered = std::min({numInputs, buffer.getNumChannels(), LevelMeterSource::kMaxChannels});
    const bool playing = playing_.load();
    if (meteringDelay_.getDelay() > 0 && delayBuffer_.getNumSamples() > 0 && numSamples > 0)
        meterDelayed(buffer, metered, playing);
    else
        meterBlock(buffer, metered, playing);

    fillFrame(numSamples);
    handOverFrame();
}

void QVRMeterAudioProcessor::meterBlock(const juce::AudioBuffer<float>& buffer, int numChannels, bool playing)
{
    std::lock_guard<std::mutex> lock(levelLock_);
    for (int channel = 0; channel < numChannels; ++channel)
        levelSource_.process(buffer.getReadPointer(channel), channel, buffer.getNumSamples(), false, playing);
    blockMeterTypes_ = levelSource_.meterTypes;
    blockPeakHold_ = levelSource_.peakHoldSamples;
    blockClipHold_ = levelSource_.clipHoldSamples;
    blockSampleRate_ = levelSource_.sampleRate;
    blockSize_ = levelSource_.blockSize;
}

// Meters a delayed copy, never the host buffer itself. The copy holds one prepared block,
// so a longer block from the host is metered in prepared-size pieces instead of growing
// the buffer on the audio thread.
void QVRMeterAudioProcessor::meterDelayed(const juce::AudioBuffer<float>& buffer, int numChannels,
                                          bool playing)
{
    const int capacity = delayBuffer_.getNumSamples();
    const int delayedChannels =
        std::min({numChannels, delayBuffer_.getNumChannels(), meteringDelay_.getNumChannels()});
    const int numSamples = buffer.getNumSamples();
    for (int start = 0; start < numSamples; start += capacity)
    {
        const int length = std::min(capacity, numSamples - start);
        for (int channel = 0; channel < delayedChannels; ++channel)
        {
            const float* source = buffer.getReadPointer(channel, start);
            float* delayed = delayBuffer_.getWritePointer(channel);
            for (int i = 0; i < length; ++i)
                delayed[i] = meteringDelay_.pushPop(channel, source[i]);
        }

        std::lock_guard<std::mutex> lock(levelLock_);
        for (int channel = 0; channel < numChannels; ++channel)
        {
            const float* samples = channel < delayedChannels ? delayBuffer_.getReadPointer(channel)
                                                             : buffer.getReadPointer(channel, start);
            levelSource_.process(samples, channel, length, false, playing);
        }
        blockMeterTypes_ = levelSource_.meterTypes;
        blockPeakHold_ = levelSource_.peakHoldSamples;
        blockClipHold_ = levelSource_.clipHoldSamples;
        blockSampleRate_ = levelSource_.sampleRate;
        blockSize_ = levelSource_.blockSize;
    }
}

int32_t QVRMeterAudioProcessor::blockDurationUs(int blockSize, int sampleRate)
{
    if (sampleRate < 1 || blockSize <= 0)
        return 0;
    const int64_t us = static_cast<int64_t>(blockSize) * 1000000 / sampleRate;
    return static_cast<int32_t>(std::min<int64_t>(us, INT32_MAX));
}

void QVRMeterAudioProcessor::fillFrame(int64_t numSamples)
{
    auto& frame = levelSource_.meterFrame;
    frame.meterTypes = blockMeterTypes_;
    frame.messageMeterTypes = blockMeterTypes_;
    frame.clearClipRequest = clearClipRequest_.load(std::memory_order_relaxed);
    frame.clearPeakRequest = clearPeakRequest_.load(std::memory_order_relaxed);
    frame.playState = playState_.load(std::memory_order_relaxed);
    frame.peakHoldSamples = blockPeakHold_ & 0xFFFFFFFFull;
    frame.clipHoldSamples = blockClipHold_ & 0xFFFFFFFFull;
    frame.numSamples = numSamples;
    frame.blockDurationUs = blockDurationUs(blockSize_, blockSampleRate_);

    // One entry per family the block metered, read straight from the family's own values of
    // each channel shown (what the getters return, without a virtual call per value); the
    // channels beyond read as the getters give them, -100 dB and no clip.
    const int shown = static_cast<int>(std::min<unsigned>(
        levelSource_.getNumChannels(), static_cast<unsigned>(MeterDataFrame::kMaxChannels)));
    uint32_t slot = 0;
    for (int g = 0; g < MeterTypes::kNumGroups; ++g)
    {
        if ((blockMeterTypes_ & MeterTypes::kGroupMasks[g]) == 0)
            continue;
        auto& values = frame.groups[slot++];
        for (int channel = 0; channel < shown; ++channel)
        {
            const auto& metered = levelSource_.channels[channel].groups[g];
            values.levelDb[channel] = metered.level.load();
            values.peakDb[channel] = metered.peak.load();
            values.clip[channel] = metered.clip.load() ? 1u : 0u;
        }
        const int rest = MeterDataFrame::kMaxChannels - shown;
        std::fill_n(values.levelDb + shown, rest, DSPHelpers::kMinusInfinityDb);
        std::fill_n(values.peakDb + shown, rest, DSPHelpers::kMinusInfinityDb);
        std::fill_n(values.clip + shown, rest, 0u);
    }
    frame.numGroups = slot;
}

void QVRMeterAudioProcessor::handOverFrame()
{
    MeterDataFrame* buffer = queue_.takeUnused();
    if (buffer == nullptr)
        return; // the server holds every buffer: this block's frame is dropped
    levelSource_.meterFrame.copyTo(*buffer);
    const bool queueWasEmpty = queue_.pendingSize() == 0;
    queue_.addToPending(buffer);
    server_->frameQueued(queueWasEmpty);
}

//==============================================================================
// Holds, meter type, transport and names

uint64_t QVRMeterAudioProcessor::holdTimeSamples(int mode, double sampleRate)
{
    double seconds = 3.0;
    switch (mode)
    {
    case kMeterHold_Infinite:
    case kMeterHold_UntilTransportStart:
        seconds = 7200.0;
        break;
    case kMeterHold_3Seconds:
        seconds = 3.0;
        break;
    case kMeterHold_None:
        seconds = 0.0;
        break;
    case kMeterHold_1Second:
        seconds = 1.0;
        break;
    case kMeterHold_HalfSecond:
        seconds = 0.5;
        break;
    default:
        break;
    }
    const double samples = seconds * sampleRate;
    return samples > 0.0 ? static_cast<uint64_t>(samples) : 0;
}

void QVRMeterAudioProcessor::applyHoldModes(int peakHoldMode, int clipHoldMode, double sampleRate)
{
    const uint64_t peakHold = holdTimeSamples(peakHoldMode, sampleRate);
    const uint64_t clipHold = holdTimeSamples(clipHoldMode, sampleRate);
    {
        // The audio thread reads the hold times under this lock too.
        std::lock_guard<std::mutex> lock(levelLock_);
        levelSource_.setPeakHoldSamples(peakHold);
        levelSource_.setClipHoldSamples(clipHold);
    }
    setIntParameter(sPeakHoldTimeSamplesID, static_cast<int64_t>(peakHold));
    setIntParameter(sClipHoldTimeSamplesID, static_cast<int64_t>(clipHold));
}

void QVRMeterAudioProcessor::setIntParameter(const char* id, int64_t value)
{
    auto* parameter = dynamic_cast<juce::AudioParameterInt*>(parameters_.getParameter(id));
    if (parameter == nullptr)
        return;
    const auto clamped = static_cast<int>(std::clamp<int64_t>(value, 0, INT_MAX));
    if (parameter->get() != clamped)
        parameter->setValueNotifyingHost(parameter->convertTo0to1(static_cast<float>(clamped)));
}

void QVRMeterAudioProcessor::setBoolParameter(const char* id, bool value)
{
    auto* parameter = dynamic_cast<juce::AudioParameterBool*>(parameters_.getParameter(id));
    if (parameter != nullptr)
        parameter->setValueNotifyingHost(value ? 1.0f : 0.0f);
}

float QVRMeterAudioProcessor::getParameterValue(const char* id) const
{
    const auto* parameter = parameters_.getParameter(id);
    return parameter != nullptr ? parameter->getValue() : 0.0f;
}

void QVRMeterAudioProcessor::setMeterBallistics(uint64_t type)
{
    TRACE(kPriority_Medium | kCategory_Basic, "QVRMeterAudioProcessor::setMeterBallistics - %d",
          static_cast<int>(type));
    if (type == ballisticsType_)
        return;
    ballisticsType_ = type;
    updateLevelSourceBallistics();
}

void QVRMeterAudioProcessor::updateLevelSourceBallistics()
{
    uint64_t mask = ballisticsType_ | bridgeMeterTypes_;
    if (sBallisticsOverride.value != 0)
        mask = static_cast<uint64_t>(static_cast<uint32_t>(sBallisticsOverride.value));

    {
        std::lock_guard<std::mutex> lock(levelLock_);
        const uint64_t old = levelSource_.meterTypes;
        if (mask != old)
        {
            TRACE(kPriority_Medium | kCategory_Basic,
                  "QVRMeterAudioProcessor::updateLevelSourceBallistics - %lld", static_cast<long long>(mask));
            // Only the bits this instance set are taken back; bits a record holds of its
            // own stay.
            levelSource_.meterTypes = (levelSource_.meterTypes & ~old) | mask;
            for (auto& channel : levelSource_.channels)
                channel.meterTypes = (channel.meterTypes & ~old) | mask;
        }
    }
    setIntParameter(sBallisticsTypeID, static_cast<int64_t>(mask));
}

void QVRMeterAudioProcessor::setSampleOffset(int64_t samples)
{
    TRACE(kPriority_Medium | kCategory_Basic, "QVRMeterAudioProcessor::setSampleOffset - %lld",
          static_cast<long long>(samples));
    if (samples < 0 || samples > MeteringDelay::kMaxDelay)
    {
        // A restored session (or anything else) asking for more would size the delay line
        // by it at the next prepare: 800 MB for 100,000,000 samples in stereo.
        TRACE(kPriority_High | kCategory_Basic,
              "QVRMeterAudioProcessor::setSampleOffset - %lld samples is outside 0..%d; metering "
              "without an offset",
              static_cast<long long>(samples), MeteringDelay::kMaxDelay);
        samples = 0;
    }
    sampleOffset_.store(static_cast<int>(samples));
}

void QVRMeterAudioProcessor::timerCallback()
{
    host_guard::run("QVRMeterAudioProcessor::timerCallback", [this] { followTransport(); });
}

bool QVRMeterAudioProcessor::timerNeeded()
{
    const auto& settings = *server_->deviceSettings_;
    const bool clearsAtStart = settings.getClipIndicator() == kMeterHold_UntilTransportStart ||
                               settings.getPeakHold() == kMeterHold_UntilTransportStart;
    const bool requestRaised = clearClipRequest_.load() != 0 || clearPeakRequest_.load() != 0 ||
                               getParameterValue(sClearClipID) >= 0.5f ||
                               getParameterValue(sClearPeakID) >= 0.5f;
    const bool transportToMirror = !hasProcessed() && getPlayHead() != nullptr;
    return clearsAtStart || requestRaised || transportToMirror;
}

void QVRMeterAudioProcessor::followTimerNeed()
{
    if (!timerNeeded())
        stopTimer();
    else if (!isTimerRunning())
        startTimer(kTimerIntervalMs);
}

void QVRMeterAudioProcessor::followTransport()
{
    const bool processed = hasProcessed_.load(std::memory_order_relaxed);

    // Until the host processes blocks, the timer is the only one that sees the transport.
    if (!processed)
    {
        if (auto* playHead = getPlayHead())
        {
            if (const auto position = playHead->getPosition())
            {
                const bool nowPlaying = position->getIsPlaying();
                if (nowPlaying && !playing_.load())
                {
                    playState_.store(1);
                    setBoolParameter(sPlayStateID, true);
                }
                else if (!nowPlaying && playing_.load())
                {
                    playState_.store(0);
                    if (getParameterValue(sPlayStateID) >= 0.5f)
                        setBoolParameter(sPlayStateID, false);
                }
                playing_.store(nowPlaying);
            }
        }
    }

    const auto& settings = *server_->deviceSettings_;
    const int clipMode = settings.getClipIndicator();
    const int peakMode = settings.getPeakHold();
    const bool playing = playing_.load();
    const int64_t now = steadyNowMs();

    // Hold mode 4 clears once per start of the transport, not while it keeps playing.
    if (!playing)
    {
        transportStartLatch_ = false;
    }
    else if ((clipMode == kMeterHold_UntilTransportStart || peakMode == kMeterHold_UntilTransportStart) &&
             !transportStartLatch_)
    {
        transportStartLatch_ = true;
        if (clipMode == kMeterHold_UntilTransportStart)
        {
            levelSource_.clearAllClips();
            setBoolParameter(sClearClipID, true);
            clearClipRequest_.store(1);
            clearClipDeadline_ = now + kClearRequestMs;
        }
        if (peakMode == kMeterHold_UntilTransportStart)
        {
            levelSource_.clearAllPeaks();
            setBoolParameter(sClearPeakID, true);
            clearPeakRequest_.store(1);
            clearPeakDeadline_ = now + kClearRequestMs;
        }
    }

    if (!processed)
    {
        if (now > clearClipDeadline_ && getParameterValue(sClearClipID) >= 0.5f)
        {
            clearClipRequest_.store(0);
            setBoolParameter(sClearClipID, false);
        }
        if (now > clearPeakDeadline_ && getParameterValue(sClearPeakID) >= 0.5f)
        {
            clearPeakRequest_.store(0);
            setBoolParameter(sClearPeakID, false);
        }
    }
    followTimerNeed();
}

void QVRMeterAudioProcessor::changeListenerCallback(juce::ChangeBroadcaster*)
{
    host_guard::run("QVRMeterAudioProcessor::changeListenerCallback", [this] { applySettings(); });
}

void QVRMeterAudioProcessor::applySettings()
{
    TRACE(kPriority_Medium | kCategory_Basic, "QVRMeterAudioProcessor::changeListenerCallback");
    const auto& settings = *server_->deviceSettings_;
    const int ballisticsType = settings.getBallisticsType();
    const int peakHoldMode = settings.getPeakHold();
    const int clipHoldMode = settings.getClipIndicator();

    // Read whole: a restored text beyond the int range must not wrap into a plausible offset.
    setSampleOffset(static_cast<juce::int64>(pluginSettings_.settings_.getProperty(Ids::sampleOffset, 0)));

    // The prepared rate when there is one: the host may not have told the base class.
    const double prepared = specSampleRate_.load();
    const double rate = prepared > 0.0 ? prepared : getSampleRate();
    applyHoldModes(peakHoldMode, clipHoldMode, rate);

    setMeterBallistics(static_cast<uint64_t>(static_cast<uint32_t>(ballisticsType)));

    server_->syncPluginColorToPTTrackColor(pluginID_);
    server_->sendPluginColor(pluginID_);

    rismTrackNameOverride_ = pluginSettings_.settings_.getProperty(Ids::rismTrackNameOverride).toString();
    TRACE(kPriority_Medium | kCategory_Basic,
          "QVRMeterAudioProcessor::changeListenerCallback rismTrackNameOverride_ - %s",
          rismTrackNameOverride_.toRawUTF8());

    setServerName(getTrackName(), false);
    followTimerNeed();
}

void QVRMeterAudioProcessor::setServerName(const juce::String& name, bool sendAlways)
{
    const bool changed = server_->setPluginName(pluginID_, name.toStdString());
    if (sendAlways || changed)
        server_->sendUpdatePlugins();
}

juce::String QVRMeterAudioProcessor::getTrackName() const
{
    const auto custom = pluginSettings_.settings_.getProperty(Ids::customTrackName).toString();
    if (custom.isNotEmpty())
        return custom;
    return getOwnName();
}

juce::String QVRMeterAudioProcessor::getOwnName() const
{
    // LV2 hosts and the standalone name no track: the instance still needs a name that
    // tells it apart on the bridges until the host or the user gives one.
    const auto host = *std::atomic_load(&hostTrackName_);
    return host.isNotEmpty() ? host : instanceNumber_.fallbackName();
}

void QVRMeterAudioProcessor::setTrackName(const juce::String& name)
{
    pluginSettings_.settings_.setProperty(Ids::customTrackName, name != getOwnName() ? name : juce::String(),
                                          nullptr);
    setServerName(getTrackName(), true);
}

void QVRMeterAudioProcessor::updateTrackProperties(const TrackProperties& properties)
{
    host_guard::run("QVRMeterAudioProcessor::updateTrackProperties",
                    [&] { applyTrackProperties(properties); });
}

void QVRMeterAudioProcessor::applyTrackProperties(const TrackProperties& properties)
{
    std::atomic_store(&hostTrackName_, std::make_shared<const juce::String>(properties.name));
    const auto name = getTrackName();
    server_->syncPluginColorToPTTrackColor(pluginID_);
    followHostColour(properties.colour);
    if (server_->updateTrackOrder())
        server_->sendUpdatePlugins();
    setServerName(name, true);
}

void QVRMeterAudioProcessor::followHostColour(juce::Colour colour)
{
    // Hosts that give no colour leave it 0 (transparent black); any other value is a colour,
    // taken opaque. A colour given again unchanged (the host reports a rename) leaves a
    // colour the user chose since then.
    if (colour.getARGB() == 0 || colour == lastHostColour_)
        return;
    lastHostColour_ = colour;
    // The session's colour, which the helper gives, comes first.
    if (server_->followsSessionColour(pluginID_))
        return;
    pluginSettings_.setPluginColor(track_order::plainGradientOf(colour.withAlpha(1.0f).getARGB()));
    server_->sendPluginColor(pluginID_);
}

//==============================================================================
// Saved state: the settings tree inside a "TesselMeterSettings" element, in JUCE's
// binary-XML chunk (magic, text length, single-line XML, zero byte).

void QVRMeterAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    host_guard::run("QVRMeterAudioProcessor::getStateInformation", [&] { writeState(destData); });
}

void QVRMeterAudioProcessor::writeState(juce::MemoryBlock& destData)
{
    juce::XmlElement root(sStateRootTag);
    if (auto settings = pluginSettings_.settings_.createXml())
        root.addChildElement(settings.release());
    copyXmlToBinary(root, destData);
}

void QVRMeterAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    host_guard::run("QVRMeterAudioProcessor::setStateInformation", [&] { readState(data, sizeInBytes); });
}

namespace
{
constexpr uint32_t kBinaryXmlMagic = 0x21324356; // "VC2!"

// The XML of a binary-XML chunk. The library's own reader takes the text for UTF-8 unchecked
// and parses it without a nesting bound, so a chunk from a damaged session could crash the
// host: here the text is checked first (qvr::parseXmlText). Reads at most the bytes present,
// whatever the length field claims, and up to the first zero byte.
std::unique_ptr<juce::XmlElement> xmlFromState(const void* data, int sizeInBytes, juce::String& whyNot)
{
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt(data) != kBinaryXmlMagic)
        return nullptr;
    const auto length =
        static_cast<int>(juce::ByteOrder::littleEndianInt(static_cast<const char*>(data) + 4));
    if (length <= 0)
        return nullptr;
    const auto* text = static_cast<const char*>(data) + 8;
    auto size = static_cast<size_t>(std::min(sizeInBytes - 8, length));
    if (const auto* zero = static_cast<const char*>(std::memchr(text, 0, size)))
        size = static_cast<size_t>(zero - text);
    if (static_cast<juce::int64>(size) > qvr::kMaxFileBytes)
    {
        whyNot = "is too large";
        return nullptr;
    }
    return qvr::parseXmlText(qvr::decodeText(text, size), &whyNot);
}
} // namespace

void QVRMeterAudioProcessor::readState(const void* data, int sizeInBytes)
{
    juce::String whyNot;
    const auto xml = xmlFromState(data, sizeInBytes, whyNot);
    if (xml == nullptr && whyNot.isNotEmpty())
        TRACE(
            kPriority_High | kCategory_Basic,
            "QVRMeterAudioProcessor::setStateInformation - the saved state %s; the settings stay as they are",
            whyNot.toRawUTF8());
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase(sStateRootTag))
        return;
    const auto* settingsElement = xml->getFirstChildElement();
    if (settingsElement == nullptr ||
        !settingsElement->getTagName().equalsIgnoreCase(Ids::settings.toString()))
        return;

    const auto restored = juce::ValueTree::fromXml(*settingsElement);
    if (!restored.isValid())
        return;
    pluginSettings_.settings_.copyPropertiesAndChildrenFrom(restored, nullptr);
    pluginSettings_.rebindChildren();

    // The instance (and an open editor) re-read names, holds and meter type from here.
    sendChangeMessage();
}

//==============================================================================

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QVRMeterAudioProcessor();
}
