// Base services: event semaphores, threads and their priority, beeps, and
// the keyboard device. Every call returns a result code (NO_ERROR on success)
// and never throws; a closed or unknown handle is ERROR_INVALID_HANDLE.
#pragma once

#include "os2def.h"

// --- Event semaphores -------------------------------------------------------
// Unnamed and private to the process. A post releases every waiter and adds
// one to the post count; a reset sets the count back to 0.
#define DC_SEM_SHARED 0x01
#define SEM_INDEFINITE_WAIT ((ULONG)-1)
#define SEM_IMMEDIATE_RETURN ((ULONG)0)

// A post count stops growing at 65535; a post beyond it is ERROR_TOO_MANY_POSTS.
#define ERROR_TOO_MANY_POSTS 298

// fState TRUE creates the semaphore posted (post count 1), FALSE reset.
// Names and the shared attribute are not supported: ERROR_INVALID_PARAMETER.
// Handles are not reused soon after a close, so a stale one gives
// ERROR_INVALID_HANDLE rather than reaching a newer semaphore.
APIRET DosCreateEventSem(PCSZ pszName, PHEV phev, ULONG flAttr, BOOL fState);
APIRET DosCloseEventSem(HEV hev);
// ERROR_ALREADY_POSTED when the semaphore was posted already (the count still grows).
// Every thread waiting at the time of the post is released, even when the
// semaphore is reset again before it runs.
APIRET DosPostEventSem(HEV hev);
// Stores the post count before the reset in *pulPostCt (may be null);
// ERROR_ALREADY_RESET when it was reset already.
APIRET DosResetEventSem(HEV hev, PULONG pulPostCt);
// Waits until the semaphore is posted, at most ulTimeout milliseconds
// (SEM_INDEFINITE_WAIT: no limit); ERROR_TIMEOUT when the time ran out.
// Closing a semaphore while a thread waits on it ends that wait with
// ERROR_INVALID_HANDLE.
APIRET DosWaitEventSem(HEV hev, ULONG ulTimeout);
APIRET DosQueryEventSem(HEV hev, PULONG pulPostCt);

// --- Threads ---------------------------------------------------------------
// Starts fn(arg) on a new thread. pStack is ignored; the stack size is a
// minimum, raised to what the platform's own send path needs (1 MiB). Thread
// ids are small positive numbers that are not reused. Returns the thread id
// (> 0), or -1 when the thread cannot be created.
int _beginthread(void (*fn)(void*), void* pStack, unsigned cbStack, void* arg);
// Ends the calling thread (started by _beginthread) at once; destructors of
// its locals run as the stack unwinds.
[[noreturn]] void _endthread(void);

#define DCWW_WAIT 0
#define DCWW_NOWAIT 1
// Waits for the thread *ptid to end (DCWW_WAIT) or checks whether it has
// (DCWW_NOWAIT, ERROR_THREAD_NOT_TERMINATED while it runs). *ptid 0 waits for
// any one thread started by _beginthread and stores its id there. A thread
// that has ended stays waitable until a wait collects it (the oldest ended
// ones are dropped beyond a few thousand). ERROR_INVALID_THREADID for an
// unknown or already collected thread, and for the calling thread itself.
#define ERROR_THREAD_NOT_TERMINATED 294
APIRET DosWaitThread(PTID ptid, ULONG option);

#define PRTYS_PROCESS 0
#define PRTYS_PROCESSTREE 1
#define PRTYS_THREAD 2
#define PRTYC_NOCHANGE 0
#define PRTYC_IDLETIME 1
#define PRTYC_REGULAR 2
#define PRTYC_TIMECRITICAL 3
#define PRTYC_FOREGROUNDSERVER 4
#define PRTYD_MINIMUM (-31)
#define PRTYD_MAXIMUM 31
#define ERROR_INVALID_PDELTA 304
#define ERROR_INVALID_PCLASS 305
#define ERROR_INVALID_SCOPE 372
// Only PRTYS_THREAD is provided (other scopes: ERROR_INVALID_SCOPE); id 0 is
// the calling thread, any other id one started by _beginthread that still
// runs (else ERROR_INVALID_THREADID). PRTYC_TIMECRITICAL asks for real-time
// round-robin scheduling of that one thread and falls back to the lowest nice
// value the system allows; PRTYC_REGULAR returns to ordinary scheduling.
// lDelta moves the thread's level (0 to 31) within its class; a change of
// class starts again from level 0. When the system refuses a change, the
// thread gets the nearest it allows and the call still succeeds: it never
// ends the program.
APIRET DosSetPriority(ULONG ulScope, ULONG ulClass, LONG lDelta, ULONG ulID);

// --- Beep -------------------------------------------------------------------
// A sine tone of ulFrequency Hz for ulDuration ms on the default audio output;
// returns after the tone. Without an audio device it returns after the same
// time without sound. Frequencies outside 37 to 32767 Hz give
// ERROR_INVALID_FREQUENCY at once.
#define ERROR_INVALID_FREQUENCY 395
APIRET DosBeep(ULONG ulFrequency, ULONG ulDuration);

// --- Files and devices -----------------------------------------------------
// Only the keyboard device "KBD$" is provided.
#define OPEN_ACTION_FAIL_IF_NEW 0x0000
#define OPEN_ACTION_OPEN_IF_EXISTS 0x0001
#define OPEN_ACCESS_READONLY 0x0000
#define OPEN_SHARE_DENYNONE 0x0040
#define FILE_NORMAL 0x0000

APIRET DosOpen(PCSZ pszFileName, PHFILE phf, PULONG pulAction, ULONG cbFile, ULONG ulAttribute,
               ULONG fsOpenFlags, ULONG fsOpenMode, PVOID peaop2);
APIRET DosDevIOCtl(HFILE hDevice, ULONG category, ULONG function, PVOID pParams, ULONG cbParmLenMax,
                   PULONG pcbParmLen, PVOID pData, ULONG cbDataLenMax, PULONG pcbDataLen);
APIRET DosClose(HFILE hFile);

// Keyboard device request: translate a scan code to the character it types.
#define IOCTL_KEYBOARD 0x0004
#define KBD_XLATESCAN 0x0079

#pragma pack(push, 1)
typedef struct _CPID {
    USHORT idCodePage;
    USHORT Reserved;
} CPID, *PCPID;

typedef struct _KBDKEYINFO {
    UCHAR chChar;
    UCHAR chScan;
    UCHAR fbStatus;
    UCHAR bNlsShift;
    USHORT fsState;
    USHORT usReserved;
    ULONG time;
} KBDKEYINFO, *PKBDKEYINFO;

typedef struct _KBDXLATSTRUCT {
    KBDKEYINFO kbdkeyInfo;
    USHORT usKbdDDFlags;
    USHORT usXlatFlags;
    USHORT usXlatState1;
    USHORT usXlatState2;
} KBDXLATSTRUCT, *PKBDXLATSTRUCT;
#pragma pack(pop)

static_assert(sizeof(CPID) == 4, "CPID is a 4-byte packet");
static_assert(sizeof(KBDKEYINFO) == 12, "KBDKEYINFO is 12 bytes");
static_assert(sizeof(KBDXLATSTRUCT) == 20, "KBDXLATSTRUCT is 20 bytes");
