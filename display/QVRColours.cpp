/*
 * Holds the fixed colours and a growing list of meter gradients, each kept both as a stop list for
 * painting and as a tree for comparing and storing. initMeterColors should run first so that the
 * built-in gradients take the first positions; gradients from settings or other callers are then
 * checked by readStops, looked up by isListed and appended by addGraident. getGradient takes a
 * position in that list and turns the stops within a dB range into a juce::ColourGradient. The
 * list, its id counter and the initialised flag are static state shared without locking.
 */
#include "display/QVRColours.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "foundation/FileReader.h"
#include "foundation/Ids.h"
#include "foundation/Trace.h"

// Every colour below is given by its ARGB value, not taken from juce::Colours: those are
// objects of another translation unit, which need not be initialised yet while the
// stop lists of this one are built.

const juce::Colour QVRColours::pt0{0xff2c00fcu}, QVRColours::pt1{0xff5600fcu}, QVRColours::pt2{0xff8800fcu},
    QVRColours::pt3{0xffbf00fcu}, QVRColours::pt4{0xffbe00c0u}, QVRColours::pt5{0xffbd0088u},
    QVRColours::pt6{0xffbd0054u}, QVRColours::pt7{0xffbc000du}, QVRColours::pt8{0xffbd1e0du},
    QVRColours::pt9{0xffbd520eu};
const juce::Colour QVRColours::pt10{0xffbe8911u}, QVRColours::pt11{0xffc0c514u},
    QVRColours::pt12{0xff89c511u}, QVRColours::pt13{0xff57c610u}, QVRColours::pt14{0xff2ec60fu},
    QVRColours::pt15{0xff1cc60eu}, QVRColours::pt16{0xff1ec654u}, QVRColours::pt17{0xff20c488u},
    QVRColours::pt18{0xff23c3c1u}, QVRColours::pt19{0xff27c1fdu};
const juce::Colour QVRColours::pt20{0xff2184fcu}, QVRColours::pt21{0xff1c4afcu},
    QVRColours::pt22{0xff1900fcu}, QVRColours::pt23{0xff1e00a3u}, QVRColours::pt24{0xff3700a3u},
    QVRColours::pt25{0xff5500a3u}, QVRColours::pt26{0xff7400a4u}, QVRColours::pt27{0xff7c0089u},
    QVRColours::pt28{0xff7b0066u}, QVRColours::pt29{0xff7a0046u};
const juce::Colour QVRColours::pt30{0xff7a000bu}, QVRColours::pt31{0xff7a120bu},
    QVRColours::pt32{0xff7a310cu}, QVRColours::pt33{0xff7b510du}, QVRColours::pt34{0xff898010u},
    QVRColours::pt35{0xff66800eu}, QVRColours::pt36{0xff48800du}, QVRColours::pt37{0xff2d800cu},
    QVRColours::pt38{0xff18800cu}, QVRColours::pt39{0xff158033u};
const juce::Colour QVRColours::pt40{0xff167f51u}, QVRColours::pt41{0xff1a8c7eu},
    QVRColours::pt42{0xff1d8da4u}, QVRColours::pt43{0xff1969a4u}, QVRColours::pt44{0xff1646a3u},
    QVRColours::pt45{0xff1423a3u}, QVRColours::pt46{0xff14005fu}, QVRColours::pt47{0xff21005fu},
    QVRColours::pt48{0xff31005fu}, QVRColours::pt49{0xff41005fu};
const juce::Colour QVRColours::pt50{0xff4b0057u}, QVRColours::pt51{0xff470042u},
    QVRColours::pt52{0xff470031u}, QVRColours::pt53{0xff47000bu}, QVRColours::pt54{0xff470c0bu},
    QVRColours::pt55{0xff471c0bu}, QVRColours::pt56{0xff472c0cu}, QVRColours::pt57{0xff574d0fu},
    QVRColours::pt58{0xff424a0cu}, QVRColours::pt59{0xff324a0cu};
const juce::Colour QVRColours::pt60{0xff234a0cu}, QVRColours::pt61{0xff154b0bu},
    QVRColours::pt62{0xff0f4a1du}, QVRColours::pt63{0xff0f4a2cu}, QVRColours::pt64{0xff14594cu},
    QVRColours::pt65{0xff16595fu}, QVRColours::pt66{0xff14475fu}, QVRColours::pt67{0xff13355fu},
    QVRColours::pt68{0xff11225fu};

