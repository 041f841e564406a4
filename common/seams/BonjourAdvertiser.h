#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace kestrelix
{
// Makes this Sender known on the local network as a DNS-SD service of type
// "_kestrelix._udp": instance name = the advertised name, port = the network
// sender's UDP port, TXT "ver=1" "ch=2" "fmt=f32" "sr=<rate>".
//
// On Linux the registration goes through the Avahi daemon when it answers at
// start, else through our own multicast DNS responder.
//
// All calls on the message thread (the processor calls them under its start
// lock); no callback of this class ever runs after stop or destruction.
class BonjourAdvertiser
{
public:
    BonjourAdvertiser();
    ~BonjourAdvertiser();

    BonjourAdvertiser (const BonjourAdvertiser&) = delete;
    BonjourAdvertiser& operator= (const BonjourAdvertiser&) = delete;

    // Replaces any running registration by a new one. True when the
    // registration was accepted; false leaves the advertiser not running (the
    // Sender still streams to peers that know its address).
    bool start (const juce::String& name, int port, double sampleRate);

    // Withdraws the registration (listeners see the instance go). Stopping a
    // stopped advertiser does nothing.
    void stop();

    // Keeps the TXT "sr" value in step with the host rate. A change that
    // rounds to the same whole rate does nothing; while not running the rate
    // is remembered for the next start.
    void updateSampleRate (double sampleRate);

    // A registration is in place: the processor reads this to decide whether
    // a new name needs a restart.
    bool isRunning() const noexcept { return running; }
    int getPort() const noexcept { return port; }
    double getSampleRate() const noexcept { return sampleRate; }
    const juce::String& getName() const noexcept { return name; }

private:
    struct Registration;

    bool running = false;
    int port = 0;
    double sampleRate = 48000.0;
    juce::String name;
    std::unique_ptr<Registration> registration;
};
} // namespace kestrelix
