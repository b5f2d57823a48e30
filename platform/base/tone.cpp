/*
 * Renders a beep as 16-bit samples in chunks: the constructor fixes length, fade and phase step,
 * and each Fill resumes at the frame where the last one stopped.
 */
#include "tone.h"

#include <algorithm>
#include <cmath>

namespace base {

// 100 ms at 44100 Hz gives 4410 frames with 220-frame fades; the cap at half the total keeps a
// short tone's fades from overlapping.
ToneGenerator::ToneGenerator(unsigned frequencyHz, unsigned durationMs, unsigned sampleRate)
    : m_radiansPerFrame(2.0 * frequencyHz < sampleRate ? 2.0 * M_PI * frequencyHz / sampleRate : 0.0),
      m_totalFrames(static_cast<size_t>(static_cast<uint64_t>(durationMs) * sampleRate / 1000)),
      m_fadeFrames(std::min<size_t>(static_cast<size_t>(sampleRate) * kFadeMs / 1000, m_totalFrames / 2))
{
}

size_t ToneGenerator::Fill(int16_t* out, size_t maxFrames)
{
    const size_t count = std::min(maxFrames, m_totalFrames - m_position);
    for (size_t i = 0; i < count; ++i, ++m_position) {
        const size_t fromEdge = std::min(m_position, m_totalFrames - 1 - m_position);
        // With a 220-frame fade, frame 110 gets 0.5; a zero fade length never reaches the
        // division.
        const double envelope = fromEdge < m_fadeFrames ? static_cast<double>(fromEdge) / m_fadeFrames : 1.0;
        // The phase comes from the frame number, not a running sum, so that
        // long tones do not drift.
        const double phase = m_radiansPerFrame * static_cast<double>(m_position);
        out[i] = static_cast<int16_t>(std::lround(kAmplitude * envelope * std::sin(phase)));
    }
    return count;
}

} // namespace base
