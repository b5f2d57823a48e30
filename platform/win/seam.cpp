// The window system's test seam.
#include <testing/win_seam.h>

#include <kbd.h>
#include "internal.h"
#include "qt/keys.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QThread>
#include <QWidget>

#include <spawn.h>
#include <sys/wait.h>

#include <csignal>

// Drives and observes the program's windows from inside its own process, for tests. A handle is
// resolved to its window record and host widget, whose pixels are copied into an Image or to which
// Qt key and mouse events are sent directly. Those sends are synchronous, so the handlers have run
// when the call returns, while queued events need one of the functions that pump the event loop.
// Coordinates taken from callers count from the lower-left corner, but an Image stores its rows
// from the top down.
extern char** environ;

namespace winseam {
namespace {

Image FromQImage(const QImage& source)
{
    Image image;
    if (source.isNull())
        return image;
    // In RGB32 each pixel is one QRgb, which lets the loop read scan lines directly; the mask then
    // drops the filler byte above the colour.
    QImage rgb = source.convertToFormat(QImage::Format_RGB32);
    image.width = rgb.width();
    image.height = rgb.height();
    image.rows.reserve(static_cast<size_t>(image.width) * image.height);
    for (int row = 0; row < rgb.height(); ++row) {
        auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(row));
        for (int x = 0; x < rgb.width(); ++x)
            image.rows.push_back(line[x] & 0xFFFFFF);
    }
    return image;
}

QWidget* KeyTarget()
{
    // Qt's focus widget comes first because it may lie inside a host. The window system's own
    // focus serves when Qt reports none, as when the application is not active.
    if (QWidget* focus = QApplication::focusWidget())
        return focus;
    pmwin::Window* w = pmwin::FromHandle(WinQueryFocus(HWND_DESKTOP));
    return w ? w->host.data() : nullptr;
}

bool SendKey(const Key& key, bool release)
{
    QWidget* target = pmwin::App() ? KeyTarget() : nullptr;
    if (!target)
        return false;
    auto event = pmwin::MakeKeyEvent(release, key.scan, key.vk, key.modifiers, key.text, key.autoRepeat);
    QApplication::sendEvent(target, event.get());
    return true;
}

} // namespace

uint32_t Image::Pixel(int x, int y) const
{
    // With height 10, y = 0 reads stored row 9 and y = 9 reads row 0. Outside the image the result
    // has its top byte set, which no pixel copied by FromQImage has.
    int row = height - 1 - y;
    if (x < 0 || x >= width || row < 0 || row >= height)
        return 0xFF000000;
    return rows[static_cast<size_t>(row) * width + x];
}

bool Image::SavePng(const char* path) const
{
    QImage out(width, height, QImage::Format_RGB32);
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x)
            out.setPixel(x, row, 0xFF000000u | rows[static_cast<size_t>(row) * width + x]);
    return out.save(QString::fromLocal8Bit(path));
}

Image WindowImage(HWND hwnd)
{
    pmwin::Window* w = pmwin::FromHandle(hwnd);
    if (!w)
        return {};
    pmwin::PaintNow(*w);
    QImage* image = pmwin::BackingImage(*w);
    return image ? FromQImage(*image) : Image{};
}

Image GrabWindow(HWND hwnd)
{
    pmwin::Window* w = pmwin::FromHandle(hwnd);
    if (!w || !w->host)
        return {};
    pmwin::FlushPaints();
    return FromQImage(w->host->grab().toImage());
}

bool PressKey(const Key& key)
{
    return SendKey(key, false);
}

bool ReleaseKey(const Key& key)
{
    return SendKey(key, true);
}

bool ClickWindow(HWND hwnd, int x, int y)
{
    pmwin::Window* w = pmwin::FromHandle(hwnd);
    if (!w || !w->host)
        return false;
    QPointer<QWidget> host = w->host;
    // The half puts the point in the middle of the pixel: in a host 20 high, y = 0 becomes 19.5
    // from the top.
    QPointF local(x + 0.5, host->height() - 1 - y + 0.5);
    QPointF global = host->mapToGlobal(local);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        // The press handler may have destroyed the widget; the QPointer is then null and no
        // release is sent.
        if (!host)
            return false;
        Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        QMouseEvent event(type, local, global, Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(host, &event);
    }
    return true;
}

unsigned long NativeWindowId(HWND hwnd)
{
    pmwin::Window* w = pmwin::FromHandle(hwnd);
    if (!w || !w->host)
        return 0;
    return static_cast<unsigned long>(w->host->window()->winId());
}

bool ActivateWindow(HWND hwnd)
{
    pmwin::Window* w = pmwin::FromHandle(hwnd);
    if (!w || !w->host)
        return false;
    QWidget* top = w->host->window();
    // Activation is a request to the window manager, so true means only that it was made; wait for
    // IsWindowActive while pumping events.
    top->raise();
    top->activateWindow();
    return true;
}

bool IsWindowActive(HWND hwnd)
{
    pmwin::Window* w = pmwin::FromHandle(hwnd);
    return w && w->host && w->host->window()->isActiveWindow();
}

void ProcessEvents(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (pmwin::App() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, std::max<int>(1, ms - int(timer.elapsed())));
}

bool ProcessEventsUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // The condition gets a last look at the deadline, so even a timeout of 0 tests it.
        if (!pmwin::App() || timer.elapsed() >= timeoutMs)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!done())
            QThread::msleep(1);
    }
    return true;
}

int RunCommand(const std::vector<std::string>& argv, int timeoutMs)
{
    if (argv.empty())
        return -1;
    std::vector<char*> args;
    // The pointers lead into argv's own strings, which therefore must stay unchanged until the
    // spawn.
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    QElapsedTimer timer;
    timer.start();
    bool fEnded = false;
    // Waiting is tried before the clock is read, so a command that has just ended at the deadline
    // still counts. Events are pumped meanwhile, so that the program's windows can respond to the
    // command.
    while (!(fEnded = waitpid(pid, &status, WNOHANG) == pid) && timer.elapsed() < timeoutMs) {
        if (pmwin::App())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    if (!fEnded) { // a hung tool must not hang the test
        kill(pid, SIGKILL);
        // The killed child must still be waited for, or it stays behind as a zombie.
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void SetKeyboardConfig(const char* path)
{
    pmkbd::SetConfigOverride(path);
}

} // namespace winseam
