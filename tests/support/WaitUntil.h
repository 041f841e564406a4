#pragma once

#include <chrono>
#include <thread>

namespace kestrelix::test
{
// Polls done() until it holds or limit passes; returns its last answer. For
// waits on other threads' work that has no notification of its own (a state
// another thread sets, a file or an interface coming up). Any thread.
template <typename Predicate>
bool waitUntil (Predicate done, std::chrono::milliseconds limit,
                std::chrono::milliseconds interval = std::chrono::milliseconds (2))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (done())
            return true;
        std::this_thread::sleep_for (interval);
    }
    return done();
}
} // namespace kestrelix::test
