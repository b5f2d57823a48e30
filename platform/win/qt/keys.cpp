// Key events become WM_CHAR: the PC scan code from the native key code
// (X11 and Wayland key codes are the kernel's plus 8), the state flags from
// the modifiers, the character in the code page and a virtual key for the
// keys that have one.
//
// A held key is one press, then presses marked KC_PREVDOWN, then one
// release. Qt's isAutoRepeat() cannot be trusted for that under X11: the
// server sends a release and a press for every repeat, and Qt calls them a
// repeat only if its reader thread has already queued the press when the
// release is handled. So the X server is asked to send repeats as presses
// alone (XKB detectable auto-repeat), and which keys are down is tracked
// here: a press of a key already down is a repeat, whatever Qt says. Qt's
// own controls get such a press marked as a repeat too.
#include "keys.h"

#include "../window.h"
#include "xkbx11.h"

#include <codepage.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QtGui/qguiapplication_platform.h>

#include <bitset>
#include <utility>

namespace pmwin {
namespace {

constexpr quint32 kNativeKeycodeOffset = 8;

const std::pair<int, USHORT> kVirtualKeys[] = {
    {Qt::Key_Backspace, VK_BACKSPACE}, {Qt::Key_Tab, VK_TAB},         {Qt::Key_Backtab, VK_BACKTAB},
    {Qt::Key_Return, VK_NEWLINE},      {Qt::Key_Enter, VK_ENTER},     {Qt::Key_Shift, VK_SHIFT},
    {Qt::Key_Control, VK_CTRL},        {Qt::Key_Alt, VK_ALT},         {Qt::Key_AltGr, VK_ALTGRAF},
    {Qt::Key_Pause, VK_PAUSE},         {Qt::Key_CapsLock, VK_CAPSLOCK}, {Qt::Key_Escape, VK_ESC},
    {Qt::Key_Space, VK_SPACE},         {Qt::Key_PageUp, VK_PAGEUP},   {Qt::Key_PageDown, VK_PAGEDOWN},
    {Qt::Key_End, VK_END},             {Qt::Key_Home, VK_HOME},       {Qt::Key_Left, VK_LEFT},
    {Qt::Key_Up, VK_UP},               {Qt::Key_Right, VK_RIGHT},     {Qt::Key_Down, VK_DOWN},
    {Qt::Key_Print, VK_PRINTSCRN},     {Qt::Key_Insert, VK_INSERT},   {Qt::Key_Delete, VK_DELETE},
    {Qt::Key_ScrollLock, VK_SCRLLOCK}, {Qt::Key_NumLock, VK_NUMLOCK}, {Qt::Key_SysReq, VK_SYSRQ},
};

USHORT VirtualKeyOf(int key)
{
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return static_cast<USHORT>(VK_F1 + (key - Qt::Key_F1));
    for (auto [qtKey, vk] : kVirtualKeys)
        if (qtKey == key)
            return vk;
    return 0;
}

int QtKeyOf(ULONG vk)
{
    if (vk >= VK_F1 && vk <= VK_F12)
        return Qt::Key_F1 + static_cast<int>(vk - VK_F1);
    for (auto [qtKey, v] : kVirtualKeys)
        if (v == vk)
            return qtKey;
    return Qt::Key_unknown;
}

// The character a key types, as the code page has it. Ctrl turns letters
// into control characters on the host; the message keeps the letter.
USHORT CharacterOf(const QKeyEvent& event)
{
    QList<uint> ucs = event.text().toUcs4();
    if (ucs.isEmpty())
        return 0;
    char32_t ch = ucs.front();
    int key = event.key();
    if (ch < 0x20 && key >= Qt::Key_A && key <= Qt::Key_Z)
        ch = U'a' + static_cast<char32_t>(key - Qt::Key_A);
    if (ch == 0x7F)
        return 0;
    return base::ToCodePageChar(ch);
}

// The scan code of a key event, 0 when it has none.
UCHAR ScanOf(const QKeyEvent& event)
{
    quint32 native = event.nativeScanCode();
    if (native > kNativeKeycodeOffset && native - kNativeKeycodeOffset <= 0xFF)
        return static_cast<UCHAR>(native - kNativeKeycodeOffset);
    return 0;
}

using KeySet = std::bitset<256>;

// Records a press or release; whether the key was down before.
bool Record(KeySet& down, UCHAR scan, bool release)
{
    bool was = down.test(scan);
    down.set(scan, !release);
    return was;
}

void EnableDetectableAutoRepeat()
{
    if (!QGuiApplication::platformName().startsWith(QLatin1String("xcb")))
        return;
    // Without it the tracking still keeps a press of a held key a repeat;
    // only a synthetic release Qt fails to recognise gets through.
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        pmwin_EnableDetectableAutoRepeat(x11->connection());
}

// Which keys are down, by scan code; one per application, on the window
// thread. Two views of it: the keys the display has reported down to Qt's
// windows, and those the windows were told of in WM_CHAR.
class KeyTracker : public QObject {
public:
    explicit KeyTracker(QCoreApplication* app) : QObject(app) { app->installEventFilter(this); }

