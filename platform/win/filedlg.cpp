// WinFileDlg as a Qt file dialog (Qt's own, not the desktop's, so that it
// works on any display): an Open dialog (FDS_OPEN_DIALOG) or a Save-as
// dialog (FDS_SAVEAS_DIALOG, its list of existing files usable only with
// FDS_ENABLEFILELB), titled pszTitle, its OK button labelled pszOKButton.
// szFullFile comes in as the initial name; a name with wildcards ("*.qmf")
// is also the filter the files are listed by, and the dialog offers "All
// files" beside it. It starts in the folder the
// name gives; a name without a folder starts where the last file dialog of
// the process ended (the chosen file's folder, or the folder shown when it
// was cancelled), Open and Save as alike, and the first one in the current
// folder. Nothing of it is kept between runs. On confirmation lReturn is
// DID_OK and szFullFile the chosen file's full path, in the file system's
// bytes. A name whose path szFullFile cannot hold, or too long for its
// folder, is refused by the dialog itself with a message, and the dialog
// stays open for another name; answers through the test seam that do not
// fit are refused (DID_CANCEL, lSRC FDS_ERR_PATH_TOO_LONG), never cut.
// Several selections, custom dialog procedures and templates, type and
// drive lists are not supported. Under the test seam the dialog is
// answered from the seam's queue.
#include "dialog/dialog.h"
#include "dialog/seamstate.h"

#include <pmstddlg.h>

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>

#include <unistd.h>

#include <climits>
#include <cstring>

namespace pmwin {
namespace {

struct Start {
    QString directory;
    QString name;   // what the name field shows
    QString filter; // the files listed
};

// Where the last dialog ended; empty before the first. Window thread only.
QString g_lastFolder;

void RememberFolderOf(const std::string& path)
{
    g_lastFolder = QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).absolutePath();
}

QString FolderToStartIn()
{
    // A folder removed since is no place to start.
    if (!g_lastFolder.isEmpty() && QFileInfo(g_lastFolder).isDir())
        return g_lastFolder;
    return QDir::currentPath();
}

Start StartOf(const std::string& initial)
{
    QString path = QFile::decodeName(QByteArray::fromStdString(initial));
    QFileInfo info(path);
    Start start;
    QString dir = path.contains(u'/') ? info.path() : QString();
    start.directory = dir.isEmpty() ? FolderToStartIn() : QDir(dir).absolutePath();
    start.name = info.fileName();
    bool mask = start.name.contains(u'*') || start.name.contains(u'?');
    start.filter = mask ? start.name : QStringLiteral("*");
    return start;
}

// Puts a chosen path into the record, or refuses one that does not fit.
void Confirm(FILEDLG& fd, const std::string& path)
{
    if (path.empty() || path.size() + 1 > sizeof(fd.szFullFile)) {
        fd.lReturn = DID_CANCEL;
        fd.lSRC = path.empty() ? FDS_SUCCESSFUL : FDS_ERR_PATH_TOO_LONG;
        return;
    }
    memcpy(fd.szFullFile, path.c_str(), path.size() + 1);
    fd.lReturn = DID_OK;
    fd.lSRC = FDS_SUCCESSFUL;
    RememberFolderOf(path);
}

// Why a chosen file cannot be taken, or empty when it can: its path must
// fit szFullFile with its terminator, and its name the folder's limit.
QString WhyTooLong(const QString& chosen)
{
    QFileInfo info(chosen);
    QByteArray path = QFile::encodeName(info.absoluteFilePath());
    if (path.size() + 1 > static_cast<qsizetype>(sizeof(FILEDLG::szFullFile)))
        return QFileDialog::tr("The file's full path is too long: it has %1 bytes, and at most %2 can be used.")
            .arg(path.size())
            .arg(sizeof(FILEDLG::szFullFile) - 1);
    QByteArray name = QFile::encodeName(info.fileName());
    long limit = pathconf(QFile::encodeName(info.absolutePath()).constData(), _PC_NAME_MAX);
    if (limit <= 0)
        limit = NAME_MAX;
    if (name.size() > limit)
        return QFileDialog::tr("The file name is too long: it has %1 bytes, and this folder allows at most %2.")
            .arg(name.size())
            .arg(limit);
    return {};
}

// Refuses a name that does not fit with a message and stays open, as a
// file dialog does with any name it cannot take, instead of closing as if
// cancelled (the user would believe the song saved). Qt itself only greys
// its button out for a name longer than the folder allows, which tells the
// user nothing: the button stays usable for such a name, to explain.
class FileDialog : public QFileDialog {
public:
    FileDialog(QWidget* parent, const QString& title, const QString& directory, const QString& filter)
        : QFileDialog(parent, title, directory, filter)
    {
        setOption(QFileDialog::DontUseNativeDialog);
        // Connected after Qt's own checks of the name, so this one runs last.
        if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            connect(name, &QLineEdit::textChanged, this, &FileDialog::keepUsableToExplain);
        connect(this, &QFileDialog::directoryEntered, this, &FileDialog::keepUsableToExplain);
    }

