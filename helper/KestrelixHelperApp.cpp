#include "KestrelixHelperApp.h"

namespace
{
class HelperWindow : public juce::DocumentWindow
{
public:
    HelperWindow()
        : juce::DocumentWindow ("Tessane Helper", juce::Colours::black, juce::DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar (true);
        setSize (360, 480);
        setResizable (false, false);
    }

    void closeButtonPressed() override { setVisible (false); }
};
} // namespace

void KestrelixHelperApp::initialise (const juce::String&)
{
    quitSignals = std::make_unique<kestrelix::QuitSignals> ([] { quit(); });
    window = std::make_unique<HelperWindow>();
    window->centreWithSize (window->getWidth(), window->getHeight());
    window->setVisible (true);
}

void KestrelixHelperApp::shutdown()
{
    window.reset();
    quitSignals.reset();
}
