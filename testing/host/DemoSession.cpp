#include "testing/host/DemoSession.h"

#include "display/QVRColours.h"

namespace demo_session
{
namespace
{
// Colours of the Pro Tools palette, which the plug-in turns into its own meter gradients.
std::vector<Track> makeTracks()
{
    const auto ptsl = ptslColour;
    using K = TrackSignalKind;
    return {
        {"Kick", ptsl(QVRColours::pt5), {K::kKick, 0.0, -0.9f}},
        {"Bass", ptsl(QVRColours::pt12), {K::kSine, 110.0, -12.0f}},
        {"Keys", ptsl(QVRColours::pt20), {K::kSine, 440.0, -18.0f}},
        {"Pad", ptsl(QVRColours::pt27), {K::kPinkNoise, 0.0, -6.0f}},
        {"Lead Vox", ptsl(QVRColours::pt33), {K::kSine, 1000.0, -6.0f}},
        {"Gtr Crunch", ptsl(QVRColours::pt41), {K::kClipping, 220.0, -3.0f}},
        {"Room", ptsl(QVRColours::pt50), {K::kSilence, 0.0, -100.0f}},
        {"Click", ptsl(QVRColours::pt60), {K::kSine, 2000.0, -24.0f}},
    };
}
} // namespace

std::string ptslColour(const juce::Colour& colour)
{
    // The padding keeps eight digits when alpha is below 0x10: 0x0a102030 gives "a102030", then
    // "#0a102030".
    return "#" +
           juce::String::toHexString(static_cast<int>(colour.getARGB())).paddedLeft('0', 8).toStdString();
}

const std::vector<Track>& tracks()
{
    // Built at the first call and kept until the program ends, so the pointers find returns stay
    // valid.
    static const std::vector<Track> all = makeTracks();
    return all;
}

std::vector<std::string> standInScript()
{
    std::vector<std::string> lines{"tracks " + std::to_string(tracks().size())};
    for (size_t i = 0; i < tracks().size(); ++i)
    {
        // Track numbers start at 1 in the script: index 0 gives "rename 1 Kick".
        lines.push_back("rename " + std::to_string(i + 1) + " " + tracks()[i].name);
        lines.push_back("colour " + std::to_string(i + 1) + " " + tracks()[i].colour);
    }
    return lines;
}

const Track* find(const std::string& name)
{
    for (const auto& track : tracks())
        if (track.name == name)
            return &track;
    return nullptr;
}
} // namespace demo_session