const juce::Colour QVRColours::sBackgroundColour{0xff0f0f0fu};
const juce::Colour QVRColours::sHeaderBarColor{0xff242424u};
const juce::Colour QVRColours::sDialogBackgroundColor{0xff242424u};
const juce::Colour QVRColours::sTickMarksColor{0x7fd2d2d2u};
const juce::Colour QVRColours::sDeviceNameColor{0xff9f9f9fu};
const juce::Colour QVRColours::sChannelNameColor{0xff9f9f9fu};
const juce::Colour QVRColours::sHeaderBarEditingBackground{0xff222222u};
const juce::Colour QVRColours::sPopupPanelBackground{0xff242424u};
const juce::Colour QVRColours::sPopupPanelOutlineColor{0xff404040u};
const juce::Colour QVRColours::sCheckboxBackgroundColor{0xff0baf5du};
const juce::Colour QVRColours::sCheckboxOutlineColor{0xff5a5a5au};
const juce::Colour QVRColours::sCheckboxTextColor{0xfff1f1f1u};
const juce::Colour QVRColours::sScrollbarColor{0xff404040u};
const juce::Colour QVRColours::sClipColor{0xffff0000u};
const juce::Colour QVRColours::sNoClipColor{0xff191919u};
const juce::Colour QVRColours::sTextButtonOnDefaultColor{0xff5f8efau};
const juce::Colour QVRColours::sTextButtonDefaultColor{0xff5f8efau};
const juce::Colour QVRColours::sTextButtonOnColor{0xff5f8efau};
const juce::Colour QVRColours::sTextButtonColor{0xff454545u};
const juce::Colour QVRColours::sMeterChickletOutlineColor{0xff5f8efau};
const juce::Colour QVRColours::sMeterChickletOutlineSelectedMovingColor{0xff6a5acdu}; // slateblue
const juce::Colour QVRColours::sMeterChickletOutlineDropLocationColor{0xff87cefau};   // lightskyblue
const juce::Colour QVRColours::sMeterChickletBackgroundColor{0xff000000u};            // black
const juce::Colour QVRColours::sMeterChickletTextColor{0xff5f8efau};
const juce::Colour QVRColours::sMeterChickletSelectedColor{0xff87cefau}; // lightskyblue
const juce::Colour QVRColours::sTextEditorBackgrounColor{0xff2d2d2du};
const juce::Colour QVRColours::sTextLabelColorColor{0x7fffffffu};
const juce::Colour QVRColours::sProToolsMeterYellowColor{0xfffcbd2au};
const juce::Colour QVRColours::sProToolsMeterGreenColor{0xff73f72du};
const juce::Colour QVRColours::sProToolsMeterDarkGreenColor{0xff2cab1bu};

// Positions serve as indices for getGradient. Adding may reallocate the vector, so keep an index,
// not a reference to an entry, across a call that adds.
std::vector<GradientDefinition> QVRColours::gradientDefinitions_;
bool QVRColours::initialised_ = false;
// Goes up only when addGraident really appends, which keeps each id equal to its entry's position.
unsigned int QVRColours::nextId_ = 0;

