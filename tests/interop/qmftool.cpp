/*
 * Runs a Python script in a child process to write and read song files, with JSON as the form of
 * exchange in both directions. Write puts a song into a JSON spec next to the target path and
 * hands both paths to the script; Read parses the JSON that the script prints and fills a song
 * from it. Both go through RunScript and report failure as text, Write by its return value and
 * Read through *error. Names and composers cross as hex, so bytes that are not valid UTF-8 survive
 * the JSON.
 */
#include "qmftool.h"

#include "childprocess.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace qmf {

namespace {

// Only against hangs.
constexpr int kScriptTimeoutMs = 120000;

QString Hex(const std::string& bytes)
{
    return QString::fromLatin1(QByteArray(bytes.data(), qsizetype(bytes.size())).toHex());
}

// A missing or non-string value gives an empty string, because toString() of it is empty.
std::string FromHex(const QJsonValue& value)
{
    return QByteArray::fromHex(value.toString().toLatin1()).toStdString();
}

} // namespace

// The hints for -1 and 127 are appended to what the script itself printed, so callers need only
// show status and err.
Run RunScript(const std::vector<std::string>& args)
{
    Run run;
    std::vector<std::string> argv = {"python3", QMF_SCRIPT};
    argv.insert(argv.end(), args.begin(), args.end());
    run.status = testsupport::RunTool(argv, &run.out, kScriptTimeoutMs, &run.err);
    if (run.status == -1)
        run.err += "python3 died or did not finish";
    // The exit code of a child that could not start the interpreter.
    if (run.status == 127)
        run.err += "python3 could not be started: it is needed for these tests; scripts/install-deps.sh installs it";
    return run;
}

std::string Write(const Song& song, const std::string& path)
{
    QJsonArray tracks;
    for (const Track& track : song.tracks) {
        QJsonArray msgs;
        // The casts to a signed 64-bit integer keep a value with bit 31 set, such as 0x80000000,
        // positive in the JSON.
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
        // The enclosing block closes the stream, and so flushes it, before the script opens the
        // spec.
        std::ofstream f(specPath, std::ios::binary);
        f << QJsonDocument(spec).toJson().toStdString();
        if (!f)
            return "cannot write " + specPath;
    }
    Run run = RunScript({"write", specPath, path});
    // The spec goes away whether the script succeeded or not; run already holds the result.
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
    // A parse error gives a null document, so this one test catches malformed output as well as an
    // array at the top level.
    if (!doc.isObject()) {
        *error = "qmf.py read printed no JSON object: " + parseError.errorString().toStdString();
        return false;
    }
    QJsonObject root = doc.object();
    *song = Song();
    song->name = FromHex(root["name_hex"]);
    song->composer = FromHex(root["composer_hex"]);
    // A number that is missing or no integer becomes -1 here and below, so it can't pass for a
    // real 0.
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
    // The printed count must agree with the track list; a missing count is -1 and fails too. On
    // this path *song is already filled, whereas the failures above leave it untouched.
    if (root["num_tracks"].toInt(-1) != int(song->tracks.size())) {
        *error = "qmf.py read printed num_tracks " + std::to_string(root["num_tracks"].toInt(-1)) + " for " +
                 std::to_string(song->tracks.size()) + " tracks";
        return false;
    }
    return true;
}

// Padding and size stay out of the text, so they don't count in a comparison. The status does: a
// track built by hand has an empty one unless it is set, and then differs from the same track read
// back.
std::string Describe(const Song& song)
{
    std::ostringstream s;
    s << "name \"" << song.name << "\" composer \"" << song.composer << "\"\n";
    for (const Track& track : song.tracks) {
        s << "track channel " << track.channel << " program " << track.program << " volume " << track.volume << ' '
          << track.status << ' ' << track.msgs.size() << " messages\n";
        // Even 64-bit values fit: 2 + 20 + 1 + 16 + 1 characters and the terminator take 41 of the
        // 48 bytes.
        char sz[48];
        for (const MIDIMSG& msg : track.msgs) {
            snprintf(sz, sizeof(sz), "  %10lu %08lx\n", (unsigned long)msg.ulTime, (unsigned long)msg.ulMessage);
            s << sz;
        }
    }
    return s.str();
}

} // namespace qmf
