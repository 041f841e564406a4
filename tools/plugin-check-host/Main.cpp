// tessane-check-host: loads a built VST3 or LV2 bundle through JUCE's hosting
// formats and runs audio through it offline. Used by the real-binary tests,
// because Debian's lv2apply refuses JUCE's LV2 atom ports.
#include "CheckHostOptions.h"
#include "OfflineRenderer.h"
#include "PluginHost.h"
#include "PluginInfo.h"
#include "TestSignal.h"
#include "WavFiles.h"

#include <cmath>
#include <iostream>

namespace kestrelix
{
namespace
{
    // Each path through run returns one of these codes.
    enum ExitCode
    {
        exitOk = 0,
        exitUsage = 1,
        exitLoadFailure = 2,
        exitNonFinite = 3,
        exitAboveLimit = 4,
        exitFileError = 5,
        exitFilesDiffer = 6
    };

    // Prints to stderr with the tool's prefix and returns code, so callers can write return
    // fail(...).
    int fail (int code, const juce::String& message)
    {
        std::cerr << "tessane-check-host: " << message << std::endl;
        return code;
    }

    // The number JUCE's VST3 wrapper makes of a parameter id: its string hash
    // with the sign bit cleared.
    juce::String vst3NumberOf (const juce::String& parameterId)
    {
        return juce::String (static_cast<juce::uint32> (parameterId.hashCode()) & 0x7fffffffu);
    }

    // A parameter is named by the plug-in's own id ("stream"), which is the
    // last segment of an LV2 parameter URI and hashes to the VST3 number, by
    // the host-side id itself, or by its name.
    juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& plugin, const juce::String& key)
    {
        // Returns the first parameter that matches any of the four forms, in parameter order.
        // Parameters that are not HostedAudioProcessorParameter have an empty id and can match
        // only by name.
        for (auto* parameter : plugin.getParameters())
        {
            const auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter);
            const auto id = hosted != nullptr ? hosted->getParameterID() : juce::String();
            const auto lastSegment = id.fromLastOccurrenceOf (":", false, false);

            if (id == key || lastSegment == key || id == vst3NumberOf (key) || parameter->getName (256).equalsIgnoreCase (key))
                return parameter;
        }

