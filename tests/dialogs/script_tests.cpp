// The resource script: the program's own script as the build embedded it
// (every id, position, size, style and text of its dialogs), and the
// parser on small scripts: syntax, expressions, texts in code page 850,
// and the errors it reports with their lines.
#include "registry.h"
#include "script.h"

#include "dialog/dialog.h"
#include "casename.h"
#include "quorvelids.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

namespace {

using pmres::ParseError;
using pmres::ParseScript;
using pmres::Script;

// The program's own dialogs are checked against the script wherever they
// are made (the dialog tests derive every control from it); here a few
// controls whose attributes were checked by hand against the original
// dialogs, so that an unintended edit of the script shows.
struct ControlRow {
    const char* className;
    ULONG id;
    LONG x, y, cx, cy; // dialog units
    ULONG style;
    const char* text;
};

void PrintTo(const ControlRow& row, std::ostream* os)
{
    *os << "control " << row.id;
}

// Returns a pointer into the given template, good for as long as that template lives, or null when
// no control has the id. It takes the first match, which is enough only because ExpectDistinctIds
// checks that ids do not repeat.
const pmres::ControlTemplate* Control(const pmres::DialogTemplate& dialog, ULONG id)
{
    for (const pmres::ControlTemplate& c : dialog.controls)
        if (c.id == id)
            return &c;
    return nullptr;
}

// The rows are a selection, so controls of the dialog that have no row pass unnoticed. A missing
// control ends the whole check, because ASSERT_NE returns from this function; other differences
// are reported and the loop goes on.
template <size_t N>
void ExpectRows(const pmres::DialogTemplate& dialog, const ControlRow (&rows)[N])
{
    for (const ControlRow& row : rows) {
        // Adds "control 106", for example, to each failure in this round, so the message tells
        // which row it belongs to.
        SCOPED_TRACE(::testing::PrintToString(row));
        const pmres::ControlTemplate* c = Control(dialog, row.id);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->className, row.className);
        // Comparing position and size as one vector prints all four numbers when one is wrong.
        EXPECT_EQ((std::vector<LONG>{c->x, c->y, c->cx, c->cy}), (std::vector<LONG>{row.x, row.y, row.cx, row.cy}));
        // The whole style word is compared, so a flag too many fails as surely as a missing one.
        EXPECT_EQ(c->style, row.style);
        EXPECT_EQ(c->text, row.text);
    }
}

// Controls are found by their ids: within a dialog each is its own.
void ExpectDistinctIds(const pmres::DialogTemplate& dialog)
{
    // insert tells in second whether the id was new. The later of two controls with the same id
    // therefore fails, and the message gives its line in the script.
    std::set<ULONG> ids;
    for (const pmres::ControlTemplate& c : dialog.controls)
        EXPECT_TRUE(ids.insert(c.id).second) << "id " << c.id << " twice, line " << c.line;
}

// The instrument's row adds WS_GROUP to this. The channel's row spells its style out instead,
// because it takes typed digits (SPBS_NUMERICONLY) where these are read-only, and it has no
// SPBS_FASTSPIN.
constexpr ULONG kSpinStyle = WS_VISIBLE | WS_TABSTOP | SPBS_MASTER | SPBS_READONLY | SPBS_JUSTRIGHT | SPBS_FASTSPIN;
constexpr ULONG kButtonStyle = WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_NOPOINTERFOCUS;

// PM counts y upwards from the bottom edge, so the buttons at y 6 form the lowest row and the spin
// buttons at y 106 are near the top of the dialog, which is 135 units high.
const ControlRow kMainRows[] = {
    {"MidiWin", ID_KEYBOARD, 10, 30, 213, 42, WS_VISIBLE | WS_GROUP | WS_TABSTOP, ""},
    {WC_SLIDER, ID_VOLUME, 225, 15, 36, 58,
     WS_VISIBLE | WS_GROUP | WS_TABSTOP | SLS_VERTICAL | SLS_RIGHT | SLS_SNAPTOINCREMENT | SLS_RIBBONSTRIP |
         SLS_PRIMARYSCALE2 | SLS_HOMEBOTTOM,
     ""},
    {WC_SPINBUTTON, ID_INSTRUMENT, 70, 106, 28, 12, kSpinStyle | WS_GROUP, ""},
    {WC_SPINBUTTON, ID_CHANNEL, 147, 106, 27, 12,
     WS_VISIBLE | WS_GROUP | WS_TABSTOP | SPBS_MASTER | SPBS_NUMERICONLY | SPBS_JUSTRIGHT, ""},
    {WC_BUTTON, ID_ABOUT, 10, 6, 40, 14, kButtonStyle | WS_GROUP | BS_DEFAULT, "~About..."},
    {WC_BUTTON, ID_STOP, 146, 6, 40, 14, kButtonStyle, "~Stop"},
    {WC_ENTRYFIELD, ID_SONGNAME, 148, 96, 110, 8, WS_VISIBLE | WS_TABSTOP | ES_LEFT | ES_AUTOSCROLL | ES_MARGIN, ""},
    {WC_STATIC, 106, 19, 82, 49, 10, WS_VISIBLE | SS_TEXT | DT_RIGHT | DT_VCENTER, "Release:"},
};

