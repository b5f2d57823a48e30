// The program's tables and pictures: WinLoadString and WinLoadMessage with
// every entry, their buffer limits and failures, the icon's sizes and the
// About picture's colours.
#include "fixture.h"

#include "dialog/dialog.h"
#include "registry.h"
#include "quorvelids.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

#include <cstring>
#include <set>
#include <string>

namespace {

struct Entry {
    ULONG id;
    const char* text;
};

// Ids 0 to 9 are expected to be filled; 10 is used further down as an id that has no string.
const Entry kStrings[] = {
    {0, "QUORVEL"}, {1, "The Quorvel PM Synth"}, {IDS_SWITCHTITLE, "Quorvel PM Synth"}, {3, "Open file..."},
    {4, "Open"},    {5, "Save file as..."},      {6, "Save"},                            {7, "Idle"},
    {8, "Recording..."}, {9, "Playing..."},
};

const Entry kMessages[] = {
    {IDMSG_NOWINDOW, "Could not create the window."},
    {IDMSG_TRACKINUSE, "The track you selected for recording is already in use. Do you want to erase it and record "
                       "over it?"},
    {IDMSG_LOADERROR, "An error occured loading the file. Make sure this is a valid QMF type file."},
    {IDMSG_SAVEERROR, "An error occured while saving the file. Make sure you have enough free space on the drive you "
                      "are saving to, or select another drive."},
    {IDMSG_CLEARSONG, "Are you sure you want to clear the current song from memory?"},
    {IDMSG_NOTSAVED, "The current song has not been saved, do you want to save it before continuing?"},
    {IDMSG_RECOVER, "A song that had not been saved was kept when PM Synth ended without being closed. Do you want "
                    "to recover it?"},
};

using Loader = LONG (*)(HAB, HMODULE, ULONG, LONG, PSZ);

// Takes either loader, since both have the same signature, and gets the number of entries from the
// array type, so a table can grow without a count to keep in step.
template <size_t N>
void ExpectTable(Loader load, const Entry (&entries)[N])
{
    for (const Entry& e : entries) {
        char buf[256];
        // Filling the buffer with x means that a zero byte at the end of the text must have been
        // written by the loader and was not there by chance.
        memset(buf, 'x', sizeof buf);
        LONG n = load(0, NULLHANDLE, e.id, sizeof buf, buf);
        // The returned length leaves out the terminating zero, as strlen does.
        EXPECT_EQ(n, static_cast<LONG>(strlen(e.text))) << e.id;
        EXPECT_STREQ(buf, e.text) << e.id;
    }
}

TEST(TablesTest, StringTableHasEveryEntry)
{
    ExpectTable(WinLoadString, kStrings);
}

TEST(TablesTest, MessageTableHasEveryEntry)
{
    ExpectTable(WinLoadMessage, kMessages);
}

TEST(TablesTest, LongestMessageFitsTheProgramsBufferInFull)
{
    char buf[256];
    EXPECT_EQ(WinLoadMessage(0, NULLHANDLE, IDMSG_SAVEERROR, sizeof buf, buf), 133);
    EXPECT_EQ(strlen(buf), 133u);
    // The last 13 characters, 120 to 132, are compared by themselves, so a text cut short or
    // damaged near its end is noticed even if the length is right.
    EXPECT_STREQ(buf + 120, "nother drive.");
}

TEST(TablesTest, SwitchTitleFitsItsTwentyCharacterBuffer)
{
    char buf[20];
    // 16 characters and the terminating zero take 17 of the 20 bytes.
    EXPECT_EQ(WinLoadString(0, NULLHANDLE, IDS_SWITCHTITLE, sizeof buf, buf), 16);
    EXPECT_STREQ(buf, "Quorvel PM Synth");
}

TEST(TablesTest, ShortBuffersGetATerminatedPrefix)
{
    char buf[8];
    memset(buf, 'x', sizeof buf);
    // The size counts the terminating zero: with 5, four characters are copied and buf[4] gets the
    // zero, so buf[5] must still hold its x. With a size of 1, as in the next call, there is room
    // for the zero alone and the length is 0.
    EXPECT_EQ(WinLoadString(0, NULLHANDLE, 1, 5, buf), 4);
    EXPECT_STREQ(buf, "The ");
    EXPECT_EQ(buf[5], 'x') << "nothing written beyond the given size";
    EXPECT_EQ(WinLoadMessage(0, NULLHANDLE, 0, 1, buf), 0);
    EXPECT_STREQ(buf, "");
}

TEST(TablesTest, UnknownEntriesModulesAndBuffersFail)
{
    char buf[16] = "unchanged";
    EXPECT_EQ(WinLoadString(0, NULLHANDLE, 10, sizeof buf, buf), 0);
    // An id that is not in the table empties the buffer, so a caller who ignores the result shows
    // nothing and not old contents.
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(WinLoadMessage(0, NULLHANDLE, 99, sizeof buf, buf), 0);
    // The buffer is filled again because the next two failures behave differently: a foreign
    // module and a size of 0 must leave it as it was.
    strcpy(buf, "unchanged");
    EXPECT_EQ(WinLoadString(0, 1, 2, sizeof buf, buf), 0) << "only the program's own resources";
    EXPECT_EQ(WinLoadString(0, NULLHANDLE, 2, 0, buf), 0);
    EXPECT_STREQ(buf, "unchanged");
    EXPECT_EQ(WinLoadString(0, NULLHANDLE, 2, sizeof buf, nullptr), 0);
}

class PictureTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fixture::InitWindowSystem()); }
};

TEST_F(PictureTest, IconHasItsFourSizes)
{
    QIcon icon = pmwin::IconResource(ID_ICON);
    QList<QSize> sizes = icon.availableSizes();
    EXPECT_EQ(sizes.size(), 4);
    for (int side : {16, 20, 32, 40})
        EXPECT_TRUE(sizes.contains(QSize(side, side))) << side;
    // Neither an id without an icon nor a module other than the program's own gives a pointer.
    EXPECT_EQ(WinLoadPointer(HWND_DESKTOP, NULLHANDLE, 2), NULLHANDLE);
    EXPECT_EQ(WinLoadPointer(HWND_DESKTOP, 7, ID_ICON), NULLHANDLE);
}

TEST_F(PictureTest, AboutPictureHasTwoSizesOfSixteenColours)
{
    std::vector<int> sides;
    for (const std::string& file : pmres::ProgramScript().bitmaps.at(ID_BITMAP).files) {
        std::string_view bytes = pmres::FileData(file);
        QImage image;
        ASSERT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size())))
            << file;
        EXPECT_EQ(image.width(), image.height()) << file;
        // The widths are collected in the order the script lists the files, so the comparison
        // after the loop fixes that order too: 90 first, then 112.
        sides.push_back(image.width());
        // One common format makes pixel() values comparable whatever the file stores. The set then
        // keeps each colour once, and its size is the number of colours in use.
        image = image.convertToFormat(QImage::Format_RGB32);
        std::set<QRgb> colours;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                colours.insert(image.pixel(x, y));
        EXPECT_LE(colours.size(), 16u) << file;
        EXPECT_GE(colours.size(), 4u) << file << " is a picture, not a blank";
    }
    EXPECT_EQ(sides, (std::vector<int>{90, 112}));
    // This display takes the large one.
    EXPECT_EQ(pmwin::BitmapResource(ID_BITMAP).size(), QSize(112, 112));
    // An id without a picture gives a null pixmap and not an error.
    EXPECT_TRUE(pmwin::BitmapResource(2).isNull());
}

} // namespace
