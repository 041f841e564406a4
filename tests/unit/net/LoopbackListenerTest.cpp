// The loopback listener under the sign-in callback: what its connections
// receive and send, and that a wake-up from another thread ends every wait.
#include "common/seams/LoopbackListener.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using kestrelix::LoopbackListener;

namespace
{
using Clock = std::chrono::steady_clock;

// Far longer than any test here should take: a wait that runs this long was
// not ended by the wake-up.
constexpr int longWaitMs = 30000;

int portRangeStart()
{
    return 40000 + static_cast<int> (::getpid() % 300) * 64;
}

struct Client
{
    explicit Client (int port)
    {
        fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons ((uint16_t) port);
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        connected = ::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0;
    }
    ~Client() { ::close (fd); }

    bool send (const std::string& text) const
    {
        return ::send (fd, text.data(), text.size(), MSG_NOSIGNAL) == (ssize_t) text.size();
    }

    // Everything until the listener's side finishes sending.
    std::string receiveAll() const
    {
        std::string text;
        std::vector<char> buffer (1 << 16);
        for (ssize_t n; (n = ::recv (fd, buffer.data(), buffer.size(), 0)) > 0;)
            text.append (buffer.data(), (size_t) n);
        return text;
    }

    int fd = -1;
    bool connected = false;
};

long long millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start).count();
}

// A listener with one client connected and its connection accepted.
class LoopbackConnection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const int port = listener.listen (portRangeStart(), 16);
        ASSERT_GT (port, 0);
        client = std::make_unique<Client> (port);
        ASSERT_TRUE (client->connected);
        ASSERT_TRUE (listener.waitForConnection (5000));
        connection = listener.accept();
        ASSERT_TRUE (connection.isOpen());
    }

    LoopbackListener listener;
    std::unique_ptr<Client> client;
    LoopbackListener::Connection connection;
};

TEST_F (LoopbackConnection, ReceivesWhatArrivesAndSendsTheAnswer)
{
    ASSERT_TRUE (client->send ("GET / HTTP/1.1\r\n"));
    char buffer[64] = {};
    ASSERT_EQ (connection.receive (buffer, sizeof (buffer), 5000), 16u);
    EXPECT_EQ (std::string (buffer, 16), "GET / HTTP/1.1\r\n");

    // A quiet peer: the time runs out with nothing received.
    EXPECT_EQ (connection.receive (buffer, sizeof (buffer), 50), 0u);

    // A buffer smaller than what arrived takes it in pieces.
    ASSERT_TRUE (client->send ("abcdef"));
    ASSERT_EQ (connection.receive (buffer, 4, 5000), 4u);
    ASSERT_EQ (connection.receive (buffer + 4, 4, 5000), 2u);
    EXPECT_EQ (std::string (buffer, 6), "abcdef");

    // More than the socket buffers hold: sent in pieces as the client reads.
    const std::string answer (32 << 20, 'p');
    std::string read;
    std::thread reader ([&]
                        { read = client->receiveAll(); });
    EXPECT_EQ (connection.send (answer.data(), answer.size(), 10000), answer.size());
    connection.finishSending();
    reader.join();
    EXPECT_TRUE (read == answer) << read.size() << " bytes; the client sees the end after the whole answer";

    // Receiving goes on after finishing sending, until the peer leaves.
    ASSERT_TRUE (client->send ("late"));
    ASSERT_EQ (connection.receive (buffer, sizeof (buffer), 5000), 4u);
    ::shutdown (client->fd, SHUT_WR);
    EXPECT_EQ (connection.receive (buffer, sizeof (buffer), 5000), 0u);
}

TEST (LoopbackListener, AWakeUpEndsAWaitForAConnectionAndEveryLaterOne)
{
    LoopbackListener listener;
    const int port = listener.listen (portRangeStart() + 32, 16);
    ASSERT_GT (port, 0);

    auto start = Clock::now();
    bool connected = true;
    std::thread waiter ([&]
                        { connected = listener.waitForConnection (longWaitMs); });
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    listener.wake();
    waiter.join();
    EXPECT_FALSE (connected);
    EXPECT_LT (millisecondsSince (start), longWaitMs / 3) << "the wake-up, not the time-out, ended the wait";

    // Even with a connection waiting, a woken listener waits no more.
    Client client (port);
    ASSERT_TRUE (client.connected);
    start = Clock::now();
    EXPECT_FALSE (listener.waitForConnection (longWaitMs));
    EXPECT_LT (millisecondsSince (start), longWaitMs / 3);
}

TEST_F (LoopbackConnection, AWakeUpEndsItsWaits)
{
    // Waiting for a silent peer.
    auto start = Clock::now();
    size_t received = 1;
    std::thread reader ([&]
                        {
        char buffer[16];
        received = connection.receive (buffer, sizeof (buffer), longWaitMs); });
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    listener.wake();
    reader.join();
    EXPECT_EQ (received, 0u);
    EXPECT_LT (millisecondsSince (start), longWaitMs / 3) << "the wake-up, not the time-out, ended the wait";

    // Once woken, nothing is received or sent, even with data or room at hand.
    ASSERT_TRUE (client->send ("data"));
    start = Clock::now();
    char buffer[16];
    EXPECT_EQ (connection.receive (buffer, sizeof (buffer), longWaitMs), 0u);
    EXPECT_EQ (connection.send ("x", 1, longWaitMs), 0u);
    EXPECT_LT (millisecondsSince (start), longWaitMs / 3);
}

TEST (LoopbackListener, IdleListenersAndEmptyConnectionsGiveNothing)
{
    LoopbackListener idle;
    EXPECT_FALSE (idle.isListening());
    EXPECT_FALSE (idle.waitForConnection (10)) << "not listening";
    EXPECT_FALSE (idle.accept().isOpen());

    ASSERT_GT (idle.listen (portRangeStart() + 16, 16), 0);
    EXPECT_TRUE (idle.isListening());
    EXPECT_FALSE (idle.waitForConnection (50)) << "nobody connected";

    LoopbackListener::Connection none;
    char buffer[4];
    EXPECT_EQ (none.receive (buffer, sizeof (buffer), 10), 0u);
    EXPECT_EQ (none.send ("x", 1, 10), 0u);
}
} // namespace
