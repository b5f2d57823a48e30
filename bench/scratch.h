// A fresh folder for a benchmark's files, under a folder the user names.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

// folder/NAME-XXXXXX, made; empty (and said why) when it cannot be.
inline std::string MakeScratchFolder(const std::string& folder, const char* pszName)
{
    std::string templ = folder + "/" + pszName + "-XXXXXX";
    std::vector<char> szDir(templ.begin(), templ.end());
    szDir.push_back('\0');
    if (!mkdtemp(szDir.data())) {
        perror("mkdtemp");
        return std::string();
    }
    return szDir.data();
}

} // namespace bench
