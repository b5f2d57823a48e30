// The test seam of the dialogs, message boxes, file dialogs and task list.
#include "dialog.h"
#include "menu.h"
#include "seamstate.h"

#include "../tasklist.h"

#include <QMenuBar>
#include <QWidget>

namespace pmwin {

// Lets a test queue answers for message boxes and file dialogs, read back what was recorded, and
// inspect or operate live windows. Queues and records share one process-wide state, which
// WinFileDlg also uses. Reset comes first: until then WinFileDlg ignores queued answers and shows
// its dialog.
SeamState& Seam()
{
    static SeamState state;
    return state;
}

namespace {

uiseam::MenuItem ToSeamItem(const pmres::MenuItemTemplate& t)
{
    uiseam::MenuItem item;
    item.id = t.id;
    item.text = t.text;
    item.style = t.style;
    item.attribute = t.attribute;
    for (const auto& sub : t.submenu)
        item.submenu.push_back(ToSeamItem(sub));
    return item;
}

} // namespace
} // namespace pmwin

namespace uiseam {

using namespace pmwin;

// Also empties the lists that MessageBoxes and FileDialogs return by reference, so copy any
// records needed later.
void Reset()
{
    SeamState& seam = Seam();
    seam = SeamState{};
    // Must follow the assignment, which clears it; from now on an empty file queue means cancel.
    seam.answering = true;
    ForgetFileDialogFolder();
}

void AnswerMessageBox(ULONG mbid)
{
    Seam().boxAnswers.push_back(mbid);
}

void ShowNextMessageBox()
{
    Seam().boxAnswers.push_back(std::nullopt);
}

const std::vector<MessageBoxRecord>& MessageBoxes()
{
    return Seam().boxes;
}

// Each dialog answered takes the oldest entry; an empty path ends as a cancel.
void AnswerFileDialog(const std::string& path)
{
    Seam().fileAnswers.push_back({FileAnswer::Path, path});
}

void CancelFileDialog()
{
    Seam().fileAnswers.push_back({FileAnswer::Cancel, {}});
}

void ShowNextFileDialog()
{
    Seam().fileAnswers.push_back({FileAnswer::Show, {}});
}

const std::vector<FileDialogRecord>& FileDialogs()
{
    return Seam().fileDialogs;
}

std::vector<SwitchEntry> SwitchEntries()
{
    return CurrentSwitchEntries();
}

std::string WindowTitle(HWND hwnd)
{
    QWidget* host = HostWidget(hwnd);
    return host ? ToCp850(host->window()->windowTitle()) : std::string();
}

std::string TaskBarTitle(HWND hwnd)
{
    QWidget* host = HostWidget(hwnd);
    return host ? ToCp850(host->window()->windowIconText()) : std::string();
}

bool WindowRect(HWND hwnd, Rect* prect)
{
    QWidget* host = HostWidget(hwnd);
    if (!host || !prect)
        return false;
    QRect g = host->geometry();
    // Qt's y grows downward, the result's upward from the area's bottom: in an area at y 0 and 600
    // high, a host at y 100 and 200 high gives 300.
    QRect area = PositionArea(*host);
    *prect = Rect{g.x() - area.x(), area.y() + area.height() - g.y() - g.height(), g.width(), g.height()};
    return true;
}

QWidget* HostWidget(HWND hwnd)
{
    Window* w = FromHandle(hwnd);
    return w ? w->host.data() : nullptr;
}

QWidget* MenuBar(HWND hwndFrame)
{
    Window* w = FromHandle(hwndFrame);
    return w ? FrameMenuBar(*w) : nullptr;
}

bool ChooseMenuItem(HWND hwndFrame, ULONG idItem)
{
    return TriggerMenuItem(hwndFrame, idItem);
}

// The result is a copy, empty for a frame without a menu.
std::vector<MenuItem> MenuItems(HWND hwndFrame)
{
    std::vector<MenuItem> items;
    for (const auto& t : MenuTemplateOf(hwndFrame))
        items.push_back(ToSeamItem(t));
    return items;
}

} // namespace uiseam
