// The on-disk cache rules: revision markers, adoption of unmarked folders
// by digest, completeness checks, purges and robust folder creation.

#include <gtest/gtest.h>

#include "platform/crypto/Digest.hpp"
#include "platform/paths/Paths.hpp"
#include "speech/Shared/Download/MLModelConfigurationUtils.hpp"
#include "speech/Shared/Download/ModelCache.hpp"
#include "tests/support/FakeModelHub.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::test::readFile;
using vd::test::writeFile;

// Forty hex digits, the form of a full git commit id, to stand for a pinned revision as opposed to
// the branch name "main".
constexpr const char* kPinned = "0123456789abcdef0123456789abcdef01234567";

// Size and digest both come from CONTENT, so the entry matches a disk file exactly when that file
// holds the same bytes. Tests create a mismatch by passing other content.
RemoteFile lfsFile(const std::string& path, const std::string& content) {
    return RemoteFile{path, static_cast<std::int64_t>(content.size()),
                      RemoteFile::ContentID::lfsSHA256(vd::crypto::sha256Hex(content))};
}

// The same for a file kept in git itself, whose id also covers the length through the blob header.
RemoteFile blobFile(const std::string& path, const std::string& content) {
    return RemoteFile{path, static_cast<std::int64_t>(content.size()),
                      RemoteFile::ContentID::gitBlobSHA1(vd::test::gitBlobId(content))};
}

class ModelCacheTest : public ::testing::Test {
protected:
    vd::test::TempDir root;
    // Initialised from root, so it must stay declared after it. The folder itself does not exist
    // until a test writes into it.
    fs::path folder = root.path() / "repo";
};

// One folder passes through all the steps, and each step starts from the state the previous one
// left, so they cannot be reordered.
TEST_F(ModelCacheTest, PrepareKeepsOrResetsByMarker) {
    writeFile(folder / "a.bin", "x");
    ModelCache::prepareForDownload(folder, "main");
    EXPECT_TRUE(fs::exists(folder / "a.bin"));  // "main" without a marker keeps its files

    ModelCache::prepareForDownload(folder, kPinned);  // unmarked for a pinned revision: emptied and marked
    EXPECT_FALSE(fs::exists(folder / "a.bin"));
    // The marker holds the revision and a newline, nothing else.
    EXPECT_EQ(readFile(folder / ".corvelaudio-revision"), std::string(kPinned) + "\n");

    writeFile(folder / "b.bin", "y");
    // Extra white space after the revision must not make the marker look like a different one, or
    // a good cache would be thrown away.
    writeFile(folder / ".corvelaudio-revision", std::string(kPinned) + "\n  ");
    ModelCache::prepareForDownload(folder, kPinned);
    EXPECT_TRUE(fs::exists(folder / "b.bin"));

    ModelCache::prepareForDownload(folder, "main");  // another revision: emptied, no marker for main
    EXPECT_FALSE(fs::exists(folder / "b.bin"));
    EXPECT_FALSE(fs::exists(folder / ".corvelaudio-revision"));
    EXPECT_TRUE(fs::is_directory(folder));

    writeFile(folder / "c.bin", "z");
    // These bytes are not valid UTF-8. An unreadable marker counts as a mismatch: the folder is
    // emptied and no error escapes.
    writeFile(folder / ".corvelaudio-revision", "\xff\xfe");
    ModelCache::prepareForDownload(folder, kPinned);
    EXPECT_FALSE(fs::exists(folder / "c.bin"));
}

TEST_F(ModelCacheTest, LegacyContentsListsBundlesAndLooseFiles) {
    // Two files inside one bundle must come back as the single bundle name, not as loose files.
    writeFile(folder / "Encoder.mlmodelc" / "model.pt", "m");
    writeFile(folder / "Encoder.mlmodelc" / "weights" / "w.bin", "w");
    writeFile(folder / "vocab.json", "{}");
    writeFile(folder / "sub" / "notes.txt", "n");
    // Leftovers of an interrupted download belong to neither set.
    writeFile(folder / "big.bin.partial", "p");
    writeFile(folder / "big.bin.partial.etag", "e");

    // "main" gives no result even for an unmarked folder, in line with prepareForDownload, which
    // leaves such a folder alone.
    EXPECT_FALSE(ModelCache::legacyCacheContents(folder, "main"));
    const auto contents = ModelCache::legacyCacheContents(folder, kPinned);
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->bundles, (std::set<std::string>{"Encoder.mlmodelc"}));
    EXPECT_EQ(contents->files, (std::set<std::string>{"vocab.json", "sub/notes.txt"}));

    // Once a marker is present the folder is no longer a legacy one. An absent folder likewise
    // gives no result, rather than an empty one.
    writeFile(folder / ".corvelaudio-revision", kPinned);
    EXPECT_FALSE(ModelCache::legacyCacheContents(folder, kPinned));
    EXPECT_FALSE(ModelCache::legacyCacheContents(root.path() / "absent", kPinned));
}

