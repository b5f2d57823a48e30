// The program's one connection to the MIDI service, its channel messages and
// the three event semaphores of the playback protocol.
#include "midiutil.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

HEV hevStartSequencer;
HEV hevStopPlayback;
HEV hevSequencerStopped;

// Class names are compared without regard to letter case; the service's
// name field need not be terminated.
static BOOL ClassNameIs(const MIDICLASSINFO& info, PCSZ pszName)
{
    size_t cch = strlen(pszName);
    return strnlen(info.szmClassName, MIDI_NAME_LENGTH) == cch && strncasecmp(info.szmClassName, pszName, cch) == 0;
}

// Finds the class numbers of "Hardware" and "Application"; the last
// occurrence of a name counts. Returns which were found.
static void FindClasses(BOOL* pfHwFound, ULONG* pulHwClass, BOOL* pfAppFound, ULONG* pulAppClass)
{
    ULONG ulNumClasses = 0;
    MIDIQueryNumClasses(&ulNumClasses, 0);
    if (ulNumClasses == 0)
        return;
    PMIDICLASSINFO paClasses = static_cast<PMIDICLASSINFO>(calloc(ulNumClasses, sizeof(MIDICLASSINFO)));
    if (!paClasses)
        return;
    if (MIDIQueryClassList(ulNumClasses, paClasses, 0) == MIDI_SUCCESS) {
        for (ULONG i = 0; i < ulNumClasses; i++) {
            if (ClassNameIs(paClasses[i], "Hardware")) {
                *pulHwClass = paClasses[i].ulClassNumber;
                *pfHwFound = TRUE;
            }
            if (ClassNameIs(paClasses[i], "Application")) {
                *pulAppClass = paClasses[i].ulClassNumber;
                *pfAppFound = TRUE;
            }
        }
    }
    free(paClasses);
}

// Links the application instance to the first instance of the hardware
// class and enables it when it can receive.
static void ConnectHardware(PMIDIPARAMS pmidi, ULONG ulHwClassNumber)
{
    ULONG ulNumInstances = 0;
    MIDIQueryNumInstances(&ulNumInstances, 0);
    PMIDIINSTANCEINFO paInstances = NULL;
    if (ulNumInstances > 0) {
        paInstances = static_cast<PMIDIINSTANCEINFO>(calloc(ulNumInstances, sizeof(MIDIINSTANCEINFO)));
        if (paInstances && MIDIQueryInstanceList(ulNumInstances, paInstances, 0) != MIDI_SUCCESS)
            ulNumInstances = 0;
        if (!paInstances)
            ulNumInstances = 0;
    }
    for (ULONG i = 0; i < ulNumInstances; i++) {
        if (paInstances[i].ulClassNumber == ulHwClassNumber) {
            pmidi->minstHardware = paInstances[i].minstance;
            break;
        }
    }
    MIDIAddLink(pmidi->minstApplication, pmidi->minstHardware, 0, 0);
    for (ULONG i = 0; i < ulNumInstances; i++) {
        if (paInstances[i].minstance == pmidi->minstHardware && (paInstances[i].ulAttributes & 1))
            MIDIEnableInstance(pmidi->minstHardware, 1);
    }
    free(paInstances);
}

void InitMIDI(PMIDIPARAMS pmidi)
{
    BOOL fHwFound = FALSE, fAppFound = FALSE;
    ULONG ulHwClassNumber = 0, ulAppClassNumber = 0;
    FindClasses(&fHwFound, &ulHwClassNumber, &fAppFound, &ulAppClassNumber);

    if (fAppFound) {
        CHAR szName[MIDI_NAME_LENGTH];
        memset(szName, 0, sizeof(szName));
        strcpy(szName, "Quorvel_Midi");
        MIDICreateInstance(ulAppClassNumber, &pmidi->minstApplication, szName, 0);
    }
    if (fAppFound && fHwFound)
        ConnectHardware(pmidi, ulHwClassNumber);

    // The service may keep writing through the record's addresses after the
    // call, so the set-up record and the SysEx length live as long as the
    // process.
    static ULONG ulMaxRTSysexLength;
    static MIDISETUP midisetup;
    memset(&midisetup, 0, sizeof(midisetup));
    midisetup.ulStructLength = 28;
    midisetup.pulMaxRTSysexLength = &ulMaxRTSysexLength;
    midisetup.ppulMIDICurrentTime = &pmidi->pulMidiTime;
    MIDISetup(&midisetup, 0);

    DosCreateEventSem(NULL, &hevStartSequencer, 0, FALSE);
    DosCreateEventSem(NULL, &hevStopPlayback, 0, FALSE);
    DosCreateEventSem(NULL, &hevSequencerStopped, 0, TRUE);

    MIDITimer(MIDI_START_TIMER, 0);

    // Without both classes and a time counter every sender would read
    // through a missing address or send into nothing: stay not ready.
    pmidi->fMidiOK = (fAppFound && fHwFound && pmidi->pulMidiTime != NULL) ? TRUE : FALSE;
}

void StopMidi(PMIDIPARAMS pmidi)
{
    MIDITimer(MIDI_STOP_TIMER, 0);
    MIDIRemoveLink(pmidi->minstApplication, pmidi->minstHardware, 0, 0);
    MIDIDisableInstance(pmidi->minstHardware, 1);
    MIDIDeleteInstance(pmidi->minstApplication, 0);
    DosCloseEventSem(hevStartSequencer);
    DosCloseEventSem(hevStopPlayback);
    DosCloseEventSem(hevSequencerStopped);
}

static void SendNow(PMIDIPARAMS pmidi, BYTE bStatus, BYTE bData1, BYTE bData2)
{
    MESSAGE message;
    memset(&message, 0, sizeof(message));
    message.ulSourceInstance = pmidi->minstApplication;
    message.ulTime = MIDIReadTime(pmidi->pulMidiTime);
    message.ulTrack = 0;
    message.msg.bytes.bStatus = bStatus;
    message.msg.bytes.abData[0] = bData1;
    message.msg.bytes.abData[1] = bData2;
    message.msg.bytes.abData[2] = 0;
    MIDISendMessages(&message, 1, 0);
}

void MidiChangeProgram(PMIDIPARAMS pmidi, BYTE bChannel, BYTE bProgram)
{
    if (!pmidi->fMidiOK)
        return;
    SendNow(pmidi, static_cast<BYTE>(0xC0 + bChannel), bProgram, 0);
}

void MidiChangeControl(PMIDIPARAMS pmidi, BYTE bChannel, BYTE bControl, USHORT usValue)
{
    if (!pmidi->fMidiOK)
        return;
    SendNow(pmidi, static_cast<BYTE>(0xB0 + bChannel), bControl, static_cast<BYTE>(usValue & 0xFF));
}

void MidiPanic(PMIDIPARAMS pmidi)
{
    for (BYTE bChannel = 0; bChannel < 16; bChannel++)
        MidiChangeControl(pmidi, bChannel, 123, 0);
}
