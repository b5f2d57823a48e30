// A JACK MIDI source of the tests' own: a client with one MIDI output port,
// whose messages are written at chosen frame times, as an instrument (or
// another program) writes into the program's input.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class JackMidiSource {
public:
    explicit JackMidiSource(const std::string& clientName);
    ~JackMidiSource();
    JackMidiSource(const JackMidiSource&) = delete;
    JackMidiSource& operator=(const JackMidiSource&) = delete;

    // Whether the client and its port are there.
    bool Ready() const;
    // "client:out", as JACK knows the port.
    std::string PortName() const;
    // The server's frame time now.
    long Now() const;

    // Writes a message at a frame time, in the cycle that holds it; one
    // already past is written at the start of the next cycle. Messages go
    // out in the order given, a cycle's room permitting (what does not fit
    // waits for the next).
    void Send(long frame, const std::vector<unsigned char>& bytes);
    // The same, as soon as possible.
    void SendNow(const std::vector<unsigned char>& bytes);
    // Waits until everything given was written, at most timeoutMs.
    bool WaitWritten(int timeoutMs);
    // How many were written since the start.
    long Written() const;

    bool Connect(const std::string& destination);
    bool Disconnect(const std::string& destination);
    // Closes the client: its port goes away.
    void Close();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// Whether a port of this name exists on the server, waited for up to
// timeoutMs.
bool WaitForJackPort(const std::string& name, int timeoutMs);

} // namespace testsupport
