/*
 * JUCE plugin entry point: returns a new Sender processor, which the host then owns.
 */
#include "KestrelixProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new kestrelix::KestrelixProcessor();
}
