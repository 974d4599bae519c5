/*
 * Listens to one MIDI input and keeps the latest timecode with its arrival time. Quarter frames
 * pass through parser_, which needs a whole run to produce a value, while a full-frame message is
 * read directly from its bytes. Both routes write current_ under lock_, and snapshot copies it
 * under the same lock, so a reader on another thread gets a consistent set.
 */
#include "bridge/app/MTCReader.h"

#include <sys/time.h>

#include "bridge/core/BridgeSettings.h"
#include "foundation/Trace.h"

namespace ovk
{
namespace
{
constexpr uint64_t kMTC = kPriority_Medium | kCategory_MTC;

// Milliseconds since the Unix epoch; 5 s and 250000 µs give 5250. The widening comes before the
// multiplication so that it cannot overflow a 32-bit seconds type.
int64_t wallClockMs()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}
} // namespace

MTCReader::MTCReader()
{
    TRACE(kMTC, "MTCReader::MTCReader");
}

MTCReader::~MTCReader()
{
    TRACE(kMTC, "MTCReader::~MTCReader - begin");
    close();
    TRACE(kMTC, "MTCReader::~MTCReader - end");
    timecodeList_.clear();
}

// Any earlier input is closed first, so after a failure no input is open.
void MTCReader::open(const juce::String& deviceIdentifier)
{
    TRACE(kMTC, "MTCReader::open - %s", deviceIdentifier.toRawUTF8());
    close();
    midiInput_ = juce::MidiInput::openDevice(deviceIdentifier, this);
    if (midiInput_ != nullptr)
        midiInput_->start();
    else
        TRACE(kMTC, "MTCReader::open - failed");
}

void MTCReader::close()
{
    TRACE(kMTC, "MTCReader::close");
    if (midiInput_ == nullptr)
        return;
    // Stopping waits for a callback in progress, so none runs on a released reader.
    midiInput_->stop();
    midiInput_.reset();
}

// If the selected device is not connected, nothing is opened and an input already open stays open.
void MTCReader::openSelectedInput(const BridgeSettings& settings)
{
    const auto selected = settings.getValue("SelectedMTCDevice", "Meter ");
    for (const auto& device : juce::MidiInput::getAvailableDevices())
        if (device.identifier == selected)
            open(device.identifier);
}

void MTCReader::loadTimecodeList(const BridgeSettings& settings)
{
    const auto path = settings.getValue("PathToFFOAFile", {});
    // Returns before the assignment, so a list loaded earlier is kept.
    if (path.isEmpty() || !juce::File::isAbsolutePath(path))
        return;
    timecodeList_ = readTimecodeList(juce::File(path),
                                     timecodeListRateCode(settings.getIntValue("FrameRateForFFOA", -1)));
}

// A full-frame message has ten bytes, so the size test keeps the later reads of data[5] to data[8]
// in range. The device ID in data[2] is not checked.
void MTCReader::handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message)
{
    const auto* data = message.getRawData();
    const int size = message.getRawDataSize();
    const bool quarterFrame = size > 0 && data[0] == 0xF1;
    TRACE(kMTC, "MTCReader::handleIncomingMidiMessage - isQuarterFrame - %s",
          quarterFrame ? "true" : "false");
    if (quarterFrame)
        handleQuarterFrameMessage(message);
    else if (size >= 10 && data[0] == 0xF0 && data[1] == 0x7F && data[3] == 0x01 && data[4] == 0x01)
        handleFullFrameMessage(data, size);
}

void MTCReader::handleQuarterFrameMessage(const juce::MidiMessage& message)
{
    {
        // The arrival time is updated for every quarter frame, even when the fields do not change
        // yet.
        const juce::ScopedLock hold(lock_);
        current_.receivedMs = wallClockMs();
    }
    const auto* data = message.getRawData();
    const int size = message.getRawDataSize();
    TRACE(kMTC, "MTCReader::handleQuarterFrameMessage - getRawDataSize - %d", size);
    parser_.feed(data[0]);
    if (size > 1)
        parser_.feed(data[1]);
    // Once a first run is complete this no longer returns, and each message copies the last
    // completed value again.
    if (!parser_.isComplete())
        return;
    const auto& value = parser_.completed();
    const juce::ScopedLock hold(lock_);
    current_.rate = value.rate;
    current_.hours = value.hours;
    current_.minutes = value.minutes;
    current_.seconds = value.seconds;
    current_.frames = value.frames;
}

void MTCReader::handleFullFrameMessage(const uint8_t* data, int)
{
    const juce::ScopedLock hold(lock_);
    current_.receivedMs = wallClockMs();
    // The full-frame fields keep this value when later quarter frames move the main ones. MIDI
    // data bytes stay below 0x80, so the shift leaves just the two rate bits: 0x61 gives 3.
    current_.rate = current_.fullFrameRate = data[5] >> 5;
    current_.hours = current_.fullFrameHours = data[5] & 0x1F;
    current_.minutes = current_.fullFrameMinutes = data[6];
    current_.seconds = current_.fullFrameSeconds = data[7];
    current_.frames = current_.fullFrameFrames = data[8];
}

MTCReader::Snapshot MTCReader::snapshot() const
{
    const juce::ScopedLock hold(lock_);
    return current_;
}
} // namespace ovk
