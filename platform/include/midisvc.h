// The real-time MIDI service: classes, instances, links, a millisecond clock
// and timed delivery of MIDI messages from a source instance along its links
// to the enabled hardware instances.
//
// Classes: "Application" (instances created by name, the sources) and
// "Hardware" (one instance per real output, attribute bit 0 set). Which
// outputs exist is the service's own setting, read from its environment:
//   MIDI_OUTPUT     synth (default) | alsa:NAME | jack:NAME | dump:FILE | none
//   MIDI_SOUNDFONT  SoundFont of the built-in synthesizer
//   MIDI_AUDIO      FluidSynth audio driver name, or file:PATH (WAV)
//   MIDI_AUDIO_PERIOD_SIZE, MIDI_AUDIO_PERIODS  audio buffering of the synth
//   MIDI_INPUT      unset (ports, nothing connected) | jack:NAME | alsa:NAME | all | none
// A setting not in the environment is taken from the settings file
// (quorvel.conf in the XDG configuration folders), if it has one.
// Every call returns a result code (MIDI_SUCCESS on success) and never throws.
#pragma once

#include "os2def.h"

typedef ULONG MINSTANCE;
typedef MINSTANCE* PMINSTANCE;

#define MIDI_SUCCESS 0
#define MIDIERR_INVALID_PARAMETER 5
#define MIDIERR_INVALID_INSTANCE 6
#define MIDIERR_INVALID_CLASS 7
#define MIDIERR_NOT_ALLOWED 8
#define MIDIERR_NO_MEMORY 9
#define MIDIERR_DUPLICATE_LINK 10
#define MIDIERR_NO_SUCH_LINK 11
#define MIDIERR_TIMER_NOT_RUNNING 12

#define MIDI_NAME_LENGTH 32

// Instance attribute bit 0: the instance is a hardware output that can be enabled.
#define MIDI_INST_ATTR_CAN_RECV 0x00000001

typedef struct _MIDICLASSINFO {
    ULONG ulStructLength;
    ULONG ulClassNumber;
    ULONG ulNumSlots;
    ULONG ulAttributes;
    CHAR szmClassName[MIDI_NAME_LENGTH];
} MIDICLASSINFO, *PMIDICLASSINFO;

typedef struct _MIDIINSTANCEINFO {
    ULONG ulStructLength;
    MINSTANCE minstance;
    ULONG ulClassNumber;
    ULONG ulNumLinks;
    ULONG ulAttributes;
    CHAR szmInstanceName[MIDI_NAME_LENGTH];
} MIDIINSTANCEINFO, *PMIDIINSTANCEINFO;

// A MIDI message packed into 32 bits: status byte lowest, then the data bytes.
typedef union _MIDIPACKED {
    ULONG ulMessage;
    struct {
        BYTE bStatus;
        BYTE abData[3];
    } bytes;
    BYTE abData[4];
} MIDIPACKED;

typedef struct _MESSAGE {
    ULONG ulSourceInstance;
    ULONG ulTime;  // due time on the service clock, ms
    ULONG ulTrack; // always 0
    MIDIPACKED msg;
} MESSAGE, *PMESSAGE;

typedef void (*PFNMIDI_NOTIFYCALLBACK)(ULONG);

typedef struct _MIDISETUP {
    ULONG ulStructLength; // 28 (the record's size where pointers are 32 bits) or sizeof(MIDISETUP)
    PULONG pulMaxRTSysexLength;
    PULONG* ppulMIDICurrentTime;
    ULONG ulFlags;
    PFNMIDI_NOTIFYCALLBACK pfnMIDI_NotifyCallback;
    HWND hwndCallback;
    ULONG hqueueCallback;
} MIDISETUP, *PMIDISETUP;

#define MIDI_START_TIMER 1
#define MIDI_STOP_TIMER 2

