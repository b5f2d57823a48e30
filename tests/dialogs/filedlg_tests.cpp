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
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstring>
#include <functional>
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

// Open and Save as start in the folder where the last dialog ended, unless
// the name they are given has a folder of its own.
TEST_F(FileDialogTest, NextDialogStartsWhereTheLastEnded)
{
    QTemporaryDir songs, other;
    ASSERT_TRUE(songs.isValid() && other.isValid());
    auto folderOf = [](const QTemporaryDir& d) { return QFile::encodeName(d.path()).toStdString(); };
    auto run = [&](ULONG fl, const char* initial) {
        auto fd = Record(fl, "Title", "OK", initial);
        WinFileDlg(HWND_DESKTOP, NULLHANDLE, fd.get());
        return uiseam::FileDialogs().back().directory;
    };
    const std::string current = QFile::encodeName(QDir::currentPath()).toStdString();

    uiseam::CancelFileDialog();
    EXPECT_EQ(run(FDS_OPEN_DIALOG, "*.qmf"), current) << "the first starts in the current folder";
    uiseam::AnswerFileDialog(folderOf(songs) + "/take1.qmf");
    EXPECT_EQ(run(FDS_SAVEAS_DIALOG, "*.qmf"), current);
    uiseam::CancelFileDialog();
    EXPECT_EQ(run(FDS_OPEN_DIALOG, "*.qmf"), folderOf(songs)) << "Open starts where Save ended";
    uiseam::AnswerFileDialog(folderOf(other) + "/x.qmf");
    EXPECT_EQ(run(FDS_SAVEAS_DIALOG, "*.qmf"), folderOf(songs)) << "a cancelled answer moved nothing";
    uiseam::CancelFileDialog();
    EXPECT_EQ(run(FDS_SAVEAS_DIALOG, "/var/tmp/*.qmf"), "/var/tmp") << "a folder given wins";
    uiseam::CancelFileDialog();
    EXPECT_EQ(run(FDS_OPEN_DIALOG, "*.qmf"), folderOf(other));

    // A folder that went away since is no place to start.
    ASSERT_TRUE(other.remove());
    uiseam::CancelFileDialog();
    EXPECT_EQ(run(FDS_OPEN_DIALOG, "*.qmf"), current);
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
        testsupport::PumpUntil([&] { return list->model()->rowCount(list->rootIndex()) >= 2; }, 10000);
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

QFileDialog* ActiveFileDialog()
{
    return qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
}

// Types a name into the shown dialog and presses its accept button, as a
// user does; a message box the dialog shows meanwhile is noted and closed.
struct Attempt {
    bool dialogStillOpen = false;
    QString message; // the text of the box, if one came up
};
Attempt TypeAndAccept(QFileDialog* dialog, const QString& name)
{
    Attempt attempt;
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    if (!edit || !buttons) {
        ADD_FAILURE() << "no name field or buttons";
        return attempt;
    }
    edit->setText(name);
    QTimer::singleShot(0, qApp, [&attempt, dialog] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box != static_cast<QWidget*>(dialog)) {
            attempt.message = box->text();
            box->accept();
        }
    });
    QPushButton* accept = buttons->button(dialog->acceptMode() == QFileDialog::AcceptSave ? QDialogButtonBox::Save
                                                                                         : QDialogButtonBox::Open);
    if (!accept) {
        ADD_FAILURE() << "no accept button";
        return attempt;
    }
    accept->click();
    attempt.dialogStillOpen = dialog->isVisible();
    return attempt;
}

// Runs the real dialog of the record; once it is up, notes the folder it
// starts in and lets the user act on it.
QString RunShown(FILEDLG& fd, const std::function<void(QFileDialog*)>& user)
{
    uiseam::ShowNextFileDialog();
    QString startedIn;
    QTimer::singleShot(0, qApp, [&] {
        QFileDialog* dialog = ActiveFileDialog();
        ASSERT_NE(dialog, nullptr);
        startedIn = dialog->directory().absolutePath();
        user(dialog);
    });
    WinFileDlg(HWND_DESKTOP, NULLHANDLE, &fd);
    return startedIn;
}

// The real dialog starts in the folder where the last one ended: the
// chosen file's folder, or the one shown when it was cancelled.
TEST_F(RealFileDialogTest, StartsWhereTheLastDialogEnded)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkpath("takes/old"));
    QString takes = m_dir.filePath("takes");

    auto fd = Record(FDS_SAVEAS_DIALOG | FDS_ENABLEFILELB, "Save as...", "Save");
    EXPECT_EQ(RunShown(*fd, [](QFileDialog* d) { TypeAndAccept(d, "takes/first"); }), m_dir.path());
    ASSERT_EQ(fd->lReturn, DID_OK);
    EXPECT_EQ(QString::fromLocal8Bit(fd->szFullFile), takes + "/first");

    // Open, then Save as: each starts in takes; the Open dialog is
    // cancelled after moving into takes/old, where the next one starts.
    fd = Record(FDS_OPEN_DIALOG, "Open file...", "Open");
    EXPECT_EQ(RunShown(*fd,
                       [&](QFileDialog* d) {
                           d->setDirectory(takes + "/old");
                           d->reject();
                       }),
              takes);
    EXPECT_EQ(fd->lReturn, DID_CANCEL);

    fd = Record(FDS_SAVEAS_DIALOG | FDS_ENABLEFILELB, "Save as...", "Save");
    EXPECT_EQ(RunShown(*fd, [](QFileDialog* d) { TypeAndAccept(d, "second"); }), takes + "/old");
    EXPECT_EQ(QString::fromLocal8Bit(fd->szFullFile), takes + "/old/second");
}

