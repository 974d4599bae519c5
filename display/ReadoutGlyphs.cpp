#include "display/ReadoutGlyphs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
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
// One pixel as the renderer's solid-colour filler blends an edge table's pixel: a fully
// covered one gets the colour at full strength (PixelARGB::blend without extra alpha, which
// is extra alpha 256), a partly covered one the colour times its coverage.
inline void blendPixel(uint32_t level, juce::PixelARGB& pixel, juce::PixelARGB source)
{
    if (level == 255)
        pixel.blend(source);
    else if (level != 0)
        pixel.blend(source, level);
}

// One row of a mask over the pixels. With SSE2, four pixels at a time in 16-bit lanes,
// the same arithmetic as PixelARGB::blend: (level * source) >> 8, then
// (dest * (256 - alpha)) >> 8 added, saturated at 255. No product passes 65280.
inline void blendRow(const uint8_t* cover, juce::PixelARGB* pixels, int count, juce::PixelARGB source)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(255);
    const __m128i base = _mm_set1_epi16(256);
    const __m128i colour = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(source.getNativeARGB())), zero);
    for (; i + 4 <= count; i += 4)
    {
        uint32_t fourLevels;
        std::memcpy(&fourLevels, cover + i, sizeof(fourLevels));
        if (fourLevels == 0)
            continue;
        __m128i levels = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(fourLevels)), zero);
        levels = _mm_sub_epi16(levels, _mm_cmpeq_epi16(levels, full)); // 255 -> 256
        levels = _mm_unpacklo_epi16(levels, levels);                   // l0 l0 l1 l1 l2 l2 l3 l3
        const __m128i levels01 = _mm_unpacklo_epi32(levels, levels);
        const __m128i levels23 = _mm_unpackhi_epi32(levels, levels);

        auto* destination = reinterpret_cast<__m128i*>(pixels + i);
        const __m128i dest = _mm_loadu_si128(destination);
        auto blendTwo = [&](__m128i dest16, __m128i level16)
        {
            const __m128i src = _mm_srli_epi16(_mm_mullo_epi16(colour, level16), 8);
            __m128i alpha = _mm_shufflelo_epi16(src, _MM_SHUFFLE(3, 3, 3, 3));
            alpha = _mm_shufflehi_epi16(alpha, _MM_SHUFFLE(3, 3, 3, 3));
            const __m128i kept = _mm_srli_epi16(_mm_mullo_epi16(dest16, _mm_sub_epi16(base, alpha)), 8);
            return _mm_add_epi16(src, kept);
        };
        const __m128i low = blendTwo(_mm_unpacklo_epi8(dest, zero), levels01);
        const __m128i high = blendTwo(_mm_unpackhi_epi8(dest, zero), levels23);
        _mm_storeu_si128(destination, _mm_packus_epi16(low, high));
    }
#endif
    for (; i < count; ++i)
        blendPixel(cover[i], pixels[i], source);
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
        slots_[static_cast<size_t>(kCharacters[a])] = static_cast<int8_t>(a);
        whitespace_[static_cast<size_t>(a)] = juce::CharacterFunctions::isWhitespace(kCharacters[a]);
        // The typeface adds each glyph's width plus its kerning with the next character.
        for (int b = 0; b <= kNumSlots; ++b)
        {
            juce::String pair = juce::String::charToString(kCharacters[a]);
            if (b < kNumSlots)
                pair += juce::String::charToString(kCharacters[b]);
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
        typeface->getGlyphPositions(juce::String::charToString(kCharacters[a]), glyphNumbers, offsets);
        glyphNumbers_[static_cast<size_t>(a)] = glyphNumbers.isEmpty() ? -1 : glyphNumbers[0];
    }
    // insertEllipsis spaces its dots by the second offset of "..".
    dotSlot_ = slots_[static_cast<size_t>('.')];
    const float dot = advances_[static_cast<size_t>(dotSlot_)][static_cast<size_t>(dotSlot_)];
    dotAdvance_ = kerning_ != 0.0f ? (dot + kerning_) * scale_ : dot * scale_;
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
            // Rows padded with uncovered pixels to whole groups of four, which blendRow
            // takes at once: an uncovered pixel blends to itself.
            const int inkWidth = right - left + 1;
            mask.width = (inkWidth + 3) / 4 * 4;
            mask.height = bottom - top + 1;
            mask.offset = static_cast<int>(coverage_.size());
            for (int y = top; y <= bottom; ++y)
            {
                const auto* row = scratch.data() + y * bounds.getWidth();
                coverage_.insert(coverage_.end(), row + left, row + right + 1);
                coverage_.insert(coverage_.end(), static_cast<size_t>(mask.width - inkWidth), uint8_t{0});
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
    // Laid out without a limit, the box of every glyph's advance ends at the pen's last place.
    Layout layout;
    if (!layOut(text, std::numeric_limits<float>::max(), layout))
        return -1.0f;
    return layout.box_.getRight();
}