constexpr ULONG kAboutText = WS_VISIBLE | WS_GROUP | SS_TEXT | DT_CENTER | DT_VCENTER;

// The ~OK button has the id DID_CANCEL, so pressing it gives the same command as Escape. The last
// row's text is no caption: an SS_BITMAP control names its picture there, and "#1" means the
// resource with number 1.
const ControlRow kAboutRows[] = {
    {WC_STATIC, 105, 72, 94, 157, 16, kAboutText, "The Quorvel PM Synth"},
    {WC_STATIC, 108, 9, 28, 218, 40, WS_VISIBLE | WS_GROUP | SS_GROUPBOX, ""},
    {WC_BUTTON, DID_CANCEL, 98, 6, 40, 14, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, "~OK"},
    {WC_STATIC, 102, 17, 68, 40, 40, WS_VISIBLE | WS_GROUP | SS_BITMAP, "#1"},
};

// A dialog of the program's script, with its own attributes as given; null
// when the script has none.
struct DialogRow {
    ULONG id;
    const char* title;
    // The id of the frame window itself, separate from id, which is the key the script files the
    // dialog under.
    ULONG frameId;
    LONG x, y, cx, cy; // dialog units
    ULONG style;
    ULONG frameFlags;
};

// Null means only that the dialog is missing; a wrong attribute is reported but the pointer is
// still returned. Callers have to check for null before they go on to the controls.
const pmres::DialogTemplate* ExpectDialog(const DialogRow& row)
{
    const Script& script = pmres::ProgramScript();
    // Looked up with count first, because at() would throw on a missing id and the message naming
    // it would be lost.
    if (!script.dialogs.count(row.id)) {
        ADD_FAILURE() << "no dialog " << row.id;
        return nullptr;
    }
    const pmres::DialogTemplate& dialog = script.dialogs.at(row.id);
    EXPECT_EQ(dialog.title, row.title);
    EXPECT_EQ(dialog.frameId, row.frameId);
    EXPECT_EQ((std::vector<LONG>{dialog.x, dialog.y, dialog.cx, dialog.cy}),
              (std::vector<LONG>{row.x, row.y, row.cx, row.cy}));
    EXPECT_EQ(dialog.style, row.style);
    EXPECT_EQ(dialog.frameFlags, row.frameFlags);
    ExpectDistinctIds(dialog);
    return &dialog;
}

TEST(ProgramScriptTest, MainDialogTemplate)
{
    // WS_VISIBLE is absent from the style, unlike the About dialog's: the main dialog is loaded
    // hidden and shown afterwards.
    const pmres::DialogTemplate* main = ExpectDialog({IDD_MAIN, "PM Synth", 1, 12, 6, 275, 135,
                                                      WS_CLIPSIBLINGS | WS_SAVEBITS | FS_DLGBORDER,
                                                      FCF_TITLEBAR | FCF_SYSMENU | FCF_MINBUTTON});
    ASSERT_NE(main, nullptr);
    ExpectRows(*main, kMainRows);
    // The keyboard comes first: the focus starts there.
    ASSERT_FALSE(main->controls.empty());
    EXPECT_EQ(main->controls.front().id, static_cast<ULONG>(ID_KEYBOARD));
    // Both scales of the slider: 127 increments, spacing 0.
    const pmres::ControlTemplate* slider = Control(*main, ID_VOLUME);
    ASSERT_NE(slider, nullptr);
    SLDCDATA data{};
    // The control data is a plain vector of bytes. Its size has to match before the copy, or
    // memcpy would read past its end; copying also avoids reading a structure from bytes that may
    // not be aligned for it.
    ASSERT_EQ(slider->ctlData.size(), sizeof(data));
    memcpy(&data, slider->ctlData.data(), sizeof(data));
    EXPECT_EQ(data.cbSize, sizeof(SLDCDATA));
    EXPECT_EQ(data.usScale1Increments, 127);
    EXPECT_EQ(data.usScale1Spacing, 0);
    EXPECT_EQ(data.usScale2Increments, 127);
    EXPECT_EQ(data.usScale2Spacing, 0);
}

