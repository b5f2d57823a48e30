// DosBeep through a real ALSA PCM: "default" is pointed at ALSA's file
// plugin, so the test reads back exactly the samples the beep played.

#include "scratchfolder.h"

#include <bsedos.h>
#include <testing/base_seam.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The tests count on this rate twice: to turn a duration into a number of samples (200 ms gives
// 9600) and to turn a distance in samples into a frequency.
constexpr unsigned kRate = 48000;

// Gives each test a scratch folder. A test writes an ALSA configuration there through
// UseDefaultPcm, then calls DosBeep, which opens whatever "default" means at that moment.
class AlsaBeepTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = m_scratch.Path();
        ASSERT_FALSE(m_dir.empty());
    }
    // The environment belongs to the whole process, so a path left set would still steer later
    // tests to this test's configuration.
    void TearDown() override { unsetenv("ALSA_CONFIG_PATH"); }

    // Makes "default" the given PCM definition; libasound reloads its
    // configuration when the path changes.
    void UseDefaultPcm(const std::string& name, const std::string& definition)
    {
        // Each definition needs a name of its own: with a repeated name the path would stay the
        // same and the earlier device could stay in force.
        const fs::path conf = m_dir / (name + ".conf");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the variable points to it.
        std::ofstream(conf) << "pcm.!default " << definition << "\n";
        setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    }

    testsupport::ScratchFolder m_scratch{"alsa-beep"};
    fs::path m_dir;
};

// Reads the file as 16-bit samples in the machine's byte order. A file that cannot be opened gives
// no samples, and an odd last byte is dropped.
std::vector<int16_t> ReadSamples(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Frequency from the first and last rising zero crossing.
double MeasuredFrequency(const std::vector<int16_t>& s)
{
    // The count starts at -1 because n crossings enclose n - 1 whole cycles.
    long first = -1, last = -1, cycles = -1;
    for (size_t i = 1; i < s.size(); ++i) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            if (first < 0)
                first = static_cast<long>(i);
            last = static_cast<long>(i);
            ++cycles;
        }
    }
    // Crossings at samples 100 and 1191 with ten cycles between them give 10 * 48000 / 1091, about
    // 439.96 Hz. Fewer than two crossings give 0.
    return last > first ? cycles * double(kRate) / double(last - first) : 0.0;
}

TEST_F(AlsaBeepTest, PlaysASineOfTheFrequencyAndLength)
{
    struct Case {
        ULONG ulFrequency, ulDuration;
    };
    for (const Case c : {Case{440, 200}, Case{1000, 100}, Case{200, 60}}) {
        SCOPED_TRACE(::testing::Message() << c.ulFrequency << " Hz, " << c.ulDuration << " ms");
        const std::string name = "tone" + std::to_string(c.ulFrequency);
        const fs::path raw = m_dir / (name + ".raw");
        // The file plugin writes the samples to the raw file and passes them on to the null
        // device, so no sound hardware is needed.
        UseDefaultPcm(name, "{ type file slave.pcm { type null } file \"" + raw.string() + "\" format \"raw\" }");

        ASSERT_EQ(DosBeep(c.ulFrequency, c.ulDuration), NO_ERROR);
        const std::vector<int16_t> samples = ReadSamples(raw);
        // Must stop the test on a mismatch, since front() and back() below need at least one
        // sample.
        ASSERT_EQ(samples.size(), size_t(c.ulDuration) * kRate / 1000);
        // Half a percent allows for crossings falling on whole samples: 2.2 Hz either way at 440
        // Hz.
        EXPECT_NEAR(MeasuredFrequency(samples), c.ulFrequency, c.ulFrequency * 0.005);
        int peak = 0;
        // Widened to int first, because the magnitude of -32768 does not fit in 16 bits.
        for (int16_t v : samples)
            peak = std::max(peak, std::abs(int(v)));
        EXPECT_GT(peak, 4000); // clearly audible, far from clipping
        EXPECT_LT(peak, 16000);
        // Faded in and out: no click at either end.
        EXPECT_LT(std::abs(int(samples.front())), 100);
        EXPECT_LT(std::abs(int(samples.back())), 100);
    }
    EXPECT_EQ(baseseam::TakeBeeps().size(), 3u);
}

TEST_F(AlsaBeepTest, MissingDeviceIsReportedOnceAndStaysSilent)
{
    // The configuration itself parses; it is opening the card that fails.
    UseDefaultPcm("missing", "{ type hw card \"nosuchcard\" }");
    ::testing::internal::CaptureStderr();
    // A beep that cannot be played still succeeds for its caller. The second call shows that the
    // message is not repeated.
    EXPECT_EQ(DosBeep(500, 20), NO_ERROR);
    EXPECT_EQ(DosBeep(500, 20), NO_ERROR);
    const std::string err = ::testing::internal::GetCapturedStderr();

    size_t said = 0;
    for (size_t at = err.find("DosBeep: "); at != std::string::npos; at = err.find("DosBeep: ", at + 1))
        ++said;
    EXPECT_EQ(said, 1u) << err;
    EXPECT_NE(err.find("\"default\""), std::string::npos) << err;
    // libasound's own lines are kept off stderr.
    EXPECT_EQ(err.find("ALSA lib"), std::string::npos) << err;
    // Both beeps are recorded although neither was heard.
    EXPECT_EQ(baseseam::TakeBeeps().size(), 2u);
}

} // namespace
