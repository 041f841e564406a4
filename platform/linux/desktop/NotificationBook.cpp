/*
 * Keeps two maps and an age queue in step. byId holds what each server id was posted with,
 * idByToken points each non-empty token at its latest id, and oldestFirst orders ids by when they
 * were last remembered, so the oldest can be dropped once capacity is passed.
 */
#include "NotificationBook.h"

#include <algorithm>

namespace kestrelix
{
void NotificationBook::remember (uint32_t id, const Posted& posted)
{
    // The token's older id is forgotten first, then re-adding id puts it at the back of the queue;
    // with 64 held, remembering a 65th evicts the front one.
    if (const auto previous = idFor (posted.token); previous != 0 && previous != id)
        forget (previous);
    forget (id); // the same id again (a replacement the server kept the id for) moves to the newest place
    byId[id] = posted;
    if (posted.token.isNotEmpty())
        idByToken[posted.token] = id;
    oldestFirst.push_back (id);
    while (oldestFirst.size() > capacity)
        forget (oldestFirst.front());
}

void NotificationBook::forget (uint32_t id)
{
    const auto found = byId.find (id);
    if (found == byId.end())
        return;
    // The token entry is erased only while it still points at this id.
    if (const auto token = idByToken.find (found->second.token); token != idByToken.end() && token->second == id)
        idByToken.erase (token);
    byId.erase (found);
    oldestFirst.erase (std::remove (oldestFirst.begin(), oldestFirst.end(), id), oldestFirst.end());
}

void NotificationBook::forgetAll()
{
    byId.clear();
    idByToken.clear();
    oldestFirst.clear();
}

const NotificationBook::Posted* NotificationBook::find (uint32_t id) const
{
    const auto found = byId.find (id);
    return found != byId.end() ? &found->second : nullptr;
}

uint32_t NotificationBook::idFor (const juce::String& token) const
{
    if (token.isEmpty())
        return 0;
    const auto found = idByToken.find (token);
    return found != idByToken.end() ? found->second : 0;
}
} // namespace kestrelix
