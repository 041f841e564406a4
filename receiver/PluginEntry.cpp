/*
 * Host entry point that creates a new Receiver processor for each plugin instance.
 */
#include "ReceiverProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new kestrelix::ReceiverProcessor();
}
