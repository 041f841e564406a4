#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kestrelix
{
// One host-name lookup that never blocks its owner: numeric text is answered
// at once, names are looked up by the C library's resolver threads
// (getaddrinfo_a) and polled. A lookup can be abandoned at any moment; one
// the C library is still working on is handed to a process-wide list and
// freed once the library is done with it, so neither `abandon` nor the
// destructor waits, and no memory is freed under the library's feet.
//
// One owner thread per object (any thread); the list of abandoned lookups is
// shared safely between owners.
class HostLookup
{
public:
    enum class State
    {
        idle,    // nothing started, or abandoned
        pending, // the resolver is still working
        done,    // `getAddresses` holds at least one address
        failed   // bad host text, no answer, or no lookup could be started
    };

    // At most this many addresses are kept from one answer.
    static constexpr size_t maxAddresses = 16;

    HostLookup();
    ~HostLookup();

    HostLookup (const HostLookup&) = delete;
    HostLookup& operator= (const HostLookup&) = delete;

    // Starts looking up `host` for sockets of `socketType` (SOCK_DGRAM or
    // SOCK_STREAM) in `family` (AF_INET, AF_INET6 or AF_UNSPEC), abandoning
    // any lookup in flight. An address literal of an allowed family is done
    // at once; other text must be a host name (letters, digits, '-', '.', at
    // most 253 characters). Returns false, with the state failed, when the
    // text is refused or no lookup could be started. Never blocks. Owner's
    // thread.
    bool start (const std::string& host, int family, int socketType);

    // Collects the answer of a pending lookup. The state stays until the
    // next `start` or `abandon`. Never blocks. Owner's thread.
    State poll();

    // The addresses of the last answer (ports zero), in resolver order;
    // empty unless the state is done. Owner's thread.
    const std::vector<sockaddr_storage>& getAddresses() const { return addresses; }

    // The first IPv4 address of the answer, if there is one. Owner's thread.
    bool getFirstIpv4 (sockaddr_in& address) const;

    // Drops the lookup in flight, if any, and returns to idle. Never blocks.
    // Owner's thread.
    void abandon();

    // Frees the abandoned lookups the C library has finished with and says
    // how many it still holds, process-wide. Any thread.
    static size_t countAbandoned();

private:
    struct Request;
    struct Abandoned;

    static Abandoned& abandonedList();
    static void collectAbandoned();

    bool answerLiteral (const std::string& host, int family);
    void takeAnswer (const addrinfo* answer);

    Request* request = nullptr;
    State state = State::idle;
    std::vector<sockaddr_storage> addresses;
};
} // namespace kestrelix
