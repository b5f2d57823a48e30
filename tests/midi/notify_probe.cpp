// A program that cannot sound, for the notification tests: starts the
// built-in synthesizer twice as its environment says, then once more with
// an audio driver that does not exist (the last thing it has to say), and
// ends as a program ends, through the service's exit handler.
#include "support.h"

#include <cstdlib>

int main()
{
    using namespace miditest;
    for (int start = 0; start < 2; ++start) {
        midiseam::Reset();
        Connect();
        midiseam::WaitForOutputsReady(20000);
    }
    setenv("MIDI_AUDIO", "no-such-driver", 1);
    midiseam::Reset();
    Connect();
    midiseam::WaitForOutputsReady(20000);
    return 0;
}
