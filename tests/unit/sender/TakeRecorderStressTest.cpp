#include "sender/TakeRecorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace kestrelix
{
// The audio step runs flat out, with the transport starting and stopping,
// while the message thread arms, cancels, keeps and discards at random. Under
// the address and thread sanitizers a copy into a freed or moved buffer, or
// an unordered access to the take, fails the run; without them the check is
// that every kept take is a ramp without gaps, i.e. no frame was written
// while the message thread held the take.
TEST (TakeRecorderStress, AudioStepAgainstArmCancelKeepDiscard)
{
    TakeRecorder recorder;
    recorder.setSampleRate (1000.0); // 720000-frame buffers keep the churn cheap
    std::atomic<bool> stop { false };
    std::atomic<uint64_t> blocks { 0 };

    std::thread audio ([&]
                       {
                           std::vector<float> block (2 * 64);
                           uint64_t frame = 0;
                           std::mt19937 random (1);
                           bool playing = false;
                           while (! stop.load())
                           {
                               if (random() % 50 == 0)
                                   playing = ! playing;
                               for (size_t i = 0; i < 64; ++i)
                               {
                                   block[2 * i] = float (frame + i);
                                   block[2 * i + 1] = float (frame + i);
                               }
                               recorder.process (block.data(), 64, random() % 20 != 0, playing);
                               frame = (frame + 64) % 1000000; // stays exact in float
                               blocks.fetch_add (1);
                           } });

    std::mt19937 random (2);
    int kept = 0;
    // Three seconds of churn; on a slow, loaded machine (sanitizers, two cores)
    // it goes on until a few takes were kept and enough blocks ran, within a
    // hard limit, so the checks below never depend on the scheduler's luck.
    const auto start = std::chrono::steady_clock::now();
    const auto enoughChurn = [&]
    {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed > std::chrono::seconds (60))
            return true;
        return elapsed > std::chrono::seconds (3) && kept >= 3 && blocks.load() > 1000u;
    };
    while (! enoughChurn())
    {
        switch (random() % 4)
        {
            case 0:
                ASSERT_TRUE (recorder.arm());
                break;
            case 1:
                recorder.cancel();
                break;
            case 2:
                recorder.discard();
                break;
            default:
            {
                TakeRecorder::Take take;
                if (recorder.keep ([&] (uint64_t, double)
                                   { return random() % 2 == 0; },
                                   take))
                {
                    ++kept;
                    ASSERT_EQ (take.samples->size(), 2 * take.frames);
                    const auto& s = *take.samples;
                    for (size_t f = 1; f < take.frames; ++f)
                    {
                        const auto step = s[2 * f] - s[2 * f - 2];
                        // Consecutive frames, or the wrap of the ramp.
                        ASSERT_TRUE (step == 1.0f || s[2 * f] == 0.0f) << "frame " << f;
                    }
                }
                break;
            }
        }
        std::this_thread::sleep_for (std::chrono::microseconds (random() % 300)); // uneven pace between changes
    }
    stop.store (true);
    audio.join();
    EXPECT_GT (blocks.load(), 1000u);
    EXPECT_GE (kept, 3);
}
} // namespace kestrelix
