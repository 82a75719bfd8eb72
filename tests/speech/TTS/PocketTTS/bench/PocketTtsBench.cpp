// How fast the PocketTTS text front end and pack loading are: encoding a
// megabyte of English prose with a 4,000-piece model beside
// libsentencepiece, chunking a 10,000-word text, and loading a pack's
// constants with a 24-layer voice of 125 positions beside a plain read of
// the same bytes. Run on one core (taskset -c 0); prints each figure beside
// its target. The model is trained here by spm_train on the licence texts
// Debian installs.

#include <sentencepiece_processor.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/paths/Files.hpp"
#include "speech/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "speech/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/SafetensorsWriter.hpp"
#include "tests/support/BenchSignals.hpp"

namespace {

namespace fs = std::filesystem;

using vd::test::bestOfSeconds;

// A file that cannot be opened gives an empty string, not an error.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// English prose: the licence texts, one line per paragraph, single spaces.
std::string prose() {
    std::string text;
    // The iterator's order is unspecified, so the prose, and the model trained on it, can differ
    // between machines. It throws if the folder is missing.
    for (const auto& entry : fs::directory_iterator("/usr/share/common-licenses")) {
        // This follows symbolic links, so a licence reachable under two names is read twice.
        if (!entry.is_regular_file()) continue;
        text += readAll(entry.path()) + "\n";
    }
    // Folds each run of white space, line breaks included, into one space. The space is held back
    // until the next visible character, and none is noted while the output is empty, so both ends
    // come out trimmed: " a \n\n b " becomes "a b".
    std::string out;
    bool space = false;
    for (const char c : text) {
        const bool white = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (white) {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

}  // namespace

// The prose feeds the training, the encoding and the chunking, and the trained model is used again
// in the pack, so the steps depend on this order.
int main() {
    const fs::path folder = fs::temp_directory_path() / "pockettts-bench";
    fs::create_directories(folder);
    const std::string text = prose();
    {
        std::ofstream corpus(folder / "corpus.txt");
        // The prose has no line breaks left and spm_train takes one sentence per line, so it is
        // cut into 200-byte lines.
        for (std::size_t i = 0; i < text.size(); i += 200) corpus << text.substr(i, 200) << "\n";
    }
    vd::test::runCommand("spm_train --input=" + (folder / "corpus.txt").string() +
                         " --model_prefix=" + (folder / "m").string() +
                         " --vocab_size=4000 --hard_vocab_limit=false --model_type=unigram"
                         " --normalization_rule_name=identity --minloglevel=2 >/dev/null 2>&1");
    const std::string model = readAll(folder / "m.model");
    const vd::speech::SentencePieceTokenizer tokenizer(model);
    sentencepiece::SentencePieceProcessor peer;
    // Also catches failed training, whose output is discarded: the missing file reads as an empty
    // string, which our tokenizer accepts as a model without pieces.
    if (!peer.Load((folder / "m.model").string()).ok()) return 1;

    // A megabyte of prose, cut into paragraphs of about 500 bytes as the
    // synthesiser encodes them.
    std::vector<std::string> paragraphs;
    std::size_t bytes = 0;
    // Wrapping at 600 bytes before the end keeps each slice a full 500 bytes, so the count is
    // exact: 2,098 slices make 1,049,000 bytes. The prose must be longer than 600 bytes.
    for (std::size_t at = 0; bytes < (1u << 20); at = (at + 500) % (text.size() - 600)) {
        paragraphs.push_back(text.substr(at, 500));
        bytes += 500;
    }
    // Collects results from the timed loops so that the compiler cannot drop the work; the exit
    // code reads it at the end.
    std::size_t ids = 0;
    const double ours = bestOfSeconds(3, [&] {
        for (const auto& p : paragraphs) ids += tokenizer.encode(p).size();
    });
    const double theirs = bestOfSeconds(3, [&] {
        for (const auto& p : paragraphs) ids += peer.EncodeAsIds(p).size();
    });
    std::printf("pieces in the model:           %d\n", peer.GetPieceSize());
    // The ratio divides times, not speeds: 2.00 means ours takes twice as long.
    std::printf(
        "encode 1 MB:   ours %6.1f MB/s   libsentencepiece %6.1f MB/s   ratio %.2f   (target >= 5 MB/s, ratio <= 3)\n",
        bytes / ours / 1e6, bytes / theirs / 1e6, ours / theirs);

    std::string words;
    // Takes one word per turn, and single spacing means none is empty. It starts again from the
    // beginning once fewer than 50 bytes remain.
    for (std::size_t at = 0, count = 0; count < 10000; ++count) {
        const auto space = text.find(' ', at);
        words += text.substr(at, space - at) + " ";
        at = space + 1;
        if (at + 50 > text.size()) at = 0;
    }
    std::size_t chunks = 0;
    const double chunking = bestOfSeconds(3, [&] {
        chunks = vd::speech::PocketTtsSynthesizer::chunkTextWithMetadata(words, tokenizer, 50, 50, 126,
                                                                         vd::speech::PocketTtsLanguage::english, 512)
                     .size();
    });
    std::printf("chunk 10,000 words:  %7.1f ms  (%zu chunks)   (target <= 200 ms)\n", chunking * 1e3, chunks);

    // A pack of production size: 4,001 embedding rows, a 24-layer voice of
    // 125 positions.
    const fs::path pack = folder / "pack";
    const fs::path constants = pack / "constants_bin";
    fs::create_directories(constants);
    const auto writeBytes = [](const fs::path& path, const std::string& b) {
        // The temporary stream closes at the end of the statement, so the bytes are written out
        // before anything loads them.
        std::ofstream(path, std::ios::binary) << b;
    };
    writeBytes(constants / "bos_emb.bin", std::string(32 * 4, '\0'));
    writeBytes(constants / "bos_before_dadez.bin", std::string(1024 * 4, '\0'));
    // 4,001 rows of 1,024 four-byte floats, about 16.4 MB.
    writeBytes(constants / "text_embed_table.bin", std::string(4001 * 1024 * 4, '\1'));
    writeBytes(constants / "tokenizer.model", model);
    vd::test::SafetensorsWriter voice;
    // The length must equal the product of the shape given below: 2 x 1 x 125 x 16 x 64 = 256,000
    // floats, about 1 MB for each of the 24 layers.
    const std::vector<float> cache(2 * 125 * 16 * 64, 0.25f);
    const std::vector<std::int64_t> offset = {125};
    for (int layer = 0; layer < 24; ++layer) {
        const std::string base = "transformer.layers." + std::to_string(layer) + ".self_attn/";
        voice.addFloats(base + "cache", {2, 1, 125, 16, 64}, cache).addInt64(base + "offset", {1}, offset);
    }
    // The file's stem is the voice name passed to `loadDadez` below; change both together.
    voice.write(constants / "alba.safetensors");
    namespace Loader = vd::speech::PocketTtsConstantsLoader;
    const double load = bestOfSeconds(5, [&] {
        const auto bundle = Loader::load(pack);
        const auto dadez = Loader::loadDadez("alba", pack);
        ids += bundle.textEmbedTable.size() + dadez.cacheSnapshot->layers.size();
    });
    std::size_t read = 0;
    // The baseline reads the whole folder, tokenizer model included, so the gap between the two
    // figures is the cost of parsing and building.
    const double plain = bestOfSeconds(5, [&] {
        for (const auto& entry : fs::directory_iterator(constants)) read += vd::paths::readFile(entry.path()).size();
    });
    std::printf("load constants + 24-layer voice:  %6.1f ms   plain read of the files %6.1f ms   (target <= 60 ms)\n",
                load * 1e3, plain * 1e3);
    fs::remove_all(folder);
    // Uses the collected totals; a missed target is only printed and does not change the exit
    // code.
    return ids + read > 0 ? 0 : 1;
}