bool ReadoutGlyphs::Layout::operator==(const Layout& other) const
{
    if (count_ != other.count_ || inkBox_ != other.inkBox_ || box_ != other.box_)
        return false;
    for (int i = 0; i < count_; ++i)
        if (slots_[static_cast<size_t>(i)] != other.slots_[static_cast<size_t>(i)] ||
            xs_[static_cast<size_t>(i)] != other.xs_[static_cast<size_t>(i)])
            return false;
    return true;
}

bool ReadoutGlyphs::layOut(const char* text, float maxWidth, Layout& out) const
{
    int slots[kMaxChars];
    int n = 0;
    for (; text[n] != 0; ++n)
    {
        if (n == kMaxChars)
            return false;
        slots[n] = slotOf(text[n]);
        if (slots[n] < 0)
            return false;
    }

    // Pen positions as Font::getGlyphPositions has them: unscaled advances summed, then scaled.
    float xs[kMaxChars + 1];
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

    // The line addCurtailedLineOfText builds: glyphs up to the first whose end passes the
    // width by more than a pixel; then, for a text of more than three glyphs of which three
    // fit, insertEllipsis drops glyphs from the end until three dots fit from where the last
    // dropped one started, and adds dots there while they start within the width.
    int lineSlots[kMaxGlyphs];
    float lineXs[kMaxGlyphs], lineWidths[kMaxGlyphs];
    int count = 0;
    for (int i = 0; i < n; ++i)
    {
        if (xs[i + 1] > maxWidth + 1.0f)
        {
            if (n > 3 && count >= 3)
            {
                float dotX = 0.0f;
                while (count > 0)
                {
                    dotX = lineXs[--count];
                    if (dotX + dotAdvance_ * 3 <= maxWidth)
                        break;
                }
                for (int dot = 0; dot < 3; ++dot)
                {
                    lineSlots[count] = dotSlot_;
                    lineXs[count] = dotX;
                    lineWidths[count] = dotAdvance_;
                    ++count;
                    dotX += dotAdvance_;
                    if (dotX > maxWidth)
                        break;
                }
            }
            break;
        }
        lineSlots[count] = slots[i];
        lineXs[count] = xs[i];
        lineWidths[count] = xs[i + 1] - xs[i];
        ++count;
    }

    // The boxes justifyGlyphs aligns: the union of each glyph's advance by the font's height.
    out.count_ = 0;
    out.inkBox_ = out.box_ = {};
    for (int i = 0; i < count; ++i)
    {
        const juce::Rectangle<float> bounds{lineXs[i], -ascent_, lineWidths[i], height_};
        out.box_ = out.box_.getUnion(bounds);
        if (whitespace_[static_cast<size_t>(lineSlots[i])])
            continue;
        out.inkBox_ = out.inkBox_.getUnion(bounds);
        out.slots_[static_cast<size_t>(out.count_)] = static_cast<int8_t>(lineSlots[i]);
        out.xs_[static_cast<size_t>(out.count_)] = lineXs[i];
        ++out.count_;
    }
    return true;
}

bool ReadoutGlyphs::draw(juce::Image::BitmapData& dest, juce::Rectangle<int> area, const char* text,
                         juce::Justification justification, juce::Colour colour) const
{
    Layout layout;
    return layOut(text, static_cast<float>(area.getWidth()), layout) &&
           draw(dest, area, layout, justification, colour);
}

bool ReadoutGlyphs::draw(juce::Image::BitmapData& dest, juce::Rectangle<int> area, const Layout& layout,
                         juce::Justification justification, juce::Colour colour) const
{
    const auto* brightening = findBrightening(levelMultiplierFor(colour));
    if (dest.pixelFormat != juce::Image::ARGB || brightening == nullptr)
        return false;
    if (layout.count_ == 0)
        return true;

    // justifyGlyphs: centred lines align the box of their inked glyphs, others every glyph's.
    const auto& box = justification.testFlags(juce::Justification::horizontallyJustified |
                                              juce::Justification::horizontallyCentred)
                          ? layout.inkBox_
                          : layout.box_;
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

    for (int i = 0; i < layout.count_; ++i)
    {
        int penX = 0, phase = 0;
        quantise(layout.xs_[static_cast<size_t>(i)] + deltaX, penX, phase);
        const auto& mask = brightening->masks[static_cast<size_t>(layout.slots_[static_cast<size_t>(i)])]
                                             [static_cast<size_t>(phase)];
        const int gx = penX + mask.left;
        const int gy = baseline + mask.top;
        const int x0 = std::max(gx, clip.getX()), x1 = std::min(gx + mask.width, clip.getRight());
        const int y0 = std::max(gy, clip.getY()), y1 = std::min(gy + mask.height, clip.getBottom());
        for (int y = y0; y < y1; ++y)
            blendRow(coverage_.data() + mask.offset + (y - gy) * mask.width + (x0 - gx),
                     reinterpret_cast<juce::PixelARGB*>(dest.getPixelPointer(x0, y)), x1 - x0, source);
    }
    return true;
}
