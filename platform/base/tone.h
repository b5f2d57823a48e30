// The samples of a beep, apart from the audio output so that they can be
// checked without a sound card.
#pragma once

#include <cstddef>
#include <cstdint>

namespace base {

// A mono sine of fixed amplitude with short linear fades at both ends, so
// that the tone starts and stops without a click. Frequencies at or above
// half the sample rate cannot be rendered and give silence of the same length.
class ToneGenerator {
public:
    static constexpr int16_t kAmplitude = 8000; // about a quarter of full scale
    static constexpr unsigned kFadeMs = 5;

    ToneGenerator(unsigned frequencyHz, unsigned durationMs, unsigned sampleRate);

    size_t TotalFrames() const { return m_totalFrames; }
    // Writes the next frames, at most maxFrames; returns how many, 0 once the
    // whole tone has been written.
    size_t Fill(int16_t* out, size_t maxFrames);

private:
    double m_radiansPerFrame;
    size_t m_totalFrames;
    size_t m_fadeFrames;
    size_t m_position = 0;
};

} // namespace base
