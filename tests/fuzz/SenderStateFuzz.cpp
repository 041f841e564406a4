// Feeds arbitrary blocks to the Sender's saved-state reader, as a host would
// hand back a corrupted or foreign session: reading never runs past the
// block, the texts stay bounded and free of zero bytes, and what was read
// writes back to a block that reads the same.

#include "sender/SenderState.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using kestrelix::SenderState;
    const auto state = SenderState::read (data, size);

    if (state.version <= 0 && (state.streamOn || ! state.liveCode.empty() || ! state.senderName.empty()))
        std::abort();
    for (const auto* text : { &state.liveCode, &state.senderName })
        if (text->size() > SenderState::maxTextBytes || text->find ('\0') != std::string::npos)
            std::abort();

    if (state.version > 0)
    {
        const auto block = state.write();
        const auto again = SenderState::read (block.data(), block.size());
        if (again.version != SenderState::currentVersion || again.streamOn != state.streamOn
            || again.liveCode != state.liveCode || again.senderName != state.senderName)
            std::abort();
    }
    return 0;
}
