#pragma once

#include "LevelScope.h"
#include "NetworkSender.h"
#include "TalkbackReceiver.h"

#include "common/account/ListenLaterClient.h"
#include "common/account/SettingsFile.h"
#include "common/audio/MicCapture.h"
#include "common/rt/AudioRingBuffer.h"
#include "common/seams/BonjourAdvertiser.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace kestrelix
{
// The Sender's audio processor: the object the DAW loads as an effect. It
// passes the track's audio through untouched, hands a copy to the network
// thread through a lock-free ring, mixes returning talkback into the monitor
// output while ducking the program, and measures levels for the editor.
// Streaming, talkback and advertising are parts of their own.
class KestrelixProcessor : public juce::AudioProcessor
{
public:
    KestrelixProcessor();
    ~KestrelixProcessor() override;

    const juce::String getName() const override { return "Tessane Sender"; }

    // Host's thread, never concurrently with processBlock.
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    // Audio thread: takes no lock, allocates nothing.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Editor: the newest `count` scope points, oldest first (any thread).
    void readScope (float* destination, int count) const noexcept { scope.read (destination, count); }
    // Editor: peaks since the last take (any thread).
    float takePeakLeft() noexcept { return scope.takePeakLeft(); }
    float takePeakRight() noexcept { return scope.takePeakRight(); }
    // Editor push-to-talk: the Sender sends no talkback of its own.
    void setProducerTalking (bool) {}

    void setSenderName (const juce::String& name);
    const juce::String& getSenderName() const noexcept { return senderName; }
    static juce::String advertisedName (const juce::String& name);

    juce::AudioParameterBool& streamParameter() noexcept { return *streamParam; }
    NetworkSender& getNetworkSender() noexcept { return sender; }
    const BonjourAdvertiser& getAdvertiser() const noexcept { return advertiser; }
    const TalkbackReceiver& getTalkback() const noexcept { return talkback; }
    double getMonitorGain() const noexcept { return monitorGain; }
    int getPreparedBlockSize() const noexcept { return preparedBlock; }

    // KESTRELIX_PORT as a port: leading decimal digits; absent, not a number
    // or outside 1..65535 gives 0 (any free port).
    static int portFromEnvironment (const char* text);

private:
    void ensureStarted (double sampleRate);
    void restartAdvertiser();
    void processChunk (float* left, float* right, bool stereo, int count, bool talkActive);
    static double settle (double gain, double target) noexcept;

    AudioRingBuffer ring;
    NetworkSender sender;
    TalkbackReceiver talkback;
    MicCapture mic;
    BonjourAdvertiser advertiser;
    juce::CriticalSection startLock;
    SettingsFile settings;
    ListenLaterClient client;
    juce::AudioParameterBool* streamParam = nullptr;
    LevelScope scope;
    juce::String senderName;
    juce::String liveCode;
    std::vector<float> sendScratch, talkScratch;
    int preparedBlock = 0;
    // Smoothed in double: in float the 300 ms rise stalls about 4e-4 short
    // of its target (each step rounds away), leaving the program attenuated.
    double monitorGain = 1.0, sendGain = 1.0;
    double fallCoefficient = 0.0, riseCoefficient = 0.0;
    bool producerTalking = false;
    bool started = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (KestrelixProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestrelixProcessor)
};
} // namespace kestrelix
