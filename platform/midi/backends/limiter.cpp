// The synthesizer's peak limiter.
//
// The gain falls ahead of a peak, at most 12 dB a millisecond, to what
// keeps the peak at the ceiling; it holds while peaks keep coming and then
// returns to unity slowly, so it neither follows the waveform of low notes
// (which would distort them) nor changes by a step that could be heard as a
// click. What comes after the period is not known yet, and a full chord's
// peaks rise and fall by several dB from one period to the next, so while
// the recent peaks come near the ceiling the gain ends each period low
// enough for a peak somewhat higher still. A peak that rises faster than
// the gain may fall is rounded off into the headroom above the ceiling, a
// few samples long, instead of being met with a step in gain.
#include "limiter.h"

#include <algorithm>
#include <cmath>

namespace midi {

namespace {

constexpr float kAttackDbPerMs = 12;
// Longer than half a period of the lowest fundamental that matters (50 Hz),
// so the gain does not rise between the peaks of one wave.
constexpr float kHoldMs = 20;
// The return to unity: with a time constant of 100 ms towards a little
// above it, so that it arrives in finite time (under half a second from
// 9 dB down) and the limiter goes back to leaving the samples untouched.
constexpr float kReleaseMs = 100;
constexpr float kReleaseTarget = 1.01f;
// How much higher than the recent peaks the next period is prepared for:
// 2 dB. It sets the threshold below which nothing is changed.
constexpr float kMargin = 1.2589254f;

float Level(const float* left, const float* right, int i, int stride)
{
    return std::max(std::fabs(left[i * stride]), std::fabs(right[i * stride]));
}

// Above the ceiling, a curve with the slope 1 at the ceiling that never
// reaches the headroom's top.
float RoundOff(float sample)
{
    constexpr float kRoom = Limiter::kHighest - Limiter::kCeiling;
    float level = std::fabs(sample);
    if (level <= Limiter::kCeiling)
        return sample;
    float rounded = Limiter::kCeiling + kRoom * std::tanh((level - Limiter::kCeiling) / kRoom);
    return std::copysign(rounded, sample);
}

} // namespace

Limiter::Limiter(int rate)
    : m_attackStep(std::pow(10.0f, -kAttackDbPerMs / 20 / (float(rate) / 1000))),
      m_releaseKeep(std::exp(-1000.0f / (kReleaseMs * float(rate)))),
      m_holdFrames(int(kHoldMs * float(rate) / 1000))
{
}

void Limiter::process(float* left, float* right, int frames, int stride)
{
    if (frames <= 0)
        return;
    m_allowed.resize(size_t(frames));
    float peak = 0;
    for (int i = 0; i < frames; ++i) {
        float level = Level(left, right, i, stride);
        peak = std::max(peak, level);
        m_allowed[size_t(i)] = level > kCeiling ? kCeiling / level : 1.0f;
    }
    if (m_recentFrames > m_holdFrames || peak > m_recentPeak) {
        m_recentPeak = peak;
        m_recentFrames = 0;
    }
    m_recentFrames += frames;
    float expected = m_recentPeak * kMargin;
    if (expected <= kCeiling && m_gain == 1)
        return;

    // From the end of the period back: before each peak, and before the
    // next period, the gain must already be on its way down.
    float next = expected > kCeiling ? kCeiling / expected : 1.0f;
    for (int i = frames - 1; i >= 0; --i) {
        next = std::min(m_allowed[size_t(i)], next / m_attackStep);
        m_allowed[size_t(i)] = next;
    }
    float gain = m_gain;
    for (int i = 0; i < frames; ++i) {
        float allowed = m_allowed[size_t(i)];
        if (allowed < gain) {
            gain = std::max(allowed, gain * m_attackStep);
            m_holding = m_holdFrames;
        } else if (m_holding > 0) {
            --m_holding;
        } else {
            float released = kReleaseTarget - (kReleaseTarget - gain) * m_releaseKeep;
            gain = std::min({allowed, released, 1.0f});
        }
        left[i * stride] = RoundOff(left[i * stride] * gain);
        right[i * stride] = RoundOff(right[i * stride] * gain);
    }
    m_gain = gain;
}

void Limiter::reset()
{
    m_gain = 1;
    m_holding = 0;
    m_recentPeak = 0;
    m_recentFrames = 0;
}

} // namespace midi
