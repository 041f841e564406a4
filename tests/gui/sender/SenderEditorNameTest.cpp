// The inline name editor, the meters and the avatar of the Sender editor.
#include "EditorFixture.h"

#include <vector>

namespace kestrelix::test
{
namespace
{
    // Uses the base fixture unchanged; the name only groups these tests.
    class SenderEditorName : public EditorFixture
    {
    };

    TEST_F (SenderEditorName, TypingStopsAtEightyCharacters)
    {
        open();
        clickIn (access->name());
        auto* box = access->nameBox();
        ASSERT_NE (box, nullptr);
        EXPECT_TRUE (box->getText().isEmpty()); // the computer's name shows as empty
        // 80 characters fill the box; the 81st, "b", is refused, so the text stays at 80 "a"s.
        box->insertTextAtCaret (juce::String::repeatedString ("a", 80));
        box->insertTextAtCaret ("b");
        EXPECT_EQ (box->getText(), juce::String::repeatedString ("a", 80));

        // A second click on the field while the box is open changes nothing.
        clickIn (access->name());
        // The same pointer shows that no second box was made and that the typed text was kept.
        EXPECT_EQ (access->nameBox(), box);
        box->onReturnKey();
        EXPECT_EQ (processor->displayTakeName(), juce::String::repeatedString ("a", 80));
        EXPECT_TRUE (processor->getLiveCode().isEmpty()); // opened by the field, not by go live
    }

    TEST_F (SenderEditorName, LosingFocusCommitsLikeReturn)
    {
        open();
        // Go live opens the same name box; committing it also goes live, as the check below shows.
        clickIn (access->primary());
        auto* box = access->nameBox();
        ASSERT_NE (box, nullptr);
        // The focus-loss commit is tested only once the box really has focus, so the wait comes
        // first.
        ASSERT_TRUE (pumpUntil ([&]
                                { return box->hasKeyboardFocus (false); },
                                3000));
        box->setText ("Focus Lost Name");

        // Focus moves to another window of ours.
        juce::TextEditor elsewhere;
        elsewhere.setBounds (0, 0, 100, 30);
        elsewhere.addToDesktop (0);
        elsewhere.setVisible (true);
        elsewhere.grabKeyboardFocus();
        // The commit on focus loss happens while messages are pumped, not inside
        // grabKeyboardFocus, so the test waits for the box to go.
        ASSERT_TRUE (pumpUntil ([&]
                                { return access->nameBox() == nullptr; },
                                3000));
        EXPECT_EQ (processor->displayTakeName(), "Focus Lost Name");
        EXPECT_FALSE (processor->getLiveCode().isEmpty());
        pumpFor (50); // the old box's deferred deletion
    }

