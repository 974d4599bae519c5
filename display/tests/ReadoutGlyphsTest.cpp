/*
 * Compares read-out text drawn from a ReadoutGlyphs cache with the same text laid out and drawn by
 * JUCE. Layout tests demand JUCE's glyphs and pen positions exactly; pixel tests draw both ways
 * onto equal grounds, find the ink boxes and bound the mean difference, since the cache rounds the
 * pen to a phase. Other tests cover refused texts, clipping, the absence of allocations while
 * drawing, and a picture for the eye. A light colour must go through prepareColour before text can
 * be drawn in it, which the fixture does for its shared cache.
 */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "display/QVRColours.h"
#include "display/ReadoutGlyphs.h"
#include "testing/AllocationCounter.h"
#include "testing/Snapshot.h"

// The cached read-out glyphs against JUCE's own layout and renderer, drawn as a meter's
// read-out is: one line, curtailed with an ellipsis, justified in its area.

namespace
{
// The opaque colour that each image starts with. inkBox takes a pixel of any other colour as ink.
const juce::Colour kGround{0xff1c1e22u};

// A software image keeps its pixels in ordinary memory, where BitmapData reaches them directly.
// Creating it uncleared is fine because clear then sets each pixel.
juce::Image groundImage(int w, int h)
{
    juce::Image image(juce::Image::ARGB, w, h, false, juce::SoftwareImageType());
    image.clear(image.getBounds(), kGround);
    return image;
}

// JUCE's path, as the meter's text part paints it.
void drawWithJuce(juce::Graphics& g, const juce::Font& font, juce::Rectangle<int> area, const char* text,
                  juce::Justification justification, juce::Colour colour)
{
    // The line is laid out from the origin and only then moved into the area. Nothing clips here,
    // so glyphs may reach past the area; drawWithJuceClipped adds the clip. The last argument of
    // addCurtailedLineOfText asks for an ellipsis when the line is cut.
    juce::GlyphArrangement glyphs;
    glyphs.addCurtailedLineOfText(font, text, 0.0f, 0.0f, static_cast<float>(area.getWidth()), true);
    glyphs.justifyGlyphs(0, glyphs.getNumGlyphs(), static_cast<float>(area.getX()),
                         static_cast<float>(area.getY()), static_cast<float>(area.getWidth()),
                         static_cast<float>(area.getHeight()), justification);
    g.setColour(colour);
    glyphs.draw(g);
}

void drawWithJuce(juce::Image& image, const juce::Font& font, juce::Rectangle<int> area, const char* text,
                  juce::Justification justification, juce::Colour colour)
{
    juce::Graphics g(image);
    drawWithJuce(g, font, area, text, justification, colour);
}

// JUCE's path clipped to the area, as the text part's bounds clip it (its text area is as
// wide as the part).
void drawWithJuceClipped(juce::Image& image, const juce::Font& font, juce::Rectangle<int> area,
                         const char* text, juce::Justification justification, juce::Colour colour)
{
    juce::Graphics g(image);
    g.reduceClipRegion(area);
    drawWithJuce(g, font, area, text, justification, colour);
}

// The glyphs JUCE would draw (spaces left out): character and pen x, unjustified or
// justified into `area`. (A PositionedGlyph keeps its glyph code to itself; these fonts map
// each character to one glyph, which the sweep below checks.)
struct JuceGlyph
{
    char character;
    float x;
    // Compares x without a tolerance, because the positions have to agree to the bit.
    bool operator==(const JuceGlyph& o) const { return character == o.character && x == o.x; }
};

// Without an area the positions count from a pen at 0, as a Layout holds them; with one they are
// the centred positions in that area. Spaces are dropped only after the layout, so a space still
// shifts the glyphs behind it.
std::vector<JuceGlyph> juceLine(const juce::Font& font, const char* text, float maxWidth,
                                const juce::Rectangle<int>* area = nullptr)
{
    juce::GlyphArrangement glyphs;
    glyphs.addCurtailedLineOfText(font, text, 0.0f, 0.0f, maxWidth, true);
    if (area != nullptr)
        glyphs.justifyGlyphs(0, glyphs.getNumGlyphs(), static_cast<float>(area->getX()),
                             static_cast<float>(area->getY()), static_cast<float>(area->getWidth()),
                             static_cast<float>(area->getHeight()), juce::Justification::centred);
    std::vector<JuceGlyph> line;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    {
        const auto& g = glyphs.getGlyph(i);
        if (!g.isWhitespace())
            line.push_back({static_cast<char>(g.getCharacter()), g.getLeft()});
    }
    return line;
}

// Gives the number that a character gets on its own, or -1 if the font yields no glyph. The sweep
// compares it with the number the same character gets inside a text.
int glyphNumberOf(const juce::Font& font, char c)
{
    juce::Array<int> numbers;
    juce::Array<float> xs;
    font.getGlyphPositions(juce::String::charToString(c), numbers, xs);
    return numbers.isEmpty() ? -1 : numbers[0];
}

// Maps the entire image for the cache to draw into. The mapping ends on return, so callers can
// read the pixels afterwards.
bool drawCached(const ReadoutGlyphs& glyphs, juce::Image& image, juce::Rectangle<int> area, const char* text,
                juce::Justification justification, juce::Colour colour)
{
    juce::Image::BitmapData data(image, juce::Image::BitmapData::readWrite);
    return glyphs.draw(data, area, text, justification, colour);
}

// The smallest box holding every pixel that is not the ground.
juce::Rectangle<int> inkBox(const juce::Image& image)
{
    // The box starts inside out, so the first ink pixel sets all four edges. If right is still -1
    // there was no ink and the result is an empty rectangle. Edges are inclusive, hence the + 1:
    // ink in columns 3 to 5 is 3 wide.
    int left = image.getWidth(), right = -1, top = image.getHeight(), bottom = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y) != kGround)
            {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return right < 0 ? juce::Rectangle<int>()
                     : juce::Rectangle<int>(left, top, right - left + 1, bottom - top + 1);
}

