#pragma once

#include "ReceiverEngine.h"
#include "StreamResampler.h"

#include "common/audio/MicCapture.h"
#include "common/audio/PluginProcessor.h"
#include "common/rt/DuckingGain.h"
#include "common/rt/LevelScope.h"
#include "common/seams/BonjourBrowser.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace kestrelix
{
// The Receiver's audio processor: the object the DAW loads as an instrument.
// It reads the engine's jitter buffer, resamples the Sender's rate to the
// DAW's, adds received talkback and feeds the scope and meters. It has no
// audio input; while no session runs it plays silence.
class ReceiverProcessor : public PluginProcessor
{
public:
    // Starts browsing the LAN for Senders; `startDiscovery` false keeps the
    // browser stopped, so tests outside a private network never browse.
    explicit ReceiverProcessor (bool startDiscovery = true);
    ~ReceiverProcessor() override;

    const juce::String getName() const override { return "Tessane Receiver"; }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    // Audio thread.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    bool acceptsMidi() const override { return true; }

    juce::AudioProcessorEditor* createEditor() override;

    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Joins a Sender picked from the LAN list.
    void connectTo (const BonjourBrowser::Sender& sender);
    // Joins a typed address, or a relay by code when `code` is not empty.
    void connectToAddress (const juce::String& host, int port, const juce::String& code);
    void disconnectFromSender();
    // The talk controls are not wired up: talking back changes nothing.
    void startTalking() {}
    void stopTalking();
    // Levels microphone samples towards the program level into the talk-out
    // scratch. Microphone thread.
    void levelMatchMic (const float* samples, int count) noexcept;

    // The last `count` scope points, oldest first. Any thread.
    void readScope (float* destination, int count) const noexcept { tap.read (destination, count); }
    // Largest output sample per channel since the last call. Any thread.
    float takePeakLeft() noexcept { return tap.takePeakLeft(); }
    float takePeakRight() noexcept { return tap.takePeakRight(); }

    const juce::String& getJoinCode() const noexcept { return joinCode; }
    const juce::String& getLastAddress() const noexcept { return lastAddress; }
    ReceiverEngine& getEngine() noexcept { return engine; }
    // The editor's Sender menu copies the browser's list (getSenders) and
    // hands the chosen entry to connectTo.
    BonjourBrowser& getBrowser() noexcept { return browser; }
    const BonjourBrowser& getBrowser() const noexcept { return browser; }
    // The talk-out microphone; nothing opens it in this build.
    const MicCapture& getMic() const noexcept { return mic; }
    MicCapture& getMic() noexcept { return mic; }
    juce::ThreadPool& getMetaPool() noexcept { return metaPool; }
    juce::AudioParameterFloat& getLatency() noexcept { return *latency; }
    float getProgramRms() const noexcept { return programRms; }

    // The jitter target for a latency and Sender rate: at least 256 frames.
    static int jitterTargetFor (double latencyMs, double senderRate) noexcept;
    // Equal rates (within 0.5 Hz) or an unknown DAW rate play without
    // interpolation.
    static bool usesCopyPath (double senderRate, double hostRate) noexcept;

private:
    void copyFromJitter (float* left, float* right, int count) noexcept;
    void mixTalkback (float* left, float* right, int count) noexcept;

    BonjourBrowser browser;
    ReceiverEngine engine;
    juce::ThreadPool metaPool { 1 };
    MicCapture mic;
    juce::String lastAddress;
    juce::String joinCode;
    juce::AudioParameterFloat* latency = nullptr;
    StreamResampler resampler;
    std::vector<float> readScratch;
    std::vector<float> micScratch;
    std::vector<float> talkScratch;
    DuckingGain ducking;
    int seenRateChanges = -1;
    float programRms = 0.0f;
    float micRms = 0.0f;
    float micGain = 1.0f;
    LevelScope tap;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReceiverProcessor)
};
} // namespace kestrelix
