// The real outputs, chosen by the service's settings in its environment:
// which is listed first, the dump file's lines, a JACK port. The built-in
// synthesizer's sound is in synth_tests.cpp.
#include "childprocess.h"
#include "jackpeer.h"
#include "support.h"
#include "needs.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

using namespace miditest;

namespace {

// These tests pick an output through MIDI_OUTPUT and check what the service lists, prints or
// delivers. Each test sets the variable with a ScopedEnv before it calls midiseam::Reset, then
// makes its first service call, so the listing reflects that setting. The results are read from
// Instances, from captured standard error, from a dump file or from a jack_midi_dump process.
// Waiting is done by polling up to a deadline made from this constant, and a helper that runs out
// of time returns what it has, so the caller's assertion reports the failure.
constexpr int kTimeoutMs = 20000; // only against hangs

std::string NameOf(const MIDIINSTANCEINFO& info)
{
    return info.szmInstanceName;
}

class OutputsTest : public ::testing::Test {
protected:
    // Runs after a failed ASSERT too, which leaves the test body early. The ScopedEnv objects of
    // the body are gone by then, so this Reset happens under the environment the test started
    // with.
    void TearDown() override
    {
        // A test that failed between holding and releasing the port discovery would otherwise
        // leave it held for the next one.
        midiseam::HoldPortDiscovery(false);
        midiseam::Reset();
    }
};

// A null setting means MIDI_OUTPUT is unset; first is the name expected at index 0 of the instance
// list.
struct FirstOutput {
    const char* setting;
    const char* first;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. The null check is
// needed because streaming a null char pointer is undefined.
void PrintTo(const FirstOutput& f, std::ostream* os)
{
    *os << (f.setting ? f.setting : "(unset)");
}

class FirstOutputTest : public ::testing::TestWithParam<FirstOutput> {
protected:
    void TearDown() override { midiseam::Reset(); }
};

TEST_P(FirstOutputTest, ListsTheChosenOutputFirst)
{
    ScopedEnv output("MIDI_OUTPUT", GetParam().setting);
    midiseam::Reset();
    auto classes = Classes();
    ASSERT_EQ(classes.size(), 2u);
    EXPECT_STREQ(classes[0].szmClassName, "Application");
    EXPECT_STREQ(classes[1].szmClassName, "Hardware");

    // No application instance has been made since the Reset, so every entry must belong to the
    // Hardware class.
    auto instances = Instances();
    ASSERT_FALSE(instances.empty());
    EXPECT_EQ(NameOf(instances[0]), GetParam().first);
    bool synthListed = false;
    for (const auto& i : instances) {
        EXPECT_EQ(i.ulClassNumber, classes[1].ulClassNumber);
        EXPECT_EQ(i.ulAttributes & MIDI_INST_ATTR_CAN_RECV, MIDI_INST_ATTR_CAN_RECV);
        synthListed = synthListed || NameOf(i) == "Synthesizer";
    }
    // Checked for each setting because choosing another output, such as the dump file, moves the
    // synthesizer down the list but does not remove it.
    EXPECT_TRUE(synthListed);
}

// Four of the settings cannot be met or are absent (unset, an unknown kind, an ALSA and a JACK
// port that match nothing), and for these the synthesizer is expected first.
INSTANTIATE_TEST_SUITE_P(Settings, FirstOutputTest,
                         ::testing::Values(FirstOutput{nullptr, "Synthesizer"}, FirstOutput{"synth", "Synthesizer"},
                                           FirstOutput{"no-such-kind", "Synthesizer"},
                                           FirstOutput{"alsa:no such port", "Synthesizer"},
                                           FirstOutput{"jack:no such port", "Synthesizer"},
                                           FirstOutput{"dump:/dev/null", "Dump"}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, and must
                             // differ within the suite: "alsa:no such port" becomes
                             // alsa_no_such_port.
                             std::string name = info.param.setting ? info.param.setting : "unset";
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// The port named cannot be there when no JACK server runs: that is what is
// said, not only that no port matched.
TEST_F(OutputsTest, NamedJackPortWithoutServerSaysNoServerIsRunning)
{
    ScopedEnv output("MIDI_OUTPUT", "jack:some port");
    // Names a server that does not run, so the result is the same on a machine where a default
    // JACK server is up.
    ScopedEnv jack("JACK_DEFAULT_SERVER", "midi-tests-no-such-server");
    ::testing::internal::CaptureStderr();
    midiseam::Reset();
    auto instances = Instances();
    std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(instances.empty());
    EXPECT_EQ(NameOf(instances[0]), "Synthesizer");
    EXPECT_NE(said.find("midi: jack: no JACK server is running, so no port \"some port\"; playing on the built-in "
                        "synthesizer\n"),
              std::string::npos)
        << said;
}

TEST_F(OutputsTest, NoneListsNoHardwareInstance)
{
    ScopedEnv output("MIDI_OUTPUT", "none");
    midiseam::Reset();
    EXPECT_EQ(Classes().size(), 2u);
    EXPECT_TRUE(Instances().empty());
    Connection c = Connect();
    EXPECT_NE(c.app, 0u);
    // With no hardware instance to link to, Connect still yields a usable application instance,
    // which is then the single entry listed. Sending from it succeeds although nothing plays it.
    EXPECT_EQ(c.hardware, 0u);
    EXPECT_EQ(Instances().size(), 1u);
    EXPECT_EQ(Send(Message(c.app, Now(c), 0x90, 60, 100)), MIDI_SUCCESS);
}

// A file that does not exist yet gives an empty vector, so polling may start before the service
// has created it.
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
    return lines;
}

// One parsed line of the dump: delivery time in microseconds, the message's own stamp in
// milliseconds, and the four bytes packed with the status lowest.
struct DumpLine {
    uint64_t us;
    ULONG stamp;
    ULONG message;
};

bool AllOf(const std::string& word, int (*is)(int))
{
    // The empty word is refused explicitly because all_of is true for an empty range and
    // std::stoull would then throw. The cast keeps negative chars out of the ctype functions,
    // where they are undefined.
    return !word.empty() && std::all_of(word.begin(), word.end(), [is](char ch) { return is(static_cast<unsigned char>(ch)); });
}

// Strictly "<decimal> <decimal> xx xx xx xx", lowercase hex.
std::optional<DumpLine> ParseDumpLine(const std::string& line)
{
    std::vector<std::string> words;
    size_t at = 0;
    // Splits at every single space, so a doubled or trailing space makes an extra empty word and
    // the count is no longer six.
    for (size_t space; (space = line.find(' ', at)) != std::string::npos; at = space + 1)
        words.push_back(line.substr(at, space - at));
    words.push_back(line.substr(at));
    if (words.size() != 6 || !AllOf(words[0], isdigit) || !AllOf(words[1], isdigit))
        return std::nullopt;
    DumpLine parsed{std::stoull(words[0]), ULONG(std::stoul(words[1])), 0};
    for (int b = 0; b < 4; ++b) {
        const std::string& hex = words[size_t(2 + b)];
        if (hex.size() != 2 || !AllOf(hex, isxdigit) || hex != std::string{char(tolower(hex[0])), char(tolower(hex[1]))})
            return std::nullopt;
        // Byte b lands in bits 8*b and up: "c5 07 00 00" gives 0xC5 | 0x07 << 8, which is
        // 0x000007C5.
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
    // Read once, so that all four offsets count from the same moment.
    ULONG base = Now(c);
    const Line sent[] = {{0, 0x00403090}, {40, 0x00003080}, {20, 0x000007C5}, {0, 0x7F6407B0}};
    // Order of delivery is by time stamp, and by order of sending where stamps are equal: offsets
    // 0, 40, 20, 0 come out as 0, 0, 20, 40, with sent[3] after sent[0].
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
        // Both times are on one clock, so a message stamped 1500 must show at least 1500000
        // microseconds: it may be late but not early.
        EXPECT_GE(line->us, uint64_t(line->stamp) * 1000);
    }
    midiseam::Reset();
    std::remove(path.c_str());
}

TEST_F(OutputsTest, JackPortReceivesTheMessages)
{
    QUORVEL_NEED(testsupport::MissingJackServer());
    // The process id keeps test runs going on at the same time from using one client name.
    std::string client = "midi_tests_" + std::to_string(getpid());
    testsupport::Process monitor({"jack_midi_dump", client});
    ASSERT_TRUE(monitor.Started());

    ScopedEnv output("MIDI_OUTPUT", ("jack:" + client).c_str());
    // This one deadline covers both the wait for the port and the reading of the monitor's lines
    // further down.
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    std::string first;
    while (std::chrono::steady_clock::now() < giveUp) {
        // The monitor's port appears some time after its process starts. Each Reset makes the
        // service look for the named port again; until it is found another output comes first.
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
        // 0x77 fills the unused third byte of two-byte messages. If it were sent on, C3 05 would
        // arrive as C3 05 77 and the comparison below would fail.
        MESSAGE m = Message(c.app, Now(c), BYTE(bytes[0]), BYTE(bytes[1]), bytes.size() > 2 ? BYTE(bytes[2]) : 0x77);
        ASSERT_EQ(MIDISendMessages(&m, 1, 0), MIDI_SUCCESS);
    }
    // Program Change and Channel Pressure go out with one data byte only.
    for (const auto& bytes : sent) {
        std::optional<testsupport::JackDumpEvent> got;
        // Lines that do not parse as an event are skipped.
        while (!got) {
            auto line = monitor.ReadLine(giveUp);
            ASSERT_TRUE(line.has_value()) << "jack_midi_dump printed nothing more";
            got = testsupport::ParseJackDumpLine(*line);
        }
        EXPECT_EQ(got->bytes, bytes);
    }
}

// Waits until the JACK server lists the port, at most kTimeoutMs.
bool JackPortListed(const std::string& port)
{
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    while (std::chrono::steady_clock::now() < giveUp) {
        std::string listed;
        testsupport::RunTool({"jack_lsp"}, &listed);
        // The newline makes the match run to the end of the listed name, so "x:input" is not found
        // in "x:input_2".
        if (listed.find(port + "\n") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Returns the list's size when the name is absent, so callers compare the result with size() to
// tell whether it is listed.
size_t IndexOf(const std::vector<MIDIINSTANCEINFO>& instances, const std::string& name)
{
    for (size_t i = 0; i < instances.size(); ++i)
        if (NameOf(instances[i]) == name)
            return i;
    return instances.size();
}

// Unless MIDI_OUTPUT names a JACK port, the JACK ports are listed on a
// thread of their own (opening the listing client takes tens of
// milliseconds): the service answers at once meanwhile, and the ports join
// the list when found, after the outputs listed before them and before the
// application instances made meanwhile.
TEST_F(OutputsTest, JackPortsJoinTheListWithoutHoldingUpTheFirstCall)
{
    QUORVEL_NEED(testsupport::MissingJackServer());
    std::string client = "midi_tests_" + std::to_string(getpid());
    testsupport::Process monitor({"jack_midi_dump", client});
    ASSERT_TRUE(monitor.Started());
    std::string port = client + ":input";
    // The port has to exist before the service starts; otherwise its absence from the first list
    // would prove nothing about the hold.
    ASSERT_TRUE(JackPortListed(port));

    ScopedEnv output("MIDI_OUTPUT", "synth");
    // Set before the Reset, so the discovery cannot finish before the first list is taken.
    midiseam::HoldPortDiscovery(true);
    midiseam::Reset();
    // Called on another thread so that the wait for it can be bounded.
    auto firstCall = std::async(std::launch::async, [] { return Instances(); });
    ASSERT_EQ(firstCall.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the first call waited for the JACK ports";
    std::vector<MIDIINSTANCEINFO> before = firstCall.get();
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(NameOf(before[0]), "Synthesizer");
    EXPECT_EQ(IndexOf(before, port), before.size()) << "listed while its listing was held";

    char name[MIDI_NAME_LENGTH] = "Quorvel_Midi";
    MINSTANCE app = 0;
    // Made while the ports are still held back, so its place after the late JACK port can be
    // checked at the end.
    ASSERT_EQ(MIDICreateInstance(ClassNumber("Application"), &app, name, 0), MIDI_SUCCESS);
    EXPECT_FALSE(midiseam::WaitForOutputsReady(0)) << "ready while the JACK ports were not listed";
    midiseam::HoldPortDiscovery(false);
    ASSERT_TRUE(midiseam::WaitForOutputsReady(kTimeoutMs));

    std::vector<MIDIINSTANCEINFO> after = Instances();
    size_t at = IndexOf(after, port);
    ASSERT_LT(at, after.size()) << "the JACK port did not join the list";
    EXPECT_EQ(after[at].ulClassNumber, ClassNumber("Hardware"));
    EXPECT_EQ(after[at].ulAttributes & MIDI_INST_ATTR_CAN_RECV, MIDI_INST_ATTR_CAN_RECV);
    // Outputs already listed must keep both index and instance number, since a program may have
    // stored either.
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(after[i].minstance, before[i].minstance) << "instance " << i << " moved";
    EXPECT_GE(at, before.size());
    EXPECT_LT(at, IndexOf(after, "Quorvel_Midi"));
}

} // namespace