    TEST_F (SenderEditorName, ClosingTheWindowWhileNamingNeitherCommitsNorGoesLive)
    {
        open();
        juce::SystemClipboard::copyTextToClipboard ("before");
        processor->setSenderName ("Kept Name");
        clickIn (access->primary());
        ASSERT_NE (access->nameBox(), nullptr);
        ASSERT_TRUE (pumpUntil ([&]
                                { return access->nameBox()->hasKeyboardFocus (false); },
                                3000));
        access->nameBox()->setText ("Half typed");

        // The editor closes with "Half typed" in the box. The name stays "Kept Name", nothing goes
        // live and the clipboard still holds "before", which shows no link was copied.
        closeEditor();
        pumpFor (50);
        EXPECT_EQ (processor->displayTakeName(), "Kept Name");
        EXPECT_TRUE (processor->getLiveCode().isEmpty());
        EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), "before");
    }

    TEST_F (SenderEditorName, MetersTakeEachPeakOnceAndFall)
    {
        open();
        // One silent block with two spikes: channel 0 peaks at 0.5 and channel 1 at |-0.25| =
        // 0.25.
        juce::AudioBuffer<float> block (2, 256);
        block.clear();
        block.setSample (0, 10, 0.5f);
        block.setSample (1, 20, -0.25f);
        juce::MidiBuffer midi;
        processor->processBlock (block, midi);

        // The first callback takes the peaks: m[0] = 0.5, m[1] = 0.25 and m[2] = 0.5. With no
        // block since, the second callback only decays them: m[0] becomes 0.5 × 0.85 = 0.425 and
        // m[3] becomes 0.25 × 0.97 = 0.2425.
        editor->timerCallback();
        const auto* m = access->meters();
        EXPECT_FLOAT_EQ (m[0], 0.5f);
        EXPECT_FLOAT_EQ (m[1], 0.25f);
        EXPECT_FLOAT_EQ (m[2], 0.5f);
        editor->timerCallback(); // no block since: the peak is not read twice
        EXPECT_FLOAT_EQ (m[0], 0.5f * 0.85f);
        EXPECT_FLOAT_EQ (m[3], 0.25f * 0.97f);
    }

    // Builds a valid picture for the avatar: an 8x8 image of one opaque colour, encoded as PNG and
    // wrapped as a base64 data URL.
    juce::String pngDataUrl (juce::Colour colour)
    {
        juce::Image image (juce::Image::RGB, 8, 8, false);
        image.clear (image.getBounds(), colour);
        juce::MemoryOutputStream bytes;
        juce::PNGImageFormat().writeImageToStream (image, bytes);
        return "data:image/png;base64," + juce::Base64::toBase64 (bytes.getData(), bytes.getDataSize());
    }

    TEST_F (SenderEditorName, AvatarCases)
    {
        open();
        struct Case
        {
            const char* name;
            juce::String avatar, person, email;
            juce::Colour centre;
        };
        const auto red = juce::Colour (0xffff0000);
        // Only the valid PNG draws its own colour; bad base64, an https address and a data URL
        // with no comma all give the blue fill.
        const Case cases[] = {
            { "picture", pngDataUrl (red), "Mara", "", red },
            { "broken payload", "data:image/png;base64,!!notbase64", "Mara", "", ui::palette::blue },
            { "not a data url", "https://x.example/a.png", "", "zed@x.example", ui::palette::blue },
            { "no comma", "data:image/png;base64", "", "", ui::palette::blue },
        };
        for (const auto& c : cases)
        {
            juce::Image image (juce::Image::ARGB, 60, 60, true);
            {
                juce::Graphics g (image);
                access->drawAvatar (g, { 10, 10, 40, 40 }, c.person, c.email, c.avatar);
            }
            // Away from the initial's glyph, inside the circle; the corner stays clear.
            EXPECT_EQ (image.getPixelAt (16, 30).withAlpha (1.0f).getARGB(), c.centre.getARGB()) << c.name;
            // The circle has centre (30,30) and radius 20. (16,30) is 14 from the centre, so it is
            // inside; (11,11) is about 26.9 away, so it stays transparent. withAlpha(1) leaves
            // edge alpha out of the colour check.
            EXPECT_EQ (image.getPixelAt (11, 11).getAlpha(), 0) << c.name;
        }

        // The same broken text twice is decoded once.
        const int before = access->avatarDecodes();
        juce::Image image (juce::Image::ARGB, 60, 60, true);
        juce::Graphics g (image);
        access->drawAvatar (g, { 10, 10, 40, 40 }, "A", "", "data:x,@@");
        access->drawAvatar (g, { 10, 10, 20, 20 }, "A", "", "data:x,@@");
        EXPECT_EQ (access->avatarDecodes(), before + 1);
    }

    // The name box open when the account goes (from the pop-up, or by the
    // client itself, as on a refused token): the gate that replaces the main
    // screen ends the edit without storing the name or going live, whatever
    // the box is told next.
    TEST_F (SenderEditorName, TheSignInGateEndsTheNameEditWithoutCommitting)
    {
        // The steps below make up each case: they open the box, remove the account in one of two
        // ways, then try to commit.
        enum class Step
        {
            nameField,
            goLive,
            chip,
            popSignOut,
            clientSignsOut,
            tick,
            pressReturn,
            focusElsewhere,
        };
        struct Case
        {
            const char* name;
            std::vector<Step> steps;
        };
        using S = Step;
        const Case cases[] = {
            { "name field, sign out from the pop-up, Return", { S::nameField, S::chip, S::popSignOut, S::pressReturn } },
            { "go live, sign out from the pop-up, Return", { S::goLive, S::chip, S::popSignOut, S::pressReturn } },
            { "go live, sign out from the pop-up, tick, Return",
              { S::goLive, S::chip, S::popSignOut, S::tick, S::pressReturn } },
            { "go live, sign out from the pop-up, focus moves away",
              { S::goLive, S::chip, S::popSignOut, S::focusElsewhere } },
            { "go live, the client signs out, tick, Return", { S::goLive, S::clientSignsOut, S::tick, S::pressReturn } },
            { "go live, the client signs out, Return before a tick", { S::goLive, S::clientSignsOut, S::pressReturn } },
        };
        for (const auto& c : cases)
        {
            // open stores the token again and reuses the processor from earlier cases, so each
            // case starts signed in, with a new editor and the name reset to "Kept Name".
            open();
            processor->setSenderName ("Kept Name");
            // Made for each case and destroyed at the end of its pass, so a focus target from one
            // case never remains into the next.
            juce::TextEditor elsewhere;
            for (const auto step : c.steps)
            {
                switch (step)
                {
                    case S::nameField:
                    case S::goLive:
                        // Both steps open the same name box and fill it with the same text; they
                        // differ in whether committing it would go live.
                        clickIn (step == S::goLive ? access->primary() : access->name());
                        // An ASSERT here returns from the whole test body, so later cases do not
                        // run after a failure.
                        ASSERT_NE (access->nameBox(), nullptr) << c.name;
                        ASSERT_TRUE (pumpUntil ([&]
                                                { return access->nameBox()->hasKeyboardFocus (false); },
                                                3000))
                            << c.name;
                        access->nameBox()->setText ("Typed At The Gate");
                        break;
                    case S::chip:
                        clickIn (access->chip());
                        break;
                    case S::popSignOut:
                        clickIn (access->popSignOut());
                        break;
                    case S::clientSignsOut:
                        // The client signs out by itself; the editor sees this only on a tick or
                        // through the box's handlers.
                        processor->getListenLaterClient().signOut();
                        break;
                    case S::tick:
                        tick();
                        break;
                    case S::pressReturn:
                        // Return in the box, while there is one.
                        if (auto* box = access->nameBox(); box != nullptr && box->onReturnKey)
                            box->onReturnKey();
                        break;
                    case S::focusElsewhere:
                        elsewhere.setBounds (0, 0, 100, 30);
                        elsewhere.addToDesktop (0);
                        elsewhere.setVisible (true);
                        elsewhere.grabKeyboardFocus();
                        pumpFor (100);
                        break;
                }
            }
            // Paints so that gateSignIn reflects the screen now shown.
            paint();
            EXPECT_FALSE (access->gateSignIn().isEmpty()) << c.name;
            EXPECT_EQ (access->nameBox(), nullptr) << c.name;
            EXPECT_FALSE (access->goLiveAfterName()) << c.name;
            EXPECT_EQ (processor->displayTakeName(), "Kept Name") << c.name;
            EXPECT_TRUE (processor->getLiveCode().isEmpty()) << c.name;
            // Stops a share a failed case may have started, so the next case starts off air on the
            // shared processor.
            if (processor->getLiveCode().isNotEmpty())
                processor->stopSharing();
            closeEditor();
            pumpFor (50); // the old box's deferred deletion
        }
    }
} // namespace
} // namespace kestrelix::test
