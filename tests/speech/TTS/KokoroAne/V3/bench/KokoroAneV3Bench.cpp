// How fast the Kokoro building blocks work, each figure beside its target
// and a peer: the fast vocoder's harmonic source and spectrum for 4,000 F0
// values (100 s of audio) beside the same formulas in numpy, a second
// ensure over a complete 300 MB v3 root beside sha256sum over the same
// files, and encoding 510 phonemes plus choosing their voice row.
// Single-threaded; run on one core (taskset -c 0).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "platform/crypto/Digest.hpp"
#include "platform/paths/Files.hpp"
#include "speech/TTS/KokoroAne/Pipeline/KokoroAneVocab.hpp"
#include "speech/TTS/KokoroAne/V3/KokoroAneV3Install.hpp"
#include "speech/TTS/KokoroAne/V3/KokoroAneV3NativeSource.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/BenchSignals.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vd::speech;

using vd::test::bestOfSeconds;

// Fixed seeds here and in the other generators give repeated runs of one build the same inputs, so
// timings from two runs can be compared.
KokoroAneV3NativeSource::Parameters parameters() {
    std::mt19937 rng(7);
    std::normal_distribution<float> normal(0.0F, 0.3F);
    KokoroAneV3NativeSource::Parameters p;
    p.linearWeights.resize(9);
    p.realBasis.resize(220);
    p.imagBasis.resize(220);
    // The three lists draw from one generator in this order, so reordering them or changing a size
    // shifts the values that follow. They must already be resized, since the loop only overwrites
    // existing elements.
    for (auto* list : {&p.linearWeights, &p.realBasis, &p.imagBasis})
        for (float& v : *list) v = normal(rng);
    return p;
}

// Prints its line in two parts: our own time first, then either the numpy comparison or a note
// that numpy is absent. Our figure therefore appears even on a machine without numpy.
void sourceFigures() {
    const KokoroAneV3NativeSource source(parameters());
    std::vector<float> f0(4000);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> pitch(0.0F, 400.0F);
    for (float& v : f0) v = pitch(rng);
    const double ours = bestOfSeconds(5, [&] { (void)source.spectrum(source.waveform(f0)); });
    std::printf("waveform + spectrum, 4000 F0 values: %.1f ms (target <= 60 ms)", ours * 1e3);
    if (!vd::test::pythonHas({"numpy"})) {
        std::printf("; numpy not installed\n");
        return;
    }
    const fs::path dir = vd::test::makeTempFolder("bench");
    nlohmann::json input = {{"params",
                             {{"linear_weights", source.parameters().linearWeights},
                              {"linear_bias", 0.0},
                              {"real_basis", source.parameters().realBasis},
                              {"imag_basis", source.parameters().imagBasis}}},
                            {"f0", f0}};
    std::FILE* f = std::fopen((dir / "in.json").c_str(), "w");
    const std::string text = input.dump();
    std::fwrite(text.data(), 1, text.size(), f);
    // Closing flushes the buffered text, which has to be on disk before Python opens the file.
    std::fclose(f);
    // Takes the input file as its first argument and the reference module as its second. Loading
    // the JSON stays outside the timed loop, and the best of three rounds is printed in
    // milliseconds.
    const std::string script = R"(
import json, sys, time, importlib.util
spec = importlib.util.spec_from_file_location("ref", sys.argv[2])
ref = importlib.util.module_from_spec(spec); spec.loader.exec_module(ref)
data = json.load(open(sys.argv[1]))
best = 1e9
for _ in range(3):
    t = time.perf_counter()
    ref.spectrum(data["params"], ref.waveform(data["params"], data["f0"]))
    best = min(best, time.perf_counter() - t)
print(best * 1000)
)";
    const std::string out = vd::test::runPythonSource(
        script, {(dir / "in.json").string(),
                 (vd::test::sourceRoot() / "tests/speech/TTS/KokoroAne/V3/native_source_reference.py").string()});
    // The script prints milliseconds while ours is in seconds, so this brings both to one unit. A
    // printed 50 becomes 0.05, and with ours at 0.025 the ratio is 0.50; below 1 means we are
    // faster.
    const double numpy = std::stod(out) / 1e3;
    std::printf("; numpy %.1f ms (ratio %.2f)\n", numpy * 1e3, ours / numpy);
}

