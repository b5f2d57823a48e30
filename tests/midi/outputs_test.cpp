// The real outputs, chosen by the service's settings in its environment:
// which is listed first, the dump file's lines, a JACK port, and the
// built-in synthesizer's sound.
#include "childprocess.h"
#include "jackpeer.h"
#include "support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

using namespace miditest;

namespace {

// The polling loops end as soon as what they wait for has happened, so a passing run does not take
// this long.
constexpr int kTimeoutMs = 20000; // only against hangs

std::string NameOf(const MIDIINSTANCEINFO& info)
{
    return info.szmInstanceName;
}

class OutputsTest : public ::testing::Test {
protected:
    // gtest calls this even when a failed ASSERT has left the body early, so a test that skips its
    // own closing Reset still gets one. The body's locals, ScopedEnv included, are destroyed by
    // then.
    void TearDown() override { midiseam::Reset(); }
};

// A null setting stands for MIDI_OUTPUT not being set at all; PrintTo and the test name generator
// both check for it before using the pointer.
struct FirstOutput {
    const char* setting;
    const char* first;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FirstOutput.
void PrintTo(const FirstOutput& f, std::ostream* os)
{
    *os << (f.setting ? f.setting : "(unset)");
}

// TestWithParam already brings in ::testing::Test. Deriving from OutputsTest as well would give
// two Test bases, so TearDown is repeated here instead.
class FirstOutputTest : public ::testing::TestWithParam<FirstOutput> {
protected:
    void TearDown() override { midiseam::Reset(); }
};

TEST_P(FirstOutputTest, ListsTheChosenOutputFirst)
{
    // The setting is in place before Reset, so that the service started afterwards finds it. The
    // other tests keep the same order.
    ScopedEnv output("MIDI_OUTPUT", GetParam().setting);
    midiseam::Reset();
    auto classes = Classes();
    ASSERT_EQ(classes.size(), 2u);
    EXPECT_STREQ(classes[0].szmClassName, "Application");
    EXPECT_STREQ(classes[1].szmClassName, "Hardware");

    auto instances = Instances();
    ASSERT_FALSE(instances.empty());
    EXPECT_EQ(NameOf(instances[0]), GetParam().first);
    bool synthListed = false;
    // Nothing has connected yet, so every instance must be of the Hardware class. The attributes
    // are masked because an output may carry other bits too. The synthesizer has to be listed even
    // where another output is first, as with the dump setting.
    for (const auto& i : instances) {
        EXPECT_EQ(i.ulClassNumber, classes[1].ulClassNumber);
        EXPECT_EQ(i.ulAttributes & MIDI_INST_ATTR_CAN_RECV, MIDI_INST_ATTR_CAN_RECV);
        synthListed = synthListed || NameOf(i) == "Synthesizer";
    }
    EXPECT_TRUE(synthListed);
}

// Besides the plain choices, these cover an unknown kind and port names that match nothing, which
// must fall back to the synthesizer rather than leave the list empty.
INSTANTIATE_TEST_SUITE_P(Settings, FirstOutputTest,
                         ::testing::Values(FirstOutput{nullptr, "Synthesizer"}, FirstOutput{"synth", "Synthesizer"},
                                           FirstOutput{"no-such-kind", "Synthesizer"},
                                           FirstOutput{"alsa:no such port", "Synthesizer"},
                                           FirstOutput{"jack:no such port", "Synthesizer"},
                                           FirstOutput{"dump:/dev/null", "Dump"}),
                         [](const auto& info) {
                             // gtest does not accept spaces or punctuation in test names, so each
                             // such character becomes an underscore: "dump:/dev/null" gives
                             // "dump__dev_null".
                             std::string name = info.param.setting ? info.param.setting : "unset";
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// With no outputs both classes are still listed, and connecting adds just the application's own
// instance. A send must succeed although no hardware is there to receive it.
TEST_F(OutputsTest, NoneListsNoHardwareInstance)
{
    ScopedEnv output("MIDI_OUTPUT", "none");
    midiseam::Reset();
    EXPECT_EQ(Classes().size(), 2u);
    EXPECT_TRUE(Instances().empty());
    Connection c = Connect();
    EXPECT_NE(c.app, 0u);
    EXPECT_EQ(c.hardware, 0u);
    EXPECT_EQ(Instances().size(), 1u);
    EXPECT_EQ(Send(Message(c.app, Now(c), 0x90, 60, 100)), MIDI_SUCCESS);
}

// A file that does not exist yet gives an empty vector, not an error, so WaitForLines can start
// polling before the service has created it.
std::vector<std::string> ReadLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Waits until the file has at least count complete lines.
std::vector<std::string> WaitForLines(const std::string& path, size_t count)
{
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    std::vector<std::string> lines;
    while (std::chrono::steady_clock::now() < giveUp) {
        lines = ReadLines(path);
        if (lines.size() >= count)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // After a timeout this is whatever the last read found, so the caller has to check the size
    // before indexing.
    return lines;
}

struct DumpLine {
    uint64_t us;
    ULONG stamp;
    ULONG message;
};

// The empty check matters because all_of is true for an empty range. The cast is needed because
// the C character functions are undefined for negative char values.
bool AllOf(const std::string& word, int (*is)(int))
{
    return !word.empty() && std::all_of(word.begin(), word.end(), [is](char ch) { return is(static_cast<unsigned char>(ch)); });
}

// Strictly "<decimal> <decimal> xx xx xx xx", lowercase hex.
std::optional<DumpLine> ParseDumpLine(const std::string& line)
{
    std::vector<std::string> words;
    size_t at = 0;
    // Splits at every single space without merging runs: a double space yields an empty word,
    // which AllOf or the length check refuses, and a trailing space yields a seventh word.
    for (size_t space; (space = line.find(' ', at)) != std::string::npos; at = space + 1)
        words.push_back(line.substr(at, space - at));
    words.push_back(line.substr(at));
    if (words.size() != 6 || !AllOf(words[0], isdigit) || !AllOf(words[1], isdigit))
        return std::nullopt;
    DumpLine parsed{std::stoull(words[0]), ULONG(std::stoul(words[1])), 0};
    for (int b = 0; b < 4; ++b) {
        const std::string& hex = words[size_t(2 + b)];
        // Lowering both digits and comparing with the original refuses uppercase: "C5" becomes
        // "c5" and differs.
        if (hex.size() != 2 || !AllOf(hex, isxdigit) || hex != std::string{char(tolower(hex[0])), char(tolower(hex[1]))})
            return std::nullopt;
        // The first byte printed is the lowest of the message: "90 30 40 00" gives 0x00403090.
        parsed.message |= ULONG(std::stoul(hex, nullptr, 16)) << (8 * b);
    }
    return parsed;
}

TEST_F(OutputsTest, DumpWritesOneLinePerDeliveredMessage)
{
    std::string path = TempPath("dump.txt");
    ScopedEnv output("MIDI_OUTPUT", ("dump:" + path).c_str());
    midiseam::Reset();
    Connection c = Connect();
    ASSERT_EQ(NameOf(Instances()[0]), "Dump");

    struct Line {
        ULONG offset;
        ULONG message;
    };
    // The time is read once, so all stamps share one base and their order depends on the offsets
    // alone.
    ULONG base = Now(c);
    const Line sent[] = {{0, 0x00403090}, {40, 0x00003080}, {20, 0x000007C5}, {0, 0x7F6407B0}};
    // Delivery goes by stamp, and by sending order where stamps are equal: offsets 0, 40, 20, 0
    // come out as sent[0], sent[3], sent[2], sent[1]. The 0x7F at the top of sent[3] shows that
    // the fourth byte is kept as well.
    const Line expected[] = {sent[0], sent[3], sent[2], sent[1]};
    for (const auto& s : sent) {
        MESSAGE m = Message(c.app, base + s.offset, 0, 0);
        m.msg.ulMessage = s.message;
        ASSERT_EQ(MIDISendMessages(&m, 1, 0), MIDI_SUCCESS);
    }

    // Read while the service runs: every line is flushed as written.
    auto lines = WaitForLines(path, std::size(expected));
    ASSERT_EQ(lines.size(), std::size(expected));
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        auto line = ParseDumpLine(lines[i]);
        ASSERT_TRUE(line.has_value()) << "not <us> <ms> and four two-digit hex bytes, single spaces";
        EXPECT_EQ(line->stamp, base + expected[i].offset);
        EXPECT_EQ(line->message, expected[i].message);
        // A line may not be written before its message is due: stamp 1500 needs at least 1500000
        // us. Widening before the multiplication keeps the product from wrapping in a 32-bit
        // ULONG.
        EXPECT_GE(line->us, uint64_t(line->stamp) * 1000);
    }
    // Done here and not left to TearDown, which would run only after the file had been removed.
    midiseam::Reset();
    std::remove(path.c_str());
}

TEST_F(OutputsTest, JackPortReceivesTheMessages)
{
    if (!testsupport::JackServerRunning())
        GTEST_SKIP() << "no JACK server running";
    // The process id keeps the client names of test runs going on at the same time apart.
    std::string client = "midi_tests_" + std::to_string(getpid());
    testsupport::Process monitor({"jack_midi_dump", client});
    ASSERT_TRUE(monitor.Started());

    ScopedEnv output("MIDI_OUTPUT", ("jack:" + client).c_str());
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    std::string first;
    // The monitor's port appears some time after its process starts, and until then another output
    // is listed first. Each pass resets the service so that it chooses again. The same deadline
    // also covers reading the monitor's lines below.
    while (std::chrono::steady_clock::now() < giveUp) {
        midiseam::Reset();
        first = NameOf(Instances().at(0));
        if (first == client + ":input")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(first, client + ":input");

    Connection c = Connect();
    const std::vector<std::vector<unsigned>> sent = {{0x90, 0x45, 0x64}, {0xC3, 0x05}, {0xD3, 0x20}, {0x80, 0x45, 0x00}};
    for (const auto& bytes : sent) {
        // Two-byte messages get 0x77 as a filler in the third place. If the service passed it on,
        // the bytes received would no longer equal those in sent.
        MESSAGE m = Message(c.app, Now(c), BYTE(bytes[0]), BYTE(bytes[1]), bytes.size() > 2 ? BYTE(bytes[2]) : 0x77);
        ASSERT_EQ(MIDISendMessages(&m, 1, 0), MIDI_SUCCESS);
    }
    // Program Change and Channel Pressure go out with one data byte only.
    for (const auto& bytes : sent) {
        std::optional<testsupport::JackDumpEvent> got;
        // Lines that hold no event are skipped; running out of lines or time ends the test through
        // the assertion.
        while (!got) {
            auto line = monitor.ReadLine(giveUp);
            ASSERT_TRUE(line.has_value()) << "jack_midi_dump printed nothing more";
            got = testsupport::ParseJackDumpLine(*line);
        }
        EXPECT_EQ(got->bytes, bytes);
    }
}

// A WAV file as the synthesizer's file driver writes it: 16-bit or float
// samples; the first channel is kept.
struct Wav {
    // Stays 0, with no samples, when the file is missing or is not a RIFF/WAVE file, so callers
    // check the rate or the sample count before they measure.
    int rate = 0;
    std::vector<double> samples;
};

Wav ReadWav(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Wav wav;
    if (data.size() < 12 || data.compare(0, 4, "RIFF") != 0 || data.compare(8, 4, "WAVE") != 0)
        return wav;
    // Little-endian whatever the host; going through uint8_t keeps bytes from 0x80 up from being
    // sign-extended. The bytes 80 BB 00 00 read through u32 give 48000.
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
        } else if (id == "data" && channels > 0) {
            // The size in the header may exceed what the file holds, so it is cut to the bytes
            // present.
            size = std::min(size, data.size() - body);
            size_t frame = size_t(channels * bits / 8);
            // Steps by whole frames and reads only at the start of each, which is the first
            // channel: 16-bit stereo has frames of 4 bytes. An incomplete last frame is dropped.
            for (size_t f = body; f + frame <= body + size; f += frame) {
                if (format == 1 && bits == 16)
                    wav.samples.push_back(int16_t(u16(f)) / 32768.0);
                else if (format == 3 && bits == 32) {
                    uint32_t raw = u32(f);
                    float value;
                    std::memcpy(&value, &raw, sizeof value);
                    wav.samples.push_back(value);
                }
            }
        }
        // RIFF pads chunks to an even length: after a body of 5 bytes the next chunk starts 6
        // bytes on.
        at = body + size + (size & 1);
    }
    return wav;
}

// Divides by count even when the stretch runs past the end, so missing samples weigh as silence.
// count must not be 0.
double Rms(const std::vector<double>& s, size_t from, size_t count)
{
    double sum = 0;
    for (size_t i = from; i < from + count && i < s.size(); ++i)
        sum += s[i] * s[i];
    return std::sqrt(sum / double(count));
}

// Strength of one frequency in a Hann-windowed stretch of samples.
double Power(const std::vector<double>& s, size_t from, size_t count, double frequency, int rate)
{
    // One term of a Fourier transform; summing both squares makes the result independent of the
    // phase. It is not scaled by count, so only results for the same stretch compare. The caller
    // makes sure that from + count lies within the samples.
    double re = 0, im = 0;
    for (size_t i = 0; i < count; ++i) {
        double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(count));
        double phase = 2 * M_PI * frequency * double(i) / rate;
        re += w * s[from + i] * std::cos(phase);
        im += w * s[from + i] * std::sin(phase);
    }
    return re * re + im * im;
}

class SynthTest : public OutputsTest {
protected:
    // Plays through the synthesizer into a WAV file (rendered in real time)
    // and returns what it recorded. play runs with the clock going.
    Wav Render(const std::function<void(const Connection&)>& play)
    {
        // The recording is read only after the inner block, once Reset has closed the synthesizer.
        // The checks inside are EXPECTs because an ASSERT cannot be used in a function that
        // returns a value.
        std::string path = TempPath("synth.wav");
        {
            ScopedEnv output("MIDI_OUTPUT", "synth");
            ScopedEnv audio("MIDI_AUDIO", ("file:" + path).c_str());
            midiseam::Reset();
            Connection c = Connect();
            EXPECT_EQ(NameOf(Instances()[0]), "Synthesizer");
            EXPECT_TRUE(midiseam::WaitForOutputsReady(kTimeoutMs));
            play(c);
            // Closing the synthesizer completes the file.
            midiseam::Reset();
        }
        Wav wav = ReadWav(path);
        std::remove(path.c_str());
        return wav;
    }

