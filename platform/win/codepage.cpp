// Text crosses between the program (code page 850) and Qt (Unicode) here,
// through glibc's iconv, which loads its converters at run time.
#include "window.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace pmwin {
namespace {

// One converter per use: iconv descriptors keep state and are not shared
// between threads.
class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Converter()
    {
        if (ok())
            iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts in one go; a character the target lacks is replaced by
    // `replacement` (if given) or ends the conversion with false.
    bool convert(const char* in, size_t inLen, std::string& out, const char* replacement)
    {
        out.clear();
        if (!ok())
            return false;
        char* src = const_cast<char*>(in);
        char buffer[256];
        while (inLen > 0) {
            char* dst = buffer;
            size_t room = sizeof buffer;
            size_t r = iconv(m_cd, &src, &inLen, &dst, &room);
            out.append(buffer, dst - buffer);
            if (r != static_cast<size_t>(-1))
                continue;
            if (errno == E2BIG)
                continue;
            if (!replacement)
                return false;
            out += replacement;
            // Skip the offending input character (UTF-8 or one byte).
            size_t skip = 1;
            while (skip < inLen && (static_cast<unsigned char>(src[skip]) & 0xC0) == 0x80)
                ++skip;
            src += skip;
            inLen -= skip;
        }
        return true;
    }

private:
    iconv_t m_cd;
};

} // namespace

QString FromCp850(const char* pch, long cch)
{
    if (!pch)
        return {};
    size_t len = cch < 0 ? strlen(pch) : static_cast<size_t>(cch);
    std::string utf8;
    Converter conv("UTF-8", "IBM850");
    conv.convert(pch, len, utf8, "?");
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string ToCp850(const QString& text)
{
    QByteArray utf8 = text.toUtf8();
    std::string out;
    Converter conv("IBM850", "UTF-8");
    conv.convert(utf8.constData(), static_cast<size_t>(utf8.size()), out, "?");
    return out;
}

unsigned char ToCodePageChar(char32_t ch, unsigned cp)
{
    if (ch == 0)
        return 0;
    if (cp == 0)
        cp = kCodePage;
    QByteArray utf8 = QString::fromUcs4(&ch, 1).toUtf8();
    std::string target = "IBM" + std::to_string(cp);
    std::string out;
    Converter conv(target.c_str(), "UTF-8");
    if (!conv.convert(utf8.constData(), static_cast<size_t>(utf8.size()), out, nullptr) || out.size() != 1)
        return 0;
    return static_cast<unsigned char>(out[0]);
}

} // namespace pmwin
