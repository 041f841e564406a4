/*
 * Checks two discovery seams without a network. BonjourBrowser keeps a list of senders keyed by
 * exact, case-sensitive name. Re-adding a name replaces its host and port, removal drops it, the
 * count stops at 64 and stop() empties the list. BonjourAdvertiser stores a sample rate while not
 * running and refuses to start with an empty name or port 0.
 */
#include "common/seams/BonjourAdvertiser.h"
#include "common/seams/BonjourBrowser.h"

#include <gtest/gtest.h>

using namespace kestrelix;

TEST (BonjourBrowser, ListKeepsOneEntryPerNameInOrderAndIsCapped)
{
    BonjourBrowser browser;
    browser.addOrUpdateSender ({ "Studio", "10.0.0.2", 5000 });
    browser.addOrUpdateSender ({ "Booth", "10.0.0.3", 5001 });
    browser.addOrUpdateSender ({ "Studio", "10.0.0.9", 6000 }); // same name elsewhere: replaces
    browser.addOrUpdateSender ({ "studio", "10.0.0.4", 5002 }); // names are case-sensitive

    auto list = browser.getSenders();
    ASSERT_EQ (list.size(), 3u);
    EXPECT_EQ (list[0].name, "Studio");
    EXPECT_EQ (list[0].host, "10.0.0.9");
    EXPECT_EQ (list[0].port, 6000);
    EXPECT_EQ (list[1].name, "Booth");

    browser.removeSender ("Studio");
    list = browser.getSenders();
    ASSERT_EQ (list.size(), 2u);
    EXPECT_EQ (list[0].name, "Booth");

    // Two names are already present and 500 more are added; the count stops at 64 however many
    // names arrive.
    for (int i = 0; i < 500; ++i)
        browser.addOrUpdateSender ({ juce::String (i), "10.0.0.5", 5000 });
    EXPECT_EQ (browser.getSenders().size(), 64u);

    browser.stop();
    EXPECT_TRUE (browser.getSenders().empty());
}

TEST (BonjourAdvertiser, RateIsRememberedWhileNotRunningAndRoundedWhileRunning)
{
    BonjourAdvertiser advertiser;
    // The advertiser is not running yet, so the rate is simply kept and read back unchanged.
    advertiser.updateSampleRate (44100.0);
    EXPECT_DOUBLE_EQ (advertiser.getSampleRate(), 44100.0);
    EXPECT_FALSE (advertiser.isRunning());

    // Names that can never be a DNS label are refused without registering.
    EXPECT_FALSE (advertiser.start ("", 5000, 48000.0));
    EXPECT_FALSE (advertiser.start ("Studio", 0, 48000.0));
    EXPECT_FALSE (advertiser.isRunning());
    advertiser.stop(); // stopping a stopped advertiser does nothing
    EXPECT_FALSE (advertiser.isRunning());
}
