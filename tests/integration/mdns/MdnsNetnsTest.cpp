// Runs inside a private network namespace (see CMakeLists.txt): the tests
// create a veth pair with both ends here, so multicast stays in the namespace.
#include "platform/mdns/MdnsBrowser.h"
#include "platform/mdns/MdnsResponder.h"
#include "platform/mdns/MdnsSocket.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <poll.h>

#include <cstdlib>
#include <mutex>
#include <thread>

using namespace kestrelix;
using kestrelix::test::waitUntil;
using namespace std::chrono_literals;

namespace
{
// Decided once at start-up, before any test adds interfaces: a namespace of
// our own has nothing but lo.
bool onlyLoopbackAtStart()
{
    auto* names = if_nameindex();
    bool onlyLo = names != nullptr;
    for (auto* n = names; n != nullptr && n->if_index != 0; ++n)
        onlyLo = onlyLo && std::string (n->if_name) == "lo";
    if (names != nullptr)
        if_freenameindex (names);
    return onlyLo;
}

const bool privateNamespace = onlyLoopbackAtStart();

bool inPrivateNamespace()
{
    return privateNamespace;
}

bool sh (const std::string& command)
{
    return std::system ((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Both ends up with their queueing discipline in place: until the kernel's
// link watch has run, a device still has "noop", which drops what is sent.
bool pairCarries()
{
    for (const std::string device : { "kxa", "kxb" })
        if (! sh ("ip link show " + device + " | grep -q 'state UP'")
            || sh ("ip link show " + device + " | grep -q 'qdisc noop'"))
            return false;
    return true;
}

void addVethPair()
{
    sh ("ip link del kxa");
    ASSERT_TRUE (sh ("ip link add kxa type veth peer name kxb"));
    ASSERT_TRUE (sh ("ip addr add 10.231.0.1/24 dev kxa && ip addr add 10.231.0.2/24 dev kxb"));
    ASSERT_TRUE (sh ("ip link set lo up && ip link set kxa up && ip link set kxb up"));
    ASSERT_TRUE (waitUntil (pairCarries, 5000ms, 20ms)) << "the veth pair did not come up";
}

struct Collected
{
    std::mutex lock;
    std::vector<MdnsFoundSender> found;
    std::vector<std::string> lost;

    MdnsBrowseTable::Events events()
    {
        return { [this] (const MdnsFoundSender& s)
                 {
                     const std::lock_guard<std::mutex> g (lock);
                     found.push_back (s);
                 },
                 [this] (const std::string& n)
                 {
                     const std::lock_guard<std::mutex> g (lock);
                     lost.push_back (n);
                 } };
    }

    template <typename Predicate>
    bool waitFor (Predicate p, std::chrono::milliseconds limit)
    {
        return waitUntil ([&]
                          {
                              const std::lock_guard<std::mutex> g (lock);
                              return p (*this); },
                          limit, 50ms);
    }
};

class MdnsNetns : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! inPrivateNamespace())
            GTEST_SKIP() << "needs a private network namespace (run through ctest)";
    }
};
} // namespace

TEST_F (MdnsNetns, StartFailsWithoutInterfacesAndSucceedsOnceOneExists)
{
    sh ("ip link del kxa");
    MdnsResponder responder;
    EXPECT_FALSE (responder.start ("Studio", 5000, "48000"));
    addVethPair();
    EXPECT_TRUE (responder.start ("Studio", 5000, "48000"));
    responder.stop();
}

TEST_F (MdnsNetns, ResponderAndBrowserFindEachOther)
{
    addVethPair();
    MdnsResponder responder;
    ASSERT_TRUE (responder.start ("Mix v1.2", 50123, "48000"));

    Collected seen;
    MdnsBrowser browser (seen.events());
    ASSERT_TRUE (browser.start());
    EXPECT_TRUE (seen.waitFor ([] (Collected& c)
                               { return ! c.found.empty(); },
                               3000ms));
    browser.stop();

    ASSERT_FALSE (seen.found.empty());
    EXPECT_EQ (seen.found[0].name, "Mix v1.2");
    EXPECT_EQ (seen.found[0].port, 50123);
    EXPECT_TRUE (seen.found[0].host == "10.231.0.1" || seen.found[0].host == "10.231.0.2") << seen.found[0].host;
}

TEST_F (MdnsNetns, QuestionFromEphemeralPortGetsUnicastAnswerAndStopSaysGoodbye)
{
    addVethPair();
    // A listener on the group sees announcements and goodbyes.
    const int group = mdnsSocket::openShared5353();
    ASSERT_GE (group, 0);
    const unsigned kxb = if_nametoindex ("kxb");
    ASSERT_NE (kxb, 0u);
    ASSERT_TRUE (mdnsSocket::joinGroup (group, kxb, 0x0ae70002));

    MdnsResponder responder;
    ASSERT_TRUE (responder.start ("Studio", 5000, "48000"));

    const int querier = mdnsSocket::openEphemeral (0x0ae70002, kxb);
    ASSERT_GE (querier, 0);
    uint8_t query[128];
    const auto length = mdnsBuildQuery (query, sizeof (query), 0x5151, mdnsNameFromDotted ("_kestrelix._udp.local"),
                                        mdns::typePtr, 0x8001);
    ASSERT_TRUE (mdnsSocket::sendToGroup (querier, kxb, query, static_cast<size_t> (length)));

    uint8_t buffer[2048];
    uint32_t source = 0;
    uint16_t port = 0;
    unsigned index = 0;
    pollfd p { querier, POLLIN, 0 };
    ASSERT_EQ (poll (&p, 1, 2000), 1);
    const auto received = mdnsSocket::receive (querier, buffer, sizeof (buffer), source, port, index);
    ASSERT_GT (received, 12);
    MdnsHeader h;
    ASSERT_TRUE (mdnsReadHeader (buffer, static_cast<size_t> (received), h));
    EXPECT_EQ (h.id, 0x5151);
    EXPECT_TRUE (h.isResponse());
    EXPECT_EQ (port, 5353);
    // The question comes back as it was asked, class and unicast-response bit
    // included, followed by the answer.
    std::vector<std::pair<uint16_t, uint16_t>> repeated;
    mdnsReadMessage (buffer, static_cast<size_t> (received), [&] (const MdnsHeader&, const MdnsEntry& e)
                     {
        if (e.section == MdnsSection::question)
            repeated.emplace_back (e.type, e.rrClass);
        return true; });
    ASSERT_EQ (repeated.size(), 1u);
    EXPECT_EQ (repeated[0], std::make_pair (mdns::typePtr, uint16_t (0x8001)));

    // Drain what the group socket heard so far, then count goodbyes at stop.
    while (mdnsSocket::receive (group, buffer, sizeof (buffer), source, port, index) >= 0)
    {
    }
    responder.stop();
    std::this_thread::sleep_for (300ms); // goodbyes come from both ends: counting them needs a window
    int goodbyes = 0;
    while (true)
    {
        const auto n = mdnsSocket::receive (group, buffer, sizeof (buffer), source, port, index);
        if (n < 0)
            break;
        mdnsReadMessage (buffer, static_cast<size_t> (n), [&] (const MdnsHeader& hh, const MdnsEntry& e)
                         {
            if (hh.isResponse() && e.type == mdns::typePtr && e.ttl == 0)
                ++goodbyes;
            return true; });
    }
    // Both ends of the pair are our interfaces: one goodbye each, heard on kxb
    // (directly and across the pair).
    EXPECT_GE (goodbyes, 1);
    EXPECT_LE (goodbyes, 4);
    mdnsSocket::close (querier);
    mdnsSocket::close (group);
}
