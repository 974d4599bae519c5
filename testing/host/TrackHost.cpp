/*
 * Plays tracks through plug-in instances: load builds them, start runs a paced thread that renders
 * each active track's block and hands it to its instance, and unload ends that thread before it
 * drops them. The track list has no lock, so it may change only while the thread is stopped. What
 * changes during play goes through atomics (active, step, the pass count), and step times come
 * back through the FIFO.
 */
#include "testing/host/TrackHost.h"

TrackHost::~TrackHost()
{
    unload();
}

bool TrackHost::load(const juce::File& bundle, const std::vector<demo_session::Track>& tracks,
                     juce::String& error)
{
    // The bundle is scanned once, as a DAW does; a reopened session only loads again.
    if (!scanned_ && !host_.scan(bundle, error))
        return false;
    scanned_ = true;
    bundle_ = bundle;
    trackSpecs_ = tracks;
    // Each track gets its own seed, so two noise tracks differ; the count restarts with each load,
    // so a reopened session plays the same noise.
    uint32_t seed = 0x5eed1u;
    for (const auto& spec : tracks)
    {
        auto track = std::make_unique<Track>();
        track->instance =
            host_.load(error, juce::String::fromUTF8(spec.name.c_str()), kSampleRate, kBlockSize);
        if (track->instance == nullptr)
            return false;
        track->signal = std::make_unique<TrackSignal>(spec.signal, kSampleRate, seed++);
        track->buffer.clear();
        tracks_.push_back(std::move(track));
    }
    return true;
}

void TrackHost::start()
{
    // A second start does nothing: assigning to a std::thread that is still joinable would end the
    // process.
    if (running_.exchange(true))
        return;
    audio_ = std::thread([this] { run(); });
}

void TrackHost::stop()
{
    running_ = false;
    if (audio_.joinable())
        audio_.join();
}

void TrackHost::unload()
{
    stop();
    for (auto& track : tracks_)
        if (track->instance != nullptr)
            track->instance->releaseResources();
    tracks_.clear();
}

void TrackHost::closeSession()
{
    unload();
}

bool TrackHost::reopenSession(juce::String& error)
{
    if (!tracks_.empty())
        return false;
    // A copy, because load assigns trackSpecs_ from its argument.
    const auto specs = trackSpecs_;
    if (!load(bundle_, specs, error))
    {
        tracks_.clear();
        return false;
    }
    start();
    return true;
}

void TrackHost::waitForAudioPass()
{
    // The count goes up as a pass begins. If 7 is seen during pass 7, then at 9 passes 7 and 8
    // have both ended, and with them any processBlock begun before the caller cleared its flag.
    const auto seen = passes_.load();
    while (running_.load() && passes_.load() < seen + 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool TrackHost::deactivate(int index)
{
    if (index < 0 || index >= numTracks())
        return false;
    auto& track = *tracks_[static_cast<size_t>(index)];
    if (!track.active.exchange(false))
        return true;
    // Released only once the audio thread is past any call it had begun.
    waitForAudioPass();
    track.instance->releaseResources();
    return true;
}

bool TrackHost::activate(int index)
{
    if (index < 0 || index >= numTracks())
        return false;
    auto& track = *tracks_[static_cast<size_t>(index)];
    if (track.active.load())
        return true;
    // Prepared before the flag is set, since the audio thread may call processBlock as soon as it
    // reads active as true.
    track.instance->prepareToPlay(kSampleRate, kBlockSize);
    track.active.store(true);
    return true;
}

bool TrackHost::rename(int index, const juce::String& name)
{
    if (index < 0 || index >= numTracks())
        return false;
    host_test::Vst3Host::tellTrackName(*tracks_[static_cast<size_t>(index)]->instance, name);
    return true;
}

bool TrackHost::setStep(int index, float levelDb)
{
    if (index < 0 || index >= numTracks())
        return false;
    tracks_[static_cast<size_t>(index)]->step.store(levelDb);
    return true;
}

std::vector<TrackHost::StepBlock> TrackHost::takeSteps()
{
    std::vector<StepBlock> out;
    // The ring may wrap, so the entries come in two runs: three ready from index 1023 are one at
    // 1023 and two from 0. The slots are freed when scope ends, after the copying.
    const auto scope = stepFifo_.read(stepFifo_.getNumReady());
    for (int i = 0; i < scope.blockSize1; ++i)
        out.push_back(stepRing_[static_cast<size_t>(scope.startIndex1 + i)]);
    for (int i = 0; i < scope.blockSize2; ++i)
        out.push_back(stepRing_[static_cast<size_t>(scope.startIndex2 + i)]);
    return out;
}

void TrackHost::run()
{
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::nanoseconds(static_cast<int64_t>(1.0e9 * kBlockSize / kSampleRate));
    auto next = Clock::now();
    while (running_.load())
    {
        passes_.fetch_add(1);
        for (size_t i = 0; i < tracks_.size(); ++i)
        {
            auto& track = *tracks_[i];
            if (!track.active.load())
                continue;
            const float step = track.step.load();
            track.signal->setStep(step);
            track.signal->render(track.buffer.getArrayOfWritePointers(), track.buffer.getNumChannels(),
                                 kBlockSize);
            if (step != track.lastStep)
            {
                track.lastStep = step;
                // On a full FIFO the block size is 0 and the record is dropped, as the audio
                // thread must not wait.
                const auto scope = stepFifo_.write(1);
                if (scope.blockSize1 > 0)
                    stepRing_[static_cast<size_t>(scope.startIndex1)] = {static_cast<int>(i), step,
                                                                         Clock::now()};
            }
            track.instance->processBlock(track.buffer, midi_);
        }
        // Counted from the planned time, not from now, so small oversleeps do not add up.
        next += period;
        const auto now = Clock::now();
        // next is already the following block's time: a block due at 0 ms counts as late once its
        // pass ends after about 21.3 ms, two periods of 10.67 ms.
        if (now > next + period)
        {
            // Far behind (a stalled machine): start the pace afresh rather than rush.
            late_.fetch_add(1);
            next = now;
        }
        std::this_thread::sleep_until(next);
    }
}
