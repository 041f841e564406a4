// The allocation guard itself: it must catch every form of allocation on the
// guarded thread and only there, and the processor driver must report a
// processBlock that allocates or produces non-finite samples. Without these
// the matrix tests could pass while checking nothing.

#include "AllocationGuard.h"
#include "ProcessorDriver.h"
#include "ScriptedProcessor.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

using kestrelix::test::AllocationGuard;
using kestrelix::test::ProcessorDriver;

namespace
{
struct alignas (64) CacheLine
{
    float values[16];
};

// Keeps the optimiser from removing an allocation whose result is unused.
template <typename T>
void keep (T* pointer)
{
    asm volatile(""
                 :
                 : "g"(pointer)
                 : "memory");
}
} // namespace

TEST (AllocationGuard, CountsEveryFormOfAllocationOnItsThread)
{
    struct Row
    {
        const char* name;
        std::function<void()> body;
        std::size_t atLeast;
    };

    const std::vector<Row> rows {
        { "new", []
          { auto* p = new int (1); keep (p); delete p; },
          1 },
        { "new[]", []
          { auto* p = new float[64]; keep (p); delete[] p; },
          1 },
        { "nothrow new", []
          { auto* p = new (std::nothrow) double (2.0); keep (p); delete p; },
          1 },
        { "aligned new", []
          { auto* p = new CacheLine(); keep (p); delete p; },
          1 },
        { "make_unique", []
          { auto p = std::make_unique<std::vector<int>> (100); keep (p.get()); },
          2 },
        { "vector growth", []
          { std::vector<int> v; for (int i = 0; i < 100; ++i) v.push_back (i); keep (v.data()); },
          1 },
        { "long string", []
          { std::string s (200, 'x'); keep (s.data()); },
          1 },
        { "juce::String", []
          { juce::String s ("a long enough text"); s << 42; keep (s.toRawUTF8()); },
          1 },
        { "stack only", []
          { float sum = 0.0f; for (int i = 0; i < 100; ++i) sum += (float) i; keep (&sum); },
          0 },
    };

    for (const auto& row : rows)
    {
        AllocationGuard guard;
        row.body();
        const auto counted = guard.allocations();

        if (row.atLeast == 0)
            EXPECT_EQ (counted, 0u) << row.name;
        else
            EXPECT_GE (counted, row.atLeast) << row.name;

        EXPECT_EQ (guard.deallocations(), counted) << row.name << ": every allocation above is freed again";
    }
}

TEST (AllocationGuard, IgnoresOtherThreadsAndUnguardedCode)
{
    std::atomic<bool> start { false }, finished { false };
    std::thread worker ([&]
                        {
        while (! start.load())
            std::this_thread::yield();
        for (int i = 0; i < 1000; ++i)
            keep (std::make_unique<int> (i).get());
        finished = true; });

    std::size_t counted = 0;
    {
        AllocationGuard guard;
        start = true;
        while (! finished.load())
            std::this_thread::yield();
        counted = guard.allocations();
    }
    worker.join();
    EXPECT_EQ (counted, 0u);

    // After the guard is gone this thread is no longer counted.
    AllocationGuard outer;
    {
        AllocationGuard inner;
        keep (std::make_unique<int> (1).get());
        EXPECT_EQ (inner.allocations(), 1u);
    }
    keep (std::make_unique<int> (2).get());
    EXPECT_EQ (outer.allocations(), 2u) << "an inner guard must leave the outer one armed";
}

TEST (AllocationGuard, CountsMutexLocksOfItsThreadOnly)
{
    struct Row
    {
        const char* name;
        std::function<void()> body;
        std::size_t locks;
    };

    juce::CriticalSection section;
    std::mutex mutex;
    const std::vector<Row> rows {
        { "juce::ScopedLock", [&]
          { const juce::ScopedLock lock (section); },
          1 },
        { "juce::ScopedTryLock", [&]
          { const juce::ScopedTryLock lock (section); },
          1 },
        { "std::lock_guard", [&]
          { const std::lock_guard<std::mutex> lock (mutex); },
          1 },
        { "two locks", [&]
          { const juce::ScopedLock a (section); const std::lock_guard<std::mutex> b (mutex); },
          2 },
        { "atomics only", []
          { std::atomic<int> value { 0 }; value.fetch_add (1); keep (&value); },
          0 },
    };
    for (const auto& row : rows)
    {
        AllocationGuard guard;
        row.body();
        EXPECT_EQ (guard.locks(), row.locks) << row.name;
    }

    std::size_t counted = 0;
    {
        AllocationGuard guard;
        std::thread worker ([&]
                            {
            for (int i = 0; i < 100; ++i)
                const std::lock_guard<std::mutex> lock (mutex); });
        worker.join();
        counted = guard.locks();
    }
    // Joining may itself lock on this thread; the worker's 100 must not count.
    EXPECT_LT (counted, 100u);
}

using kestrelix::test::ScriptedProcessor;

// The test that must fail if the guard stops biting: a processBlock that
// allocates scratch on every call is caught by the same driver the matrix uses.
TEST (ProcessorDriverCatches, AllocationInsideProcessBlock)
{
    ScriptedProcessor allocating ([] (juce::AudioBuffer<float>& buffer)
                                  {
        std::vector<float> scratch ((size_t) buffer.getNumSamples());
        keep (scratch.data()); });

    const auto blocks = ProcessorDriver::irregularBlocks (256);
    const auto result = ProcessorDriver::run (allocating, {}, 4096, 48000.0, blocks);

    EXPECT_GT (result.allocations, 0u);
    EXPECT_EQ (result.deallocations, result.allocations);
}

TEST (ProcessorDriverCatches, NonFiniteOutput)
{
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        int calls = 0;
        ScriptedProcessor faulty ([&calls, bad] (juce::AudioBuffer<float>& buffer)
                                  {
            if (++calls == 3) // one sample in one late block is enough
                buffer.setSample (1, buffer.getNumSamples() - 1, bad); });

        const auto result = ProcessorDriver::run (faulty, {}, 2048, 44100.0, { 128 });
        EXPECT_FALSE (result.finite) << bad;
        EXPECT_EQ (result.allocations, 0u);
    }
}
