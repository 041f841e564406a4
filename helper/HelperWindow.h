#pragma once

#include "PanelHook.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestrelix
{
// The borderless, always-on-top window that holds the panel. It is made
// hidden and lives until shutdown; opening and closing only show and hide it.
class HelperWindow : public juce::DocumentWindow
{
public:
    // Takes ownership of the panel.
    explicit HelperWindow (std::unique_ptr<PanelHook> panel);
    ~HelperWindow() override;

    PanelHook* getPanel() const;

    // Ctrl+W hides the window (audition keeps playing, position not saved).
    bool keyPressed (const juce::KeyPress& key) override;
    void closeButtonPressed() override;
    // The panel draws its own card edge: no frame around it.
    juce::BorderSize<int> getBorderThickness() override { return {}; }
    juce::BorderSize<int> getContentComponentBorder() override { return {}; }
};
} // namespace kestrelix
