// Basic types of the desktop platform the program is written against.
// Integer widths are fixed: ULONG is 32 bits on every build, handles and
// message parameters are pointer-sized because they carry pointers here.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t ULONG;
typedef ULONG* PULONG;
typedef int32_t LONG;
typedef LONG* PLONG;
typedef uint16_t USHORT;
typedef USHORT* PUSHORT;
typedef int16_t SHORT;
typedef SHORT* PSHORT;
typedef uint8_t BYTE;
typedef BYTE* PBYTE;
typedef unsigned char UCHAR;
typedef UCHAR* PUCHAR;
typedef char CHAR;
typedef char* PCHAR;
typedef char* PSZ;
typedef const char* PCSZ;
typedef uint32_t BOOL;
typedef BOOL* PBOOL;
typedef void VOID;
typedef void* PVOID;
typedef ULONG APIRET;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Generic handle: windows, anchor blocks, queues, presentation spaces,
// pointers and task-list entries are all pointer-sized opaque values.
typedef uintptr_t LHANDLE;
typedef LHANDLE HWND;
typedef HWND* PHWND;
typedef LHANDLE HAB;
typedef LHANDLE HMQ;
typedef LHANDLE HPS;
typedef LHANDLE HPOINTER;
typedef LHANDLE HMODULE;
typedef LHANDLE HSWITCH;
typedef LHANDLE HBITMAP;
typedef LHANDLE HPROGRAM;
typedef LHANDLE HFILE;
typedef HFILE* PHFILE;
typedef ULONG HEV;
typedef HEV* PHEV;
typedef ULONG TID;
typedef TID* PTID;
typedef ULONG PID;

#define NULLHANDLE ((LHANDLE)0)

// Window message parameters and results carry either a pointer or up to
// 32 bits of packed values.
typedef void* MPARAM;
typedef MPARAM* PMPARAM;
typedef void* MRESULT;

#define MPVOID ((MPARAM)0)
#define MPFROMP(p) ((MPARAM)(void*)(p))
#define MPFROMHWND(h) ((MPARAM)(uintptr_t)(h))
#define MPFROMLONG(l) ((MPARAM)(uintptr_t)(ULONG)(l))
#define MPFROMSHORT(s) ((MPARAM)(uintptr_t)(USHORT)(s))
#define MPFROM2SHORT(s1, s2) \
    ((MPARAM)(uintptr_t)(((ULONG)(USHORT)(s1)) | (((ULONG)(USHORT)(s2)) << 16)))
#define MPFROMSH2CH(s, c1, c2) \
    ((MPARAM)(uintptr_t)(((ULONG)(USHORT)(s)) | (((ULONG)(UCHAR)(c1)) << 16) | (((ULONG)(UCHAR)(c2)) << 24)))

#define PVOIDFROMMP(mp) ((void*)(mp))
#define HWNDFROMMP(mp) ((HWND)(uintptr_t)(mp))
#define LONGFROMMP(mp) ((ULONG)(uintptr_t)(mp))
#define SHORT1FROMMP(mp) ((USHORT)(uintptr_t)(mp))
#define SHORT2FROMMP(mp) ((USHORT)(((uintptr_t)(mp)) >> 16))
#define CHAR1FROMMP(mp) ((UCHAR)(uintptr_t)(mp))
#define CHAR2FROMMP(mp) ((UCHAR)(((uintptr_t)(mp)) >> 8))
#define CHAR3FROMMP(mp) ((UCHAR)(((uintptr_t)(mp)) >> 16))
#define CHAR4FROMMP(mp) ((UCHAR)(((uintptr_t)(mp)) >> 24))

#define MRFROMP(p) ((MRESULT)(void*)(p))
#define MRFROMLONG(l) ((MRESULT)(uintptr_t)(ULONG)(l))
#define MRFROMSHORT(s) ((MRESULT)(uintptr_t)(USHORT)(s))
#define LONGFROMMR(mr) ((ULONG)(uintptr_t)(mr))
#define SHORT1FROMMR(mr) ((USHORT)(uintptr_t)(mr))

#define MAKEULONG(l, h) ((ULONG)(((USHORT)(l)) | ((ULONG)((USHORT)(h))) << 16))
#define LOUCHAR(w) ((UCHAR)(w))
#define HIUCHAR(w) ((UCHAR)(((USHORT)(w) >> 8) & 0xff))

typedef MRESULT (*PFNWP)(HWND, ULONG, MPARAM, MPARAM);

typedef struct _POINTL {
    LONG x;
    LONG y;
} POINTL, *PPOINTL;

typedef struct _RECTL {
    LONG xLeft;
    LONG yBottom;
    LONG xRight;
    LONG yTop;
} RECTL, *PRECTL;

// 16.16 fixed point.
typedef LONG FIXED;
#define MAKEFIXED(intpart, fractpart) ((FIXED)(((LONG)(intpart) << 16) + (USHORT)(fractpart)))

#define HWND_DESKTOP ((HWND)1)
#define HWND_OBJECT ((HWND)2)
#define HWND_TOP ((HWND)3)
#define HWND_BOTTOM ((HWND)4)

// Result codes shared by the base services.
#define NO_ERROR 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_PARAMETER 87
#define ERROR_OPEN_FAILED 110
#define ERROR_TOO_MANY_HANDLES 290
#define ERROR_ALREADY_POSTED 299
#define ERROR_ALREADY_RESET 300
#define ERROR_INVALID_THREADID 309
#define ERROR_INVALID_PRIORITY 307
#define ERROR_TIMEOUT 640
