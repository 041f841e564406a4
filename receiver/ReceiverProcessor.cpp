/*
 * Plugin processor for the Receiver: it owns the engine, the Sender browser, the latency parameter
 * and the output chain. processBlock reads the engine's jitter buffer, copying directly when the
 * sender and host rates match and using the resampler otherwise. It then measures a smoothed
 * program level, applies ducking while talking, mixes in received talkback, and feeds the tap.
 * Connect and disconnect calls pass straight to the engine, and only the latency and the last
 * typed address are saved in the state.
 */
#include "ReceiverProcessor.h"

#include "ReceiverEditor.h"

#include "ReceiverState.h"

#include <cmath>

namespace kestrelix
{
ReceiverProcessor::ReceiverProcessor (bool startDiscovery)
    : PluginProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      readScratch (2 * 256),
      micScratch (64),
      talkScratch (64)
{
    // Latency runs from 64 to 1000 ms in 1 ms steps, with a default of 250 ms.
    auto buffer = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "buffer", 1 }, "Latency",
                                                               juce::NormalisableRange<float> (64.0f, 1000.0f, 1.0f, 1.0f),
                                                               250.0f);
    latency = buffer.get();
    addParameter (buffer.release());

    if (startDiscovery)
        browser.start(); // a failure leaves the Sender list empty
}

ReceiverProcessor::~ReceiverProcessor()
{
    // Metadata jobs are cleared first, waiting up to 12000 ms, and then the mic, engine and
    // browser are shut down in that order.
    metaPool.removeAllJobs (true, 12000);
    mic.close();
    engine.disconnect();
    browser.stop();
}

int ReceiverProcessor::jitterTargetFor (double latencyMs, double senderRate) noexcept
{
    const double frames = latencyMs * senderRate / 1000.0;
    // Targets below 257 frames, and NaN (which fails the comparison), become 256; for example, 250
    // ms at 48000 Hz gives 12000 frames, capped at kMaxCapacity.
    if (! (frames >= 257.0))
        return 256;
    return frames < static_cast<double> (JitterBuffer::kMaxCapacity) ? static_cast<int> (frames) : JitterBuffer::kMaxCapacity;
}

bool ReceiverProcessor::usesCopyPath (double senderRate, double hostRate) noexcept
{
    // Rates within half a hertz, or an unknown host rate, use the direct copy instead of the
    // resampler.
    return hostRate <= 0.0 || std::abs (senderRate - hostRate) < 0.5;
}

void ReceiverProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    tap.prepare (sampleRate);
    const int block = std::max (0, maximumBlockSize);
    // The interleaved stereo scratch holds at least 256 frames, or four times the announced block
    // size.
    readScratch.assign (2 * static_cast<size_t> (std::max (256, 4 * block)), 0.0f);
    micScratch.assign (static_cast<size_t> (std::max (64, block)), 0.0f);
    talkScratch.assign (static_cast<size_t> (std::max (64, block)), 0.0f);
    // A non-positive rate leaves the engine's previous host rate, initially 48000 Hz, in place.
    if (sampleRate > 0.0)
        engine.setHostRate (sampleRate);
    ducking.prepare (sampleRate);
    resampler.reset();
}

void ReceiverProcessor::copyFromJitter (float* left, float* right, int count) noexcept
{
    // A block larger than announced is read in pieces rather than by growing
    // the scratch on the audio thread.
    const int chunk = static_cast<int> (readScratch.size() / 2);
    for (int done = 0; done < count;)
    {
        const int n = std::min (chunk, count - done);
        engine.getJitter().read (readScratch.data(), n);
        for (int i = 0; i < n; ++i)
        {
            // Jitter output is interleaved left/right pairs; the right sample is dropped for mono
            // output.
            left[done + i] = readScratch[2 * static_cast<size_t> (i)];
            if (right != nullptr)
                right[done + i] = readScratch[2 * static_cast<size_t> (i) + 1];
        }
        done += n;
    }
}

void ReceiverProcessor::mixTalkback (float* left, float* right, int count) noexcept
{
    // With no session thread, talkback is not mixed at all; a chunk for which readTalkback returns
    // false is left unchanged.
    if (! engine.isThreadRunning())
        return;

    const int chunk = static_cast<int> (talkScratch.size());
    for (int done = 0; done < count;)
    {
        const int n = std::min (chunk, count - done);
        if (engine.readTalkback (talkScratch.data(), n))
        {
            for (int i = 0; i < n; ++i)
            {
                left[done + i] += talkScratch[static_cast<size_t> (i)];
                if (right != nullptr)
                    right[done + i] += talkScratch[static_cast<size_t> (i)];
            }
        }
        done += n;
    }
}

void ReceiverProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;
    const int channels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    if (channels <= 0 || n <= 0)
        return;

    float* left = buffer.getWritePointer (0);
    float* right = channels >= 2 ? buffer.getWritePointer (1) : nullptr;
    const float* rightOrLeft = right != nullptr ? right : left;
    // Only the first two channels carry audio; any others are cleared.
    for (int c = 2; c < channels; ++c)
        buffer.clear (c, 0, n);

    const double senderRate = engine.getSenderRate();
    // Before a sender rate is known, or with no session, the output is silence, although the tap
    // still runs.
    if (senderRate <= 0.0 || ! engine.isThreadRunning())
    {
        buffer.clear();
        mixTalkback (left, right, n);
        tap.process (left, rightOrLeft, n);
        return;
    }

    // The target is recomputed every block, so a latency change takes effect on the next block.
    engine.getJitter().setTarget (jitterTargetFor (latency->get(), senderRate));

    const int changes = engine.getRateChanges();
    // Comparing the change counter rather than the rate makes the resampler reset even when a rate
    // changes and then changes back.
    if (changes != seenRateChanges)
    {
        seenRateChanges = changes;
        resampler.reset();
    }

    const double hostRate = getSampleRate();
    if (usesCopyPath (senderRate, hostRate))
        copyFromJitter (left, right, n);
    else
        resampler.render (engine.getJitter(), senderRate / hostRate, left, right, n);

    // Four running sums instead of one: a single chain of dependent additions
    // made this loop the most expensive part of the block.
    double sums[4] = {};
    int i = 0;
    for (; i + 4 <= n; i += 4)
        for (int k = 0; k < 4; ++k)
        {
            const auto l = static_cast<double> (left[i + k]);
            const auto r = static_cast<double> (rightOrLeft[i + k]);
            sums[k] += (l * l + r * r) / 2.0;
        }
    for (; i < n; ++i)
    {
        const auto l = static_cast<double> (left[i]);
        const auto r = static_cast<double> (rightOrLeft[i]);
        sums[0] += (l * l + r * r) / 2.0;
    }
    // The level is the RMS of the mean of both channels' squares; mono output uses the left
    // channel twice.
    const double sum = (sums[0] + sums[1]) + (sums[2] + sums[3]);
    const auto rms = static_cast<float> (std::sqrt (sum / n));
    // One-pole smoothing moves the level 10% toward each block's RMS; levelMatchMic matches the
    // microphone to this value.
    programRms += 0.1f * (rms - programRms);

    // Ducking is applied before talkback is mixed, so talkback itself is never ducked.
    ducking.apply (left, right, n, DuckingGain::targetFor (engine.isTalking()));
    mixTalkback (left, right, n);
    tap.process (left, rightOrLeft, n);
}

void ReceiverProcessor::connectTo (const BonjourBrowser::Sender& sender)
{
    // Discovered Senders are joined without a code.
    joinCode = {};
    engine.connect (sender.host, sender.port, sender.name, {});
}

void ReceiverProcessor::connectToAddress (const juce::String& host, int port, const juce::String& code)
{
    // Stored as code@host:port, or host:port when there is no code; this text is also the session
    // label.
    lastAddress = (code.isNotEmpty() ? code + "@" : juce::String()) + host + ":" + juce::String (port);
    joinCode = code;
    engine.connect (host, port, lastAddress, code);
}

void ReceiverProcessor::disconnectFromSender()
{
    joinCode = {};
    engine.disconnect();
}

void ReceiverProcessor::stopTalking()
{
    mic.close(); // nothing opens it in this build, so this finds it closed
    engine.setTalking (false);
}

void ReceiverProcessor::levelMatchMic (const float* samples, int count) noexcept
{
    // Only as many samples as micScratch holds are processed; the rest of the input is ignored.
    const int m = std::min (static_cast<int> (micScratch.size()), count);
    if (samples == nullptr || m <= 0)
        return;

    double sum = 0.0;
    for (int i = 0; i < m; ++i)
    {
        const auto s = static_cast<double> (samples[i]);
        sum += s * s;
    }
    const auto rms = static_cast<float> (std::sqrt (sum / std::max (1, m)));
    micRms += 0.2f * (rms - micRms);

    // The target level is the program level clamped to 0.05–0.22; for example, a program level of
    // 0.1 with a mic level of 0.02 gives a gain of 5, which micGain approaches at 15% per call.
    const float wanted = programRms < 0.05f ? 0.05f : std::min (0.22f, programRms);
    // The floor of 0.0001 avoids dividing by zero, and the gain is held between 0.1 and 12.
    const float gain = juce::jlimit (0.1f, 12.0f, wanted / (micRms > 0.0001f ? micRms : 0.0001f));
    micGain += 0.15f * (gain - micGain);

    for (int i = 0; i < m; ++i)
        micScratch[static_cast<size_t> (i)] = juce::jlimit (-0.9f, 0.9f, samples[i] * micGain);
}

juce::AudioProcessorEditor* ReceiverProcessor::createEditor()
{
    return new ReceiverEditor (*this);
}

void ReceiverProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    ReceiverState::write (destination, latency->get(), lastAddress);
}

void ReceiverProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto state = ReceiverState::read (data, sizeInBytes);
    // Each saved field is restored only if it was present.
    if (state.latencyMs)
        latency->setValueNotifyingHost (latency->convertTo0to1 (*state.latencyMs));
    if (state.lastAddress)
        lastAddress = *state.lastAddress;
}

bool ReceiverProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // The processor takes no input bus and accepts only stereo or mono output.
    if (layouts.getMainInputChannelSet() != juce::AudioChannelSet::disabled())
        return false;

    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono();
}
} // namespace kestrelix
