// Identifiers of the program's dialogs, controls, menu items, string and
// message table entries, and its window messages. The resource script and
// the code share them.
#pragma once

// Dialogs.
#define IDD_MAIN 1
#define IDD_ABOUT 100

// Controls of the main dialog.
#define ID_CHANNEL 3
#define ID_PLAY 5
#define ID_RECORD 6
#define ID_STOP 7
#define ID_SONGNAME 8
#define ID_COMPOSER 9
#define ID_INSTRUMENT 101
#define ID_ATTACK 103
#define ID_RELEASE 104
#define ID_ABOUT 109
#define ID_VOLUME 110
#define ID_KEYBOARD 112

// Menu, icon and bitmap resources.
#define ID_MAINMENU 1
#define ID_ICON 1
#define ID_BITMAP 1

// The File menu.
#define IDM_FILE 100
#define IDM_NEW 101
#define IDM_OPEN 102
#define IDM_SAVE 103
#define IDM_SAVEAS 104
#define IDM_EXIT 105

// Message table.
#define IDMSG_NOWINDOW 0
#define IDMSG_TRACKINUSE 1
#define IDMSG_LOADERROR 2
#define IDMSG_SAVEERROR 3
#define IDMSG_CLEARSONG 4
#define IDMSG_NOTSAVED 5
#define IDMSG_RECOVER 6

// String table.
#define IDS_SWITCHTITLE 2
#define IDS_RECORDING 8
#define IDS_PLAYING 9

// The keyboard window's messages (WM_USER is 0x1000).
#define MWM_SETATTACK (0x1000 + 0)
#define MWM_SETRELEASE (0x1000 + 1)
#define MWM_INITMIDI (0x1000 + 2)
#define MWM_STARTRECORDING (0x1000 + 3)
#define MWM_STOPRECORDING (0x1000 + 4)
#define MWM_SETCHANNEL (0x1000 + 5)
// Posted by the MIDI input when messages from an instrument wait to be read.
#define MWM_MIDIINPUT (0x1000 + 6)
// Sent by the main window before it closes the connection: the input ends.
#define MWM_CLOSEINPUT (0x1000 + 7)
#define MWM_RECORDINGDONE (0x1000 + 10)
