// The synthesizer's peak limiter on its own, given whole periods as the
// render loop (interleaved frames) and FluidSynth's drivers (a buffer per
// channel) give them: what stays below its threshold comes out bit for
// bit, and what is louder is held below full scale by a gain that changes
// smoothly, with no step that would click.
#include "limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace {

using midi::Limiter;

constexpr int kRate = 48000;

double Decibels(double amplitude)
{
    return 20 * std::log10(amplitude);
}

double Amplitude(double decibels)
{
    return std::pow(10.0, decibels / 20);
}

double Sine(double frequency, int frame)
{
    return std::sin(2 * M_PI * frequency * frame / kRate);
}

// Interleaved stereo frames.
using Frames = std::vector<float>;

struct Signal {
    const char* what;
    int frames;
    // Left and right of a frame.
    std::function<std::pair<double, double>(int frame)> sample;
};

void PrintTo(const Signal& signal, std::ostream* os)
{
    *os << signal.what;
}

Frames Make(const Signal& signal)
{
    Frames frames;
    for (int i = 0; i < signal.frames; ++i) {
        auto [left, right] = signal.sample(i);
        frames.push_back(float(left));
        frames.push_back(float(right));
    }
    return frames;
}

// Through a limiter in periods of `period` frames, laid out as interleaved
// frames or as a buffer per channel.
Frames Limit(Frames frames, int period, bool perChannel)
{
    Limiter limiter(kRate);
    int count = int(frames.size() / 2);
    if (!perChannel) {
        for (int at = 0; at < count; at += period)
            limiter.process(&frames[size_t(2 * at)], &frames[size_t(2 * at + 1)], std::min(period, count - at), 2);
        return frames;
    }
    std::vector<float> left, right;
    for (int i = 0; i < count; ++i) {
        left.push_back(frames[size_t(2 * i)]);
        right.push_back(frames[size_t(2 * i + 1)]);
    }
    for (int at = 0; at < count; at += period)
        limiter.process(&left[size_t(at)], &right[size_t(at)], std::min(period, count - at), 1);
    for (int i = 0; i < count; ++i) {
        frames[size_t(2 * i)] = left[size_t(i)];
        frames[size_t(2 * i + 1)] = right[size_t(i)];
    }
    return frames;
}

struct Layout {
    int period;
    bool perChannel;
};

const Layout kLayouts[] = {{64, false}, {256, true}, {1024, false}, {37, true}};

// Several notes of a chord, each a slightly mistuned pair, so that their
// sum beats and its peaks rise and fall from one period to the next as a
// full chord's do; scaled so the loudest peak is near `peak`.
double Chord(int frame, double peak)
{
    static const double notes[] = {196.0, 220.0, 246.9, 261.6, 293.7, 329.6, 349.2, 392.0, 440.0, 493.9};
    double sum = 0;
    for (double f : notes)
        sum += Sine(f, frame) + 0.6 * Sine(f * 2.003, frame + 17);
    return sum * peak / 11;
}

// A deterministic noise between -1 and 1.
double Noise(int frame)
{
    unsigned x = unsigned(frame) * 2654435761u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return double(x) / 2147483648.0 - 1;
}

class QuietTest : public ::testing::TestWithParam<Signal> {};

TEST_P(QuietTest, ComesOutBitForBit)
{
    Frames in = Make(GetParam());
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE("periods of " + std::to_string(layout.period));
        EXPECT_TRUE(Limit(in, layout.period, layout.perChannel) == in);
    }
}

const double kJustQuiet = Amplitude(-3.1); // below the threshold, -3 dBFS

INSTANTIATE_TEST_SUITE_P(
    Signals, QuietTest,
    ::testing::Values(Signal{"Silence", kRate / 2, [](int) { return std::make_pair(0.0, 0.0); }},
                      Signal{"SineJustBelowTheThreshold", kRate / 2,
                             [](int i) {
                                 double s = kJustQuiet * Sine(440, i);
                                 return std::make_pair(s, s);
                             }},
                      Signal{"RightChannelJustBelowTheThreshold", kRate / 2,
                             [](int i) { return std::make_pair(0.1 * Sine(440, i), kJustQuiet * Sine(523, i)); }},
                      Signal{"ChordAtMinus6dBFS", kRate,
                             [](int i) {
                                 double s = Chord(i, Amplitude(-6));
                                 return std::make_pair(s, -s);
                             }},
                      Signal{"NoiseJustBelowTheThreshold", kRate / 2,
                             [](int i) { return std::make_pair(kJustQuiet * Noise(i), kJustQuiet * Noise(i + 7)); }}),
    [](const auto& info) { return std::string(info.param.what); });

