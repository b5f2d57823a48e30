// Qt key events <-> WM_CHAR parameters.
#pragma once

#include <os2.h>

#include <QtCore/qnamespace.h>

#include <memory>

class QKeyEvent;

namespace pmwin {

// The WM_CHAR parameters of a key event; false when the event makes no
// message (the synthetic release of an automatic repeat). A press of a key
// already down is marked KC_PREVDOWN. Window thread only.
bool TranslateKey(const QKeyEvent& event, MPARAM& mp1, MPARAM& mp2);

// Asks the display to send a held key's repeats as presses alone and
// starts tracking the keys down (WinInitialize; else at the first key).
void StartKeyTracking();

// The focus moved: the keys down so far are up for the window that gets
// it (their releases go to the one that had it).
void ForgetKeysDown();

// KC_SHIFT, KC_CTRL and KC_ALT of the host's modifiers.
USHORT ModifierFlags(Qt::KeyboardModifiers mods);

// A key event as the host would receive it from the keyboard: scan code
// (PC set 1), VK_* code or 0, modifier flags KC_SHIFT/KC_CTRL/KC_ALT, UTF-8
// text. Used by the test seam.
std::unique_ptr<QKeyEvent> MakeKeyEvent(bool release, ULONG scan, ULONG vk, ULONG kcModifiers,
                                        const char* text, bool autoRepeat);

} // namespace pmwin
