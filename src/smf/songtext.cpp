// Text conversion with iconv. glibc loads its converters at run time, so
// the programs are linked dynamically.
#include "songtext.h"

#include <iconv.h>

#include <cerrno>

namespace {

// Converts all of strIn; on a character the target lacks, skips cbSkip
// bytes of the input and puts chReplace in its place. FALSE when the input
// is not valid in the source encoding.
BOOL Convert(const char* pszTo, const char* pszFrom, const std::string& strIn, size_t cbSkip, char chReplace,
    std::string* pstrOut)
{
    iconv_t cd = iconv_open(pszTo, pszFrom);
    if (cd == iconv_t(-1))
        return FALSE;
    pstrOut->clear();
    char* pchIn = const_cast<char*>(strIn.data());
    size_t cbIn = strIn.size();
    BOOL fOK = TRUE;
    while (cbIn > 0) {
        char ach[256];
        char* pchOut = ach;
        size_t cbOut = sizeof ach;
        size_t r = iconv(cd, &pchIn, &cbIn, &pchOut, &cbOut);
        pstrOut->append(ach, size_t(pchOut - ach));
        if (r != size_t(-1) || errno == E2BIG)
            continue;
        if (errno != EILSEQ || !cbSkip || cbIn < cbSkip) {
            fOK = FALSE;
            break;
        }
        pchIn += cbSkip;
        cbIn -= cbSkip;
        pstrOut->push_back(chReplace);
    }
    iconv_close(cd);
    return fOK;
}

} // namespace

std::string SongTextToUtf8(PCSZ psz)
{
    std::string strOut;
    if (!psz || !Convert("UTF-8", "IBM850", psz, 0, 0, &strOut))
        return std::string();
    return strOut;
}

std::string FileTextToSongText(const BYTE* pb, size_t cb)
{
    std::string strIn;
    for (size_t i = 0; i < cb; i++) {
        if (pb[i])
            strIn.push_back(static_cast<char>(pb[i]));
    }
    // Through UTF-32, where every character is four bytes: the one the code
    // page lacks can be stepped over.
    std::string strWide;
    if (!Convert("UTF-32LE", "UTF-8", strIn, 0, 0, &strWide) && !Convert("UTF-32LE", "ISO-8859-1", strIn, 0, 0, &strWide))
        return std::string();
    std::string strOut;
    if (!Convert("IBM850", "UTF-32LE", strWide, 4, '?', &strOut))
        return std::string();
    return strOut;
}