namespace
{
const juce::Colour kGreen{0xff008000u};
const juce::Colour kRed{0xffff0000u};
const juce::Colour kYellow{0xffffff00u};
const juce::Colour kOrange{0xffffa500u};

// The stop lists below copy these colours during static initialisation, which follows the order of
// definition within a file, so the three colours must stay defined above the lists.
const juce::Colour& Y = QVRColours::sProToolsMeterYellowColor;
const juce::Colour& G = QVRColours::sProToolsMeterGreenColor;
const juce::Colour& DG = QVRColours::sProToolsMeterDarkGreenColor;

// Two stops of the same colour give an even fill whatever dB range is asked for.
GradientStops flat(juce::Colour colour)
{
    return {{0.0f, colour}, {-100.0f, colour}};
}

// Stops here lie 10 dB apart, so neighbouring colours blend. As in the other lists, levels must
// fall from first to last, because getGradient ends its search at the first stop at or below the
// bottom of the range. The first and last colours also serve as getGradient's fallback.
const GradientStops rainbowGradient = {
    {0.0f, juce::Colour(0xfffc4132u)},    {-10.0f, juce::Colour(0xffff932fu)},
    {-20.0f, juce::Colour(0xffffbc32u)},  {-30.0f, juce::Colour(0xfff4d535u)},
    {-40.0f, juce::Colour(0xffd5d03au)},  {-50.0f, juce::Colour(0xffbdcc3fu)},
    {-60.0f, juce::Colour(0xff9fc644u)},  {-70.0f, juce::Colour(0xff86c047u)},
    {-80.0f, juce::Colour(0xff73bb4au)},  {-90.0f, juce::Colour(0xff5eb54cu)},
    {-100.0f, juce::Colour(0xff49ae4fu)},
};
const GradientStops proToolsMeterSamplePeak = {{0.0f, Y},   {-6.0f, Y},     {-6.001f, G},
                                               {-20.0f, G}, {-20.001f, DG}, {-100.0f, DG}};
const GradientStops proToolsMeterLinear = {{0.0f, Y},   {-8.0f, Y},     {-8.001f, G},
                                           {-30.0f, G}, {-30.001f, DG}, {-100.0f, DG}};
const GradientStops proToolsMeterRMS = {{0.0f, Y},   {-6.0f, Y},     {-6.002f, G},
                                        {-20.0f, G}, {-20.002f, DG}, {-100.0f, DG}};
const GradientStops ptVUGradient = {{0.0f, Y},   {-14.0f, Y},    {-14.001f, G},
                                    {-17.0f, G}, {-17.001f, DG}, {-100.0f, DG}};
const GradientStops ptDigitalVUGradient = {{0.0f, Y},   {-6.0f, Y},     {-6.004f, G},
                                           {-20.0f, G}, {-20.004f, DG}, {-100.0f, DG}};
const GradientStops ptPPMDigital = {{0.0f, Y},   {-6.0f, Y},     {-6.003f, G},
                                    {-20.0f, G}, {-20.003f, DG}, {-100.0f, DG}};
const GradientStops k12Gradient = {{0.0f, Y},   {-8.0f, Y},     {-8.001f, G},
                                   {-12.0f, G}, {-12.001f, DG}, {-100.0f, DG}};
const GradientStops k14Gradient = {{0.0f, Y},   {-10.0f, Y},    {-10.001f, G},
                                   {-14.0f, G}, {-14.001f, DG}, {-100.0f, DG}};
const GradientStops k20Gradient = {{0.0f, Y},   {-16.0f, Y},    {-16.001f, G},
                                   {-20.0f, G}, {-20.001f, DG}, {-100.0f, DG}};
// A colour may return in several bands: green to -1 dB, red to -9, yellow to -19, red to -22,
// yellow to -32 and green below.
const GradientStops dorroughGradient = {
    {0.0f, kGreen},      {-1.0f, kGreen},   {-1.001f, kRed},    {-9.0f, kRed},
    {-9.001f, kYellow},  {-19.0f, kYellow}, {-19.001f, kRed},   {-22.0f, kRed},
    {-22.001f, kYellow}, {-32.0f, kYellow}, {-32.001f, kGreen}, {-100.0f, kGreen},
};
const GradientStops S5VuMeter = {
    {0.0f, juce::Colour(0xffff0000u)},     {-6.0f, juce::Colour(0xffff0000u)},
    {-6.001f, juce::Colour(0xff77cc44u)},  {-20.0f, juce::Colour(0xff77cc44u)},
    {-20.001f, juce::Colour(0xff66b3ffu)}, {-100.0f, juce::Colour(0xff66b3ffu)},
};
const GradientStops S6VuMeter = {
    {0.0f, juce::Colour(0xffffcc00u)},     {-6.0f, juce::Colour(0xffffcc00u)},
    {-6.001f, juce::Colour(0xffb3cde0u)},  {-20.0f, juce::Colour(0xffb3cde0u)},
    {-20.001f, juce::Colour(0xff66b3ffu)}, {-100.0f, juce::Colour(0xff66b3ffu)},
};
const GradientStops dodezRMUGradient = {{0.0f, kOrange},   {-10.0f, kOrange}, {-10.001f, kYellow},
                                        {-20.0f, kYellow}, {-20.001f, G},     {-100.0f, G}};
const GradientStops grey3Gradient = flat(juce::Colour(0xffc6c6c6u));
const GradientStops redGradient = flat(juce::Colour(0xfff7313fu));
const GradientStops orangeGradient = flat(juce::Colour(0xffff7c2eu));
const GradientStops yellowGradient = flat(juce::Colour(0xffffd633u));
const GradientStops green1Gradient = flat(juce::Colour(0xffa8e038u));
const GradientStops green2Gradient = flat(juce::Colour(0xff4ddb58u));
const GradientStops blue1Gradient = flat(juce::Colour(0xff00d9c2u));
const GradientStops blue2Gradient = flat(juce::Colour(0xff40acffu));
const GradientStops blue3Gradient = flat(juce::Colour(0xff558efau));
const GradientStops purpleGradient = flat(juce::Colour(0xff996cf0u));
const GradientStops pink1Gradient = flat(juce::Colour(0xffe56cd7u));

// The order fixes both what trackColour returns and where initMeterColors puts each flat gradient
// in the list. The array always has kNumTrackColours elements, so with too few entries the rest
// would be null pointers, which both functions dereference.
const juce::Colour* const kTrackColours[QVRColours::kNumTrackColours] = {
    &QVRColours::pt0,  &QVRColours::pt1,  &QVRColours::pt2,  &QVRColours::pt3,  &QVRColours::pt4,
    &QVRColours::pt5,  &QVRColours::pt6,  &QVRColours::pt7,  &QVRColours::pt8,  &QVRColours::pt9,
    &QVRColours::pt10, &QVRColours::pt11, &QVRColours::pt12, &QVRColours::pt13, &QVRColours::pt14,
    &QVRColours::pt15, &QVRColours::pt16, &QVRColours::pt17, &QVRColours::pt18, &QVRColours::pt19,
    &QVRColours::pt20, &QVRColours::pt21, &QVRColours::pt22, &QVRColours::pt23, &QVRColours::pt24,
    &QVRColours::pt25, &QVRColours::pt26, &QVRColours::pt27, &QVRColours::pt28, &QVRColours::pt29,
    &QVRColours::pt30, &QVRColours::pt31, &QVRColours::pt32, &QVRColours::pt33, &QVRColours::pt34,
    &QVRColours::pt35, &QVRColours::pt36, &QVRColours::pt37, &QVRColours::pt38, &QVRColours::pt39,
    &QVRColours::pt40, &QVRColours::pt41, &QVRColours::pt42, &QVRColours::pt43, &QVRColours::pt44,
    &QVRColours::pt45, &QVRColours::pt46, &QVRColours::pt47, &QVRColours::pt48, &QVRColours::pt49,
    &QVRColours::pt50, &QVRColours::pt51, &QVRColours::pt52, &QVRColours::pt53, &QVRColours::pt54,
    &QVRColours::pt55, &QVRColours::pt56, &QVRColours::pt57, &QVRColours::pt58, &QVRColours::pt59,
    &QVRColours::pt60, &QVRColours::pt61, &QVRColours::pt62, &QVRColours::pt63, &QVRColours::pt64,
    &QVRColours::pt65, &QVRColours::pt66, &QVRColours::pt67, &QVRColours::pt68,
};

// Our own writer never produces more than eight digits (32-bit ARGB, no leading zeros).
bool isHexColourText(const juce::String& text)
{
    // The limit of eight digits keeps the value within 32 bits. A shorter text counts as having
    // zeros in front: "ff0000" means 0x00ff0000, whose alpha is zero, not opaque red.
    return text.isNotEmpty() && text.length() <= 8 && text.containsOnly("0123456789abcdefABCDEF");
}

// The stops of a gradient tree (children of any type count, in order), or nothing when
// a level is not a finite number or a colour text is not hexadecimal: such a gradient
// would give undefined arithmetic or a colour nobody chose.
std::optional<GradientStops> readStops(const juce::ValueTree& gradient, const char* caller)
{
    GradientStops stops;
    stops.reserve(static_cast<size_t>(gradient.getNumChildren()));
    for (int i = 0; i < gradient.getNumChildren(); ++i)
    {
        const auto child = gradient.getChild(i);
        // A missing x reads as 0 and passes as 0 dB, while a missing color gives an empty text and
        // is refused below. Trees read from XML hold x as text, which is converted to a number
        // here.
        const double level = child.getProperty(Ids::x);
        const juce::String colourText = child.getProperty(Ids::color).toString();
        // The second test catches levels that are finite as double but too large for the float in
        // a stop, such as 1e300.
        if (!std::isfinite(level) || !std::isfinite(static_cast<float>(level)) ||
            !isHexColourText(colourText))
        {
            TRACE(kPriority_Medium | kCategory_Basic,
                  "%s - invalid gradient stop %d (x \"%s\", color \"%s\"), skipping", caller, i,
                  child.getProperty(Ids::x).toString().toRawUTF8(), colourText.toRawUTF8());
            // One bad stop rejects the whole gradient, since leaving out a single stop would
            // change its bands.
            return std::nullopt;
        }
        stops.emplace_back(static_cast<float>(level), juce::Colour::fromString(colourText));
    }
    // For a gradient without children this is an empty list and not nullopt, so callers have to
    // test for both.
    return stops;
}

// True when the list already holds the gradient, either as given or in the form our own
// writer gives it (lower-case colour texts, float levels). The second test keeps a
// gradient that arrives again in another spelling from being added over and over.
bool isListed(const juce::ValueTree& gradient, const juce::ValueTree& ownForm)
{
    for (const auto& definition : QVRColours::gradientDefinitions_)
    {
        const auto& tree = std::get<2>(definition);
        // The tree as given matches only if its type is meterColor, like the listed ones. ownForm
        // has that type by construction, so the same stops under another type are found as well.
        if (compare(tree, gradient) || compare(tree, ownForm))
            return true;
    }
    return false;
}

// Levels equal to a thousandth of a dB after truncation. Levels that are not numbers or
// that lie far beyond any real level still compare in a defined way: NaN equals only
// NaN, and magnitudes are saturated before truncating so the conversion never overflows.
bool sameThousandth(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    const auto thousandths = [](double value)
    {
        constexpr double kLimit = 4.0e18; // inside the range of long long
        // The cast drops the fraction toward zero: -6.0011 and -6.0019 both become -6001 and are
        // equal, while -6.0009 becomes -6000 and differs from them. Around zero, -0.0005 and
        // 0.0005 both become 0.
        return static_cast<long long>(std::clamp(value * 1000.0, -kLimit, kLimit));
    };
    return thousandths(a) == thousandths(b);
}
} // namespace

