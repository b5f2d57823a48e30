// Sending, posting and default processing of messages. A posted message
// travels as a Qt event to one dispatcher object on the window thread, so
// posts from any thread arrive in order and only after the message being
// handled has returned to the event loop.
#include "internal.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>

#include <deque>

namespace pmwin {
namespace {

const QEvent::Type kPostedType = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kWakeType = static_cast<QEvent::Type>(QEvent::registerEventType());

struct PostedMessage : QEvent {
    PostedMessage(HWND h, ULONG m, MPARAM p1, MPARAM p2) : QEvent(kPostedType), hwnd(h), msg(m), mp1(p1), mp2(p2) {}
    HWND hwnd;
    ULONG msg;
    MPARAM mp1;
    MPARAM mp2;
};

// Guards the dispatcher pointer and the queue of messages posted to no
// window (WM_QUIT and the like), which WinGetMsg hands out.
std::mutex g_queueLock;

class Dispatcher : public QObject {
public:
    bool event(QEvent* e) override
    {
        if (e->type() == kPostedType) {
            // Taking the lock the poster held orders its writes (the event
            // and whatever the message points to) before ours, in a way
            // ThreadSanitizer sees; Qt's own queue locks it cannot see.
            { std::lock_guard lock(g_queueLock); }
            auto* posted = static_cast<PostedMessage*>(e);
            Dispatch(posted->hwnd, posted->msg, posted->mp1, posted->mp2);
            return true;
        }
        if (e->type() == kWakeType)
            return true; // only ends a wait in WinGetMsg
        return QObject::event(e);
    }
};

Dispatcher* g_dispatcher = nullptr;
std::deque<QMSG> g_queue;
QElapsedTimer g_clock;

} // namespace

void StartDispatcher()
{
    std::lock_guard lock(g_queueLock);
    g_dispatcher = new Dispatcher;
    g_queue.clear();
    g_clock.start();
}

void StopDispatcher()
{
    Dispatcher* gone;
    {
        std::lock_guard lock(g_queueLock);
        gone = g_dispatcher;
        g_dispatcher = nullptr;
        g_queue.clear();
    }
    // Deleting it also drops the messages still waiting for it.
    delete gone;
}

BOOL PostMessage(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    std::lock_guard lock(g_queueLock);
    if (!g_dispatcher)
        return FALSE;
    if (hwnd == NULLHANDLE) {
        QMSG qmsg{};
        qmsg.msg = msg;
        qmsg.mp1 = mp1;
        qmsg.mp2 = mp2;
        qmsg.time = static_cast<ULONG>(g_clock.elapsed());
        g_queue.push_back(qmsg);
        QCoreApplication::postEvent(g_dispatcher, new QEvent(kWakeType));
        return TRUE;
    }
    if (!FromHandle(hwnd))
        return FALSE;
    QCoreApplication::postEvent(g_dispatcher, new PostedMessage(hwnd, msg, mp1, mp2));
    return TRUE;
}

MRESULT Dispatch(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    Window* w = FromHandle(hwnd);
    if (!w || !w->proc)
        return MRFROMLONG(0);
    return w->proc(hwnd, msg, mp1, mp2);
}

} // namespace pmwin

using namespace pmwin;

MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // Window procedures run on the window thread only; a send from another
    // thread is not delivered (post instead).
    if (!OnWindowThread())
        return MRFROMLONG(0);
    return Dispatch(hwnd, msg, mp1, mp2);
}

BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return PostMessage(hwnd, msg, mp1, mp2);
}

BOOL WinGetMsg(HAB, PQMSG pqmsg, HWND, ULONG, ULONG)
{
    if (!pqmsg || !OnWindowThread())
        return FALSE;
    // Messages posted to windows are dispatched while we wait; only those
    // posted to no window come out here.
    for (;;) {
        {
            std::lock_guard lock(g_queueLock);
            if (!g_dispatcher) {
                *pqmsg = QMSG{};
                pqmsg->msg = WM_QUIT;
                return FALSE;
            }
            if (!g_queue.empty()) {
                *pqmsg = g_queue.front();
                g_queue.pop_front();
                return pqmsg->msg != WM_QUIT;
            }
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

MRESULT WinDispatchMsg(HAB, PQMSG pqmsg)
{
    if (!pqmsg || !OnWindowThread())
        return MRFROMLONG(0);
    return Dispatch(pqmsg->hwnd, pqmsg->msg, pqmsg->mp1, pqmsg->mp2);
}

MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    Window* w = FromHandle(hwnd);
    if (!w)
        return MRFROMLONG(0);
    switch (msg) {
    case WM_CHAR:
        // Keys a window does not want go to its owner: for a dialog's
        // controls that is the dialog, whose default processing knows Tab,
        // Enter, Escape and the mnemonics.
        if (w->owner != hwnd && FromHandle(w->owner))
            return WinSendMsg(w->owner, WM_CHAR, mp1, mp2);
        return MRFROMLONG(FALSE);
    case WM_PAINT: {
        HPS hps = WinBeginPaint(hwnd, NULLHANDLE, nullptr);
        WinEndPaint(hps);
        return MRFROMLONG(0);
    }
    case WM_CLOSE:
        WinPostMsg(NULLHANDLE, WM_QUIT, MPVOID, MPVOID);
        return MRFROMLONG(0);
    default:
        return MRFROMLONG(0);
    }
}
