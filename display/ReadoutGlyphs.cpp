#include "display/ReadoutGlyphs.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
constexpr char kChars[] = "0123456789-.+Inf ";

// A glyph rasterised at a pen x of kMargin plus the phase: the edge table rounds negative
// coordinates toward zero, which a glyph reaching left of its pen would otherwise meet.
constexpr int kMargin = 8;

// Collects the coverage levels JUCE's renderer would blend, pixel by pixel.
struct CoverageCollector
{
    uint8_t* pixels;
    int stride;
    juce::Rectangle<int> bounds;
    uint8_t* line = nullptr;

    void setEdgeTableYPos(int y) { line = pixels + (y - bounds.getY()) * stride - bounds.getX(); }
    void handleEdgeTablePixel(int x, int level) { line[x] = static_cast<uint8_t>(level); }
    void handleEdgeTablePixelFull(int x) { line[x] = 255; }
    void handleEdgeTableLine(int x, int width, int level)
    {
        std::fill(line + x, line + x + width, static_cast<uint8_t>(level));
    }
    void handleEdgeTableLineFull(int x, int width) { std::fill(line + x, line + x + width, uint8_t{255}); }
};

// JUCE's software renderer brightens light glyphs: fillEdgeTable multiplies the edge table's
// levels by 1 + 1.6 (brightness - 0.5), in 1/256 steps. 0 for none.
float levelAmountFor(juce::Colour colour)
{
    const auto brightness = colour.getBrightness() - 0.5f;
    return brightness > 0.0f ? 1.0f + 1.6f * brightness : 0.0f;
}

// The multiplier EdgeTable::multiplyLevels derives from that amount; 256 means unchanged.
int levelMultiplierFor(juce::Colour colour)
{
    const auto amount = levelAmountFor(colour);
    return amount > 0.0f ? static_cast<int>(amount * 256.0f) : 256;
}

// The nearest sub-pixel phase of a pen position, as a whole pixel and a phase.
inline void quantise(float x, int& pixel, int& phase)
{
    const int q = static_cast<int>(std::floor(x * static_cast<float>(ReadoutGlyphs::kPhases) + 0.5f));
    pixel =
        q >= 0 ? q / ReadoutGlyphs::kPhases : -((-q + ReadoutGlyphs::kPhases - 1) / ReadoutGlyphs::kPhases);
    phase = q - pixel * ReadoutGlyphs::kPhases;
}
} // namespace

ReadoutGlyphs::ReadoutGlyphs(const juce::Font& font) : font_(font)
{
    auto typeface = font_.getTypefacePtr();
    ascent_ = font_.getAscent();
    height_ = font_.getHeight();
    kerning_ = font_.getExtraKerningFactor();
    scale_ = font_.getHeight() * font_.getHorizontalScale();
    slots_.fill(-1);

    juce::Array<int> glyphNumbers;
    juce::Array<float> offsets;
    for (int a = 0; a < kNumSlots; ++a)
    {
        slots_[static_cast<size_t>(kChars[a])] = static_cast<int8_t>(a);
        whitespace_[static_cast<size_t>(a)] = juce::CharacterFunctions::isWhitespace(kChars[a]);
        // The typeface adds each glyph's width plus its kerning with the next character.
        for (int b = 0; b <= kNumSlots; ++b)
        {
            juce::String pair = juce::String::charToString(kChars[a]);
            if (b < kNumSlots)
                pair += juce::String::charToString(kChars[b]);
            glyphNumbers.clearQuick();
            offsets.clearQuick();
            typeface->getGlyphPositions(pair, glyphNumbers, offsets);
            advances_[static_cast<size_t>(a)][static_cast<size_t>(b)] =
                offsets.size() > 1 ? offsets[1] : 0.0f;
        }
    }

    for (int a = 0; a < kNumSlots; ++a)
    {
        glyphNumbers.clearQuick();
        offsets.clearQuick();
        typeface->getGlyphPositions(juce::String::charToString(kChars[a]), glyphNumbers, offsets);
        glyphNumbers_[static_cast<size_t>(a)] = glyphNumbers.isEmpty() ? -1 : glyphNumbers[0];
    }
    addBrightening(juce::Colours::black);
}