struct Difference
{
    double meanPerChannel = 0.0; // over the union of the two ink boxes, worst channel
    // Only printed as information; no test sets a limit on it.
    int maxPerChannel = 0;
};

// Averages the absolute difference of each colour channel over the region and keeps the worst
// channel. One pixel that is 50 off in red within 10 x 10 pixels gives a mean of 0.5 and a maximum
// of 50. Blank ground dilutes the mean, so a box drawn tightly round the ink makes the stricter
// test.
Difference compare(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> region)
{
    double sums[3] = {};
    Difference d;
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
        {
            const auto pa = a.getPixelAt(x, y), pb = b.getPixelAt(x, y);
            const int diffs[3] = {std::abs(pa.getRed() - pb.getRed()),
                                  std::abs(pa.getGreen() - pb.getGreen()),
                                  std::abs(pa.getBlue() - pb.getBlue())};
            for (int c = 0; c < 3; ++c)
            {
                sums[c] += diffs[c];
                d.maxPerChannel = std::max(d.maxPerChannel, diffs[c]);
            }
        }
    // At least 1, so an empty region gives a mean of 0 and no division by zero.
    const double pixels = std::max(1, region.getWidth() * region.getHeight());
    for (double s : sums)
        d.meanPerChannel = std::max(d.meanPerChannel, s / pixels);
    return d;
}

// The loops take their bounds from a, so both images must have the same size.
bool sameImages(const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}

// Between them these hold both signs, the dot, the letters of "Inf" and a space, which moves the
// pen but leaves no ink.
const char* const kTexts[] = {"-12.34", "0.00",  "-100.00", "-Inf", "3.50",
                              "-0.01",  "12.00", "+3.50",   "- 1.5"};

const juce::Colour kBlue{0xff3a7bd5u};
const juce::Colour kRed{0xc0e04040u}; // light, and not opaque

// gtest builds a new fixture for each test, so a colour prepared or a Layout made in one test
// cannot influence another.
class ReadoutGlyphsTest : public ::testing::Test
{
protected:
    ReadoutGlyphsTest()
    {
        // Covers the light colours that the tests draw in. The grey 0xff808080 is used without
        // being listed, as dark colours are ready in a new cache.
        for (auto colour : {QVRColours::sChannelNameColor, juce::Colours::white, kBlue, kRed})
            glyphs.prepareColour(colour);
    }

    // Must stay above glyphs: members are initialised in order of declaration, and the cache is
    // built from this font.
    juce::Font font{14.0f};
    ReadoutGlyphs glyphs{font};
};
} // namespace

// The mean difference allowed per channel over the text's ink box, in 8-bit levels: what
// remains is the pen rounded to the nearest phase (JUCE places glyphs to 1/256 px). Measured
// worst case 1.43 with 16 phases (5.8 with 4, 3.5 with 8).
constexpr double kMeanBound = 2.0;

