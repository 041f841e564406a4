#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <deque>
#include <map>

namespace kestrelix
{
// What the helper remembers of the notifications it posted: for each of the
// server's ids the link and token its actions need, and for each token the id
// a newer notification of the same link replaces. A notification without a
// token (a link the service named without one) replaces nothing: each such
// bounce keeps a notification of its own. Only the most recent ones are kept
// (a long session posts without end), one the server reports closed is
// forgotten at once, and all are forgotten when the server is replaced (its
// successor counts its ids afresh). Not locked: one thread owns it (the
// session bus thread).
class NotificationBook
{
public:
    struct Posted
    {
        juce::String link, token;
    };

    static constexpr size_t capacity = 64;

    // The server showed posted under id; an older id of the same non-empty
    // token was replaced by it and is forgotten.
    void remember (uint32_t id, const Posted& posted);

    // The server closed id (expired, dismissed, replaced).
    void forget (uint32_t id);

    // The server went away or another took its place: none of its ids mean
    // ours any more.
    void forgetAll();

    // What id was posted with, or null.
    const Posted* find (uint32_t id) const;

    // The id of token's notification, 0 when none is remembered or the token
    // is empty.
    uint32_t idFor (const juce::String& token) const;

    size_t size() const noexcept { return byId.size(); }

private:
    std::map<uint32_t, Posted> byId;
    std::map<juce::String, uint32_t> idByToken;
    std::deque<uint32_t> oldestFirst;
};
} // namespace kestrelix
