#pragma once

#include "ClientTakeSink.h"
#include "LiveSharing.h"
#include "NetworkSender.h"
#include "TakeRecorder.h"
#include "TakeSink.h"
#include "TalkbackReceiver.h"

#include "common/account/ListenLaterClient.h"
#include "common/account/SettingsFile.h"
#include "common/audio/MicCapture.h"
#include "common/audio/PluginProcessor.h"
#include "common/rt/AudioRingBuffer.h"
#include "common/rt/DuckingGain.h"
#include "common/rt/LevelScope.h"
#include "common/seams/BonjourAdvertiser.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace kestrelix
{
// The Sender's audio processor: the object the DAW loads as an effect. It
// passes the track's audio through untouched, hands a copy to the network
// thread through a lock-free ring, mixes returning talkback into the monitor
// output while ducking the program, and measures levels for the editor.
// Streaming, talkback, advertising, sharing and the take recorder are parts
// of their own; the processor's timer renews the live registration.
class KestrelixProcessor : public PluginProcessor,
                           public juce::Timer
{
public:
    KestrelixProcessor();
    ~KestrelixProcessor() override;

    const juce::String getName() const override { return "Tessane Sender"; }

    // Host's thread, never concurrently with processBlock.
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    // Audio thread: takes no lock, allocates nothing.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    bool acceptsMidi() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;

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
    // The sender name trimmed; empty while it is still the computer's name.
    juce::String takeTitle() const;
    juce::String displayTakeName() const { return takeTitle(); }

    // Live sharing.
    void startSharing();
    void stopSharing();
    void timerCallback() override;
    juce::String getShareJoinString() const { return sharing.joinString(); }
    juce::String getShareWebLink() const { return sharing.webLink(); }
    const juce::String& getLiveCode() const noexcept { return sharing.getCode(); }
    // Claims a saved code again, on the message thread shortly after; a code
    // held by another instance is tried once more after 800 ms, then
    // "stream" is switched off. Any thread.
    void reattachAfterMove (const juce::String& code, int attempt);
    // Where registrations go (the web client by default; tests record them).
    void setLiveRegistrar (LiveSharing::Registrar registrar) { sharing.setRegistrar (std::move (registrar)); }
    // Tests run their own relay on a free port instead of 4242.
    void setRelayPort (int port) noexcept { sharing.setRelayPort (port); }

    // Take recorder.
    bool listenLaterArm();
    void listenLaterCancelArm();
    // Hands a finished take to the take sink with the chosen title; a take
    // the sink refuses stays here, finished. False when not handed over.
    bool listenLaterKeepTake (const juce::String& title, const juce::String& note);
    void listenLaterDiscardTake();
    juce::String defaultSaveTitle() const;
    // "Tessane - " and the local day, month and time of now; the month is
    // its English abbreviation whatever the locale.
    static juce::String defaultSaveTitleAt (juce::Time now);
    bool listenLaterSignedIn() const;
    void listenLaterClearResult();
    // Stops the running upload of a kept take ("save cancelled.").
    void listenLaterCancelSave();
    // Why the last arm or keep did not happen; empty when it did.
    const juce::String& getTakeMessage() const noexcept { return takeMessage; }
    // Drops a refusal that no longer applies (the client went on to sign in or save).
    void clearTakeMessage() { takeMessage = {}; }
    // True the first time this processor is shown a listen link: the editor
    // then copies and opens it. Editors come and go with the plug-in window,
    // so remembering it here keeps a reopened window from doing it again.
    bool takeNewListenLink (const juce::String& link);
    const TakeRecorder& getTakeRecorder() const noexcept { return recorder; }
    // Kept takes go to the web client unless a test installs its own sink.
    void setTakeSink (TakeSink* sink) noexcept { takeSink = sink; }
    ListenLaterClient& getListenLaterClient() noexcept { return client; }
    // Tests set the wall clock that the default title reads.
    void setWallClock (std::function<juce::Time()> clock) { wallClock = std::move (clock); }

    juce::AudioParameterBool& streamParameter() noexcept { return *streamParam; }
    NetworkSender& getNetworkSender() noexcept { return sender; }
    const BonjourAdvertiser& getAdvertiser() const noexcept { return advertiser; }
    const TalkbackReceiver& getTalkback() const noexcept { return talkback; }
    double getMonitorGain() const noexcept { return monitorGain.current(); }
    int getPreparedBlockSize() const noexcept { return preparedBlock; }

    // KESTRELIX_PORT as a port: leading decimal digits; absent, not a number
    // or outside 1..65535 gives 0 (any free port).
    static int portFromEnvironment (const char* text);

private:
    void ensureStarted (double sampleRate);
    void restartAdvertiser();
    void attachSaved (const juce::String& code, int attempt);
    void processChunk (float* left, float* right, bool stereo, int count, bool talkActive);

    AudioRingBuffer ring;
    NetworkSender sender;
    TalkbackReceiver talkback;
    MicCapture mic;
    BonjourAdvertiser advertiser;
    juce::CriticalSection startLock;
    SettingsFile settings;
    ListenLaterClient client;
    TakeRecorder recorder;
    ClientTakeSink clientSink { client };
    LiveSharing sharing;
    juce::AudioParameterBool* streamParam = nullptr;
    LevelScope scope;
    juce::String senderName;
    juce::String takeMessage;
    juce::String openedListenLink;
    TakeSink* takeSink = &clientSink;
    std::function<juce::Time()> wallClock;
    std::vector<float> sendScratch, talkScratch;
    int preparedBlock = 0;
    DuckingGain monitorGain, sendGain;
    bool producerTalking = false;
    bool started = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (KestrelixProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestrelixProcessor)
};
} // namespace kestrelix
