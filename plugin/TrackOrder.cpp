/*
 * Matches plug-in instances to a track list by name and turns track colours from hex text into
 * single-colour gradients. For order, follow gives a permutation of the instances, or nothing when
 * no move is needed or possible. For colour, colourValue parses the text and plainGradientOf finds
 * or registers a gradient for the result.
 */
#include "plugin/TrackOrder.h"

#include <algorithm>
#include <cctype>

#include "display/QVRColours.h"

namespace track_order
{
std::optional<std::vector<size_t>> follow(const std::vector<std::string>& hostNames,
                                          const std::vector<PTTrackInfo>& tracks)
{
    std::vector<std::string> matched;
    for (const auto& track : tracks)
        if (std::find(hostNames.begin(), hostNames.end(), track.name) != hostNames.end())
            matched.push_back(track.name);

    // Reorder only when every instance has its own track in the list.
    if (matched.empty() || matched.size() != hostNames.size())
        return std::nullopt;
    if (std::equal(matched.begin(), matched.end(), hostNames.begin()))
        return std::nullopt;

    // Each entry is an index into hostNames, in track order: instances A, B, C with tracks C, A,
    // X, B give 2, 0, 1. The taken flags let instances of equal names each be placed once.
    std::vector<size_t> order;
    std::vector<bool> taken(hostNames.size(), false);
    for (const auto& name : matched)
        for (size_t k = 0; k < hostNames.size(); ++k)
            if (!taken[k] && hostNames[k] == name)
            {
                taken[k] = true;
                order.push_back(k);
                break;
            }
    // Two tracks of one name against instances of different names cannot all be placed.
    if (order.size() != hostNames.size())
        return std::nullopt;
    return order;
}

uint32_t colourValue(const std::string& text)
{
    if (text.empty() || text.size() > 16)
        return 0;
    uint64_t value = 0;
    for (char c : text)
    {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return 0;
        // Sixteen digits fill the 64 bits exactly; the return keeps the low 32, so
        // "1122334455667788" gives 0x55667788.
        value = (value << 4) | static_cast<uint64_t>(juce::CharacterFunctions::getHexDigitValue(
                                   static_cast<juce::juce_wchar>(c)));
    }
    return static_cast<uint32_t>(value);
}

juce::ValueTree gradientFor(uint32_t argb)
{
    const auto& definitions = QVRColours::gradientDefinitions_;
    // Gradients past the built-in ones are not searched; the minimum guards against a shorter
    // list.
    const size_t builtIn = std::min<size_t>(definitions.size(), QVRColours::kNumBuiltInGradients);
    for (size_t i = 0; i < builtIn; ++i)
    {
        const auto& stops = std::get<1>(definitions[i]);
        if (stops.size() == 2 && stops[0].second.getARGB() == argb && stops[1].second.getARGB() == argb)
            return std::get<2>(definitions[i]);
    }
    return {};
}

juce::ValueTree plainGradientOf(uint32_t argb)
{
    auto builtIn = gradientFor(argb);
    if (builtIn.isValid())
        return builtIn;
    const juce::Colour colour(argb);
    auto gradient = QVRColours::makeGradientTree({{0.0f, colour}, {-100.0f, colour}});
    QVRColours::addGradientsIfNotPresent(gradient);
    return gradient;
}
} // namespace track_order
