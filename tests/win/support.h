// Helpers of the window system tests: a recorder of the messages window
// procedures receive, and a test class whose procedure records everything.
#pragma once

#include <os2.h>
#include <testing/win_seam.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace wintest {

struct Received {
    HWND hwnd;
    ULONG msg;
    ULONG mp1;
    ULONG mp2;
    bool operator==(const Received&) const = default;
};
void PrintTo(const Received& r, std::ostream* os);

// Every message the recording procedures received, in order.
extern std::vector<Received> g_received;
// Which messages to record (empty: all but WM_PAINT, WM_SIZE).
std::vector<Received> Only(ULONG msg);

// Results and extra actions of the recording procedure, per message; what
// has none is passed to WinDefWindowProc.
extern std::map<ULONG, std::function<MRESULT(HWND, MPARAM, MPARAM)>> g_handlers;

// Class "WinTest" with 8 bytes of window data, procedure RecordingProc.
constexpr const char* kClass = "WinTest";
MRESULT RecordingProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

extern HAB g_hab;

// Asks the keyboard device, as the keyboard window does, for the character
// of each scan code; "(no device)" when it cannot be opened.
std::string KeyLabels(const std::vector<UCHAR>& scans, USHORT codePage = 850);

// Registers the class and clears the recorder and handlers, and destroys
// the windows a test made.
class WinTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A visible top-level window of the test class.
    HWND MakeWindow(LONG cx = 200, LONG cy = 100, HWND owner = NULLHANDLE);
    HWND MakeChild(HWND parent, ULONG id, LONG x, LONG y, LONG cx, LONG cy, HWND owner = NULLHANDLE);
    std::vector<HWND> m_windows;
};

} // namespace wintest
