// The program's MIDI port against the real service, laid out through its
// test seam: class and instance lookup, the readiness guard, the channel
// messages and the semaphores.
#include <gtest/gtest.h>

#include <midiutil.h>
#include <testing/midi_seam.h>

#include <cstring>
#include <vector>

namespace {

// Runs InitMIDI, the channel message calls and StopMidi on one MIDIPARAMS record and checks what
// the service delivers. A test first lays out classes and instances with midiseam::Configure, or
// calls UseCaptureOutput, because InitMIDI looks them up when it connects. Messages then arrive
// asynchronously, so tests that expect some wait for a number of deliveries before they take and
// compare them. The record, the semaphore handles and the seam's state outlive a single call, so
// the fixture stops the port and resets the seam after a test.
struct Bytes {
    BYTE b[4];
    bool operator==(const Bytes& o) const { return memcmp(b, o.b, 4) == 0; }
};

Bytes BytesOf(ULONG ulMessage)
{
    // The lowest byte comes first, so the status byte lands in b[0]: 0x000010C5 becomes {0xC5,
    // 0x10, 0, 0}.
    return Bytes{{BYTE(ulMessage), BYTE(ulMessage >> 8), BYTE(ulMessage >> 16), BYTE(ulMessage >> 24)}};
}

std::vector<Bytes> DeliveredBytes()
{
    std::vector<Bytes> out;
    for (const auto& d : midiseam::TakeDelivered())
        out.push_back(BytesOf(d.ulMessage));
    return out;
}

class Port : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Tests that call InitMIDI themselves leave fConnected false and stop the port on their
        // own, so it is not stopped a second time here.
        if (fConnected)
            StopMidi(&midi);
        midiseam::Reset();
    }
    void Connect()
    {
        InitMIDI(&midi);
        fConnected = true;
        // Drops whatever connecting may have delivered, so that later counts and comparisons start
        // from an empty list.
        midiseam::TakeDelivered();
    }
    // The braces zero the record, which gives the test that sends before InitMIDI a defined "not
    // ready" state.
    MIDIPARAMS midi{};
    bool fConnected = false;
};

MINSTANCE InstanceNamed(const char* pszName)
{
    // The first query gives the number of instances and the second fills a list of that size. A
    // name that is not found gives 0, which the stop test relies on.
    ULONG ulCount = 0;
    MIDIQueryNumInstances(&ulCount, 0);
    std::vector<MIDIINSTANCEINFO> list(ulCount);
    MIDIQueryInstanceList(ulCount, list.data(), 0);
    for (const auto& info : list)
        if (strncmp(info.szmInstanceName, pszName, MIDI_NAME_LENGTH) == 0)
            return info.minstance;
    return 0;
}

TEST_F(Port, ClassNamesMatchInAnyLetterCase)
{
    // The first number of an instance is an index into the class list, so "Synth" belongs to
    // "hArDwArE".
    midiseam::Configure({"APPLICATION", "hArDwArE"}, {{"Synth", 1, 1}});
    Connect();
    EXPECT_TRUE(midi.fMidiOK);
    EXPECT_NE(midi.minstApplication, 0u);
    EXPECT_EQ(midi.minstHardware, InstanceNamed("Synth"));
    // Channel 5 goes into the low half of the status byte, 0xC0 + 5 = 0xC5, and program 16 is
    // passed on unchanged.
    MidiChangeProgram(&midi, 5, 16);
    ASSERT_TRUE(midiseam::WaitForDeliveries(1, 2000));
    EXPECT_EQ(DeliveredBytes(), (std::vector<Bytes>{{{0xC5, 16, 0, 0}}}));
}

TEST_F(Port, TakesTheFirstInstanceOfTheHardwareClass)
{
    // Class 0 is neither; the first instance belongs to it.
    midiseam::Configure({"Other", "Hardware", "Application"},
                        {{"Foreign", 0, 1}, {"First", 1, 1}, {"Second", 1, 1}});
    Connect();
    EXPECT_TRUE(midi.fMidiOK);
    EXPECT_EQ(midi.minstHardware, InstanceNamed("First"));
    MidiChangeControl(&midi, 0, 7, 100);
    ASSERT_TRUE(midiseam::WaitForDeliveries(1, 2000));
    auto delivered = midiseam::TakeDelivered();
    // An assertion rather than an expectation, since delivered[0] is read next and must exist.
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].target, InstanceNamed("First"));
    EXPECT_EQ(delivered[0].source, midi.minstApplication);
}

TEST_F(Port, WithoutAHardwareInstanceNothingIsDelivered)
{
    midiseam::Configure({"Application", "Hardware"}, {});
    Connect();
    EXPECT_EQ(midi.minstHardware, 0u);
    MidiPanic(&midi);
    EXPECT_TRUE(midiseam::TakeDelivered().empty());
    // An empty delivery list could also mean that a message is still waiting; the pending count
    // rules that out.
    EXPECT_EQ(midiseam::PendingCount(), 0u);
}

TEST_F(Port, HardwareThatCannotReceiveIsNotEnabled)
{
    midiseam::Configure({"Application", "Hardware"}, {{"Mute", 1, 0}});
    Connect();
    // The instance is still found and recorded although it cannot receive; what is missing is the
    // delivery.
    EXPECT_EQ(midi.minstHardware, InstanceNamed("Mute"));
    MidiChangeProgram(&midi, 0, 1);
    EXPECT_TRUE(midiseam::TakeDelivered().empty());
}

// pszCase becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct MissingClass {
    const char* pszCase;
    std::vector<std::string> classes;
};

void PrintTo(const MissingClass& c, std::ostream* os)
{
    *os << c.pszCase;
}

