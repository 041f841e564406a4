// Test tool: drives the advertiser and browser seams from the command line
// so that end-to-end tests can put them beside Avahi's own tools.
//   discovery_probe advertise NAME PORT RATE   then stdin: "rate R", "name N", "stop"
//   discovery_probe browse SECONDS             prints "list<TAB>name|host|port<TAB>..." on each change
#include "common/seams/BonjourAdvertiser.h"
#include "common/seams/BonjourBrowser.h"

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

namespace
{
// Advertises under NAME and PORT, then reads stdin one line at a time until "stop" or end of
// input; each line except "stop", including unrecognised ones, is answered "ok".
int advertise (const std::string& name, int port, double rate)
{
    kestrelix::BonjourAdvertiser advertiser;
    std::cout << "started " << (advertiser.start (juce::String::fromUTF8 (name.c_str()), port, rate) ? 1 : 0)
              << std::endl;

    for (std::string line; std::getline (std::cin, line);)
    {
        // A rename calls start again with the new name, keeping the port and the advertiser's
        // current sample rate, and prints "started 1" or "started 0" before the "ok".
        if (line.rfind ("rate ", 0) == 0)
            advertiser.updateSampleRate (std::stod (line.substr (5)));
        else if (line.rfind ("name ", 0) == 0)
            std::cout << "started "
                      << (advertiser.start (juce::String::fromUTF8 (line.substr (5).c_str()), port,
                                            advertiser.getSampleRate())
                              ? 1
                              : 0)
                      << std::endl;
        else if (line == "stop")
            break;

        std::cout << "ok" << std::endl;
    }

    // Reached on "stop" or when stdin closes, so the advertisement is stopped either way before
    // "stopped" is printed.
    advertiser.stop();
    std::cout << "stopped" << std::endl;
    return 0;
}

// Polls the browser every 100 ms for SECONDS seconds and prints the sender list only when it
// differs from the previous poll.
int browse (int seconds)
{
    kestrelix::BonjourBrowser browser;
    std::cout << "started " << (browser.start() ? 1 : 0) << std::endl;
    // "-" never equals a built list, which always starts with "list", so the first poll prints
    // even with no senders (a bare "list").
    std::string last = "-";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (seconds);

    while (std::chrono::steady_clock::now() < end)
    {
        std::string now = "list";
        // Each sender appends a tab and name|host|port, in the order getSenders returns them.
        for (const auto& s : browser.getSenders())
            now += "\t" + s.name.toStdString() + "|" + s.host.toStdString() + "|" + std::to_string (s.port);

        if (now != last)
            std::cout << now << std::endl;

        last = now;
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }

    browser.stop();
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // With no arguments, mode is empty, matches neither mode and falls through to the usage
    // message.
    const std::string mode = argc > 1 ? argv[1] : "";

    // std::atoi and std::atof return 0 for text that is not a number, so a bad PORT or RATE
    // reaches the advertiser as 0.
    if (mode == "advertise" && argc == 5)
        return advertise (argv[2], std::atoi (argv[3]), std::atof (argv[4]));

    if (mode == "browse" && argc == 3)
        return browse (std::atoi (argv[2]));

    // A wrong mode or argument count exits with 2.
    std::cerr << "usage: discovery_probe advertise NAME PORT RATE | browse SECONDS" << std::endl;
    return 2;
}
