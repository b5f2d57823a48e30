// Pointers (icons) and bitmaps of the program's resources: each one is a
// set of image files in several sizes. A pointer handle stands for an icon
// holding them all; a bitmap is shown in its largest size, the one made
// for displays like this one (1024 by 768 and up).
#include "../dialog/dialog.h"
#include "registry.h"

#include <QCoreApplication>
#include <QImage>
#include <QThread>

#include <algorithm>
#include <map>

namespace pmwin {
namespace {

// The icons behind pointer handles. They go with the application (icons
// cannot outlive it), and with them every handle. Window thread only.
class PointerTable : public QObject {
public:
    using QObject::QObject;
    std::map<HPOINTER, QIcon> icons;
};
QPointer<PointerTable> g_table;
HPOINTER g_nextPointer = 0x50000;

PointerTable* Table()
{
    if (!g_table && QCoreApplication::instance())
        g_table = new PointerTable(QCoreApplication::instance());
    return g_table.data();
}

std::vector<QImage> Images(const std::map<ULONG, pmres::ImageResource>& table, ULONG id)
{
    std::vector<QImage> images;
    auto it = table.find(id);
    if (it == table.end())
        return images;
    for (const std::string& file : it->second.files) {
        std::string_view bytes = pmres::FileData(file);
        QImage image;
        if (!bytes.empty() && image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                                                 static_cast<int>(bytes.size())))
            images.push_back(image);
    }
    return images;
}

} // namespace

QIcon IconResource(ULONG id)
{
    QIcon icon;
    if (!OnGuiThread())
        return icon;
    for (const QImage& image : Images(pmres::ProgramScript().pointers, id))
        icon.addPixmap(QPixmap::fromImage(image));
    return icon;
}

HPOINTER LoadPointerResource(ULONG id)
{
    QIcon icon = IconResource(id);
    if (icon.isNull())
        return NULLHANDLE;
    PointerTable* table = Table();
    if (!table)
        return NULLHANDLE;
    HPOINTER hptr = g_nextPointer++;
    table->icons.emplace(hptr, icon);
    return hptr;
}

QIcon PointerIcon(HPOINTER hptr)
{
    PointerTable* table = OnGuiThread() ? g_table.data() : nullptr;
    if (!table)
        return QIcon();
    auto it = table->icons.find(hptr);
    return it == table->icons.end() ? QIcon() : it->second;
}

QPixmap BitmapResource(ULONG id)
{
    if (!OnGuiThread())
        return QPixmap();
    std::vector<QImage> images = Images(pmres::ProgramScript().bitmaps, id);
    auto largest = std::max_element(images.begin(), images.end(), [](const QImage& a, const QImage& b) {
        return a.width() * a.height() < b.width() * b.height();
    });
    return largest == images.end() ? QPixmap() : QPixmap::fromImage(*largest);
}

} // namespace pmwin

using namespace pmwin;

HPOINTER WinLoadPointer(HWND, HMODULE hmod, ULONG idPointer)
{
    if (hmod != NULLHANDLE)
        return NULLHANDLE;
    return LoadPointerResource(idPointer);
}

BOOL WinDestroyPointer(HPOINTER hptr)
{
    PointerTable* table = OnGuiThread() ? g_table.data() : nullptr;
    return table && table->icons.erase(hptr) ? TRUE : FALSE;
}
