/*
 * Runs the program around each test and follows its MIDI output by rereading the dump file until a
 * condition holds or the time is up.
 */
#include "dumpprogram.h"
#include "needs.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Only against hangs: a sanitized program is slow to start.
constexpr int kTimeoutMs = 60000;

} // namespace

void DumpProgramTest::SetUp()
{
    QUORVEL_NEED(testsupport::MissingDisplay());
    QUORVEL_NEED(testsupport::MissingTools(m_tools));
    dump = OutputPath(TestName() + "-dump.txt");
    // Messages left by an earlier run could otherwise satisfy the wait for two below.
    std::filesystem::remove(dump);
    program = std::make_unique<Program>(std::vector<std::string>{"MIDI_OUTPUT=dump:" + dump});
    std::string whyNot;
    ASSERT_TRUE(program->Ready(&whyNot)) << whyNot;
    ASSERT_TRUE(WaitForDumped(2)); // start-up's program and volume
}

void DumpProgramTest::TearDown()
{
    // There is no program if SetUp stopped early, and a test may have closed it already.
    if (program && program->Running()) {
        EXPECT_EQ(program->CloseDiscardingAndWait(kTimeoutMs), 0);
    }
}

std::vector<testsupport::MidiBytes> DumpProgramTest::Dumped() const
{
    return testsupport::ReadDumpFile(dump);
}

bool DumpProgramTest::WaitForDumped(size_t count) const
{
    // At least count, so further messages do not spoil the wait.
    return WaitForDumpedWhere([count](const std::vector<testsupport::MidiBytes>& all) { return all.size() >= count; });
}

bool DumpProgramTest::WaitForDumpedWhere(
    const std::function<bool(const std::vector<testsupport::MidiBytes>&)>& done) const
{
    auto giveUp = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
    // Checked before the clock, so a condition already met returns without sleeping.
    while (!done(Dumped())) {
        if (Clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace e2e