        return nullptr;
    }

    bool applyParameters (juce::AudioProcessor& plugin, const CheckHostOptions& options, juce::String& error)
    {
        // Applies settings in command-line order, so a repeated id ends at its last value. Stops
        // at the first unknown id, leaving earlier settings applied.
        for (const auto& setting : options.parameters)
        {
            auto* parameter = findParameter (plugin, setting.id);

            if (parameter == nullptr)
            {
                error = "no parameter " + setting.id + " (see --info)";
                return false;
            }

            parameter->setValueNotifyingHost (setting.normalisedValue);
        }

        return true;
    }

    int compareFiles (const CheckHostOptions& options)
    {
        const auto a = WavFiles::read (options.compareA);
        const auto b = WavFiles::read (options.compareB);

        // When both files fail to read, a's error is the one reported.
        if (! a.ok || ! b.ok)
            return fail (exitFileError, a.ok ? b.error : a.error);

        const auto comparison = WavFiles::compare (a.audio, b.audio);

        if (! comparison.identical)
            return fail (exitFilesDiffer, "files differ: " + comparison.difference);

        std::cout << "identical" << std::endl;
        return exitOk;
    }

    int makeTone (const CheckHostOptions& options)
    {
        WavFiles::Audio audio;
        audio.sampleRate = options.sampleRate > 0.0 ? options.sampleRate : 48000.0;
        // Always two channels. For example, 0.5 s at 44100 Hz rounds to 22050 frames, and at least
        // one frame is always made.
        audio.samples = TestSignal::tone (2, juce::jmax (1, juce::roundToInt (options.seconds * audio.sampleRate)), audio.sampleRate);

        juce::String error;
        return WavFiles::writeFloat (options.output, audio, error) ? exitOk : fail (exitFileError, error);
    }

    int process (const CheckHostOptions& options)
    {
        WavFiles::Audio input;
        // Without --rate or --in the rate is 48 kHz; an input file's rate replaces it below.
        double rate = options.sampleRate > 0.0 ? options.sampleRate : 48000.0;

        if (options.input != juce::File())
        {
            auto read = WavFiles::read (options.input);

            if (! read.ok)
                return fail (exitFileError, read.error);

            // No resampling here: a rate mismatch would test something else.
            if (options.sampleRate > 0.0 && read.audio.sampleRate != options.sampleRate)
                return fail (exitUsage, "the input is " + juce::String (read.audio.sampleRate) + " Hz but --rate asks for "
                                            + juce::String (options.sampleRate));

            input = std::move (read.audio);
            rate = input.sampleRate;
        }

        PluginHost host;

        // The plug-in is prepared at the final rate, which equals the file's rate when --in is
        // given.
        if (! host.load (options.plugin, rate, options.blockSize))
            return fail (exitLoadFailure, host.lastError());

        auto& plugin = *host.instance();
        // Buses are enabled before parameters are set and audio is rendered, so the channel counts
        // used below include every bus.
        plugin.enableAllBuses();
        juce::String error;

        if (! applyParameters (plugin, options, error))
            return fail (exitUsage, error);

        // An input file's length decides the frame count; otherwise it is seconds times rate, so 1
        // s at 48000 Hz gives 48000 frames.
        const int frames = input.samples.getNumSamples() > 0 ? input.samples.getNumSamples()
                                                             : juce::jmax (1, juce::roundToInt (options.seconds * rate));

        // A plug-in with inputs but no file gets a tone with one channel per input. A plug-in with
        // no inputs gets an empty buffer.
        if (input.samples.getNumSamples() == 0 && plugin.getTotalNumInputChannels() > 0)
            input.samples = TestSignal::tone (plugin.getTotalNumInputChannels(), frames, rate);

        auto result = OfflineRenderer::render (plugin, input.samples, frames, rate, options.blockSize, options.irregularBlocks);

        WavFiles::Audio output { std::move (result.output), rate };

        // The file is written before the checks below, so a failing run still leaves its audio for
        // inspection.
        if (! WavFiles::writeFloat (options.output, output, error))
            return fail (exitFileError, error);

        // juce::var takes ownership of the DynamicObject through reference counting. The summary
        // is printed to stdout even when the run then fails.
        auto* summary = new juce::DynamicObject();
        summary->setProperty ("frames", frames);
        summary->setProperty ("channels", output.samples.getNumChannels());
        summary->setProperty ("sampleRate", rate);
        summary->setProperty ("finite", result.finite);
        summary->setProperty ("maxAbs", result.maxAbs);
        std::cout << juce::JSON::toString (juce::var (summary), true) << std::endl;

        // Non-finite output is checked before the peak, so it gives exit 3 even when the peak is
        // also above the limit.
        if (! result.finite)
            return fail (exitNonFinite, "non-finite output at " + result.firstNonFinite);

        if (options.maxAbs && result.maxAbs > *options.maxAbs)
            return fail (exitAboveLimit, "output peak " + juce::String (result.maxAbs, 9) + " is above "
                                             + juce::String (*options.maxAbs, 9));

        return exitOk;
    }

    int info (const CheckHostOptions& options)
    {
        PluginHost host;
        const double rate = options.sampleRate > 0.0 ? options.sampleRate : 48000.0;

        if (! host.load (options.plugin, rate, options.blockSize))
            return fail (exitLoadFailure, host.lastError());

        // Settings given with --info show how the plug-in itself reads them.
        juce::String error;

        // Settings are applied before describe, so the reported values reflect them.
        if (! applyParameters (*host.instance(), options, error))
            return fail (exitUsage, error);

        std::cout << juce::JSON::toString (PluginInfo::describe (*host.instance(), host.description())) << std::endl;
        return exitOk;
    }

    int run (const juce::StringArray& arguments)
    {
        const auto parsed = CheckHostOptions::parse (arguments);

        if (! parsed.ok)
        {
            // The usage text goes to stderr before the specific error.
            std::cerr << CheckHostOptions::usage();
            return fail (exitUsage, parsed.error);
        }

        switch (parsed.options.mode)
        {
            case CheckHostOptions::Mode::info:
                return info (parsed.options);
            case CheckHostOptions::Mode::process:
                return process (parsed.options);
            case CheckHostOptions::Mode::compare:
                return compareFiles (parsed.options);
            case CheckHostOptions::Mode::makeTone:
                return makeTone (parsed.options);
            case CheckHostOptions::Mode::help:
                // Help leaves the switch and prints the usage text to stdout with exit 0.
                break;
        }

        std::cout << CheckHostOptions::usage();
        return exitOk;
    }
} // namespace
} // namespace kestrelix

int main (int argc, char* argv[])
{
    // Hosting needs a message thread: this one.
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray arguments;
    // Starts at 1 to skip the program name.
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    return kestrelix::run (arguments);
}
