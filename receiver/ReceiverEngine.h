#pragma once

#include "JitterBuffer.h"

#include "common/protocol/StreamKey.h"
#include "common/protocol/StreamPacket.h"
#include "common/rt/SpscFloatFifo.h"
#include "common/rt/TalkbackQueue.h"
#include "common/seams/WebSocketClient.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace kestrelix
{
// Status of a Receiver session, as the editor shows it.
enum class ReceiverStatus
{
    Idle = 0,
    Buffering = 1,
    Live = 2,
    Stalled = 3
};

// Joins one Sender at a time (directly, through the relay over UDP, or over
// the relay's WebSocket) and turns its packets into jitter-buffered frames
// and talkback for the processor. Each `connect` ends the previous session
// and starts a new one on the same thread object.
class ReceiverEngine : public juce::Thread
{
public:
    // Accepted Sender rates; anything else in a packet drops the packet.
    static constexpr uint32_t kMinSenderRate = 8000;
    static constexpr uint32_t kMaxSenderRate = 384000;
    // A name lookup for the peer is given up after this long and retried at
    // the next stall test.
    static constexpr uint32_t kResolveLimitMs = 2500;
    // Talkback samples queued each way at most.
    static constexpr int kTalkbackCapacity = 95999;

    ReceiverEngine();
    ~ReceiverEngine() override;

    // Ends any running session and starts a new one with the peer at
    // host:port. `code` keys sealed packets and chooses the relay route.
    void connect (const juce::String& host, int port, const juce::String& label, const juce::String& code);

    // The stop sequence: talkback off, relay closed, thread stopped within
    // 1500 ms, status Idle.
    void disconnect();

    // Checks and routes one datagram or WebSocket message; bad input is
    // dropped silently. Engine thread or the WebSocket's callback thread,
    // one at a time.
    void handleInboundPacket (const uint8_t* data, int length) noexcept;

    // The audio thread's read of received talkback: zeros, then up to
    // `count` queued samples. Audio thread.
    bool readTalkback (float* destination, int count) noexcept;

    // Queues microphone samples to be sent as "TALK" packets; as many as fit.
    // Microphone thread.
    int pushTalkOut (const float* samples, int count) noexcept;

    JitterBuffer& getJitter() noexcept { return jitter; }

    // Any thread.
    ReceiverStatus getStatus() const noexcept { return static_cast<ReceiverStatus> (status.load()); }
    double getSenderRate() const noexcept { return senderRate.load(); }
    int getRateChanges() const noexcept { return rateChanges.load(); }
    bool isTalking() const noexcept { return talking.load(); }
    void setTalking (bool on) noexcept { talking.store (on); }
    void setHostRate (double rate) noexcept { hostRate.store (rate); }
    double getHostRate() const noexcept { return hostRate.load(); }
    // juce::Time::getMillisecondCounter() of the last accepted audio packet.
    uint32_t getLastPacketMs() const noexcept { return lastPacketMs.load(); }
    bool usesRelay() const noexcept { return useRelay; }
    juce::String getRelayUrl() const;
    juce::String getLabel() const;

private:
    void run() override;
    void runUdp();
    void runBridge();
    void handleTalkbackPacket (const uint8_t* data, int length) noexcept;
    // Applies the sequence rules; false when the packet is late or repeated.
    bool acceptSequence (uint32_t sequence, int frames) noexcept;
    // Builds the next talkback packet from 128 queued samples into `out`;
    // returns its length, 0 when fewer are queued.
    size_t takeTalkPacket (uint8_t* out) noexcept;
    void stopSession();

    JitterBuffer jitter;
    juce::String host;
    int port = 0;
    juce::String code;
    juce::String label;
    juce::CriticalSection labelLock;
    StreamKey key;
    bool keyValid = false;
    std::unique_ptr<float[]> audioScratch; // 2 x kMaxAudioFrames samples
    std::unique_ptr<float[]> talkScratch;  // kMaxTalkFrames samples
    WebSocketClient ws;
    bool useRelay = false;
    juce::String relayUrl;
    bool haveSequence = false;
    uint32_t expectedSequence = 0;
    std::atomic<uint32_t> lastPacketMs { 0 };
    std::atomic<int> status { static_cast<int> (ReceiverStatus::Idle) };
    std::atomic<double> senderRate { 0.0 };
    std::atomic<int> rateChanges { 0 };
    std::atomic<bool> talking { false };
    std::atomic<double> hostRate { 48000.0 };
    std::atomic<bool> talkOutEnabled { false };
    uint32_t talkSequence = 0;
    SpscFloatFifo talkOutFifo;
    std::atomic<bool> talkInEnabled { false };
    TalkbackQueue talkIn { kTalkbackCapacity };

    JUCE_DECLARE_NON_COPYABLE (ReceiverEngine)
};
} // namespace kestrelix
