// Child processes for tests that run real programs: the built program,
// the tools that type on the test display, and peers such as
// jack_midi_dump.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// The environment of this process with the given variables removed and
// others added ("NAME=value").
std::vector<std::string> Environment(const std::vector<std::string>& drop, const std::vector<std::string>& add);

// A child process. Its standard output and error go to a file, or its
// standard output to a pipe read line by line (error then to a file of its
// own, or /dev/null). It ends with the test process however that ends.
class Process {
public:
    struct ToFile {
        std::string path;
    };
    struct ToPipe {
        std::string errorPath; // empty: /dev/null
    };

    Process(std::vector<std::string> argv, std::vector<std::string> env, ToFile output);
    Process(std::vector<std::string> argv, std::vector<std::string> env, ToPipe output);
    // This process's environment, output to a pipe.
    explicit Process(std::vector<std::string> argv);
    // Ends it (SIGTERM, SIGKILL if it lingers) unless it has ended.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

    // The exit code; -1 when it did not end within timeoutMs or was ended
    // by a signal.
    int Wait(int timeoutMs);
    // SIGTERM, then waits for it (SIGKILL after timeoutMs).
    void Terminate(int timeoutMs = 5000);

    // The next line of a piped output, without its newline; nothing when
    // the deadline passes or the output ends first.
    std::optional<std::string> ReadLine(std::chrono::steady_clock::time_point deadline);
    // Everything still to come on a piped output, until it ends or the
    // deadline passes.
    std::string ReadRest(std::chrono::steady_clock::time_point deadline);

private:
    void Spawn(std::vector<std::string>& argv, std::vector<std::string>& env, int stdoutFd, int stderrFd);
    bool Fill(std::chrono::steady_clock::time_point deadline);

    pid_t m_pid = -1;
    bool m_fEnded = false;
    int m_out = -1;
    std::string m_buffer;
};

// Runs a tool to its end (timeoutMs against hangs); its exit code (127
// when it could not be started, -1 when it died or was ended), and what it
// printed on standard output and on standard error.
int RunTool(std::vector<std::string> argv, std::string* pOutput = nullptr, int timeoutMs = 60000,
            std::string* pError = nullptr);

std::string ReadFile(const std::string& path);

// A file in the build tree's folder for what tests leave to look at
// afterwards (pictures, programs' output), made when missing.
std::string OutputPath(const std::string& name);

} // namespace testsupport