void ReadoutGlyphs::prepareColour(juce::Colour colour)
{
    if (!isPrepared(colour))
        addBrightening(colour);
}

bool ReadoutGlyphs::isPrepared(juce::Colour colour) const
{
    return findBrightening(levelMultiplierFor(colour)) != nullptr;
}

const ReadoutGlyphs::Brightening* ReadoutGlyphs::findBrightening(int multiplier) const
{
    for (const auto& b : brightenings_)
        if (b.multiplier == multiplier)
            return &b;
    return nullptr;
}

// Coverage masks rasterised by JUCE as its glyph cache and fillEdgeTable do, trimmed to their ink.
void ReadoutGlyphs::addBrightening(juce::Colour colour)
{
    auto typeface = font_.getTypefacePtr();
    Brightening result;
    result.multiplier = levelMultiplierFor(colour);
    const float amount = levelAmountFor(colour);
    std::vector<uint8_t> scratch;
    for (int a = 0; a < kNumSlots; ++a)
    {
        if (whitespace_[static_cast<size_t>(a)] || glyphNumbers_[static_cast<size_t>(a)] < 0)
            continue;
        for (int phase = 0; phase < kPhases; ++phase)
        {
            std::unique_ptr<juce::EdgeTable> table(
                typeface->getEdgeTableForGlyph(glyphNumbers_[static_cast<size_t>(a)],
                                               juce::AffineTransform::scale(scale_, height_), height_));
            if (table == nullptr)
                continue;
            table->translate(static_cast<float>(kMargin) + static_cast<float>(phase) / kPhases, 0);
            if (amount > 0.0f)
                table->multiplyLevels(amount);
            const auto bounds = table->getMaximumBounds();
            scratch.assign(static_cast<size_t>(bounds.getWidth() * bounds.getHeight()), 0);
            CoverageCollector collector{scratch.data(), bounds.getWidth(), bounds};
            table->iterate(collector);

            int left = bounds.getWidth(), right = -1, top = bounds.getHeight(), bottom = -1;
            for (int y = 0; y < bounds.getHeight(); ++y)
                for (int x = 0; x < bounds.getWidth(); ++x)
                    if (scratch[static_cast<size_t>(y * bounds.getWidth() + x)] != 0)
                    {
                        left = std::min(left, x);
                        right = std::max(right, x);
                        top = std::min(top, y);
                        bottom = std::max(bottom, y);
                    }
            if (right < 0)
                continue;
            auto& mask = result.masks[static_cast<size_t>(a)][static_cast<size_t>(phase)];
            mask.left = bounds.getX() + left - kMargin;
            mask.top = bounds.getY() + top;
            mask.width = right - left + 1;
            mask.height = bottom - top + 1;
            mask.offset = static_cast<int>(coverage_.size());
            for (int y = top; y <= bottom; ++y)
            {
                const auto* row = scratch.data() + y * bounds.getWidth();
                coverage_.insert(coverage_.end(), row + left, row + right + 1);
            }
        }
    }
    brightenings_.push_back(result);
}

int ReadoutGlyphs::slotOf(char c) const
{
    const auto index = static_cast<unsigned char>(c);
    return index < slots_.size() ? slots_[index] : -1;
}

float ReadoutGlyphs::getTextWidth(const char* text) const
{
    float x = 0.0f;
    int n = 0;
    for (; text[n] != 0; ++n)
    {
        const int slot = slotOf(text[n]);
        if (slot < 0)
            return -1.0f;
        const int next = text[n + 1] != 0 ? slotOf(text[n + 1]) : kEndSlot;
        if (next < 0)
            return -1.0f;
        x += advances_[static_cast<size_t>(slot)][static_cast<size_t>(next)];
    }
    return (x + static_cast<float>(n) * kerning_) * scale_;
}