TEST_F(ReadoutGlyphsTest, matchesJuceLayoutAndRendering)
{
    // The areas differ in origin and in width, so centring puts the pen at different fractions of
    // a pixel. All of them lie within the 90 x 40 image, so its edge cuts off none. With 9 texts,
    // 2 justifications and 5 colours this makes 360 drawings.
    const juce::Rectangle<int> areas[] = {{0, 0, 60, 22}, {7, 3, 53, 14}, {2, 5, 49, 31}, {11, 0, 72, 19}};
    const juce::Justification justifications[] = {juce::Justification::centred,
                                                  juce::Justification::centredBottom};
    const juce::Colour colours[] = {QVRColours::sChannelNameColor, juce::Colours::white, kBlue,
                                    juce::Colour(0xff808080u), kRed};
    double worstMean = 0.0;
    int worstMax = 0;
    for (const auto* text : kTexts)
        for (const auto& area : areas)
            for (const auto& justification : justifications)
                for (const auto& colour : colours)
                {
                    SCOPED_TRACE(testing::Message()
                                 << '"' << text << "\" in " << area.toString() << ", "
                                 << justification.getFlags() << ", " << colour.toDisplayString(true));
                    auto expected = groundImage(90, 40);
                    auto actual = groundImage(90, 40);
                    drawWithJuce(expected, font, area, text, justification, colour);
                    ASSERT_TRUE(drawCached(glyphs, actual, area, text, justification, colour));

                    const auto expectedBox = inkBox(expected), actualBox = inkBox(actual);
                    // Without this check two blank images would count as a perfect match.
                    ASSERT_FALSE(expectedBox.isEmpty());
                    // Each side may be off by one pixel, since a slightly moved pen can bring a
                    // faint edge pixel into the box or lose one.
                    EXPECT_LE(std::abs(actualBox.getX() - expectedBox.getX()), 1) << actualBox.toString();
                    EXPECT_LE(std::abs(actualBox.getY() - expectedBox.getY()), 1) << actualBox.toString();
                    EXPECT_LE(std::abs(actualBox.getRight() - expectedBox.getRight()), 1)
                        << actualBox.toString();
                    EXPECT_LE(std::abs(actualBox.getBottom() - expectedBox.getBottom()), 1)
                        << actualBox.toString();
                    const auto d = compare(expected, actual, expectedBox.getUnion(actualBox));
                    EXPECT_LE(d.meanPerChannel, kMeanBound);
                    worstMean = std::max(worstMean, d.meanPerChannel);
                    worstMax = std::max(worstMax, d.maxPerChannel);
                }
    // Shows how close the worst case comes to kMeanBound even while the test passes.
    std::printf("worst mean difference per channel %.3f, worst single difference %d\n", worstMean, worstMax);
}

// Exactly where JUCE starts to curtail a text, the cache curtails it too; unknown
// characters and over-long texts are refused and leave the pixels untouched.
TEST_F(ReadoutGlyphsTest, curtailsWhereJuceDoesAndRefusesUnknownCharacters)
{
    for (const auto* text : kTexts)
    {
        SCOPED_TRACE(text);
        const float width = glyphs.getTextWidth(text);
        ASSERT_GT(width, 0.0f);
        EXPECT_NEAR(width, font.getStringWidthFloat(text), 0.001f);
        // JUCE keeps a line whole as long as it is at most 1 px wider than the limit. For a width
        // of 37.4 the narrowest whole-pixel limit is ceil(36.4) = 37; at 36 the line would be 1.4
        // px too wide and is cut.
        const int fits = static_cast<int>(std::ceil(width - 1.0f));
        const int tooNarrow = fits - 1;

        // Confirms that calculation on JUCE itself before the cache is held to it.
        juce::GlyphArrangement whole;
        whole.addCurtailedLineOfText(font, text, 0.0f, 0.0f, static_cast<float>(fits), false);
        EXPECT_EQ(whole.getNumGlyphs(), juce::String(text).length());
        ReadoutGlyphs::Layout atFits, atTooNarrow, unlimited;
        ASSERT_TRUE(glyphs.layOut(text, static_cast<float>(fits), atFits));
        ASSERT_TRUE(glyphs.layOut(text, static_cast<float>(tooNarrow), atTooNarrow));
        // A limit of 1000 px cuts none of these texts, so this Layout shows the uncut line that
        // the other two are compared with.
        ASSERT_TRUE(glyphs.layOut(text, 1000.0f, unlimited));
        EXPECT_EQ(atFits, unlimited);
        EXPECT_NE(atTooNarrow, unlimited);

        const juce::Rectangle<int> area{0, 0, tooNarrow, 24};
        auto expected = groundImage(80, 24);
        drawWithJuceClipped(expected, font, area, text, juce::Justification::centred, juce::Colours::white);
        auto actual = groundImage(80, 24);
        EXPECT_TRUE(
            drawCached(glyphs, actual, area, text, juce::Justification::centred, juce::Colours::white));
        EXPECT_LE(compare(expected, actual, inkBox(expected).getUnion(inkBox(actual))).meanPerChannel,
                  kMeanBound);
    }

    // Near misses as well as foreign characters: a comma for the dot, a small i in "-inf", a tab
    // between digits, a two-byte UTF-8 character. Several begin with characters the cache knows,
    // so the refusal has to come before the first pixel is written.
    const char* const unknown[] = {"-12.3x", "dB", "1,5", "\xc3\xa9", "-inf", "12\t3"};
    for (const auto* text : unknown)
    {
        SCOPED_TRACE(text);
        const auto untouched = groundImage(80, 24);
        auto image = untouched.createCopy();
        EXPECT_FALSE(drawCached(glyphs, image, {0, 0, 80, 24}, text, juce::Justification::centred,
                                juce::Colours::white));
        EXPECT_TRUE(sameImages(image, untouched));
        // A negative width is the sign that the text cannot be shown; zero would look like an
        // empty text.
        EXPECT_LT(glyphs.getTextWidth(text), 0.0f);
    }

    // An empty or blank text is accepted and draws nothing, whereas one longer than kMaxChars is
    // refused. In both cases the image must stay as it was, so only the return value tells them
    // apart.
    auto image = groundImage(80, 24);
    const auto untouched = image.createCopy();
    EXPECT_TRUE(
        drawCached(glyphs, image, {0, 0, 80, 24}, "", juce::Justification::centred, juce::Colours::white));
    EXPECT_TRUE(
        drawCached(glyphs, image, {0, 0, 80, 24}, "   ", juce::Justification::centred, juce::Colours::white));
    EXPECT_FALSE(drawCached(glyphs, image, {0, 0, 400, 24}, "000000000000000000000000000000000",
                            juce::Justification::centred, juce::Colours::white));
    EXPECT_TRUE(sameImages(image, untouched));
    ReadoutGlyphs::Layout layout;
    ASSERT_TRUE(glyphs.layOut("-12.34", 60.0f, layout));
    // A refused layOut must leave the Layout it was given alone, so that a caller still holds the
    // previous valid one.
    const auto before = layout;
    EXPECT_FALSE(glyphs.layOut("000000000000000000000000000000000", 400.0f, layout));
    EXPECT_FALSE(glyphs.layOut("-12.3x", 60.0f, layout));
    EXPECT_EQ(layout, before);
    EXPECT_TRUE(glyphs.layOut("00000000000000000000000000000000", 400.0f, layout)); // kMaxChars
    EXPECT_EQ(layout.size(), ReadoutGlyphs::kMaxChars);

    // JUCE draws light text bolder, so a light colour needs its own masks; dark ones share them.
    ReadoutGlyphs fresh(font);
    EXPECT_TRUE(fresh.isPrepared(juce::Colour(0xff808080u)));
    EXPECT_TRUE(fresh.isPrepared(juce::Colours::black));
    EXPECT_FALSE(fresh.isPrepared(QVRColours::sChannelNameColor));
    // With a colour that is not prepared, draw refuses and writes nothing; it does not fall back
    // on the masks for dark text.
    EXPECT_FALSE(drawCached(fresh, image, {0, 0, 80, 24}, "0.00", juce::Justification::centred,
                            QVRColours::sChannelNameColor));
    EXPECT_TRUE(sameImages(image, untouched));
    fresh.prepareColour(QVRColours::sChannelNameColor);
    // Alpha plays no part in the choice of masks: preparing the opaque colour covers its
    // half-transparent form too.
    EXPECT_TRUE(fresh.isPrepared(QVRColours::sChannelNameColor.withAlpha(0.5f)));

    // The pixel format is checked as well: an image without an alpha channel is refused even for a
    // known text and a prepared colour.
    juce::Image rgb(juce::Image::RGB, 80, 24, true, juce::SoftwareImageType());
    EXPECT_FALSE(
        drawCached(glyphs, rgb, {0, 0, 80, 24}, "0.00", juce::Justification::centred, juce::Colours::white));
}