// Joins Port's connection handling and clean-up with a parameter, so GetParam and Connect work in
// one test.
class PortMissingClass : public Port, public ::testing::WithParamInterface<MissingClass> {};

TEST_P(PortMissingClass, StaysNotReadyAndSendsNothing)
{
    midiseam::Configure(GetParam().classes, {});
    Connect();
    EXPECT_FALSE(midi.fMidiOK);
    MidiChangeProgram(&midi, 1, 2);
    MidiChangeControl(&midi, 1, 7, 3);
    MidiPanic(&midi);
    EXPECT_TRUE(midiseam::TakeDelivered().empty());
}

INSTANTIATE_TEST_SUITE_P(Classes, PortMissingClass,
                         ::testing::Values(MissingClass{"NoApplication", {"Hardware"}},
                                           MissingClass{"NoHardware", {"Application"}},
                                           MissingClass{"NoClassAtAll", {}}),
                         [](const auto& info) { return std::string(info.param.pszCase); });

TEST_F(Port, ChannelMessagesBeforeInitSendNothing)
{
    // Connect is not called, so TearDown does not stop a port that was never opened.
    midiseam::UseCaptureOutput();
    // A fresh record: no connection, no time counter to read.
    MidiChangeProgram(&midi, 0, 0);
    MidiChangeControl(&midi, 0, 7, 127);
    MidiPanic(&midi);
    EXPECT_TRUE(midiseam::TakeDelivered().empty());
}

TEST_F(Port, PanicSendsAllNotesOffOnEveryChannelInOrder)
{
    midiseam::UseCaptureOutput();
    Connect();
    MidiPanic(&midi);
    ASSERT_TRUE(midiseam::WaitForDeliveries(16, 2000));
    std::vector<Bytes> expected;
    // Controller 123 is All Notes Off; the status runs from 0xB0 for channel 0 to 0xBF for channel
    // 15.
    for (BYTE ch = 0; ch < 16; ch++)
        expected.push_back({{BYTE(0xB0 + ch), 123, 0, 0}});
    EXPECT_EQ(DeliveredBytes(), expected);
}

// A low byte of 0x80 or more is no data byte: the service refuses it, so
// nothing of it reaches a synthesizer.
TEST_F(Port, ControlChangeCarriesTheLowByteAndAZeroFourthByte)
{
    midiseam::UseCaptureOutput();
    Connect();
    // Three of the six arrive: 0, 0x7F and 0x140, whose low byte is 0x40. The low bytes of 0x1FF
    // and 0xFFFF are 0xFF, and 0x80 is already past the data range.
    const USHORT values[] = {0, 0x7F, 0x1FF, 0xFFFF, 0x140, 0x80};
    for (USHORT us : values)
        MidiChangeControl(&midi, 3, 7, us);
    ASSERT_TRUE(midiseam::WaitForDeliveries(3, 2000));
    std::vector<Bytes> expected;
    for (USHORT us : values)
        if ((us & 0xFF) < 0x80)
            expected.push_back({{0xB3, 7, BYTE(us & 0xFF), 0}});
    EXPECT_EQ(DeliveredBytes(), expected);
}

TEST_F(Port, MessagesAreStampedWithTheCurrentServiceTime)
{
    midiseam::UseCaptureOutput();
    Connect();
    ASSERT_NE(midi.pulMidiTime, nullptr);
    // The two readings enclose the send. Both bounds are inclusive because the counter need not
    // advance between them.
    ULONG ulBefore = MIDIReadTime(midi.pulMidiTime);
    MidiChangeProgram(&midi, 2, 40);
    ULONG ulAfter = MIDIReadTime(midi.pulMidiTime);
    ASSERT_TRUE(midiseam::WaitForDeliveries(1, 2000));
    auto delivered = midiseam::TakeDelivered();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_GE(delivered[0].ulStamp, ulBefore);
    EXPECT_LE(delivered[0].ulStamp, ulAfter);
}

TEST_F(Port, SemaphoresStartInTheirStatesAndAreClosedAfterStop)
{
    midiseam::UseCaptureOutput();
    InitMIDI(&midi);
    // Starts at a value no semaphore here should report, so a query that left it untouched would
    // fail the comparison with 0.
    ULONG ulCount = 99;
    EXPECT_EQ(DosQueryEventSem(hevStartSequencer, &ulCount), (APIRET)NO_ERROR);
    EXPECT_EQ(ulCount, 0u);
    EXPECT_EQ(DosQueryEventSem(hevStopPlayback, &ulCount), (APIRET)NO_ERROR);
    EXPECT_EQ(ulCount, 0u);
    EXPECT_EQ(DosQueryEventSem(hevSequencerStopped, &ulCount), (APIRET)NO_ERROR);
    // Posted from the start, unlike the other two: before any playback the sequencer counts as
    // stopped.
    EXPECT_EQ(ulCount, 1u);

    StopMidi(&midi);
    // The error tells a closed semaphore from one that was merely reset, which would still answer
    // the query.
    for (HEV hev : {hevStartSequencer, hevStopPlayback, hevSequencerStopped})
        EXPECT_EQ(DosQueryEventSem(hev, &ulCount), (APIRET)ERROR_INVALID_HANDLE);
    // The record stays as it was.
    EXPECT_TRUE(midi.fMidiOK);
}

TEST_F(Port, StopRemovesTheApplicationInstance)
{
    midiseam::UseCaptureOutput();
    InitMIDI(&midi);
    EXPECT_EQ(InstanceNamed("Quorvel_Midi"), midi.minstApplication);
    StopMidi(&midi);
    EXPECT_EQ(InstanceNamed("Quorvel_Midi"), 0u);
}

} // namespace
