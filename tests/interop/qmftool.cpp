#include "qmftool.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace qmf {

namespace {

// A temporary file that the child writes one of its outputs into.
class Capture {
public:
    Capture()
    {
        char szTemplate[] = "/tmp/quorvel-qmf-XXXXXX";
        m_fd = mkstemp(szTemplate);
        if (m_fd >= 0)
            m_path = szTemplate;
    }
    ~Capture()
    {
        if (m_fd >= 0) {
            close(m_fd);
            unlink(m_path.c_str());
        }
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    int fd() const { return m_fd; }
    std::string Contents() const
    {
        std::ifstream in(m_path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    int m_fd = -1;
    std::string m_path;
};

QString Hex(const std::string& bytes)
{
    return QString::fromLatin1(QByteArray(bytes.data(), qsizetype(bytes.size())).toHex());
}

std::string FromHex(const QJsonValue& value)
{
    return QByteArray::fromHex(value.toString().toLatin1()).toStdString();
}

} // namespace

Run RunScript(const std::vector<std::string>& args)
{
    Run run;
    Capture out, err;
    if (out.fd() < 0 || err.fd() < 0) {
        run.err = "no temporary file for the script's output";
        return run;
    }
    std::vector<std::string> argv = {"python3", QMF_SCRIPT};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pargv;
    for (auto& arg : argv)
        pargv.push_back(arg.data());
    pargv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.fd(), STDERR_FILENO);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "python3", &actions, nullptr, pargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        run.err = std::string("cannot run python3 (") + strerror(rc) +
                  "): it is needed for these tests; scripts/install-deps.sh installs it";
        return run;
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    run.out = out.Contents();
    run.err = err.Contents();
    if (WIFEXITED(wstatus))
        run.status = WEXITSTATUS(wstatus);
    else
        run.err += "python3 died of signal " + std::to_string(WTERMSIG(wstatus));
    // posix_spawnp reports a missing interpreter only through the child's
    // exit code 127 on some C libraries.
    if (run.status == 127)
        run.err += "python3 could not be started: it is needed for these tests; scripts/install-deps.sh installs it";
    return run;
}

std::string Write(const Song& song, const std::string& path)
{
    QJsonArray tracks;
    for (const Track& track : song.tracks) {
        QJsonArray msgs;
        for (const MIDIMSG& msg : track.msgs)
            msgs.append(QJsonObject{{"time", qint64(msg.ulTime)}, {"message", qint64(msg.ulMessage)}});
        tracks.append(QJsonObject{{"channel", track.channel},
                                  {"program", track.program},
                                  {"volume", track.volume},
                                  {"messages", msgs}});
    }
    QJsonObject spec{{"name_hex", Hex(song.name)}, {"composer_hex", Hex(song.composer)}, {"tracks", tracks}};
    std::string specPath = path + ".json";
    {
        std::ofstream f(specPath, std::ios::binary);
        f << QJsonDocument(spec).toJson().toStdString();
        if (!f)
            return "cannot write " + specPath;
    }
    Run run = RunScript({"write", specPath, path});
    unlink(specPath.c_str());
    if (run.status != 0)
        return "qmf.py write exited with " + std::to_string(run.status) + ": " + run.err;
    return "";
}

bool Read(const std::string& path, Song* song, std::string* error)
{
    Run run = RunScript({"read", path});
    if (run.status != 0) {
        *error = "qmf.py read exited with " + std::to_string(run.status) + ": " + run.err;
        return false;
    }
    QJsonParseError parseError;
    QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(run.out), &parseError);
    if (!doc.isObject()) {
        *error = "qmf.py read printed no JSON object: " + parseError.errorString().toStdString();
        return false;
    }
    QJsonObject root = doc.object();
    *song = Song();
    song->name = FromHex(root["name_hex"]);
    song->composer = FromHex(root["composer_hex"]);
    song->padding = root["padding"].toInt(-1);
    song->size = long(root["size"].toInteger(-1));
    for (const QJsonValue& value : root["tracks"].toArray()) {
        QJsonObject t = value.toObject();
        Track track;
        track.channel = t["channel"].toInt(-1);
        track.program = t["program"].toInt(-1);
        track.volume = t["volume"].toInt(-1);
        track.status = t["status"].toString().toStdString();
        for (const QJsonValue& m : t["messages"].toArray())
            track.msgs.push_back({ULONG(m["time"].toInteger()), ULONG(m["message"].toInteger())});
        song->tracks.push_back(track);
    }
    if (root["num_tracks"].toInt(-1) != int(song->tracks.size())) {
        *error = "qmf.py read printed num_tracks " + std::to_string(root["num_tracks"].toInt(-1)) + " for " +
                 std::to_string(song->tracks.size()) + " tracks";
        return false;
    }
    return true;
}

std::string Describe(const Song& song)
{
    std::ostringstream s;
    s << "name \"" << song.name << "\" composer \"" << song.composer << "\"\n";
    for (const Track& track : song.tracks) {
        s << "track channel " << track.channel << " program " << track.program << " volume " << track.volume << ' '
          << track.status << ' ' << track.msgs.size() << " messages\n";
        char sz[48];
        for (const MIDIMSG& msg : track.msgs) {
            snprintf(sz, sizeof(sz), "  %10lu %08lx\n", (unsigned long)msg.ulTime, (unsigned long)msg.ulMessage);
            s << sz;
        }
    }
    return s.str();
}

} // namespace qmf
