#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace kestrelix
{
// The talk-out microphone of both plug-ins: an audio-device callback on a
// device manager of its own that mixes the input channels to mono and hands
// each block, with the device's rate, to its owner's onBlock. Neither plug-in
// opens the device, so no block is delivered; the device manager is only
// created when something does open it.
class MicCapture : public juce::AudioIODeviceCallback
{
public:
    using BlockCallback = std::function<void (const float* mono, int count, double rate)>;

    MicCapture() = default;
    ~MicCapture() override;

    // Device audio thread. Allocates nothing: a block longer than the buffer
    // sized at start is handed on in pieces of that size.
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    // Before the device's callbacks begin: takes the device's rate and sizes
    // the mono buffer for the largest block the device may deliver.
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override {}

    // Unregisters and closes the device if it was opened; safe when closed.
    void close();

    bool isOpen() const noexcept { return open.load(); }
    double getRate() const noexcept { return rate; }
    // Any thread: the largest absolute mono sample of the last block.
    float getPeak() const noexcept { return peak.load (std::memory_order_relaxed); }

    // Names of all audio input devices, duplicates (ignoring case) and blanks removed.
    static juce::StringArray listInputDevices();
    // The names of several device types as one list: the first spelling of a
    // name (ignoring case) stays, empty and blank names go.
    static juce::StringArray mergeDeviceNames (const juce::Array<juce::StringArray>& perType);

    BlockCallback onBlock;
    juce::String deviceName;

private:
    std::unique_ptr<juce::AudioDeviceManager> deviceManager;
    std::vector<float> mono;
    std::atomic<bool> open { false };
    double rate = 48000.0;
    std::atomic<float> peak { 0.0f }; // written by the device thread, read by the editor's timer
};
} // namespace kestrelix
