#pragma once

#include "SubscriberTable.h"

#include "common/protocol/StreamKey.h"
#include "common/protocol/StreamPacket.h"
#include "common/rt/AudioRingBuffer.h"
#include "common/rt/SpscFloatFifo.h"
#include "common/rt/TalkbackSink.h"
#include "platform/linux/Ipv4Resolver.h"
#include "platform/linux/UdpSocket.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <functional>
#include <vector>

namespace kestrelix
{
// The Sender's streaming thread. It owns one UDP socket, learns its
// subscribers from the datagrams they send, takes the audio that the audio
// thread leaves in the ring 128 frames at a time and sends each block to every
// subscriber (sealed to the relay while a live code is set, plain to everyone
// else), announces the live code to the relay, and hands talkback from current
// subscribers to the talkback sink. Each subscriber is answered from the local
// address its datagrams reached, so a Sender with several addresses on one
// network still reaches Receivers that accept only the address they chose.
//
// The loop never resolves names (the relay host is resolved asynchronously)
// and never waits longer than 1 ms, so stop() always ends the thread in time.
class NetworkSender : public juce::Thread
{
public:
    using Subscriber = SubscriberTable::Subscriber;
    using Ghost = SubscriberTable::Ghost;
    // Milliseconds on a monotonic clock; tests inject their own.
    using Clock = std::function<double()>;

    static constexpr int maxDatagramsPerTurn = 64;
    static constexpr double relayRefreshMs = 60000.0;
    static constexpr double relayRetryMs = 5000.0;

    explicit NetworkSender (Clock clock = {});
    ~NetworkSender() override;

    // Binds the socket on all interfaces (0 = any free port). A port that is
    // outside 0..65535 or taken fails. Before start().
    bool bind (int port);
    // Starts the thread (high priority). Before it: bind, setSource, setTalkbackSink.
    void start();
    // Asks the thread to exit and waits at most 1000 ms for it; true when it
    // ended by itself (its waits are bounded, so it always should).
    bool stop();

    void setSource (AudioRingBuffer* ring) noexcept { source = ring; }
    void setTalkbackSink (TalkbackSink* sink) noexcept { talkbackSink = sink; }

    // Any thread.
    void setTestToneEnabled (bool enabled) noexcept { testTone.store (enabled); }
    // Any thread (the audio thread calls it every block).
    void setSendEnabled (bool enabled) noexcept { sendEnabled.store (enabled, std::memory_order_relaxed); }
    // Any thread; rates not above 0 are ignored.
    void setSampleRate (double rate) noexcept;
    // Any thread. Sets the relay to stream to and announce the live code to;
    // ("", 0, "") ends relaying. The host is resolved off the loop.
    void setRelay (const juce::String& host, int port, const juce::String& code);
    // Capture callback thread: queues talkback voice to send.
    void sendTalk (const float* samples, int count, double rate) noexcept;

    // Any thread.
    int getBoundPort() const noexcept { return boundPort.load(); }
    int getSubscriberCount() const noexcept { return subscriberCount.load(); }
    bool getGhostWarning() const noexcept { return ghostWarning.load(); }
    double getSampleRate() const noexcept { return sampleRate.load(); }
    bool isKeyValid() const noexcept { return keyValid.load(); }

    void run() override;

private:
    void allocateBuffers();
    double nowMs() const;
    void updateRelay (double now);
    void announce (double now);
    void readControlDatagrams (double nowSeconds);
    void handleTalk (const Ipv4Endpoint& from, const uint8_t* data, int length);
    void pruneSubscribers (double nowSeconds);
    void sendWaitingTalk();
    void runAudio (double now);
    void fillTone();
    void sendAudio();
    bool copyRelayKey (StreamKey& copy);
    bool relaySubscribed() const noexcept;
    void sendToSubscribers (const uint8_t* plain, int plainLength, const uint8_t* sealed, int sealedLength);
    void waitBriefly();

    Clock clock;
    UdpSocket socket;
    SubscriberTable subscribers;
    Ipv4Resolver resolver;

    std::atomic<bool> ghostWarning { false };
    AudioRingBuffer* source = nullptr;
    TalkbackSink* talkbackSink = nullptr;

    double toneRate = 48000.0, toneFrequency = 1000.0, tonePhase = 0.0;
    float toneAmplitude = 0.2f;
    double nextToneMs = 0.0;

    std::atomic<int> boundPort { 0 };
    std::atomic<int> subscriberCount { 0 };
    std::atomic<bool> testTone { false };
    std::atomic<bool> sendEnabled { true };
    std::atomic<double> sampleRate { 48000.0 };
    uint32_t audioSequence = 0;

    // Relay settings, written by setRelay and copied by the loop.
    juce::CriticalSection relayLock;
    juce::String relayHost;
    juce::String relayCode;
    std::array<char, kMaxLiveCodeBytes> relayCodeBytes {};
    size_t relayCodeLength = 0;
    int relayPort = 0;
    uint32_t relayGeneration = 0;
    double lastHostMs = 0.0;
    StreamKey key;
    std::atomic<bool> keyValid { false };

    // The loop's own view of the relay (network thread only).
    uint32_t relayGenerationSeen = 0;
    std::string relayHostSeen;
    int relayPortSeen = 0;
    Ipv4Endpoint relayTarget;
    bool relayResolved = false;
    Ipv4Endpoint formerRelay; // ignored after the relay was unset
    bool formerRelayValid = false;
    double nextResolveMs = 0.0;

    std::vector<uint8_t> plainPacket, sealedPacket, receiveBuffer, talkPacket, sealedTalkPacket;
    std::vector<float> frames, talkIn, talkFrames;
    std::array<uint8_t, kLargestControlDatagram> hostDatagram {};
    std::array<Ipv4Endpoint, SubscriberTable::maxSubscribers> batchTargets {};
    std::array<uint32_t, SubscriberTable::maxSubscribers> batchSources {};
    std::array<const uint8_t*, SubscriberTable::maxSubscribers> batchData {};
    std::array<int, SubscriberTable::maxSubscribers> batchLengths {};

    std::atomic<double> talkRate { 48000.0 };
    std::atomic<bool> talkReady { false };
    SpscFloatFifo talkOut;
    uint32_t talkSequence = 0;

    JUCE_DECLARE_NON_COPYABLE (NetworkSender)
};
} // namespace kestrelix