TEST(ProgramScriptTest, AboutDialogTemplate)
{
    const pmres::DialogTemplate* about =
        ExpectDialog({IDD_ABOUT, "About Quorvel", 100, 66, 14, 236, 123,
                      WS_VISIBLE | WS_CLIPSIBLINGS | WS_SAVEBITS | FS_DLGBORDER, FCF_TITLEBAR | FCF_SYSMENU});
    ASSERT_NE(about, nullptr);
    ExpectRows(*about, kAboutRows);
    // Only controls that name a font get into the map, and the map is compared as a whole. A font
    // added to another control would therefore fail as well as a changed one. The number before
    // the dot is the point size.
    std::map<ULONG, std::string> fonts;
    for (const pmres::ControlTemplate& c : about->controls)
        if (!c.font.empty())
            fonts[c.id] = c.font;
    // The title line is larger; the notice keeps the default font.
    EXPECT_EQ(fonts, (std::map<ULONG, std::string>{{105, "14.Tms Rmn"}, {106, "10.Tms Rmn"}, {107, "10.Tms Rmn"}}));
}

TEST(ProgramScriptTest, IconAndPictureComeInTheirSizes)
{
    const Script& script = pmres::ProgramScript();
    ASSERT_TRUE(script.pointers.count(ID_ICON));
    ASSERT_TRUE(script.bitmaps.count(ID_BITMAP));
    EXPECT_EQ(script.pointers.at(ID_ICON).files.size(), 4u);
    EXPECT_EQ(script.bitmaps.at(ID_BITMAP).files.size(), 2u);
    // Both tables have the same type, which lets one loop go through them. A file name in the
    // script is of use only if the build embedded its bytes, so each one has to give some data.
    for (const auto* table : {&script.pointers, &script.bitmaps})
        for (const auto& [id, image] : *table)
            for (const std::string& file : image.files)
                EXPECT_FALSE(pmres::FileData(file).empty()) << file << " is embedded";
}

// --- The parser --------------------------------------------------------------------

Script Parse(const std::string& text)
{
    // For scripts that are meant to parse. On an error the failure shows the file, line and
    // message, and the script is returned all the same; a test that then asks for an entry with
    // at() ends on the exception.
    Script script;
    ParseError error;
    EXPECT_TRUE(ParseScript(text, script, error)) << pmres::FormatError(error);
    return script;
}

TEST(ScriptParserTest, TablesJoinAdjacentStringsAndTakeExpressions)
{
    Script s = Parse("STRINGTABLE { 1, \"one\" 2 \"t\" \"wo\" (3 + 4) | 8, \"fifteen\" 0x10, \"x\\\"y\\\\\" }\n"
                     "MESSAGETABLE { 0 \"zero\" }");
    EXPECT_EQ(s.strings.at(1), "one");
    EXPECT_EQ(s.strings.at(2), "two");
    EXPECT_EQ(s.strings.at(15), "fifteen");
    EXPECT_EQ(s.strings.at(16), "x\"y\\");
    EXPECT_EQ(s.messages.at(0), "zero");
}

TEST(ScriptParserTest, TextsBecomeCodePage850)
{
    Script s = Parse("STRINGTABLE { 1, \"\xC3\xBC\xC3\xA9\xC3\x9F\" }"); // ü é ß in UTF-8
    // Each letter takes two bytes in UTF-8 and one in code page 850: C3 BC becomes 81, C3 A9
    // becomes 82 and C3 9F becomes E1.
    EXPECT_EQ(s.strings.at(1), "\x81\x82\xE1");
}