    KeySet told;

    void forget()
    {
        told.reset();
        m_displayed.reset();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    KeySet m_displayed;
};

bool KeyTracker::eventFilter(QObject* watched, QEvent* event)
{
    QEvent::Type type = event->type();
    // Any loss of Qt's focus (another application, a popup taking the
    // keyboard) means the releases of the keys down may go elsewhere.
    if (type == QEvent::FocusOut) {
        forget();
        return false;
    }
    // The display's key events come to a top-level window first, once
    // each, before Qt passes them on to the focus widget.
    if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || !event->spontaneous() || !watched->isWindowType())
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    UCHAR scan = ScanOf(*key);
    bool release = type == QEvent::KeyRelease;
    // A release Qt marks as a repeat's leaves the key down.
    if (!scan || (release && key->isAutoRepeat()))
        return false;
    bool wasDown = Record(m_displayed, scan, release);
    if (release || !wasDown || key->isAutoRepeat())
        return false;
    // A repeat as a press alone: Qt's controls expect it marked, as Qt
    // marks the release-press pairs it recognises (a spin box accelerates
    // only then).
    QKeyEvent repeat(type, key->key(), key->modifiers(), key->nativeScanCode(), key->nativeVirtualKey(),
                     key->nativeModifiers(), key->text(), true, key->count(), key->device());
    repeat.setTimestamp(key->timestamp());
    QCoreApplication::sendEvent(watched, &repeat);
    event->setAccepted(repeat.isAccepted());
    return true;
}

QPointer<KeyTracker> g_tracker;

KeyTracker& Tracker()
{
    StartKeyTracking();
    return *g_tracker;
}

} // namespace

void StartKeyTracking()
{
    if (g_tracker)
        return;
    g_tracker = new KeyTracker(QCoreApplication::instance());
    EnableDetectableAutoRepeat();
}

void ForgetKeysDown()
{
    if (g_tracker)
        g_tracker->forget();
}

USHORT ModifierFlags(Qt::KeyboardModifiers mods)
{
    USHORT flags = 0;
    if (mods & Qt::ShiftModifier)
        flags |= KC_SHIFT;
    if (mods & Qt::ControlModifier)
        flags |= KC_CTRL;
    if (mods & Qt::AltModifier)
        flags |= KC_ALT;
    return flags;
}

bool TranslateKey(const QKeyEvent& event, MPARAM& mp1, MPARAM& mp2)
{
    bool release = event.type() == QEvent::KeyRelease;
    // A release Qt knows is a repeat's (Wayland, X11 without detectable
    // auto-repeat) is none: the key stays down.
    if (release && event.isAutoRepeat())
        return false;

    USHORT flags = ModifierFlags(event.modifiers());
    UCHAR scan = ScanOf(event);
    bool wasDown = false;
    if (scan) {
        flags |= KC_SCANCODE;
        wasDown = Record(Tracker().told, scan, release);
    }
    // A release of a key not seen going down (pressed before the window had
    // the focus) is still a release.
    if (release)
        flags |= KC_KEYUP;
    else if (wasDown || event.isAutoRepeat())
        flags |= KC_PREVDOWN;

    USHORT ch = CharacterOf(event);
    if (ch)
        flags |= KC_CHAR;
    USHORT vk = VirtualKeyOf(event.key());
    if (vk)
        flags |= KC_VIRTUALKEY;

    mp1 = MPFROMSH2CH(flags, 1, scan);
    mp2 = MPFROM2SHORT(ch, vk);
    return true;
}

std::unique_ptr<QKeyEvent> MakeKeyEvent(bool release, ULONG scan, ULONG vk, ULONG kcModifiers,
                                        const char* text, bool autoRepeat)
{
    Qt::KeyboardModifiers mods;
    if (kcModifiers & KC_SHIFT)
        mods |= Qt::ShiftModifier;
    if (kcModifiers & KC_CTRL)
        mods |= Qt::ControlModifier;
    if (kcModifiers & KC_ALT)
        mods |= Qt::AltModifier;
    QString qtext = text ? QString::fromUtf8(text) : QString();
    int key = vk ? QtKeyOf(vk) : Qt::Key_unknown;
    if (key == Qt::Key_unknown && qtext.size() == 1) {
        QChar ch = qtext[0];
        if (ch.isLetterOrNumber())
            key = ch.toUpper().unicode();
        else if ((mods & Qt::ControlModifier) && ch.unicode() >= 1 && ch.unicode() <= 26)
            key = Qt::Key_A + ch.unicode() - 1; // Ctrl+letter types a control character
    }
    quint32 native = scan ? scan + kNativeKeycodeOffset : 0;
    return std::make_unique<QKeyEvent>(release ? QEvent::KeyRelease : QEvent::KeyPress, key, mods, native, 0, 0,
                                       qtext, autoRepeat);
}

} // namespace pmwin