// A name the path buffer or the folder cannot hold is refused by the
// dialog with a message, and the dialog stays open for another name.
TEST_F(RealFileDialogTest, TooLongNameIsRefusedWithAMessageAndTheDialogStaysOpen)
{
    QString deep; // relative folders that make the path longer than any allowed
    while (QFile::encodeName(m_dir.filePath(deep)).size() < CCHMAXPATH)
        deep += QString(200, u'd') + u'/';
    struct Case {
        ULONG fl;
        QString name;
        const char* said;
    };
    const Case cases[] = {
        {FDS_SAVEAS_DIALOG | FDS_ENABLEFILELB, QString(300, u'n') + ".qmf", "file name is too long"},
        {FDS_SAVEAS_DIALOG | FDS_ENABLEFILELB, deep + "song.qmf", "full path is too long"},
        {FDS_OPEN_DIALOG, deep + "song.qmf", "full path is too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.left(40).toStdString());
        auto fd = Record(c.fl, "Title", "OK");
        uiseam::ShowNextFileDialog();
        Attempt tooLong, fine;
        QTimer::singleShot(0, qApp, [&] {
            QFileDialog* dialog = ActiveFileDialog();
            ASSERT_NE(dialog, nullptr);
            tooLong = TypeAndAccept(dialog, c.name);
            if (tooLong.dialogStillOpen)
                fine = TypeAndAccept(dialog, "one.qmf");
            if (dialog->isVisible())
                dialog->reject();
        });
        WinFileDlg(HWND_DESKTOP, NULLHANDLE, fd.get());
        EXPECT_TRUE(tooLong.dialogStillOpen);
        EXPECT_TRUE(tooLong.message.contains(QString::fromLatin1(c.said))) << tooLong.message.toStdString();
        EXPECT_TRUE(fine.message.isEmpty());
        EXPECT_FALSE(fine.dialogStillOpen);
        EXPECT_EQ(fd->lReturn, DID_OK);
        EXPECT_EQ(QString::fromLocal8Bit(fd->szFullFile), m_dir.filePath("one.qmf"));
    }
}

// Both dialogs offer "All files" beside the song files: a song saved under
// a name without the extension is listed there and can be opened, and a
// name typed is still taken exactly as it is.
TEST_F(RealFileDialogTest, BothDialogsOfferAllFilesBesideTheSongFiles)
{
    QFile take(m_dir.filePath("take"));
    ASSERT_TRUE(take.open(QIODevice::WriteOnly));
    take.close();
    auto listed = [](QFileDialog* d) {
        auto* list = d->findChild<QListView*>(QStringLiteral("listView"));
        QStringList names;
        for (int row = 0; list && row < list->model()->rowCount(list->rootIndex()); ++row)
            names << list->model()->index(row, 0, list->rootIndex()).data().toString();
        names.sort();
        return names;
    };
    struct Case {
        ULONG fl;
        const char* typed;
    };
    for (const Case& c : {Case{FDS_OPEN_DIALOG, "take"}, Case{FDS_SAVEAS_DIALOG | FDS_ENABLEFILELB, "take two"}}) {
        SCOPED_TRACE(c.typed);
        auto fd = Record(c.fl, "Title", "OK");
        QStringList filters, songs, all;
        QString selected;
        RunShown(*fd, [&](QFileDialog* d) {
            filters = d->nameFilters();
            selected = d->selectedNameFilter();
            testsupport::PumpUntil([&] { return listed(d).size() >= 2; }, 10000);
            songs = listed(d);
            d->selectNameFilter(QStringLiteral("All files (*)"));
            testsupport::PumpUntil([&] { return listed(d).size() >= 4; }, 10000);
            all = listed(d);
            TypeAndAccept(d, QString::fromLatin1(c.typed));
        });
        EXPECT_EQ(filters, QStringList({"*.qmf", "All files (*)"}));
        EXPECT_EQ(selected, "*.qmf");
        EXPECT_EQ(songs, QStringList({"one.qmf", "two.qmf"}));
        EXPECT_EQ(all, QStringList({"notes.txt", "one.qmf", "take", "two.qmf"}));
        EXPECT_EQ(fd->lReturn, DID_OK);
        EXPECT_EQ(QString::fromLocal8Bit(fd->szFullFile), m_dir.filePath(QString::fromLatin1(c.typed)));
    }
}

} // namespace
