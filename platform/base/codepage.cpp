// Text crosses between the program's code pages and Unicode here, through
// glibc's iconv, which loads its converters at run time.
#include "host/codepage.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <string>

namespace base {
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

std::string Cp850ToUtf8(const char* pch, size_t cch)
{
    std::string utf8;
    Converter conv("UTF-8", "IBM850");
    conv.convert(pch, cch, utf8, "?");
    return utf8;
}

std::string Utf8ToCp850(const char* pch, size_t cch)
{
    std::string out;
    Converter conv("IBM850", "UTF-8");
    conv.convert(pch, cch, out, "?");
    return out;
}

unsigned char ToCodePageChar(char32_t ch, unsigned cp)
{
    if (ch == 0)
        return 0;
    if (cp == 0)
        cp = kCodePage;
    // UCS-4 in the machine's byte order, which glibc converts itself:
    // "UTF-32" is a module it loads and, once no converter uses it,
    // unloads again, every key event over. What is no character (a
    // surrogate, beyond U+10FFFF) is in no code page, and so gives none.
    const char* from = std::endian::native == std::endian::little ? "UCS-4LE" : "UCS-4BE";
    std::string target = "IBM" + std::to_string(cp);
    std::string out;
    Converter conv(target.c_str(), from);
    if (!conv.convert(reinterpret_cast<const char*>(&ch), sizeof ch, out, nullptr) || out.size() != 1)
        return 0;
    return static_cast<unsigned char>(out[0]);
}

} // namespace base