ULONG MIDIQueryVersion(PULONG pulVersion);
ULONG MIDIQueryNumClasses(PULONG pulNumClasses, ULONG ulFlags);
ULONG MIDIQueryClassList(ULONG ulNumClasses, PMIDICLASSINFO paClassInfo, ULONG ulFlags);
ULONG MIDIQueryNumInstances(PULONG pulNumInstances, ULONG ulFlags);
ULONG MIDIQueryInstanceList(ULONG ulNumInstances, PMIDIINSTANCEINFO paInstanceInfo, ULONG ulFlags);
ULONG MIDICreateInstance(ULONG ulClassNumber, PMINSTANCE pminstance, PCSZ pszName, ULONG ulFlags);
ULONG MIDIDeleteInstance(MINSTANCE minstance, ULONG ulFlags);
ULONG MIDIEnableInstance(MINSTANCE minstance, ULONG ulFlags);
ULONG MIDIDisableInstance(MINSTANCE minstance, ULONG ulFlags);
ULONG MIDIAddLink(MINSTANCE minstanceSource, MINSTANCE minstanceTarget, ULONG ulSlotNumber, ULONG ulFlags);
ULONG MIDIRemoveLink(MINSTANCE minstanceSource, MINSTANCE minstanceTarget, ULONG ulSlotNumber, ULONG ulFlags);
// Hands out, through ppulMIDICurrentTime, the address of the current-time
// counter (ms). It stays valid for the life of the process; read it with
// MIDIReadTime, from any thread (the memory itself is not kept current).
ULONG MIDISetup(PMIDISETUP pMidiSetup, ULONG ulFlags);
// Start sets the counter to 0 and keeps it running; stop freezes it and
// delivers every message still waiting, at once.
ULONG MIDITimer(ULONG ulAction, ULONG ulFlags);
// A message whose time has come is delivered at once on the calling thread;
// a later one at its stamped time by the service, in time order and in
// sending order among equal times. While the timer is stopped every message
// is due. Only channel messages (status 0x80-0xEF) are accepted. The records
// may be reused as soon as the call returns.
ULONG MIDISendMessages(PMESSAGE paMessages, ULONG ulNumMessages, ULONG ulFlags);
ULONG TimerSleep(ULONG ulDuration, ULONG ulFlags);

// The current time of the counter at pulTime: for the service's counter,
// the millisecond of the service clock at the moment of the call, never
// below a reading that returned before it on any thread. Any other counter
// is read as it stands (atomically); a null one reads 0.
ULONG MIDIReadTime(const ULONG* pulTime);

// --- MIDI input ------------------------------------------------------------
// An addition of this service to the old interface: the MIDI input ports
// (a JACK MIDI input port while a JACK server runs, an ALSA sequencer port
// others can write to) and the sources MIDI_INPUT connects to them. Every
// channel voice message that comes in is sent at once from the source
// instance along its links, on the input channel; system messages are
// dropped. The same messages, stamped with the time they arrived, are kept
// for the program to read (MIDIReadInput), so it can record and draw them.
// Notes and the sustain pedal the input has turned on are ended by the
// service when the channel changes, when a source disconnects or its
// system goes away, at MIDIEndInputNotes and at MIDICloseInput; those
// Note Offs are kept for the program too.

// Called on one of the input's threads when messages are waiting and none
// was announced since the program last read the input empty. It must not
// block and must not call the input back.
typedef void (*PFNMIDI_INPUTNOTIFY)(PVOID pvNotifyData);

typedef struct _MIDIINPUTSETUP {
    ULONG ulStructLength;         // sizeof(MIDIINPUTSETUP)
    MINSTANCE minstSource;        // the application instance that plays what comes in
    ULONG ulChannel;              // 0 to 15
    PFNMIDI_INPUTNOTIFY pfnNotify;
    PVOID pvNotifyData;
} MIDIINPUTSETUP, *PMIDIINPUTSETUP;

// Opens the input as MIDI_INPUT says; returns at once (the ports are opened
// and connected by a thread of the service). One input per process: a
// second open while one is open is refused with MIDIERR_NOT_ALLOWED.
ULONG MIDIOpenInput(PMIDIINPUTSETUP pSetup, ULONG ulFlags);
// The channel what comes in plays on from now; notes held on the old one
// are ended first.
ULONG MIDISetInputChannel(ULONG ulChannel, ULONG ulFlags);
// Ends every note and the sustain pedal the input holds on, now.
ULONG MIDIEndInputNotes(ULONG ulFlags);
// Moves up to ulMax waiting messages, oldest first, into paMessages (their
// ulTime is when they arrived, on the service clock) and their number into
// *pulRead. Fewer than ulMax means none is left, and the next arrival
// notifies again. For one reader thread at a time.
ULONG MIDIReadInput(PMESSAGE paMessages, ULONG ulMax, PULONG pulRead, ULONG ulFlags);
// Ends what the input holds on, closes its ports and forgets what was not
// read; nothing is sent and no notification comes after it returns.
ULONG MIDICloseInput(ULONG ulFlags);