    // Static so that lambdas without a captured this can call it. A failed ASSERT here leaves only
    // Note; the calling lambda goes on.
    static void Note(const Connection& c, BYTE status, BYTE note, BYTE velocity)
    {
        ASSERT_EQ(Send(Message(c.app, Now(c), status, note, velocity)), MIDI_SUCCESS);
    }

    // Index of the first sample above a tenth of the loudest one.
    static size_t Onset(const std::vector<double>& s)
    {
        // The threshold is relative, so it does not depend on the volume. In pure silence no
        // sample exceeds 0 and the size is returned, which makes the callers' length assertions
        // fail.
        double peak = 0;
        for (double v : s)
            peak = std::max(peak, std::fabs(v));
        for (size_t i = 0; i < s.size(); ++i)
            if (std::fabs(s[i]) > peak / 10)
                return i;
        return s.size();
    }
};

TEST_F(SynthTest, NoteA4SoundsAt440Hz)
{
    Wav wav = Render([](const Connection& c) {
        Note(c, 0xC0, 0, 0);
        Note(c, 0x90, 69, 100);
        TimerSleep(600, 0);
        Note(c, 0x80, 69, 64);
        TimerSleep(100, 0);
    });
    ASSERT_EQ(wav.rate, 48000);
    size_t onset = Onset(wav.samples);
    size_t window = size_t(wav.rate) / 4;
    // At 48000 Hz this skips 2400 samples (50 ms) of attack and measures 12000 (250 ms). The
    // stretch ends 300 ms after the onset, well before the key is released at 600 ms.
    size_t from = onset + size_t(wav.rate) / 20;
    ASSERT_LE(from + window, wav.samples.size()) << "too little audio after the note began";

    EXPECT_GT(Rms(wav.samples, from, window), 0.001) << "not audible";
    // With under 10 ms before the note there is too little to compare with, perhaps nothing at
    // all, and Rms needs a count above 0.
    if (onset > size_t(wav.rate) / 100) {
        EXPECT_GT(Rms(wav.samples, from, window), 20 * Rms(wav.samples, 0, onset)) << "no louder than before the note";
    }

    double best = 0, bestPower = 0;
    // A quarter second resolves about 4 Hz, so steps of 2 Hz do not miss a peak. The tolerance of
    // 8 Hz below still excludes the neighbouring semitones, near 415 and 466 Hz.
    for (double f = 100; f <= 2000; f += 2) {
        double p = Power(wav.samples, from, window, f, wav.rate);
        if (p > bestPower) {
            bestPower = p;
            best = f;
        }
    }
    EXPECT_NEAR(best, 440, 8);
}


TEST_F(SynthTest, MissingSoundFontIsSaidOnceAndLeavesTheSynthSilent)
{
    std::string missing = TempPath("missing.sf2");
    ScopedEnv soundFont("MIDI_SOUNDFONT", missing.c_str());
    ::testing::internal::CaptureStderr();
    Wav wav = Render([](const Connection& c) {
        Note(c, 0x90, 69, 100);
        TimerSleep(300, 0);
    });
    // A second start says nothing new.
    Render([](const Connection&) {});
    std::string said = ::testing::internal::GetCapturedStderr();

    std::string line = "midi: synth: no SoundFont at " + missing + "\n";
    // Both renders are within the capture, so a second match after the first would mean that
    // restarting the service had repeated the message.
    size_t first = said.find(line);
    ASSERT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find(line, first + 1), std::string::npos) << "said more than once: " << said;
    // Without this an empty recording would pass as silence; it also fails when ReadWav gave up,
    // as 0 is not greater than 0.
    ASSERT_GT(wav.samples.size(), size_t(wav.rate) / 10);
    EXPECT_LT(Rms(wav.samples, 0, wav.samples.size()), 0.001);
}

TEST_F(OutputsTest, UnknownAudioDriverLeavesTheSynthSilentButWorking)
{
    ScopedEnv output("MIDI_OUTPUT", "synth");
    ScopedEnv audio("MIDI_AUDIO", "no-such-driver");
    ::testing::internal::CaptureStderr();
    midiseam::Reset();
    Connection c = Connect();
    // An audio driver that cannot be opened still has to count as ready, or anyone waiting for the
    // outputs would sit out the whole timeout.
    EXPECT_TRUE(midiseam::WaitForOutputsReady(kTimeoutMs));
    EXPECT_EQ(Send(Message(c.app, Now(c), 0x90, 69, 100)), MIDI_SUCCESS);
    EXPECT_EQ(Send(Message(c.app, Now(c) + 5, 0x80, 69, 0)), MIDI_SUCCESS);
    midiseam::Reset();
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("midi: synth: no audio output through driver \"no-such-driver\""), std::string::npos) << said;
}