// Goes through the stops by position, so the same stops in another order are unequal. The types of
// the children, and properties other than color and x, are ignored.
bool compare(const juce::ValueTree& a, const juce::ValueTree& b)
{
    if (a.getType() != b.getType())
        return false;
    if (a.getNumChildren() != b.getNumChildren())
        return false;
    for (int i = 0; i < a.getNumChildren(); ++i)
    {
        const auto childA = a.getChild(i);
        const auto childB = b.getChild(i);
        if (childA.getProperty(Ids::color) != childB.getProperty(Ids::color))
            return false;
        // Both levels are converted to double first, so a level held as text can match one held as
        // a number.
        if (!sameThousandth(childA.getProperty(Ids::x), childB.getProperty(Ids::x)))
            return false;
    }
    return true;
}

const juce::Colour& QVRColours::trackColour(int index)
{
    jassert(index >= 0 && index < kNumTrackColours);
    // Where assertions are compiled out, an index out of range goes to the nearest end: -1 gives
    // pt0 and 69 gives pt68.
    return *kTrackColours[juce::jlimit(0, kNumTrackColours - 1, index)];
}

// Call this before other gradients are added. addGraident looks for no duplicates, so a built-in
// gradient already loaded from settings would be listed twice, and the built-in ones would start
// at a later position.
void QVRColours::initMeterColors()
{
    if (initialised_)
        return;
    initialised_ = true;

    // The order of these calls fixes the positions: the 14 named gradients take 0 to 13. One
    // inserted here would shift those after it and change the names made from positions below.
    addGraident(rainbowGradient, "Rainbow");
    addGraident(proToolsMeterSamplePeak, "Peak");
    addGraident(proToolsMeterLinear, "Linear");
    addGraident(proToolsMeterRMS, "RMS");
    addGraident(ptVUGradient, "VU");
    addGraident(ptDigitalVUGradient, "Digital VU");
    addGraident(ptPPMDigital, "PPM Digital");
    addGraident(k12Gradient, "K-12");
    addGraident(k14Gradient, "K-14");
    addGraident(k20Gradient, "K-20");
    addGraident(dorroughGradient, "Dorrough");
    addGraident(S5VuMeter, "S5 VU Meter");
    addGraident(S6VuMeter, "S6 VU Meter");
    addGraident(dodezRMUGradient, "Dodez RMU");

    // With an empty name addGraident uses the position, so these eleven become "14" to "24".
    for (const auto* stops :
         {&grey3Gradient, &redGradient, &orangeGradient, &yellowGradient, &green1Gradient, &green2Gradient,
          &blue1Gradient, &blue2Gradient, &blue3Gradient, &purpleGradient, &pink1Gradient})
        addGraident(*stops, {});

    // The track colours follow, from "25" for pt0 to "93" for pt68, which makes 94 in all. On a
    // list that was empty at the start, a track colour's index plus 25 is its gradient's position.
    for (const auto* colour : kTrackColours)
        addGraident(flat(*colour), {});
}