TEST_F(ModelCacheTest, AdoptionKeepsMatchingFilesAndDropsTheRest) {
    writeFile(folder / "Encoder.mlmodelc" / "model.pt", "model-bytes");
    writeFile(folder / "Encoder.mlmodelc" / "weights" / "w.bin", "weights");
    // "stale" and the listed "fresh" are both five bytes long, so the size check cannot tell them
    // apart and the digest has to.
    writeFile(folder / "Decoder.mlmodelc" / "model.pt", "stale");
    // Matches no listed path. Adoption also removes what the listing does not know, as with
    // stale.txt.
    writeFile(folder / "Old.mlmodelc" / "model.pt", "old");
    writeFile(folder / "vocab.json", "vocab");
    writeFile(folder / "vocab.json.partial", "v");
    writeFile(folder / "stale.txt", "stale");
    writeFile(folder / "empty.bin", "");

    // Listed paths carry the "160ms/" prefix while the folder on disk does not; the subfolder
    // argument of adoptLegacyCache bridges the two. The Encoder bundle mixes both kinds of id, so
    // each of its files is checked by its own.
    const std::vector<RemoteFile> listing = {
        lfsFile("160ms/Encoder.mlmodelc/model.pt", "model-bytes"),
        blobFile("160ms/Encoder.mlmodelc/weights/w.bin", "weights"),
        lfsFile("160ms/Decoder.mlmodelc/model.pt", "fresh"),  // differs: the whole bundle goes
        blobFile("160ms/vocab.json", "vocab"),
        blobFile("160ms/empty.bin", ""),
        blobFile("../escape.json", "x"),  // never checked nor deleted
    };
    ModelCache::adoptLegacyCache(folder, kPinned, listing, std::string("160ms"));

    EXPECT_EQ(readFile(folder / "Encoder.mlmodelc" / "weights" / "w.bin"), "weights");
    EXPECT_TRUE(fs::exists(folder / "vocab.json"));
    EXPECT_TRUE(fs::exists(folder / "empty.bin"));  // the git blob of an empty file matches
    // A partial file goes even though the finished file beside it is kept.
    EXPECT_FALSE(fs::exists(folder / "vocab.json.partial"));
    EXPECT_FALSE(fs::exists(folder / "Decoder.mlmodelc"));
    EXPECT_FALSE(fs::exists(folder / "Old.mlmodelc"));
    EXPECT_FALSE(fs::exists(folder / "stale.txt"));
    // With the marker written, a later prepareForDownload for the same revision keeps the adopted
    // files.
    EXPECT_EQ(readFile(folder / ".corvelaudio-revision"), std::string(kPinned) + "\n");
}

