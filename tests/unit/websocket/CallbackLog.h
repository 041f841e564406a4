/*
 * Records what a connection's callbacks report, from whatever thread calls them, and lets the test
 * thread block until a condition holds or a limit passes. Each recording method appends under the
 * mutex and wakes all waiters. Each wait method hands a predicate to waitUntil, which checks it
 * again under the same mutex after every change. The readers return copies taken under the lock,
 * so a test can inspect them while callbacks keep arriving.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kestrelix::test
{
// What a connection's callbacks reported, in order, with waits for a state.
class CallbackLog
{
public:
    void opened()
    {
        const std::lock_guard<std::mutex> guard (lock);
        ++opens;
        changed.notify_all();
    }

    void closed (const std::string& reason)
    {
        const std::lock_guard<std::mutex> guard (lock);
        reasons.push_back (reason);
        changed.notify_all();
    }

    void binary (const uint8_t* data, int length)
    {
        const std::lock_guard<std::mutex> guard (lock);
        messages.emplace_back (data, data + length);
        changed.notify_all();
    }

    bool waitForOpen (std::chrono::milliseconds limit = std::chrono::milliseconds (10000))
    {
        // Stops at the first open or the first close, then succeeds only with exactly one open: a
        // close without an open, two opens or a time-out all give false.
        return waitUntil ([] (const CallbackLog& log)
                          { return log.opens > 0 || ! log.reasons.empty(); },
                          limit)
               && openCount() == 1;
    }

    bool waitForClose (std::chrono::milliseconds limit = std::chrono::milliseconds (10000))
    {
        return waitUntil ([] (const CallbackLog& log)
                          { return ! log.reasons.empty(); },
                          limit);
    }

    bool waitForMessages (std::size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds (10000))
    {
        return waitUntil ([count] (const CallbackLog& log)
                          { return log.messages.size() >= count; },
                          limit);
    }

    bool waitUntilOpens (int count, std::chrono::milliseconds limit = std::chrono::milliseconds (10000))
    {
        return waitUntil ([count] (const CallbackLog& log)
                          { return log.opens >= count; },
                          limit);
    }

    bool waitUntilCloses (std::size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds (10000))
    {
        return waitUntil ([count] (const CallbackLog& log)
                          { return log.reasons.size() >= count; },
                          limit);
    }

    int openCount() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return opens;
    }

    std::vector<std::string> closeReasons() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return reasons;
    }

    std::vector<std::vector<uint8_t>> received() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return messages;
    }

    std::size_t callbackCount() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        // Counts every callback of any kind; for example, one open, one close and one message give
        // 3.
        return static_cast<std::size_t> (opens) + reasons.size() + messages.size();
    }

private:
    // `done` runs under the lock, so it reads the fields directly.
    bool waitUntil (const std::function<bool (const CallbackLog&)>& done, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> guard (lock);
        // wait_for with a predicate returns the predicate's last result, so a condition that
        // became true just as the limit ran out still counts as success.
        return changed.wait_for (guard, limit, [&]
                                 { return done (*this); });
    }

    // Mutable so that the const readers can lock it.
    mutable std::mutex lock;
    std::condition_variable changed;
    int opens = 0;
    std::vector<std::string> reasons;
    std::vector<std::vector<uint8_t>> messages;
};
} // namespace kestrelix::test