// Bitmap data over a part of a larger image: whatever lies outside that part stays as it
// was, the text inside is JUCE's clipped to the part and the area (as a component's bounds
// clip its text), with areas reaching past every edge and shorter than the font.
TEST_F(ReadoutGlyphsTest, clipsToTheImageAndToTheArea)
{
    // Leaves ground on all four sides of the part within the 80 x 50 image, so a stray write on
    // any side shows up.
    const juce::Rectangle<int> part{20, 15, 40, 18};
    struct Case
    {
        juce::Rectangle<int> area; // in the part's coordinates
        const char* text;
    };
    // Take {25, -9, 45, 18}: it covers x 25 to 70 and y -9 to 9 in a part of 40 x 18, so it
    // overhangs at the right and the top and only a corner of 15 x 9 may show ink. The last case
    // fills the part exactly.
    const Case cases[] = {
        {{-12, -6, 50, 22}, "-100.00"}, {{10, 4, 50, 22}, "-12.34"}, {{-30, 0, 45, 18}, "12.00"},
        {{25, -9, 45, 18}, "-Inf"},     {{-2, 9, 44, 9}, "-0.01"},   {{0, 0, 40, 18}, "3.50"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.area.toString());
        auto expected = groundImage(80, 50);
        {
            juce::Graphics g(expected);
            // The order matters. The part is clipped in image coordinates; setOrigin then moves
            // the zero point to its corner, so that the area and the text use the same coordinates
            // as the cached drawing. Clipping to the part after setOrigin would shift the clip by
            // a further (20, 15).
            g.reduceClipRegion(part);
            g.setOrigin(part.getPosition());
            g.reduceClipRegion(c.area);
            drawWithJuce(g, font, c.area, c.text, juce::Justification::centredBottom,
                         QVRColours::sChannelNameColor);
        }
        auto actual = groundImage(80, 50);
        {
            // Pixel (0, 0) of this mapping is (20, 15) of the image. The memory goes on beyond the
            // part, so only the clipping in draw keeps the text inside.
            juce::Image::BitmapData data(actual, part.getX(), part.getY(), part.getWidth(), part.getHeight(),
                                         juce::Image::BitmapData::readWrite);
            ASSERT_TRUE(glyphs.draw(data, c.area, c.text, juce::Justification::centredBottom,
                                    QVRColours::sChannelNameColor));
        }
        const auto box = inkBox(actual);
        EXPECT_TRUE(part.contains(box) || box.isEmpty()) << box.toString();
        const auto expectedBox = inkBox(expected);
        EXPECT_LE(std::abs(box.getX() - expectedBox.getX()), 1)
            << box.toString() << " " << expectedBox.toString();
        EXPECT_LE(std::abs(box.getRight() - expectedBox.getRight()), 1);
        EXPECT_LE(std::abs(box.getY() - expectedBox.getY()), 1);
        EXPECT_LE(std::abs(box.getBottom() - expectedBox.getBottom()), 1);
        EXPECT_LE(compare(expected, actual, part).meanPerChannel, kMeanBound);

        // The same into an image of just the part's size: a write past its pixels would
        // land in a heap redzone (asan).
        auto small = groundImage(part.getWidth(), part.getHeight());
        ASSERT_TRUE(drawCached(glyphs, small, c.area, c.text, juce::Justification::centredBottom,
                               QVRColours::sChannelNameColor));
        // The pixels must not depend on whether the part stands alone or lies in a larger image.
        EXPECT_TRUE(sameImages(small, actual.getClippedImage(part)));
    }

    auto image = groundImage(40, 18);
    const auto untouched = image.createCopy();
    // Each area misses the 40 x 18 image entirely: the first ends at x = -10, the second starts at
    // 41, the third ends at y = -5, and the fourth starts at 18, the first row below. draw still
    // returns true, because the text itself can be shown.
    for (const auto& outside : {juce::Rectangle<int>(-60, 0, 50, 18), juce::Rectangle<int>(41, 0, 50, 18),
                                juce::Rectangle<int>(0, -30, 50, 25), juce::Rectangle<int>(0, 18, 50, 25)})
        EXPECT_TRUE(
            drawCached(glyphs, image, outside, "-12.34", juce::Justification::centred, juce::Colours::white));
    EXPECT_TRUE(sameImages(image, untouched));
}

