// Any datagram through the DNS message reader: every entry's name and data
// are read back the way the responder and browser read them.
#include "platform/mdns/MdnsMessage.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace kestrelix;
    mdnsReadMessage (data, size, [&] (const MdnsHeader&, const MdnsEntry& entry)
                     {
        size_t at = entry.nameOffset;
        MdnsName name;
        if (mdnsReadName (data, size, at, name) && mdnsIsValidName (name))
        {
            // What was read must write back.
            uint8_t out[600];
            MdnsNameTable table;
            if (mdnsWriteName (out, sizeof (out), 12, name, table) < 0)
                __builtin_trap();
        }
        at = entry.dataOffset;
        if (entry.dataLength > 0)
            mdnsSkipName (data, size, at);
        return true; });
    return 0;
}
