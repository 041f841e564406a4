#include "AuditionEngine.h"

namespace kestrelix
{
AuditionEngine::AuditionEngine()
{
    formats.registerBasicFormats();
}

void AuditionEngine::launch (std::function<void (AuditionEngine&)> work)
{
    {
        const std::lock_guard<std::mutex> hold (lock);
        ++running;
    }
    auto self = shared_from_this();
    const bool started = juce::Thread::launch ([self, work = std::move (work)]() mutable
                                               {
        work (*self);
        // Our share goes before the count drops: the waiting panel then holds
        // the last one, and the engine dies on the message thread.
        auto* engine = self.get();
        std::unique_lock<std::mutex> hold (engine->lock);
        self.reset();
        --engine->running;
        engine->idle.notify_all(); });
    if (! started)
    {
        const std::lock_guard<std::mutex> hold (lock);
        --running;
        idle.notify_all();
    }
}

void AuditionEngine::waitForJobs()
{
    std::unique_lock<std::mutex> hold (lock);
    idle.wait (hold, [this]
               { return running == 0; });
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
