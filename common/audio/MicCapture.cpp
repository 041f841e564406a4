#include "MicCapture.h"

#include <cmath>

namespace kestrelix
{
MicCapture::~MicCapture()
{
    close();
}

void MicCapture::close()
{
    if (open.exchange (false) && deviceManager != nullptr)
    {
        deviceManager->removeAudioCallback (this);
        deviceManager->closeAudioDevice();
    }
}

void MicCapture::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    const auto deviceRate = device != nullptr ? device->getCurrentSampleRate() : 0.0;
    rate = deviceRate > 0.0 ? deviceRate : 48000.0;
    if (device != nullptr)
        mono.resize (size_t (std::max (device->getCurrentBufferSizeSamples(), 1)));
}

void MicCapture::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                                   int numOutputs, int numSamples,
                                                   const juce::AudioIODeviceCallbackContext&)
{
    for (int ch = 0; ch < numOutputs; ++ch)
        if (outputs[ch] != nullptr && numSamples > 0)
            juce::FloatVectorOperations::clear (outputs[ch], numSamples);

    if (numSamples < 1 || numInputs < 1 || ! onBlock)
        return;
    if (mono.size() < size_t (numSamples))
        mono.resize (size_t (numSamples));

    const auto scale = 1.0f / float (numInputs);
    float blockPeak = 0.0f;
    for (int i = 0; i < numSamples; ++i)
    {
        float sum = 0.0f;
        for (int ch = 0; ch < numInputs; ++ch)
            if (inputs[ch] != nullptr)
                sum += inputs[ch][i];
        mono[size_t (i)] = sum * scale;
        blockPeak = std::max (blockPeak, std::abs (mono[size_t (i)]));
    }
    peak = blockPeak;
    onBlock (mono.data(), numSamples, rate);
}

juce::StringArray MicCapture::listInputDevices()
{
    juce::StringArray names;
    juce::AudioDeviceManager manager;
    juce::OwnedArray<juce::AudioIODeviceType> types;
    manager.createAudioDeviceTypes (types);
    for (auto* type : types)
    {
        type->scanForDevices();
        names.addArray (type->getDeviceNames (true));
    }
    names.removeDuplicates (true);
    names.removeEmptyStrings (true);
    return names;
}
} // namespace kestrelix
