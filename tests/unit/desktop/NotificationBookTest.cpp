#include "platform/linux/desktop/NotificationBook.h"

#include <gtest/gtest.h>

using kestrelix::NotificationBook;

namespace
{
NotificationBook::Posted posted (const juce::String& token)
{
    return { "https://listen.example/l/" + token, token };
}

TEST (NotificationBook, KeepsOnlyTheMostRecentOnes)
{
    NotificationBook book;
    const uint32_t total = 1000;
    for (uint32_t id = 1; id <= total; ++id)
        book.remember (id, posted ("t" + juce::String (id)));

    EXPECT_EQ (book.size(), NotificationBook::capacity);
    EXPECT_EQ (book.find (1), nullptr);
    EXPECT_EQ (book.idFor ("t1"), 0u);
    const uint32_t oldestKept = total - (uint32_t) NotificationBook::capacity + 1;
    EXPECT_EQ (book.find (oldestKept - 1), nullptr);
    ASSERT_NE (book.find (oldestKept), nullptr);
    EXPECT_EQ (book.find (total)->token, "t" + juce::String (total));
    EXPECT_EQ (book.idFor ("t" + juce::String (total)), total);
}

struct Step
{
    enum Kind
    {
        remember,
        forget
    } kind;
    uint32_t id;
    const char* token;
};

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
    const Row rows[] = {
        { "a closed one", { { Step::remember, 1, "a" }, { Step::remember, 2, "b" }, { Step::forget, 1, "" } }, { 2 }, { 1 }, "a", 0 },
        { "closing an unknown id", { { Step::remember, 1, "a" }, { Step::forget, 7, "" } }, { 1 }, { 7 }, "a", 1 },
        { "the same link under a new id", { { Step::remember, 1, "a" }, { Step::remember, 2, "a" } }, { 2 }, { 1 }, "a", 2 },
        { "the same link keeping its id", { { Step::remember, 1, "a" }, { Step::remember, 1, "a" } }, { 1 }, {}, "a", 1 },
        { "the old id of a replaced link closes late", { { Step::remember, 1, "a" }, { Step::remember, 2, "a" }, { Step::forget, 1, "" } }, { 2 }, { 1 }, "a", 2 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        NotificationBook book;
        for (const auto& step : row.steps)
            if (step.kind == Step::remember)
                book.remember (step.id, posted (step.token));
            else
                book.forget (step.id);
        for (const auto id : row.kept)
            EXPECT_NE (book.find (id), nullptr) << id;
        for (const auto id : row.gone)
            EXPECT_EQ (book.find (id), nullptr) << id;
        EXPECT_EQ (book.size(), row.kept.size());
        EXPECT_EQ (book.idFor (row.token), row.idOfToken);
    }
}
} // namespace
