/*
 * Wraps the service's C interface for the tests: lists come back as vectors, and messages are
 * built and sent by value. Connect looks up both classes, links an application instance to the
 * first hardware instance and starts the clock. Now reads that clock through the pointer Connect
 * obtained, so it needs a Connection made since the last reset.
 */
#include "support.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace miditest {

namespace {

// Asks for the count, then fills a list of that size. The count starts at 0, so a query that
// leaves it untouched yields an empty list.
template <typename Info>
std::vector<Info> Query(ULONG (*count)(PULONG, ULONG), ULONG (*fill)(ULONG, Info*, ULONG))
{
    ULONG n = 0;
    count(&n, 0);
    std::vector<Info> list(n);
    fill(n, list.data(), 0);
    return list;
}

} // namespace

std::vector<MIDICLASSINFO> Classes()
{
    return Query<MIDICLASSINFO>(MIDIQueryNumClasses, MIDIQueryClassList);
}

std::vector<MIDIINSTANCEINFO> Instances()
{
    return Query<MIDIINSTANCEINFO>(MIDIQueryNumInstances, MIDIQueryInstanceList);
}

ULONG ClassNumber(const char* name)
{
    for (const auto& c : Classes())
        if (strcasecmp(c.szmClassName, name) == 0)
            return c.ulClassNumber;
    return 0;
}

Connection Connect(const char* name)
{
    Connection c;
    char buffer[MIDI_NAME_LENGTH] = {};
    // The zeroed buffer and the spare byte keep a longer name terminated after the cut.
    std::strncpy(buffer, name, sizeof buffer - 1);
    MIDICreateInstance(ClassNumber("Application"), &c.app, buffer, 0);
    ULONG hardwareClass = ClassNumber("Hardware");
    for (const auto& i : Instances())
        if (i.ulClassNumber == hardwareClass) {
            c.hardware = i.minstance;
            break;
        }
    MIDIAddLink(c.app, c.hardware, 0, 0);
    MIDIEnableInstance(c.hardware, 1);
    ULONG maxSysex = 0;
    MIDISETUP setup = {};
    setup.ulStructLength = 28;
    setup.pulMaxRTSysexLength = &maxSysex;
    setup.ppulMIDICurrentTime = &c.time;
    MIDISetup(&setup, 0);
    MIDITimer(MIDI_START_TIMER, 0);
    return c;
}

ULONG Now(const Connection& c)
{
    return MIDIReadTime(c.time);
}

MESSAGE Message(MINSTANCE source, ULONG time, BYTE status, BYTE data1, BYTE data2, BYTE data3)
{
    MESSAGE m = {};
    m.ulSourceInstance = source;
    m.ulTime = time;
    m.msg.abData[0] = status;
    m.msg.abData[1] = data1;
    m.msg.abData[2] = data2;
    m.msg.abData[3] = data3;
    return m;
}

ULONG Send(MESSAGE message)
{
    return MIDISendMessages(&message, 1, 0);
}

// An optional keeps a variable that was unset apart from one that was empty, so the destructor
// restores either.
ScopedEnv::ScopedEnv(const char* name, const char* value) : m_name(name)
{
    if (const char* old = std::getenv(name))
        m_old = old;
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (m_old)
        setenv(m_name.c_str(), m_old->c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

// Creates nothing, and the same leaf gives the same path within a process: "dump.txt" in process
// 42 without TMPDIR is /tmp/midi_tests_42_dump.txt.
std::string TempPath(const std::string& leaf)
{
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/midi_tests_" + std::to_string(getpid()) + "_" + leaf;
}

} // namespace miditest
