// The Receiver's window without a host: its hit rectangles with widths from
// the kit, the field connecting and stop emptying it, hostile text connecting
// nothing, and what it paints in the states a listener sees.

#include "receiver/ReceiverEditor.h"
#include "receiver/LatencyPresets.h"

#include "MessagePump.h"
#include "common/ui/Kit.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace kestrelix;

namespace
{
// Each test gets a fresh processor prepared at 48 kHz with 256-sample blocks, and only open()
// creates the editor. The snapshot variable is cleared in SetUp and again in TearDown, so a test
// that sets it cannot leak it into the next one.
class ReceiverEditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::unsetenv ("KESTRELIX_SNAPSHOT_CONNECTED");
        ::setenv ("KESTRELIX_SERVICE_HOST", "tessane.example", 1);
        processor = std::make_unique<ReceiverProcessor> (false);
        processor->prepareToPlay (48000.0, 256);
    }

    void TearDown() override
    {
        // The editor comes from this processor's createEditor(), so it is destroyed first, while
        // the processor it was made for still exists.
        editor.reset();
        processor.reset();
        ::unsetenv ("KESTRELIX_SNAPSHOT_CONNECTED");
    }

    ReceiverEditor& open()
    {
        // createEditor() returns a base-class pointer, which is cast to the receiver's editor
        // type. One tick() runs before the test reads any area or state from it.
        editor.reset (static_cast<ReceiverEditor*> (processor->createEditor()));
        editor->tick();
        return *editor;
    }

    void type (const juce::String& text)
    {
        // The text is set without a change notification. Only the explicit connectFromField() call
        // connects, and the tick after it updates the editor.
        editor->getFieldEditor().setText (text, false);
        editor->connectFromField();
        editor->tick();
    }

    void clickAt (juce::Point<float> p)
    {
        // The move, press and release all fall on one point, with the press position equal to the
        // event position and the dragged flag false. The editor therefore sees a single-click with
        // no drag, after first seeing the pointer arrive there.
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent e (source, p, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, editor.get(), editor.get(), now, p, now,
                                  1, false);
        editor->mouseMove (e);
        editor->mouseDown (e);
        editor->mouseUp (e);
    }

    juce::Image paint()
    {
        // The snapshot is taken at scale 1.0, so image pixels line up with the layout coordinates
        // that the area rectangles and countNear use.
        return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    }

    std::unique_ptr<ReceiverProcessor> processor;
    std::unique_ptr<ReceiverEditor> editor;
    ui::Fonts fonts;
};

bool near (juce::Colour a, juce::Colour b, int tolerance = 6)
{
    // Only red, green and blue are compared, and alpha is ignored. The default tolerance of 6 per
    // channel is widened to 24 by countNear.
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

// How many pixels of a region are close to a colour.
int countNear (const juce::Image& image, juce::Rectangle<int> region, juce::Colour colour)
{
    int count = 0;
    // The region is half-open. For example, {20, 212, 8, 8} covers x 20 to 27 and y 212 to 219,
    // which is 64 pixels.
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
            count += near (image.getPixelAt (x, y), colour, 24) ? 1 : 0;
    return count;
}
} // namespace

TEST_F (ReceiverEditorTest, HitRectanglesFollowTheKitsButtonWidth)
{
    auto& e = open();
    ASSERT_EQ (e.getWidth(), 452);
    ASSERT_EQ (e.getHeight(), 415);

    // In the 452-wide window, the field starts at x 20 and is 402 - go wide, so it ends at 422 -
    // go. The go button starts at 432 - go, leaving a 10 px gap, and ends at 432, leaving the same
    // 20 px margin as the left side.
    const auto go = ui::boardButtonWidth (fonts, "go");
    EXPECT_EQ (e.getWellArea(), juce::Rectangle<float> (20, 102, 412, 90));
    EXPECT_EQ (e.getFieldArea(), juce::Rectangle<float> (20, 240, 402 - go, 29));
    EXPECT_EQ (e.getGoArea(), juce::Rectangle<float> (432 - go, 231, go, 38));
    EXPECT_EQ (e.getStreamsArea(), juce::Rectangle<float> (20, 285, 199, 51));
    EXPECT_EQ (e.getLatencyArea(), juce::Rectangle<float> (233, 285, 199, 51));
    EXPECT_TRUE (e.getStopArea().isEmpty());
    // The text editor sits in the top 20 px of the 29 px field area, with its width rounded to
    // whole pixels.
    EXPECT_EQ (e.getFieldEditor().getBounds(), juce::Rectangle<int> (20, 240, juce::roundToInt (402 - go), 20));

    // Once connected, the button reads "stop", which is wider than "go". The button therefore
    // grows leftward from x 432, and the field loses exactly the extra width.
    type ("127.0.0.1:45999");
    ASSERT_TRUE (e.isConnected());
    const auto stop = ui::boardButtonWidth (fonts, "stop");
    EXPECT_GT (stop, go);
    EXPECT_EQ (e.getGoArea(), juce::Rectangle<float> (432 - stop, 231, stop, 38));
    EXPECT_EQ (e.getStopArea(), e.getGoArea());
    EXPECT_EQ (e.getFieldArea().getWidth(), 402 - stop);
}

