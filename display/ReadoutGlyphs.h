#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <juce_graphics/juce_graphics.h>

// Draws a short one-line numeric read-out ("-12.34", "0.00", "-Inf", "+3.50") straight into
// the pixels of an ARGB image, without a juce::Graphics context: a meter's read-out changes
// every frame, and laying it out and drawing it through JUCE costs more than the rest of the
// strip. The glyphs of "0123456789-.+Inf" and space are rasterised once by JUCE's own renderer
// at kPhases horizontal sub-pixel phases and kept as coverage masks. layOut() places them as
// GlyphArrangement::addCurtailedLineOfText does with an ellipsis (cut where the next pen
// position passes the width by more than a pixel, trailing glyphs replaced by up to three
// dots); draw() justifies that line as justifyGlyphs would, rounds each pen position to the
// nearest phase, and blends the colour over the pixels as JUCE's software renderer does
// (premultiplied source-over).
//
// A read-out too narrow for its text shows the same few glyphs for many texts: comparing the
// Layouts tells whether anything visible changed.
//
// JUCE draws light text (brightness above 0.5) bolder: it scales the coverage of the glyph's
// edge runs before they are spread over pixels, which no per-pixel scaling reproduces. So the
// masks are kept per brightening: those of dark colours are made by the constructor, those of
// a light colour by prepareColour(); draw() refuses a light colour that was not prepared.
//
// Message thread only: layOut() and draw() change nothing, but the object is not built for
// sharing between threads and JUCE's font machinery (used by the constructor and
// prepareColour) is not thread-safe.
class ReadoutGlyphs
{
public:
    static constexpr int kPhases = 16;               // sub-pixel pen positions per pixel
    static constexpr int kMaxChars = 32;             // longer texts are refused
    static constexpr int kMaxGlyphs = kMaxChars + 1; // a curtailed line may gain one (dots)

    // One line as addCurtailedLineOfText(font, text, 0, 0, maxWidth, true) lays it out: the
    // glyphs that leave ink, each with its pen x, and the boxes justifyGlyphs aligns (the
    // glyphs without spaces, and with them). Fixed size and copyable; equal Layouts draw the
    // same pixels into the same area.
    class Layout
    {
    public:
        int size() const { return count_; } // glyphs that leave ink, in order
        char character(int i) const { return kCharacters[slots_[static_cast<size_t>(i)]]; }
        float x(int i) const { return xs_[static_cast<size_t>(i)]; } // pen x from the line's start
        bool operator==(const Layout& other) const;
        bool operator!=(const Layout& other) const { return !(*this == other); }

    private:
        friend class ReadoutGlyphs;
        int count_ = 0;
        std::array<int8_t, kMaxGlyphs> slots_{};
        std::array<float, kMaxGlyphs> xs_{};
        juce::Rectangle<float> inkBox_, box_;
    };

    explicit ReadoutGlyphs(const juce::Font& font);

    // Makes the masks that text of this colour needs, if it has none yet (allocates; colours
    // of brightness 0.5 or less need none).
    void prepareColour(juce::Colour colour);
    bool isPrepared(juce::Colour colour) const;

    // Lays `text` (NUL-terminated) out on one line curtailed to `maxWidth` pixels, with
    // JUCE's ellipsis. Returns false, leaving `out` unchanged, when a character is not cached
    // or the text is longer than kMaxChars. Never allocates.
    bool layOut(const char* text, float maxWidth, Layout& out) const;

    // Places `layout` in `area` (image coordinates) by JUCE's justifyGlyphs rule, clips it to
    // `area` and to the image, and blends `colour` over the pixels. `area` should be as wide
    // as the width the line was laid out to, as for JUCE's drawText. Returns false and draws
    // nothing when `dest` is not ARGB or `colour` is light and was not prepared. Never
    // allocates.
    bool draw(juce::Image::BitmapData& dest, juce::Rectangle<int> area, const Layout& layout,
              juce::Justification justification, juce::Colour colour) const;

    // layOut() to the width of `area`, then draw(); false when either refuses. Empty or
    // all-space texts draw nothing and return true.
    bool draw(juce::Image::BitmapData& dest, juce::Rectangle<int> area, const char* text,
              juce::Justification justification, juce::Colour colour) const;

    // The pen advance JUCE gives `text` (without curtailing), or a negative value when a
    // character is not cached or the text is longer than kMaxChars.
    float getTextWidth(const char* text) const;

private:
    static constexpr int kNumSlots = 17; // the characters cached, in slot order:
    static constexpr char kCharacters[kNumSlots + 1] = "0123456789-.+Inf ";
    static constexpr int kEndSlot = kNumSlots; // "no next character" for the advances
    struct Mask
    {
        int left = 0, top = 0; // of the first mask pixel, relative to pen x and baseline
        int width = 0, height = 0;
        int offset = 0; // into coverage_
    };

    using MaskSet = std::array<std::array<Mask, kPhases>, kNumSlots>;
    struct Brightening
    {
        int multiplier = 256; // JUCE's level multiplier in 1/256 (256: unchanged)
        MaskSet masks;
    };

    int slotOf(char c) const;
    void addBrightening(juce::Colour colour);
    const Brightening* findBrightening(int multiplier) const;

    juce::Font font_;
    float ascent_ = 0.0f, height_ = 0.0f, kerning_ = 0.0f, scale_ = 0.0f;
    float dotAdvance_ = 0.0f; // of an ellipsis dot, as Font::getGlyphPositions("..") has it
    int dotSlot_ = 0;
    std::array<int8_t, 128> slots_{};
    std::array<bool, kNumSlots> whitespace_{};
    // Unscaled advance of a slot's glyph when followed by another slot (or by kEndSlot):
    // the typeface's width plus its kerning pair, summed as the typeface sums them.
    std::array<std::array<float, kNumSlots + 1>, kNumSlots> advances_{};
    std::array<int, kNumSlots> glyphNumbers_{};
    std::vector<Brightening> brightenings_;
    std::vector<uint8_t> coverage_;
};
