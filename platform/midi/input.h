// The service's MIDI input: the ports of the MIDI systems present, what
// arrives on them played at once through the program's application
// instance on the input channel, the notes it holds on, and the queue in
// which the program finds the same messages to record and draw.
//
// Threads and what each owns:
//   - the program's thread (its window thread) opens, reads, changes the
//     channel, ends the notes and closes;
//   - an opener thread per open makes the ports (a JACK client takes tens
//     of milliseconds to open) and hands them over under the lock;
//   - the ports' threads (JACK's process and notification threads,
//     RtMidi's ALSA thread) deliver arrivals and lost sources.
// One lock keeps the channel, the held notes, the ports and the queue's
// producer side; whoever holds it sends and pushes, so the messages reach
// the output and the queue in one order. The reader pops without it.
#pragma once

#include "backend.h"
#include "inputqueue.h"

#include <midisvc.h>

#include <atomic>
#include <bitset>
#include <memory>
#include <mutex>
#include <vector>

namespace midi {

class Input final : public InputSink {
public:
    static Input& get();

    ULONG open(const MIDIINPUTSETUP& setup);
    ULONG setChannel(ULONG channel);
    ULONG endNotes();
    ULONG read(PMESSAGE messages, ULONG max, PULONG read);
    ULONG close();

    void arrive(const Arrival* arrivals, size_t count) override;
    void sourceLost() override;

private:
    Input() = default;

    // Under m_mutex: the Note Offs of the held notes and the end of the
    // sustain pedal, sent and queued.
    void endNotesLocked();
    // Under m_mutex: sends what was gathered in m_outgoing, queues it, and
    // tells the reader when the queue had been read empty.
    void flushLocked();
    void gatherLocked(ULONG message, ULONG arrived);
    void keepHeldLocked(ULONG message);
    void discardUnread();

    std::mutex m_mutex;
    bool m_open = false;
    // Each open has its number; an opener thread of an earlier one hands
    // its ports to nobody.
    uint64_t m_generation = 0;
    MINSTANCE m_source = 0;
    BYTE m_channel = 0;
    std::bitset<128> m_heldNotes; // Note Ons sent on m_channel and not yet ended
    bool m_sustain = false;       // the pedal is down on m_channel
    PFNMIDI_INPUTNOTIFY m_notify = nullptr;
    PVOID m_notifyData = nullptr;
    std::vector<std::unique_ptr<InputPort>> m_ports;
    // Messages to send and queue at the next flush, stamped with their
    // arrival: the one batch of the thread that holds the lock; and the
    // same stamped due now, as they are sent.
    std::vector<MESSAGE> m_outgoing;
    std::vector<MESSAGE> m_sending;

    InputQueue m_queue;
    // Set by the producer when it announced waiting messages, cleared by the
    // reader when it finds the queue empty.
    std::atomic<bool> m_announced{false};
};

} // namespace midi
