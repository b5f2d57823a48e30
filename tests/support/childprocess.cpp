/*
 * Starts child programs with fork and exec, collects what they print and reaps them. The
 * constructors open the output descriptors and pass them to Spawn, which sets m_pid; when opening
 * or forking fails it is not positive, and Wait and Terminate then do nothing. Piped output goes
 * through Fill into m_buffer, from which ReadLine cuts lines and ReadRest takes the remainder.
 * RunTool joins these steps: it reads to the end of the output, waits for the exit code and leaves
 * a lingering child to the destructor.
 */
#include "childprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace testsupport {

namespace {

// The pointers lead into the strings themselves, so the vector passed in must outlive the result
// and stay unchanged. exec finds the end of the list by the closing null.
std::vector<char*> CStrings(std::vector<std::string>& strings)
{
    std::vector<char*> v;
    for (auto& s : strings)
        v.push_back(s.data());
    v.push_back(nullptr);
    return v;
}

std::vector<std::string> ThisEnvironment()
{
    return Environment({}, {});
}

} // namespace

std::vector<std::string> Environment(const std::vector<std::string>& drop, const std::vector<std::string>& add)
{
    std::vector<std::string> env;
    for (char** pp = environ; *pp; pp++) {
        std::string entry = *pp;
        bool fDrop = false;
        // The "=" is part of the comparison: dropping DISPLAY removes "DISPLAY=:0" but keeps
        // "DISPLAYS=1".
        for (const auto& name : drop)
            fDrop = fDrop || entry.rfind(name + "=", 0) == 0;
        if (!fDrop)
            env.push_back(entry);
    }
    // Added entries do not replace inherited ones: a variable to be overridden must be named in
    // drop too, or it appears twice.
    env.insert(env.end(), add.begin(), add.end());
    return env;
}

Process::Process(std::vector<std::string> argv, std::vector<std::string> env, ToFile output)
{
    int fd = open(output.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    Spawn(argv, env, fd, fd);
    close(fd);
}

Process::Process(std::vector<std::string> argv, std::vector<std::string> env, ToPipe output)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    const char* pszError = output.errorPath.empty() ? "/dev/null" : output.errorPath.c_str();
    int error = open(pszError, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Spawn(argv, env, fds[1], error);
    // The child has its own copy of the write end; if this one stayed open, reading would never
    // meet the end of the output.
    close(fds[1]);
    if (error >= 0)
        close(error);
    m_out = fds[0];
}

Process::Process(std::vector<std::string> argv) : Process(std::move(argv), ThisEnvironment(), ToPipe{}) {}

void Process::Spawn(std::vector<std::string>& argv, std::vector<std::string>& env, int stdoutFd, int stderrFd)
{
    // Everything the child needs is made before the fork: after it, in a
    // process with threads, only async-signal-safe calls are allowed.
    auto args = CStrings(argv);
    auto envp = CStrings(env);
    pid_t parent = getpid();
    m_pid = fork();
    if (m_pid == 0) {
        // Ends with the test, however the test ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Had the parent died between fork and prctl, the signal would never come; a changed
        // parent pid shows that case.
        if (getppid() != parent)
            _exit(127);
        // The copies made by dup2 lose close-on-exec, so they stay open in the new program while
        // the original descriptors close.
        dup2(stdoutFd, STDOUT_FILENO);
        if (stderrFd >= 0)
            dup2(stderrFd, STDERR_FILENO);
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
}

Process::~Process()
{
    Terminate();
    if (m_out >= 0)
        close(m_out);
}

int Process::Wait(int timeoutMs)
{
    if (m_pid <= 0)
        return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // Wait returns -1 for an end by signal as well as for a timeout; this flag lets
            // Terminate tell them apart and not signal a reaped pid.
            m_fEnded = true;
            m_pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return -1;
}

void Process::Terminate(int timeoutMs)
{
    if (m_pid <= 0 || m_fEnded)
        return;
    pid_t pid = m_pid;
    kill(pid, SIGTERM);
    if (Wait(timeoutMs) == -1 && !m_fEnded) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    m_pid = -1;
    m_fEnded = true;
}

bool Process::Fill(std::chrono::steady_clock::time_point deadline)
{
    if (m_out < 0)
        return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return false;
    pollfd pfd{m_out, POLLIN, 0};
    if (poll(&pfd, 1, int(left.count())) <= 0)
        return false;
    char chunk[4096];
    ssize_t n = read(m_out, chunk, sizeof chunk);
    if (n <= 0)
        return false;
    m_buffer.append(chunk, size_t(n));
    return true;
}

std::optional<std::string> Process::ReadLine(std::chrono::steady_clock::time_point deadline)
{
    while (true) {
        // The buffer is searched before reading, since one read may bring several lines: "a\nb\nc"
        // gives a, then b, while c stays for ReadRest if no newline follows.
        if (size_t end = m_buffer.find('\n'); end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return line;
        }
        if (!Fill(deadline))
            return std::nullopt;
    }
}

std::string Process::ReadRest(std::chrono::steady_clock::time_point deadline)
{
    while (Fill(deadline)) {
    }
    std::string rest;
    rest.swap(m_buffer);
    return rest;
}

int RunTool(std::vector<std::string> argv, std::string* pOutput, int timeoutMs, std::string* pError)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string errorPath;
    if (pError) {
        char szTemplate[] = "/tmp/quorvel-tool-error-XXXXXX";
        int fd = mkstemp(szTemplate);
        if (fd < 0)
            return -1;
        close(fd);
        errorPath = szTemplate;
    }
    // The process lives in a block of its own, so that it has ended before its error file is read
    // and removed.
    int status = -1;
    {
        Process p(std::move(argv), ThisEnvironment(), Process::ToPipe{errorPath});
        if (p.Started()) {
            std::string out = p.ReadRest(deadline);
            if (pOutput)
                *pOutput = out;
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Reading may have used up the time; at least 100 ms are left to reap a child that has
            // just closed its output.
            status = p.Wait(std::max<int>(int(left.count()), 100));
        }
    }
    if (pError) {
        *pError = ReadFile(errorPath);
        unlink(errorPath.c_str());
    }
    return status;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string OutputPath(const std::string& name)
{
    std::filesystem::path dir = QUORVEL_TEST_OUTPUT;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return (dir / name).string();
}

} // namespace testsupport
