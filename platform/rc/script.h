// The resource script: dialogs, menus, string and message tables, pointers
// and bitmaps of a program, in the text format described in RESOURCES.md.
// The parser knows the platform's style, class and flag names itself; the
// program's own identifiers reach it through the C preprocessor. It uses
// neither Qt nor the window system, so the build's resource compiler checks
// a script with the same code the program reads it with.
#pragma once

#include <os2def.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pmres {

struct ControlTemplate {
    std::string className; // "#3" for WC_BUTTON, or a program class name
    std::string text;      // code page 850
    ULONG id = 0;
    LONG x = 0, y = 0, cx = 0, cy = 0; // dialog units, y from the bottom
    ULONG style = 0;
    std::vector<uint8_t> ctlData; // the DATA words, little-endian
    std::string font;             // presentation font "size.name", or empty
    int line = 0;
};

struct DialogTemplate {
    ULONG id = 0;
    std::string title; // code page 850
    ULONG frameId = 0;
    LONG x = 0, y = 0, cx = 0, cy = 0; // dialog units, from the parent's lower left
    ULONG style = 0;                   // frame window styles
    ULONG frameFlags = 0;              // FCF_*
    std::vector<ControlTemplate> controls; // template order: creation and tab order
};

struct MenuItemTemplate {
    std::string text; // code page 850, with its ~ mnemonic
    ULONG id = 0;
    ULONG style = 0;     // MIS_*
    ULONG attribute = 0; // MIA_*
    std::vector<MenuItemTemplate> submenu;
};

struct MenuTemplate {
    ULONG id = 0;
    std::vector<MenuItemTemplate> items;
};

// An icon or picture in one or more sizes, one image file each.
struct ImageResource {
    ULONG id = 0;
    std::vector<std::string> files;
};

struct Script {
    std::map<ULONG, std::string> strings;  // code page 850
    std::map<ULONG, std::string> messages; // code page 850
    std::map<ULONG, DialogTemplate> dialogs;
    std::map<ULONG, MenuTemplate> menus;
    std::map<ULONG, ImageResource> pointers;
    std::map<ULONG, ImageResource> bitmaps;
};

struct ParseError {
    std::string file; // from the preprocessor's line markers, else empty
    int line = 0;
    std::string message;
};

// Parses a preprocessed script (line markers "# n "file"" are followed).
// Texts are UTF-8 in the script and code page 850 in the result. False
// with the first error when the script is not well formed.
bool ParseScript(std::string_view text, Script& script, ParseError& error);

// "file:line: message"
std::string FormatError(const ParseError& error);

} // namespace pmres