// isListed relies on this form to recognise a gradient that is spelt differently: a colour text
// FF00FF00, read by readStops and written again here, becomes ff00ff00 and then equals the listed
// text.
juce::ValueTree QVRColours::makeGradientTree(const GradientStops& stops)
{
    juce::ValueTree tree(Ids::meterColor);
    for (const auto& [level, colour] : stops)
    {
        juce::ValueTree segment(Ids::ColorSegment);
        // For a stop of -6.001 this stores the nearest float, about -6.00099993, which compare()
        // truncates to -6000. A received level goes through float in readStops too, so the tree
        // rebuilt from it truncates alike.
        segment.setProperty(Ids::x, static_cast<double>(level), nullptr);
        segment.setProperty(Ids::color, colour.toString(), nullptr);
        tree.appendChild(segment, nullptr);
    }
    return tree;
}

// Makes no check for duplicates or for an empty stop list; the functions that take gradients from
// outside do that first. The tree is built here from the same stops, so the two forms of an entry
// agree.
void QVRColours::addGraident(const GradientStops& stops, juce::String name)
{
    // Tested before an id is taken, so a refusal leaves ids and positions in step.
    if (gradientDefinitions_.size() >= kMaxGradientDefinitions)
    {
        TRACE(kPriority_High | kCategory_Basic,
              "QVRColours::addGraident - gradient list full (%d), refusing \"%s\"",
              static_cast<int>(gradientDefinitions_.size()), name.toRawUTF8());
        return;
    }
    auto tree = makeGradientTree(stops);
    // The size before the append is the index the new entry will have.
    if (name.isEmpty())
        name = juce::String(static_cast<int>(gradientDefinitions_.size()));
    const unsigned int id = nextId_++;
    gradientDefinitions_.emplace_back(id, stops, std::move(tree), std::move(name));
}

