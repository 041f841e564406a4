/*
 * Builds the panel's window as a frameless, transparent, always-on-top DocumentWindow that owns
 * the panel as its content. getPanel recovers the panel through a dynamic_cast of that content.
 * The close button and the command-W key only hide the window.
 */
#include "HelperWindow.h"

namespace kestrelix
{
HelperWindow::HelperWindow (std::unique_ptr<PanelHook> panel)
    : juce::DocumentWindow ("Tessane", juce::Colours::transparentBlack, 0, true)
{
    setUsingNativeTitleBar (false);
    setTitleBarHeight (0);
    setDropShadowEnabled (false);
    setOpaque (false);
    setAlwaysOnTop (true);
    setWantsKeyboardFocus (true);
    // The window now owns the panel and deletes it when its content is cleared.
    setContentOwned (panel.release(), true);
}

HelperWindow::~HelperWindow()
{
    // Deletes the owned panel while the window is still fully alive.
    clearContentComponent();
}

PanelHook* HelperWindow::getPanel() const
{
    return dynamic_cast<PanelHook*> (getContentComponent());
}

bool HelperWindow::keyPressed (const juce::KeyPress& key)
{
    // JUCE's commandModifier is Ctrl on Linux and Windows and Cmd on macOS.
    if (key == juce::KeyPress ('w', juce::ModifierKeys::commandModifier, 0))
    {
        setVisible (false);
        return true;
    }
    return juce::DocumentWindow::keyPressed (key);
}

void HelperWindow::closeButtonPressed()
{
    setVisible (false);
}
} // namespace kestrelix