// A note ended by a Note Off, or by a Note On of velocity 0, has died away
// half a second later; one never ended still sounds.
struct Ending {
    const char* what;
    BYTE status;    // 0: no ending
    BYTE velocity;
    bool silentLater;
};

void PrintTo(const Ending& e, std::ostream* os)
{
    *os << e.what;
}

// SynthTest already derives from ::testing::Test, so only the parameter interface is added, not
// TestWithParam.
class NoteEndTest : public SynthTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(NoteEndTest, NoteEndsAsMidiSays)
{
    const Ending ending = GetParam();
    Wav wav = Render([&](const Connection& c) {
        Note(c, 0x90, 69, 100);
        TimerSleep(300, 0);
        if (ending.status)
            Note(c, ending.status, 69, ending.velocity);
        // Keeps the recording going until about 1200 ms after the note began, beyond the later
        // stretch measured below.
        TimerSleep(900, 0);
    });
    size_t onset = Onset(wav.samples);
    size_t tenth = size_t(wav.rate) / 10;
    ASSERT_LE(onset + 9 * tenth, wav.samples.size());
    // Early is 100 to 200 ms after the onset, with the key still held; late is 800 to 900 ms,
    // which begins half a second after the ending sent at 300 ms. Comparing the two makes the test
    // independent of the SoundFont's loudness.
    double early = Rms(wav.samples, onset + tenth, tenth);
    double late = Rms(wav.samples, onset + 8 * tenth, tenth);
    if (ending.silentLater)
        EXPECT_LT(late, early / 20);
    else
        EXPECT_GT(late, early / 20);
}

// The last case is the control: without an ending the note must stay above the same twentieth,
// which shows that the silence in the others comes from the ending and not from natural decay.
INSTANTIATE_TEST_SUITE_P(Endings, NoteEndTest,
                         ::testing::Values(Ending{"NoteOff", 0x80, 64, true}, Ending{"NoteOnVelocity0", 0x90, 0, true},
                                           Ending{"None", 0, 0, false}),
                         [](const auto& info) { return std::string(info.param.what); });

} // namespace
