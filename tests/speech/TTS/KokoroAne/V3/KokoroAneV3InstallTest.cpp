// The pinned v3 set fetched from a loopback model hub, verified and kept.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/crypto/Digest.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"
#include "speech/TTS/KokoroAne/V3/KokoroAneV3Install.hpp"
#include "tests/support/FakeModelHub.hpp"

using namespace vd::speech;
using namespace vd::speech::KokoroAneV3Assets;
using vd::test::FakeModelHub;
using vd::test::ScriptedResponse;
namespace fs = std::filesystem;

namespace {

const std::string repo = "CorvelInference/kokoro-82m-coreml";

// Turns the outcome into a string the tests can compare: the what() text of a thrown
// std::exception, or "no error" when f returns, so a missing throw shows up as a plain mismatch.
// Anything not derived from std::exception escapes.
std::string failureOf(auto&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// Seed 1 puts the bytes 00 01 00 00 in each group of four, which read little-endian is the float
// with bits 0x00000100, about 3.6e-43. Different seeds give different packs, so a test can tell
// which one landed on disk. The loop counts on a length divisible by four.
std::string voiceBytes(char seed) {
    std::string bytes(dadezDataBytes, '\0');
    for (std::size_t i = 0; i < bytes.size(); i += 4) bytes[i + 1] = seed;  // small finite floats
    return bytes;
}

// Builds one consistent release: files on the hub, a manifest listing them with size and digest,
// and pins that name that manifest. The tree listing is only prepared here; a test that gets as
// far as the base packages scripts it first. For a mismatch, a test changes one response or a copy
// of the pins.
class KokoroAneV3InstallTest : public ::testing::Test {
protected:
    FakeModelHub hub{repo};
    // Constructed from hub, so hub has to stay declared above it.
    vd::test::HubEnvironment env{hub};
    KokoroAneV3Pins pins;
    fs::path cache = vd::test::makeTempFolder("kokoro");
    std::map<std::string, std::string> v3Files;
    nlohmann::json listing = nlohmann::json::array();

    // The steps feed one another: the v3 files give the manifest rows, the base revision goes into
    // the manifest, and the dumped bytes give the pinned digest. Anything changed in the manifest
    // after the dump would no longer match what the hub serves.
    void SetUp() override {
        // Each required package gets just its Manifest.json here. The 32 bucket gets a model as
        // well, which makes it the two-file package that the bundle cases count requests for.
        for (const auto& p : requiredManifestPackages()) v3Files[p + ".mlpackage/Manifest.json"] = "manifest of " + p;
        v3Files["fast/KokoroAlbert_32.mlpackage/Data/com.apple.CoreML/model.mlmodel"] = "albert 32 model";
        v3Files["fast/native-source.json"] = "{}";
        nlohmann::json files = nlohmann::json::array();
        for (const auto& [path, content] : v3Files) {
            files.push_back({{"path", path}, {"bytes", content.size()}, {"sha256", vd::crypto::sha256Hex(content)}});
            hub.put("ANE-v3/" + path, FakeModelHub::File{content, false});
        }
        // The two revisions differ on purpose of the checks: the manifest's names the folder in
        // root(), the base's appears in the listing URL, so swapping them changes a path.
        pins.manifestRevision = std::string(40, 'a');
        pins.baseRevision = std::string(40, 'b');
        const nlohmann::json manifest = {{"schema_version", 1},
                                         {"language", "en"},
                                         {"base",
                                          {{"repo_id", repo},
                                           {"revision", pins.baseRevision},
                                           {"directory", "ANE"},
                                           {"models", originalBaseModels()}}},
                                         {"files", files}};
        const std::string manifestBytes = manifest.dump();
        hub.put("ANE-v3/manifest.json", FakeModelHub::File{manifestBytes, false});
        pins.englishManifestSHA256 = vd::crypto::sha256Hex(manifestBytes);
        pins.mandarinManifestSHA256 = pins.japaneseManifestSHA256 = std::string(64, '0');
        const std::string vocab = R"({"a":1})";
        hub.put("ANE/vocab.json", FakeModelHub::File{vocab, false});
        pins.englishVocabSHA256 = vd::crypto::sha256Hex(vocab);
        // The vocabulary is pinned by length as well as digest; here that is 7 bytes.
        pins.englishVocabBytes = static_cast<std::int64_t>(vocab.size());
        hub.put("ANE/af_heart.bin", FakeModelHub::File{voiceBytes(1), true});

        // The base packages, half of them in large-file storage.
        bool lfs = false;
        for (const auto& prefix : basePackagePrefixes(manifest.get<Manifest>())) {
            const bool compiled = prefix.ends_with(".mlmodelc/");
            for (std::string f : compiled
                                     ? std::vector<std::string>{"coremldata.bin", "model.mil", "weights/weight.bin"}
                                     : std::vector<std::string>{"Manifest.json", "Data/com.apple.CoreML/model.mlmodel",
                                                                "Data/com.apple.CoreML/weights/weight.bin"}) {
                // The assignment inside the braces flips the flag for each file. With three files
                // per prefix it runs true, false, true and then false, true, false, so
                // neighbouring prefixes serve the same file position both ways. The content spells
                // out its own path, which exposes a file saved in the wrong place.
                const FakeModelHub::File file{"bytes of " + prefix + f, lfs = !lfs};
                hub.put(prefix + f, file);
                listing.push_back(hub.entryFor(prefix + f, file));
            }
            // A directory row sits among the file rows, and nothing is put on the hub under its
            // path, so it must not be taken for a file to download.
            listing.push_back({{"type", "directory"}, {"path", prefix + "weights"}});
        }
        listing.push_back(hub.entryFor("ANE/af_heart.bin", FakeModelHub::File{voiceBytes(1), true}));
    }

    // The listing in two pages, the second linked from the first; with
    // another link only the first page is served.
    void scriptListing(std::optional<std::string> secondLink = std::nullopt) {
        const std::string first = hub.baseUrl() + "/api/models/" + repo + "/tree/" + pins.baseRevision + "/ANE";
        const std::string second = secondLink.value_or(first + "?cursor=2");
        nlohmann::json a = nlohmann::json::array(), b = nlohmann::json::array();
        // An odd count puts the extra row on the second page: 5 rows split into 2 and 3.
        for (std::size_t i = 0; i < listing.size(); ++i) (i < listing.size() / 2 ? a : b).push_back(listing[i]);
        hub.scriptTree("ANE", ScriptedResponse::text(200, a.dump(), {{"Link", "<" + second + ">; rel=\"next\""}}));
        if (!secondLink) hub.scriptTree("ANE", ScriptedResponse::text(200, b.dump()));
    }

    // The manifest revision is part of the path, so another revision gets its own folder instead
    // of overwriting this one.
    fs::path root() const { return cache / "kokoro-82m-coreml/ANE-v3" / pins.manifestRevision / "en"; }
};

}  // namespace

// One continuous story on one cache folder: cold fetch, warm start, repair, then compiled bundles.
// Each part starts from the files the part before left behind, so the order matters.
TEST_F(KokoroAneV3InstallTest, FetchesVerifiesAndThenTrustsTheDisk) {
    scriptListing();
    const fs::path got = ensure(KokoroAneVariant::english, cache, true, pins);
    EXPECT_EQ(got, root());
    for (const auto& [path, content] : v3Files) EXPECT_EQ(vd::test::readFile(got / path), content) << path;
    // Base files lose their ANE/ prefix on the hub and land under base/, whether they were served
    // from large-file storage or not.
    EXPECT_EQ(vd::test::readFile(got / "base/KokoroVocoder.mlpackage/Manifest.json"),
              "bytes of ANE/KokoroVocoder.mlpackage/Manifest.json");
    EXPECT_EQ(vd::test::readFile(got / "base/KokoroTail_v2.mlmodelc/weights/weight.bin"),
              "bytes of ANE/KokoroTail_v2.mlmodelc/weights/weight.bin");
    EXPECT_EQ(vd::test::readFile(got / "vocab.json"), R"({"a":1})");
    EXPECT_EQ(vd::test::readFile(got / "voices/af_heart.bin"), voiceBytes(1));
    EXPECT_TRUE(fs::exists(got / "manifest.json"));
    EXPECT_EQ(nlohmann::json::parse(vd::test::readFile(got / "base-index-v3.json")).size(), 21u);

    const std::size_t before = hub.requestCount();
    EXPECT_EQ(ensure(KokoroAneVariant::english, cache, true, pins), got);
    EXPECT_EQ(hub.requestCount(), before);

    // One damaged base file and one missing v3 file: exactly two downloads.
    vd::test::writeFile(got / "base/KokoroVocoder.mlpackage/Manifest.json",
                        "bytes of ANE/KokoroVocoder.mlpackage/Manifesx.json");
    fs::remove(got / "fast/native-source.json");
    // The damaged copy has the right length, as only one letter changed, so it takes a look at the
    // content to notice it. Two requests in all also mean that neither the manifest nor the
    // listing is fetched again.
    ensure(KokoroAneVariant::english, cache, true, pins);
    EXPECT_EQ(hub.requestCount(), before + 2);
    EXPECT_EQ(vd::test::readFile(got / "fast/native-source.json"), "{}");

    // A compiled bundle beside a package stands for it once it can load:
    // without its program, or without a weight file the program names,
    // the package is fetched again.
    const fs::path bundle = got / "fast/KokoroAlbert_32.mlmodelc";
    const fs::path package = got / "fast/KokoroAlbert_32.mlpackage";
    // The weight file is named relative to the bundle through @model_path, so this program needs
    // weights/weight.bin inside the bundle, the file that only the last case supplies.
    const std::string program =
        "program(1.0)\n{\n  func main<ios17>(tensor<fp32, [1]> x) {\n"
        "    tensor<fp32, [1]> w = const()[name = string(\"w\"), val = tensor<fp32, [1]>(BLOBFILE(path = "
        "string(\"@model_path/weights/weight.bin\"), offset = uint64(64)))];\n  } -> (w);\n}\n";
    struct Case {
        const char* bundleHolds;
        std::vector<std::pair<std::string, std::string>> files;
        bool fetchesThePackage;
    };
    const Case cases[] = {
        {"its archive alone", {{"coremldata.bin", "x"}}, true},
        {"no weight file", {{"coremldata.bin", "x"}, {"model.mil", program}}, true},
        {"everything", {{"coremldata.bin", "x"}, {"model.mil", program}, {"weights/weight.bin", "w"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bundleHolds);
        // Both forms are removed so that a case sees only the bundle files it lists, not what an
        // earlier case wrote or fetched.
        fs::remove_all(package);
        fs::remove_all(bundle);
        for (const auto& [name, bytes] : c.files) vd::test::writeFile(bundle / name, bytes);
        const std::size_t asked = hub.requestCount();
        ensure(KokoroAneVariant::english, cache, true, pins);
        // The package's two files: its manifest and its model.
        EXPECT_EQ(hub.requestCount(), asked + (c.fetchesThePackage ? 2 : 0));
        // A usable bundle leaves the package absent; it is not quietly restored.
        EXPECT_EQ(fs::exists(package / "Manifest.json"), c.fetchesThePackage);
        EXPECT_EQ(fs::exists(package / "Data/com.apple.CoreML/model.mlmodel"), c.fetchesThePackage);
    }
}

TEST_F(KokoroAneV3InstallTest, BadBytesAreNeverWritten) {
    scriptListing();
    const std::string path = "fast/native-source.json";
    hub.scriptFile("ANE-v3/" + path, ScriptedResponse::text(200, "{ }"));
    EXPECT_EQ(failureOf([&] { ensure(KokoroAneVariant::english, cache, true, pins); }),
              "KokoroAne download failed: Checksum mismatch: " + path);
    EXPECT_FALSE(fs::exists(root() / path));
    // The manifest had to be read to know the digest of the failing file, yet it is not left on
    // disk after the failure.
    EXPECT_FALSE(fs::exists(root() / "manifest.json"));

    // A tampered manifest at the pinned revision is refused.
    KokoroAneV3Pins other = pins;
    // Only the expected digest differs; the revision and the served bytes stay the same.
    other.englishManifestSHA256 = std::string(64, 'f');
    EXPECT_EQ(failureOf([&] { ensure(KokoroAneVariant::english, cache, true, other); }),
              "KokoroAne download failed: Invalid pinned v3 manifest checksum");

    const fs::path fresh = vd::test::makeTempFolder("spanish");
    EXPECT_EQ(failureOf([&] { ensure(KokoroAneVariant::spanish, fresh, true, pins); }),
              "KokoroAne input processing failed: ANE-v3 currently supports English, Japanese and Mandarin");
    // The language is refused before anything is created in the cache folder.
    EXPECT_TRUE(fs::is_empty(fresh));
}

TEST_F(KokoroAneV3InstallTest, ListingFaults) {
    const std::string listed = hub.baseUrl() + "/api/models/" + repo + "/tree/" + pins.baseRevision + "/ANE";
    struct Case {
        const char* name;
        // The response is queued when the loop calls the script, not when the table is built, so
        // each fault meets only its own ensure call.
        std::function<void()> script;
        std::string message;
    };
    const Case cases[] = {
        {"links back", [&] { scriptListing(listed + "?recursive=true&limit=1000"); },
         "KokoroAne download failed: Repeated asset listing page"},
        {"other host", [&] { scriptListing("https://elsewhere.example/api/models/" + repo + "/tree/x"); },
         "KokoroAne download failed: Invalid pagination URL"},
        {"other repository", [&] { scriptListing(hub.baseUrl() + "/api/models/Someone/else/tree/x"); },
         "KokoroAne download failed: Invalid pagination URL"},
        {"not found", [&] { hub.scriptTree("ANE", ScriptedResponse::text(404, "{}")); },
         "KokoroAne download failed: Unable to list pinned base packages"},
    };
    for (const Case& c : cases) {
        c.script();
        EXPECT_EQ(failureOf([&] { ensure(KokoroAneVariant::english, cache, true, pins); }), c.message) << c.name;
        // A listing that failed part way leaves no index that a later start could take for a
        // complete one.
        EXPECT_FALSE(fs::exists(root() / "base-index-v3.json")) << c.name;
        fs::remove_all(cache);
    }
}

TEST_F(KokoroAneV3InstallTest, VoicesOnDemand) {
    // ensure is not run in this test, so the folder has to be made by hand.
    fs::create_directories(root());
    nlohmann::json rows = nlohmann::json::object();
    // 510 rows of 256 values under the keys "1" to "510". The JSON object sorts its keys as text,
    // so "10" comes before "2" in the served file.
    for (int r = 1; r <= 510; ++r) rows[std::to_string(r)] = std::vector<float>(256, 0.5F);
    hub.put("voices/af_nicole.json", FakeModelHub::File{rows.dump(), false});
    const fs::path nicole = ensureDadez("af_nicole", KokoroAneVariant::english, root(), pins);
    EXPECT_EQ(nicole, root() / "voices/af_nicole.bin");
    EXPECT_TRUE(validDadezData(vd::test::readFile(nicole)));
    EXPECT_EQ(hub.fetchedFiles(), (std::vector<std::string>{"voices/af_nicole.json"}));

    // A pack lying directly in the root is used where it is; the hub has no af_sky to offer.
    vd::test::writeFile(root() / "af_sky.bin", voiceBytes(3));
    EXPECT_EQ(ensureDadez("af_sky", KokoroAneVariant::english, root(), pins), root() / "af_sky.bin");

    hub.put("ANE-zh/voices/zf_001.bin", FakeModelHub::File{voiceBytes(2), true});
    // A pack of the wrong size counts as absent and is replaced by the download.
    vd::test::writeFile(root() / "voices/zf_001.bin", "short");
    EXPECT_EQ(ensureDadez("zf_001", KokoroAneVariant::mandarin, root(), pins), root() / "voices/zf_001.bin");
    EXPECT_EQ(vd::test::readFile(root() / "voices/zf_001.bin"), voiceBytes(2));

    hub.put("ANE-ja/voices/jf_alpha.bin", FakeModelHub::File{"too short", false});
    EXPECT_EQ(failureOf([&] { ensureDadez("jf_alpha", KokoroAneVariant::japanese, root(), pins); }),
              "KokoroAne dadez pack is invalid: Invalid downloaded dadez size");
    EXPECT_FALSE(fs::exists(root() / "voices/jf_alpha.bin"));
    // The af_ part does not help when a path stands before it: the whole name has to fit the
    // language.
    EXPECT_EQ(failureOf([&] { ensureDadez("../af_x", KokoroAneVariant::english, root(), pins); }),
              "KokoroAne dadez pack is invalid: Dadez '../af_x' does not belong to english");
}

TEST(KokoroAneV3Pins, ABuildWithoutPinsRefusesTheFetch) {
    if (KokoroAneV3Pins::build()) GTEST_SKIP() << "this build carries pins";
    EXPECT_EQ(failureOf([] { ensure(KokoroAneVariant::english); }),
              "KokoroAne download failed: no pinned ANE-v3 model set in this build");
}
