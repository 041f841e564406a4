// Test tool: a real Sender processor whose name is changed from the command
// line, so that end-to-end tests can watch its advertisement from another
// network namespace.
//   sender_name_probe     then stdin: "restore NAME" (a saved session's state
//                         with that name), "name NAME" (the editor's rename),
//                         "prepare RATE" (the host starts it), "stop"
// Each command answers "ok" and then "running 0|1", the advertiser's state.
#include "sender/KestrelixProcessor.h"
#include "sender/SenderState.h"

#include <iostream>
#include <memory>
#include <string>

namespace
{
void restore (kestrelix::KestrelixProcessor& processor, const std::string& name)
{
    kestrelix::SenderState state;
    state.version = kestrelix::SenderState::currentVersion;
    state.streamOn = true;
    state.senderName = name;
    const auto block = state.write();
    processor.setStateInformation (block.data(), static_cast<int> (block.size()));
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    auto processor = std::make_unique<kestrelix::KestrelixProcessor>();
    std::cout << "started" << std::endl;

    for (std::string line; std::getline (std::cin, line);)
    {
        if (line.rfind ("restore ", 0) == 0)
            restore (*processor, line.substr (8));
        else if (line.rfind ("name ", 0) == 0)
            processor->setSenderName (juce::String::fromUTF8 (line.substr (5).c_str()));
        else if (line.rfind ("prepare ", 0) == 0)
            processor->prepareToPlay (std::stod (line.substr (8)), 512);
        else if (line == "stop")
            break;
        else
        {
            std::cout << "unknown" << std::endl;
            continue;
        }

        std::cout << "ok" << std::endl;
        std::cout << "running " << (processor->getAdvertiser().isRunning() ? 1 : 0) << std::endl;
    }

    processor.reset();
    std::cout << "stopped" << std::endl;
    return 0;
}
