#include "AuditionEngine.h"

#include <chrono>

namespace kestrelix
{
AuditionEngine::AuditionEngine()
{
    formats.registerBasicFormats();
}

void AuditionEngine::launch (std::function<void (AuditionEngine&)> work)
{
    auto counter = jobs;
    {
        const std::lock_guard<std::mutex> hold (counter->lock);
        ++counter->running;
    }
    auto self = shared_from_this();
    const bool started = juce::Thread::launch ([self, counter, work = std::move (work)]() mutable
                                               {
        work (*self);
        // Our share goes before the count drops: a panel still waiting then
        // holds the last one and the engine dies on the message thread; after
        // a quit that stopped waiting, this job may close it here.
        self.reset();
        {
            const std::lock_guard<std::mutex> hold (counter->lock);
            --counter->running;
        }
        counter->idle.notify_all(); });
    if (! started)
    {
        {
            const std::lock_guard<std::mutex> hold (counter->lock);
            --counter->running;
        }
        counter->idle.notify_all();
    }
}

bool AuditionEngine::waitForJobs (int timeoutMs)
{
    std::unique_lock<std::mutex> hold (jobs->lock);
    return jobs->idle.wait_for (hold, std::chrono::milliseconds (timeoutMs), [this]
                                { return jobs->running == 0; });
}

std::unique_ptr<juce::AudioFormatReader> AuditionEngine::createReader (const juce::File& file)
{
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
}

juce::String AuditionEngine::openOutput()
{
    auto error = devices.initialiseWithDefaultDevices (0, 2);
    if (error.isEmpty() && devices.getCurrentAudioDevice() == nullptr)
        error = "no output device";
    return error;
}
} // namespace kestrelix
