// The file dialog: the record's members in and out, answers through the
// seam, the path limit, and the real Qt dialog driven as a user would.
#include "fixture.h"

#include <pmstddlg.h>

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstring>
#include <memory>

namespace {

class FileDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fixture::InitWindowSystem());
        uiseam::Reset();
    }

    // The record as the program fills it.
    std::unique_ptr<FILEDLG> Record(ULONG fl, const char* title, const char* ok, const char* initial = "*.qmf")
    {
        auto fd = std::make_unique<FILEDLG>();
        memset(fd.get(), 0, sizeof(FILEDLG));
        fd->cbSize = sizeof(FILEDLG);
        fd->fl = fl;
        fd->pszTitle = const_cast<PSZ>(title);
        fd->pszOKButton = const_cast<PSZ>(ok);
        strcpy(fd->szFullFile, initial);
        return fd;
    }
};

TEST_F(FileDialogTest, SeamPathConfirmsTheDialog)
{
    auto fd = Record(FDS_SAVEAS_DIALOG | FDS_ENABLEFILELB, "Save as...", "Save");
    uiseam::AnswerFileDialog("/tmp/songs/first.qmf");
    EXPECT_NE(WinFileDlg(HWND_DESKTOP, 42, fd.get()), NULLHANDLE);
    EXPECT_EQ(fd->lReturn, DID_OK);
    EXPECT_EQ(fd->lSRC, FDS_SUCCESSFUL);
    EXPECT_STREQ(fd->szFullFile, "/tmp/songs/first.qmf");

    ASSERT_EQ(uiseam::FileDialogs().size(), 1u);
    const uiseam::FileDialogRecord& r = uiseam::FileDialogs()[0];
    EXPECT_EQ(r.hwndOwner, 42u);
    EXPECT_EQ(r.fl, 0xA00u);
    EXPECT_EQ(r.title, "Save as...");
    EXPECT_EQ(r.okButton, "Save");
    EXPECT_EQ(r.initialFile, "*.qmf");
    EXPECT_TRUE(r.saveDialog);
    EXPECT_TRUE(r.fileListEnabled);
    EXPECT_EQ(r.nameFilter, "*.qmf");
    EXPECT_EQ(r.directory, QFile::encodeName(QDir::currentPath()).toStdString());
    EXPECT_EQ(r.lReturn, DID_OK);
    EXPECT_EQ(r.fullFile, "/tmp/songs/first.qmf");
}

TEST_F(FileDialogTest, CancelLeavesTheRecordsName)
{
    auto fd = Record(FDS_OPEN_DIALOG, "Open file...", "Open");
    uiseam::CancelFileDialog();
    WinFileDlg(HWND_DESKTOP, NULLHANDLE, fd.get());
    EXPECT_EQ(fd->lReturn, DID_CANCEL);
    EXPECT_STREQ(fd->szFullFile, "*.qmf");
    // Nothing queued after Reset: cancelled, not waiting for a user.
    WinFileDlg(HWND_DESKTOP, NULLHANDLE, fd.get());
    EXPECT_EQ(fd->lReturn, DID_CANCEL);
    ASSERT_EQ(uiseam::FileDialogs().size(), 2u);
    EXPECT_FALSE(uiseam::FileDialogs()[0].saveDialog);
    EXPECT_FALSE(uiseam::FileDialogs()[1].shown);
}

TEST_F(FileDialogTest, SaveDialogWithoutTheFileListFlagHasNoUsableList)
{
    auto fd = Record(FDS_SAVEAS_DIALOG, "Save", "Save", "/var/tmp/old.qmf");
    uiseam::CancelFileDialog();
    WinFileDlg(HWND_DESKTOP, NULLHANDLE, fd.get());
    const uiseam::FileDialogRecord& r = uiseam::FileDialogs()[0];
    EXPECT_FALSE(r.fileListEnabled);
    EXPECT_EQ(r.directory, "/var/tmp");
    EXPECT_EQ(r.nameFilter, "*") << "a plain name is no filter";
}

TEST_F(FileDialogTest, PathThatDoesNotFitIsRefusedNotCut)
{
    auto fd = Record(FDS_SAVEAS_DIALOG | FDS_ENABLEFILELB, "Save as...", "Save");
    std::string longest = "/" + std::string(CCHMAXPATH - 2, 'p'); // with its terminator, exactly the buffer
    uiseam::AnswerFileDialog(longest);
    WinFileDlg(HWND_DESKTOP, NULLHANDLE, fd.get());
    EXPECT_EQ(fd->lReturn, DID_OK);
    EXPECT_EQ(std::string(fd->szFullFile), longest);

    fd = Record(FDS_SAVEAS_DIALOG | FDS_ENABLEFILELB, "Save as...", "Save");
    uiseam::AnswerFileDialog(longest + "q");
    WinFileDlg(HWND_DESKTOP, NULLHANDLE, fd.get());
    EXPECT_EQ(fd->lReturn, DID_CANCEL);
    EXPECT_EQ(fd->lSRC, FDS_ERR_PATH_TOO_LONG);
    EXPECT_STREQ(fd->szFullFile, "*.qmf");
}

