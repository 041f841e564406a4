#include "SignInListener.h"

#include "ServiceUrls.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrelix
{
namespace
{
    constexpr int maxRequestBytes = 4095;

    juce::int64 nowMs()
    {
        return (juce::int64) juce::Time::getMillisecondCounterHiRes();
    }

    bool isTokenCharacter (juce::juce_wchar c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
               || c == '.' || c == '_' || c == '~' || c == '+' || c == '/' || c == '=' || c == '-';
    }

    // Compares without stopping at the first difference, so the time taken
    // tells nothing about how much of a guessed nonce was right.
    bool sameText (const juce::String& a, const juce::String& b)
    {
        const auto* x = a.toRawUTF8();
        const auto* y = b.toRawUTF8();
        const size_t n = a.getNumBytesAsUTF8();
        if (n != b.getNumBytesAsUTF8())
            return false;

        unsigned char difference = 0;
        for (size_t i = 0; i < n; ++i)
            difference |= (unsigned char) (x[i] ^ y[i]);
        return difference == 0;
    }

    juce::String htmlEscape (const juce::String& text)
    {
        return text.replace ("&", "&amp;").replace ("<", "&lt;").replace (">", "&gt;").replace ("\"", "&quot;").replace ("'", "&#39;");
    }

    // Waits for fd to become ready for events, or the wake descriptor, or the
    // time to run out; true only when fd is ready.
    bool waitFor (int fd, short events, int wakeFd, int timeoutMs)
    {
        pollfd fds[2] = { { fd, events, 0 }, { wakeFd, POLLIN, 0 } };

        for (;;)
        {
            const int n = ::poll (fds, 2, std::max (0, timeoutMs));
            if (n < 0 && errno == EINTR)
                continue;
            return n > 0 && fds[1].revents == 0 && (fds[0].revents & events) != 0;
        }
    }
} // namespace

SignInListener::SignInListener()
{
    wakeFd = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
}

SignInListener::~SignInListener()
{
    if (listenFd >= 0)
        ::close (listenFd);
    if (wakeFd >= 0)
        ::close (wakeFd);
}

void SignInListener::close()
{
    closed = true;
    const juce::uint64 one = 1;
    if (wakeFd >= 0)
        (void) ! ::write (wakeFd, &one, sizeof (one));
}

int SignInListener::listen (int firstPort, int count)
{
    for (int port = firstPort; port < firstPort + count && port <= 65535; ++port)
    {
        const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return 0;

        // Only lets us reuse a port whose old connections linger in TIME_WAIT;
        // a port that another program listens on still fails to bind.
        const int yes = 1;
        ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));

        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons ((uint16_t) port);
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

        if (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0 && ::listen (fd, 8) == 0)
        {
            listenFd = fd;
            return port;
        }
        ::close (fd);
    }
    return 0;
}

juce::String SignInListener::parseCallback (const juce::String& requestHead, const juce::String& expectedNonce)
{
    const auto lineEnd = requestHead.indexOf ("\r\n");
    const auto line = lineEnd >= 0 ? requestHead.substring (0, lineEnd) : requestHead;
    juce::StringArray words;
    words.addTokens (line, " ", {});

    if (words.size() != 3 || words[0] != "GET" || ! words[2].startsWith ("HTTP/1."))
        return {};

    // The nonce travels in the path of the callback address: only the browser
    // that was sent to this sign-in's page knows it.
    const auto target = words[1].upToFirstOccurrenceOf ("#", false, false);
    const auto path = target.upToFirstOccurrenceOf ("?", false, false);
    if (expectedNonce.isEmpty() || ! path.startsWith ("/cb/") || ! sameText (path.substring (4), expectedNonce))
        return {};

    juce::String token;
    int tokens = 0;
    juce::StringArray pairs;
    pairs.addTokens (target.fromFirstOccurrenceOf ("?", false, false), "&", {});

    for (const auto& pair : pairs)
    {
        if (pair.upToFirstOccurrenceOf ("=", false, false) == "token")
        {
            token = ServiceUrls::decode (pair.fromFirstOccurrenceOf ("=", false, false));
            ++tokens;
        }
    }

    if (tokens != 1 || token.length() < 8 || token.length() > 1024)
        return {};

    for (auto p = token.getCharPointer(); ! p.isEmpty();)
        if (! isTokenCharacter (p.getAndAdvance()))
            return {};

    return token;
}

