// Answers of the service that end a bounce's uploads: once the service has
// said 200 it holds the file, so the file counts as sent even when the answer
// gives no link we can use, and it is never posted again.
#include "BounceTestSupport.h"

namespace kestrelix::test
{
TEST_F (BounceTest, ADoneAnswerWithoutAUsableLinkIsFinal)
{
    const auto longUrl = "https://" + service->host() + "/l/" + juce::String::repeatedString ("a", 2100);
    const auto oversized = "{\"url\":\"https://" + service->host() + "/l/big\",\"pad\":\""
                           + juce::String::repeatedString ("x", 70 * 1024) + "\"}";

    struct Case
    {
        const char* name;
        bool json; // else the answer is sent as plain text
        juce::String answer;
        juce::String message; // what the record keeps of the service's words
    };
    const Case cases[] = {
        { "no url", true, "{\"token\":\"t1\"}", {} },
        { "an empty url and a message", true, "{\"url\":\"\",\"message\":\"Storage full.\"}", "Storage full." },
        { "a url with a user part", true, "{\"url\":\"https://u@evil.example/l/1\",\"token\":\"t1\"}", {} },
        { "plain http on another host", true, "{\"url\":\"http://listen.elsewhere.example/l/1\"}", {} },
        { "a url over the length limit", true, "{\"url\":\"" + longUrl + "\"}", {} },
        { "a control character in the url", false, "{\"url\":\"https://listen.elsewhere.example/l/a\\u0007b\"}", {} },
        { "a JSON array", true, "[1,2]", {} },
        { "not JSON", false, "<html>thanks</html>", {} },
        { "an empty body", false, "", {} },
        { "an answer too large to read", false, oversized, {} },
    };

    watcher->setFolder (root);
    int sent = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (service->control ("reset"));
        notices.clear();
        // Every upload of the file would get the same answer.
        if (c.json)
            ASSERT_TRUE (service->script ("POST", "/api/upload", 200, c.answer, 0));
        else
            ASSERT_TRUE (service->scriptText ("POST", "/api/upload", 200, c.answer, 0));

        const auto name = juce::String (c.name).replaceCharacter (' ', '-') + ".wav";
        writeBytes (bounced().getChildFile (name), 6000);
        rescan();
        tick (4);
        ASSERT_EQ (posts(), 1);

        // Longer than every retry delay together: nothing more goes out.
        tick (320);
        EXPECT_EQ (posts(), 1);

        const auto archived = uploaded().getChildFile (name);
        EXPECT_TRUE (archived.existsAsFile()) << "a file the service took belongs in Uploaded";
        EXPECT_FALSE (bounced().getChildFile (name).exists());
        EXPECT_EQ (record (archived, "state"), "done");
        EXPECT_EQ (record (archived, "link"), "");
        EXPECT_EQ (record (archived, "message"), c.message);
        EXPECT_EQ (stateValue ("sentCount"), juce::String (++sent));

        // Reported as sent, with no link to copy.
        ASSERT_EQ (notices.size(), 1u);
        EXPECT_EQ (notices[0].title, name.upToLastOccurrenceOf (".", false, false));
        EXPECT_EQ (notices[0].link, "");
        EXPECT_TRUE (watcher->getQueue().empty());
        EXPECT_EQ (client->getStatusMessage(), "") << "the watcher shows no message of its own";
    }
}

// The same file answered with a link on a host of the service's own choosing
// is archived with that link at the first attempt.
TEST_F (BounceTest, ALinkOnAnotherHostIsTheLink)
{
    ASSERT_TRUE (service->setLinksHost ("listen.links-elsewhere.example"));
    const auto file = bounceSongAndFirstAttempt();
    tick (30);
    EXPECT_EQ (posts(), 1);
    const auto archived = uploaded().getChildFile ("song.wav");
    ASSERT_TRUE (archived.existsAsFile());
    EXPECT_EQ (record (archived, "state"), "done");
    EXPECT_EQ (record (archived, "link"), "https://listen.links-elsewhere.example/l/abcd1234");
    ASSERT_EQ (notices.size(), 1u);
    EXPECT_EQ (notices[0].link, "https://listen.links-elsewhere.example/l/abcd1234");
    EXPECT_EQ (notices[0].token, "abcd1234");
    EXPECT_FALSE (file.exists());
}
} // namespace kestrelix::test
