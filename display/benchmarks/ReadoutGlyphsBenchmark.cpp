#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "display/QVRColours.h"
#include "display/ReadoutGlyphs.h"

// One meter read-out ("-12.34" under a bar), drawn each frame with a new level: from the
// cached glyph masks straight into the pixels, against JUCE's layout and draw through a
// Graphics context. Each iteration draws the next of 256 level texts into a 60 x 22 area of
// an ARGB image, as a strip of meters would.

namespace
{
struct ReadoutRig
{
    ReadoutRig()
    {
        for (int i = 0; i < 256; ++i)
        {
            const float level = -0.37f * static_cast<float>(i) - 0.01f;
            char buffer[16];
            std::snprintf(buffer, sizeof(buffer), "%.2f", static_cast<double>(level));
            texts.emplace_back(buffer);
            strings.add(buffer);
        }
        texts[7] = "-Inf";
        strings.set(7, "-Inf");
    }

    juce::ScopedJuceInitialiser_GUI juce;
    juce::Font font{14.0f};
    std::vector<std::string> texts;
    juce::StringArray strings;
    juce::Image image{juce::Image::ARGB, 256, 64, true, juce::SoftwareImageType()};
    const juce::Rectangle<int> area{40, 10, 60, 22};
};
} // namespace

static void BM_ReadoutCachedGlyphs(benchmark::State& state)
{
    ReadoutRig rig;
    ReadoutGlyphs glyphs(rig.font);
    glyphs.prepareColour(QVRColours::sChannelNameColor);
    juce::Image::BitmapData data(rig.image, juce::Image::BitmapData::readWrite);
    size_t i = 0;
    int drawn = 0;
    for (auto _ : state)
    {
        drawn += glyphs.draw(data, rig.area, rig.texts[i].c_str(), juce::Justification::centredBottom,
                             QVRColours::sChannelNameColor);
        i = (i + 1) & 255;
    }
    if (drawn != static_cast<int>(state.iterations()))
        state.SkipWithError("a read-out was refused");
    benchmark::DoNotOptimize(data.getPixelColour(70, 20));
}
BENCHMARK(BM_ReadoutCachedGlyphs)->Unit(benchmark::kNanosecond);

// As the meter's text part: a fresh line laid out (the text changed), justified, drawn.
static void BM_ReadoutJuceGlyphArrangement(benchmark::State& state)
{
    ReadoutRig rig;
    juce::Graphics g(rig.image);
    juce::GlyphArrangement glyphs;
    const auto& area = rig.area;
    int i = 0;
    for (auto _ : state)
    {
        glyphs.clear();
        glyphs.addCurtailedLineOfText(rig.font, rig.strings[i], 0.0f, 0.0f,
                                      static_cast<float>(area.getWidth()), true);
        glyphs.justifyGlyphs(0, glyphs.getNumGlyphs(), static_cast<float>(area.getX()),
                             static_cast<float>(area.getY()), static_cast<float>(area.getWidth()),
                             static_cast<float>(area.getHeight()), juce::Justification::centredBottom);
        g.setColour(QVRColours::sChannelNameColor);
        glyphs.draw(g);
        i = (i + 1) & 255;
    }
    benchmark::DoNotOptimize(rig.image.getPixelAt(70, 20));
}
BENCHMARK(BM_ReadoutJuceGlyphArrangement)->Unit(benchmark::kNanosecond);

// The cache's one-off cost: rasterising 16 glyphs at every phase, once for dark colours
// and once for the read-out's light grey.
static void BM_ReadoutGlyphsConstruction(benchmark::State& state)
{
    ReadoutRig rig;
    for (auto _ : state)
    {
        ReadoutGlyphs glyphs(rig.font);
        glyphs.prepareColour(QVRColours::sChannelNameColor);
        benchmark::DoNotOptimize(&glyphs);
    }
}
BENCHMARK(BM_ReadoutGlyphsConstruction)->Unit(benchmark::kMicrosecond);
