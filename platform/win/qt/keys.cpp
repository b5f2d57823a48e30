// Key events become WM_CHAR: the PC scan code from the native key code
// (X11 and Wayland key codes are the kernel's plus 8), the state flags from
// the modifiers, the character in the code page and a virtual key for the
// keys that have one.
#include "keys.h"

#include "../window.h"

#include <QKeyEvent>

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
    return ToCodePageChar(ch);
}

} // namespace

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
    // The host reports a held key as release+press pairs; the old system
    // reports one more press marked as already down.
    if (release && event.isAutoRepeat())
        return false;

    USHORT flags = ModifierFlags(event.modifiers());
    UCHAR scan = 0;
    quint32 native = event.nativeScanCode();
    if (native > kNativeKeycodeOffset && native - kNativeKeycodeOffset <= 0xFF) {
        scan = static_cast<UCHAR>(native - kNativeKeycodeOffset);
        flags |= KC_SCANCODE;
    }
    if (release)
        flags |= KC_KEYUP;
    else if (event.isAutoRepeat())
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