// Read-outs narrower than their text, as in a window of many strips: JUCE cuts the line,
// with three dots in place of its end when more than three glyphs would have been and
// three fit. The cache draws what JUCE draws, clipped to the part.
TEST_F(ReadoutGlyphsTest, curtailedReadoutsMatchJuce)
{
    const char* const texts[] = {"-12.34", "-100.00", "0.00",  "-Inf", "+3.50",
                                 "-0.01",  "12.00",   "- 1.5", "-12"};
    const int widths[] = {3, 8, 12, 13, 17, 20, 22, 26, 30, 34};
    const juce::Justification justifications[] = {juce::Justification::centred,
                                                  juce::Justification::centredBottom};
    int withDots = 0, cutWithoutDots = 0;
    for (const auto* text : texts)
        for (int width : widths)
        {
            // JUCE's line without and with the ellipsis. Comparing the two tells how JUCE cut it.
            juce::GlyphArrangement plain, dotted;
            plain.addCurtailedLineOfText(font, text, 0.0f, 0.0f, static_cast<float>(width), false);
            dotted.addCurtailedLineOfText(font, text, 0.0f, 0.0f, static_cast<float>(width), true);
            // Even the plain line holds the full text, so nothing was cut and the case does not
            // belong here.
            if (plain.getNumGlyphs() == juce::String(text).length())
                continue;
            // A different count proves that dots were put in, but an equal count does not rule
            // them out: three dots may stand for three glyphs. So the characters are compared too.
            bool dots = dotted.getNumGlyphs() != plain.getNumGlyphs();
            for (int g = 0; g < plain.getNumGlyphs() && !dots; ++g)
                dots = dotted.getGlyph(g).getCharacter() != plain.getGlyph(g).getCharacter();
            // The conditional picks one of the two counters itself, and the increment acts on it.
            ++(dots ? withDots : cutWithoutDots);
            for (const auto& justification : justifications)
                for (auto colour : {QVRColours::sChannelNameColor, kBlue})
                {
                    SCOPED_TRACE(testing::Message()
                                 << '"' << text << "\" at " << width << " px, " << justification.getFlags()
                                 << ", " << colour.toDisplayString(true));
                    // Even the widest area ends at x = 39 and y = 22 in a 50 x 26 image, so ground
                    // remains on all sides to show ink outside it.
                    const juce::Rectangle<int> area{5, 2, width, 20};
                    auto expected = groundImage(50, 26);
                    auto actual = groundImage(50, 26);
                    drawWithJuceClipped(expected, font, area, text, justification, colour);
                    ASSERT_TRUE(drawCached(glyphs, actual, area, text, justification, colour));
                    const auto expectedBox = inkBox(expected), actualBox = inkBox(actual);
                    if (expectedBox.isEmpty()) // no glyph fits
                    {
                        EXPECT_TRUE(actualBox.isEmpty()) << actualBox.toString();
                        continue;
                    }
                    EXPECT_TRUE(area.contains(actualBox)) << actualBox.toString();
                    EXPECT_LE(std::abs(actualBox.getX() - expectedBox.getX()), 1) << actualBox.toString();
                    EXPECT_LE(std::abs(actualBox.getRight() - expectedBox.getRight()), 1)
                        << actualBox.toString();
                    EXPECT_LE(std::abs(actualBox.getY() - expectedBox.getY()), 1) << actualBox.toString();
                    EXPECT_LE(std::abs(actualBox.getBottom() - expectedBox.getBottom()), 1)
                        << actualBox.toString();
                    EXPECT_LE(compare(expected, actual, expectedBox.getUnion(actualBox)).meanPerChannel,
                              kMeanBound);
                }
        }
    // The table reaches both of JUCE's ways of cutting.
    EXPECT_GE(withDots, 8);
    EXPECT_GE(cutWithoutDots, 8);
}

