// Any datagram into the responder's socket-free handler, as a multicast and
// as a unicast querier.
#include "platform/mdns/MdnsAnswerer.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace kestrelix;
    static MdnsAnswerer answerer = []
    {
        MdnsAnswerer a;
        a.configure ("Mix v1.2", "studio", 50123, "48000", { { 0x0a000001, 0xffffff00, 2 } });
        return a;
    }();
    size_t bytesOut = 0;
    const auto now = MdnsAnswerer::Clock::now();
    const auto send = [&] (const MdnsOutgoing& m)
    { bytesOut += m.size; };
    answerer.handleDatagram (data, size, 0, 0x0a000063, 5353, now, send);
    answerer.handleDatagram (data, size, 0, 0x0a000063, 40000, now, send);
    return bytesOut > 0 ? 0 : 0;
}
