/*
 * Gets a song by having qmf.py print the file as JSON and copying its fields into SavedSong.
 * WaitForSavedSong repeats that whole read until it succeeds or time runs out, and
 * SavedTrack::Bytes drops the times for comparing messages alone.
 */
#include "savedsong.h"

#include "childprocess.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <thread>

namespace e2e {

std::vector<testsupport::MidiBytes> SavedTrack::Bytes() const
{
    std::vector<testsupport::MidiBytes> bytes;
    for (const SavedMessage& m : messages)
        bytes.push_back(m.bytes);
    return bytes;
}

std::optional<SavedSong> ReadSavedSong(const std::string& path)
{
    std::string json;
    if (testsupport::RunTool({"python3", QMF_SCRIPT, "read", path}, &json) != 0)
        return std::nullopt;
    QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json));
    SavedSong song;
    song.name = doc["name"].toString().toStdString();
    song.composer = doc["composer"].toString().toStdString();
    for (const QJsonValue& t : doc["tracks"].toArray()) {
        SavedTrack track;
        // A missing channel or program reads as 0, not as the struct's -1.
        track.channel = t["channel"].toInt();
        track.program = t["program"].toInt();
        for (const QJsonValue& m : t["messages"].toArray()) {
            // Only the first three bytes are kept: 144, 60, 64, 0 becomes 0x90, 60, 64.
            QJsonArray b = m["bytes"].toArray();
            track.messages.push_back({long(m["time"].toDouble()),
                                      {unsigned(b[0].toInt()), unsigned(b[1].toInt()), unsigned(b[2].toInt())}});
        }
        song.tracks.push_back(track);
    }
    return song;
}

std::optional<SavedSong> WaitForSavedSong(const std::string& path, int timeoutMs)
{
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::optional<SavedSong> song;
    // The read comes before the clock check, so even a timeout of 0 tries once. A file qmf.py
    // refuses is retried like an absent one.
    while (!(song = ReadSavedSong(path)) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return song;
}

} // namespace e2e