    void accept() override
    {
        QString why = whyNotChosen();
        if (!why.isEmpty()) {
            QMessageBox::warning(this, windowTitle(),
                                 why + u'\n' + tr("Choose a shorter name, or a folder nearer the top."));
            return;
        }
        QFileDialog::accept();
    }

private:
    // Why the file named now cannot be taken; empty when it can, or when
    // the name is a folder, which Qt's own accept enters.
    QString whyNotChosen() const
    {
        QStringList chosen = selectedFiles();
        if (chosen.isEmpty() || QFileInfo(chosen.front()).isDir())
            return {};
        return WhyTooLong(chosen.front());
    }

    void keepUsableToExplain()
    {
        auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        QPushButton* button = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
        if (!button && buttons)
            button = buttons->button(QDialogButtonBox::Save);
        if (button && !whyNotChosen().isEmpty())
            button->setEnabled(true);
    }
};

void ShowDialog(HWND hwndOwner, FILEDLG& fd, const uiseam::FileDialogRecord& record, const Start& start)
{
    Window* owner = FromHandle(hwndOwner);
    QWidget* parent = owner && owner->host ? owner->host->window() : nullptr;
    FileDialog dialog(parent, FromCp850(record.title.c_str()), start.directory, start.filter);
    // As the system's dialog offers its type "<All Files>" beside a mask:
    // a file saved under a name without the mask's extension stays in
    // sight.
    if (start.filter != QStringLiteral("*")) {
        dialog.setNameFilters({start.filter, QFileDialog::tr("All files (*)")});
        dialog.selectNameFilter(start.filter);
    }
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(record.saveDialog ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(record.saveDialog ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!record.okButton.empty())
        dialog.setLabelText(QFileDialog::Accept, FromCp850(record.okButton.c_str()).remove(u'~'));
    if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name->setText(start.name);
    if (!record.fileListEnabled) {
        for (auto* view : dialog.findChildren<QAbstractItemView*>())
            if (qobject_cast<QListView*>(view) || qobject_cast<QTreeView*>(view))
                view->setEnabled(false);
    }
    fd.lReturn = DID_CANCEL;
    fd.lSRC = FDS_SUCCESSFUL;
    int answer;
    {
        RunningLoop running;
        answer = dialog.exec();
    }
    if (answer == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        QString chosen = QFileInfo(dialog.selectedFiles().front()).absoluteFilePath();
        Confirm(fd, QFile::encodeName(chosen).toStdString());
    } else {
        g_lastFolder = dialog.directory().absolutePath();
    }
}

} // namespace

void ForgetFileDialogFolder()
{
    g_lastFolder.clear();
}

} // namespace pmwin

using namespace pmwin;

HWND WinFileDlg(HWND, HWND hwndOwner, PFILEDLG pfild)
{
    if (!pfild)
        return NULLHANDLE;
    if (pfild->cbSize < sizeof(FILEDLG) || !OnGuiThread()) {
        pfild->lReturn = 0;
        pfild->lSRC = pfild->cbSize < sizeof(FILEDLG) ? FDS_ERR_INVALID_RECORD : FDS_ERR_NO_DISPLAY;
        return NULLHANDLE;
    }
    uiseam::FileDialogRecord record;
    record.hwndOwner = hwndOwner;
    record.fl = pfild->fl;
    record.saveDialog = (pfild->fl & FDS_SAVEAS_DIALOG) != 0;
    record.title = pfild->pszTitle ? pfild->pszTitle : (record.saveDialog ? "Save as" : "Open");
    record.okButton = pfild->pszOKButton ? pfild->pszOKButton : "";
    record.initialFile = std::string(pfild->szFullFile, strnlen(pfild->szFullFile, sizeof(pfild->szFullFile)));
    record.fileListEnabled = !record.saveDialog || (pfild->fl & FDS_ENABLEFILELB);
    Start start = StartOf(record.initialFile);
    record.nameFilter = start.filter.toStdString();
    record.directory = QFile::encodeName(start.directory).toStdString();

    SeamState& seam = Seam();
    FileAnswer answer{FileAnswer::Show, {}};
    // The program is being ended: nobody is there to answer.
    if (SessionEnding()) {
        answer = FileAnswer{FileAnswer::Cancel, {}};
    } else if (seam.answering) {
        answer = FileAnswer{FileAnswer::Cancel, {}};
        if (!seam.fileAnswers.empty()) {
            answer = seam.fileAnswers.front();
            seam.fileAnswers.pop_front();
        }
    }
    switch (answer.kind) {
    case FileAnswer::Path:
        Confirm(*pfild, answer.path);
        break;
    case FileAnswer::Cancel:
        pfild->lReturn = DID_CANCEL;
        pfild->lSRC = FDS_SUCCESSFUL;
        break;
    case FileAnswer::Show:
        record.shown = true;
        ShowDialog(hwndOwner, *pfild, record, start);
        break;
    }
    record.lReturn = pfild->lReturn;
    record.lSRC = pfild->lSRC;
    record.fullFile = std::string(pfild->szFullFile, strnlen(pfild->szFullFile, sizeof(pfild->szFullFile)));
    seam.fileDialogs.push_back(record);
    // A modal dialog has no window left to return: TRUE says it ran.
    return static_cast<HWND>(TRUE);
}
