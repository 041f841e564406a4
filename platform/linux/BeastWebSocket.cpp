// Asio fences its handler calls with atomic_thread_fence, which GCC flags
// under ThreadSanitizer; the hand-offs between threads go through Asio's
// mutexes, which it does follow.
#if defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include "BeastWebSocket.h"

#include "BeastWebSocketSession.h"

#include <boost/asio/post.hpp>

#include <pthread.h>

#include <system_error>
#include <vector>

namespace kestrelix
{
// The session is shared so that the I/O thread can hold its own reference to it.
BeastWebSocket::BeastWebSocket (const BeastWebSocketUrl& url, Callbacks callbacks, const Limits& limits,
                                const BeastWebSocketProxy& proxy)
    : session (std::make_shared<Session> (url, proxy, std::move (callbacks), limits))
{
}

BeastWebSocket::~BeastWebSocket()
{
    stop();

    // Nothing to wait for when start was never called or could not create the thread.
    if (! thread.joinable())
        return;

    // Joining a thread from itself throws, so it is detached here instead.
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach(); // the thread holds the session and ends after this callback
    else
        thread.join();
}

bool BeastWebSocket::start()
{
    // A second call returns false and leaves the running thread alone.
    if (thread.joinable())
        return false;

    try
    {
        // The lambda copies the shared pointer, which keeps the session alive for as long as the
        // thread runs.
        thread = std::thread ([shared = session]
                              {
            pthread_setname_np (pthread_self(), "Tessane relay");
            shared->run(); });
    }
    catch (const std::system_error&)
    {
        return false;
    }

    return true;
}

void BeastWebSocket::send (const uint8_t* data, int length)
{
    if (data == nullptr || length <= 0 || ! session->acceptsSends.load (std::memory_order_acquire))
        return;

    // A message larger than maxMessageBytes is dropped silently.
    if (static_cast<std::size_t> (length) > session->limits.maxMessageBytes)
        return;

    // The bytes are copied into the posted handler, so the caller's buffer is free as soon as send
    // returns. enqueue runs on the I/O thread.
    boost::asio::post (session->io, [raw = session.get(), bytes = std::vector<uint8_t> (data, data + length)]() mutable
                       { raw->enqueue (std::move (bytes)); });
}

void BeastWebSocket::stop()
{
    // The exchange lets only the first call post beginClose; every later call returns here.
    if (session->stopped.exchange (true, std::memory_order_acq_rel))
        return;

    // Cleared before the close is posted, so sends that begin after this point are dropped by the
    // check in send.
    session->acceptsSends.store (false, std::memory_order_release);
    boost::asio::post (session->io, [raw = session.get()]
                       { raw->beginClose(); });
}

bool BeastWebSocket::isIoThread() const
{
    return session->ioThread.load (std::memory_order_acquire) == std::this_thread::get_id();
}
} // namespace kestrelix
