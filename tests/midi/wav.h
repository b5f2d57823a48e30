// The synthesizer's WAV files and raw audio read back for measuring.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace miditest {

struct Wav {
    int rate = 0;
    std::vector<double> samples; // the first channel, full scale 1
    double peak = 0;             // the loudest sample of any channel
    size_t clipped = 0;          // samples of any channel at full scale
};

// 16-bit or float samples.
Wav ReadWav(const std::string& path);
// Interleaved 32-bit float stereo, as the ALSA file plugin records it.
Wav ReadRawFloatStereo(const std::string& path, int rate);

double Rms(const std::vector<double>& s, size_t from, size_t count);
// Strength of one frequency in a Hann-windowed stretch of samples.
double Power(const std::vector<double>& s, size_t from, size_t count, double frequency, int rate);
// The strongest frequency between low and high Hz, in steps of 2 Hz.
double StrongestFrequency(const std::vector<double>& s, size_t from, size_t count, int rate, double low = 100,
                          double high = 2000);
// Index of the first sample above a tenth of the loudest one, from start on.
size_t Onset(const std::vector<double>& s, size_t start = 0);
double Decibels(double amplitude);

} // namespace miditest