// Over a sweep of meter levels at read-out widths from narrow to wide, a Layout holds JUCE's
// own glyph list (glyph codes and pen positions, to the bit), and two Layouts are equal
// exactly when JUCE places the same glyphs at the same positions in the part; equal Layouts
// draw the same pixels.
TEST_F(ReadoutGlyphsTest, layoutsAreEqualExactlyWhenJuceShowsTheSame)
{
    // 271 levels from -99.99 to -0.09 in steps of 0.37, with three more texts added below, 274 in
    // all.
    std::vector<std::string> texts;
    for (int i = 0; i <= 270; ++i)
    {
        char buffer[16];
        std::snprintf(buffer, sizeof(buffer), "%.2f", -99.99 + 0.37 * i);
        texts.emplace_back(buffer);
    }
    texts.emplace_back("0.00");
    texts.emplace_back("-Inf");
    texts.emplace_back("+3.50");

    for (int width : {12, 20, 26, 60})
    {
        SCOPED_TRACE(testing::Message() << width << " px");
        const juce::Rectangle<int> area{0, 0, width, 22};
        // These run in parallel by text index: the cache's Layout, JUCE's glyphs after centring,
        // and the drawn image. firstEqual holds the lowest earlier index with an equal Layout, or
        // the text's own index if there is none.
        std::vector<ReadoutGlyphs::Layout> layouts(texts.size());
        std::vector<std::vector<JuceGlyph>> shown(texts.size());
        std::vector<juce::Image> images;
        std::vector<size_t> firstEqual(texts.size());
        int distinct = 0;
        for (size_t t = 0; t < texts.size(); ++t)
        {
            SCOPED_TRACE(texts[t]);
            ASSERT_TRUE(glyphs.layOut(texts[t].c_str(), static_cast<float>(width), layouts[t]));
            const auto line = juceLine(font, texts[t].c_str(), static_cast<float>(width));
            ASSERT_EQ(static_cast<size_t>(layouts[t].size()), line.size());
            for (int g = 0; g < layouts[t].size(); ++g)
            {
                EXPECT_EQ(layouts[t].character(g), line[static_cast<size_t>(g)].character);
                EXPECT_EQ(layouts[t].x(g), line[static_cast<size_t>(g)].x);
            }
            juce::Array<int> numbers;
            juce::Array<float> xs;
            font.getGlyphPositions(texts[t], numbers, xs);
            // A character has the same glyph number inside a text as alone. Therefore comparing
            // characters, as JuceGlyph does, is as good as comparing glyph numbers.
            for (int c = 0; c < numbers.size(); ++c)
                EXPECT_EQ(numbers[c], glyphNumberOf(font, texts[t][static_cast<size_t>(c)]));
            shown[t] = juceLine(font, texts[t].c_str(), static_cast<float>(width), &area);

            auto image = groundImage(width, 22);
            juce::Image::BitmapData data(image, juce::Image::BitmapData::readWrite);
            ASSERT_TRUE(glyphs.draw(data, area, layouts[t], juce::Justification::centred,
                                    QVRColours::sChannelNameColor));
            // Copying a juce::Image shares its pixels. That does no harm here, as each text gets a
            // new ground image.
            images.push_back(image);
            firstEqual[t] = t;
            // Comparing with the first equal Layout is enough: when all members of a group match
            // the first one's pixels, they match each other.
            for (size_t u = 0; u < t; ++u)
                if (layouts[u] == layouts[t])
                {
                    firstEqual[t] = u;
                    break;
                }
            if (firstEqual[t] == t)
                ++distinct;
            else
                EXPECT_TRUE(sameImages(images[firstEqual[t]], image)) << texts[firstEqual[t]];
        }
        // Checks both directions of the claim for all 37401 pairs: equal Layouts for lines that
        // differ, and different Layouts for equal lines. The counter goes up for each mismatch,
        // but only the first five are described.
        int mismatches = 0;
        for (size_t t = 0; t < texts.size(); ++t)
            for (size_t u = 0; u < t; ++u)
                if ((layouts[t] == layouts[u]) != (shown[t] == shown[u]) && ++mismatches <= 5)
                    ADD_FAILURE() << '"' << texts[t] << "\" and \"" << texts[u] << "\": Layouts "
                                  << (layouts[t] == layouts[u] ? "equal" : "differ");
        EXPECT_EQ(mismatches, 0);
        std::printf("%d px: %d distinct read-outs of %zu texts\n", width, distinct, texts.size());
        // At 60 px no text loses its end, so all 274 stay distinct. At the narrower widths many
        // levels share what is left of them, and fewer than 274 / 4 = 68 distinct ones may remain.
        if (width == 60)
            EXPECT_EQ(distinct, static_cast<int>(texts.size()));
        else
            EXPECT_LT(distinct, static_cast<int>(texts.size()) / 4);
    }

    // "-12.34" and "-13.99" read "-1" at 12 px.
    ReadoutGlyphs::Layout a, b;
    ASSERT_TRUE(glyphs.layOut("-12.34", 12.0f, a));
    ASSERT_TRUE(glyphs.layOut("-13.99", 12.0f, b));
    EXPECT_EQ(a, b);
    // b is used again, so layOut has to replace the earlier content completely.
    ASSERT_TRUE(glyphs.layOut("-13.99", 40.0f, b));
    EXPECT_NE(a, b);
}

