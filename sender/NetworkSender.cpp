/*
 * Runs the Sender's network loop. Each turn copies any new relay settings, announces the live
 * code, reads subscriber control datagrams and talkback, drops stale subscribers, sends queued
 * talkback and then at most one audio block, taken from the test tone or from the ring. Other
 * threads only store atomics, write the talkback FIFO, or change the relay settings under
 * relayLock and bump a generation count. The loop copies those settings into its own fields, so
 * the resolver, the subscriber table and the packet buffers are used by the loop thread alone.
 * start does nothing until bind has succeeded, and sendTalk drops voice until the thread has
 * allocated its buffers.
 */
#include "NetworkSender.h"

#include "common/rt/SampleRates.h"

#include <algorithm>
#include <cmath>

namespace kestrelix
{
namespace
{
    constexpr int kFrames = kFramesPerPacket;
    constexpr double kTwoPi = 6.283185307179586;
    // The live code is announced to the relay at most once per 1000 ms.
    constexpr double kHostIntervalMs = 1000.0;
    // A tone block more than 100 ms behind schedule restarts the schedule instead of being caught
    // up with a burst.
    constexpr double kToneCatchUpMs = 100.0;
    constexpr int kStopTimeoutMs = 1000;

    // Voice from the network goes straight into the producer's monitors:
    // anything that is not a finite sample in [-1, 1] is made into one.
    void sanitiseVoice (float* samples, int count) noexcept
    {
        for (int i = 0; i < count; ++i)
        {
            const auto s = samples[i];
            // NaN and infinities become 0 and the rest is clamped, e.g. 1.5 becomes 1.0 and -3.0
            // becomes -1.0.
            samples[i] = std::isfinite (s) ? std::clamp (s, -1.0f, 1.0f) : 0.0f;
        }
    }
} // namespace

NetworkSender::NetworkSender (Clock clockToUse)
    : juce::Thread ("Tessane Sender"), clock (std::move (clockToUse))
{
}

NetworkSender::~NetworkSender()
{
    // The thread is stopped before the members it uses (socket, buffers, resolver) are destroyed.
    stop();
}

double NetworkSender::nowMs() const
{
    // Without an injected clock, JUCE's high-resolution millisecond counter is used.
    return clock ? clock() : juce::Time::getMillisecondCounterHiRes();
}

bool NetworkSender::bind (int port)
{
    // Binding is refused while the loop runs, because the loop reads from this socket.
    if (isThreadRunning())
        return false;
    const bool ok = socket.bindTo (port);
    // On failure the reported port is 0; when port 0 was asked for, this is the port the system
    // picked.
    boundPort.store (ok ? socket.getBoundPort() : 0);
    return ok;
}

void NetworkSender::start()
{
    // Without a bound socket the thread is not started, so start before a successful bind does
    // nothing.
    if (! isThreadRunning() && socket.isBound())
        startThread (juce::Thread::Priority::high);
}

bool NetworkSender::stop()
{
    signalThreadShouldExit();
    return stopThread (kStopTimeoutMs);
}

void NetworkSender::setSampleRate (double rate) noexcept
{
    // Non-finite and non-positive rates are ignored and the previous rate stays.
    if (rate > 0.0 && std::isfinite (rate))
        sampleRate.store (rate);
}

void NetworkSender::setRelay (const juce::String& host, int port, const juce::String& code)
{
    // The code is normalised and the key derived outside relayLock, so the lock is held only for
    // the copies below.
    const auto normalised = normaliseLiveCode (code.toStdString());
    StreamKey derived;
    const bool keyed = deriveKeyForLiveCode (normalised, derived);

    const juce::ScopedLock lock (relayLock);
    relayHost = host.trim();
    // A port outside 1..65535 becomes 0, which updateRelay treats as no relay: ("host", 70000,
    // code) stores port 0 and nothing is announced.
    relayPort = (port > 0 && port <= 65535) ? port : 0;
    relayCode = juce::String (normalised);
    // The code bytes are cut to the array's size, and announce sends only these bytes.
    relayCodeLength = std::min (normalised.size(), relayCodeBytes.size());
    std::copy_n (normalised.begin(), relayCodeLength, relayCodeBytes.begin());
    // When no key can be derived, the previous key stays in memory, but keyValid false makes
    // copyRelayKey refuse it, so nothing is sealed.
    if (keyed)
        key = derived;
    keyValid.store (keyed);
    // The loop notices this call by the changed generation, even when every value is the same as
    // before.
    ++relayGeneration;
}

void NetworkSender::sendTalk (const float* samples, int count, double rate) noexcept
{
    // The acquire pairs with the release in allocateBuffers: voice that arrives before the thread
    // has allocated talkOut is dropped.
    if (count <= 0 || samples == nullptr || ! talkReady.load (std::memory_order_acquire))
        return;
    if (rate > 0.0 && std::isfinite (rate))
        talkRate.store (rate);
    talkOut.write (samples, count);
}

void NetworkSender::allocateBuffers()
{
    // All buffers are sized here once per thread start, so the loop builds packets into fixed
    // storage.
    plainPacket.assign (kAudioPacketBytes, 0);
    sealedPacket.assign (kSealedAudioPacketBytes, 0);
    // Two floats per frame: interleaved stereo, as fillTone writes it.
    frames.assign (size_t (2 * kFrames), 0.0f);
    // Room for the largest legal talkback datagram; anything larger arrives
    // truncated and is dropped rather than read cut short.
    receiveBuffer.assign (kLargestTalkDatagram, 0);
    talkIn.assign (size_t (kMaxTalkFrames), 0.0f);
    talkFrames.assign (size_t (kFrames), 0.0f);
    talkPacket.assign (kTalkPacketBytes, 0);
    sealedTalkPacket.assign (kSealedTalkPacketBytes, 0);
    // talkOut is allocated only once and kept across thread restarts.
    if (! talkOut.isAllocated())
    {
        const auto rate = std::clamp (talkRate.load(), kSmallestSupportedRate, kLargestSupportedRate);
        // Capacity is one second of mono at the clamped talk rate, but never below 4096 frames: at
        // 48000 Hz that is 48000 frames.
        talkOut.allocate (std::max (4096, int (rate)), 1);
    }
    talkReady.store (true, std::memory_order_release);
}

void NetworkSender::run()
{
    allocateBuffers();
    // Starting the schedule at now makes the first tone block due at once.
    nextToneMs = nowMs();

    while (! threadShouldExit())
    {
        const auto now = nowMs();
        const auto nowSeconds = now / 1000.0;
        // The relay settings are refreshed before announcing, and datagrams are read before
        // pruning, so a keep-alive that arrived this turn still counts.
        updateRelay (now);
        announce (now);
        readControlDatagrams (nowSeconds);
        pruneSubscribers (nowSeconds);
        sendWaitingTalk();
        runAudio (now);
    }
    // A lookup still in flight is dropped when the loop ends.
    resolver.abandon();
}

void NetworkSender::waitBriefly()
{
    // Wakes early for a datagram; never longer than 1 ms, so exit is prompt.
    socket.waitUntilReadable (1);
}

void NetworkSender::updateRelay (double now)
{
    bool changed = false;
    {
        const juce::ScopedLock lock (relayLock);
        // The generation only ever changes in setRelay, so an unchanged value means there is
        // nothing new to copy.
        if (relayGeneration != relayGenerationSeen)
        {
            relayGenerationSeen = relayGeneration;
            changed = true;
            const auto host = relayHost.toStdString();
            // With the same host, the resolved address and relayResolved stay, so a change of code
            // alone does not stop streaming to the relay while it is resolved again.
            const bool sameHost = host == relayHostSeen;
            relayHostSeen = host;
            relayPortSeen = relayPort;
            if (! sameHost)
                relayResolved = false;
        }
    }

    // The relay counts as set only with both a host and a port above 0.
    const bool relaySet = relayPortSeen > 0 && ! relayHostSeen.empty();
    if (changed)
    {
        if (relaySet)
        {
            // A relay set again may subscribe again, even from the address that was being ignored.
            formerRelayValid = false;
            // The port applies at once; the address stays as it was until the resolver answers.
            relayTarget.port = uint16_t (relayPortSeen);
            resolver.start (relayHostSeen, relayPortSeen);
            // Once set, the relay host is resolved again every 60000 ms.
            nextResolveMs = now + relayRefreshMs;
        }
        else
        {
            // The old relay endpoint stops receiving and may not re-subscribe
            // until a relay is set again.
            if (relayResolved || relayTarget.address != 0)
            {
                subscribers.remove (relayTarget);
                formerRelay = relayTarget;
                formerRelayValid = true;
                subscriberCount.store (subscribers.size());
            }
            relayResolved = false;
            relayTarget = {};
            resolver.abandon();
        }
    }
    else if (relaySet && now >= nextResolveMs)
    {
        resolver.start (relayHostSeen, relayPortSeen);
        nextResolveMs = now + relayRefreshMs;
    }

    // Each answer is taken once: the resolver is abandoned after it.
    Ipv4Endpoint found;
    switch (resolver.poll (found))
    {
        case Ipv4Resolver::State::resolved:
            relayTarget = found;
            // relayResolved follows relaySet, so no relay is marked resolved while none is set.
            relayResolved = relaySet;
            resolver.abandon();
            break;
        case Ipv4Resolver::State::failed:
            // Before the first answer, the lookup is retried within 5000 ms: a failure at now =
            // 10000 with the next lookup at 70000 moves it to 15000. Once resolved, the old
            // address stays in use until the next refresh.
            if (! relayResolved)
                nextResolveMs = std::min (nextResolveMs, now + relayRetryMs);
            resolver.abandon();
            break;
        case Ipv4Resolver::State::idle:
        case Ipv4Resolver::State::pending:
            break;
    }
}

void NetworkSender::announce (double now)
{
    // Nothing is announced until the relay's address is known.
    if (! relayResolved)
        return;

    size_t length = 0;
    {
        const juce::ScopedLock lock (relayLock);
        // These are the shared settings, not the loop's copy; the 1000 ms limit means a last
        // announcement at 5000 and now = 5800 returns here.
        if (relayPort <= 0 || relayCodeLength == 0 || now - lastHostMs < kHostIntervalMs)
            return;
        lastHostMs = now;
        // The datagram is built under the lock because setRelay may rewrite relayCodeBytes; it is
        // sent after the lock is released.
        length = writeHostAnnounce ({ relayCodeBytes.data(), relayCodeLength }, hostDatagram.data());
    }
    // Once the relay subscribed, its announcements come from the address it
    // reached, like its stream; before that the system's choice is all we know.
    const auto* relay = subscribers.lookup (relayTarget);
    // A source address of 0 leaves the choice of local address to the system.
    socket.send (relayTarget, hostDatagram.data(), int (length), relay != nullptr ? relay->localAddress : 0);
}

void NetworkSender::readControlDatagrams (double nowSeconds)
{
    // Bounded per turn, so a flood cannot keep the loop from the audio.
    for (int i = 0; i < maxDatagramsPerTurn; ++i)
    {
        int length = 0;
        Ipv4Endpoint from;
        uint32_t reached = 0;
        const auto status = socket.receive (receiveBuffer.data(), int (receiveBuffer.size()), length, from, &reached);
        // An empty or failed receive ends this turn's reading.
        if (status == UdpSocket::ReceiveStatus::empty || status == UdpSocket::ReceiveStatus::failed)
            break;
        // Truncated datagrams and those shorter than 4 bytes are skipped without being classified.
        if (status == UdpSocket::ReceiveStatus::truncated || length < 4)
            continue;

        // The former relay's subscribe and keep-alive are ignored, but its unsubscribe still
        // removes it, and its talk goes to handleTalk, which needs a current subscriber.
        const bool fromFormerRelay = formerRelayValid && from == formerRelay;
        switch (classifySenderDatagram (receiveBuffer.data(), size_t (length)))
        {
            case ControlKind::keepAlive:
                if (! fromFormerRelay)
                    subscribers.keepAlive (from, nowSeconds, reached);
                break;
            case ControlKind::subscribe:
                if (! fromFormerRelay)
                    subscribers.subscribe (from, nowSeconds, reached);
                break;
            case ControlKind::talk:
                handleTalk (from, receiveBuffer.data(), length);
                break;
            case ControlKind::unsubscribe:
                subscribers.remove (from);
                break;
            case ControlKind::none:
                break;
        }
    }
    // The counts are published once, after the whole batch.
    subscriberCount.store (subscribers.size());
    ghostWarning.store (subscribers.ghostWarning());
}

bool NetworkSender::copyRelayKey (StreamKey& copy)
{
    const juce::ScopedLock lock (relayLock);
    // Without a code there is no key, whatever keyValid says.
    if (! keyValid.load() || relayCodeLength == 0)
        return false;
    // The copy is taken under the lock, so a concurrent setRelay cannot change the key while it is
    // in use.
    copy = key;
    return true;
}

bool NetworkSender::relaySubscribed() const noexcept
{
    return relayResolved && subscribers.contains (relayTarget);
}

void NetworkSender::handleTalk (const Ipv4Endpoint& from, const uint8_t* data, int length)
{
    // Talkback plays in the producer's monitors: only current subscribers
    // may talk, and while the stream is keyed only the relay, sealed.
    if (talkbackSink == nullptr || ! subscribers.contains (from))
        return;

    StreamKey keyCopy;
    const bool keyed = copyRelayKey (keyCopy);
    StreamPacketHeader header;
    if (keyed)
    {
        // While keyed, voice is accepted only from the resolved relay and only with a sealed
        // header; while unkeyed, any subscriber's packet is read without a key.
        if (! relayResolved || from != relayTarget)
            return;
        if (! readHeader (data, size_t (length), header) || ! header.isSealed())
            return;
    }

    if (! readTalkPacket (data, size_t (length), keyed ? &keyCopy : nullptr, header, talkIn.data()))
        return;
    // A claimed rate of a few hertz would make the resampler loop for seconds.
    if (! isSupportedRate (double (header.sampleRate)))
        return;

    const int count = header.frameCount;
    // Cleaned before it is pushed, so the sink never sees non-finite or out-of-range samples.
    sanitiseVoice (talkIn.data(), count);
    talkbackSink->pushVoice (talkIn.data(), count, double (header.sampleRate));
}

void NetworkSender::pruneSubscribers (double nowSeconds)
{
    // The count is republished only when prune removed someone; the ghost flag is refreshed every
    // turn.
    if (subscribers.prune (nowSeconds))
        subscriberCount.store (subscribers.size());
    ghostWarning.store (subscribers.ghostWarning());
}

void NetworkSender::sendToSubscribers (const uint8_t* plain, int plainLength, const uint8_t* sealed, int sealedLength)
{
    // One system call for all subscribers instead of one each, each datagram
    // from the local address its subscriber reached.
    const int count = subscribers.size();
    for (int i = 0; i < count; ++i)
    {
        const auto& subscriber = subscribers[i];
        const auto& peer = subscriber.endpoint;
        // The relay gets the sealed copy only when one was built (sealedLength above 0); otherwise
        // it gets the plain packet like every other subscriber.
        const bool toRelay = sealedLength > 0 && relayResolved && peer == relayTarget;
        batchTargets[size_t (i)] = peer;
        batchSources[size_t (i)] = subscriber.localAddress;
        batchData[size_t (i)] = toRelay ? sealed : plain;
        batchLengths[size_t (i)] = toRelay ? sealedLength : plainLength;
    }
    socket.sendBatch (batchTargets.data(), batchData.data(), batchLengths.data(), count, batchSources.data());
}

void NetworkSender::sendWaitingTalk()
{
    // The FIFO is drained even without subscribers, so it does not fill while nobody listens;
    // those blocks are discarded and the sequence does not advance.
    while (talkOut.framesReady() >= kFrames)
    {
        talkOut.read (talkFrames.data(), kFrames);
        if (subscribers.empty())
            continue;

        // talkRate is the last valid rate that sendTalk received.
        const auto header = makeTalkHeader (talkRate.load(), talkSequence, uint16_t (kFrames));
        const auto plainLength = buildPacket (header, talkFrames.data(), nullptr, talkPacket.data());
        size_t sealedLength = 0;
        StreamKey keyCopy;
        if (relaySubscribed() && copyRelayKey (keyCopy))
            sealedLength = buildPacket (header, talkFrames.data(), &keyCopy, sealedTalkPacket.data());
        sendToSubscribers (talkPacket.data(), int (plainLength), sealedTalkPacket.data(), int (sealedLength));
        ++talkSequence;
    }
}

void NetworkSender::fillTone()
{
    // Phase advance per frame: at 1000 Hz and 48000 Hz it is 2π/48, about 0.1309 rad.
    const auto step = kTwoPi * toneFrequency / toneRate;
    for (int i = 0; i < kFrames; ++i)
    {
        const auto value = float (std::sin (tonePhase)) * toneAmplitude;
        frames[size_t (2 * i)] = value;
        frames[size_t (2 * i + 1)] = value;
        tonePhase += step;
        // The wrap keeps the phase in [0, 2π).
        if (tonePhase >= kTwoPi)
            tonePhase -= kTwoPi;
    }
}

void NetworkSender::runAudio (double now)
{
    if (testTone.load())
    {
        if (now < nextToneMs)
        {
            waitBriefly();
            return;
        }
        const auto rate = sampleRate.load();
        // A stored rate of 0 or below falls back to 48000 Hz.
        toneRate = rate > 0.0 ? rate : 48000.0;
        fillTone();
        sendAudio();
        // 128000 / rate is the length of 128 frames in ms: at 48000 Hz, about 2.667 ms.
        const auto period = 128000.0 / toneRate;
        // After a stall the schedule restarts from now instead of bursting.
        nextToneMs = (now - (nextToneMs + period) > kToneCatchUpMs) ? now + period : nextToneMs + period;
        return;
    }

    // While the test tone is on, the ring is not read.
    if (source != nullptr && source->framesReady() >= kFrames)
    {
        source->read (frames.data(), kFrames);
        sendAudio();
        return;
    }
    // With nothing to send, the loop waits at most 1 ms.
    waitBriefly();
}

void NetworkSender::sendAudio()
{
    // The block has already been taken from the ring or tone, so it is simply lost here, and the
    // sequence does not advance.
    if (! sendEnabled.load (std::memory_order_relaxed) || subscribers.empty())
        return;

    const auto header = makeAudioHeader (sampleRate.load(), audioSequence, uint16_t (kFrames));
    const auto plainLength = buildPacket (header, frames.data(), nullptr, plainPacket.data());
    // The sealed copy is built only while the relay itself is subscribed.
    size_t sealedLength = 0;
    StreamKey keyCopy;
    if (relaySubscribed() && copyRelayKey (keyCopy))
        sealedLength = buildPacket (header, frames.data(), &keyCopy, sealedPacket.data());

    sendToSubscribers (plainPacket.data(), int (plainLength), sealedPacket.data(), int (sealedLength));
    // One sequence number per block, shared by its plain and sealed copies.
    ++audioSequence;
}
} // namespace kestrelix
