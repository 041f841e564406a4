/*
 * Checks how ListenLaterClient::reconcilePendingSave settles a save marker left in the settings
 * file. Each test scripts the fake service's studio-link and link-list answers, starts the check,
 * pumps the message loop, and then inspects which requests went out, the recovered link and status
 * text, and whether the marker and token are still in the file. A table walks the age window,
 * title matching, link hosts and error answers. Further tests cover an unreachable service, a
 * newer marker written mid-check, and marker times that are not numbers.
 */
#include "UploadTestSupport.h"

namespace kestrelix::test
{
namespace
{
    // One listed link as the fake service returns it. In the table createdAt is an offset from the
    // marker time; the case loop turns it into an absolute time.
    struct Link
    {
        juce::String title;
        juce::int64 createdAt;
        juce::String url;
    };

    // Builds the /api/links answer body by turning each link into a var through listedLink and
    // wrapping the list with linkList. An empty vector gives an empty list, which the "no links at
    // all" case relies on.
    juce::String linksAnswer (const std::vector<Link>& links)
    {
        juce::Array<juce::var> list;
        for (const auto& [title, createdAt, url] : links)
            list.add (listedLink (title, createdAt, url));
        return linkList (list);
    }
} // namespace

TEST_F (UploadTest, RecoveryTable)
{
    const auto base = "https://" + service->host() + "/l/";
    const juce::String title = "Tessane - 05 Mar 14:07";
    // Links within 899999 ms either side of the marker match. The case with window + 1, which is
    // 900000, recovers nothing.
    constexpr juce::int64 window = 899999;

    // How GET /api/links is scripted: a JSON list, a 500 with a non-JSON body, or a stalled reply.
    enum class Links
    {
        Answer,
        Text,
        Stalled
    };
    struct Case
    {
        const char* name;
        juce::int64 ageMs; // marker time = now - age
        bool withToken;
        int studioStatus; // 0: the default studio link
        Links links;
        int linksStatus;
        std::vector<Link> found; // createdAt relative to the marker
        // Whether exactly one POST /api/studio-link and one GET /api/links request is expected;
        // false means none at all.
        bool asksStudio, asksLinks;
        juce::String recovered; // last link after; empty: none, no status text
        // Also decides whether the loop waits for the marker to leave the file before its checks.
        bool markerKept;
    };

    // Shorthand for a single-link list, with the offset counted from the marker time.
    const auto one = [] (const juce::String& t, juce::int64 offset, const juce::String& url)
    {
        return std::vector<Link> { Link { t, offset, url } };
    };

    // Ages of 86399000 (a second under a day) are still looked up, while 86400001 is not. A
    // negative age of -120000 puts the marker two minutes ahead. Too old, in the future and no
    // token all ask nothing and clear the marker. A studio-link 401 stops before the list and
    // clears the marker; a 500 there, or a stalled list, keeps it.
    const Case cases[] = {
        { "just inside the window after", 60000, true, 0, Links::Answer, 200, one (title, window, base + "a"), true, true, base + "a", false },
        { "just inside the window before", 60000, true, 0, Links::Answer, 200, one (title, -window, base + "b"), true, true, base + "b", false },
        { "900,000 ms is outside", 60000, true, 0, Links::Answer, 200, one (title, window + 1, base + "c"), true, true, {}, false },
        { "title differs in case", 60000, true, 0, Links::Answer, 200, one (title.toLowerCase(), 0, base + "d"), true, true, {}, false },
        { "first match in order",
          60000, true, 0, Links::Answer, 200,
          std::vector<Link> { { "other", 0, base + "x" }, { title, 5000, base + "e" }, { title, 0, base + "f" } },
          true, true, base + "e", false },
        { "a link on another host is recovered", 60000, true, 0, Links::Answer, 200, one (title, 0, "https://listen.elsewhere.example/l/1"), true, true, "https://listen.elsewhere.example/l/1", false },
        { "a url with a user part is not shown", 60000, true, 0, Links::Answer, 200, one (title, 0, "https://x@evil.example/l/1"), true, true, {}, false },
        { "no links at all", 60000, true, 0, Links::Answer, 200, {}, true, true, {}, false },
        { "a day old is still looked up", 86399000, true, 0, Links::Answer, 200, one (title, 0, base + "g"), true, true, base + "g", false },
        { "older than a day", 86400001, true, 0, Links::Answer, 200, one (title, 0, base + "h"), false, false, {}, false },
        { "in the future", -120000, true, 0, Links::Answer, 200, one (title, 0, base + "i"), false, false, {}, false },
        { "no token", 60000, false, 0, Links::Answer, 200, one (title, 0, base + "j"), false, false, {}, false },
        { "studio link 401", 60000, true, 401, Links::Answer, 200, one (title, 0, base + "k"), true, false, {}, false },
        { "studio link 500", 60000, true, 500, Links::Answer, 200, one (title, 0, base + "l"), true, false, {}, true },
        { "links 401", 60000, true, 0, Links::Answer, 401, {}, true, true, {}, false },
        { "links 500 not JSON", 60000, true, 0, Links::Text, 500, {}, true, true, {}, false },
        { "links stalled", 60000, true, 0, Links::Stalled, 200, {}, true, true, {}, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from a reset service, so the request counts checked below cover this
        // case alone.
        ASSERT_TRUE (service->control ("reset"));
        // Drops the token and marker left by the previous case; without this, the "no token" case
        // would still find an earlier token.
        settingsFolder.deleteRecursively();
        if (c.withToken)
            storeToken (token);

        // For example, an age of 60000 gives a marker one minute old.
        const auto savedAt = juce::Time::currentTimeMillis() - c.ageMs;
        writeMarker (title, juce::String (savedAt));

        // For example, the offset window gives a createdAt of savedAt + 899999.
        std::vector<Link> found;
        for (const auto& [t, offset, url] : c.found)
            found.push_back ({ t, savedAt + offset, url });

        // A status of 0 leaves the service's default studio link in place.
        if (c.studioStatus != 0)
        {
            ASSERT_TRUE (service->script ("POST", "/api/studio-link", c.studioStatus, "{}"));
        }
        if (c.links == Links::Answer)
            ASSERT_TRUE (service->script ("GET", "/api/links", c.linksStatus, linksAnswer (found)));
        else if (c.links == Links::Text)
            ASSERT_TRUE (service->scriptText ("GET", "/api/links", c.linksStatus, "<html>"));
        else
            ASSERT_TRUE (service->script ("GET", "/api/links", 200, "{}", 1, true));

        SettingsFile settings (settingsFolder);
        ListenLaterClient client (settings, uploadLimits());
        // The check is asynchronous; its requests and results only show up while the loop below
        // pumps messages.
        client.reconcilePendingSave();

        // Only cases that clear the marker can wait for it to go. The fixed pump after this serves
        // both kinds, and stalled cases get 2200 ms rather than 400.
        const bool settles = ! c.markerKept;
        if (settles)
        {
            ASSERT_TRUE (pumpUntil ([&]
                                    { return ! markerInFile().present; },
                                    5000));
        }
        pumpFor (c.links == Links::Stalled ? 2200 : 400);

        EXPECT_EQ (service->requestsTo ("POST", "/api/studio-link").size(), c.asksStudio ? 1 : 0);
        const auto lists = service->requestsTo ("GET", "/api/links");
        // This is an ASSERT because the header check below reads the first request.
        ASSERT_EQ (lists.size(), c.asksLinks ? 1 : 0);
        if (c.asksLinks)
        {
            // Asked with the studio token, never the account token.
            EXPECT_EQ (lists.getReference (0)["headers"]["Authorization"].toString(), "Bearer st-" + token);
        }

        // A status text appears exactly when a link was recovered.
        EXPECT_EQ (client.getLastLink(), c.recovered);
        EXPECT_EQ (client.getStatusMessage(), c.recovered.isNotEmpty() ? "recovered your last save." : "");
        EXPECT_EQ (markerInFile().present, c.markerKept);
        EXPECT_EQ (tokenInFile(), c.withToken ? token : juce::String()) << "a recovery never signs out";
        // Whatever the outcome, the client ends Idle and holds no link token.
        EXPECT_EQ (client.getState(), ClientState::Idle);
        EXPECT_EQ (client.getLinkToken(), "");
    }
}

// With no service reachable, the marker must stay with its exact time, for a later try.
TEST_F (UploadTest, RecoveryWithoutAnAnswerKeepsTheMarker)
{
    storeToken (token);
    const auto savedAt = juce::Time::currentTimeMillis() - 1000;
    writeMarker ("t", juce::String (savedAt));

    // The service is not there at all.
    const auto host = juce::SystemStats::getEnvironmentVariable ("KESTRELIX_SERVICE_HOST", {});
    // Binds a loopback listener on a free port and closes it at once. Pointing the host at that
    // port makes connections to it fail.
    juce::StreamingSocket closed;
    closed.createListener (0, "127.0.0.1");
    const auto port = closed.getBoundPort();
    closed.close();
    ::setenv ("KESTRELIX_SERVICE_HOST", ("127.0.0.1:" + juce::String (port)).toRawUTF8(), 1);
    {
        // The client lives in this block, so it is destroyed before the host variable is restored.
        SettingsFile settings (settingsFolder);
        ListenLaterClient client (settings, uploadLimits());
        client.reconcilePendingSave();
        pumpFor (1500);
        EXPECT_EQ (client.getLastLink(), "");
    }
    ::setenv ("KESTRELIX_SERVICE_HOST", host.toRawUTF8(), 1);

    const auto marker = markerInFile();
    EXPECT_TRUE (marker.present);
    // The marker must be left untouched, not rewritten with another time.
    EXPECT_EQ (marker.at, savedAt);
    EXPECT_EQ (tokenInFile(), token);
}

// A 401 settles only the marker it was about: a save started meanwhile
// (a new title) keeps its own.
TEST_F (UploadTest, RecoveryLeavesANewerMarkerAlone)
{
    storeToken (token);
    writeMarker ("old take", juce::String (juce::Time::currentTimeMillis() - 1000));
    ASSERT_TRUE (service->script ("POST", "/api/studio-link", 401, "{}", 1, false, 600));

    SettingsFile settings (settingsFolder);
    ListenLaterClient client (settings, uploadLimits());
    client.reconcilePendingSave();
    // The new marker is written after the check has started and before the 401 is handled. The
    // check must then clear only the "old take" marker.
    writeMarker ("new take", juce::String (juce::Time::currentTimeMillis()));
    ASSERT_TRUE (pumpUntil ([&]
                            { return service->requestsTo ("POST", "/api/studio-link").size() == 1; },
                            5000));
    // Gives the 401 handling time to run after the request has been seen.
    pumpFor (500);

    EXPECT_EQ (markerInFile().title, "new take");
    EXPECT_EQ (tokenInFile(), token);
}

// Marker times that are no times: absent digits do nothing, a number past
// 64 bits lies in the future and is cleared; neither asks anything.
TEST_F (UploadTest, RecoveryReadsTheMarkerTimeDefensively)
{
    storeToken (token);
    struct Case
    {
        const char* at;
        bool kept;
    };
    // "", "abc" and "0" keep the marker, while the overlong number and "12abc" clear it. No case
    // asks for a studio link.
    const Case cases[] = { { "", true }, { "abc", true }, { "0", true }, { "99999999999999999999999", false }, { "12abc", false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.at);
        // The settings folder and the token are kept between cases; each case only overwrites the
        // marker.
        writeMarker ("t", c.at);
        SettingsFile settings (settingsFolder);
        ListenLaterClient client (settings, uploadLimits());
        client.reconcilePendingSave();
        pumpFor (100);
        EXPECT_EQ (markerInFile().present, c.kept);
        EXPECT_EQ (service->requestsTo ("POST", "/api/studio-link").size(), 0);
    }
}
} // namespace kestrelix::test
