// What a program does to play, for the benchmarks that drive the MIDI
// service directly: an application instance linked to the first hardware
// instance (enabled), and the clock started.
#pragma once

#include <midisvc.h>

#include <strings.h>

#include <vector>

namespace bench {

struct Connection {
    MINSTANCE app = 0;
    ULONG* time = nullptr;
};

inline Connection Connect()
{
    Connection c;
    ULONG count = 0;
    MIDIQueryNumClasses(&count, 0);
    std::vector<MIDICLASSINFO> classes(count);
    MIDIQueryClassList(count, classes.data(), 0);
    ULONG appClass = 0, hwClass = 0;
    for (const auto& k : classes) {
        if (strcasecmp(k.szmClassName, "Application") == 0)
            appClass = k.ulClassNumber;
        if (strcasecmp(k.szmClassName, "Hardware") == 0)
            hwClass = k.ulClassNumber;
    }
    char name[MIDI_NAME_LENGTH] = "Bench";
    MIDICreateInstance(appClass, &c.app, name, 0);
    MIDIQueryNumInstances(&count, 0);
    std::vector<MIDIINSTANCEINFO> instances(count);
    MIDIQueryInstanceList(count, instances.data(), 0);
    for (const auto& i : instances)
        if (i.ulClassNumber == hwClass) {
            MIDIAddLink(c.app, i.minstance, 0, 0);
            MIDIEnableInstance(i.minstance, 1);
            break;
        }
    MIDISETUP setup = {};
    setup.ulStructLength = 28;
    setup.ppulMIDICurrentTime = &c.time;
    MIDISetup(&setup, 0);
    MIDITimer(MIDI_START_TIMER, 0);
    return c;
}

} // namespace bench
