// Menus: WinLoadMenu builds a frame's menu bar (a QMenuBar) from a menu
// template of the program's resources. The menu is a child window of the
// frame with the id FID_MENU; choosing an item posts WM_COMMAND with the
// item's id and CMDSRC_MENU to the frame. The bar shows once the frame is
// told so with WM_UPDATEFRAME and FCF_MENU.
#include "dialog.h"
#include "menu.h"
#include "registry.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace pmwin {
namespace {

constexpr const char* kMenuClass = "#4";

struct MenuData : Extension {
    std::vector<pmres::MenuItemTemplate> items;
    std::map<ULONG, QPointer<QAction>> actions;
};

MenuData* MenuDataOf(HWND hwnd)
{
    Window* w = FromHandle(hwnd);
    return w ? dynamic_cast<MenuData*>(w->extension.get()) : nullptr;
}

void AddItems(HWND hwndMenu, QWidget* menu, const std::vector<pmres::MenuItemTemplate>& items, MenuData& data)
{
    for (const auto& item : items) {
        QAction* action;
        if (item.style & MIS_SEPARATOR) {
            action = new QAction(menu);
            action->setSeparator(true);
        } else if (item.style & MIS_SUBMENU) {
            auto* sub = new QMenu(MnemonicText(item.text), menu);
            AddItems(hwndMenu, sub, item.submenu, data);
            action = sub->menuAction();
        } else {
            action = new QAction(MnemonicText(item.text), menu);
            ULONG id = item.id;
            QObject::connect(action, &QAction::triggered, action, [hwndMenu, id] {
                if (Window* m = FromHandle(hwndMenu); m && FromHandle(m->owner))
                    WinPostMsg(m->owner, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_MENU, 0));
            });
        }
        action->setEnabled(!(item.attribute & MIA_DISABLED));
        menu->addAction(action);
        if (!(item.style & MIS_SEPARATOR))
            data.actions[item.id] = action;
    }
}

MRESULT MenuWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

QWidget* CreateMenuHost(Window& window, const CreateInfo&, QWidget* parentWidget)
{
    window.extension = std::make_unique<MenuData>();
    auto* bar = new QMenuBar(parentWidget);
    bar->setNativeMenuBar(false);
    return bar;
}

} // namespace

void RegisterMenuClass()
{
    RegisterBuiltinClass(kMenuClass, MenuWndProc, CreateMenuHost);
}

std::vector<pmres::MenuItemTemplate> MenuTemplateOf(HWND hwndFrame)
{
    FrameData* frame = FrameDataOf(hwndFrame);
    MenuData* data = frame ? MenuDataOf(frame->hwndMenu) : nullptr;
    return data ? data->items : std::vector<pmres::MenuItemTemplate>{};
}

bool TriggerMenuItem(HWND hwndFrame, ULONG id)
{
    FrameData* frame = FrameDataOf(hwndFrame);
    MenuData* data = frame ? MenuDataOf(frame->hwndMenu) : nullptr;
    if (!data)
        return false;
    auto it = data->actions.find(id);
    if (it == data->actions.end() || !it->second || !it->second->isEnabled())
        return false;
    it->second->trigger();
    return true;
}

} // namespace pmwin

using namespace pmwin;

HWND WinLoadMenu(HWND hwndFrame, HMODULE hmod, ULONG idMenu)
{
    Window* frame = OnGuiThread() ? FromHandle(hwndFrame) : nullptr;
    FrameData* frameData = frame ? FrameDataOf(hwndFrame) : nullptr;
    if (!frame || !frameData || hmod != NULLHANDLE)
        return NULLHANDLE;
    const auto& menus = pmres::ProgramScript().menus;
    auto it = menus.find(idMenu);
    if (it == menus.end())
        return NULLHANDLE;

    // A frame has one menu: a new one replaces the old.
    if (FromHandle(frameData->hwndMenu))
        WinDestroyWindow(frameData->hwndMenu);
    HWND hwndMenu = WinCreateWindow(hwndFrame, kMenuClass, "", 0, 0, 0, 0, 0, hwndFrame, HWND_TOP, kFidMenu,
                                    nullptr, nullptr);
    Window* menu = FromHandle(hwndMenu);
    MenuData* data = MenuDataOf(hwndMenu);
    auto* bar = menu ? dynamic_cast<QMenuBar*>(menu->host.data()) : nullptr;
    if (!data || !bar)
        return NULLHANDLE;
    data->items = it->second.items;
    AddItems(hwndMenu, bar, data->items, *data);

    // The bar lives in the frame above the client area, not among the
    // children placed in it.
    SetFrameMenuBar(*frame, bar);
    frameData->hwndMenu = hwndMenu;
    UpdateFrameLayout(*frame);
    return hwndMenu;
}
