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

    // Device audio thread.
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    // Device audio thread.
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override {}

    // Unregisters and closes the device if it was opened; safe when closed.
    void close();

    bool isOpen() const noexcept { return open.load(); }
    double getRate() const noexcept { return rate; }
    float getPeak() const noexcept { return peak; }

    // Names of all audio input devices, duplicates (ignoring case) and blanks removed.
    static juce::StringArray listInputDevices();

    BlockCallback onBlock;
    juce::String deviceName;

private:
    std::unique_ptr<juce::AudioDeviceManager> deviceManager;
    std::vector<float> mono;
    std::atomic<bool> open { false };
    double rate = 48000.0;
    float peak = 0.0f;
};
} // namespace kestrelix
