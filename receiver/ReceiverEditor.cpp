/*
 * Draws the Receiver window and turns clicks and typed links into calls on the processor. A 30 Hz
 * timer pulls scope points, peaks and the mic level, drives the metadata tracker and fetcher,
 * recomputes the row layout and repaints. Paint then uses the areas and connected flag that layout
 * stored, and the mouse handlers hit-test the same rectangles. While connected, the text field is
 * read-only and shows the stream's name. Pop-up menus run asynchronously and reach back through a
 * SafePointer, so a closed editor ignores a late choice.
 */
#include "ReceiverEditor.h"

#include "ConnectionField.h"
#include "LatencyPresets.h"
#include "ReceiverStatusLine.h"

#include "common/net/ServiceHosts.h"
#include "common/ui/Kit.h"

#include <algorithm>
#include <cstdlib>

namespace kestrelix
{
namespace
{
    namespace palette = ui::palette;

    // Every pop-up menu of the window in the kit's face and colours.
    class MenuLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        explicit MenuLookAndFeel (juce::Font menuFont) : font (std::move (menuFont))
        {
            setColour (juce::PopupMenu::backgroundColourId, palette::card);
            setColour (juce::PopupMenu::textColourId, palette::ink);
            setColour (juce::PopupMenu::headerTextColourId, palette::ink3);
            setColour (juce::PopupMenu::highlightedBackgroundColourId, palette::blue);
            setColour (juce::PopupMenu::highlightedTextColourId, palette::ink);
        }

        juce::Font getPopupMenuFont() override { return font; }

    private:
        juce::Font font;
    };

    // Half-open test: right and bottom edges are outside, so touching areas never both claim a
    // point.
    bool hits (juce::Rectangle<float> r, juce::Point<float> p)
    {
        return p.x >= r.getX() && p.x < r.getRight() && p.y >= r.getY() && p.y < r.getBottom();
    }

    // 0 gives "none on the network", 1 gives "1 stream found", 3 gives "3 streams found".
    juce::String streamsValue (size_t found)
    {
        if (found == 0)
            return "none on the network";
        return juce::String ((int) found) + (found == 1 ? " stream found" : " streams found");
    }
} // namespace

// The fetcher callback captures `this`. It can only run through the fetcher, a member whose
// destruction cancels its request and stops later deliveries.
ReceiverEditor::ReceiverEditor (ReceiverProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p),
      metaFetcher (p.getMetaPool(), [this] (const juce::String& code, const juce::String& name,
                                            const juce::String& title)
                   { applyMeta (code, name, title); })
{
    // Any value, the empty one included, shows the connected look for snapshots.
    snapshotConnected = std::getenv ("KESTRELIX_SNAPSHOT_CONNECTED") != nullptr;

    // The look-and-feel lives in a member because asynchronous menus keep using it after the
    // method that showed them returns. The destructor dismisses them before it goes.
    menuLookAndFeel = std::make_unique<MenuLookAndFeel> (faces.fig (faces.regular, 14.5f));

    fieldEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    fieldEditor.setColour (juce::TextEditor::textColourId, palette::ink);
    fieldEditor.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    fieldEditor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    fieldEditor.setColour (juce::CaretComponent::caretColourId, palette::blue);
    ui::configureBoardFieldEditor (fieldEditor, faces);
    // Return in the field connects exactly as the go button does.
    fieldEditor.onReturnKey = [this]
    { connectFromField(); };
    addAndMakeVisible (fieldEditor);

    setSize (kWidth, kHeight);
    startTimerHz (30);
    // One immediate tick fills the scope, meters and layout areas before the first paint, which
    // relies on them.
    timerCallback();
}

ReceiverEditor::~ReceiverEditor()
{
    // Menus are dismissed first because their look-and-feel belongs to this editor. A talk still
    // held is ended so the processor is not left talking.
    juce::PopupMenu::dismissAllActiveMenus();
    if (talkPressed)
        processor.stopTalking();
    stopTimer();
    // The field is destroyed after this body, so its handler is cleared to keep it from calling
    // back into the editor.
    fieldEditor.onReturnKey = nullptr;
}

bool ReceiverEditor::isConnected() const
{
    // "Connected" means the engine thread is running, whatever status it reports.
    return processor.getEngine().isThreadRunning();
}

juce::String ReceiverEditor::nameForField() const
{
    // The title wins over the sender name, which wins over the engine's label.
    if (meta.getTitle().isNotEmpty())
        return meta.getTitle();
    if (meta.getName().isNotEmpty())
        return meta.getName();
    return processor.getEngine().getLabel();
}

