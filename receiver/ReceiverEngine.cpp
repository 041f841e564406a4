/*
 * Runs one Receiver session on its own thread. `connect` first stops any earlier session, derives
 * the key from the code, prepares the jitter buffer and both talkback queues, and then starts
 * either the UDP loop or the WebSocket bridge loop. Both loops turn queued microphone samples into
 * TALK packets and report Stalled after 3000 ms without an accepted audio packet. Every inbound
 * datagram or WebSocket message goes through handleInboundPacket, which sends talkback to the talk
 * queue and sends checked audio, after the sequence rules, into the jitter buffer. Status, rates
 * and the last-packet time are atomics, so other threads can read them without a lock.
 */
#include "ReceiverEngine.h"

#include "PeerSocket.h"
#include "RelayRoute.h"

#include "common/rt/SampleKernels.h"
#include "platform/linux/Ipv4Resolver.h"

#include <algorithm>

namespace kestrelix
{
namespace
{
    constexpr int kTalkFrames = kFramesPerPacket;
    constexpr int kReceiveBytes = 1108;
    // After three seconds without an accepted audio packet, both loops report Stalled, and the UDP
    // loop also resends its hello.
    constexpr uint32_t kSilenceLimitMs = 3000;
} // namespace

ReceiverEngine::ReceiverEngine()
    : juce::Thread ("Tessane Receiver"),
      audioScratch (new float[2 * static_cast<size_t> (kMaxAudioFrames)]()),
      talkScratch (new float[static_cast<size_t> (kMaxTalkFrames)]())
{
    // The outgoing FIFO is allocated once here; each connect only requests a reset to the same
    // capacity.
    talkOutFifo.allocate (kTalkbackCapacity, 1);
}

ReceiverEngine::~ReceiverEngine()
{
    stopSession();
}

void ReceiverEngine::stopSession()
{
    talking = false;
    talkInEnabled = false;
    // Closing first guarantees no WebSocket callback is still inside
    // handleInboundPacket when the session state changes below.
    ws.close();
    // The exit flag lets whichever loop is running leave its next pass, and stopThread waits up to
    // 1500 ms for that.
    signalThreadShouldExit();
    stopThread (1500);
    // Idle is stored after the socket is closed and the thread is stopped, so neither loop nor
    // onClose can overwrite it with Stalled afterwards.
    status = static_cast<int> (ReceiverStatus::Idle);
}

void ReceiverEngine::disconnect()
{
    stopSession();
}

void ReceiverEngine::connect (const juce::String& newHost, int newPort, const juce::String& newLabel,
                              const juce::String& newCode)
{
    stopSession();

    host = newHost;
    port = newPort;
    code = newCode;
    // An empty code means packets are read and built without a key (nullptr is passed).
    keyValid = code.isNotEmpty();
    if (keyValid)
    {
        const auto utf8 = code.toUTF8();
        // sizeInBytes counts the terminating null, hence the -1.
        key = deriveKey (utf8.getAddress(), utf8.sizeInBytes() - 1);
    }

    {
        const juce::ScopedLock sl (labelLock);
        label = newLabel;
    }

    // Until a packet reports its own rate, this uses the last known sender rate or 48000 Hz;
    // handleInboundPacket prepares the buffer again when the rate differs.
    const double rate = senderRate.load() > 0.0 ? senderRate.load() : 48000.0;
    jitter.prepare (rate, 2, 2.0);

    talkOutFifo.requestReset (kTalkbackCapacity);
    talkOutEnabled = true;

    const double dawRate = hostRate.load();
    // The first argument is 0.04 s of the host rate, e.g. 48000 Hz gives 1920, the same value used
    // when no host rate is known.
    talkIn.restart (dawRate > 0.0 ? static_cast<int> (0.04 * dawRate) : 1920, kTalkbackCapacity);
    talkInEnabled = true;

    // Forgetting the sequence lets the new session's first packet be accepted whatever its number.
    haveSequence = false;
    // Starting the silence clock now gives the new peer a full 3000 ms before Stalled is reported.
    lastPacketMs = juce::Time::getMillisecondCounter();

    useRelay = RelayRoute::usesWebSocket (host, code);
    relayUrl = {};

    // Before the relay connect: a connection that fails at once reports
    // Stalled from its I/O thread, and that must not be overwritten here.
    status = static_cast<int> (ReceiverStatus::Buffering);

    if (useRelay)
    {
        relayUrl = RelayRoute::makeUrl (host, code);
        // These callbacks capture this; stopSession closes the socket before any state changes, so
        // no callback runs against a half-reset session.
        ws.onBinary = [this] (const uint8_t* data, int length)
        { handleInboundPacket (data, length); };
        ws.onOpen = [this]
        { status = static_cast<int> (ReceiverStatus::Buffering); };
        ws.onClose = [this] (const juce::String&)
        { status = static_cast<int> (ReceiverStatus::Stalled); };

        // A host that cannot go into a URL leaves the session silent; the
        // relay loop's silence rule reports it.
        if (relayUrl.isNotEmpty())
            ws.connect (relayUrl);
    }

    // The same thread object is restarted for each session; stopSession above has already stopped
    // it.
    startThread (juce::Thread::Priority::high);
}

juce::String ReceiverEngine::getRelayUrl() const
{
    return relayUrl;
}

juce::String ReceiverEngine::getLabel() const
{
    const juce::ScopedLock sl (labelLock);
    return label;
}

void ReceiverEngine::run()
{
    if (useRelay)
        runBridge();
    else
        runUdp();
}

size_t ReceiverEngine::takeTalkPacket (uint8_t* out) noexcept
{
    float samples[kTalkFrames];
    // Either a whole packet's worth of samples is taken or nothing is, so every TALK packet
    // carries kTalkFrames samples.
    if (talkOutFifo.framesReady() < kTalkFrames || talkOutFifo.read (samples, kTalkFrames) != kTalkFrames)
        return 0;

    const auto header = makeTalkHeader (hostRate.load(), talkSequence++, static_cast<uint16_t> (kTalkFrames));
    // The packet is sealed only when a code was given.
    return buildPacket (header, samples, keyValid ? &key : nullptr, out);
}

void ReceiverEngine::runUdp()
{
    PeerSocket socket;
    if (! socket.bindAnyPort())
    {
        // A bind failure ends the session thread with status Idle; nothing retries it.
        status = static_cast<int> (ReceiverStatus::Idle);
        return;
    }

    const auto hostText = RelayRoute::udpHost (host, code).toStdString();
    const int peerPort = port;

    uint8_t hello[kLargestControlDatagram];
    const auto codeUtf8 = code.toStdString();
    // Without a code the hello is a subscribe request; with one it is a join request carrying the
    // code.
    const size_t helloLength = codeUtf8.empty() ? writeSubscribeRequest (hello) : writeJoinRequest (codeUtf8, hello);

    uint8_t control[8];
    uint8_t talkPacket[kSealedTalkPacketBytes];
    uint8_t receiveBuffer[kReceiveBytes];

    Ipv4Resolver resolver;
    // The lookup runs asynchronously and is polled on each pass until a peer is set.
    resolver.start (hostText, peerPort, kResolveLimitMs);
    double lastKeepSeconds = 0.0;

    while (! threadShouldExit())
    {
        if (! socket.hasPeer())
        {
            Ipv4Endpoint peer;
            if (resolver.poll (peer) == Ipv4Resolver::State::resolved)
            {
                socket.setPeer (peer);
                // The hello goes out once, as the peer resolves; after that, only the silence rule
                // resends it.
                socket.sendToPeer (hello, helloLength);
            }
        }

        const double now = juce::Time::getMillisecondCounterHiRes() / 1000.0;
        // Once per second, a keep-alive is sent and the silence rule is checked.
        if (now - lastKeepSeconds >= 1.0)
        {
            lastKeepSeconds = now;
            socket.sendToPeer (control, writeKeepAlive (control));

            if (juce::Time::getMillisecondCounter() - lastPacketMs.load() > kSilenceLimitMs)
            {
                socket.sendToPeer (hello, helloLength);
                status = static_cast<int> (ReceiverStatus::Stalled);

                Ipv4Endpoint unused;
                // The lookup is restarted only when there is still no peer and the earlier attempt
                // failed; a lookup still in progress is left alone.
                if (! socket.hasPeer() && resolver.poll (unused) == Ipv4Resolver::State::failed)
                    resolver.start (hostText, peerPort, kResolveLimitMs);
            }
        }

        // All whole talk packets queued so far are drained on each pass.
        for (size_t length = takeTalkPacket (talkPacket); length > 0; length = takeTalkPacket (talkPacket))
            socket.sendToPeer (talkPacket, length);

        // The 50 ms wait bounds how late an exit request or the next keep-alive is noticed.
        if (socket.waitReadable (50))
        {
            const int got = socket.receiveFromPeer (receiveBuffer, kReceiveBytes);
            if (got > 0)
                handleInboundPacket (receiveBuffer, got);
        }
    }

    // The control buffer is reused to tell the peer this Receiver is leaving.
    socket.sendToPeer (control, writeUnsubscribeRequest (control));
}

void ReceiverEngine::runBridge()
{
    uint8_t talkPacket[kSealedTalkPacketBytes];

    // This loop owns no socket; messages arrive through the WebSocket's onBinary callback, so the
    // loop only sends talkback and applies the silence rule every 20 ms.
    while (! threadShouldExit())
    {
        for (size_t length = takeTalkPacket (talkPacket); length > 0; length = takeTalkPacket (talkPacket))
            ws.sendBinary (talkPacket, static_cast<int> (length));

        if (getStatus() != ReceiverStatus::Idle
            && juce::Time::getMillisecondCounter() - lastPacketMs.load() > kSilenceLimitMs)
            status = static_cast<int> (ReceiverStatus::Stalled);

        wait (20);
    }
}

void ReceiverEngine::handleInboundPacket (const uint8_t* data, int length) noexcept
{
    // Anything shorter than a header is dropped before any byte is read.
    if (data == nullptr || length < static_cast<int> (kHeaderBytes))
        return;

    if (data[0] == 'T')
    {
        // A packet starting with 'T' is either talkback or dropped; it never reaches the audio
        // path.
        if (data[1] == 'A' && data[2] == 'L' && data[3] == 'K')
            handleTalkbackPacket (data, length);
        return;
    }

    // Everything is checked, and a sealed payload opened, before the packet
    // may touch the session: a forged datagram must not refresh the silence
    // timer, move the sequence, or change the rate.
    StreamPacketHeader header;
    if (! readAudioPacket (data, static_cast<size_t> (length), keyValid ? &key : nullptr, header, audioScratch.get()))
        return;

    // A rate of 0 leaves the current rate in place; an out-of-range rate drops the packet before
    // it counts as received.
    if (header.sampleRate != 0 && (header.sampleRate < kMinSenderRate || header.sampleRate > kMaxSenderRate))
        return;

    lastPacketMs = juce::Time::getMillisecondCounter();

    // A new rate prepares the buffer again, bumps the counter that makes the processor reset its
    // resampler, and forgets the sequence.
    if (header.sampleRate != 0 && static_cast<double> (header.sampleRate) != senderRate.load())
    {
        senderRate = static_cast<double> (header.sampleRate);
        jitter.prepare (static_cast<double> (header.sampleRate), 2, 2.0);
        rateChanges.fetch_add (1);
        haveSequence = false;
    }

    const int frames = header.frameCount;
    if (! acceptSequence (header.sequence, frames))
        return; // late or repeated

    jitter.write (audioScratch.get(), frames);
    status = static_cast<int> (jitter.isPrimed() ? ReceiverStatus::Live : ReceiverStatus::Buffering);
}

bool ReceiverEngine::acceptSequence (uint32_t sequence, int frames) noexcept
{
    if (haveSequence)
    {
        // The signed difference handles wraparound: with 5 expected, sequence 3 gives -2, and with
        // 0xFFFFFFFF expected, sequence 1 gives +2.
        const auto d = static_cast<int32_t> (sequence - expectedSequence);

        if (d < 0)
        {
            // A packet less than 1000 behind is treated as late or repeated and dropped; one
            // further behind is taken as a restarted Sender, so the buffer is reset and the packet
            // accepted.
            if (expectedSequence - sequence < 1000u)
                return false;
            jitter.reset();
        }
        else if (d > 2000)
        {
            jitter.reset();
        }
        else if (d > 0)
        {
            // Gaps of 1 to 2000 packets are filled with silence, on the assumption that the lost
            // packets were the same size, e.g. d = 3 and 128 frames give 384 silent frames.
            jitter.writeSilence (frames * d);
        }
    }

    expectedSequence = sequence + 1;
    haveSequence = true;
    return true;
}

void ReceiverEngine::handleTalkbackPacket (const uint8_t* data, int length) noexcept
{
    if (! talkInEnabled.load())
        return;

    StreamPacketHeader header;
    if (! readTalkPacket (data, static_cast<size_t> (length), keyValid ? &key : nullptr, header, talkScratch.get()))
        return;

    // Non-finite samples become zero before they reach the queue.
    copyFiniteOrZero (talkScratch.get(), talkScratch.get(), header.frameCount); // in place
    talkIn.push (talkScratch.get(), header.frameCount);
}

bool ReceiverEngine::readTalkback (float* destination, int count) noexcept
{
    if (destination == nullptr || count <= 0)
        return false;

    if (! talkInEnabled.load())
    {
        // While talkback is off, the destination is still zeroed, so the caller must treat false
        // as "nothing to mix".
        std::fill (destination, destination + count, 0.0f);
        return false;
    }

    return talkIn.read (destination, count);
}

int ReceiverEngine::pushTalkOut (const float* samples, int count) noexcept
{
    if (! talkOutEnabled.load())
        return 0;
    // Returns how many samples fit, which may be fewer than count.
    return talkOutFifo.write (samples, count);
}
} // namespace kestrelix