TEST(ScriptParserTest, ControlsKeepTheirAttributesAndOrder)
{
    // The first control gives SIZE before AT and ID after both, so the clauses may come in any
    // order. Its x of -1 shows that coordinates may be negative.
    Script s = Parse("DIALOG 7 TEXT \"T\" ID 70 AT 1, 2 SIZE 30, 40 STYLE WS_VISIBLE FRAME FCF_TITLEBAR {\n"
                     "  CONTROL WC_BUTTON SIZE 5, 6 AT -1, 3 ID 9 TEXT \"b\" STYLE BS_PUSHBUTTON | BS_DEFAULT\n"
                     "  CONTROL \"Own\" ID 10 AT 0, 0 SIZE 1, 1 DATA 0x1234, 7 FONT \"8.Helv\"\n"
                     "}");
    const pmres::DialogTemplate& d = s.dialogs.at(7);
    EXPECT_EQ(d.title, "T");
    EXPECT_EQ(d.frameId, 70u);
    EXPECT_EQ(d.style, WS_VISIBLE);
    EXPECT_EQ(d.frameFlags, FCF_TITLEBAR);
    ASSERT_EQ(d.controls.size(), 2u);
    // WC_BUTTON is kept as "#3", the numbered form of a system class, while a class given in
    // quotes keeps its name.
    EXPECT_EQ(d.controls[0].className, "#3");
    EXPECT_EQ((std::vector<LONG>{d.controls[0].x, d.controls[0].y, d.controls[0].cx, d.controls[0].cy}),
              (std::vector<LONG>{-1, 3, 5, 6}));
    EXPECT_EQ(d.controls[0].style, BS_PUSHBUTTON | BS_DEFAULT);
    EXPECT_EQ(d.controls[1].className, "Own");
    // DATA holds 16-bit words stored low byte first: 0x1234 becomes 34 12 and 7 becomes 07 00.
    EXPECT_EQ(d.controls[1].ctlData, (std::vector<uint8_t>{0x34, 0x12, 7, 0}));
    EXPECT_EQ(d.controls[1].font, "8.Helv");
    EXPECT_EQ(d.controls[1].line, 3);
}

TEST(ScriptParserTest, MenusNestWithDefaults)
{
    Script s = Parse("MENU 1 { SUBMENU \"~F\", 100 { ITEM \"~N\", 101 ITEM \"\", 65535, MIS_SEPARATOR, MIA_DISABLED } "
                     "ITEM \"~H\", 200, MIS_TEXT }");
    const auto& items = s.menus.at(1).items;
    ASSERT_EQ(items.size(), 2u);
    // An item without a style gets MIS_TEXT and one without an attribute gets 0. SUBMENU adds
    // MIS_SUBMENU to that default by itself.
    EXPECT_EQ(items[0].style, static_cast<ULONG>(MIS_TEXT | MIS_SUBMENU));
    ASSERT_EQ(items[0].submenu.size(), 2u);
    EXPECT_EQ(items[0].submenu[0].style, static_cast<ULONG>(MIS_TEXT));
    EXPECT_EQ(items[0].submenu[0].attribute, 0u);
    EXPECT_EQ(items[0].submenu[1].id, 65535u);
    EXPECT_EQ(items[0].submenu[1].attribute, static_cast<ULONG>(MIA_DISABLED));
    EXPECT_EQ(items[1].text, "~H");
}

TEST(ScriptParserTest, CommentsAndPreprocessorLinesAreSkipped)
{
    Script s = Parse("// a comment\n/* and\n another */ STRINGTABLE { 1 \"x\" }\n# 1 \"<built-in>\"\n"
                     "#pragma once\nBITMAP 3 { \"a.xpm\" \"b.xpm\" }");
    EXPECT_EQ(s.strings.at(1), "x");
    // Adjacent strings in a BITMAP stay separate file names, whereas in a STRINGTABLE they are
    // joined into one text.
    EXPECT_EQ(s.bitmaps.at(3).files, (std::vector<std::string>{"a.xpm", "b.xpm"}));
}

struct BadScript {
    const char* text;
    int line;
    const char* message; // a part of the message
};

void PrintTo(const BadScript& c, std::ostream* os)
{
    *os << "line " << c.line << ": " << c.message;
}

class ScriptErrorTest : public ::testing::TestWithParam<BadScript> {};