void ReceiverEditor::timerCallback()
{
    processor.readScope (scopePoints.data(), (int) scopePoints.size());
    const auto pL = processor.takePeakLeft();
    const auto pR = processor.takePeakRight();
    // Slots 0–1 decay 15% per tick and slots 2–3 decay 3%; a new peak raises either at once. After
    // a 1.0 peak followed by silence, slot 0 reads 0.85, then 0.72.
    meters = { std::max (meters[0] * 0.85f, pL), std::max (meters[1] * 0.85f, pR),
               std::max (meters[2] * 0.97f, pL), std::max (meters[3] * 0.97f, pR) };
    // The mic level decays 20% per tick unless a higher peak arrives.
    micLevel = std::max (micLevel * 0.8f, processor.getMic().getPeak());

    const auto connected = isConnected();
    // The tracker returns a code only when a fetch is due: on a new code, or every retry interval
    // while the name is missing.
    const auto askFor = meta.tick (connected, processor.getJoinCode());
    if (askFor.isNotEmpty())
        metaFetcher.fetch (askFor);

    layOutRow();
    repaint();
}

void ReceiverEditor::layOutRow()
{
    const float width = (float) getWidth();
    const auto connected = isConnected();
    // Paint reads this stored flag instead of asking the engine again, so each frame draws the
    // state it was laid out for.
    connectedAtLayout = connected;

    const auto bw = ui::boardButtonWidth (faces, connected ? "stop" : "go");
    wellArea = { 20.0f, 102.0f, width - 40.0f, 90.0f };
    fieldArea = { 20.0f, 240.0f, width - 50.0f - bw, 29.0f };
    goArea = { width - 20.0f - bw, 231.0f, bw, 38.0f };
    // The stop area only moves while connected. Every use of it is also gated on being connected,
    // so a stale value is never hit.
    if (connected)
        stopArea = goArea;

    // The pickers share the width after 20 px outer margins and a 14 px gap: at width 400 each is
    // 173 px, and the second starts at 207.
    const auto half = (width - 54.0f) / 2.0f;
    streamsArea = { 20.0f, 285.0f, half, 51.0f };
    latencyArea = { 34.0f + half, 285.0f, half, 51.0f };

    fieldEditor.setBounds (20, 240, juce::roundToInt (fieldArea.getWidth()), 20);
    fieldEditor.setEnabled (! connected);
    if (connected)
    {
        // Read-only while connected: the stream's title, name or label.
        const auto shown = nameForField();
        // The text is set only when it differs, so the 30 Hz layout does not rewrite the field on
        // every tick.
        if (fieldEditor.getText() != shown)
            fieldEditor.setText (shown, false);
    }

    const auto textColour = connected ? palette::ink2 : palette::ink;
    // setColour only affects text typed later, so applyColourToAllText recolours the existing
    // text. Both run only when the colour actually changes.
    if (fieldEditor.findColour (juce::TextEditor::textColourId) != textColour)
    {
        fieldEditor.setColour (juce::TextEditor::textColourId, textColour);
        fieldEditor.applyColourToAllText (textColour);
    }
}

