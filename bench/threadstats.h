// Wake-ups and CPU time of every thread of a process, from
// /proc/PID/task/TID/schedstat (nanoseconds on a CPU, wait, times run on a
// CPU) and the thread's name: the figures of a process left idle, per
// thread, so that they say which thread wakes.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct ThreadSample {
    pid_t tid;
    std::string name;
    uint64_t cpuNs;
    uint64_t runs; // times the thread was put on a CPU: for a sleeper, its wake-ups
};

inline std::vector<ThreadSample> SampleThreads(pid_t pid)
{
    std::vector<ThreadSample> threads;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return threads;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        std::string task = dir + "/" + e->d_name;
        ThreadSample s{static_cast<pid_t>(std::stol(e->d_name)), "", 0, 0};
        uint64_t wait = 0;
        std::ifstream stat(task + "/schedstat");
        std::ifstream comm(task + "/comm");
        // A thread that ended between the listing and the reading is left out.
        if (stat >> s.cpuNs >> wait >> s.runs && std::getline(comm, s.name))
            threads.push_back(s);
    }
    closedir(d);
    return threads;
}

// What the threads did between two samples, grouped under a label: "main"
// for the process's first thread, "unnamed" for the others that still have
// its name (a library's threads inherit it), else the thread's name;
// threads of one label are summed.
struct ThreadGroup {
    std::string label;
    int threads = 0;
    double wakeupsPerS = 0;
    double cpuShare = 0; // of one core, 1 = 100 %
};

struct IdleFigures {
    std::vector<ThreadGroup> groups; // in order of first thread id
    double wakeupsPerS = 0;
    double cpuShare = 0;
};

inline IdleFigures Compare(pid_t pid, const std::vector<ThreadSample>& before, const std::vector<ThreadSample>& after,
                           double seconds)
{
    std::map<pid_t, const ThreadSample*> earlier;
    for (const auto& s : before)
        earlier[s.tid] = &s;
    IdleFigures f;
    std::map<std::string, size_t> index;
    std::map<pid_t, const ThreadSample*> later;
    std::string mainName;
    for (const auto& s : after) {
        later[s.tid] = &s;
        if (s.tid == pid)
            mainName = s.name;
    }
    for (const auto& [tid, s] : later) {
        // A thread born in between counts from nothing; one that ended is
        // missing from the figures (the bench says so below).
        auto e = earlier.find(tid);
        uint64_t runs = s->runs - (e != earlier.end() ? e->second->runs : 0);
        uint64_t cpuNs = s->cpuNs - (e != earlier.end() ? e->second->cpuNs : 0);
        std::string label = tid == pid ? "main" : s->name == mainName ? "unnamed" : s->name;
        auto [it, added] = index.emplace(label, f.groups.size());
        if (added)
            f.groups.push_back(ThreadGroup{label});
        ThreadGroup& g = f.groups[it->second];
        g.threads++;
        g.wakeupsPerS += double(runs) / seconds;
        g.cpuShare += double(cpuNs) / 1e9 / seconds;
        f.wakeupsPerS += double(runs) / seconds;
        f.cpuShare += double(cpuNs) / 1e9 / seconds;
    }
    return f;
}

// Threads that were there before and are gone after.
inline int Ended(const std::vector<ThreadSample>& before, const std::vector<ThreadSample>& after)
{
    int ended = 0;
    for (const auto& b : before) {
        bool found = false;
        for (const auto& a : after)
            found = found || a.tid == b.tid;
        ended += found ? 0 : 1;
    }
    return ended;
}

inline void PrintIdle(const IdleFigures& f)
{
    std::printf("  %-24s %8s %12s %10s\n", "thread", "threads", "wakeups/s", "CPU %");
    for (const auto& g : f.groups)
        std::printf("  %-24s %8d %12.2f %10.4f\n", g.label.c_str(), g.threads, g.wakeupsPerS, g.cpuShare * 100);
    std::printf("  %-24s %8s %12.2f %10.4f\n", "total", "", f.wakeupsPerS, f.cpuShare * 100);
}

} // namespace bench
