// Text crosses between the program (code page 850) and Qt (Unicode) here.
#include "window.h"

#include <codepage.h>

#include <cstring>

namespace pmwin {

QString FromCp850(const char* pch, long cch)
{
    if (!pch)
        return {};
    size_t len = cch < 0 ? strlen(pch) : static_cast<size_t>(cch);
    std::string utf8 = base::Cp850ToUtf8(pch, len);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string ToCp850(const QString& text)
{
    QByteArray utf8 = text.toUtf8();
    return base::Utf8ToCp850(utf8.constData(), static_cast<size_t>(utf8.size()));
}

} // namespace pmwin
