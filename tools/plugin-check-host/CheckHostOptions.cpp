/*
 * Turns the check host's argument list into options, returning either ok with those options or an
 * error message shown with the usage text. One pass walks the arguments. Flags without values are
 * handled first, and every other argument takes the next word as its value. Numbers are checked
 * against the header's limits, several mode flags must agree, and with no mode flag the mode is
 * inferred. The files each mode requires are checked last.
 */
#include "CheckHostOptions.h"

#include <cmath>

namespace kestrelix
{
namespace
{
    // Only digits, signs, a point and exponent letters pass the filter, so "48k" or "nan" is
    // refused. The finite check then drops overflowed values such as "1e999".
    std::optional<double> parseNumber (const juce::String& text)
    {
        const auto trimmed = text.trim();

        if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789.-+eE"))
            return std::nullopt;

        const auto value = trimmed.getDoubleValue();

        if (! std::isfinite (value))
            return std::nullopt;

        return value;
    }

    // Digits only, so signs and points are refused. At most nine digits keeps the value below
    // 10^9, inside int range. "-5" therefore fails here rather than in the range check.
    std::optional<int> parseInteger (const juce::String& text)
    {
        const auto trimmed = text.trim();

        if (trimmed.isEmpty() || trimmed.length() > 9 || ! trimmed.containsOnly ("0123456789"))
            return std::nullopt;

        return trimmed.getIntValue();
    }

    // ok stays false, so the result reads as an error.
    CheckHostParseResult failure (const juce::String& message)
    {
        CheckHostParseResult result;
        result.error = message;
        return result;
    }
} // namespace

CheckHostParseResult CheckHostOptions::parse (const juce::StringArray& arguments)
{
    CheckHostParseResult result;
    auto& options = result.options;
    // Tells a mode chosen by a flag apart from the help default.
    bool modeChosen = false;

    // Repeating the same mode flag is allowed, but a different second mode fails: "--info --info"
    // passes, while "--info --compare a b" fails.
    const auto chooseMode = [&] (Mode mode)
    {
        if (modeChosen && options.mode != mode)
            return false;

        options.mode = mode;
        modeChosen = true;
        return true;
    };

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        const auto value = hasValue ? arguments[i + 1] : juce::String();

        // A following word that starts with "--" is not taken as a value. So "--out --rate"
        // reports that --out needs a value instead of naming the output file "--rate".
        const auto needsValue = [&]
        { return hasValue && ! value.startsWith ("--"); };

        if (argument == "--help" || argument == "-h")
        {
            // Help returns at once, so arguments after it are never checked.
            options.mode = Mode::help;
            result.ok = true;
            return result;
        }

        if (argument == "--info")
        {
            if (! chooseMode (Mode::info))
                return failure ("--info cannot be combined with another mode");
            continue;
        }

        if (argument == "--irregular")
        {
            options.irregularBlocks = true;
            continue;
        }

        if (argument == "--compare")
        {
            // Both file names are taken as given, even when they start with "--", and i then skips
            // over them.
            if (i + 2 >= arguments.size())
                return failure ("--compare needs two files");
            if (! chooseMode (Mode::compare))
                return failure ("--compare cannot be combined with another mode");
            options.compareA = juce::File::getCurrentWorkingDirectory().getChildFile (arguments[i + 1]);
            options.compareB = juce::File::getCurrentWorkingDirectory().getChildFile (arguments[i + 2]);
            i += 2;
            continue;
        }

        // Every argument other than the flags above reaches this check before its name is
        // examined. So a trailing "--bogus" is reported as needing a value, while "--bogus x" is
        // reported as unknown.
        if (! needsValue())
            return failure (argument.startsWith ("--") ? argument + " needs a value" : "unknown argument: " + argument);

        // Consumes the value word.
        ++i;

        if (argument == "--plugin")
        {
            options.plugin = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        }
        else if (argument == "--in")
        {
            options.input = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        }
        else if (argument == "--out")
        {
            options.output = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        }
        else if (argument == "--make-tone")
        {
            if (! chooseMode (Mode::makeTone))
                return failure ("--make-tone cannot be combined with another mode");
            // Writes the same field as --out, so whichever of the two comes later wins.
            options.output = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        }
        else if (argument == "--rate")
        {
            const auto rate = parseNumber (value);
            // 0, the field's default meaning "use the input's rate", cannot be given here; 48000
            // passes.
            if (! rate || *rate < minSampleRate || *rate > maxSampleRate)
                return failure ("--rate must be between 8000 and 384000");
            options.sampleRate = *rate;
        }
        else if (argument == "--block")
        {
            const auto block = parseInteger (value);
            if (! block || *block < 1 || *block > maxBlockSize)
                return failure ("--block must be between 1 and " + juce::String (maxBlockSize));
            options.blockSize = *block;
        }
        else if (argument == "--seconds")
        {
            const auto seconds = parseNumber (value);
            if (! seconds || *seconds <= 0.0 || *seconds > maxSeconds)
                return failure ("--seconds must be above 0 and at most " + juce::String (maxSeconds));
            options.seconds = *seconds;
        }
        else if (argument == "--max-abs")
        {
            const auto limit = parseNumber (value);
            // Any number of at least zero is accepted, with no upper bound.
            if (! limit || *limit < 0.0)
                return failure ("--max-abs must be a number of at least 0");
            options.maxAbs = static_cast<float> (*limit);
        }
        else if (argument == "--param")
        {
            // For "gain=0.5" the id is "gain" and the value 0.5. Text without "=" fails. A
            // repeated id is stored twice and applied in order.
            const auto id = value.upToFirstOccurrenceOf ("=", false, false).trim();
            const auto normalised = parseNumber (value.fromFirstOccurrenceOf ("=", false, false));
            if (id.isEmpty() || ! value.containsChar ('=') || ! normalised || *normalised < 0.0 || *normalised > 1.0)
                return failure ("--param takes id=value with a normalised value from 0 to 1");
            options.parameters.push_back ({ id, static_cast<float> (*normalised) });
        }
        else
        {
            return failure ("unknown argument: " + argument);
        }
    }

    // With no mode flag, naming a plug-in or an output implies process; with neither, the tool
    // shows help. So "--out x.wav" alone becomes process and then fails for lack of --plugin.
    if (! modeChosen)
        options.mode = options.output != juce::File() || options.plugin != juce::File() ? Mode::process : Mode::help;

    if ((options.mode == Mode::info || options.mode == Mode::process) && options.plugin == juce::File())
        return failure ("--plugin is required");

    // --in stays optional because processing without it uses a test tone.
    if (options.mode == Mode::process && options.output == juce::File())
        return failure ("--out is required");

    result.ok = true;
    return result;
}

// The exit codes listed here are the ExitCode values returned by the host's run.
juce::String CheckHostOptions::usage()
{
    return "usage:\n"
           "  tessane-check-host --plugin BUNDLE --info [--param id=normalised ...]\n"
           "  tessane-check-host --plugin BUNDLE [--in in.wav] --out out.wav [--rate HZ] [--block N]\n"
           "                     [--irregular] [--seconds S] [--param id=normalised ...] [--max-abs LIMIT]\n"
           "  tessane-check-host --compare a.wav b.wav\n"
           "  tessane-check-host --make-tone out.wav [--rate HZ] [--seconds S]\n"
           "BUNDLE is a .vst3 or .lv2 bundle. Without --in, a plug-in with inputs gets a test tone.\n"
           "Exit codes: 0 ok, 1 usage, 2 load failure, 3 non-finite output, 4 output above --max-abs,\n"
           "            5 file error, 6 files differ.\n";
}
} // namespace kestrelix