juce::String SignInListener::httpAnswer (const juce::String& page, const char* status)
{
    return juce::String ("HTTP/1.1 ") + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
           + juce::String ((juce::int64) page.getNumBytesAsUTF8())
           + "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n" + page;
}

static const char* pageHead =
    "<!doctype html><meta charset=utf-8><title>Tessane</title><meta name='color-scheme' content='dark'>"
    "<body style='margin:0;font-family:-apple-system,system-ui,sans-serif;background:#0e0e12;color:#f2f2f5;"
    "text-align:center'><div style='padding-top:90px'><div style='color:#4d6bff;font-weight:700;"
    "letter-spacing:.2em;font-size:13px'>TESSANE</div>";

juce::String SignInListener::failurePage()
{
    return juce::String (pageHead)
           + "<h2 style='margin:14px 0 6px'>Sign-in didn't complete</h2><p style='color:#9a9aa2'>"
             "Close this tab and try again from your DAW.</p></div>";
}

juce::String SignInListener::successPage (const juce::String& studioLink)
{
    return juce::String (pageHead)
           + "<h2 style='margin:14px 0 6px'>You're signed in</h2><p style='color:#9a9aa2'>Taking you to your studio"
           + juce::String::charToString ((juce::juce_wchar) 0x2026) + " <a id='go' href='" + htmlEscape (studioLink)
           + "' style='color:#4d6bff'>open it now</a></p></div>"
             "<script>location.replace(document.getElementById('go').href);</script>";
}

juce::String SignInListener::serveOne (int connection, const juce::String& expectedNonce, const Limits& limits,
                                       juce::int64 deadline, const SuccessPage& makeSuccessPage)
{
    // Read until the head is complete: a request may arrive in several pieces.
    char buffer[maxRequestBytes + 1];
    size_t received = 0;
    const auto readEnd = std::min (deadline, nowMs() + limits.requestMs);
    bool complete = false;

    while (received < (size_t) maxRequestBytes && ! closed)
    {
        if (! waitFor (connection, POLLIN, wakeFd, (int) (readEnd - nowMs())))
            break;

        const auto n = ::recv (connection, buffer + received, (size_t) maxRequestBytes - received, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;

        received += (size_t) n;
        buffer[received] = 0;
        if (std::strstr (buffer, "\r\n\r\n") != nullptr)
        {
            complete = true;
            break;
        }
    }

    if (closed)
        return {};

    const auto head = complete ? juce::String::fromUTF8 (buffer, (int) received) : juce::String();
    const auto token = parseCallback (head, expectedNonce);

    const auto answer = token.isNotEmpty() ? httpAnswer (makeSuccessPage (token))
                                           : httpAnswer (failurePage(), "400 Bad Request");
    const char* bytes = answer.toRawUTF8();
    const size_t size = answer.getNumBytesAsUTF8();
    size_t sent = 0;
    const auto writeEnd = nowMs() + 2000;

    while (sent < size && ! closed && waitFor (connection, POLLOUT, wakeFd, (int) (writeEnd - nowMs())))
    {
        const auto n = ::send (connection, bytes + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        sent += (size_t) n;
    }

    // Let the browser read the page before the connection goes away.
    ::shutdown (connection, SHUT_WR);
    char drain[256];
    const auto drainEnd = nowMs() + 200;
    while (waitFor (connection, POLLIN, wakeFd, (int) (drainEnd - nowMs())) && ::recv (connection, drain, sizeof (drain), 0) > 0)
    {
    }

    return token;
}

juce::String SignInListener::awaitToken (const juce::String& expectedNonce, const Limits& limits,
                                         const SuccessPage& makeSuccessPage)
{
    if (listenFd < 0)
        return {};

    const auto deadline = nowMs() + limits.waitMs;

    while (! closed)
    {
        const auto remaining = deadline - nowMs();
        if (remaining <= 0 || ! waitFor (listenFd, POLLIN, wakeFd, (int) remaining))
            return {};

        const int connection = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0)
            continue;

        const auto token = serveOne (connection, expectedNonce, limits, deadline, makeSuccessPage);
        ::close (connection);

        if (token.isNotEmpty())
            return token;
    }
    return {};
}
} // namespace kestrelix
