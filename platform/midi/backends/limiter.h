// A peak limiter for the synthesizer's stereo output, so that its gain can
// be set for ordinary playing while a full chord at the highest velocity
// still never reaches full scale.
//
// It adds no delay: a period is rendered whole before any of it is played,
// so the limiter looks ahead within the period it is given, and lowers the
// gain smoothly before a peak arrives. While the peaks of the last 20 ms
// stay 2 dB below the ceiling (at -3 dBFS and below), with no reduction
// left from earlier peaks, it leaves the samples exactly as they are. Used
// by one audio thread at a time.
#pragma once

#include <vector>

namespace midi {

class Limiter {
public:
    // The level it holds peaks to: -1 dBFS. Only a peak that rises faster
    // than the gain may fall goes above it, rounded off below kHighest
    // (-0.5 dBFS).
    static constexpr float kCeiling = 0.891250938f;
    static constexpr float kHighest = 0.944060876f;

    explicit Limiter(int rate);

    // Limits `frames` stereo frames in place; the samples of one channel
    // are `stride` floats apart (2 for interleaved frames, 1 for separate
    // channel buffers).
    void process(float* left, float* right, int frames, int stride);

    // Back to unity gain. Only for silence (the renderer pausing): a jump in
    // gain would be heard in sound.
    void reset();

    // The gain at the end of the last period: 1 when nothing is reduced.
    float gain() const { return m_gain; }

private:
    float m_attackStep;   // the smallest factor from one sample's gain to the next's
    float m_releaseKeep;  // per sample, the share of the way to the release target still to go
    int m_holdFrames;     // frames the gain stays down after a peak
    float m_gain = 1;
    int m_holding = 0;    // frames of the hold still to come
    float m_recentPeak = 0; // the highest level of the last periods, for m_recentFrames
    int m_recentFrames = 0;
    std::vector<float> m_allowed; // per frame of the period: the most gain it may have
};

} // namespace midi
