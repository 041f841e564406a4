#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace kestrelix
{
struct CheckHostParseResult;

// The check host's command line, parsed and range-checked before anything is
// loaded, so a bad argument is a usage error and never reaches a plug-in.
struct CheckHostOptions
{
    enum class Mode
    {
        help,
        info,
        process,
        compare,
        makeTone
    };

    struct ParameterSetting
    {
        juce::String id;
        float normalisedValue = 0.0f;
    };

    static constexpr double minSampleRate = 8000.0;
    static constexpr double maxSampleRate = 384000.0;
    static constexpr int maxBlockSize = 8192;
    static constexpr double maxSeconds = 60.0;

    Mode mode = Mode::help;
    juce::File plugin;
    juce::File input;
    juce::File output;
    juce::File compareA;
    juce::File compareB;
    double sampleRate = 0.0; // 0: the input file's rate, or 48 kHz without one
    int blockSize = 512;
    bool irregularBlocks = false;
    double seconds = 1.0;
    std::optional<float> maxAbs;
    std::vector<ParameterSetting> parameters;

    static CheckHostParseResult parse (const juce::StringArray& arguments);
    static juce::String usage();
};

struct CheckHostParseResult
{
    bool ok = false;
    juce::String error;
    CheckHostOptions options;
};
} // namespace kestrelix