// JUCE's rules compare pen positions with the width: where the line is cut, where three
// dots fit, where a dot still starts within it (reached only when every glyph gave way to
// the dots, which takes a tiny font). At each of those widths, and a float step either side,
// the Layout holds exactly JUCE's glyphs.
TEST_F(ReadoutGlyphsTest, layoutsFollowJuceAtTheEdgesOfItsRules)
{
    int checked = 0, dotsCut = 0;
    for (float height : {14.0f, 9.0f, 3.0f})
    {
        const juce::Font small(height);
        const ReadoutGlyphs cache(small);
        juce::Array<int> numbers;
        juce::Array<float> dots;
        // getGlyphPositions returns the start of each glyph and, last, the end of the line. So
        // dots[1] is the advance of one dot, and xs below has one entry more than the text has
        // glyphs.
        small.getGlyphPositions("..", numbers, dots);
        const float dx = dots[1];
        for (const auto* text :
             {"-12.34", "-100.00", "0.00", "-Inf", "+3.50", "- 1.5", "....", "I.I.I", "-.-.-"})
        {
            juce::Array<float> xs;
            small.getGlyphPositions(text, numbers, xs);
            std::vector<float> edges;
            // Collects the widths at which a decision can change. A line that ends at xs[i] is
            // kept up to 1 px beyond the limit, hence xs[i] - 1; one to three dots placed after
            // xs[i] need that many advances more.
            for (int i = 0; i < xs.size(); ++i)
            {
                if (i > 0)
                    edges.push_back(xs[i] - 1.0f);
                for (int k = 1; k <= 3; ++k)
                    edges.push_back(xs[i] + dx * static_cast<float>(k));
                // Adding dx twice can round differently from adding 2 * dx, and a difference in
                // the last bit is what this test is about, so both sums are tried.
                edges.push_back(xs[i] + dx + dx);
            }
            // The floats next to the edge on either side are tried as well, so a < in place of a
            // <= shows up.
            for (float edge : edges)
                for (float width : {std::nextafter(edge, -1.0e9f), edge, std::nextafter(edge, 1.0e9f)})
                {
                    // hexfloat prints the width exactly; in short decimal form the three
                    // neighbouring widths would look the same.
                    SCOPED_TRACE(testing::Message() << '"' << text << "\" at " << std::hexfloat << width
                                                    << " in a font " << height << " high");
                    ReadoutGlyphs::Layout layout;
                    ASSERT_TRUE(cache.layOut(text, width, layout));
                    const auto line = juceLine(small, text, width);
                    ASSERT_EQ(static_cast<size_t>(layout.size()), line.size());
                    for (int g = 0; g < layout.size(); ++g)
                    {
                        EXPECT_EQ(layout.character(g), line[static_cast<size_t>(g)].character);
                        EXPECT_EQ(layout.x(g), line[static_cast<size_t>(g)].x);
                    }
                    ++checked;
                    juce::GlyphArrangement plain;
                    plain.addCurtailedLineOfText(small, text, 0.0f, 0.0f, width, false);
                    // Counts the rare case: at least three glyphs remain without the ellipsis, but
                    // with it only one or two, the first of them a dot at position 0. Every glyph
                    // has then given way and not even three dots were left.
                    dotsCut += plain.getNumGlyphs() >= 3 && line.size() < 3 && line.size() > 0 &&
                               line.front().character == '.' && line.front().x == 0.0f;
                }
        }
    }
    // Guards the sweep itself: with few widths, or without the rare case, the loops above could
    // pass while proving little.
    EXPECT_GT(checked, 1000);
    EXPECT_GT(dotsCut, 0); // fewer than three dots, all glyphs gone
}

