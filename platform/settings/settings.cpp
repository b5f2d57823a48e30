#include "settings.h"

#include <notify.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>

namespace settings {

namespace {

// Far more than any settings file needs; what is beyond is not read.
constexpr size_t kLargestFile = 64 * 1024;

std::string Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The absolute folders of a colon-separated list; the XDG rules say a
// relative one is to be ignored.
std::vector<std::string> AbsoluteFolders(const std::string& list)
{
    std::vector<std::string> folders;
    std::istringstream in(list);
    for (std::string folder; std::getline(in, folder, ':');)
        if (!folder.empty() && folder[0] == '/')
            folders.push_back(folder);
    return folders;
}

std::string Trimmed(const std::string& text)
{
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The file's text. A missing file is no fault; anything else that keeps
// it from being read is. Opened without waiting, and read only when it is
// a regular file, so a FIFO or a device put there never blocks the start.
bool ReadText(const std::string& path, std::string* text, std::string* fault)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            *fault = std::strerror(errno);
        return false;
    }
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *fault = "not a regular file";
        ::close(fd);
        return false;
    }
    char buffer[4096];
    ssize_t got;
    while (text->size() < kLargestFile && (got = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *fault = std::strerror(errno);
            ::close(fd);
            return false;
        }
        text->append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return true;
}

class Reporter {
public:
    explicit Reporter(std::string program) : m_program(std::move(program)) {}

    void say(const std::string& where, const std::string& text)
    {
        // Never destroyed: a report may come while the process ends.
        static auto* mutex = new std::mutex;
        static auto* said = new std::set<std::string>;
        std::string line = where + ": " + text;
        {
            std::lock_guard<std::mutex> guard(*mutex);
            if (!said->insert(line).second)
                return;
        }
        std::fprintf(stderr, "%s: %s\n", m_program.c_str(), line.c_str());
        m_lines.push_back(line);
    }

    // One notification for all, so a file with many faults is one message.
    ~Reporter()
    {
        if (m_lines.empty())
            return;
        std::string body;
        for (const std::string& line : m_lines)
            body += line + "\n";
        body += "These lines were ignored; see \"" + m_program + " --help\" for the settings.";
        notify::Post("Settings file not fully used", body);
    }

private:
    std::string m_program;
    std::vector<std::string> m_lines;
};

const Known* Find(const std::vector<Known>& known, const std::string& name)
{
    for (const Known& k : known)
        if (name == k.name)
            return &k;
    return nullptr;
}

// One file's settings into values, where no earlier file set them.
void ReadFile(const std::string& path, const std::vector<Known>& known, Reporter& reporter,
              std::map<std::string, std::string>* values)
{
    std::string text, fault;
    if (!ReadText(path, &text, &fault)) {
        if (!fault.empty())
            reporter.say(path, "cannot be read (" + fault + ")");
        return;
    }
    std::map<std::string, std::string> own;
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        std::string where = path + ":" + std::to_string(number);
        std::string content = Trimmed(line);
        if (content.empty() || content[0] == '#')
            continue;
        size_t equals = content.find('=');
        if (equals == std::string::npos) {
            reporter.say(where, "\"" + content + "\" is no NAME=VALUE line");
            continue;
        }
        std::string name = Trimmed(content.substr(0, equals));
        std::string value = Trimmed(content.substr(equals + 1));
        const Known* setting = Find(known, name);
        if (!setting) {
            reporter.say(where, "unknown setting \"" + name + "\"");
            continue;
        }
        if (!setting->valid(value)) {
            reporter.say(where, name + "=" + value + " is not a value it takes (" + setting->expected + ")");
            continue;
        }
        own[name] = value;
    }
    // An earlier file's setting counts; insert keeps it.
    values->insert(own.begin(), own.end());
}

} // namespace

std::vector<std::string> Files(const std::string& program)
{
    std::string leaf = "/" + program + "/" + program + ".conf";
    std::vector<std::string> files;
    if (std::string home = Variable("XDG_CONFIG_HOME"); !home.empty() && home[0] == '/')
        files.push_back(home + leaf);
    else if (std::string user = Variable("HOME"); !user.empty() && user[0] == '/')
        files.push_back(user + "/.config" + leaf);
    std::string dirs = Variable("XDG_CONFIG_DIRS");
    for (const std::string& folder : AbsoluteFolders(dirs.empty() ? "/etc/xdg" : dirs))
        files.push_back(folder + leaf);
    return files;
}

Values Values::Load(const std::string& program, const std::vector<Known>& known)
{
    Values values;
    Reporter reporter(program);
    for (const std::string& path : Files(program))
        ReadFile(path, known, reporter, &values.m_values);
    return values;
}

std::string Values::get(const std::string& name) const
{
    if (std::string value = Variable(name.c_str()); !value.empty())
        return value;
    auto it = m_values.find(name);
    return it == m_values.end() ? "" : it->second;
}

} // namespace settings
