// The drawing kit's costs that the 30 Hz editors and window opening pay:
// the level well with 512 points (every repaint of both plug-in editors),
// parsing the eight faces (once per window) and one avatar decode (once per
// avatar text).
#include "common/ui/Avatar.h"
#include "common/ui/LevelPainters.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
void wellWith512Points (benchmark::State& state)
{
    std::vector<float> levels (512);
    for (size_t i = 0; i < levels.size(); ++i)
        levels[i] = 0.5f + 0.45f * std::sin (float (i) * 0.05f);
    juce::Image image (juce::Image::ARGB, 452, 90, true);
    juce::Graphics g (image);
    for (auto _ : state)
        kestrelix::ui::drawBoardWell (g, { 0, 0, 452, 90 }, levels.data(), int (levels.size()),
                                      kestrelix::ui::WellMode::Active);
}
BENCHMARK (wellWith512Points)->Unit (benchmark::kMicrosecond);

void parseTheEightFaces (benchmark::State& state)
{
    for (auto _ : state)
    {
        kestrelix::ui::Fonts fonts;
        benchmark::DoNotOptimize (fonts.bold.get());
    }
}
BENCHMARK (parseTheEightFaces)->Unit (benchmark::kMillisecond);

void decodeAvatar (benchmark::State& state)
{
    juce::Image picture (juce::Image::RGB, 256, 256, false);
    {
        juce::Graphics g (picture);
        g.setGradientFill (juce::ColourGradient (juce::Colours::orange, 0, 0, juce::Colours::blue, 256, 256, false));
        g.fillAll();
    }
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream (picture, png);
    const auto text = "data:image/png;base64," + juce::Base64::toBase64 (png.getData(), png.getDataSize());
    for (auto _ : state)
        benchmark::DoNotOptimize (kestrelix::ui::AvatarCache::decode (text).getWidth());
}
BENCHMARK (decodeAvatar)->Unit (benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
