// The built program on the test display playing into the MIDI service's
// dump file (every message it sends, no synthesizer): started for each
// test, ready once its start-up messages are there, and closed at the end
// without saving.
#pragma once

#include "midilog.h"
#include "session.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

class DumpProgramTest : public ::testing::Test {
protected:
    // The tools the test drives the program with.
    explicit DumpProgramTest(std::vector<std::string> tools) : m_tools(std::move(tools)) {}
    void SetUp() override;
    // Closes the program, answering No should it ask whether to save, and
    // expects it to end with 0.
    void TearDown() override;

    // Every message sent so far, in order.
    std::vector<testsupport::MidiBytes> Dumped() const;
    // Waits until that many have been sent in all; false only after a hang.
    bool WaitForDumped(size_t count) const;
    // Waits until what has been sent is as done() wants; false only after a
    // hang.
    bool WaitForDumpedWhere(const std::function<bool(const std::vector<testsupport::MidiBytes>&)>& done) const;

    std::string dump;
    std::unique_ptr<Program> program;

private:
    std::vector<std::string> m_tools;
};

} // namespace e2e
