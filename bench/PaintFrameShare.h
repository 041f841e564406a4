#pragma once

// Times an editor's paint inside a benchmark loop and reports it as a share
// of the 33 ms frame of the editors' 30 Hz timer ("frame_share": 0.05 means
// 5 % of a frame).

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>

namespace kestrelix::bench
{
template <typename PaintOnce>
void measureFrameShare (benchmark::State& state, PaintOnce&& paintOnce)
{
    // The paint's own thread time, so a busy machine's other work does not count.
    const auto threadSeconds = []
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return double (t.tv_sec) + double (t.tv_nsec) * 1e-9;
    };
    const double start = threadSeconds();
    for (auto _ : state)
        paintOnce();
    const auto iterations = std::max<benchmark::IterationCount> (1, state.iterations());
    state.counters["frame_share"] = (threadSeconds() - start) / double (iterations) / (1.0 / 30.0);
}

// A whole editor painted into an image of its size, as its window would show
// it. Message thread.
class EditorPaint
{
public:
    EditorPaint (juce::Component& editorToPaint, int width, int height)
        : editor (editorToPaint), image (juce::Image::ARGB, width, height, true)
    {
    }

    void paintOnce()
    {
        juce::Graphics g (image);
        editor.paintEntireComponent (g, false);
    }

    // The paint's frame share over the benchmark's iterations.
    void measure (benchmark::State& state)
    {
        measureFrameShare (state, [this]
                           {
                               paintOnce();
                               benchmark::DoNotOptimize (image.getPixelAt (10, 10)); });
    }

private:
    juce::Component& editor;
    juce::Image image;
};

// The editor paint benchmarks' main: JUCE's GUI up around the runs.
inline int runPaintBenchmarks (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
} // namespace kestrelix::bench
