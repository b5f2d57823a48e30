/*
 * Looks at the program's results through the file system: the recovery files in its state folder,
 * the song it saves and the messages in its dump file. The program writes these in its own time,
 * so the waiting functions read afresh every 20 ms until the wanted count is there or the time is
 * up.
 */
#include "keptsong.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace e2e {

std::string FreshStateHome(const std::string& name)
{
    std::string folder = OutputPath(TestName() + "-" + name);
    std::filesystem::remove_all(folder);
    return folder;
}

std::vector<std::string> KeptFiles(const std::string& stateHome)
{
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a folder that does not exist yet gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(stateHome + "/quorvel", ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

size_t CountKept(const std::string& stateHome, const std::string& suffix)
{
    std::vector<std::string> names = KeptFiles(stateHome);
    return size_t(std::count_if(names.begin(), names.end(), [&](const std::string& n) {
        // The size test comes first because the subtraction is unsigned and would wrap for a name
        // shorter than the suffix.
        return n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0;
    }));
}

bool WaitForKept(const std::string& stateHome, const std::string& suffix, size_t count, int timeoutMs)
{
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The count must match exactly, so this can also wait for files to go away, with a count of 0.
    while (CountKept(stateHome, suffix) != count) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string Listing(const std::string& stateHome)
{
    std::string s;
    for (const auto& n : KeptFiles(stateHome))
        s += " " + n;
    return s.empty() ? " (nothing)" : s;
}

std::vector<testsupport::DumpedMessage> NoteMessages(const std::vector<testsupport::DumpedMessage>& all,
                                                     size_t from)
{
    std::vector<testsupport::DumpedMessage> notes;
    // The mask drops the channel and the bit that tells 0x80 from 0x90: 0x91 gives 0x80 and is
    // kept, 0xB0 gives 0xA0 and is not.
    for (size_t i = from; i < all.size(); i++)
        if ((all[i].bytes[0] & 0xE0) == 0x80)
            notes.push_back(all[i]);
    return notes;
}

std::vector<testsupport::MidiBytes> BytesOf(const std::vector<testsupport::DumpedMessage>& messages)
{
    std::vector<testsupport::MidiBytes> bytes;
    for (const auto& m : messages)
        bytes.push_back(m.bytes);
    return bytes;
}

std::optional<SavedSong> SaveAsAndRead(Program& program, int timeoutMs)
{
    std::string saved = OutputPath(TestName() + ".qmf");
    // A file left by an earlier run could otherwise be read back as the new save.
    std::filesystem::remove(saved);
    if (!program.Focus() || !program.FileMenu("s") || !program.ChooseInFileDialog("Save as...", saved))
        return std::nullopt;
    return WaitForSavedSong(saved, timeoutMs);
}

bool WaitForDumpFile(const std::string& dump, size_t count, int timeoutMs)
{
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // More messages than asked for also end the wait.
    while (testsupport::ReadDumpFile(dump).size() < count) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace e2e
