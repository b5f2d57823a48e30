// Helpers shared by the MIDI service's tests.
#pragma once

#include <midisvc.h>
#include <testing/midi_seam.h>

#include <optional>
#include <string>
#include <vector>

namespace miditest {

std::vector<MIDICLASSINFO> Classes();
std::vector<MIDIINSTANCEINFO> Instances();
// Class number by name, without regard to letter case; 0 when absent.
ULONG ClassNumber(const char* name);

// What a program does to play: its application instance linked to the
// first instance of the hardware class (enabled), the clock running.
struct Connection {
    MINSTANCE app = 0;
    MINSTANCE hardware = 0;
    ULONG* time = nullptr;
};
Connection Connect(const char* name = "Quorvel_Midi");

ULONG Now(const Connection& c);

MESSAGE Message(MINSTANCE source, ULONG time, BYTE status, BYTE data1, BYTE data2 = 0, BYTE data3 = 0);
ULONG Send(MESSAGE message);

// Sets or unsets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// A fresh file name in the test's temporary folder.
std::string TempPath(const std::string& leaf);

} // namespace miditest