bool QVRColours::addGradientsIfNotPresent(const juce::ValueTree& gradient)
{
    if (!gradient.isValid())
        return false;
    const auto stops = readStops(gradient, "QVRColours::addGradientsIfNotPresent");
    // A colour tree without stops is no gradient (a meter that has none gets the default one):
    // listed, it would be the gradient such meters match and paint with.
    if (!stops || stops->empty())
        return false;
    if (isListed(gradient, makeGradientTree(*stops)))
        return false;
    // addGraident returns nothing, so growth of the list is the sign that the limit did not refuse
    // the gradient.
    const auto before = gradientDefinitions_.size();
    addGraident(*stops, {});
    return gradientDefinitions_.size() > before;
}

// Text already in the setting is read and left as it is, so gradients added later are not saved by
// this call. Run initMeterColors first: then the initial write includes the built-in gradients,
// and later reads recognise them as listed.
void QVRColours::addGradientsFromSettings(juce::PropertySet& settings, juce::String key)
{
    const juce::String text = settings.getValue(key, {});
    if (text.isEmpty())
    {
        juce::ValueTree all(Ids::meterColors);
        // A ValueTree node can have only one parent, so copies go into the document and the listed
        // trees stay free-standing.
        for (const auto& definition : gradientDefinitions_)
            all.appendChild(std::get<2>(definition).createCopy(), nullptr);
        if (auto xml = all.createXml())
            settings.setValue(key, xml->toString());
        return;
    }

    const auto xml = qvr::parseXmlText(text);
    // Text that cannot be parsed leaves both the list and the setting unchanged.
    if (xml == nullptr)
    {
        TRACE(kPriority_Medium | kCategory_Basic,
              "QVRColours::addGradientsFromSettings - unreadable settings value %s", key.toRawUTF8());
        return;
    }
    // The root's type is not checked. Each child is tried as a gradient on its own, so a bad one
    // is passed over and the rest still load.
    const auto stored = juce::ValueTree::fromXml(*xml);
    for (int j = 0; j < stored.getNumChildren(); ++j)
    {
        const auto gradient = stored.getChild(j);
        const auto stops = readStops(gradient, "QVRColours::addGradientsFromSettings");
        if (!stops)
            continue;
        if (stops->empty())
        {
            TRACE(kPriority_Medium | kCategory_Basic,
                  "QVRColours::addGradientsFromSettings - bad color in settings skipping - %d", j);
            continue;
        }
        // The list grows during the loop, so a gradient that occurs twice in the document is added
        // once.
        if (isListed(gradient, makeGradientTree(*stops)))
            continue;
        addGraident(*stops, {});
    }
}

