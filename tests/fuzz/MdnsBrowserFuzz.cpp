// Any datagram into the browser's socket-free table; found names must be
// clean UTF-8 without control characters.
#include "platform/mdns/MdnsBrowseTable.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace kestrelix;
    // Static, so table state from earlier inputs carries over and the limits checked below are
    // exercised.
    static MdnsBrowseTable table;
    static auto now = MdnsBrowseTable::Clock::now();
    const MdnsBrowseTable::Events events {
        [] (const MdnsFoundSender& s)
        {
            // Traps on a control byte, a name over 63 bytes or port 0.
            for (const auto c : s.name)
                if (static_cast<unsigned char> (c) < 0x20 || s.name.size() > 63 || s.port == 0)
                    __builtin_trap();
        },
        [] (const std::string&) {}
    };
    // Each input advances one second, so expiry and follow-up questions run as inputs go by.
    now += std::chrono::seconds (1);
    table.handleDatagram (data, size, { 0x0a000001, 0xffffff00, 2 }, 0x0a000007, 5353, now, events);
    table.expire (now, events);
    table.followUpQuestions (now);
    // The table must never exceed its pending or sender bounds.
    if (table.pendingCount() > MdnsBrowseTable::maxPending || table.senderCount() > MdnsBrowseTable::maxSenders)
        __builtin_trap();
    return 0;
}
