// Registers the built-in window classes of the dialog and control code
// before the program starts. The linker is told to keep this object
// (pm_dialog_classes), since nothing names it otherwise.
#include "dialog.h"

extern "C" {
extern const int pm_dialog_classes;
const int pm_dialog_classes = 1;
}

namespace pmwin {
namespace {

struct Registrar {
    Registrar()
    {
        RegisterFrameClass();
        RegisterMenuClass();
        RegisterButtonClass();
        RegisterStaticClass();
        RegisterEntryFieldClass();
        RegisterSpinButtonClass();
        RegisterSliderClass();
    }
} registrar;

} // namespace
} // namespace pmwin
