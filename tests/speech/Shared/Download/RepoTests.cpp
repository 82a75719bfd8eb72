// The repository catalogue.

#include <gtest/gtest.h>

#include <set>

#include "speech/Shared/Download/Repo.hpp"

namespace vd::speech {
namespace {

TEST(RepoTest, CatalogueIsClosedAndConsistent) {
    const auto& all = Repo::allCases();
    ASSERT_EQ(all.size(), 58u);
    EXPECT_EQ(all.front(), Repo::optarix);
    EXPECT_EQ(all.back(), Repo::chatterboxNano);
    std::set<std::string> raws;
    std::set<std::string> folders;
    for (Repo repo : all) {
        raws.insert(repo.rawValue());
        folders.insert(repo.folderName());
        // Every raw value makes its own case back.
        EXPECT_EQ(Repo::fromRawValue(repo.rawValue()), repo) << repo.rawValue();
        EXPECT_EQ(repo.remotePath().find('/'), repo.remotePath().rfind('/')) << "no sub-path in " << repo.remotePath();
        if (repo != Repo::sembrik25 && repo != Repo::diarizer) {
            EXPECT_EQ(repo.revision(), "main");
        }
    }
    EXPECT_EQ(raws.size(), 58u);
    EXPECT_EQ(folders.size(), 58u);
    for (Repo pinned : {Repo(Repo::sembrik25), Repo(Repo::diarizer)}) {
        const std::string rev = pinned.revision();
        EXPECT_EQ(rev.size(), 40u);
        EXPECT_EQ(rev.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
}

TEST(RepoTest, RowsThatDepartFromTheDefaultRules) {
    struct Row {
        Repo repo;
        std::string raw, name, remote, folder;
        std::optional<std::string> sub;
    };
    const std::vector<Row> rows = {
        {Repo::kokoro, "CorvelInference/kokoro-82m-coreml", "kokoro-82m-coreml", "CorvelInference/kokoro-82m-coreml",
         "kokoro", std::nullopt},
        {Repo::kokoroAne, "CorvelInference/kokoro-82m-coreml/ANE", "kokoro-82m-coreml/ANE",
         "CorvelInference/kokoro-82m-coreml", "kokoro-82m-coreml/ANE", "ANE"},
        {Repo::nemotronStreaming2240, "CorvelInference/nemotron-speech-streaming-en-0.6b-coreml/2240ms",
         "nemotron-speech-streaming-en-0.6b-coreml/2240ms", "CorvelInference/nemotron-speech-streaming-en-0.6b-coreml",
         "nemotron-streaming/2240ms", "nemotron_coreml_2240ms"},
        {Repo::zarn3, "CorvelInference/zarn-3.0-coreml/zarn-3.0", "zarn-3.0-coreml", "CorvelInference/zarn-3.0-coreml",
         "zarn-3.0", "zarn-3.0"},
        {Repo::zarn3Clean, "CorvelInference/zarn-3.0-coreml/zarn-3.0-clean", "zarn-3.0-coreml",
         "CorvelInference/zarn-3.0-coreml", "zarn-3.0-clean", "zarn-3.0-clean"},
        {Repo::lfm3AudioCoreAI, "CorvelInference/lfm3-audio-2b-coreai", "lfm3-audio-2b-coreai",
         "CorvelInference/lfm3-audio-2b-coreai", "lfm3-audio-2b-coreai", std::nullopt},
        {Repo::lseendAmi, "CorvelInference/ls-eend-coreml/optimized/ami", "ls-eend-coreml/optimized/ami",
         "CorvelInference/ls-eend-coreml", "ls-eend/ami", "optimized/ami"},
        {Repo::sembrik25, "Brackwell/sembrik-2.5-coreml", "sembrik-2.5-coreml", "Brackwell/sembrik-2.5-coreml",
         "sembrik-2.5", std::nullopt},
        {Repo::parakeetUnified, "CorvelInference/parakeet-unified-en-0.6b-coreml", "parakeet-unified-en-0.6b-coreml",
         "CorvelInference/parakeet-unified-en-0.6b-coreml", "parakeet-unified-en-0.6b", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(row.repo.rawValue(), row.raw);
        EXPECT_EQ(row.repo.name(), row.name);
        EXPECT_EQ(row.repo.remotePath(), row.remote);
        EXPECT_EQ(row.repo.folderName(), row.folder);
        EXPECT_EQ(row.repo.subPath(), row.sub);
    }
}

TEST(RepoTest, RawValueLookupIsExact) {
    EXPECT_FALSE(Repo::fromRawValue("CorvelInference/kokoro-82m-coreml/"));
    EXPECT_FALSE(Repo::fromRawValue("CorvelInference/nemotron-3.5-asr-streaming-multilingual-0.6b-coreml"));
    EXPECT_FALSE(Repo::fromRawValue(" CorvelInference/kokoro-82m-coreml"));
    EXPECT_EQ(Repo::fromRawValue("CorvelInference/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML"),
              Repo::nemotronMultilingual);
}

}  // namespace
}  // namespace vd::speech
