#pragma once

#include <map>
#include <memory>

#include <juce_audio_devices/juce_audio_devices.h>

#include "bridge/app/MTCParser.h"
#include "foundation/TimecodeFormatter.h"

class BridgeSettings;

namespace ovk
{
// Keeps the latest MIDI timecode from one MIDI input, with the wall-clock time it arrived,
// and the timecode list read at start-up. One per process, shared by the application, the
// main window and the Preferences window.
class MTCReader : public juce::MidiInputCallback
{
public:
    // One consistent timecode as last received.
    struct Snapshot
    {
        int rate = 3;
        int hours = 0;
        int minutes = 0;
        int seconds = 0;
        int frames = 0;
        int64_t receivedMs = 0;
        int fullFrameRate = 0;
        int fullFrameHours = 0;
        int fullFrameMinutes = 0;
        int fullFrameSeconds = 0;
        int fullFrameFrames = 0;
    };
    using TimecodeList = std::map<Dodez::TcUtils::Timecode, double>;

    MTCReader();
    ~MTCReader() override;

    // Opens the MIDI input with this identifier (releasing any held before) and starts it.
    void open(const juce::String& deviceIdentifier);
    void close();
    bool isOpen() const { return midiInput_ != nullptr; }

    // Start-up: opens the input whose identifier equals the setting "SelectedMTCDevice",
    // then reads the timecode list named by "PathToFFOAFile".
    void openSelectedInput(const BridgeSettings& settings);
    void loadTimecodeList(const BridgeSettings& settings);

    // Called by the MIDI input on its own thread; also the entry point of tests.
    void handleIncomingMidiMessage(juce::MidiInput* source, const juce::MidiMessage& message) override;

    Snapshot snapshot() const;
    // Written once at start-up on the message thread, before anything else holds the reader.
    const TimecodeList& timecodeList() const { return timecodeList_; }

private:
    void handleQuarterFrameMessage(const juce::MidiMessage& message);
    void handleFullFrameMessage(const uint8_t* data, int size);

    std::unique_ptr<juce::MidiInput> midiInput_;
    MTCParser parser_; // MIDI thread only
    juce::CriticalSection lock_;
    Snapshot current_;
    TimecodeList timecodeList_;
};

// The frame-rate code of the timecode list: the setting when it lies in 0..6, otherwise 5.
int timecodeListRateCode(int frameRateSetting);

// Reads a timecode list file: per line a position (timecode text, or feet+frames) and a
// timecode; maps the timecode one frame after the position to the seconds from there to the
// second timecode. Faulty lines are skipped one by one; a missing or unreadable file gives
// an empty list.
MTCReader::TimecodeList readTimecodeList(const juce::File& file, int rateCode);
} // namespace ovk
