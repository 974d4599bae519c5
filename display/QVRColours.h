#pragma once

#include <functional>
#include <tuple>
#include <utility>
#include <vector>

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

// A meter gradient's stops: level in dB, colour. Built-in lists run from 0 dB down to
// -100 dB; two stops a thousandth of a dB apart make a hard edge between colour bands.
using GradientStops = std::vector<std::pair<float, juce::Colour>>;

// One gradient: id (its position in the list), stops, its `meterColor` tree, name.
using GradientDefinition = std::tuple<unsigned int, GradientStops, juce::ValueTree, juce::String>;

// True when two gradient trees are equal: same type, same number of stops, and stop by
// stop the same colour text (exactly, letter case included) and the same level to a
// thousandth of a dB (truncated). Stored data never holds a list index; a meter's
// gradient is found again by this comparison.
bool compare(const juce::ValueTree& a, const juce::ValueTree& b);

// The system's fixed colours and the process-wide list of meter gradients.
// Message thread only.
class QVRColours
{
public:
    QVRColours() = delete;

    // The track colours of the Pro Tools palette; the plug-in finds a track's gradient
    // by comparing these exactly.
    static const juce::Colour pt0, pt1, pt2, pt3, pt4, pt5, pt6, pt7, pt8, pt9;
    static const juce::Colour pt10, pt11, pt12, pt13, pt14, pt15, pt16, pt17, pt18, pt19;
    static const juce::Colour pt20, pt21, pt22, pt23, pt24, pt25, pt26, pt27, pt28, pt29;
    static const juce::Colour pt30, pt31, pt32, pt33, pt34, pt35, pt36, pt37, pt38, pt39;
    static const juce::Colour pt40, pt41, pt42, pt43, pt44, pt45, pt46, pt47, pt48, pt49;
    static const juce::Colour pt50, pt51, pt52, pt53, pt54, pt55, pt56, pt57, pt58, pt59;
    static const juce::Colour pt60, pt61, pt62, pt63, pt64, pt65, pt66, pt67, pt68;
    static constexpr int kNumTrackColours = 69;
    // pt0 .. pt68 in order.
    static const juce::Colour& trackColour(int index);

    static const juce::Colour sBackgroundColour;
    static const juce::Colour sHeaderBarColor;
    static const juce::Colour sDialogBackgroundColor;
    static const juce::Colour sTickMarksColor;
    static const juce::Colour sDeviceNameColor;
    static const juce::Colour sChannelNameColor;
    static const juce::Colour sHeaderBarEditingBackground;
    static const juce::Colour sPopupPanelBackground;
    static const juce::Colour sPopupPanelOutlineColor;
    static const juce::Colour sCheckboxBackgroundColor;
    static const juce::Colour sCheckboxOutlineColor;
    static const juce::Colour sCheckboxTextColor;
    static const juce::Colour sScrollbarColor;
    static const juce::Colour sClipColor;
    static const juce::Colour sNoClipColor;
    static const juce::Colour sTextButtonOnDefaultColor;
    static const juce::Colour sTextButtonDefaultColor;
    static const juce::Colour sTextButtonOnColor;
    static const juce::Colour sTextButtonColor;
    static const juce::Colour sMeterChickletOutlineColor;
    static const juce::Colour sMeterChickletOutlineSelectedMovingColor;
    static const juce::Colour sMeterChickletOutlineDropLocationColor;
    static const juce::Colour sMeterChickletBackgroundColor;
    static const juce::Colour sMeterChickletTextColor;
    static const juce::Colour sMeterChickletSelectedColor;
    static const juce::Colour sTextEditorBackgrounColor;
    static const juce::Colour sTextLabelColorColor;
    static const juce::Colour sProToolsMeterYellowColor;
    static const juce::Colour sProToolsMeterGreenColor;
    static const juce::Colour sProToolsMeterDarkGreenColor;

    // Received and stored gradients may grow the list only up to this many definitions
    // in all, so a peer or a document cannot grow memory and the settings without bound.
    static constexpr size_t kMaxGradientDefinitions = 1024;
    static constexpr unsigned int kNumBuiltInGradients = 94;

    // Builds the 94 built-in gradients; later calls do nothing.
    static void initMeterColors();

    // Appends one definition; an empty name becomes the decimal text of its position.
    // Refused, with a trace, once the list holds kMaxGradientDefinitions.
    static void addGraident(const GradientStops& stops, juce::String name);

    // Appends the gradient unless an equal one is already listed. False for an invalid
    // tree or one without stops, for a gradient whose levels are not finite numbers or whose colour texts are
    // not hexadecimal, for one already present, and when the list is full.
    static bool addGradientsIfNotPresent(const juce::ValueTree& gradient);

    // Loads the gradients kept in the settings value `key`, or writes the whole list
    // there (as a `meterColors` document) when the value is empty.
    static void addGradientsFromSettings(juce::PropertySet& settings, juce::String key);

    // The gradient of a definition laid over the span from startY to endY; the
    // position mapping turns a stop level into a proportion along that span, the colour
    // mapping (when set) is applied to every colour taken from the stops.
    static juce::ColourGradient
    getGradient(const unsigned int& index, float bottomDb, float topDb, float startY, float endY,
                const std::function<float(float)>& position,
                const std::function<juce::Colour(const juce::Colour&)>& colourMap);

    // The `meterColor` tree of a stop list (what every stored gradient looks like).
    static juce::ValueTree makeGradientTree(const GradientStops& stops);

    // The process-wide list, in the order added; entries are never removed or changed.
    static std::vector<GradientDefinition> gradientDefinitions_;

private:
    static bool initialised_;
    static unsigned int nextId_;
};
