// Desktop functions whose Linux realisation lands next (XDG files, D-Bus
// notifications); until then they report that nothing was done.
#include "common/seams/HelperPlatform.h"

void kestrelixRegisterLoginItem (kestrelix::SettingsFile&) {}
bool kestrelixAddToFinderSidebar (const juce::String&) { return false; }
bool kestrelixSetFolderIcon (const juce::String&) { return false; }
void kestrelixRevealInFinder (const juce::String&) {}
void kestrelixInitNotifications (std::function<void (const juce::String&, bool)>) {}
void kestrelixNotifyUploaded (const juce::String&, const juce::String&, const juce::String&, const juce::String&) {}
