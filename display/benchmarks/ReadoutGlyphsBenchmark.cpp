#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "display/QVRColours.h"
#include "display/ReadoutGlyphs.h"

// One meter read-out ("-12.34" under a bar), drawn each frame with a new level: from the
// cached glyph masks straight into the pixels, against JUCE's layout and draw through a
// Graphics context. Each iteration draws the next of 256 level texts into a 60 x 22 area of
// an ARGB image, as a strip of meters would; the curtailed cases use a 12 px area, as 256
// stereo strips in a 1920 px window have, where JUCE shows "-1" or "-..." for most levels.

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
    const juce::Rectangle<int> narrow{40, 10, 12, 22};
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
// Argument: the area's width.
static void BM_ReadoutJuceGlyphArrangement(benchmark::State& state)
{
    ReadoutRig rig;
    juce::Graphics g(rig.image);
    juce::GlyphArrangement glyphs;
    const auto area = rig.area.withWidth(static_cast<int>(state.range(0)));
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
BENCHMARK(BM_ReadoutJuceGlyphArrangement)->Arg(60)->Arg(12)->Unit(benchmark::kNanosecond);

// Curtailed: laying out the next level's text to the narrow width, as a meter would at each
// tick to learn whether its read-out looks any different.
static void BM_ReadoutLayOutCurtailed(benchmark::State& state)
{
    ReadoutRig rig;
    ReadoutGlyphs glyphs(rig.font);
    ReadoutGlyphs::Layout layout, previous;
    const auto width = static_cast<float>(rig.narrow.getWidth());
    size_t i = 0;
    int changes = 0;
    for (auto _ : state)
    {
        glyphs.layOut(rig.texts[i].c_str(), width, layout);
        changes += layout != previous;
        previous = layout;
        i = (i + 1) & 255;
    }
    state.counters["changed"] =
        benchmark::Counter(static_cast<double>(changes) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ReadoutLayOutCurtailed)->Unit(benchmark::kNanosecond);

// Curtailed: drawing a laid-out read-out ("-1" and the like) into the narrow area.
static void BM_ReadoutDrawLayoutCurtailed(benchmark::State& state)
{
    ReadoutRig rig;
    ReadoutGlyphs glyphs(rig.font);
    glyphs.prepareColour(QVRColours::sChannelNameColor);
    std::vector<ReadoutGlyphs::Layout> layouts(rig.texts.size());
    for (size_t t = 0; t < layouts.size(); ++t)
        glyphs.layOut(rig.texts[t].c_str(), static_cast<float>(rig.narrow.getWidth()), layouts[t]);
    juce::Image::BitmapData data(rig.image, juce::Image::BitmapData::readWrite);
    size_t i = 0;
    int drawn = 0;
    for (auto _ : state)
    {
        drawn += glyphs.draw(data, rig.narrow, layouts[i], juce::Justification::centredBottom,
                             QVRColours::sChannelNameColor);
        i = (i + 1) & 255;
    }
    if (drawn != static_cast<int>(state.iterations()))
        state.SkipWithError("a read-out was refused");
    benchmark::DoNotOptimize(data.getPixelColour(45, 20));
}
BENCHMARK(BM_ReadoutDrawLayoutCurtailed)->Unit(benchmark::kNanosecond);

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
