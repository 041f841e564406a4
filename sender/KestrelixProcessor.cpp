#include "KestrelixProcessor.h"

#include "KestrelixEditor.h"

#include "SenderName.h"
#include "SenderState.h"

#include "common/rt/SampleKernels.h"

#include <cstdlib>

namespace kestrelix
{
namespace
{
    constexpr int kMinimumBlock = 64;
} // namespace

KestrelixProcessor::KestrelixProcessor()
    : PluginProcessor (BusesProperties()
                           .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                           .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      settings (SettingsFile::defaultFolder()),
      client (settings),
      sharing (sender, [this] (const juce::String& code, const juce::String& name)
               { client.registerLive (code, name); })
{
    auto stream = std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "stream", 1 }, "Stream", true);
    streamParam = stream.get();
    addParameter (stream.release());

    client.reconcilePendingSave();
    senderName = juce::SystemStats::getComputerName();
    // Nothing in the Sender opens the capture device, so this path stays idle.
    mic.onBlock = [this] (const float* samples, int count, double rate)
    { sender.sendTalk (samples, count, rate); };
}

KestrelixProcessor::~KestrelixProcessor()
{
    // The code is free for an instance that reopens it (a moved plug-in); the
    // relay and the web service are not told.
    stopTimer();
    sharing.release();
    mic.close();
    {
        const juce::ScopedLock lock (startLock);
        advertiser.stop();
    }
    sender.stop();
}

int KestrelixProcessor::portFromEnvironment (const char* text)
{
    if (text == nullptr)
        return 0;
    long value = 0;
    for (int i = 0; text[i] >= '0' && text[i] <= '9'; ++i)
    {
        value = value * 10 + (text[i] - '0');
        if (value > 65535)
            return 0;
    }
    return int (value);
}

juce::String KestrelixProcessor::advertisedName (const juce::String& name)
{
    return SenderName::advertised (name);
}

void KestrelixProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    // The ring and the talkback FIFO keep their storage; the other thread
    // takes the reset up at its next call.
    ring.prepare (sampleRate);
    preparedBlock = std::max (kMinimumBlock, maximumBlockSize);
    sendScratch.assign (size_t (2 * preparedBlock), 0.0f);
    talkScratch.assign (size_t (preparedBlock), 0.0f);
    talkback.prepare (sampleRate);
    sendGain.prepare (sampleRate);
    monitorGain.prepare (sampleRate);
    scope.prepare (sampleRate);
    recorder.setSampleRate (sampleRate);
    sender.setSampleRate (sampleRate);
    ensureStarted (sampleRate);
}

void KestrelixProcessor::ensureStarted (double sampleRate)
{
    const juce::ScopedLock lock (startLock);
    if (started)
    {
        advertiser.updateSampleRate (sampleRate);
        return;
    }

    const auto port = portFromEnvironment (std::getenv ("KESTRELIX_PORT"));
    if (std::getenv ("KESTRELIX_TONE") != nullptr)
        sender.setTestToneEnabled (true);

    sender.setSource (&ring);
    sender.setSampleRate (sampleRate);
    sender.setTalkbackSink (&talkback);
    // A taken port really fails (no address sharing), so fall back to any.
    const bool bound = sender.bind (port) || (port != 0 && sender.bind (0));
    if (bound)
    {
        sender.start();
        advertiser.start (advertisedName (senderName), sender.getBoundPort(), sampleRate);
    }
    started = true;
}

void KestrelixProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();

    if (numSamples > 0 && numChannels > 0 && preparedBlock > 0)
    {
        auto* left = buffer.getWritePointer (0);
        const bool stereo = numChannels > 1;
        auto* right = stereo ? buffer.getWritePointer (1) : left;
        const bool talkActive = talkback.active();

        bool hasPosition = false, playing = false;
        if (auto* head = getPlayHead())
            if (const auto position = head->getPosition())
            {
                hasPosition = true;
                playing = position->getIsPlaying();
            }

        // A block larger than prepared goes through in prepared-size chunks:
        // no buffer ever grows on the audio thread.
        for (int offset = 0; offset < numSamples; offset += preparedBlock)
        {
            const auto count = std::min (preparedBlock, numSamples - offset);
            processChunk (left + offset, right + offset, stereo, count, talkActive);
            recorder.process (sendScratch.data(), count, hasPosition, playing);
        }
    }

    sender.setSendEnabled (streamParam->get());
}

void KestrelixProcessor::processChunk (float* left, float* right, bool stereo, int count, bool talkActive)
{
    scope.process (left, right, count);

    // The send copy: a plain interleave while the gain rests at its target,
    // per-sample smoothing only while it moves.
    const auto sendTarget = DuckingGain::targetFor (producerTalking);
    auto* send = sendScratch.data();
    if (sendGain.restsAt (sendTarget))
    {
        interleaveScaled (left, right, float (sendTarget), send, count);
    }
    else
    {
        for (int i = 0; i < count; ++i)
        {
            const auto gain = sendGain.next (sendTarget);
            send[2 * i] = gain * left[i];
            send[2 * i + 1] = gain * right[i];
        }
    }
    // A full ring drops the newest frames; the audio thread never waits.
    ring.write (send, count);

    const bool heard = talkback.read (talkScratch.data(), count);
    const auto monitorTarget = DuckingGain::targetFor (talkActive);
    if (! heard && monitorGain.restsAt (1.0) && monitorTarget == 1.0)
        return; // nothing to mix: the output stays the input, bit for bit

    const auto* talk = talkScratch.data();
    for (int i = 0; i < count; ++i)
    {
        const auto gain = monitorGain.next (monitorTarget);
        left[i] = gain * left[i] + talk[i];
        if (stereo)
            right[i] = gain * right[i] + talk[i];
    }
}

juce::AudioProcessorEditor* KestrelixProcessor::createEditor()
{
    return new KestrelixEditor (*this);
}

void KestrelixProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    SenderState state;
    state.streamOn = streamParam->get();
    state.liveCode = sharing.getCode().toStdString();
    state.senderName = senderName.toStdString();
    const auto bytes = state.write();
    destination.replaceAll (bytes.data(), bytes.size());
}

void KestrelixProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto state = SenderState::read (data, size_t (std::max (0, sizeInBytes)));
    if (state.version <= 0)
        return;

    streamParam->setValueNotifyingHost (state.streamOn ? 1.0f : 0.0f);
    // Only a code of the generated form is claimed: anything else in a saved
    // state would end up announced to the relay and in links.
    const auto code = juce::String (state.liveCode);
    if (state.streamOn && LiveCodes::isGenerated (code) && ! sharing.isSharing())
        reattachAfterMove (code, 0);

    const auto& name = state.senderName;
    if (state.version >= 3 && juce::CharPointer_UTF8::isValidString (name.data(), int (name.size())))
        setSenderName (juce::String::fromUTF8 (name.data(), int (name.size())));
}

void KestrelixProcessor::setSenderName (const juce::String& name)
{
    const auto cleaned = SenderName::clean (name);
    if (cleaned.isEmpty() || cleaned == senderName)
        return;
    senderName = cleaned;
    restartAdvertiser();
}

juce::String KestrelixProcessor::takeTitle() const
{
    const auto trimmed = senderName.trim();
    return trimmed == juce::SystemStats::getComputerName() ? juce::String() : trimmed;
}

void KestrelixProcessor::restartAdvertiser()
{
    const juce::ScopedLock lock (startLock);
    if (advertiser.isRunning())
    {
        advertiser.stop();
        advertiser.start (advertisedName (senderName), sender.getBoundPort(), sender.getSampleRate());
    }
}

bool KestrelixProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return in == out && (out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono());
}
} // namespace kestrelix
