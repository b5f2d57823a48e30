// The program playing on its built-in synthesizer, rendered into a WAV file
// in real time (MIDI_AUDIO=file:), which sox then measures: the
// notes of the keys pressed, each at its pitch and at its time, after
// silence.
#include "session.h"
#include "needs.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using e2e::Stroke;

constexpr int kRate = 48000;
constexpr size_t kWindow = kRate / 200; // 5 ms of RMS envelope
// Silence in the 16-bit file measures 0.00003 at most (a step of dither,
// where a renderer dithers). A note at the default attack velocity 64 is
// above 0.01 for most of its length, and its release tail falls below
// half of kSounding within the pause after it.
constexpr double kSilence = 0.0003;
constexpr double kSounding = 0.003;

double EqualTempered(int note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

std::string Seconds(double s)
{
    char sz[32];
    snprintf(sz, sizeof sz, "%.4f", s);
    return sz;
}

std::string Quoted(const std::string& s)
{
    return "'" + s + "'";
}

// The first channel of the WAV file as floats, decoded by sox.
std::vector<float> Samples(const std::string& wav)
{
    std::string raw = wav + ".f32";
    std::vector<float> samples;
    if (testsupport::RunTool({"sox", wav, "-t", "f32", "-c", "1", raw, "remix", "1"}) != 0)
        return samples;
    std::ifstream in(raw, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    samples.resize(data.size() / sizeof(float));
    memcpy(samples.data(), data.data(), samples.size() * sizeof(float));
    std::filesystem::remove(raw);
    return samples;
}

std::vector<double> Envelope(const std::vector<float>& s)
{
    std::vector<double> rms;
    for (size_t at = 0; at + kWindow <= s.size(); at += kWindow) {
        double sum = 0;
        for (size_t i = at; i < at + kWindow; i++)
            sum += double(s[i]) * s[i];
        rms.push_back(std::sqrt(sum / kWindow));
    }
    return rms;
}

// Windows where a note begins: the envelope rises above kSounding after
// 50 ms below half of it and stays up for 50 ms. A dying note's tail
// wavers around kSounding on its way down, but never back above it after
// such a stretch.
std::vector<size_t> Onsets(const std::vector<double>& rms)
{
    const size_t quiet = 10, held = 10;
    std::vector<size_t> onsets;
    size_t silentFor = 0;
    for (size_t i = 0; i < rms.size(); i++) {
        if (rms[i] >= kSounding && silentFor >= quiet && i + held <= rms.size()) {
            bool fHeld = true;
            for (size_t j = i; j < i + held; j++)
                fHeld = fHeld && rms[j] >= kSounding;
            if (fHeld)
                onsets.push_back(i);
        }
        // A window that takes in the first milliseconds of a note is
        // neither silent nor sounding: it neither counts nor breaks the
        // silence before.
        if (rms[i] >= kSounding)
            silentFor = 0;
        else if (rms[i] < kSounding / 2)
            silentFor++;
    }
    return onsets;
}

// The strongest frequency of a stretch of the file, from sox's spectrum
// (stat -freq: lines of frequency and power), refined between its
// neighbouring bins by a parabola through the three.
double PeakFrequency(const std::string& wav, double from, double length)
{
    std::string out;
    testsupport::RunTool({"sh", "-c",
                          "sox " + Quoted(wav) + " -n remix 1 trim " + Seconds(from) + " " + Seconds(length) +
                              " stat -freq 2>&1"},
                         &out);
    std::vector<std::pair<double, double>> bins;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        double f, p;
        char extra;
        if (sscanf(line.c_str(), "%lf %lf %c", &f, &p, &extra) == 2)
            bins.push_back({f, p});
    }
    size_t best = 0;
    for (size_t i = 1; i < bins.size(); i++)
        if (bins[i].second > bins[best].second)
            best = i;
    if (best == 0 || best + 1 >= bins.size())
        return bins.empty() ? 0 : bins[best].first;
    double a = bins[best - 1].second, b = bins[best].second, c = bins[best + 1].second;
    double step = bins[best + 1].first - bins[best].first;
    double denominator = a - 2 * b + c;
    double offset = denominator != 0 ? 0.5 * (a - c) / denominator : 0;
    return bins[best].first + offset * step;
}

class SynthX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUORVEL_NEED(testsupport::MissingDisplay());
        QUORVEL_NEED(testsupport::MissingTools({"xdotool", "sox"}));
    }
};

