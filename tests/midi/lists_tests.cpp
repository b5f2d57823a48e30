// Classes, instances and links of the MIDI service, and its error codes.
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace miditest;

namespace {

// Drives the service's query, create, delete, link, enable, send and setup calls and compares the
// lists and return codes with what the test laid out. Classes and instances come from
// midiseam::Configure or UseCaptureOutput, handles are then looked up through the queries, and
// messages are followed through to what midiseam::TakeDelivered returns. The calls take no
// context, so all tests share one service state: every test lays out its own first and ends with
// midiseam::Reset(). LayoutTest varies the layout, ErrorCodeTest applies a single table row to a
// fresh World, and LinkTest follows deliveries between one application and two hardware instances.
constexpr ULONG kCanRecv = MIDI_INST_ATTR_CAN_RECV;

// An instance names its class by position in classes, counted from 0: in the "usual" layout
// {"Capture", 1, kCanRecv} belongs to "Hardware". The text in what also becomes the test's name.
struct Layout {
    const char* what;
    std::vector<std::string> classes;
    std::vector<midiseam::InstanceSpec> instances;
};

void PrintTo(const Layout& layout, std::ostream* os)
{
    *os << layout.what;
}

class LayoutTest : public ::testing::TestWithParam<Layout> {
protected:
    void TearDown() override { midiseam::Reset(); }
};

// Both lists must come back in the order they were laid out, since entries are compared by
// position.
TEST_P(LayoutTest, ListsClassesAndInstancesAsLaidOut)
{
    const Layout& layout = GetParam();
    midiseam::Configure(layout.classes, layout.instances);

    auto classes = Classes();
    // Has to be fatal: the loop below, and the look-up by classIndex further down, index one list
    // by the other's size.
    ASSERT_EQ(classes.size(), layout.classes.size());
    for (size_t i = 0; i < classes.size(); ++i) {
        EXPECT_STREQ(classes[i].szmClassName, layout.classes[i].c_str());
        // Compares each class only with those before it, which covers every pair once.
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(classes[i].ulClassNumber, classes[j].ulClassNumber);
    }

    auto instances = Instances();
    ASSERT_EQ(instances.size(), layout.instances.size());
    for (size_t i = 0; i < instances.size(); ++i) {
        const auto& spec = layout.instances[i];
        EXPECT_STREQ(instances[i].szmInstanceName, spec.name.c_str());
        // The class numbers are the service's own choice, so the expected one is read from the
        // class list just checked instead of being written into the layout.
        EXPECT_EQ(instances[i].ulClassNumber, classes[spec.classIndex].ulClassNumber);
        EXPECT_EQ(instances[i].ulAttributes, spec.ulAttributes);
        EXPECT_NE(instances[i].minstance, 0u);
        EXPECT_EQ(instances[i].ulNumLinks, 0u);
    }
}

// Creation may only add at the end: the new entry is looked for at the back, with no attributes,
// and its handle must differ from all earlier ones.
TEST_P(LayoutTest, CreatedInstanceIsAppendedUnderItsName)
{
    const Layout& layout = GetParam();
    midiseam::Configure(layout.classes, layout.instances);
    ULONG appClass = ClassNumber("Application");
    char name[MIDI_NAME_LENGTH] = "Quorvel_Midi";
    MINSTANCE app = 0;
    // A class number of 0 means that the look-up found no such class, as with the layout that has
    // only "Hardware". The refused call must leave the list as long as it was, one entry in that
    // layout.
    if (appClass == 0) {
        // What a program looking for the class by name would then pass.
        EXPECT_EQ(MIDICreateInstance(0, &app, name, 0), MIDIERR_INVALID_CLASS);
        EXPECT_EQ(Instances().size(), layout.instances.size());
        return;
    }
    ASSERT_EQ(MIDICreateInstance(appClass, &app, name, 0), MIDI_SUCCESS);
    auto instances = Instances();
    ASSERT_EQ(instances.size(), layout.instances.size() + 1);
    EXPECT_EQ(instances.back().minstance, app);
    EXPECT_EQ(instances.back().ulClassNumber, appClass);
    EXPECT_EQ(instances.back().ulAttributes, 0u);
    EXPECT_STREQ(instances.back().szmInstanceName, "Quorvel_Midi");
    // Stops one short of the end, because the last entry is the new instance itself and would
    // equal app.
    for (size_t i = 0; i + 1 < instances.size(); ++i)
        EXPECT_NE(instances[i].minstance, app);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutTest,
    ::testing::Values(Layout{"usual", {"Application", "Hardware"}, {{"Capture", 1, kCanRecv}}},
                      Layout{"other letter cases", {"HARDWARE", "application"}, {{"Out", 0, kCanRecv}}},
                      Layout{"hardware not first",
                             {"Application", "Hardware"},
                             {{"Some app", 0, 0}, {"Out A", 1, kCanRecv}, {"Out B", 1, kCanRecv}}},
                      Layout{"no hardware instance", {"Application", "Hardware"}, {}},
                      Layout{"no application class", {"Hardware"}, {{"Out", 0, kCanRecv}}}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter's name, so
        // "hardware not first" becomes "hardware_not_first". The names must stay distinct after
        // this replacement.
        std::string name = info.param.what;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(Lists, ShortListsAreFilledOnlyAsFarAsAsked)
{
    midiseam::Configure({"Application", "Hardware"}, {{"A", 1, kCanRecv}, {"B", 1, kCanRecv}});
    // Zeroed so that an untouched entry can be told from a filled one: handles and class numbers
    // in use are never 0 in these tests.
    MIDIINSTANCEINFO list[3] = {};
    ASSERT_EQ(MIDIQueryInstanceList(1, list, 0), MIDI_SUCCESS);
    EXPECT_STREQ(list[0].szmInstanceName, "A");
    EXPECT_EQ(list[1].minstance, 0u);
    MIDICLASSINFO classes[3] = {};
    // The opposite case: room for three where only two classes exist. The call still succeeds and
    // leaves the third entry zero.
    ASSERT_EQ(MIDIQueryClassList(3, classes, 0), MIDI_SUCCESS);
    EXPECT_STREQ(classes[1].szmClassName, "Hardware");
    EXPECT_EQ(classes[2].ulClassNumber, 0u);
    midiseam::Reset();
}

TEST(Lists, NameIsReadFromAZeroPaddedBufferOf32Bytes)
{
    midiseam::UseCaptureOutput();
    // 32 bytes, none of them zero: the name ends with the buffer, and the
    // listed name keeps its terminating zero.
    char name[MIDI_NAME_LENGTH];
    std::memset(name, 'x', sizeof name);
    MINSTANCE app = 0;
    ASSERT_EQ(MIDICreateInstance(ClassNumber("Application"), &app, name, 0), MIDI_SUCCESS);
    auto instances = Instances();
    // Of the 32 bytes passed in, 31 are kept and the last place goes to the terminating zero.
    EXPECT_EQ(std::string(instances.back().szmInstanceName), std::string(MIDI_NAME_LENGTH - 1, 'x'));
    midiseam::Reset();
}

// A fixture of the usual layout with an application instance, to apply
// one call to and check its code.
struct World {
    MINSTANCE app = 0;
    MINSTANCE hardware = 0;
    ULONG appClass = 0;
    ULONG hardwareClass = 0;
};

// The call gets the fixture's World by reference, because handles and class numbers are known only
// once SetUp has run, long after the table was built. Only the code it returns is compared.
struct ErrorCase {
    const char* what;
    std::function<ULONG(World&)> call;
    ULONG expected;
};

void PrintTo(const ErrorCase& c, std::ostream* os)
{
    *os << c.what;
}

class ErrorCodeTest : public ::testing::TestWithParam<ErrorCase> {
protected:
    void SetUp() override
    {
        midiseam::UseCaptureOutput();
        w.appClass = ClassNumber("Application");
        w.hardwareClass = ClassNumber("Hardware");
        // Read before the application instance is created. That one is appended, so the first
        // entry is the output's own.
        w.hardware = Instances()[0].minstance;
        char name[MIDI_NAME_LENGTH] = "App";
        ASSERT_EQ(MIDICreateInstance(w.appClass, &w.app, name, 0), MIDI_SUCCESS);
    }
    void TearDown() override { midiseam::Reset(); }
    World w;
};

TEST_P(ErrorCodeTest, ReturnsItsCode)
{
    EXPECT_EQ(GetParam().call(w), GetParam().expected);
}

constexpr MINSTANCE kUnknown = 0xDEAD;

// Drops the first call's result, since the row LinkOnce already checks it; the code that counts is
// the second one's.
ULONG LinkTwice(World& w)
{
    MIDIAddLink(w.app, w.hardware, 0, 0);
    return MIDIAddLink(w.app, w.hardware, 0, 0);
}

// The first deletion is checked by the row DeleteApplication. After it the handle must be unknown,
// not merely disallowed.
ULONG DeleteTwice(World& w)
{
    MIDIDeleteInstance(w.app, 0);
    return MIDIDeleteInstance(w.app, 0);
}

// Both data bytes are 0x40, below 0x80 and so valid in MIDI, which leaves the status byte as the
// only reason for a refusal.
ULONG SendStatus(World& w, BYTE status)
{
    return Send(Message(w.app, 0, status, 0x40, 0x40));
}

ULONG SetupWithLength(ULONG length)
{
    ULONG* time = nullptr;
    // The other fields stay zero, so a setup without pulMaxRTSysexLength has to succeed as well
    // when its length is accepted.
    MIDISETUP setup = {};
    setup.ulStructLength = length;
    setup.ppulMIDICurrentTime = &time;
    return MIDISetup(&setup, 0);
}

// An unknown handle gives MIDIERR_INVALID_INSTANCE, while a known one of the wrong kind gives
// MIDIERR_NOT_ALLOWED. The status rows sit at the edges of the channel messages: 0xEF is taken and
// 0xF0 refused, as is 0x45, which has no status bit. For the setup length, 28 and the native size
// pass and 27 does not.
INSTANTIATE_TEST_SUITE_P(
    Calls, ErrorCodeTest,
    ::testing::Values(
        ErrorCase{"LinkOnce", [](World& w) { return MIDIAddLink(w.app, w.hardware, 0, 0); }, MIDI_SUCCESS},
        ErrorCase{"LinkTwice", LinkTwice, MIDIERR_DUPLICATE_LINK},
        ErrorCase{"LinkUnknownSource", [](World& w) { return MIDIAddLink(kUnknown, w.hardware, 0, 0); },
                  MIDIERR_INVALID_INSTANCE},
        ErrorCase{"LinkUnknownTarget", [](World& w) { return MIDIAddLink(w.app, kUnknown, 0, 0); },
                  MIDIERR_INVALID_INSTANCE},
        ErrorCase{"LinkToNoInstance", [](World& w) { return MIDIAddLink(w.app, 0, 0, 0); }, MIDIERR_INVALID_INSTANCE},
        ErrorCase{"LinkToApplication", [](World& w) { return MIDIAddLink(w.hardware, w.app, 0, 0); },
                  MIDIERR_NOT_ALLOWED},
        ErrorCase{"LinkOtherSlot", [](World& w) { return MIDIAddLink(w.app, w.hardware, 1, 0); },
                  MIDIERR_INVALID_PARAMETER},
        ErrorCase{"UnlinkNotLinked", [](World& w) { return MIDIRemoveLink(w.app, w.hardware, 0, 0); },
                  MIDIERR_NO_SUCH_LINK},
        ErrorCase{"UnlinkUnknown", [](World& w) { return MIDIRemoveLink(w.app, kUnknown, 0, 0); },
                  MIDIERR_INVALID_INSTANCE},
        ErrorCase{"EnableHardware", [](World& w) { return MIDIEnableInstance(w.hardware, 1); }, MIDI_SUCCESS},
        ErrorCase{"EnableUnknown", [](World&) { return MIDIEnableInstance(kUnknown, 1); }, MIDIERR_INVALID_INSTANCE},
        ErrorCase{"EnableApplication", [](World& w) { return MIDIEnableInstance(w.app, 1); }, MIDIERR_NOT_ALLOWED},
        ErrorCase{"DisableUnknown", [](World&) { return MIDIDisableInstance(kUnknown, 1); },
                  MIDIERR_INVALID_INSTANCE},
        ErrorCase{"DeleteApplication", [](World& w) { return MIDIDeleteInstance(w.app, 0); }, MIDI_SUCCESS},
        ErrorCase{"DeleteTwice", DeleteTwice, MIDIERR_INVALID_INSTANCE},
        ErrorCase{"DeleteHardware", [](World& w) { return MIDIDeleteInstance(w.hardware, 0); }, MIDIERR_NOT_ALLOWED},
        ErrorCase{"CreateUnknownClass",
                  [](World&) {
                      MINSTANCE i = 0;
                      return MIDICreateInstance(0xBEEF, &i, "x", 0);
                  },
                  MIDIERR_INVALID_CLASS},
        ErrorCase{"CreateHardware",
                  [](World& w) {
                      // The class exists here, unlike in the row above, so the refusal is about
                      // who may create in it.
                      MINSTANCE i = 0;
                      return MIDICreateInstance(w.hardwareClass, &i, "x", 0);
                  },
                  MIDIERR_NOT_ALLOWED},
        ErrorCase{"CreateWithoutName",
                  [](World& w) {
                      MINSTANCE i = 0;
                      return MIDICreateInstance(w.appClass, &i, nullptr, 0);
                  },
                  MIDIERR_INVALID_PARAMETER},
        ErrorCase{"SendFromUnknown", [](World&) { return Send(Message(kUnknown, 0, 0x90, 0x40, 0x40)); },
                  MIDIERR_INVALID_INSTANCE},
        ErrorCase{"SendNoteOn", [](World& w) { return SendStatus(w, 0x90); }, MIDI_SUCCESS},
        ErrorCase{"SendPitchBend", [](World& w) { return SendStatus(w, 0xEF); }, MIDI_SUCCESS},
        ErrorCase{"SendDataByteAsStatus", [](World& w) { return SendStatus(w, 0x45); }, MIDIERR_INVALID_PARAMETER},
        ErrorCase{"SendSystemMessage", [](World& w) { return SendStatus(w, 0xF0); }, MIDIERR_INVALID_PARAMETER},
        ErrorCase{"SendNothing", [](World&) { return MIDISendMessages(nullptr, 1, 0); }, MIDIERR_INVALID_PARAMETER},
        ErrorCase{"TimerUnknownAction", [](World&) { return MIDITimer(3, 0); }, MIDIERR_INVALID_PARAMETER},
        ErrorCase{"TimerStopWhileStopped", [](World&) { return MIDITimer(MIDI_STOP_TIMER, 0); },
                  MIDIERR_TIMER_NOT_RUNNING},
        ErrorCase{"SetupOf28Bytes", [](World&) { return SetupWithLength(28); }, MIDI_SUCCESS},
        ErrorCase{"SetupOfNativeSize", [](World&) { return SetupWithLength(sizeof(MIDISETUP)); }, MIDI_SUCCESS},
        ErrorCase{"SetupOfOtherSize", [](World&) { return SetupWithLength(27); }, MIDIERR_INVALID_PARAMETER},
        ErrorCase{"QueryIntoNothing", [](World&) { return MIDIQueryNumInstances(nullptr, 0); },
                  MIDIERR_INVALID_PARAMETER},
        ErrorCase{"ListIntoNothing", [](World&) { return MIDIQueryClassList(2, nullptr, 0); },
                  MIDIERR_INVALID_PARAMETER}),
    [](const auto& info) { return std::string(info.param.what); });

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        midiseam::Configure({"Application", "Hardware"}, {{"A", 1, kCanRecv}, {"B", 1, kCanRecv}});
        a = Instances()[0].minstance;
        b = Instances()[1].minstance;
        c = Connect();
        // The tests below count on Connect having picked A and left B unlinked and disabled.
        ASSERT_EQ(c.hardware, a);
    }
    void TearDown() override { midiseam::Reset(); }

    // Sends one message due now and returns the instances that got it.
    std::vector<MINSTANCE> Targets()
    {
        // Nothing waits for the delivery, so the tests rely on a message due now having been
        // played by the time the call returns. Taking the deliveries also empties the capture, so
        // each call sees its own message only.
        EXPECT_EQ(Send(Message(c.app, 0, 0x90, 60, 100)), MIDI_SUCCESS);
        std::vector<MINSTANCE> targets;
        for (const auto& d : midiseam::TakeDelivered())
            targets.push_back(d.target);
        return targets;
    }

    ULONG LinksOf(MINSTANCE instance)
    {
        for (const auto& i : Instances())
            if (i.minstance == instance)
                return i.ulNumLinks;
        // No real link count, so a missing instance cannot pass for one with 0 links.
        return 0xFFFFFFFF;
    }

    MINSTANCE a = 0, b = 0;
    Connection c;
};

// Link and enabled state are independent, and a target needs both. The steps change one at a time:
// B linked only, B enabled too, A disabled, B unlinked, A enabled again.
TEST_F(LinkTest, MessagesReachEveryEnabledLinkedTarget)
{
    EXPECT_EQ(Targets(), std::vector<MINSTANCE>{a});
    EXPECT_EQ(MIDIAddLink(c.app, b, 0, 0), MIDI_SUCCESS);
    EXPECT_EQ(LinksOf(c.app), 2u);
    EXPECT_EQ(Targets(), std::vector<MINSTANCE>{a}) << "B is linked but not enabled";
    EXPECT_EQ(MIDIEnableInstance(b, 1), MIDI_SUCCESS);
    EXPECT_EQ(Targets(), (std::vector<MINSTANCE>{a, b}));
    EXPECT_EQ(MIDIDisableInstance(a, 1), MIDI_SUCCESS);
    EXPECT_EQ(Targets(), std::vector<MINSTANCE>{b});
    EXPECT_EQ(MIDIRemoveLink(c.app, b, 0, 0), MIDI_SUCCESS);
    // The link that remains is the one to A: disabling an instance does not remove its links.
    EXPECT_EQ(LinksOf(c.app), 1u);
    // Sending with no enabled target is no error: Targets() still expects MIDI_SUCCESS, and the
    // message goes nowhere.
    EXPECT_EQ(Targets(), std::vector<MINSTANCE>{});
    EXPECT_EQ(MIDIEnableInstance(a, 1), MIDI_SUCCESS);
    // A receives again without a new MIDIAddLink.
    EXPECT_EQ(Targets(), std::vector<MINSTANCE>{a});
}

TEST_F(LinkTest, DeletedInstanceIsGoneWithItsLinks)
{
    ASSERT_EQ(MIDIDeleteInstance(c.app, 0), MIDI_SUCCESS);
    for (const auto& i : Instances())
        EXPECT_NE(i.minstance, c.app);
    // Only the two hardware instances are left; deleting the application does not touch its
    // targets.
    EXPECT_EQ(Instances().size(), 2u);
    EXPECT_EQ(Send(Message(c.app, 0, 0x90, 60, 100)), MIDIERR_INVALID_INSTANCE);
    // The missing source is reported rather than the missing link, which would be
    // MIDIERR_NO_SUCH_LINK.
    EXPECT_EQ(MIDIRemoveLink(c.app, a, 0, 0), MIDIERR_INVALID_INSTANCE);
    EXPECT_TRUE(midiseam::TakeDelivered().empty());

    // A new instance gets a new handle: the old one stays invalid.
    Connection again = Connect("Second");
    EXPECT_NE(again.app, c.app);
    EXPECT_EQ(Send(Message(again.app, 0, 0x90, 60, 100)), MIDI_SUCCESS);
    EXPECT_EQ(midiseam::TakeDelivered().size(), 1u);
}

TEST(Setup, HandsOutOneCounterAndNoSysex)
{
    midiseam::UseCaptureOutput();
    ULONG* first = nullptr;
    ULONG* second = nullptr;
    // Starts at a value other than 0, so that the 0 expected below proves the service wrote it.
    ULONG maxSysex = 1234;
    MIDISETUP setup = {};
    setup.ulStructLength = 28;
    setup.pulMaxRTSysexLength = &maxSysex;
    setup.ppulMIDICurrentTime = &first;
    ASSERT_EQ(MIDISetup(&setup, 0), MIDI_SUCCESS);
    setup.ppulMIDICurrentTime = &second;
    // Lays the service out anew between the two setups: the counter's address must survive this,
    // as a program keeps reading through the pointer it was once given.
    midiseam::UseCaptureOutput();
    ASSERT_EQ(MIDISetup(&setup, 0), MIDI_SUCCESS);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(maxSysex, 0u);
    ULONG version = 0;
    EXPECT_EQ(MIDIQueryVersion(&version), MIDI_SUCCESS);
    EXPECT_NE(version, 0u);
    midiseam::Reset();
}

} // namespace
