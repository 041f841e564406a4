// The Receiver's processor as a JACK client, for the end-to-end tests: the
// plug-in has no way outside its editor to be told an address, so this host
// calls the processor's connect entry points itself.
//
//   tessane_receiver_jack --name CLIENT (--connect HOST:PORT [--code CODE] | --join CODE@HOST:PORT
//                                        | --browse SECONDS) [--latency MS] [--mono]
//
// --join takes the join string a sharing Sender shows: with a host name the
// Receiver joins by code over the relay's WebSocket, with a numeric address
// over UDP.
//
// It prints "ready RATE PERIOD" once its ports are live, "sender NAME HOST
// PORT" for the Sender it joins when browsing, and once a second "status S
// fill F rate R"; it runs until SIGTERM or SIGINT.

#include "receiver/ReceiverProcessor.h"

#include <juce_events/juce_events.h>

#include <jack/jack.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace
{
std::atomic<bool> stopRequested { false };

void requestStop (int) { stopRequested = true; }

struct Client
{
    kestrelix::ReceiverProcessor* processor = nullptr;
    jack_port_t* ports[2] {};
    int channels = 2;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

int process (jack_nframes_t frames, void* arg)
{
    auto& client = *static_cast<Client*> (arg);
    float* outputs[2] {};
    for (int c = 0; c < client.channels; ++c)
        outputs[c] = static_cast<float*> (jack_port_get_buffer (client.ports[c], frames));
    // Refers to JACK's buffers; no allocation for two channels.
    client.buffer.setDataToReferTo (outputs, client.channels, static_cast<int> (frames));
    client.processor->processBlock (client.buffer, client.midi);
    return 0;
}

struct Options
{
    std::string name = "kxreceiver";
    std::string host;
    int port = 0;
    std::string code;
    double browseSeconds = 0.0;
    float latencyMs = 250.0f;
    bool mono = false;
};

bool parse (int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--mono")
        {
            options.mono = true;
            continue;
        }
        if (value == nullptr)
            return false;
        ++i;
        if (arg == "--name")
            options.name = value;
        else if (arg == "--code")
            options.code = value;
        else if (arg == "--latency")
            options.latencyMs = std::strtof (value, nullptr);
        else if (arg == "--browse")
            options.browseSeconds = std::strtod (value, nullptr);
        else if (arg == "--connect" || arg == "--join")
        {
            std::string text = value;
            if (arg == "--join")
            {
                const auto at = text.find ('@');
                if (at == std::string::npos || at == 0)
                    return false;
                options.code = text.substr (0, at);
                text = text.substr (at + 1);
            }
            const auto colon = text.rfind (':');
            if (colon == std::string::npos)
                return false;
            options.host = text.substr (0, colon);
            options.port = std::atoi (text.c_str() + colon + 1);
        }
        else
            return false;
    }
    return options.browseSeconds > 0.0 || (! options.host.empty() && options.port > 0);
}

// Waits for the browser to list a Sender and joins it; false when none shows.
bool joinFirstSender (kestrelix::ReceiverProcessor& processor, double seconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    while (! stopRequested && juce::Time::getMillisecondCounterHiRes() < end)
    {
        const auto senders = processor.getBrowser().getSenders();
        if (! senders.empty())
        {
            const auto& s = senders.front();
            std::printf ("sender %s %s %d\n", s.name.toRawUTF8(), s.host.toRawUTF8(), s.port);
            std::fflush (stdout);
            processor.connectTo (s);
            return true;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    return false;
}
} // namespace

int main (int argc, char** argv)
{
    Options options;
    if (! parse (argc, argv, options))
    {
        std::fprintf (stderr, "usage: %s --name CLIENT (--connect HOST:PORT [--code CODE] | --join CODE@HOST:PORT "
                              "| --browse SECONDS) [--latency MS] [--mono]\n",
                      argv[0]);
        return 2;
    }
    std::signal (SIGTERM, requestStop);
    std::signal (SIGINT, requestStop);

    juce::ScopedJuceInitialiser_GUI juce;
    kestrelix::ReceiverProcessor processor (options.browseSeconds > 0.0);

    jack_status_t status {};
    jack_client_t* jack = jack_client_open (options.name.c_str(), JackNoStartServer, &status);
    if (jack == nullptr)
    {
        std::fprintf (stderr, "no JACK server (status 0x%x)\n", static_cast<unsigned> (status));
        return 1;
    }

    Client client;
    client.processor = &processor;
    client.channels = options.mono ? 1 : 2;
    for (int c = 0; c < client.channels; ++c)
        client.ports[c] = jack_port_register (jack, ("out_" + std::to_string (c + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                              JackPortIsOutput, 0);

    const auto rate = static_cast<double> (jack_get_sample_rate (jack));
    const auto period = static_cast<int> (jack_get_buffer_size (jack));
    processor.setPlayConfigDetails (0, client.channels, rate, period);
    processor.prepareToPlay (rate, period);
    processor.getLatency().setValueNotifyingHost (processor.getLatency().convertTo0to1 (options.latencyMs));
    jack_set_process_callback (jack, process, &client);
    if (jack_activate (jack) != 0)
    {
        jack_client_close (jack);
        return 1;
    }
    std::printf ("ready %.0f %d\n", rate, period);
    std::fflush (stdout);

    int result = 0;
    if (options.browseSeconds > 0.0)
    {
        if (! joinFirstSender (processor, options.browseSeconds))
        {
            std::printf ("no sender found\n");
            result = 3;
            stopRequested = true;
        }
    }
    else
    {
        processor.connectToAddress (options.host, options.port, options.code);
    }

    auto& engine = processor.getEngine();
    while (! stopRequested)
    {
        for (int i = 0; i < 10 && ! stopRequested; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        std::printf ("status %d fill %d rate %.0f\n", static_cast<int> (engine.getStatus()), engine.getJitter().getFill(),
                     engine.getSenderRate());
        std::fflush (stdout);
    }

    jack_deactivate (jack);
    jack_client_close (jack);
    processor.disconnectFromSender();
    return result;
}
