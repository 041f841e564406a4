#include "common/seams/BonjourAdvertiser.h"

namespace kestrelix
{
struct BonjourAdvertiser::Registration
{
};

BonjourAdvertiser::BonjourAdvertiser() = default;

BonjourAdvertiser::~BonjourAdvertiser()
{
    stop();
}

bool BonjourAdvertiser::start (const juce::String& newName, int newPort, double newSampleRate)
{
    stop();
    name = newName;
    port = newPort;
    sampleRate = newSampleRate;
    return false;
}

void BonjourAdvertiser::stop()
{
    registration.reset();
    running = false;
}

void BonjourAdvertiser::updateSampleRate (double newSampleRate)
{
    sampleRate = newSampleRate;
}
} // namespace kestrelix