void ReceiverEditor::paint (juce::Graphics& g)
{
    const float width = (float) getWidth();
    const auto& engine = processor.getEngine();
    const auto status = engine.getStatus();
    const auto connected = connectedAtLayout;

    g.fillAll (palette::card);
    ui::drawBoardWordmark (g, faces, getLocalBounds().toFloat(), 20.0f, 22.0f, 34.0f);

    g.setColour (palette::inkLabel);
    g.setFont (faces.fig (faces.regular, 11.5f));
    g.drawText ("receive a live stream", juce::Rectangle<float> (20.0f, 70.0f, width - 40.0f, 16.0f),
                juce::Justification::centred, false);

    // The well animates when the engine is not idle and the row was laid out connected, or when
    // snapshot mode forces it.
    const bool active = (status != ReceiverStatus::Idle && connected) || snapshotConnected;
    ui::drawBoardWell (g, wellArea, scopePoints.data(), (int) scopePoints.size(),
                       active ? ui::WellMode::Active : ui::WellMode::Resting);

    // Status line.
    const auto shown = snapshotConnected ? ReceiverStatus::Live : status;
    const auto line = describeStatus (shown, meta.getName(), processor.getJoinCode(), engine.getLabel());
    float textX = 20.0f;
    // With a dot, the text moves from x = 20 to 42 to clear it.
    if (line.dot != StatusLine::Dot::none)
    {
        g.setColour (line.dot == StatusLine::Dot::coral ? palette::coral : palette::amber);
        g.fillEllipse (20.0f, 212.0f, 8.0f, 8.0f);
        textX = 42.0f;
    }
    g.setColour (line.emphasised ? palette::ink : palette::inkLabel);
    g.setFont (line.emphasised ? faces.fig (faces.semiBold, 14.0f) : faces.fig (faces.regular, 11.5f));
    g.drawText (line.text, juce::Rectangle<float> (textX, 208.0f, width - 20.0f - textX, 16.0f),
                juce::Justification::centredLeft, false);

    // Connection row.
    const bool fieldFocused = ! connected && (fieldEditor.hasKeyboardFocus (true));
    ui::drawBoardField (g, faces, 20.0f, 240.0f, fieldArea.getWidth(), {}, {}, false, false, palette::ink,
                        fieldFocused);
    if (connected)
    {
        g.setColour (stopHover ? palette::cardAlt : palette::card);
        g.fillRoundedRectangle (stopArea, 12.0f);
        g.setColour (palette::coralEdge);
        g.drawRoundedRectangle (stopArea.reduced (0.75f), 12.0f, 1.5f);
        g.setColour (palette::coral);
        g.setFont (faces.fig (faces.bold, 15.0f));
        g.drawText ("stop", stopArea, juce::Justification::centred, false);
    }
    else
    {
        // The placeholder is painted behind an empty field, and only while disconnected.
        if (fieldEditor.isEmpty())
        {
            g.setColour (palette::ink4);
            g.setFont (faces.fig (faces.semiBold, 15.0f));
            g.drawText ("paste a link or code",
                        juce::Rectangle<float> (fieldArea.getX(), fieldArea.getY(), fieldArea.getWidth(), 20.0f),
                        juce::Justification::centredLeft, false);
        }
        ui::drawBoardButton (g, faces, goArea.getX(), goArea.getY(), "go", ui::ButtonKind::Primary, goHover, false,
                             palette::ink);
    }

    // Pickers row.
    const auto senders = processor.getBrowser().getSenders();
    ui::drawBoardField (g, faces, streamsArea.getX(), streamsArea.getY(), streamsArea.getWidth(), "local streams",
                        streamsValue (senders.size()), false, true,
                        (! senders.empty() || connected) ? palette::ink : palette::ink4, streamsHover);

    // The label follows the nearest preset to the parameter's value: 300 ms shows "balanced - 250
    // ms".
    const auto preset = kLatencyPresets[(size_t) nearestLatencyPreset (processor.getLatency().get())];
    ui::drawBoardField (g, faces, latencyArea.getX(), latencyArea.getY(), latencyArea.getWidth(), "latency",
                        juce::String (preset.label).toLowerCase(), false, true, palette::ink, latencyHover);

    // Hint line follows the engine itself, whatever the snapshot switch says.
    const auto hint = describeHint (status);
    g.setColour (hint.warning ? palette::amber : palette::inkLabel);
    g.setFont (faces.fig (faces.regular, hint.warning ? 11.5f : 12.5f));
    g.drawText (hint.text, juce::Rectangle<float> (20.0f, 352.0f, width - 40.0f, 14.0f), juce::Justification::centred,
                false);

    g.setColour (palette::inkLabel);
    g.setFont (faces.fig (faces.regular, 11.5f));
    g.drawText ("by quillon audio", juce::Rectangle<float> (20.0f, 382.0f, width - 40.0f, 13.0f),
                juce::Justification::centred, false);
}

void ReceiverEditor::connectFromField()
{
    const auto target = parseConnectionField (fieldEditor.getText(), juce::String (serviceHost()));
    switch (target.kind)
    {
        // This kind opens the local sender list instead of connecting. The menu's own callback
        // lays out and repaints after a choice, so this path returns early.
        case ConnectionTarget::Kind::senderMenu:
            showSenderMenu();
            return;
        case ConnectionTarget::Kind::address:
            processor.connectToAddress (target.host, target.port, target.code);
            break;
        case ConnectionTarget::Kind::nothing:
            break;
    }
    layOutRow();
    repaint();
}

void ReceiverEditor::showSenderMenu()
{
    const auto senders = processor.getBrowser().getSenders();
    if (senders.empty())
        return;

    juce::PopupMenu menu;
    menu.setLookAndFeel (menuLookAndFeel.get());
    menu.addSectionHeader ("senders on this network");
    for (size_t i = 0; i < senders.size(); ++i)
        menu.addItem (100 + (int) i, senders[i].name + "   (" + juce::String (senders[i].port) + ")");

    juce::Component::SafePointer<ReceiverEditor> self (this);
    const auto area = localAreaToGlobal (streamsArea.getSmallestIntegerContainer());
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withTargetScreenArea (area),
                        [self, senders] (int result)
                        {
                            auto* editor = self.getComponent();
                            // The sender list was captured by value, so an accepted id indexes the
                            // same list that was shown, even if the browser has changed since.
                            if (editor == nullptr || result < 100 || (size_t) (result - 100) >= senders.size())
                                return;
                            editor->processor.connectTo (senders[(size_t) (result - 100)]);
                            editor->layOutRow();
                            editor->repaint();
                        });
}

