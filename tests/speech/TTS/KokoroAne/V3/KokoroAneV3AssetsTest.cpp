/*
 * Follows the v3 assets from a pinned manifest to usable files, without any network access.
 * acceptManifest checks the raw bytes and the header, selectedFiles and baseFiles choose what to
 * fetch, and matches compares content with its listed size and digest. The remaining tests cover
 * dadez data, compiled bundles and the pins text. The helpers build one valid manifest with
 * fitting pins, and most tests then spoil a single part of it, so a failure points at one rule.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/crypto/Digest.hpp"
#include "platform/json/Json.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"
#include "speech/TTS/KokoroAne/V3/KokoroAneV3Assets.hpp"
#include "tests/support/TempHome.hpp"

using namespace vd::speech;
using namespace vd::speech::KokoroAneV3Assets;
namespace fs = std::filesystem;

namespace {

// Catches only KokoroAneError. A JsonError passes through, which is why the tests for malformed
// JSON use EXPECT_THROW instead.
std::string messageOf(auto&& f) {
    try {
        f();
    } catch (const KokoroAneError& e) {
        return e.what();
    }
    return "no error";
}

// Shared by manifestJson and pinsFor, so an unchanged manifest agrees with its pins.
const std::string baseRevision(40, 'b');

// The sizes and digests of the files are fillers, since choosing files looks only at their paths.
// Language and directory can be changed separately to make a header that contradicts itself.
nlohmann::json manifestJson(const std::vector<std::string>& paths, const std::string& language = "en",
                            const std::string& directory = "ANE") {
    nlohmann::json files = nlohmann::json::array();
    for (const auto& p : paths) files.push_back({{"path", p}, {"bytes", 1}, {"sha256", std::string(64, '0')}});
    return {{"schema_version", 1},
            {"language", language},
            {"base",
             {{"repo_id", "CorvelInference/kokoro-82m-coreml"},
              {"revision", baseRevision},
              {"directory", directory},
              {"models", originalBaseModels()}}},
            {"files", files}};
}

// Mixes files that selection cares about with ones it ignores, such as notes.txt, and then adds
// one Manifest.json for each required package.
std::vector<std::string> completePaths() {
    std::vector<std::string> paths = {"vocab.json",
                                      "af_heart.bin",
                                      "fast/native-source.json",
                                      "fast/KokoroAlbert_32.mlpackage/Data/com.apple.CoreML/model.mlmodel",
                                      "voices/af_heart.bin",
                                      "fast/readme.txt",
                                      "notes.txt"};
    for (const auto& p : requiredManifestPackages()) paths.push_back(p + ".mlpackage/Manifest.json");
    return paths;
}

// Keeps the order of selectedFiles, so tests can compare order as well as content.
std::vector<std::string> selectedPaths(const Manifest& m, bool fast) {
    std::vector<std::string> out;
    for (const auto& f : selectedFiles(m, fast)) out.push_back(f.path);
    return out;
}

// Only the English manifest digest is computed from the given bytes. The other digests are fillers
// that differ from each other, so using the pin of a wrong language cannot pass by chance.
KokoroAneV3Pins pinsFor(const std::string& manifestBytes) {
    KokoroAneV3Pins pins;
    pins.manifestRevision = std::string(40, 'a');
    pins.baseRevision = baseRevision;
    pins.englishManifestSHA256 = vd::crypto::sha256Hex(manifestBytes);
    pins.mandarinManifestSHA256 = std::string(64, '1');
    pins.japaneseManifestSHA256 = std::string(64, '2');
    pins.englishVocabSHA256 = std::string(64, '3');
    pins.englishVocabBytes = 10;
    return pins;
}

}  // namespace

TEST(KokoroAneV3Assets, PathsVariantsAndDadezIds) {
    // Covers empty and dot segments, absolute paths, backslashes and the empty path. The
    // characters ?, # and % are refused as well, since they have a meaning of their own inside a
    // URL.
    for (const char* bad : {"a//b", "a/", "./a", "a/../b", "/a", "a\\b", "a?b", "a#b", "a%20b", ""})
        EXPECT_EQ(messageOf([&] { validatePath(bad); }),
                  std::string("KokoroAne download failed: Unsafe asset path: ") + bad);
    // The explicit length keeps the zero byte in the string. As a C string it would end after "a"
    // and be a valid path.
    EXPECT_NE(messageOf([&] { validatePath(std::string("a\0b", 3)); }), "no error");
    // Two dots are refused only as a whole segment, so "a..b" is an ordinary name.
    for (const char* good : {"a/b.c", "a..b/c"}) EXPECT_EQ(messageOf([&] { validatePath(good); }), "no error");

    EXPECT_EQ(messageOf([] { validateVariant(KokoroAneVariant::spanish); }),
              "KokoroAne input processing failed: ANE-v3 currently supports English, Japanese and Mandarin");
    // Mandarin has its own subfolder, while English sits at the root of the v3 tree.
    EXPECT_EQ(prefix(KokoroAneVariant::mandarin), "ANE-v3/zh");
    EXPECT_EQ(prefix(KokoroAneVariant::english), "ANE-v3");

    EXPECT_EQ(messageOf([] { validateDadez("zf_001", KokoroAneVariant::english); }),
              "KokoroAne dadez pack is invalid: Dadez 'zf_001' does not belong to english");
    // A fitting prefix is not enough: capitals are refused, and so are dots and slashes in the
    // next check, which keeps the id from leading to another folder.
    EXPECT_NE(messageOf([] { validateDadez("af_Heart", KokoroAneVariant::english); }), "no error");
    EXPECT_NE(messageOf([] { validateDadez("af_../x", KokoroAneVariant::english); }), "no error");
    EXPECT_EQ(messageOf([] { validateDadez("jf_alpha", KokoroAneVariant::japanese); }), "no error");
    // The message blames the language, not the id, so no Spanish id can pass.
    EXPECT_EQ(messageOf([] { validateDadez("ef_dora", KokoroAneVariant::spanish); }),
              "KokoroAne dadez pack is invalid: Unsupported ANE-v3 language");
}

TEST(KokoroAneV3Assets, ManifestIsTrustedOnlyAtItsPinnedDigest) {
    const std::string bytes = manifestJson(completePaths()).dump();
    const KokoroAneV3Pins pins = pinsFor(bytes);
    EXPECT_EQ(acceptManifest(bytes, KokoroAneVariant::english, pins).files.size(), completePaths().size());
    // A trailing space leaves the JSON equal but changes the digest, so the check must run on the
    // raw bytes and not on parsed content.
    EXPECT_EQ(messageOf([&] { acceptManifest(bytes + " ", KokoroAneVariant::english, pins); }),
              "KokoroAne download failed: Invalid pinned v3 manifest checksum");

    // Computes fresh pins for each altered manifest. The digest check then passes, and only the
    // header rules can cause the failure.
    const auto header = [&](nlohmann::json j) {
        const std::string b = j.dump();
        return messageOf([&] { acceptManifest(b, KokoroAneVariant::english, pinsFor(b)); });
    };
    nlohmann::json reordered = manifestJson(completePaths());
    auto models = originalBaseModels();
    // Reversed order and a repeated name are both accepted, so the model names are compared as a
    // set.
    std::reverse(models.begin(), models.end());
    models.push_back("KokoroAlbert");
    reordered["base"]["models"] = models;
    EXPECT_EQ(header(reordered), "no error");
    const std::string unexpected = "KokoroAne download failed: Unexpected v3 checkpoint dependencies";
    nlohmann::json six = manifestJson(completePaths());
    // One model fewer is refused, so the names must be complete.
    six["base"]["models"].erase(0);
    EXPECT_EQ(header(six), unexpected);
    nlohmann::json renamed = manifestJson(completePaths());
    // The number of names stays right here, so the names themselves have to be compared.
    renamed["base"]["models"][3] = "KokoroProsody_v2";
    EXPECT_EQ(header(renamed), unexpected);
    // The manifest must be in the language that was asked for, even when its digest fits.
    EXPECT_EQ(header(manifestJson(completePaths(), "zh")), unexpected);
    // English with the Mandarin directory: language and directory must belong together.
    EXPECT_EQ(header(manifestJson(completePaths(), "en", "ANE-zh")), unexpected);
    nlohmann::json otherRevision = manifestJson(completePaths());
    // Well formed, but not the base revision in the pins.
    otherRevision["base"]["revision"] = std::string(40, 'c');
    EXPECT_EQ(header(otherRevision), unexpected);
    nlohmann::json missingKey = manifestJson(completePaths());
    // A lost key surfaces as a JsonError from reading the manifest, not as a KokoroAneError.
    missingKey.erase("files");
    const std::string b = missingKey.dump();
    EXPECT_THROW(acceptManifest(b, KokoroAneVariant::english, pinsFor(b)), vd::json::JsonError);
}

TEST(KokoroAneV3Assets, SelectionChecksCompletenessThenPicksByVocoderMode) {
    // Converts the JSON directly, without acceptManifest, so selection is tested apart from the
    // digest and header checks.
    const Manifest manifest = manifestJson(completePaths()).get<Manifest>();
    EXPECT_EQ(selectedPaths(manifest, false),
              (std::vector<std::string>{
                  "vocab.json", "af_heart.bin", "fast/KokoroAlbert_32.mlpackage/Data/com.apple.CoreML/model.mlmodel",
                  "fast/KokoroAlbert_32.mlpackage/Manifest.json", "fast/KokoroAlbert_64.mlpackage/Manifest.json"}));
    // Fast mode picks nine files from the same manifest, against the five above.
    EXPECT_EQ(selectedPaths(manifest, true).size(), 9u);

    const std::string incomplete = "KokoroAne download failed: Incomplete v3 manifest";
    struct Case {
        const char* name;
        // Edits the path list in place. Each case gets a new complete list, so one edit cannot
        // leak into the next.
        std::function<void(std::vector<std::string>&)> edit;
        std::string message;
    };
    // All cases ask for the mode without the fast vocoder. The native source and the decoder
    // package are not picked in that mode, yet the manifest counts as incomplete without them. A
    // repeated path matters only for a relevant file, while an unsafe path fails even where the
    // file would be ignored.
    const Case cases[] = {
        {"relevant twice", [](auto& p) { p.push_back("vocab.json"); }, incomplete},
        {"ignored twice", [](auto& p) { p.push_back("notes.txt"); }, "no error"},
        {"no native source", [](auto& p) { std::erase(p, "fast/native-source.json"); }, incomplete},
        {"no decoder 200", [](auto& p) { std::erase(p, "decoder/KokoroDecoderPre_200.mlpackage/Manifest.json"); },
         incomplete},
        {"unsafe ignored path", [](auto& p) { p.push_back("docs/../x.txt"); },
         "KokoroAne download failed: Unsafe asset path: docs/../x.txt"},
    };
    for (const Case& c : cases) {
        auto paths = completePaths();
        c.edit(paths);
        const Manifest m = manifestJson(paths).get<Manifest>();
        EXPECT_EQ(messageOf([&] { selectedFiles(m, false); }), c.message) << c.name;
    }
    Manifest v2 = manifest;
    v2.schemaVersion = 2;
    // The unsafe path is a second fault, and the message speaks only of the version, so the
    // version is checked first.
    v2.files.push_back({"../x", 1, ""});
    EXPECT_EQ(messageOf([&] { selectedFiles(v2, true); }), "KokoroAne download failed: Unsupported v3 manifest");
}

TEST(KokoroAneV3Assets, BasePackagesComeFromTheListingAndMustBeComplete) {
    const Manifest zh = manifestJson(completePaths(), "zh", "ANE-zh").get<Manifest>();
    // The format of a package depends on the manifest: KokoroNoise_v2 is a .mlmodelc under ANE-zh
    // but a .mlpackage under ANE.
    const auto zhPrefixes = basePackagePrefixes(zh);
    EXPECT_NE(std::find(zhPrefixes.begin(), zhPrefixes.end(), "ANE-zh/KokoroNoise_v2.mlmodelc/"), zhPrefixes.end());
    const Manifest en = manifestJson(completePaths()).get<Manifest>();
    const auto prefixes = basePackagePrefixes(en);
    for (const char* p : {"ANE/KokoroNoise_v2.mlpackage/", "ANE/KokoroProsody_v2.mlmodelc/",
                          "ANE/KokoroTail_v2.mlmodelc/", "ANE/KokoroVocoder.mlpackage/"})
        EXPECT_NE(std::find(prefixes.begin(), prefixes.end(), p), prefixes.end()) << p;

    // Neither of these first two entries may be chosen: one is a directory, the other a file
    // outside the base packages.
    std::vector<TreeFile> listing = {{"directory", "ANE/KokoroAlbert.mlpackage/Data", 0, std::nullopt, std::nullopt},
                                     {"file", "ANE/af_heart.bin", 4, std::nullopt, std::nullopt}};
    for (const auto& p : prefixes) {
        // The two package formats need different files, three for either kind.
        const bool compiled = p.ends_with(".mlmodelc/");
        for (const char* f : compiled ? std::vector<const char*>{"coremldata.bin", "model.mil", "weights/weight.bin"}
                                      : std::vector<const char*>{"Manifest.json", "Data/com.apple.CoreML/model.mlmodel",
                                                                 "Data/com.apple.CoreML/weights/weight.bin"})
            listing.push_back({"file", p + f, 1, std::string(40, '0'), std::nullopt});
    }
    // Seven packages with three files each; the two entries at the head of the listing are left
    // out.
    EXPECT_EQ(baseFiles(en, listing).size(), 21u);
    // A folder entry with a required path is no file.
    auto folderOnly = listing;
    // The last entry is a required weight file, so turning it into a directory leaves its package
    // one file short.
    folderOnly.back().type = "directory";
    EXPECT_EQ(messageOf([&] { baseFiles(en, folderOnly); }),
              "KokoroAne download failed: Pinned base packages are incomplete");
    auto unsafe = listing;
    // The path begins with an accepted package prefix, so comparing prefixes would let it in. Only
    // the path check catches the ".." segments.
    unsafe.push_back({"file", "ANE/KokoroVocoder.mlpackage/../../etc", 1, std::nullopt, std::nullopt});
    EXPECT_NE(messageOf([&] { baseFiles(en, unsafe); }).find("Unsafe asset path"), std::string::npos);

    // Tree pages round-trip through their JSON form, absent keys left out.
    const nlohmann::json page = listing;
    // Entry 1 has no oid, and its key is left out rather than written as null.
    EXPECT_FALSE(page[1].contains("oid"));
    EXPECT_EQ(page.get<std::vector<TreeFile>>(), listing);
}

TEST(KokoroAneV3Assets, ContentMatching) {
    const TreeFile empty = vd::json::parse(R"({"type":"file","path":"ANE/x","size":0,
        "oid":"e69de29bb2d1d6434b8b29ae775ad8c2e48c5391"})")
                               .get<TreeFile>();
    // Without an lfs part, the oid itself is judged against the content.
    EXPECT_TRUE(matches("", empty));
    EXPECT_FALSE(matches("a", empty));
    TreeFile noSize = empty;
    // An unknown size is a mismatch, even though the digest still fits.
    noSize.size.reset();
    EXPECT_FALSE(matches("", noSize));
    const std::string data = "weights";
    // The size of 7 is the length of "weights", so size and digest both fit at first.
    TreeFile lfs{"file", "ANE/w", 7, vd::crypto::sha1Hex(data), TreeFile::LFS{vd::crypto::sha256Hex(data)}};
    EXPECT_TRUE(matches(data, lfs));
    // Size and outer oid stay as they were, so the refusal shows that the inner lfs digest is
    // compared.
    lfs.lfs->oid = std::string(64, '0');
    EXPECT_FALSE(matches(data, lfs));
    const File file{"vocab.json", 7, vd::crypto::sha256Hex(data)};
    EXPECT_TRUE(matches(data, file));
    File upper = file;
    // The same digest in capitals is refused: digests are compared as text, in lower case.
    std::transform(upper.sha256.begin(), upper.sha256.end(), upper.sha256.begin(), ::toupper);
    EXPECT_FALSE(matches(data, upper));
    // Same length with another last letter, so only the digest can tell the two apart.
    EXPECT_FALSE(matches("weightz", file));
}

TEST(KokoroAneV3Assets, DadezDataAndEnglishJson) {
    // 510 × 256 floats of 4 bytes. All zeros are finite numbers and therefore valid data.
    std::string zeros(522240, '\0');
    EXPECT_TRUE(validDadezData(zeros));
    // One float too few and one too many are both refused, although either length is a multiple of
    // 4.
    EXPECT_FALSE(validDadezData(zeros.substr(4)));
    EXPECT_FALSE(validDadezData(zeros + std::string(4, '\0')));
    for (float bad : {NAN, INFINITY}) {
        std::string d = zeros;
        // Overwrites the float at index 1000 only, since one non-finite number must be enough to
        // refuse the pack. memcpy sets its bytes without a pointer cast.
        std::memcpy(d.data() + 4000, &bad, 4);
        EXPECT_FALSE(validDadezData(d));
    }

    nlohmann::json rows = nlohmann::json::object();
    // Each row is filled with its own number, so a row's place in the output can be read back. The
    // JSON object sorts its keys as text, with "10" before "2", so the decoder has to fetch rows
    // by number.
    for (int r = 1; r <= 510; ++r) rows[std::to_string(r)] = std::vector<float>(256, static_cast<float>(r));
    // Keys 0 and 511 lie outside the rows used and hold no lists, so they must be left unread.
    rows["0"] = 1;
    rows["511"] = "ignored";
    const std::string raw = decodeEnglishDadez(rows.dump());
    ASSERT_EQ(raw.size(), 522240u);
    float last = 0;
    // Reads the very last float. It is 510 only if the rows were written in numeric order; in text
    // order row 99 would come last.
    std::memcpy(&last, raw.data() + raw.size() - 4, 4);
    EXPECT_EQ(last, 510.0F);
    EXPECT_TRUE(validDadezData(raw));

    auto missing510 = rows;
    // The last row is required too, so counting must not stop at 509.
    missing510.erase("510");
    EXPECT_EQ(messageOf([&] { decodeEnglishDadez(missing510.dump()); }),
              "KokoroAne dadez pack is invalid: Invalid English dadez row 510");
    auto short7 = rows;
    // A list of 255 numbers is refused, not padded, because a short row would shift all the rows
    // after it.
    short7["7"] = std::vector<float>(255, 1.0F);
    EXPECT_EQ(messageOf([&] { decodeEnglishDadez(short7.dump()); }),
              "KokoroAne dadez pack is invalid: Invalid English dadez row 7");
    // With no rows at all the message names row 1, so the rows are checked from the lowest up.
    EXPECT_EQ(messageOf([] { decodeEnglishDadez("{}"); }),
              "KokoroAne dadez pack is invalid: Invalid English dadez row 1");
    // A wrong top level gives a JsonError here, unlike the missing rows above.
    EXPECT_THROW(decodeEnglishDadez("[1]"), vd::json::JsonError);
}

TEST(KokoroAneV3Assets, CompiledBundlesAndPins) {
    const fs::path dir = vd::test::makeTempFolder("bundle");
    // The bundle grows step by step: an empty folder is refused, coremldata.bin alone is refused,
    // and with model.mil beside it the bundle counts.
    fs::create_directories(dir / "X.mlmodelc");
    EXPECT_FALSE(isCompiledBundle(dir / "X.mlmodelc"));
    std::ofstream(dir / "X.mlmodelc" / "coremldata.bin") << "x";
    EXPECT_FALSE(isCompiledBundle(dir / "X.mlmodelc")) << "no program";
    std::ofstream(dir / "X.mlmodelc" / "model.mil") << "program(1.0)\n";
    EXPECT_TRUE(isCompiledBundle(dir / "X.mlmodelc"));
    fs::create_directories(dir / "T.mlmodelc");
    // A TorchScript module is enough by itself, without the two Core ML files.
    std::ofstream(dir / "T.mlmodelc" / "model.pt") << "torchscript";
    EXPECT_TRUE(isCompiledBundle(dir / "T.mlmodelc"));
    // A plain file with the right suffix is no bundle, as a bundle must be a folder.
    std::ofstream(dir / "Y.mlmodelc") << "x";
    EXPECT_FALSE(isCompiledBundle(dir / "Y.mlmodelc"));

    // A comment line and a key without a value leave everything unset. That gives no pins rather
    // than an error.
    EXPECT_FALSE(KokoroAneV3Pins::parse("# nothing\nbase_revision =\n", "pins"));
    // Mixes spaces, no spaces and a trailing comment, so the parser has to trim both sides of the
    // equals sign and cut the text from # onwards.
    const std::string full =
        "manifest_revision = " + std::string(40, 'a') + "\nbase_revision=" + std::string(40, 'b') +
        "\nmanifest_sha256_en = " + std::string(64, 'c') + "\nmanifest_sha256_zh = " + std::string(64, 'd') +
        "\nmanifest_sha256_ja = " + std::string(64, 'e') +
        "  # Japanese\nenglish_vocab_sha256 = " + std::string(64, 'f') + "\nenglish_vocab_bytes = 1234\n";
    const auto pins = KokoroAneV3Pins::parse(full, "pins");
    ASSERT_TRUE(pins);
    EXPECT_EQ(pins->englishVocabBytes, 1234);
    // The Japanese value is the one followed by a comment, so it must come back as exactly 64
    // characters.
    EXPECT_EQ(pins->manifestSHA256(KokoroAneVariant::japanese), std::string(64, 'e'));
    // A malformed value is an error, unlike an empty one, and the message carries the label passed
    // as second argument.
    EXPECT_NE(messageOf([] { KokoroAneV3Pins::parse("base_revision = ABC\n", "pins"); }).find("pins"),
              std::string::npos);
    // Unknown keys are refused, so a misspelt key is reported instead of leaving its pin unset.
    EXPECT_NE(messageOf([] { KokoroAneV3Pins::parse("colour = blue\n", "pins"); }), "no error");
}
