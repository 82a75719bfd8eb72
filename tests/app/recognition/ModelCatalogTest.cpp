#include <gtest/gtest.h>

#include <fstream>

#include "app/recognition/ModelCatalog.hpp"
#include "platform/text/Text.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/app/recognition/OnDiskModel.hpp"

namespace vd::app {
namespace {

namespace fs = std::filesystem;

using test::makeCompiledModel;
void makeModel(const std::string& id) { test::putModelOnDisk(id); }

TEST(ModelCatalogTest, RowsAndSizeLabels) {
    ASSERT_EQ(ModelCatalog::all().size(), 5u);
    EXPECT_EQ(ModelCatalog::all().front().id, "parakeet-unified-en-0.6b");
    EXPECT_EQ(ModelCatalog::entry("openai_whisper-tiny.en")->name, "Tiny (English)");
    EXPECT_FALSE(ModelCatalog::entry("nope"));
    for (const auto& [mb, label] : std::vector<std::pair<int, std::string>>{
             {75, "~75 MB"}, {999, "~999 MB"}, {1000, "~1.0 GB"}, {1500, "~1.5 GB"}}) {
        EXPECT_EQ((ModelCatalog::Entry{"x", "x", "x", mb}.approxSizeLabel()), label);
    }
}

TEST(ModelCatalogTest, DownloadedOnlyWhenEveryRequiredFileIsThere) {
    for (const std::string id : {"parakeet-unified-en-0.6b", "openai_whisper-base.en"}) {
        SCOPED_TRACE(id);
        const fs::path folder = ModelCatalog::folder(id);
        EXPECT_FALSE(ModelCatalog::isDownloaded(id));
        makeModel(id);
        EXPECT_TRUE(ModelCatalog::isDownloaded(id));
        // Each missing piece makes the folder incomplete.
        for (const auto& name : ModelCatalog::requiredFiles(id)) {
            const fs::path path = folder / name;
            const bool compiled = fs::is_directory(path);
            fs::remove_all(path);
            EXPECT_FALSE(ModelCatalog::isDownloaded(id)) << name;
            if (compiled) {
                std::ofstream(path) << "a file where a compiled model belongs";
                EXPECT_FALSE(ModelCatalog::isDownloaded(id)) << name;
                fs::remove(path);
                makeCompiledModel(path);
            } else {
                std::ofstream(path) << "{}";
            }
            EXPECT_TRUE(ModelCatalog::isDownloaded(id));
        }
        // A compiled model without its weights, or with a file still being
        // fetched beside them (the Whisper package's unfinished file), is
        // a download under way or stopped half-way: not on disk.
        const std::string encoder = ModelCatalog::requiredFiles(id).front();
        fs::remove(folder / encoder / "model.pt");
        EXPECT_FALSE(ModelCatalog::isDownloaded(id));
        makeCompiledModel(folder / encoder);
        if (id != ModelCatalog::parakeetId) {
            fs::create_directories(folder / encoder / "weights");
            std::ofstream(folder / encoder / "weights" / "weight.bin.incomplete") << "half";
            EXPECT_FALSE(ModelCatalog::isDownloaded(id));
            fs::remove(folder / encoder / "weights" / "weight.bin.incomplete");
            EXPECT_TRUE(ModelCatalog::isDownloaded(id));
        }
        fs::remove_all(folder);
    }
    EXPECT_EQ(ModelCatalog::folder("unknown-model"), ModelCatalog::modelsRoot() / "unknown-model");
}

// The catalogue looks in the home of the moment: a model put on disk under
// a second home is there, whatever home the catalogue was first asked in.
TEST(ModelCatalogTest, TheModelsAreLookedForInTheHomeOfTheMoment) {
    for (const std::string id : {"parakeet-unified-en-0.6b", "openai_whisper-base.en"}) {
        SCOPED_TRACE(id);
        {
            vd::test::TempHome first;
            EXPECT_FALSE(ModelCatalog::isDownloaded(id));
        }
        vd::test::TempHome second;
        EXPECT_TRUE(text::startsWith(ModelCatalog::folder(id).string(), second.path().string()))
            << ModelCatalog::folder(id);
        EXPECT_TRUE(text::startsWith(ModelCatalog::corvelAudioRoot().string(), second.path().string()));
        EXPECT_TRUE(text::startsWith(ModelCatalog::modelsRoot().string(), second.path().string()));
        makeModel(id);
        EXPECT_TRUE(ModelCatalog::isDownloaded(id));
    }
}

TEST(ModelCatalogTest, DeleteRefusesTheChosenModelAndNonCatalogueIds) {
    makeModel("openai_whisper-small.en");
    makeModel("openai_whisper-tiny.en");
    makeModel("parakeet-unified-en-0.6b");
    const fs::path sibling = ModelCatalog::corvelAudioRoot() / "other-model";
    fs::create_directories(sibling);
    const fs::path outside = ModelCatalog::modelsRoot().parent_path() / "precious";
    fs::create_directories(outside);

    vd::test::LogCapture log;
    EXPECT_FALSE(ModelCatalog::remove("openai_whisper-small.en", "openai_whisper-small.en"));
    EXPECT_TRUE(ModelCatalog::isDownloaded("openai_whisper-small.en"));
    EXPECT_FALSE(ModelCatalog::remove("../precious", "openai_whisper-small.en"));
    EXPECT_FALSE(ModelCatalog::remove("other-model", "openai_whisper-small.en"));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(log.hasMessage("failed to delete model '../precious': not a catalogue model"));

    EXPECT_TRUE(ModelCatalog::remove("openai_whisper-tiny.en", "openai_whisper-small.en"));
    EXPECT_FALSE(fs::exists(ModelCatalog::folder("openai_whisper-tiny.en")));
    EXPECT_TRUE(ModelCatalog::remove("parakeet-unified-en-0.6b", "openai_whisper-small.en"));
    EXPECT_TRUE(fs::exists(sibling));  // the rest of the speech cache stays

    EXPECT_FALSE(ModelCatalog::remove("openai_whisper-base.en", "openai_whisper-small.en"));  // never downloaded
    bool logged = false;
    for (const auto& line : log.messages())
        logged |= line.rfind("failed to delete model 'openai_whisper-base.en': ", 0) == 0;
    EXPECT_TRUE(logged);

    fs::remove_all(ModelCatalog::folder("openai_whisper-small.en"));
    fs::remove_all(sibling);
    fs::remove_all(outside);
}

// What a download stopped half-way leaves, in the form each package keeps
// a file it is still fetching: counted on disk, offered for removal, and
// removed to the last byte.
TEST(ModelCatalogTest, AHalfDownloadedModelCountsOnDiskAndIsRemovedWhole) {
    struct Case {
        std::string id;
        std::string partial;  // the file still being fetched, in its folder
    };
    for (const Case& c : std::vector<Case>{{"openai_whisper-base.en", "AudioEncoder.mlmodelc/weights/weight.bin.incomplete"},
                                           {"parakeet-unified-en-0.6b", "parakeet_unified_encoder_int8.mlmodelc.partial"}}) {
        SCOPED_TRACE(c.id);
        const fs::path folder = ModelCatalog::folder(c.id);
        EXPECT_FALSE(ModelCatalog::isPartlyDownloaded(c.id));
        EXPECT_EQ(ModelCatalog::bytesOnDisk(c.id), 0u);

        fs::create_directories((folder / c.partial).parent_path());
        std::ofstream(folder / c.partial, std::ios::binary) << std::string(300000, 'w');
        std::ofstream(folder / "config.json") << "{\"a\": 1}";
        // A link out of the folder is not the model's to count or remove.
        const fs::path elsewhere = ModelCatalog::modelsRoot().parent_path() / "keep-me.bin";
        fs::create_directories(elsewhere.parent_path());
        std::ofstream(elsewhere, std::ios::binary) << std::string(5000, 'k');
        fs::create_symlink(elsewhere, folder / "linked.bin");

        EXPECT_FALSE(ModelCatalog::isDownloaded(c.id));
        EXPECT_TRUE(ModelCatalog::isPartlyDownloaded(c.id));
        EXPECT_EQ(ModelCatalog::bytesOnDisk(c.id), 300000u + 8u);

        EXPECT_TRUE(ModelCatalog::remove(c.id, "openai_whisper-small.en"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
        EXPECT_FALSE(ModelCatalog::isPartlyDownloaded(c.id));
        EXPECT_EQ(ModelCatalog::bytesOnDisk(c.id), 0u);
        std::ifstream kept(elsewhere, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), std::string(5000, 'k'));
        fs::remove(elsewhere);
    }
    // A complete model is not a partial one, and counts its bytes too.
    makeModel("openai_whisper-tiny.en");
    EXPECT_FALSE(ModelCatalog::isPartlyDownloaded("openai_whisper-tiny.en"));
    EXPECT_GT(ModelCatalog::bytesOnDisk("openai_whisper-tiny.en"), 0u);
    fs::remove_all(ModelCatalog::folder("openai_whisper-tiny.en"));
}

// A file listed without a size may bring no more than its model could
// weigh: each model has its own ceiling, above its size and well below the
// downloader's 4 GB for any file; an id the catalogue lacks has none.
TEST(ModelCatalog, EachModelBoundsAFileListedWithoutASize) {
    for (const auto& entry : ModelCatalog::all()) {
        const auto limit = ModelCatalog::unlistedFileLimit(entry.id);
        ASSERT_TRUE(limit) << entry.id;
        EXPECT_GE(*limit, entry.approxSizeMB * 1024 * 1024) << entry.id;
        EXPECT_LT(*limit, std::int64_t(4) << 30) << entry.id;
    }
    EXPECT_EQ(ModelCatalog::unlistedFileLimit("openai_whisper-huge"), std::nullopt);
}

}  // namespace
}  // namespace vd::app
