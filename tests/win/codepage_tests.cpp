// The process code page and the keyboard device.
#include "support.h"

#include "window.h"

#include <codepage.h>

#include <QList>

#include <cstdio>
#include <fstream>
#include <string>

namespace wintest {
namespace {

// Checks code page 850 from three sides: what a message queue reports, how text converts to it and
// back, and which characters the KBD$ device gives for scan codes. The device tests share one
// path. UseLayout writes a small configuration file and points the seam at it, so it has to come
// before the device is used. KeyLabels then yields one byte for each scan code, and the last tests
// open the device directly to check which names, requests and handles it refuses.
TEST(CodePageTest, QueueReportsCodePage850)
{
    HMQ hmq = WinCreateMsgQueue(g_hab, 0);
    EXPECT_EQ(WinQueryCp(hmq), 850u);
    WinDestroyMsgQueue(hmq);
}

TEST(CodePageTest, TextRoundTripsThroughCodePage850)
{
    struct Case {
        const char* utf8;
        unsigned char cp850;
    };
    // Each entry is one character, so its conversion must be exactly one byte: the UTF-8 pair C3
    // BC (u with diaeresis) becomes 0x81.
    const Case cases[] = {{"\xc3\xbc", 0x81}, {"\xc3\xa9", 0x82}, {"\xc3\x9f", 0xE1}, {"\xc3\xb6", 0x94}, {"A", 'A'}};
    for (const Case& c : cases) {
        QString text = QString::fromUtf8(c.utf8);
        std::string bytes = pmwin::ToCp850(text);
        ASSERT_EQ(bytes.size(), 1u) << c.utf8;
        EXPECT_EQ(static_cast<unsigned char>(bytes[0]), c.cp850) << c.utf8;
        char back[2] = {static_cast<char>(c.cp850), 0};
        EXPECT_EQ(pmwin::FromCp850(back), text) << c.utf8;
        EXPECT_EQ(base::ToCodePageChar(text.toUcs4().front()), c.cp850) << c.utf8;
    }
    // The euro sign is not in code page 850: no character, or '?' in text.
    EXPECT_EQ(base::ToCodePageChar(U'\u20AC'), 0);
    // The literal is split before the b because a hex escape takes every hex digit that follows:
    // "\xacb" would be read as one escape.
    EXPECT_EQ(pmwin::ToCp850(QString::fromUtf8("a\xe2\x82\xac" "b")), "a?b");
}

// The keyboard device with its layout taken from a configuration file.
class KeyboardDeviceTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The seam lets go of the path before the file is removed, so no later test inherits a
        // layout from here.
        winseam::SetKeyboardConfig(nullptr);
        std::remove(m_path.c_str());
    }

    void UseLayout(const std::string& layout, const std::string& variant = "")
    {
        std::ofstream out(m_path);
        out << "# keyboard configuration\nXKBMODEL=\"pc105\"\nXKBLAYOUT=\"" << layout << "\"\nXKBVARIANT=\""
            << variant << "\"\n";
        // Closing flushes the text, so the file is complete before the seam learns its path.
        out.close();
        winseam::SetKeyboardConfig(m_path.c_str());
    }

    // The process id keeps test processes that run at the same time from overwriting each other's
    // file.
    std::string m_path = testing::TempDir() + "wintest-keyboard-" + std::to_string(getpid());
};

// Order matters here, as the nth label belongs to the nth scan code: 0x2C to 0x35 give the ten
// from z to /, then 0x10 to 0x1A the eleven from q to [.
const std::vector<UCHAR> kMajorScans = {0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x10,
                                        0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A};
const std::vector<UCHAR> kMinorScans = {0x1F, 0x20, 0x22, 0x23, 0x24, 0x26, 0x27, 0x03,
                                        0x04, 0x05, 0x07, 0x08, 0x0A, 0x0B, 0x0C};

TEST_F(KeyboardDeviceTest, UsLabelsAreTheUnshiftedCharacters)
{
    UseLayout("us");
    EXPECT_EQ(KeyLabels(kMajorScans), "zxcvbnm,./qwertyuiop[");
    EXPECT_EQ(KeyLabels(kMinorScans), "sdghjl;234679" "0-");
}

TEST_F(KeyboardDeviceTest, GermanLayoutInCodePage850)
{
    UseLayout("de");
    // The same places as y, z, [, ; and - on a US keyboard: y and z change places, and the other
    // three give 0x81, 0x94 and 0xE1.
    EXPECT_EQ(KeyLabels({0x15, 0x2C, 0x1A, 0x27, 0x0C}), "zy\x81\x94\xE1");
}

TEST_F(KeyboardDeviceTest, DeadKeysShowTheirAccent)
{
    UseLayout("fr");
    EXPECT_EQ(KeyLabels({0x1A, 0x10, 0x03}), "^a\x82");
}

TEST_F(KeyboardDeviceTest, CharacterOutsideTheCodePageIsEmpty)
{
    UseLayout("ru");
    // The Cyrillic letter on 0x10 has no byte in code page 850 and gives 0, while 0x02 still gives
    // 1. The length is passed because a string built from the bare literal would end at that 0,
    // and the split keeps "\01" from being read as one octal escape.
    EXPECT_EQ(KeyLabels({0x10, 0x02}), std::string("\0" "1", 2));
}

TEST_F(KeyboardDeviceTest, NoKeymapNoDevice)
{
    UseLayout("no-such-layout");
    HFILE hf = NULLHANDLE;
    ULONG action = 0;
    EXPECT_NE(DosOpen("KBD$", &hf, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS, OPEN_SHARE_DENYNONE,
                      nullptr),
              NO_ERROR);
}

TEST_F(KeyboardDeviceTest, OnlyTheKeyboardDeviceAndItsRequest)
{
    UseLayout("us");
    HFILE hf = NULLHANDLE;
    ULONG action = 0;
    EXPECT_NE(DosOpen("COM1", &hf, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS, 0, nullptr), NO_ERROR);
    ASSERT_EQ(DosOpen("KBD$", &hf, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS, 0, nullptr), NO_ERROR);
    CPID cpid{850, 0};
    KBDXLATSTRUCT xlat{};
    ULONG cbParm = sizeof cpid, cbData = sizeof xlat;
    EXPECT_EQ(DosDevIOCtl(hf, IOCTL_KEYBOARD, 0x0051, &cpid, sizeof cpid, &cbParm, &xlat, sizeof xlat, &cbData),
              ERROR_INVALID_PARAMETER);
    // A parameter length of 2 is shorter than the CPID, so the request is refused although its
    // function code is right.
    EXPECT_EQ(DosDevIOCtl(hf, IOCTL_KEYBOARD, KBD_XLATESCAN, &cpid, 2, &cbParm, &xlat, sizeof xlat, &cbData),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosClose(hf), NO_ERROR);
    EXPECT_EQ(DosClose(hf), ERROR_INVALID_HANDLE);
    // A well-formed request, so only the closed handle can make it fail.
    EXPECT_EQ(DosDevIOCtl(hf, IOCTL_KEYBOARD, KBD_XLATESCAN, &cpid, sizeof cpid, &cbParm, &xlat, sizeof xlat,
                          &cbData),
              ERROR_INVALID_HANDLE);
}

} // namespace
} // namespace wintest