// A quiet stretch after a loud one is left alone again once the gain has
// come back to unity.
TEST(LimiterTest, ComesBackToUnityAfterALoudPassage)
{
    const int loud = kRate / 5;
    Frames in = Make({"", 2 * kRate, [&](int i) {
                          double s = i < loud ? Amplitude(6) * Sine(440, i) : Amplitude(-10) * Sine(330, i);
                          return std::make_pair(s, s);
                      }});
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE("periods of " + std::to_string(layout.period));
        Frames out = Limit(in, layout.period, layout.perChannel);
        size_t second = size_t(2 * kRate);
        EXPECT_TRUE(std::equal(out.begin() + long(second), out.end(), in.begin() + long(second)))
            << "the second second differs from what went in";
    }
}

// How fast the gain may fall or rise without being heard as a click: the
// gain's own pace, 12 dB a millisecond, is a quarter of a decibel a sample.
constexpr double kSmoothDbPerFrame = 0.26;

class LoudTest : public ::testing::TestWithParam<Signal> {};

TEST_P(LoudTest, StaysBelowFullScaleWithASmoothGain)
{
    Frames in = Make(GetParam());
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE("periods of " + std::to_string(layout.period));
        Frames out = Limit(in, layout.period, layout.perChannel);
        double loudest = 0;
        for (float s : out)
            loudest = std::max(loudest, double(std::fabs(s)));
        EXPECT_LE(Decibels(loudest), -0.5) << "dBFS";
        // Not pressed flat either: within 3 dB of the ceiling, as it is
        // prepared for a peak 2 dB higher than the last.
        EXPECT_GE(Decibels(loudest), Decibels(Limiter::kCeiling) - 3) << "dBFS";

        // The gain, where it can be read from a sample well above zero that
        // was not rounded off above the ceiling, changes by no step.
        int last = -1;
        double lastGain = 1, steepest = 0;
        int steepestAt = -1;
        for (int frame = 0; frame < int(in.size() / 2); ++frame) {
            size_t louder = size_t(2 * frame);
            if (std::fabs(in[louder + 1]) > std::fabs(in[louder]))
                ++louder;
            double x = in[louder], y = out[louder];
            if (std::fabs(x) < 0.2 || std::fabs(y) > Limiter::kCeiling)
                continue;
            if (last >= 0) {
                double perFrame = std::fabs(Decibels((y / x) / lastGain)) / (frame - last);
                if (perFrame > steepest) {
                    steepest = perFrame;
                    steepestAt = frame;
                }
            }
            last = frame;
            lastGain = y / x;
        }
        EXPECT_LE(steepest, kSmoothDbPerFrame) << "dB per frame, at frame " << steepestAt;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, LoudTest,
    ::testing::Values(Signal{"SineAt6dBFSFromSilence", kRate / 2,
                             [](int i) {
                                 double s = Amplitude(6) * Sine(440, i);
                                 return std::make_pair(s, s);
                             }},
                      Signal{"SineAt6dBFSFromSilenceInTheMiddleOfAPeriod", kRate / 2,
                             [](int i) {
                                 double s = i < 1000 ? 0 : Amplitude(6) * Sine(440, i - 1000);
                                 return std::make_pair(s, 0.5 * s);
                             }},
                      Signal{"LowNoteAt12dBFS", kRate,
                             [](int i) {
                                 double s = Amplitude(12) * Sine(55, i);
                                 return std::make_pair(0.3 * s, s);
                             }},
                      Signal{"SineJumpingFromMinus6To6dBFS", kRate / 2,
                             [](int i) {
                                 // The jump at a zero crossing, inside a period.
                                 double s = (i < 12000 ? Amplitude(-6) : Amplitude(6)) * Sine(500, i);
                                 return std::make_pair(s, s);
                             }},
                      Signal{"BeatingChordAt8dBFS", kRate,
                             [](int i) {
                                 double s = Chord(i, Amplitude(8));
                                 return std::make_pair(s, s);
                             }},
                      Signal{"ChordRisingIn5msTo9dBFS", kRate,
                             [](int i) {
                                 double rise = std::min(1.0, i / (0.005 * kRate));
                                 double s = rise * Chord(i, Amplitude(9));
                                 return std::make_pair(s, s);
                             }}),
    [](const auto& info) { return std::string(info.param.what); });

} // namespace
