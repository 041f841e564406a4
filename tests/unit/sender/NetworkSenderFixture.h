#pragma once

#include "LoopbackPeer.h"

#include "sender/NetworkSender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace kestrelix::test
{
// Records what the network sender hands over as talkback.
class RecordingSink : public TalkbackSink
{
public:
    struct Push
    {
        std::vector<float> samples;
        double rate = 0.0;
    };

    void pushVoice (const float* samples, int count, double sampleRate) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        pushes.push_back ({ std::vector<float> (samples, samples + count), sampleRate });
    }

    std::vector<Push> taken()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return pushes;
    }

    void clear()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        pushes.clear();
    }

private:
    std::mutex mutex;
    std::vector<Push> pushes;
};

// A running network sender on an ephemeral port with a clock the test moves.
class NetworkSenderFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ring.prepare (48000.0);
        sender.setSource (&ring);
        sender.setTalkbackSink (&sink);
        sender.setSampleRate (48000.0);
        ASSERT_TRUE (sender.bind (0));
        sender.start();
    }

    void TearDown() override { sender.stop(); }

    void advance (double ms) { clockMs.store (clockMs.load() + ms); }

    // Writes frames whose left sample counts up from `first` and whose right
    // sample is its negative; waits (bounded) for room in the ring.
    void writeFrames (int count, float first)
    {
        std::vector<float> block (size_t (2 * count));
        for (int i = 0; i < count; ++i)
        {
            block[size_t (2 * i)] = (first + float (i)) / 65536.0f;
            block[size_t (2 * i + 1)] = -(first + float (i)) / 65536.0f;
        }
        int written = 0;
        ASSERT_TRUE (eventually ([&]
                                 {
            written += ring.write (block.data() + 2 * written, count - written);
            return written == count; }));
    }

    void subscribe (LoopbackPeer& peer, const char* how = "SUBS")
    {
        const auto before = sender.getSubscriberCount();
        peer.send (sender.getBoundPort(), std::string (how) + (std::string (how) == "SUBS" ? "\x01" : ""));
        ASSERT_TRUE (eventually ([&]
                                 { return sender.getSubscriberCount() > before; }));
    }

    // Returns once the sender has handled every datagram sent to it so far:
    // it reads its one socket in order, so a marker's subscription comes after
    // them. The marker joins and leaves again; false when its coming or going
    // does not show in the count.
    bool handledSoFar()
    {
        LoopbackPeer marker;
        const auto before = sender.getSubscriberCount();
        marker.send (sender.getBoundPort(), std::string ("SUBS\x01"));
        if (! eventually ([&]
                          { return sender.getSubscriberCount() == before + 1; }))
            return false;
        marker.send (sender.getBoundPort(), "UNSB");
        return eventually ([&]
                           { return sender.getSubscriberCount() == before; });
    }

    std::atomic<double> clockMs { 1.0e6 };
    AudioRingBuffer ring;
    RecordingSink sink;
    NetworkSender sender { [this]
                           { return clockMs.load(); } };
};
} // namespace kestrelix::test
