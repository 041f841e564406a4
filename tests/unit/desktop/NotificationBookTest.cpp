/*
 * Checks NotificationBook, which keeps what was posted (a link and a token) under a notification
 * id and finds the id again from a token. One test fills it far past capacity and expects only the
 * newest ids to remain; the other replays sequences of remember, forget and forgetAll, then checks
 * which ids survive, the size, and which id a token maps to. In each case here idFor of an empty
 * token gives 0.
 */
#include "platform/linux/desktop/NotificationBook.h"

#include <gtest/gtest.h>

using kestrelix::NotificationBook;

namespace
{
// Builds a Posted whose link ends in name, or in the token when no name is given, so a kept entry
// shows which remember call it came from.
NotificationBook::Posted posted (const juce::String& token, const juce::String& name = {})
{
    return { "https://listen.example/l/" + (name.isNotEmpty() ? name : token), token };
}

TEST (NotificationBook, KeepsOnlyTheMostRecentOnes)
{
    // With a token each, and without (a link the service named without one).
    for (const bool withToken : { true, false })
    {
        SCOPED_TRACE (withToken ? "with tokens" : "without tokens");
        NotificationBook book;
        const uint32_t total = 1000;
        const auto tokenOf = [withToken] (uint32_t id)
        { return withToken ? "t" + juce::String (id) : juce::String(); };
        for (uint32_t id = 1; id <= total; ++id)
            book.remember (id, posted (tokenOf (id), "n" + juce::String (id)));

        EXPECT_EQ (book.size(), NotificationBook::capacity);
        EXPECT_EQ (book.find (1), nullptr);
        // The token of an evicted entry leaves the token lookup as well.
        EXPECT_EQ (book.idFor ("t1"), 0u);
        // With capacity C the ids total-C+1 through total remain; a capacity of 100, for example,
        // would keep 901 to 1000.
        const uint32_t oldestKept = total - (uint32_t) NotificationBook::capacity + 1;
        EXPECT_EQ (book.find (oldestKept - 1), nullptr);
        ASSERT_NE (book.find (oldestKept), nullptr);
        EXPECT_EQ (book.find (oldestKept)->link, "https://listen.example/l/n" + juce::String (oldestKept));
        ASSERT_NE (book.find (total), nullptr);
        EXPECT_EQ (book.find (total)->token, tokenOf (total));
        // Without tokens the empty token maps to 0, not to the newest id.
        EXPECT_EQ (book.idFor (tokenOf (total)), withToken ? total : 0u);
    }
}

struct Step
{
    // serverReplaced stands for a forgetAll call, the other two for remember and forget.
    enum Kind
    {
        remember,
        forget,
        serverReplaced
    } kind;
    uint32_t id;
    const char* token;
};

// kept and gone list ids checked after the steps; token is then looked up and must give idOfToken,
// 0 meaning not found.
struct Row
{
    const char* what;
    std::vector<Step> steps;
    std::vector<uint32_t> kept, gone;
    const char* token;
    uint32_t idOfToken;
};

TEST (NotificationBook, ClosedAndReplacedOnesAreForgotten)
{
    // A token remembered again under a new id drops the old id, and a late forget of that old id
    // leaves the new one. Entries without a token sit side by side. forgetAll clears everything,
    // and ids reused after it start afresh.
    const Row rows[] = {
        { "a closed one", { { Step::remember, 1, "a" }, { Step::remember, 2, "b" }, { Step::forget, 1, "" } }, { 2 }, { 1 }, "a", 0 },
        { "closing an unknown id", { { Step::remember, 1, "a" }, { Step::forget, 7, "" } }, { 1 }, { 7 }, "a", 1 },
        { "the same link under a new id", { { Step::remember, 1, "a" }, { Step::remember, 2, "a" } }, { 2 }, { 1 }, "a", 2 },
        { "the same link keeping its id", { { Step::remember, 1, "a" }, { Step::remember, 1, "a" } }, { 1 }, {}, "a", 1 },
        { "the old id of a replaced link closes late", { { Step::remember, 1, "a" }, { Step::remember, 2, "a" }, { Step::forget, 1, "" } }, { 2 }, { 1 }, "a", 2 },
        { "two without a token side by side", { { Step::remember, 1, "" }, { Step::remember, 2, "" } }, { 1, 2 }, {}, "", 0 },
        { "one without a token, then one with", { { Step::remember, 1, "" }, { Step::remember, 2, "a" } }, { 1, 2 }, {}, "a", 2 },
        { "one without a token closed", { { Step::remember, 1, "" }, { Step::remember, 2, "" }, { Step::forget, 1, "" } }, { 2 }, { 1 }, "", 0 },
        { "a server replaced", { { Step::remember, 1, "a" }, { Step::remember, 2, "" }, { Step::serverReplaced, 0, "" } }, {}, { 1, 2 }, "a", 0 },
        { "the new server's ids start again", { { Step::remember, 1, "a" }, { Step::remember, 2, "b" }, { Step::serverReplaced, 0, "" }, { Step::remember, 1, "c" } }, { 1 }, { 2 }, "a", 0 },
        { "a token shown again by the new server", { { Step::remember, 5, "a" }, { Step::serverReplaced, 0, "" }, { Step::remember, 1, "a" } }, { 1 }, { 5 }, "a", 1 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        NotificationBook book;
        for (const auto& step : row.steps)
            if (step.kind == Step::remember)
                book.remember (step.id, posted (step.token, "s" + juce::String (step.id)));
            else if (step.kind == Step::forget)
                book.forget (step.id);
            else
                book.forgetAll();
        for (const auto id : row.kept)
            EXPECT_NE (book.find (id), nullptr) << id;
        for (const auto id : row.gone)
            EXPECT_EQ (book.find (id), nullptr) << id;
        // Size must equal the kept count, so no entry outside the lists survives.
        EXPECT_EQ (book.size(), row.kept.size());
        EXPECT_EQ (book.idFor (row.token), row.idOfToken);
    }
}
} // namespace