TEST_F(FileDialogTest, RecordOfTheWrongSizeIsRefused)
{
    auto fd = Record(FDS_OPEN_DIALOG, "Open file...", "Open");
    fd->cbSize = 16;
    uiseam::AnswerFileDialog("/tmp/x.qmf");
    EXPECT_EQ(WinFileDlg(HWND_DESKTOP, NULLHANDLE, fd.get()), NULLHANDLE);
    EXPECT_EQ(fd->lReturn, 0);
    EXPECT_EQ(fd->lSRC, FDS_ERR_INVALID_RECORD);
    EXPECT_EQ(WinFileDlg(HWND_DESKTOP, NULLHANDLE, nullptr), NULLHANDLE);
    EXPECT_TRUE(uiseam::FileDialogs().empty());
}

// A folder with two song files and something else, as the current folder.
class RealFileDialogTest : public FileDialogTest {
protected:
    void SetUp() override
    {
        FileDialogTest::SetUp();
        ASSERT_TRUE(m_dir.isValid());
        for (const char* name : {"one.qmf", "two.qmf", "notes.txt"}) {
            QFile f(m_dir.filePath(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        m_previous = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
    }
    void TearDown() override { QDir::setCurrent(m_previous); }

    QTemporaryDir m_dir;
    QString m_previous;
};

struct Shown {
    QString title, accept, name;
    QStringList listed;
    bool listEnabled = false;
};

// Once the dialog is up: notes what it shows, types name and confirms.
void WhenShown(Shown& shown, const QString& name)
{
    QTimer::singleShot(0, qApp, [&shown, name] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        shown.title = dialog->windowTitle();
        shown.accept = dialog->labelText(QFileDialog::Accept);
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        shown.name = edit->text();
        auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
        ASSERT_NE(list, nullptr);
        // The model fills in the background: wait for the files to be listed.
        fixture::PumpUntil([&] { return list->model()->rowCount(list->rootIndex()) >= 2; }, 10000);
        for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row)
            shown.listed << list->model()->index(row, 0, list->rootIndex()).data().toString();
        shown.listed.sort();
        shown.listEnabled = list->isEnabled();
        edit->setText(name);
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

TEST_F(RealFileDialogTest, SaveDialogListsSongFilesAndReturnsTheFullPath)
{
    auto fd = Record(FDS_SAVEAS_DIALOG | FDS_ENABLEFILELB, "Save as...", "Save");
    uiseam::ShowNextFileDialog();
    Shown shown;
    WhenShown(shown, "new song");
    WinFileDlg(HWND_DESKTOP, NULLHANDLE, fd.get());
    EXPECT_EQ(shown.title, "Save as...");
    EXPECT_EQ(shown.accept, "Save");
    EXPECT_EQ(shown.name, "*.qmf");
    EXPECT_EQ(shown.listed, QStringList({"one.qmf", "two.qmf"}));
    EXPECT_TRUE(shown.listEnabled);
    EXPECT_EQ(fd->lReturn, DID_OK);
    // The name as typed, without an extension added.
    EXPECT_EQ(QString::fromLocal8Bit(fd->szFullFile), m_dir.filePath("new song"));
    EXPECT_TRUE(uiseam::FileDialogs().at(0).shown);
}

TEST_F(RealFileDialogTest, OpenDialogReturnsTheChosenFile)
{
    auto fd = Record(FDS_OPEN_DIALOG, "Open file...", "Open");
    uiseam::ShowNextFileDialog();
    Shown shown;
    WhenShown(shown, "two.qmf");
    WinFileDlg(HWND_DESKTOP, NULLHANDLE, fd.get());
    EXPECT_EQ(shown.title, "Open file...");
    EXPECT_EQ(shown.accept, "Open");
    EXPECT_EQ(fd->lReturn, DID_OK);
    EXPECT_EQ(QString::fromLocal8Bit(fd->szFullFile), m_dir.filePath("two.qmf"));
}

TEST_F(RealFileDialogTest, RejectedDialogIsCancelled)
{
    auto fd = Record(FDS_OPEN_DIALOG, "Open file...", "Open");
    uiseam::ShowNextFileDialog();
    QTimer::singleShot(0, qApp, [] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->reject();
    });
    WinFileDlg(HWND_DESKTOP, NULLHANDLE, fd.get());
    EXPECT_EQ(fd->lReturn, DID_CANCEL);
    EXPECT_STREQ(fd->szFullFile, "*.qmf");
}

} // namespace
