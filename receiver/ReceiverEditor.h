#pragma once

#include "LiveMetaFetcher.h"
#include "LiveMetaTracker.h"
#include "ReceiverProcessor.h"

#include "common/ui/Fonts.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

namespace kestrelix
{
// The Receiver's window: the incoming level as a well, the connection status,
// the link-or-code field with go or stop, the Senders found on the network and
// the latency. Repainted from a 30 Hz timer; the timer also lays out the
// field and the row, so paint only draws.
class ReceiverEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    static constexpr int kWidth = 452;
    static constexpr int kHeight = 415;

    explicit ReceiverEditor (ReceiverProcessor& processor);
    ~ReceiverEditor() override;

    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;

    // Reads the field and connects, or opens the Sender list for an empty
    // field. Return in the field and a release on go run this.
    void connectFromField();
    void showSenderMenu();
    void showLatencyMenu();
    void showMicMenu();

    // Hit rectangles (for tests and the mouse handlers).
    juce::Rectangle<float> getWellArea() const noexcept { return wellArea; }
    juce::Rectangle<float> getFieldArea() const noexcept { return fieldArea; }
    juce::Rectangle<float> getGoArea() const noexcept { return goArea; }
    juce::Rectangle<float> getStopArea() const noexcept { return stopArea; }
    juce::Rectangle<float> getStreamsArea() const noexcept { return streamsArea; }
    juce::Rectangle<float> getLatencyArea() const noexcept { return latencyArea; }
    juce::TextEditor& getFieldEditor() noexcept { return fieldEditor; }
    const LiveMetaTracker& getMeta() const noexcept { return meta; }
    bool isConnected() const;

    // One timer tick, run directly by tests.
    void tick() { timerCallback(); }

private:
    friend class ReceiverEditorAccess; // benchmarks fill the well without a stream

    void timerCallback() override;
    void layOutRow();
    void applyMeta (const juce::String& code, const juce::String& name, const juce::String& title);
    juce::String nameForField() const;

    ReceiverProcessor& processor;
    ui::Fonts faces;
    std::unique_ptr<juce::LookAndFeel_V4> menuLookAndFeel;
    std::array<float, 512> scopePoints {};
    std::array<float, 4> meters {};
    juce::Rectangle<float> wellArea, fieldArea, goArea, stopArea, streamsArea, latencyArea, talkArea, micArea;
    juce::TextEditor fieldEditor;
    bool goHover = false, stopHover = false, streamsHover = false, latencyHover = false, talkHover = false,
         micHover = false;
    bool talkPressed = false;
    float micLevel = 0.0f;
    bool connectedAtLayout = false;
    bool snapshotConnected = false;
    LiveMetaTracker meta;
    LiveMetaFetcher metaFetcher;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReceiverEditor)
};
} // namespace kestrelix
