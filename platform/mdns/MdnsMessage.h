#pragma once

// Multicast DNS (RFC 6762) and DNS-SD (RFC 6763) message code: names with
// compression, the resource records DNS-SD needs, and a reader that hands a
// received message to a callback entry by entry. Free functions over byte
// buffers; no sockets, no state beyond the caller's compression table. Any
// thread.
//
// Names are lists of labels, not dotted text, so that a "." inside a label
// (a Sender called "Mix v1.2") stays inside that label.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrelix
{
using MdnsName = std::vector<std::string>;

namespace mdns
{
    constexpr uint16_t typeA = 1, typePtr = 12, typeTxt = 16, typeAaaa = 28, typeSrv = 33, typeAny = 255;
    constexpr uint16_t classIn = 1, classAny = 255;
    constexpr uint16_t unicastResponseBit = 0x8000; // in questions
    constexpr uint16_t cacheFlushBit = 0x8000;      // in records
    constexpr uint16_t flagResponse = 0x8000, flagAuthoritative = 0x0400, opcodeMask = 0x7800;
    constexpr uint16_t port = 5353;
    constexpr uint32_t groupAddress = 0xe00000fb; // 224.0.0.251, host order
    constexpr size_t headerSize = 12;
    constexpr size_t maxLabelLength = 63;
    constexpr size_t maxNameOctets = 255; // wire form, length bytes and final zero included
    constexpr size_t maxLabels = 64;
    constexpr int maxPointerHops = 16;
    constexpr size_t maxTxtString = 255;
    constexpr size_t minAnswerBuffer = 48;
} // namespace mdns

// Splits dotted text ("_kestrelix._udp.local.") into labels; one trailing "."
// is dropped. For fixed names of our own only: network names are never text.
MdnsName mdnsNameFromDotted (const std::string& dotted);

// Labels equal ignoring ASCII case.
bool mdnsNameEqualIgnoreCase (const MdnsName& a, const MdnsName& b);

// True when `name` has exactly one label more than `suffix` and ends with it
// (ASCII case ignored): an instance name under a service type.
bool mdnsIsDirectChildOf (const MdnsName& name, const MdnsName& suffix);

//==============================================================================
// Reading. Every read is bounds-checked; failures leave `offset` unchanged.

// Reads the name at `offset`. Compression pointers must point backwards
// (strictly before the pointer itself) and at most 16 are followed; label
// lengths 64..191 (reserved kinds) fail; names over 255 octets or 64 labels
// fail. On success `offset` moves past the name as written at `offset`.
bool mdnsReadName (const uint8_t* data, size_t size, size_t& offset, MdnsName& out);

// As mdnsReadName without keeping the labels.
bool mdnsSkipName (const uint8_t* data, size_t size, size_t& offset);

struct MdnsHeader
{
    uint16_t id = 0, flags = 0, questions = 0, answers = 0, authorities = 0, additionals = 0;

    bool isResponse() const noexcept { return (flags & mdns::flagResponse) != 0; }
    bool isStandardQuery() const noexcept { return (flags & (mdns::flagResponse | mdns::opcodeMask)) == 0; }
};

bool mdnsReadHeader (const uint8_t* data, size_t size, MdnsHeader& header);

enum class MdnsSection
{
    question = 0,
    answer = 1,
    authority = 2,
    additional = 3
};

// One question or resource record of a message. For a question, ttl and the
// data fields are 0. `rrClass` is raw (bit 15 included).
struct MdnsEntry
{
    MdnsSection section = MdnsSection::question;
    uint16_t type = 0, rrClass = 0;
    uint32_t ttl = 0;
    size_t nameOffset = 0, dataOffset = 0, dataLength = 0;
};

// Return false to stop reading the message.
using MdnsEntryCallback = std::function<bool (const MdnsHeader&, const MdnsEntry&)>;

// Hands `count` records of one section to the callback. False when a record
// could not be read (its name fails, its fixed part or its data runs past the
// end) or the callback stopped: the caller then reads no further section.
bool mdnsWalkRecords (const uint8_t* data, size_t size, size_t& offset, MdnsSection section,
                      const MdnsHeader& header, uint16_t count, const MdnsEntryCallback& callback);

// Reads a whole message: questions, then each record section only when the
// one before was read completely. A question whose class (without bit 15) is
// neither IN nor ANY ends the question pass. Returns the number of entries
// handed over; a message shorter than its header gives 0.
int mdnsReadMessage (const uint8_t* data, size_t size, const MdnsEntryCallback& callback);

//==============================================================================
// Writing. Every writer returns the position after what it wrote, or -1 when
// it does not fit or the input is not a valid DNS name or TXT string; nothing
// past `capacity` is ever written.

// Offsets of names already written into the message being built, for
// compression. Zero it (or construct a new one) for each message.
struct MdnsNameTable
{
    std::array<uint16_t, 16> offsets {};
    int count = 0;
    int next = 0;
};

// True when every label is 1..63 bytes and the wire form fits 255 octets.
bool mdnsIsValidName (const MdnsName& name);

int mdnsWriteName (uint8_t* message, size_t capacity, size_t position, const MdnsName& name, MdnsNameTable& table);

// One resource record as the caller describes it.
struct MdnsRecord
{
    MdnsName name;
    uint16_t type = 0;
    MdnsName target;                             // PTR, SRV
    uint16_t priority = 0, weight = 0, port = 0; // SRV
    std::array<uint8_t, 4> ipv4 {};              // A
    std::array<uint8_t, 16> ipv6 {};             // AAAA
    std::vector<std::string> txt;                // TXT: each string, such as "ver=1"
    uint16_t rrClass = 0;                        // 0: the message's class
    uint32_t ttl = 0;                            // 0: the message's TTL
};

// Class and TTL a record gets in a message of class `messageClass` and TTL
// `messageTtl`: class masked to 0x8001 and without cache-flush on PTR; the
// record's TTL only when both are non-zero (a goodbye's TTL 0 wins).
uint16_t mdnsEffectiveClass (const MdnsRecord& record, uint16_t messageClass);
uint32_t mdnsEffectiveTtl (const MdnsRecord& record, uint32_t messageTtl);

int mdnsWriteRecord (uint8_t* message, size_t capacity, size_t position, const MdnsRecord& record,
                     uint16_t rrClass, uint32_t ttl, MdnsNameTable& table);

// An unsolicited or multicast answer: id 0, flags 0x8400, no question, the
// answer and the additional records. Returns the message length or -1.
int mdnsBuildMulticastAnswer (uint8_t* buffer, size_t capacity, const MdnsRecord& answer,
                              const std::vector<MdnsRecord>& additional, uint16_t rrClass, uint32_t ttl);

// An answer sent straight back to a querier: its id echoed, its question
// repeated as asked (name, type and class, a unicast-response bit included:
// a one-shot querier matches the answer to its question by all three),
// records with class IN and TTL 10 at most.
int mdnsBuildUnicastAnswer (uint8_t* buffer, size_t capacity, uint16_t queryId, uint16_t questionType,
                            uint16_t questionClass, const MdnsName& questionName, const MdnsRecord& answer,
                            const std::vector<MdnsRecord>& additional);

// A query with one question (no compression).
int mdnsBuildQuery (uint8_t* buffer, size_t capacity, uint16_t queryId, const MdnsName& name,
                    uint16_t type, uint16_t rrClass);
} // namespace kestrelix
