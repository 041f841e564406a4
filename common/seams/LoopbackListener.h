#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrelix
{
// A TCP listener on 127.0.0.1 and the connections it accepts. Every wait is
// bounded by the caller's time-out and ends at once after wake(), so the one
// thread that serves can always be stopped from another.
class LoopbackListener
{
public:
    // One accepted connection. Lives no longer than its listener (it shares
    // the listener's wake-up). Used by the serving thread.
    class Connection
    {
    public:
        Connection() = default;
        ~Connection();
        Connection (Connection&& other) noexcept;
        Connection& operator= (Connection&& other) noexcept;
        Connection (const Connection&) = delete;
        Connection& operator= (const Connection&) = delete;

        bool isOpen() const noexcept { return handle >= 0; }

        // Receives up to size bytes, waiting at most timeoutMs for them. The
        // number received, or 0 when the peer has finished, the connection
        // failed, the time ran out or the listener was woken.
        size_t receive (void* buffer, size_t size, int timeoutMs);

        // Sends bytes, waiting at most timeoutMs in all; returns how many went
        // out (fewer than size when the time ran out, the connection failed or
        // the listener was woken).
        size_t send (const void* bytes, size_t size, int timeoutMs);

        // Tells the peer that nothing more will be sent; receiving goes on.
        void finishSending();

    private:
        friend class LoopbackListener;
        Connection (std::intptr_t socket, std::intptr_t wakeUp) : handle (socket), wakeHandle (wakeUp) {}

        std::intptr_t handle = -1;
        std::intptr_t wakeHandle = -1;
    };

    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener (const LoopbackListener&) = delete;
    LoopbackListener& operator= (const LoopbackListener&) = delete;

    // Listens at the first port of [firstPort, firstPort + count) that no
    // other program listens on; returns the port, or 0 when none could be
    // used. A port whose old connections linger from an earlier listener of
    // ours can be used again. Serving thread.
    int listen (int firstPort, int count);

    bool isListening() const noexcept { return listenHandle >= 0; }

    // True when a connection is waiting to be accepted; false when timeoutMs
    // ran out, the listener was woken or is not listening. Serving thread.
    bool waitForConnection (int timeoutMs);

    // Takes the waiting connection; not open when it could not be accepted
    // (the peer may have given up already). Serving thread.
    Connection accept();

    // Ends every wait of the listener and its connections, running or future,
    // at once (any thread).
    void wake();

private:
    std::intptr_t listenHandle = -1;
    std::intptr_t wakeHandle = -1;
};
} // namespace kestrelix