// startY belongs to the top of the dB range and endY to its bottom, so position should give 0 at
// topDb and 1 at bottomDb. Both end points have x 0, which makes the gradient vertical.
juce::ColourGradient
QVRColours::getGradient(const unsigned int& index, float bottomDb, float topDb, float startY, float endY,
                        const std::function<float(float)>& position,
                        const std::function<juce::Colour(const juce::Colour&)>& colourMap)
{
    // Calling an empty std::function throws, so without a colourMap the colours pass through
    // unchanged.
    const auto mapped = [&colourMap](const juce::Colour& colour)
    { return colourMap ? colourMap(colour) : colour; };
    const auto twoColours = [&](const juce::Colour& start, const juce::Colour& end)
    { return juce::ColourGradient(mapped(start), 0.0f, startY, mapped(end), 0.0f, endY, false); };

    // An index past the list, or an entry without stops, gives a plain blend from the rainbow's 0
    // dB colour to its -100 dB colour. The empty case has to leave here, since the code below
    // reads stops by index.
    if (index >= gradientDefinitions_.size() || std::get<1>(gradientDefinitions_[index]).empty())
        return twoColours(rainbowGradient.front().second, rainbowGradient.back().second);

    const auto& stops = std::get<1>(gradientDefinitions_[index]);
    const size_t n = stops.size();
    // A single stop has no span to blend over, so both ends get its colour.
    if (n == 1)
        return twoColours(stops[0].second, stops[0].second);

    // Lists run downward: first is the last stop at or above the top of the range, last
    // the first stop at or below its bottom.
    size_t first = 0;
    size_t last = 0;
    // Take K-12 with topDb -10 and bottomDb -40: the stop at -8.001 is the last one above the top,
    // so first is 2, and -100 is the first below the bottom, so last is 5. The two stops at -12
    // and -12.001 lie between them, and yellow does not appear.
    for (size_t i = 0;; ++i)
    {
        if (stops[i].first >= topDb)
            first = i;
        // The test for the last index ends the loop when bottomDb lies below every stop, for
        // example -120 with a list that ends at -100.
        if (stops[i].first <= bottomDb || i == n - 1)
        {
            last = i;
            break;
        }
    }

    // The ends take the colours of the chosen stops without interpolation: the rainbow shown down
    // to -55 dB has its -60 dB colour at endY. If first equals last, the fill is even.
    auto gradient = twoColours(stops[first].second, stops[last].second);
    // Only the stops strictly between are added, because first and last already sit at the two
    // ends.
    for (size_t k = first + 1; k < last; ++k)
    {
        // A mapping that strays outside the span (or gives no number) must not put a
        // colour outside the gradient.
        const float proportion = position(stops[k].first);
        if (std::isnan(proportion))
            continue;
        // A proportion of 1.2 becomes 1.0 here. NaN had to be left out above because it has no
        // order and so cannot be clamped.
        gradient.addColour(juce::jlimit(0.0, 1.0, static_cast<double>(proportion)), mapped(stops[k].second));
    }
    return gradient;
}