// Builds a complete English root by hand, filling in the pins from the bytes it writes, then times
// ensure over it. Every pinned hash must be set before the first ensure call.
void ensureFigures() {
    const fs::path cache = vd::test::makeTempFolder("v3root");
    KokoroAneV3Pins pins;
    pins.manifestRevision = std::string(40, 'a');
    pins.baseRevision = std::string(40, 'b');
    pins.mandarinManifestSHA256 = pins.japaneseManifestSHA256 = std::string(64, '0');
    const fs::path root = cache / "kokoro-82m-coreml/ANE-v3" / pins.manifestRevision / "en";
    std::mt19937 rng(5);
    nlohmann::json files = nlohmann::json::array();
    // Returns the bytes it wrote so that callers hash and measure exactly what is on disk. The
    // generator is shared, so each file's content depends on the order of the calls.
    const auto put = [&](const std::string& path, std::size_t size) {
        std::string bytes(size, '\0');
        for (auto& c : bytes) c = static_cast<char>(rng());
        fs::create_directories((root / path).parent_path());
        vd::paths::writeFileAtomically(root / path, bytes);
        return bytes;
    };
    // 30 weight files of 10 MB and the small files a set needs.
    for (int i = 0; i < 30; ++i) {
        const std::string path =
            "fast/KokoroAlbert_32.mlpackage/Data/com.apple.CoreML/weights/w" + std::to_string(i) + ".bin";
        // 10u << 20 is 10,485,760 bytes, so thirty files come to 314,572,800 bytes, nearly all of
        // the data to be hashed.
        const auto bytes = put(path, 10u << 20);
        files.push_back({{"path", path}, {"bytes", bytes.size()}, {"sha256", vd::crypto::sha256Hex(bytes)}});
    }
    std::vector<std::string> small = {"fast/native-source.json"};
    // Taking the package list from the installer keeps this root in step with what it requires.
    for (const auto& p : KokoroAneV3Assets::requiredManifestPackages()) small.push_back(p + ".mlpackage/Manifest.json");
    for (const auto& path : small) {
        const auto bytes = put(path, 100);
        files.push_back({{"path", path}, {"bytes", bytes.size()}, {"sha256", vd::crypto::sha256Hex(bytes)}});
    }
    const nlohmann::json manifest = {{"schema_version", 1},
                                     {"language", "en"},
                                     {"base",
                                      {{"repo_id", std::string(KokoroAneV3Assets::repositoryId)},
                                       {"revision", pins.baseRevision},
                                       {"directory", "ANE"},
                                       {"models", KokoroAneV3Assets::originalBaseModels()}}},
                                     {"files", files}};
    // Serialised once, so the file written and the hash pinned below come from the same bytes.
    const std::string manifestBytes = manifest.dump();
    vd::paths::writeFileAtomically(root / "manifest.json", manifestBytes);
    pins.englishManifestSHA256 = vd::crypto::sha256Hex(manifestBytes);
    nlohmann::json index = nlohmann::json::array();
    for (const auto& prefix : KokoroAneV3Assets::basePackagePrefixes(manifest.get<KokoroAneV3Assets::Manifest>())) {
        // The trailing slash belongs to the prefix and must be part of the test. Compiled models
        // and packages hold different files, hence the two lists.
        const bool compiled = prefix.ends_with(".mlmodelc/");
        for (std::string f : compiled ? std::vector<std::string>{"coremldata.bin", "model.mil", "weights/weight.bin"}
                                      : std::vector<std::string>{"Manifest.json", "Data/com.apple.CoreML/model.mlmodel",
                                                                 "Data/com.apple.CoreML/weights/weight.bin"}) {
            const std::string tree = prefix + f;
            // The index keeps the full repository path, while the copy on disk drops its first
            // four characters and sits under base/. For example, ANE/X.mlmodelc/model.mil is
            // stored as base/X.mlmodelc/model.mil.
            const auto bytes = put("base/" + tree.substr(4), 1000);
            index.push_back({{"type", "file"},
                             {"path", tree},
                             {"size", bytes.size()},
                             {"lfs", {{"oid", vd::crypto::sha256Hex(bytes)}}}});
        }
    }
    vd::paths::writeFileAtomically(root / "base-index-v3.json", index.dump());
    const auto vocab = put("vocab.json", 2000);
    pins.englishVocabSHA256 = vd::crypto::sha256Hex(vocab);
    // Must equal the size passed to put above.
    pins.englishVocabBytes = 2000;
    fs::create_directories(root / "voices");
    vd::paths::writeFileAtomically(root / "voices/af_heart.bin", std::string(KokoroAneV3Assets::dadezDataBytes, '\0'));

    (void)KokoroAneV3Assets::ensure(KokoroAneVariant::english, cache, true, pins);
    // One ensure has already run untimed, so only repeat calls over a finished root are measured.
    const double ours =
        bestOfSeconds(3, [&] { (void)KokoroAneV3Assets::ensure(KokoroAneVariant::english, cache, true, pins); });
    // Hashes every file under the root, including the base files and the voice, and its time
    // includes starting the processes. The null separators keep unusual file names whole.
    const std::string command = "find '" + root.string() + "' -type f -print0 | xargs -0 sha256sum > /dev/null";
    const double peer = bestOfSeconds(3, [&] {
        if (std::system(command.c_str()) != 0) std::printf("(sha256sum failed) ");
    });
    std::printf("second ensure over a complete 300 MB root: %.2f s (target <= 1.5 s); sha256sum %.2f s (ratio %.2f)\n",
                ours, peer, ours / peer);
    fs::remove_all(cache);
}

