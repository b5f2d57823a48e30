// Machine-readable figures of a benchmark, for scripts/bench.sh: with
// --summary on its command line a benchmark also prints, besides its own
// output, one tab-separated line per figure:
//   summary <TAB> name <TAB> value <TAB> unit <TAB> aim (may be empty)
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace benchsummary {

inline bool& Enabled()
{
    static bool fEnabled = false;
    return fEnabled;
}

// Takes --summary out of the arguments, so that the rest parse as before.
inline void TakeFlag(int& argc, char** argv)
{
    int out = 1;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--summary") == 0)
            Enabled() = true;
        else
            argv[out++] = argv[i];
    }
    argc = out;
    argv[argc] = nullptr;
}

inline void Figure(const char* pszName, double value, const char* pszUnit, const char* pszAim = "")
{
    if (Enabled())
        std::printf("summary\t%s\t%.4g\t%s\t%s\n", pszName, value, pszUnit, pszAim);
}

// The p-th percentile (0 to 100) by nearest rank; 0 for no samples.
inline double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

} // namespace benchsummary
