// Names for the cases of parameterised tests, so that ctest and the test
// output show what a case is rather than its index or its bytes.
#pragma once

#include <cctype>
#include <string>

namespace testsupport {

// A phrase as a test name: each word capitalised, everything but letters
// and digits dropped ("needs AT and SIZE" becomes "NeedsATAndSIZE").
inline std::string CaseName(const std::string& phrase)
{
    std::string name;
    bool fWordStart = true;
    for (unsigned char c : phrase) {
        if (!std::isalnum(c)) {
            fWordStart = true;
            continue;
        }
        name += fWordStart ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
        fWordStart = false;
    }
    return name;
}

} // namespace testsupport
