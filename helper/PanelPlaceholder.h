#pragma once

#include "PanelHook.h"

namespace kestrelix
{
// Fills the window until the real panel lands: the right size for each page,
// and a plain face that says which page would show.
class PanelPlaceholder : public PanelHook
{
public:
    PanelPlaceholder();

    int desiredH() const override;
    void stopAudition() override {}
    bool holdsStagedOrReady() const override { return false; }
    void setDefaultPin (const juce::String&) override {}

    void paint (juce::Graphics& g) override;
};
} // namespace kestrelix
