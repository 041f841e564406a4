// The Receiver's live-metadata fetch against the fake service: the answer,
// the cap on its size, one request at a time, answers for an old code never
// delivered, and nothing delivered after the fetcher is gone.

#include "AccountTestSupport.h"

#include "receiver/LiveMetaFetcher.h"

#include <vector>

namespace kestrelix::test
{
namespace
{
    // One call of the fetcher's callback, with the code the answer belongs to.
    struct Delivery
    {
        juce::String code, name, title;
    };
} // namespace

class LiveMetaFetchTest : public AccountTest
{
protected:
    // Each delivery is appended to delivered, which the tests read while pumping.
    std::unique_ptr<LiveMetaFetcher> makeFetcher()
    {
        return std::make_unique<LiveMetaFetcher> (pool, [this] (const juce::String& code, const juce::String& name,
                                                                const juce::String& title)
                                                  { delivered.push_back ({ code, name, title }); });
    }

    int requestsFor (const juce::String& code)
    {
        return service->requestsTo ("GET", "/live/" + code + "/meta").size();
    }

    // One worker thread; after the fetcher is destroyed the pool must hold no jobs.
    juce::ThreadPool pool { 1 };
    std::vector<Delivery> delivered;
};

TEST_F (LiveMetaFetchTest, DeliversTheNameAndTitleWithTheirCode)
{
    auto fetcher = makeFetcher();
    fetcher->fetch ("kvoxa-abcd2345");
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! delivered.empty(); },
                            5000));

    EXPECT_EQ (delivered[0].code, juce::String ("kvoxa-abcd2345"));
    EXPECT_EQ (delivered[0].name, juce::String ("Studio A"));
    EXPECT_EQ (delivered[0].title, juce::String ("take of kvoxa-abcd2345"));
    EXPECT_FALSE (fetcher->isBusy());
}

TEST_F (LiveMetaFetchTest, AnswersOverTheCapAndErrorsGiveEmptyStrings)
{
    // A name of 70 * 1024 = 71680 characters; both this over-size answer and the 500 must deliver
    // empty name and title, but still deliver.
    const auto huge = "{\"senderName\":\"" + juce::String::repeatedString ("a", 70 * 1024) + "\",\"title\":\"t\"}";
    ASSERT_TRUE (service->scriptText ("GET", "/live/kvoxa-huge/meta", 200, huge));
    ASSERT_TRUE (service->scriptText ("GET", "/live/kvoxa-broken/meta", 500, "oops"));

    auto fetcher = makeFetcher();
    fetcher->fetch ("kvoxa-huge");
    ASSERT_TRUE (pumpUntil ([&]
                            { return delivered.size() == 1; },
                            5000));
    fetcher->fetch ("kvoxa-broken");
    ASSERT_TRUE (pumpUntil ([&]
                            { return delivered.size() == 2; },
                            5000));

    for (const auto& d : delivered)
    {
        SCOPED_TRACE (d.code);
        EXPECT_TRUE (d.name.isEmpty());
        EXPECT_TRUE (d.title.isEmpty());
    }
}

TEST_F (LiveMetaFetchTest, OneRequestAtATimeAndStaleAnswersDropped)
{
    // The true argument stalls the answer for kvoxa-old, so it stays in flight while later fetches
    // are made.
    ASSERT_TRUE (service->script ("GET", "/live/kvoxa-old/meta", 200, "{\"senderName\":\"Old\"}", 1, true));

    auto fetcher = makeFetcher();
    fetcher->fetch ("kvoxa-old");
    ASSERT_TRUE (pumpUntil ([&]
                            { return requestsFor ("kvoxa-old") == 1; },
                            5000));

    // The same code again while it runs asks nothing more.
    fetcher->fetch ("kvoxa-old");
    // Another code cancels the stalled request and follows it.
    fetcher->fetch ("kvoxa-new");
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! delivered.empty(); },
                            5000));
    // Time for any late answer for kvoxa-old to come; only the new code may be delivered.
    pumpFor (300);

    ASSERT_EQ (delivered.size(), 1u);
    EXPECT_EQ (delivered[0].code, juce::String ("kvoxa-new"));
    EXPECT_EQ (delivered[0].name, juce::String ("Studio A"));
    // One request each: the repeated fetch of a running code sent nothing.
    EXPECT_EQ (requestsFor ("kvoxa-old"), 1);
    EXPECT_EQ (requestsFor ("kvoxa-new"), 1);
}

TEST_F (LiveMetaFetchTest, DestroyingTheFetcherEndsAStalledRequestAndDeliversNothing)
{
    ASSERT_TRUE (service->script ("GET", "/live/kvoxa-stall/meta", 200, "{\"senderName\":\"Late\"}", 1, true));

    auto fetcher = makeFetcher();
    fetcher->fetch ("kvoxa-stall");
    ASSERT_TRUE (pumpUntil ([&]
                            { return requestsFor ("kvoxa-stall") == 1; },
                            5000));

    // The stalled request must end within 4000 ms of destroying the fetcher, rather than wait for
    // the stall.
    const auto before = juce::Time::getMillisecondCounter();
    fetcher.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - before, 4000u) << "the stalled request was not cancelled";

    pumpFor (300);
    EXPECT_TRUE (delivered.empty());
    // No job left in the pool after the fetcher is gone.
    EXPECT_EQ (pool.getNumJobs(), 0);
}
} // namespace kestrelix::test