void ReceiverEditor::showLatencyMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (menuLookAndFeel.get());
    const auto nearest = nearestLatencyPreset (processor.getLatency().get());
    for (int i = 0; i < (int) kLatencyPresets.size(); ++i)
        menu.addItem (200 + i, kLatencyPresets[(size_t) i].label, true, i == nearest);

    juce::Component::SafePointer<ReceiverEditor> self (this);
    const auto area = localAreaToGlobal (latencyArea.getSmallestIntegerContainer());
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withTargetScreenArea (area),
                        [self] (int result)
                        {
                            auto* editor = self.getComponent();
                            // Ids 200–204 map to the five presets. The milliseconds are normalised
                            // through convertTo0to1, then set with host notification.
                            if (editor == nullptr || result < 200 || result > 204)
                                return;
                            auto& latency = editor->processor.getLatency();
                            latency.setValueNotifyingHost (
                                latency.convertTo0to1 (kLatencyPresets[(size_t) (result - 200)].milliseconds));
                            editor->repaint();
                        });
}

void ReceiverEditor::showMicMenu()
{
    const auto current = processor.getMic().deviceName;
    const auto devices = MicCapture::listInputDevices();

    juce::PopupMenu menu;
    menu.setLookAndFeel (menuLookAndFeel.get());
    // Id 1 is the default input, stored as an empty device name; ids from 2 index the device list
    // captured with the menu.
    menu.addItem (1, "default input", true, current.isEmpty());
    for (int i = 0; i < devices.size(); ++i)
        menu.addItem (2 + i, devices[i], true, devices[i] == current);

    juce::Component::SafePointer<ReceiverEditor> self (this);
    const auto area = localAreaToGlobal (micArea.getSmallestIntegerContainer());
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withTargetScreenArea (area),
                        [self, devices] (int result)
                        {
                            auto* editor = self.getComponent();
                            if (editor == nullptr || result < 1)
                                return;
                            auto& mic = editor->processor.getMic();
                            // An id past the captured list is ignored instead of indexing out of
                            // range.
                            if (result == 1)
                                mic.deviceName = {};
                            else if (result - 2 < devices.size())
                                mic.deviceName = devices[result - 2];
                            editor->repaint();
                        });
}

void ReceiverEditor::mouseMove (const juce::MouseEvent& event)
{
    const auto p = event.position;
    const auto connected = isConnected();
    goHover = ! connected && hits (goArea, p);
    stopHover = connected && hits (stopArea, p);
    streamsHover = hits (streamsArea, p);
    latencyHover = hits (latencyArea, p);
    // Talk only highlights while connected, matching the press handler.
    talkHover = connected && hits (talkArea, p);
    micHover = hits (micArea, p);

    const bool any = goHover || stopHover || streamsHover || latencyHover || talkHover || micHover;
    setMouseCursor (any ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void ReceiverEditor::mouseDown (const juce::MouseEvent& event)
{
    const auto p = event.position;
    // A talk press is only taken while connected and wins over the other areas. Menus open on
    // press, while go and stop act on release.
    if (isConnected() && hits (talkArea, p))
    {
        talkPressed = true;
        processor.startTalking();
        repaint();
    }
    else if (hits (streamsArea, p))
        showSenderMenu();
    else if (hits (latencyArea, p))
        showLatencyMenu();
    else if (hits (micArea, p))
        showMicMenu();
}

void ReceiverEditor::mouseUp (const juce::MouseEvent& event)
{
    const auto p = event.position;
    if (talkPressed)
    {
        talkPressed = false;
        processor.stopTalking();
        repaint();
        return;
    }

    if (! isConnected())
    {
        if (hits (goArea, p))
            connectFromField();
        return;
    }

    if (hits (stopArea, p))
    {
        processor.disconnectFromSender();
        // The field is cleared so the disconnected row starts empty instead of showing the
        // stream's name.
        fieldEditor.clear();
        layOutRow();
        repaint();
    }
}

void ReceiverEditor::applyMeta (const juce::String& code, const juce::String& name, const juce::String& title)
{
    // Answers for any code other than the current one are rejected, so only a kept answer triggers
    // a repaint.
    if (meta.apply (code, name, title))
        repaint();
}
} // namespace kestrelix
