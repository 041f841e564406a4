/*
 * Captures a microphone as mono blocks. Once a device manager opens a device with this object as
 * its callback, audioDeviceAboutToStart takes the rate and sizes the mix buffer. Each device
 * callback then averages the input channels into that buffer, passes it to onBlock in pieces, and
 * records the block's peak. close unregisters and closes the device at most once, and the
 * device-name helpers use a temporary manager of their own.
 */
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
    // exchange lets only the first call after opening tear down, so the destructor after an
    // explicit close does nothing.
    if (open.exchange (false) && deviceManager != nullptr)
    {
        deviceManager->removeAudioCallback (this);
        deviceManager->closeAudioDevice();
    }
}

void MicCapture::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    const auto deviceRate = device != nullptr ? device->getCurrentSampleRate() : 0.0;
    // A null device or a reported rate of 0 falls back to 48000.
    rate = deviceRate > 0.0 ? deviceRate : 48000.0;
    // The callback must not allocate, so the buffer is sized here for the
    // largest block this device may hand over.
    int largest = 1;
    if (device != nullptr)
    {
        largest = std::max (largest, device->getCurrentBufferSizeSamples());
        for (const auto size : device->getAvailableBufferSizes())
            largest = std::max (largest, size);
    }
    // largest is at least 1, so the piece length in the callback is never 0 and its loop always
    // advances.
    mono.assign (size_t (largest), 0.0f);
}

void MicCapture::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                                   int numOutputs, int numSamples,
                                                   const juce::AudioIODeviceCallbackContext&)
{
    // Every output channel is cleared, so the device plays silence.
    for (int ch = 0; ch < numOutputs; ++ch)
        if (outputs[ch] != nullptr && numSamples > 0)
            juce::FloatVectorOperations::clear (outputs[ch], numSamples);

    if (numSamples < 1 || numInputs < 1 || ! onBlock)
        return;
    if (mono.empty()) // no device started: nowhere to mix into without allocating
        return;

    // Averages rather than sums: inputs of 0.5 and 0.3 give 0.4. A null channel adds nothing but
    // still counts in the divisor.
    const auto scale = 1.0f / float (numInputs);
    const auto piece = int (mono.size());
    float blockPeak = 0.0f;
    // For example, 1000 samples with a 256-sample buffer give onBlock calls of 256, 256, 256 and
    // 232.
    for (int start = 0; start < numSamples; start += piece)
    {
        const auto count = std::min (piece, numSamples - start);
        for (int i = 0; i < count; ++i)
        {
            float sum = 0.0f;
            for (int ch = 0; ch < numInputs; ++ch)
                if (inputs[ch] != nullptr)
                    sum += inputs[ch][start + i];
            mono[size_t (i)] = sum * scale;
            blockPeak = std::max (blockPeak, std::abs (mono[size_t (i)]));
        }
        onBlock (mono.data(), count, rate);
    }
    // The stored peak covers every piece of this block, not just the last one handed on.
    peak.store (blockPeak, std::memory_order_relaxed);
}

juce::StringArray MicCapture::listInputDevices()
{
    juce::Array<juce::StringArray> perType;
    juce::AudioDeviceManager manager;
    juce::OwnedArray<juce::AudioIODeviceType> types;
    manager.createAudioDeviceTypes (types);
    for (auto* type : types)
    {
        type->scanForDevices();
        perType.add (type->getDeviceNames (true));
    }
    return mergeDeviceNames (perType);
}

juce::StringArray MicCapture::mergeDeviceNames (const juce::Array<juce::StringArray>& perType)
{
    juce::StringArray names;
    for (const auto& list : perType)
        names.addArray (list);
    // true ignores case, so the first spelling met is kept; removeEmptyStrings(true) also drops
    // names made only of whitespace.
    names.removeDuplicates (true);
    names.removeEmptyStrings (true);
    return names;
}
} // namespace kestrelix