TEST_F(ReadoutGlyphsTest, drawingAllocatesNothing)
{
    auto image = groundImage(90, 40);
    juce::Image::BitmapData data(image, juce::Image::BitmapData::readWrite);
    // Draws once before counting starts, and the image and its mapping exist by then too, so only
    // the repeated drawing is measured.
    ASSERT_TRUE(
        glyphs.draw(data, {0, 0, 60, 22}, "-12.34", juce::Justification::centred, juce::Colours::white));
    testing_support::startCountingAllocations();
    // The results are added up and checked at the end, so no gtest assertion runs, and possibly
    // allocates, while allocations are being counted.
    int drawn = 0;
    for (const auto* text : kTexts)
    {
        drawn += glyphs.draw(data, {0, 0, 60, 22}, text, juce::Justification::centred, juce::Colours::white);
        // This area overhangs the image by 5 px at the left and 2 px at the bottom, so clipping is
        // covered too. The 10 px area below brings in lines that are cut.
        drawn += glyphs.draw(data, {-5, 20, 60, 22}, text, juce::Justification::centredBottom,
                             QVRColours::sChannelNameColor);
        drawn += glyphs.draw(data, {0, 0, 10, 22}, text, juce::Justification::centred, juce::Colours::white);
    }
    ReadoutGlyphs::Layout layout;
    for (const auto* text : kTexts)
        for (float width : {8.0f, 12.0f, 26.0f})
            drawn += glyphs.layOut(text, width, layout) &&
                     glyphs.draw(data, {3, 5, static_cast<int>(width), 22}, layout,
                                 juce::Justification::centred, QVRColours::sChannelNameColor);
    EXPECT_EQ(testing_support::stopCountingAllocations(), 0);
    // Each text is drawn three times directly and three times through a Layout: 6 * 9 = 54. A
    // refused draw would allocate nothing and prove nothing, so the count has to be complete.
    EXPECT_EQ(drawn, 6 * static_cast<int>(std::size(kTexts)));
}

// A picture to look at: each read-out drawn by JUCE (left) and from the cache (right), at
// four times the size, over the meter's ground; below, read-outs curtailed to narrow areas
// (marked by grey ticks at their edges), with and without JUCE's dots.
TEST_F(ReadoutGlyphsTest, snapshotOfBothSideBySide)
{
    struct Row
    {
        const char* text;
        int width;
    };
    std::vector<Row> rows;
    for (const auto* text : kTexts)
        rows.push_back({text, 60});
    for (const Row row :
         {Row{"-12.34", 8}, Row{"-12.34", 12}, Row{"-13.99", 12}, Row{"-12.34", 20}, Row{"-12.34", 26},
          Row{"-100.00", 26}, Row{"-100.00", 34}, Row{"0.00", 13}, Row{"-Inf", 12}, Row{"+3.50", 22}})
        rows.push_back(row);

    const int cellW = 60, cellH = 22;
    // Two cells with a gap of 4 px between them. The grey bar fills the middle 2 px of the gap and
    // leaves 1 px of ground on either side.
    auto sheet = groundImage(2 * cellW + 4, static_cast<int>(rows.size()) * cellH);
    {
        juce::Graphics g(sheet);
        g.setColour(juce::Colours::darkgrey);
        g.fillRect(cellW + 1, 0, 2, sheet.getHeight());
    }
    for (size_t r = 0; r < rows.size(); ++r)
    {
        // The rows take turns between the two justifications, so the picture shows both.
        const auto justification =
            r % 2 == 0 ? juce::Justification::centredBottom : juce::Justification::centred;
        const int y = static_cast<int>(r) * cellH;
        // Centres a narrow area in its cell: a width of 8 starts at (60 - 8) / 2 = 26.
        const int inset = (cellW - rows[r].width) / 2;
        const juce::Rectangle<int> left{inset, y, rows[r].width, cellH};
        const auto right = left.translated(cellW + 4, 0);
        drawWithJuceClipped(sheet, font, left, rows[r].text, justification, QVRColours::sChannelNameColor);
        ASSERT_TRUE(
            drawCached(glyphs, sheet, right, rows[r].text, justification, QVRColours::sChannelNameColor));
        if (rows[r].width < cellW)
        {
            // This Graphics lives only while the ticks are drawn, so none is open on the sheet
            // when drawCached maps its pixels for the next row.
            juce::Graphics g(sheet);
            g.setColour(juce::Colours::grey);
            for (const auto& area : {left, right})
            {
                // The ticks stand one pixel outside the area on each side, so they do not cover
                // the text.
                g.fillRect(area.getX() - 1, y + 1, 1, 3);
                g.fillRect(area.getRight(), y + 1, 1, 3);
            }
        }
    }
    // Low quality repeats the nearest pixel, so each pixel becomes a sharp 4 x 4 block and small
    // differences stay visible.
    const auto big =
        sheet.rescaled(sheet.getWidth() * 4, sheet.getHeight() * 4, juce::Graphics::lowResamplingQuality);
    // Fails only if the picture cannot be written; how alike the two halves look is left to the
    // eye.
    EXPECT_TRUE(testing_support::writeSnapshot(big, "readout-glyphs-juce-vs-cached.png"));
}