void encodeFigures() {
    KokoroAneVocab::Map map;
    const std::u32string symbols = U"abcdefghijklmnopqrstuvwxyzəɪʊˈˌː.,!? ";
    std::string phonemes;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        std::string utf8;
        const char32_t c = symbols[i];
        if (c < 0x80) {
            utf8 = std::string(1, static_cast<char>(c));
        } else if (c < 0x800) {
            // Two-byte UTF-8: ə is 0x259, giving 0xC9 and 0x99. Symbols must stay below 0x800,
            // because a higher one would match neither branch and be stored under an empty key.
            utf8 = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        }
        // Ids start at 1, so no symbol is given 0.
        map[utf8] = static_cast<std::int32_t>(i + 1);
    }
    std::vector<std::string> keys;
    for (const auto& [k, v] : map) keys.push_back(k);
    // Cycles through the 37 distinct keys in map order: 13 full passes make 481 symbols and the
    // first 29 keys fill the rest. The string has more than 510 bytes, since some symbols take
    // two.
    for (int i = 0; i < 510; ++i) phonemes += keys[static_cast<std::size_t>(i) % keys.size()];
    const KokoroAneVocab vocab(map);
    const KokoroAneDadezPack pack(std::vector<float>(KokoroAneDadezPack::elementCount, 0.25F));
    constexpr int rounds = 20000;
    // Collects something from every round and is read in the final printf, so the optimiser cannot
    // discard the work being timed.
    float sink = 0;
    const double total = bestOfSeconds(3, [&] {
        for (int i = 0; i < rounds; ++i) {
            const auto ids = vocab.encode(phonemes);
            const auto slice = pack.slice(KokoroAneVocab::phonemeLength(phonemes));
            sink += static_cast<float>(ids.size()) + slice.styleS[0];
        }
    });
    // The total covers all rounds, so 0.2 s over 20,000 rounds prints as 10 us.
    std::printf("encode of 510 phonemes + voice row: %.2f us (target <= 20 us)%s\n", total / rounds * 1e6,
                sink < 0 ? " " : "");
}

}  // namespace

int main() {
    // Declared first so that it outlives every benchmark that makes temporary folders.
    vd::test::ProcessTempRoot tempRoot;
    sourceFigures();
    encodeFigures();
    ensureFigures();
    // Targets are only printed, so a missed one does not change the exit code.
    return 0;
}