bool ReadoutGlyphs::draw(juce::Image::BitmapData& dest, juce::Rectangle<int> area, const char* text,
                         juce::Justification justification, juce::Colour colour) const
{
    const auto* brightening = findBrightening(levelMultiplierFor(colour));
    if (dest.pixelFormat != juce::Image::ARGB || brightening == nullptr)
        return false;

    // Layout, as Font::getGlyphPositions: unscaled advances summed, then scaled.
    int slots[kMaxChars];
    float xs[kMaxChars + 1];
    int n = 0;
    for (; text[n] != 0; ++n)
    {
        if (n == kMaxChars)
            return false;
        slots[n] = slotOf(text[n]);
        if (slots[n] < 0)
            return false;
    }
    if (n == 0)
        return true;
    float x = 0.0f;
    xs[0] = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        x += advances_[static_cast<size_t>(slots[i])]
                      [static_cast<size_t>(i + 1 < n ? slots[i + 1] : kEndSlot)];
        xs[i + 1] = x;
    }
    for (int i = 0; i <= n; ++i)
        xs[i] = kerning_ != 0.0f ? (xs[i] + static_cast<float>(i) * kerning_) * scale_ : xs[i] * scale_;

    // addCurtailedLineOfText would cut the text here: leave it to JUCE and its ellipsis.
    const auto maxWidth = static_cast<float>(area.getWidth());
    for (int i = 0; i < n; ++i)
        if (xs[i + 1] > maxWidth + 1.0f)
            return false;

    // justifyGlyphs: the box of the non-space glyphs, each a full font height high.
    juce::Rectangle<float> box;
    for (int i = 0; i < n; ++i)
        if (!whitespace_[static_cast<size_t>(slots[i])])
            box = box.getUnion({xs[i], -ascent_, xs[i + 1] - xs[i], height_});
    if (box.isEmpty())
        return true;

    const auto areaX = static_cast<float>(area.getX());
    const auto areaY = static_cast<float>(area.getY());
    const auto areaW = static_cast<float>(area.getWidth());
    const auto areaH = static_cast<float>(area.getHeight());
    float deltaX = areaX, deltaY = areaY;
    if (justification.testFlags(juce::Justification::horizontallyJustified))
        deltaX -= box.getX();
    else if (justification.testFlags(juce::Justification::horizontallyCentred))
        deltaX += (areaW - box.getWidth()) * 0.5f - box.getX();
    else if (justification.testFlags(juce::Justification::right))
        deltaX += areaW - box.getRight();
    else
        deltaX -= box.getX();
    if (justification.testFlags(juce::Justification::top))
        deltaY -= box.getY();
    else if (justification.testFlags(juce::Justification::bottom))
        deltaY += areaH - box.getBottom();
    else
        deltaY += (areaH - box.getHeight()) * 0.5f - box.getY();

    const auto clip = area.getIntersection({0, 0, dest.width, dest.height});
    if (clip.isEmpty())
        return true;
    const int baseline = juce::roundToInt(0.0f + deltaY);
    const auto source = colour.getPixelARGB();

    for (int i = 0; i < n; ++i)
    {
        const auto slot = static_cast<size_t>(slots[i]);
        if (whitespace_[slot])
            continue;
        int penX = 0, phase = 0;
        quantise(xs[i] + deltaX, penX, phase);
        const auto& mask = brightening->masks[slot][static_cast<size_t>(phase)];
        const int gx = penX + mask.left;
        const int gy = baseline + mask.top;
        const int x0 = std::max(gx, clip.getX()), x1 = std::min(gx + mask.width, clip.getRight());
        const int y0 = std::max(gy, clip.getY()), y1 = std::min(gy + mask.height, clip.getBottom());
        for (int y = y0; y < y1; ++y)
        {
            const uint8_t* cover = coverage_.data() + mask.offset + (y - gy) * mask.width + (x0 - gx);
            auto* pixel = reinterpret_cast<juce::PixelARGB*>(dest.getPixelPointer(x0, y));
            for (int px = x0; px < x1; ++px, ++cover, ++pixel)
            {
                const uint32_t level = *cover;
                if (level == 0)
                    continue;
                if (level == 255)
                    pixel->blend(source);
                else
                    pixel->blend(source, level);
            }
        }
    }
    return true;
}