TEST_F (ReceiverEditorTest, TypedAddressConnectsAndStopEmptiesTheField)
{
    auto& e = open();
    type ("kvoxa-abcd2345@127.0.0.1:45998");
    ASSERT_TRUE (e.isConnected());
    // The part before the @ becomes the join code.
    EXPECT_EQ (processor->getJoinCode(), juce::String ("kvoxa-abcd2345"));
    EXPECT_FALSE (e.getFieldEditor().isEnabled());
    // Connected, the field shows the engine's label until metadata arrives.
    EXPECT_EQ (e.getFieldEditor().getText(), juce::String ("kvoxa-abcd2345@127.0.0.1:45998"));

    clickAt (e.getStopArea().getCentre());
    EXPECT_FALSE (e.isConnected());
    EXPECT_TRUE (e.getFieldEditor().isEmpty());
    EXPECT_TRUE (e.getFieldEditor().isEnabled());
    EXPECT_TRUE (processor->getJoinCode().isEmpty());
}

TEST_F (ReceiverEditorTest, ClickingGoConnectsWhatWasTyped)
{
    auto& e = open();
    e.getFieldEditor().setText ("127.0.0.1:45997", false);
    clickAt (e.getGoArea().getCentre());
    EXPECT_TRUE (e.isConnected());
    EXPECT_EQ (processor->getLastAddress(), juce::String ("127.0.0.1:45997"));
}

TEST_F (ReceiverEditorTest, HostileOrBrokenTextConnectsNothing)
{
    auto& e = open();
    // The list covers a port above 65535, port 0, an empty host, text with no port, a host
    // containing a space, and links whose host is not the service host set in SetUp.
    for (const char* text : { "https://x/s/abc@attacker.example:443", "https://attacker.example/s/kvoxa-abcd2345",
                              "127.0.0.1:70000", "127.0.0.1:0", ":5000", "abc", "bad host:80" })
    {
        SCOPED_TRACE (text);
        type (text);
        EXPECT_FALSE (e.isConnected());
        EXPECT_EQ (e.getFieldEditor().getText(), juce::String (text)) << "typed text survives while not connected";
    }
}

TEST_F (ReceiverEditorTest, ServiceLinkJoinsItsCodeOnTheServiceHost)
{
    auto& e = open();
    type ("https://tessane.example/s/kvoxa-abcd2345");
    ASSERT_TRUE (e.isConnected());
    EXPECT_EQ (processor->getJoinCode(), juce::String ("kvoxa-abcd2345"));
    // For a link on the service host, the code after /s/ is joined on that host at port 4242.
    EXPECT_EQ (processor->getLastAddress(), juce::String ("kvoxa-abcd2345@tessane.example:4242"));
}

TEST_F (ReceiverEditorTest, PaintsTheIdleWindow)
{
    auto& e = open();
    const auto image = paint();
    ASSERT_EQ (image.getWidth(), 452);

    EXPECT_TRUE (near (image.getPixelAt (4, 4), ui::palette::card));
    // The go button's blue body.
    const auto go = e.getGoArea().toNearestInt();
    // More than half of the pixels inside a 6 px inset of the button must be close to blue.
    EXPECT_GT (countNear (image, go.reduced (6), ui::palette::blue), go.reduced (6).getWidth() * go.reduced (6).getHeight() / 2);
    // No status dot while idle.
    EXPECT_EQ (countNear (image, { 20, 212, 8, 8 }, ui::palette::coral), 0);
    EXPECT_EQ (countNear (image, { 20, 212, 8, 8 }, ui::palette::amber), 0);
    // Placeholder text drawn in the field, the word mark at the top.
    EXPECT_GT (countNear (image, { 20, 240, 200, 20 }, ui::palette::card.interpolatedWith (ui::palette::ink4.withAlpha (1.0f), 0.3f)), 0);
    EXPECT_GT (countNear (image, { 100, 20, 252, 34 }, ui::palette::wordmarkInk.withAlpha (1.0f).interpolatedWith (ui::palette::card, 0.3f)), 0);
}

TEST_F (ReceiverEditorTest, SnapshotSwitchShowsTheLiveLineAndStillTheGoButton)
{
    ::setenv ("KESTRELIX_SNAPSHOT_CONNECTED", "", 1);
    auto& e = open();
    const auto image = paint();

    EXPECT_GT (countNear (image, { 20, 212, 8, 8 }, ui::palette::coral), 30);
    EXPECT_FALSE (e.isConnected());
    EXPECT_TRUE (e.getStopArea().isEmpty());
    const auto go = e.getGoArea().toNearestInt().reduced (6);
    EXPECT_GT (countNear (image, go, ui::palette::blue), go.getWidth() * go.getHeight() / 2);
}

TEST_F (ReceiverEditorTest, ConnectedWindowShowsTheStopButtonInCoral)
{
    auto& e = open();
    type ("127.0.0.1:45996");
    ASSERT_TRUE (e.isConnected());
    const auto image = paint();

    const auto stop = e.getStopArea().toNearestInt();
    EXPECT_GT (countNear (image, stop, ui::palette::coral), 20) << "the stop label and outline";
    EXPECT_EQ (countNear (image, stop.reduced (6), ui::palette::blue), 0) << "no go button while connected";
}

TEST_F (ReceiverEditorTest, LatencyFieldShowsTheNearestPreset)
{
    auto& e = open();
    auto& latency = processor->getLatency();
    // The parameter takes a normalised value, so 500 ms is converted first. The test then expects
    // 500 ms to resolve to preset index 3.
    latency.setValueNotifyingHost (latency.convertTo0to1 (500.0f));
    e.tick();
    EXPECT_EQ (nearestLatencyPreset (latency.get()), 3);
}