// Each case lists the same seven-byte file differently. Only a full, well-formed digest together
// with a size that agrees or is unknown keeps it.
TEST_F(ModelCacheTest, AdoptionChecksDigestsStrictly) {
    const std::string content = "payload";
    struct Case {
        RemoteFile listed;
        bool kept;
    };
    // In order: an unknown size (-1) leaves the decision to the digest; upper-case hex is
    // accepted; a digest of 63 digits is refused; so is one of the right length with a non-hex
    // 'g'; a size of 8 against 7 bytes fails despite the right id; and without any id a matching
    // size is not enough.
    const std::vector<Case> cases = {
        {RemoteFile{"f.bin", -1, RemoteFile::ContentID::lfsSHA256(vd::crypto::sha256Hex(content))}, true},
        {RemoteFile{"f.bin", 7, RemoteFile::ContentID::lfsSHA256([&] {
                        std::string upper = vd::crypto::sha256Hex(content);
                        // The cast to unsigned char is needed because toupper is undefined for
                        // negative values other than EOF.
                        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                        return upper;
                    }())},
         true},
        {RemoteFile{"f.bin", 7, RemoteFile::ContentID::lfsSHA256(vd::crypto::sha256Hex(content).substr(1))}, false},
        {RemoteFile{"f.bin", 7, RemoteFile::ContentID::gitBlobSHA1("g" + vd::test::gitBlobId(content).substr(1))},
         false},
        {RemoteFile{"f.bin", 8, RemoteFile::ContentID::gitBlobSHA1(vd::test::gitBlobId(content))}, false},
        {RemoteFile{"f.bin", 7, std::nullopt}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        // Adoption leaves a marker behind, so each case needs a new, unmarked folder.
        fs::remove_all(folder);
        writeFile(folder / "f.bin", content);
        ModelCache::adoptLegacyCache(folder, kPinned, {cases[i].listed}, std::nullopt);
        EXPECT_EQ(fs::exists(folder / "f.bin"), cases[i].kept);
    }
}

// The folder passed in is itself the bundle, so there is no bundle name inside it to delete by.
TEST_F(ModelCacheTest, AFolderThatIsOneBundleIsDeletedWholeOnAMismatch) {
    const fs::path bundle = root.path() / "X.mlmodelc";
    writeFile(bundle / "model.pt", "a");
    writeFile(bundle / "metadata.json", "b");
    ModelCache::adoptLegacyCache(bundle, kPinned, {lfsFile("model.pt", "a"), lfsFile("metadata.json", "changed")},
                                 std::nullopt);
    // model.pt matches its digest and still goes, because metadata.json differs: a bundle is kept
    // or dropped as a unit. The folder survives with its marker, ready for a new download.
    EXPECT_FALSE(fs::exists(bundle / "model.pt"));
    EXPECT_TRUE(fs::exists(bundle / ".corvelaudio-revision"));
}

// A compiled model counts as complete by a TorchScript model.pt (a local
// export), or in its published form by coremldata.bin with its program
// and the weights the program names; a model.mil alone, or a download left
// half done, does not.
TEST_F(ModelCacheTest, CompletenessChecks) {
    writeFile(folder / "Good.mlmodelc" / "coremldata.bin", "c");
    // This program names no weight file, so coremldata.bin and model.mil are all the bundle needs.
    writeFile(folder / "Good.mlmodelc" / "model.mil", "program(1.3)");
    writeFile(folder / "Torch.mlmodelc" / "model.pt", "m");
    writeFile(folder / "Partial.mlmodelc" / "coremldata.bin", "c");
    writeFile(folder / "Partial.mlmodelc" / "model.mil", "program(1.3)");
    // Apart from this file the bundle equals Good.mlmodelc, so the leftover partial alone makes it
    // incomplete.
    writeFile(folder / "Partial.mlmodelc" / "weights" / "weight.bin.partial", "p");
    writeFile(folder / "NoModel.mlmodelc" / "model.mil", "program(1.3)");
    writeFile(folder / "NoModel.mlmodelc" / "metadata.json", "[{}]");
    // A plain file with a bundle's name exists but cannot be loaded, which separates
    // incompleteFiles from missingModels below.
    writeFile(folder / "File.mlmodelc", "not a folder");
    writeFile(folder / "vocab.json", "{}");
    vd::test::SpeechLogCapture log;
    const std::set<std::string> names = {"Good.mlmodelc", "Torch.mlmodelc",  "Partial.mlmodelc", "NoModel.mlmodelc",
                                         "File.mlmodelc", "Absent.mlmodelc", "vocab.json",       "tokens.txt"};
    // Names come back in the set's order, upper case before lower. A name that is not a bundle,
    // such as vocab.json, only has to exist.
    EXPECT_EQ(ModelCache::incompleteFiles(folder, names),
              (std::vector<std::string>{"Absent.mlmodelc", "File.mlmodelc", "NoModel.mlmodelc", "Partial.mlmodelc",
                                        "tokens.txt"}));
    EXPECT_TRUE(log.hasMessage("Missing coremldata.bin in NoModel.mlmodelc"));
    try {
        ModelCache::validateCompiledModelLayout(folder / "NoModel.mlmodelc", "NoModel.mlmodelc");
        // Reached only when nothing was thrown. FAIL() ends the test at once, so the checks after
        // it do not run.
        FAIL();
    } catch (const ModelFileError& e) {
        EXPECT_EQ(e.code(), ModelFileError::Code::fileReadCorruptFile);
        // The path points at the absent file inside the bundle, while the message names just the
        // bundle.
        EXPECT_EQ(e.filePath(), folder / "NoModel.mlmodelc" / "coremldata.bin");
        EXPECT_STREQ(e.what(), "Missing coremldata.bin in model: NoModel.mlmodelc");
    }
    // The quiet form finds the same and says nothing.
    const auto lines = log.messages().size();
    // The two arguments may be evaluated in either order. That does not matter here, because the
    // next check looks at the total number of lines.
    EXPECT_EQ(ModelCache::incompleteFiles(folder, names, true), ModelCache::incompleteFiles(folder, names));
    EXPECT_EQ(log.messages().size(), lines + 1);  // the second, loud call's line only
    // Asks for existence alone, so the partial bundle and the plain file are not reported.
    EXPECT_EQ(ModelCache::missingModels(folder, names), (std::vector<std::string>{"Absent.mlmodelc", "tokens.txt"}));

    try {
        ModelCache::validateCompiledModelLayout(folder / "File.mlmodelc", "File.mlmodelc");
        FAIL();
    } catch (const ModelFileError& e) {
        // Something of the wrong kind at the path counts as corrupt, whereas an absent path, tried
        // next, counts as missing. Callers can tell the two apart through isMissingFile.
        EXPECT_EQ(e.code(), ModelFileError::Code::fileReadCorruptFile);
        EXPECT_STREQ(e.what(), "Model path is not a directory: File.mlmodelc");
    }
    try {
        ModelCache::validateCompiledModelLayout(folder / "Absent.mlmodelc", "Absent.mlmodelc");
        FAIL();
    } catch (const ModelFileError& e) {
        EXPECT_TRUE(ModelCache::isMissingFile(std::current_exception()));
        EXPECT_STREQ(e.what(), "Model file not found: Absent.mlmodelc");
    }
}

// A published compiled folder loads only with its program and every weight
// file the program names; each folder below lacks one part, named in the
// error, and the quiet form agrees.
TEST_F(ModelCacheTest, ACompiledFolderIsCompleteOnlyWithEverythingItsProgramNames) {
    const std::string twoBlobs =
        "program(1.3)\n{ func main<ios17>(tensor<fp32, [1]> x) {\n"
        "  tensor<fp16, [4]> w = const()[name = string(\"w\"), val = tensor<fp16, [4]>(BLOBFILE(path = "
        "string(\"@model_path/weights/weight.bin\"), offset = uint64(64)))];\n"
        "  tensor<fp16, [4]> v = const()[name = tensor<string, []>(\"v\"), val = tensor<fp16, [4]>(BLOBFILE(path = "
        "tensor<string, []>(\"@model_path/weights/extra.bin\"), offset = tensor<uint64, []>(64)))];\n"
        "  tensor<fp16, [4]> u = const()[name = string(\"u\"), val = tensor<fp16, [4]>(BLOBFILE(path = "
        "string(\"@model_path/weights/weight.bin\"), offset = uint64(192)))];\n} -> (x); }\n";
    struct Case {
        const char* name;
        std::vector<std::string> files;  // besides coremldata.bin
        // Relative to the bundle, and empty when the bundle is complete.
        std::optional<std::string> missing;
    };
    // NoProgram has all its weights, yet without model.mil nothing says which are needed.
    // NoWeights lacks both files, and the error names the one the program mentions first.
    const Case cases[] = {
        {"Complete.mlmodelc", {"model.mil", "weights/weight.bin", "weights/extra.bin"}, std::nullopt},
        {"NoProgram.mlmodelc", {"weights/weight.bin", "weights/extra.bin"}, "model.mil"},
        {"NoWeights.mlmodelc", {"model.mil"}, "weights/weight.bin"},
        {"NoSecondWeights.mlmodelc", {"model.mil", "weights/weight.bin"}, "weights/extra.bin"},
    };
    std::set<std::string> names;
    std::vector<std::string> incomplete;
    for (const auto& c : cases) {
        writeFile(folder / c.name / "coremldata.bin", "c");
        // Weight files hold a single byte, far short of the offsets in the program: the check is
        // for their presence, not their size.
        for (const auto& f : c.files) writeFile(folder / c.name / f, f == "model.mil" ? twoBlobs : "w");
        names.insert(c.name);
        if (c.missing) incomplete.push_back(c.name);
        SCOPED_TRACE(c.name);
        try {
            ModelCache::validateCompiledModelLayout(folder / c.name, c.name);
            // Runs only if validation returned normally, so a bundle with a missing part that
            // passes is caught here.
            EXPECT_FALSE(c.missing);
        } catch (const ModelFileError& e) {
            // Has to be an ASSERT, because the next lines dereference c.missing.
            ASSERT_TRUE(c.missing);
            EXPECT_EQ(e.filePath(), folder / c.name / *c.missing);
            EXPECT_EQ(std::string(e.what()), "Missing " + *c.missing + " in model: " + c.name);
        }
    }
    std::sort(incomplete.begin(), incomplete.end());
    EXPECT_EQ(ModelCache::incompleteFiles(folder, names), incomplete);
    EXPECT_EQ(ModelCache::incompleteFiles(folder, names, true), incomplete);
}

// The weight names a program gives, each once, and never one that leaves
// its folder.
TEST(ModelCacheProgramTest, BlobFilesStayInsideTheFolder) {
    const auto blob = [](const std::string& path) {
        return "BLOBFILE(path = string(\"" + path + "\"), offset = uint64(64))";
    };
    // The order is that of first mention, not alphabetical: sorted, "w2.bin" would come first.
    EXPECT_EQ(ModelCache::programBlobFiles(blob("@model_path/weights/weight.bin") + blob("@model_path/w2.bin") +
                                           blob("@model_path/weights/weight.bin")),
              (std::vector<std::string>{"weights/weight.bin", "w2.bin"}));
    // Besides the climbing paths, "@model_path//x" is refused because "/x" remains after the
    // prefix, "@model_path/" because nothing remains, and "weights/weight.bin" because it lacks
    // the prefix, harmless as it looks.
    for (const char* outside : {"@model_path/../x.bin", "/etc/passwd", "@model_path//x", "@model_path/a/../../b",
                                       "weights/weight.bin", "@model_path/"}) {
        EXPECT_TRUE(ModelCache::programBlobFiles(blob(outside)).empty()) << outside;
    }
    // Broken text gives no names rather than an exception: here the closing quote is missing, and
    // below the word "path" stands after the closing bracket, where it must not be taken for the
    // argument.
    EXPECT_TRUE(ModelCache::programBlobFiles("BLOBFILE(path = string(\"@model_path/unterminated").empty());
    EXPECT_TRUE(ModelCache::programBlobFiles("BLOBFILE(offset = uint64(1)) path").empty());
}

TEST_F(ModelCacheTest, UndersizedFilesAreDescribed) {
    writeFile(folder / "a.bin", std::string(400, 'a'));
    writeFile(folder / "ok.bin", std::string(10, 'a'));
    // The "sub" prefix is removed before looking on disk. An exact size passes, a size of -1 gives
    // nothing to compare and so goes unreported though the file is absent, and the path that
    // climbs out is skipped.
    const std::vector<RemoteFile> remote = {{"sub/a.bin", 1000, std::nullopt},
                                            {"sub/missing.bin", 1000, std::nullopt},
                                            {"sub/ok.bin", 10, std::nullopt},
                                            {"sub/unknown.bin", -1, std::nullopt},
                                            {"sub/../../x.bin", 5, std::nullopt}};
    // An absent file is described as having 0 bytes.
    EXPECT_EQ(ModelCache::undersizedFiles(remote, folder, std::string("sub")),
              (std::vector<std::string>{"a.bin (400/1000 bytes)", "missing.bin (0/1000 bytes)"}));
}

TEST_F(ModelCacheTest, PurgesLogWhatTheyDelete) {
    writeFile(folder / "A.mlmodelc" / "model.pt", "m");
    // Lies beside the bundle, not in it, and must be deleted along with it, or a later download
    // could pick up the corrupted start.
    writeFile(folder / "A.mlmodelc.partial", "p");
    writeFile(folder / ".corvelaudio-revision", "r");
    vd::test::SpeechLogCapture log;
    ModelCache::purgeCorruptedFiles({"A.mlmodelc", "B.mlmodelc"}, folder);
    EXPECT_FALSE(fs::exists(folder / "A.mlmodelc"));
    // Purging single entries keeps the marker, so the other files in the folder still count as
    // belonging to their revision.
    EXPECT_TRUE(fs::exists(folder / ".corvelaudio-revision"));
    EXPECT_TRUE(log.hasMessage("Deleted corrupted cache entry at " + (folder / "A.mlmodelc").string()));
    EXPECT_TRUE(log.hasMessage("Deleted corrupted cache entry at " + (folder / "A.mlmodelc.partial").string()));
    EXPECT_EQ(log.messages().size(), 2u);  // nothing about what was not there

    // This form removes the folder itself, marker included, and adds the third log line.
    ModelCache::purgeCorruptedCache(folder);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(log.hasMessage("Successfully deleted corrupted cache at " + folder.string()));
    ModelCache::purgeCorruptedCache(folder);  // silent when absent
    EXPECT_EQ(log.messages().size(), 3u);
}

TEST_F(ModelCacheTest, CreateDirectoryRobustlyRemovesBlockingFilesOnlyInsideTheRoot) {
    const fs::path modelsRoot = root.path() / "Models";
    // A file stands where a directory is needed, two levels above the target's last part.
    writeFile(modelsRoot / "repo" / "Encoder.mlmodelc", "a stray file");
    vd::test::SpeechLogCapture log;
    const fs::path target = modelsRoot / "repo" / "Encoder.mlmodelc" / "weights" / "deep";
    ModelCache::createDirectoryRobustly(target, modelsRoot);
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_TRUE(log.hasMessage("Removing file blocking directory creation: " +
                               (modelsRoot / "repo" / "Encoder.mlmodelc").string()));

    // A file outside the models root is never deleted.
    writeFile(root.path() / "outside", "precious");
    // "outside" blocks its own child "x" just as the stray file did, but lies beyond modelsRoot,
    // so the error reaches the caller.
    EXPECT_THROW(ModelCache::createDirectoryRobustly(root.path() / "outside" / "x", modelsRoot), fs::filesystem_error);
    EXPECT_EQ(readFile(root.path() / "outside"), "precious");
    // Nor one reached through a link that leads out of it.
    fs::create_directory_symlink(root.path(), modelsRoot / "link");
    // By its spelling this path is inside modelsRoot, yet it resolves to root/outside. A
    // comparison of path text alone would delete the file, so links must be followed first.
    EXPECT_THROW(ModelCache::createDirectoryRobustly(modelsRoot / "link" / "outside" / "x", modelsRoot),
                 fs::filesystem_error);
    EXPECT_EQ(readFile(root.path() / "outside"), "precious");
}

TEST(ModelCachePathsTest, ListedPathsMustStayInsideTheFolder) {
    EXPECT_EQ(ModelCache::relativePath("160ms/a/b.bin", std::string("160ms")), "a/b.bin");
    // A path without the prefix is returned whole, not refused.
    EXPECT_EQ(ModelCache::relativePath("other/b.bin", std::string("160ms")), "other/b.bin");
    // Two dots inside a name are ordinary characters; they count only as a whole path component.
    EXPECT_EQ(ModelCache::relativePath("a..b/c", std::nullopt), "a..b/c");
    // "a/.." would merely lead back to the folder itself and is refused all the same, as is an
    // empty path.
    for (const char* bad : {"../x.json", "/etc/x", "a/../../x", "a/..", ""}) {
        EXPECT_FALSE(ModelCache::relativePath(bad, std::nullopt)) << bad;
    }
    // Resolved as a whole this would stay inside as "x", but once the prefix is removed "../x" is
    // left, which climbs out.
    EXPECT_FALSE(ModelCache::relativePath("160ms/../x", std::string("160ms")));
}

TEST(ModelCachePathsTest, DefaultModelsDirectoryFollowsApplicationSupport) {
    // Must exist before the paths are asked for, so that they resolve below the temporary home.
    vd::test::TempHome home;
    const fs::path root = MLModelConfigurationUtils::defaultModelsDirectory();
    EXPECT_EQ(root, vd::paths::applicationSupportDirectory() / "CorvelAudio" / "Models");
    // This repository takes two levels, a family folder and a variant folder below it.
    EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetEou160),
              root / "parakeet-eou-streaming" / "160ms");
    const auto config = MLModelConfigurationUtils::defaultConfiguration(vd::ml::ComputeUnits::cpuOnly);
    EXPECT_EQ(config.computeUnits, vd::ml::ComputeUnits::cpuOnly);
    // The GPU option stays on even when the compute units exclude the GPU.
    EXPECT_TRUE(config.allowLowPrecisionAccumulationOnGPU);
}

}  // namespace
}  // namespace vd::speech
