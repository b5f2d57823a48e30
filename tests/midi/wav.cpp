/*
 * Turns recorded audio into numbers a test can compare. Both readers load the whole file into
 * memory and pass each decoded sample through one helper, which keeps only the first channel but
 * measures peak and clipping over all of them. The remaining functions are stateless measurements
 * on such a sample vector: level, spectral strength, pitch search and start of sound. A file that
 * cannot be read gives an empty result, not an error.
 */
#include "wav.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>

namespace miditest {

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Takes one sample of channel `channel` of a frame.
void Add(Wav& wav, double value, int channel, bool fullScale)
{
    if (channel == 0)
        wav.samples.push_back(value);
    wav.peak = std::max(wav.peak, std::fabs(value));
    wav.clipped += fullScale ? 1 : 0;
}

float FloatAt(const std::string& data, size_t at)
{
    // Copied bytewise because the offset into the string need not be aligned for a float.
    float value;
    std::memcpy(&value, data.data() + at, sizeof value);
    return value;
}

} // namespace

Wav ReadWav(const std::string& path)
{
    std::string data = ReadAll(path);
    Wav wav;
    // Anything without a RIFF/WAVE header returns with rate 0 and no samples.
    if (data.size() < 12 || data.compare(0, 4, "RIFF") != 0 || data.compare(8, 4, "WAVE") != 0)
        return wav;
    auto u16 = [&](size_t at) { return unsigned(uint8_t(data[at])) | unsigned(uint8_t(data[at + 1])) << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    int format = 0, channels = 0, bits = 0;
    for (size_t at = 12; at + 8 <= data.size();) {
        std::string id = data.substr(at, 4);
        size_t size = u32(at + 4);
        size_t body = at + 8;
        if (id == "fmt ") {
            format = int(u16(body));
            channels = int(u16(body + 2));
            wav.rate = int(u32(body + 4));
            bits = int(u16(body + 14));
        } else if (id == "data" && channels > 0 && bits > 0) {
            // A declared size beyond the end of the file is cut to the bytes present.
            size = std::min(size, data.size() - body);
            size_t bytes = size_t(bits / 8);
            for (size_t f = body; f + bytes * size_t(channels) <= body + size; f += bytes * size_t(channels))
                for (int c = 0; c < channels; ++c) {
                    size_t s = f + bytes * size_t(c);
                    if (format == 1 && bits == 16) {
                        int16_t v = int16_t(u16(s));
                        // Dividing by 32768 maps 16384 to 0.5 and -32768 to -1; the positive limit
                        // 32767 stays just below 1, so clipping is tested on the integer.
                        Add(wav, v / 32768.0, c, v == INT16_MAX || v == INT16_MIN);
                    } else if (format == 3 && bits == 32) {
                        float v = FloatAt(data, s);
                        Add(wav, v, c, std::fabs(v) >= 1.0f);
                    }
                }
        }
        // Chunks are padded to even length: a 5-byte body advances by 6.
        at = body + size + (size & 1);
    }
    return wav;
}

Wav ReadRawFloatStereo(const std::string& path, int rate)
{
    std::string data = ReadAll(path);
    Wav wav;
    wav.rate = rate;
    // A trailing partial frame of under 8 bytes is dropped.
    for (size_t at = 0; at + 8 <= data.size(); at += 8)
        for (int c = 0; c < 2; ++c) {
            float v = FloatAt(data, at + 4 * size_t(c));
            Add(wav, v, c, std::fabs(v) >= 1.0f);
        }
    return wav;
}

double Rms(const std::vector<double>& s, size_t from, size_t count)
{
    double sum = 0;
    for (size_t i = from; i < from + count && i < s.size(); ++i)
        sum += s[i] * s[i];
    // Dividing by the full count makes positions past the end weigh as silence. count must not be
    // 0.
    return std::sqrt(sum / double(count));
}

// Correlates the stretch with a cosine and a sine, so the phase of the tone hardly matters. The
// result is not normalized and grows with the square of count, so compare only equal lengths. The
// caller must keep from + count within s.
double Power(const std::vector<double>& s, size_t from, size_t count, double frequency, int rate)
{
    double re = 0, im = 0;
    for (size_t i = 0; i < count; ++i) {
        double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(count));
        double phase = 2 * M_PI * frequency * double(i) / rate;
        re += w * s[from + i] * std::cos(phase);
        im += w * s[from + i] * std::sin(phase);
    }
    return re * re + im * im;
}

double StrongestFrequency(const std::vector<double>& s, size_t from, size_t count, int rate, double low, double high)
{
    double best = 0, bestPower = 0;
    for (double f = low; f <= high; f += 2) {
        double p = Power(s, from, count, f, rate);
        // Strict comparison keeps the lower frequency on a tie, and silence returns 0.
        if (p > bestPower) {
            bestPower = p;
            best = f;
        }
    }
    return best;
}

// The threshold is relative to the peak after start, so it adapts to loudness. Silence yields
// s.size().
size_t Onset(const std::vector<double>& s, size_t start)
{
    double peak = 0;
    for (size_t i = start; i < s.size(); ++i)
        peak = std::max(peak, std::fabs(s[i]));
    for (size_t i = start; i < s.size(); ++i)
        if (std::fabs(s[i]) > peak / 10)
            return i;
    return s.size();
}

double Decibels(double amplitude)
{
    // Amplitude 0.5 gives about -6 dB; zero gets a finite floor instead of minus infinity.
    return amplitude > 0 ? 20 * std::log10(amplitude) : -1000;
}

} // namespace miditest