TEST_P(ScriptErrorTest, IsRefusedWithItsLine)
{
    Script script;
    // The script handed in already has an entry, so the last check shows that a failed parse
    // clears its output and does not merely add nothing to it.
    script.strings[1] = "left over";
    ParseError error;
    EXPECT_FALSE(ParseScript(GetParam().text, script, error));
    EXPECT_EQ(error.line, GetParam().line);
    // find looks for a part of the message, so the wording around it may change without touching
    // the cases.
    EXPECT_NE(error.message.find(GetParam().message), std::string::npos) << error.message;
    EXPECT_TRUE(script.strings.empty()) << "nothing of a broken script is kept";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptErrorTest,
    ::testing::Values(BadScript{"STRINGTABLE { 1 \"a\"\n 1 \"b\" }", 2, "duplicate string table entry 1"},
                      BadScript{"\n\nWIDGET 3", 3, "expected a resource"},
                      BadScript{"STRINGTABLE { 1 \"unterminated }", 1, "unterminated string"},
                      BadScript{"STRINGTABLE { WS_NOSUCH \"x\" }", 1, "unknown name WS_NOSUCH"},
                      BadScript{"STRINGTABLE { 1 \"\xE2\x82\xAC\" }", 1, "code page 850"}, // the euro sign
                      BadScript{"DIALOG 1 AT 0, 0 SIZE 1, 1 {\n CONTROL WC_BUTTON AT 0, 0 SIZE 1, 1 }", 2,
                                "needs ID, AT and SIZE"},
                      BadScript{"DIALOG 1 SIZE 1, 1 { }", 1, "needs AT and SIZE"},
                      BadScript{"DIALOG 1 AT 0, 0 SIZE 1, 1 { CONTROL WC_NOSUCH ID 1 AT 0,0 SIZE 1,1 }", 1,
                                "expected a window class"},
                      BadScript{"DIALOG 1 AT 0, 0 SIZE 1, 1 { CONTROL \"X\" ID 1 AT 0,0 SIZE 1,1 DATA 65536 }", 1,
                                "16-bit words"},
                      BadScript{"MENU 1 { ITEM \"a\" 1 }", 1, "expected ','"},
                      BadScript{"BITMAP 1 { }", 1, "without an image file"},
                      BadScript{"STRINGTABLE { 4294967296 \"x\" }", 1, "number too large"},
                      BadScript{"STRINGTABLE { 12ab \"x\" }", 1, "malformed number"},
                      BadScript{"STRINGTABLE { 1 \"a\" @ }", 1, "unexpected character"},
                      BadScript{"#error here", 1, "unexpected preprocessor line"},
                      // Lines count in the file the preprocessor names.
                      BadScript{"# 40 \"quorvel.rc\"\nSTRINGTABLE {\n 1 }", 41, "expected a string"}),
    [](const auto& info) { return testsupport::CaseName(info.param.message); });

TEST(ScriptParserTest, ErrorsNameTheirFile)
{
    Script script;
    ParseError error;
    ASSERT_FALSE(ParseScript("# 7 \"res/app.rc\" 1\nPOINTER", script, error));
    EXPECT_EQ(pmres::FormatError(error), "res/app.rc:7: expected a number");
}

// --- Dialog units --------------------------------------------------------------------

struct UnitsCase {
    LONG x, y, cx, cy;
    pmwin::PixelRect pixels;
};

void PrintTo(const UnitsCase& c, std::ostream* os)
{
    *os << c.x << "," << c.y << " " << c.cx << "x" << c.cy << " units";
}

class DialogUnitsTest : public ::testing::TestWithParam<UnitsCase> {};

TEST_P(DialogUnitsTest, BecomePixels)
{
    const UnitsCase& c = GetParam();
    pmwin::PixelRect r = pmwin::DialogRectToPixels(c.x, c.y, c.cx, c.cy);
    // Compared as vectors so that a failure prints all four numbers of both rectangles.
    EXPECT_EQ((std::vector<LONG>{r.x, r.y, r.cx, r.cy}),
              (std::vector<LONG>{c.pixels.x, c.pixels.y, c.pixels.cx, c.pixels.cy}));
}

// A unit is 2 pixels wide and 2.5 high. For y 15 and height 58 the edges are 37.5 and 182.5,
// rounded down to 37 and 182, which leaves 145. One unit of height is therefore 2 pixels at y 0
// but 3 at y 1, where the edges are 2 and 5. Below zero, rounding still goes down and not towards
// zero: -3 gives -7.5 and so -8, the upper edge -1 gives -2.5 and so -3, and the height is 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialogUnitsTest,
    ::testing::Values(
        // The keyboard: 213 by 42 units hold its 424 by 104 pixels of keys.
        UnitsCase{10, 30, 213, 42, {20, 75, 426, 105}},
        // Odd positions and heights: each edge rounds down on its own, so
        // neighbours that meet in units still meet.
        UnitsCase{225, 15, 36, 58, {450, 37, 72, 145}}, UnitsCase{13, 31, 209, 31, {26, 77, 418, 78}},
        UnitsCase{110, 95, 35, 8, {220, 237, 70, 20}}, UnitsCase{0, 0, 1, 1, {0, 0, 2, 2}},
        UnitsCase{0, 1, 1, 1, {0, 2, 2, 3}}, UnitsCase{-3, -3, 2, 2, {-6, -8, 4, 5}}),
    [](const auto& info) {
        // googletest accepts only letters, digits and underscores in a test name, so the sign is
        // spelled out: -3 becomes " minus 3". Dropping it would give cases that differ only in
        // sign the same name.
        auto number = [](LONG l) { return (l < 0 ? " minus " : " ") + std::to_string(l < 0 ? -l : l); };
        const UnitsCase& c = info.param;
        return testsupport::CaseName("at" + number(c.x) + number(c.y) + " size" + number(c.cx) + number(c.cy));
    });

} // namespace
