#pragma once

namespace kestrelix
{
// The gain that ducks a program under talkback: one step per sample towards
// its target, falling with a 30 ms time constant and rising with a 300 ms
// one. It is kept in double: in float the 300 ms rise stalls about 4e-4
// short of unity (each step rounds away), leaving the program attenuated.
// Within a millionth of its target it snaps there, so a gain at rest is
// exact (unity passes audio through bit for bit) and never decays into
// denormals.
//
// prepare and reset: never concurrently with the audio thread. The rest:
// audio thread; nothing allocates or locks.
class DuckingGain
{
public:
    static constexpr double duckedLevel = 0.25;
    static constexpr double fallSeconds = 0.03;
    static constexpr double riseSeconds = 0.3;
    static constexpr double snapDistance = 1.0e-6;

    // The target for a program that is ducked or not.
    static constexpr double targetFor (bool ducked) noexcept { return ducked ? duckedLevel : 1.0; }

    // Takes the coefficients for `sampleRate` (48 kHz when it is not
    // positive) and rests at unity.
    void prepare (double sampleRate) noexcept;
    // Rests at unity.
    void reset() noexcept { gain = 1.0; }

    // Steps once towards `target`; the gain for this sample.
    float next (double target) noexcept;

    // Multiplies `count` samples of `left` and, unless null, `right` in
    // place, stepping once per sample; at rest on unity it touches nothing.
    void apply (float* left, float* right, int count, double target) noexcept;

    bool restsAt (double target) const noexcept { return gain == target; }
    double current() const noexcept { return gain; }

private:
    double gain = 1.0;
    double fall = 0.0;
    double rise = 0.0;
};
} // namespace kestrelix
