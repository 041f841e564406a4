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

// The matrix tells the Receiver's one designed lock from any other by the
// mutex it was taken on: the guard must attribute each lock to its mutex,
// in every live guard, and never credit a lock to the wrong one.
TEST (AllocationGuard, AttributesEachLockToItsMutex)
{
    juce::CriticalSection first, second;
    std::mutex third;

    struct Row
    {
        const char* name;
        std::function<void()> body;
        std::vector<std::pair<const void*, std::size_t>> expected; // in first-locked order
    };
    // std::mutex and juce::CriticalSection both wrap the pthread mutex at
    // their own address.
    const std::vector<Row> rows {
        { "none", [] {}, {} },
        { "one, three times", [&]
          { for (int i = 0; i < 3; ++i) const juce::ScopedLock lock (first); },
          { { &first, 3 } } },
        { "interleaved", [&]
          {
              { const juce::ScopedLock a (second); }
              { const std::lock_guard<std::mutex> b (third); }
              { const juce::ScopedTryLock c (second); }
              { const juce::ScopedLock d (first); } },
          { { &second, 2 }, { &third, 1 }, { &first, 1 } } },
    };
    for (const auto& row : rows)
    {
        std::size_t locks = 0;
        AllocationGuard::LockedMutexes mutexes;
        std::size_t onFirst = 0;
        {
            AllocationGuard guard;
            row.body();
            locks = guard.locks();
            mutexes = guard.lockedMutexes();
            onFirst = guard.locksOn (&first);
        }
        std::size_t total = 0;
        for (std::size_t i = 0; i < AllocationGuard::kTrackedMutexes; ++i)
        {
            if (i < row.expected.size())
            {
                EXPECT_EQ (mutexes[i].mutex, row.expected[i].first) << row.name << " entry " << i;
                EXPECT_EQ (mutexes[i].locks, row.expected[i].second) << row.name << " entry " << i;
                if (row.expected[i].first == &first)
                {
                    EXPECT_EQ (onFirst, row.expected[i].second) << row.name;
                }
            }
            else
            {
                EXPECT_EQ (mutexes[i].mutex, nullptr) << row.name << " entry " << i;
                EXPECT_EQ (mutexes[i].locks, 0u) << row.name << " entry " << i;
            }
            total += mutexes[i].locks;
        }
        EXPECT_EQ (total, locks) << row.name;
    }

    // An inner guard's locks show in the outer one too; the outer one's
    // earlier lock not in the inner one.
    std::size_t innerOnFirst = 0, innerOnSecond = 0, outerOnFirst = 0, outerOnSecond = 0;
    {
        AllocationGuard outer;
        {
            const juce::ScopedLock a (first);
        }
        {
            AllocationGuard inner;
            {
                const juce::ScopedLock b (second);
            }
            innerOnFirst = inner.locksOn (&first);
            innerOnSecond = inner.locksOn (&second);
        }
        outerOnFirst = outer.locksOn (&first);
        outerOnSecond = outer.locksOn (&second);
    }
    EXPECT_EQ (innerOnFirst, 0u);
    EXPECT_EQ (innerOnSecond, 1u);
    EXPECT_EQ (outerOnFirst, 1u);
    EXPECT_EQ (outerOnSecond, 1u);

    // More distinct mutexes than the table holds: all still counted, the
    // first ones still told apart.
    std::vector<std::unique_ptr<juce::CriticalSection>> many;
    for (std::size_t i = 0; i < AllocationGuard::kTrackedMutexes + 3; ++i)
        many.push_back (std::make_unique<juce::CriticalSection>());
    std::size_t locks = 0, onFirstOfMany = 0;
    {
        AllocationGuard guard;
        for (const auto& section : many)
            const juce::ScopedLock lock (*section);
        locks = guard.locks();
        onFirstOfMany = guard.locksOn (many.front().get());
    }
    EXPECT_EQ (locks, many.size());
    EXPECT_EQ (onFirstOfMany, 1u);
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

// A processBlock that locks is caught and the lock attributed to its mutex,
// block by block; the feed hook sees every block, outside the guard, and a
// host that delivers more than it announced is driven as announced.
TEST (ProcessorDriverCatches, LocksInsideProcessBlock)
{
    juce::CriticalSection section;
    ScriptedProcessor locking ([&section] (juce::AudioBuffer<float>& buffer)
                               {
        if (buffer.getNumSamples() > 100) // only the large blocks lock
            const juce::ScopedLock lock (section); });

    std::vector<int> positions, counts;
    ProcessorDriver::Options options;
    options.announcedBlock = 128;
    options.beforeBlock = [&] (int position, int count)
    {
        const juce::ScopedLock outside (section); // not counted: the guard is not armed here
        positions.push_back (position);
        counts.push_back (count);
    };
    const auto result = ProcessorDriver::run (locking, {}, 1000, 48000.0, { 300, 0, 17 }, options);

    EXPECT_EQ (locking.maxBlockSeen, 128);
    EXPECT_EQ (locking.largestBlock, 300);
    const std::vector<int> expectedCounts { 300, 0, 17, 300, 0, 17, 300, 0, 17, 49 }; // the last one cut at 1000
    EXPECT_EQ (counts, expectedCounts);
    ASSERT_EQ (positions.size(), expectedCounts.size());
    for (size_t b = 1; b < positions.size(); ++b)
        EXPECT_EQ (positions[b], positions[b - 1] + expectedCounts[b - 1]) << b;

    EXPECT_EQ (result.blocks, expectedCounts.size());
    EXPECT_EQ (result.locks, 3u);
    EXPECT_EQ (result.locksOn (&section), 3u);
    ASSERT_EQ (result.lockedMutexes.size(), 1u);
    const std::vector<size_t> perBlock { 1, 0, 0, 1, 0, 0, 1, 0, 0, 0 };
    EXPECT_EQ (result.locksPerBlock, perBlock);
    EXPECT_EQ (result.allocations, 0u);
}