TEST_F(SynthX11Test, KeysSoundAtTheirPitchesAndTimesAfterSilence)
{
    std::string wav = e2e::OutputPath("e2e-synth.wav");
    std::filesystem::remove(wav);
    // Notes whose fundamental is the strongest partial in the default
    // SoundFont's piano, none sorted by pitch: the comma, e, i and t play
    // 60, 69, 77 and 72.
    struct Played {
        Stroke stroke;
        int note;
    };
    const std::vector<Played> session = {
        {{"comma", 300, 400}, 60}, {{"e", 300, 400}, 69}, {{"i", 300, 400}, 77}, {{"t", 300, 500}, 72}};
    {
        e2e::Program program({"MIDI_OUTPUT=synth", "MIDI_AUDIO=file:" + wav});
        std::string whyNot;
        ASSERT_TRUE(program.Ready(&whyNot)) << whyNot;
        // The file is written once the SoundFont is in: from then on a key
        // sounds. Until the first key the file records silence.
        ASSERT_TRUE(e2e::WaitForRenderedFile(wav, 60000)) << "the synthesizer wrote nothing";
        usleep(300000);
        std::vector<Stroke> strokes;
        for (const auto& p : session)
            strokes.push_back(p.stroke);
        ASSERT_TRUE(program.Xdotool(e2e::KeyScript(strokes)));
        // Closing the window ends the program, which completes the file.
        ASSERT_EQ(program.CloseAndWait(60000), 0);
    }

    std::vector<float> samples = Samples(wav);
    ASSERT_GT(samples.size(), size_t(kRate)) << "no audio in " << wav;
    std::vector<double> rms = Envelope(samples);
    std::vector<size_t> onsets = Onsets(rms);
    std::ostringstream found;
    for (size_t i : onsets)
        found << " " << double(i * kWindow) / kRate << " s";
    ASSERT_EQ(onsets.size(), session.size()) << "notes found in " << wav << " at" << found.str();

    // Before the first key: silence.
    size_t before = onsets[0] > 4 ? onsets[0] - 4 : 0;
    ASSERT_GE(before * kWindow, size_t(kRate / 10)) << "the first note came too soon to see silence before it";
    double loudestBefore = 0;
    for (size_t i = 0; i < before; i++)
        loudestBefore = std::max(loudestBefore, rms[i]);
    EXPECT_LT(loudestBefore, kSilence);

    // xdotool's sleeps, the program's handling of each key, and the file
    // driver pacing its 64-frame blocks by the clock on a loaded machine
    // each shift a note by a few milliseconds; the envelope's windows are 5.
    const double toleranceMs = 40;
    for (size_t i = 0; i < session.size(); i++) {
        SCOPED_TRACE("note " + std::to_string(session[i].note));
        double at = double(onsets[i] * kWindow) / kRate;
        if (i > 0) {
            const Stroke& previous = session[i - 1].stroke;
            double spacingMs = 1000.0 * double((onsets[i] - onsets[i - 1]) * kWindow) / kRate;
            EXPECT_NEAR(spacingMs, previous.holdMs + previous.pauseMs, toleranceMs);
        }
        // The steady part of the note, past its attack, before its release.
        double frequency = PeakFrequency(wav, at + 0.05, 0.2);
        double expected = EqualTempered(session[i].note);
        EXPECT_NEAR(frequency, expected, expected * 0.03) << "at " << at << " s";
    }
}

} // namespace
