// The fuzz target's seeds and the corpus it grew, replayed in every build:
// each file is refused, or loads as a consistent song that saves and loads
// back the same.
#include <filesystem>

#include "songcheck.h"
#include "songfiles.h"

using namespace songfiles;

namespace {

class CorpusTest : public SongFileTest {};

TEST_F(CorpusTest, EveryFileIsRefusedOrLoadsConsistently)
{
    size_t cFiles = 0, cLoaded = 0;
    for (const char* pszDir : {FILEUTIL_SEED_DIR, FILEUTIL_CORPUS_DIR}) {
        if (!std::filesystem::exists(pszDir))
            continue;
        for (const auto& entry : std::filesystem::directory_iterator(pszDir)) {
            std::string path = entry.path().string();
            SCOPED_TRACE(path);
            cFiles++;
            SongPtr song(ReadSong(path.c_str()));
            if (!song)
                continue;
            cLoaded++;
            const char* pszFault = SongFault(song.get());
            EXPECT_EQ(pszFault, nullptr) << pszFault;
            ASSERT_TRUE(WriteSong(song.get(), Path("copy.qmf").c_str()));
            SongPtr again(ReadSong(Path("copy.qmf").c_str()));
            ASSERT_NE(again, nullptr);
            EXPECT_TRUE(SameSong(song.get(), again.get()));
        }
    }
    EXPECT_GE(cFiles, 10u) << "the seed files are missing";
    EXPECT_GT(cLoaded, 0u);
    EXPECT_LT(cLoaded, cFiles) << "no damaged file among them";
}

} // namespace
