/*
 * Builds a JSON-style object for one loaded plug-in from its description and its live instance.
 * The object holds identity fields, latency, each input and output bus, the mono and stereo
 * main-bus layouts it accepts, and its parameters. Each helper returns a var holding an array of
 * DynamicObject entries, and describe nests these under named properties. Parameters whose names
 * mark them as MIDI CC mappings are left out of the list and only counted, in a second pass over
 * the same parameters.
 */
#include "PluginInfo.h"

namespace kestrelix
{
namespace
{
    juce::var describeBuses (juce::AudioProcessor& plugin, bool isInput)
    {
        juce::Array<juce::var> buses;

        for (int i = 0; i < plugin.getBusCount (isInput); ++i)
        {
            auto* bus = plugin.getBus (isInput, i);
            // The var made from this object holds it by reference count, so the raw new needs no
            // matching delete.
            auto* entry = new juce::DynamicObject();
            entry->setProperty ("name", bus->getName());
            entry->setProperty ("layout", bus->getCurrentLayout().getDescription());
            entry->setProperty ("channels", bus->getNumberOfChannels());
            entry->setProperty ("enabled", bus->isEnabled());
            buses.add (juce::var (entry));
        }

        return buses;
    }

    // Main-bus layouts among disabled/mono/stereo that the plug-in accepts,
    // as {"in": channels, "out": channels}.
    juce::var describeMainLayouts (juce::AudioProcessor& plugin)
    {
        juce::Array<juce::var> accepted;
        const juce::AudioChannelSet candidates[] = { juce::AudioChannelSet::disabled(),
                                                     juce::AudioChannelSet::mono(),
                                                     juce::AudioChannelSet::stereo() };
        const bool hasInput = plugin.getBusCount (true) > 0;
        const bool hasOutput = plugin.getBusCount (false) > 0;

        for (const auto& in : candidates)
        {
            // Without an input bus, only the disabled input is tried, and it is reported as 0
            // channels.
            if (! hasInput && in != juce::AudioChannelSet::disabled())
                continue;

            for (const auto& out : candidates)
            {
                // Disabled outputs are never offered, and a plug-in without an output bus gets an
                // empty list.
                if (! hasOutput || out == juce::AudioChannelSet::disabled())
                    continue;

                // This is a copy of the current layout with only the main buses changed, and
                // checkBusesLayoutSupported is only asked about it, so the plug-in's own layout
                // stays as it is.
                auto layout = plugin.getBusesLayout();
                if (hasInput)
                    layout.getChannelSet (true, 0) = in;
                layout.getChannelSet (false, 0) = out;

                // For example, an effect that accepts only stereo to stereo yields the single
                // entry {"in": 2, "out": 2}.
                if (plugin.checkBusesLayoutSupported (layout))
                {
                    auto* entry = new juce::DynamicObject();
                    entry->setProperty ("in", in.size());
                    entry->setProperty ("out", out.size());
                    accepted.add (juce::var (entry));
                }
            }
        }

        return accepted;
    }

    // JUCE's VST3 wrapper gives an instrument 2048 "MIDI CC ch|cc" parameters
    // of its own; they are counted, not listed.
    bool isMidiControllerMapping (juce::AudioProcessorParameter& parameter)
    {
        // Matches on the name prefix only, with the name cut to 256 characters, so any other
        // parameter whose name starts with the same text is also treated as a mapping.
        return parameter.getName (256).startsWith ("MIDI CC ");
    }

    juce::var describeParameters (juce::AudioProcessor& plugin)
    {
        juce::Array<juce::var> parameters;

        for (auto* parameter : plugin.getParameters())
        {
            if (isMidiControllerMapping (*parameter))
                continue;

            auto* entry = new juce::DynamicObject();
            auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter);
            // Parameters without a hosted ID fall back to their index as a string, so the id
            // property is always a string.
            entry->setProperty ("id", hosted != nullptr ? hosted->getParameterID() : juce::String (parameter->getParameterIndex()));
            entry->setProperty ("name", parameter->getName (256));
            entry->setProperty ("default", parameter->getDefaultValue());
            entry->setProperty ("value", parameter->getValue());
            entry->setProperty ("text", parameter->getCurrentValueAsText());
            entry->setProperty ("label", parameter->getLabel());
            entry->setProperty ("steps", parameter->getNumSteps());
            entry->setProperty ("boolean", parameter->isBoolean());
            parameters.add (juce::var (entry));
        }

        return parameters;
    }
} // namespace

juce::var PluginInfo::describe (juce::AudioPluginInstance& plugin, const juce::PluginDescription& description)
{
    auto* info = new juce::DynamicObject();
    info->setProperty ("name", description.name);
    info->setProperty ("manufacturer", description.manufacturerName);
    info->setProperty ("version", description.version);
    info->setProperty ("format", description.pluginFormatName);
    info->setProperty ("category", description.category);
    info->setProperty ("identifier", description.fileOrIdentifier);
    info->setProperty ("instrument", description.isInstrument);
    info->setProperty ("latencySamples", plugin.getLatencySamples());
    info->setProperty ("inputs", describeBuses (plugin, true));
    info->setProperty ("outputs", describeBuses (plugin, false));
    info->setProperty ("mainLayouts", describeMainLayouts (plugin));
    info->setProperty ("parameters", describeParameters (plugin));

    // The total of the skipped mappings, so the report still shows how many the parameter list
    // leaves out.
    int midiControllerParameters = 0;
    for (auto* parameter : plugin.getParameters())
        midiControllerParameters += isMidiControllerMapping (*parameter) ? 1 : 0;

    info->setProperty ("midiControllerParameters", midiControllerParameters);
    return juce::var (info);
}
} // namespace kestrelix
