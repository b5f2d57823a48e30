// A state folder of the test's own (XDG_STATE_HOME), and what is in its
// quorvel folder.
#pragma once

#include "fileutil.h"
#include "scratchfolder.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace recoverytest {

// Gives a test its own state folder and reads back what the recovery module leaves there. SetUp
// has to run before the module is started, so derived fixtures call it first. CountEnding, Listing
// and ReadKept all work from the sorted names that Files returns.
class KeptFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = scratch.Path();
        ASSERT_FALSE(home.empty());
        folder = home + "/quorvel";
        setenv("XDG_STATE_HOME", home.c_str(), 1);
    }

    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        // With an error code a missing folder yields an empty list instead of an exception; SetUp
        // does not create it.
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    size_t CountEnding(const std::string& suffix) const
    {
        std::vector<std::string> names = Files();
        return size_t(std::count_if(names.begin(), names.end(), [&](const std::string& n) {
            // The name must be longer than the suffix, and songs put aside as "damaged-" are not
            // counted.
            return n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                   n.rfind("damaged-", 0) != 0;
        }));
    }
    std::string Listing() const
    {
        std::string s;
        for (const auto& n : Files())
            s += " " + n;
        return s.empty() ? " (nothing)" : s;
    }
    // The one kept song read as the program reads songs; null when there is
    // none, or it cannot be read.
    PSONG ReadKept() const
    {
        // A kept song is a 16-character id plus ".qmf", 20 in all; "damaged-" makes it 28, so such
        // a file is passed over. The caller clears the returned song.
        for (const auto& n : Files())
            if (n.size() == 20 && n.compare(16, 4, ".qmf") == 0)
                return ReadSong((folder + "/" + n).c_str());
        return nullptr;
    }
    void ClearFolder() const
    {
        std::filesystem::remove_all(folder);
    }
    void Put(const std::string& name, const std::string& bytes) const
    {
        std::filesystem::create_directories(folder);
        FILE* f = fopen((folder + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }

    testsupport::ScratchFolder scratch{"recovery"};
    std::string home;
    std::string folder;
};

} // namespace recoverytest
