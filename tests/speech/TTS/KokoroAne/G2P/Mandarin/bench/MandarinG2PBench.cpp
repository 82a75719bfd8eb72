// How fast the Mandarin phonemiser works, each figure beside its target:
// hidden-Markov segmentation of Han text with jieba's own tables, beside
// python3-jieba's finalseg.cut over the same text in the same run; the
// whole front end (numbers, punctuation, a 400,000-phrase dictionary, the
// segmenter, sandhi, erhua, encoding; no polyphone model) in characters per
// second; and parsing the ~10 MB phrase file of that dictionary. Best of a
// few runs, single-threaded; run on one core (taskset -c 0).

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/text/Text.hpp"
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"
#include "tests/support/BenchSignals.hpp"
#include "tests/support/PythonReference.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vd::speech;

// Sentences of 4 to 30 characters of POOL, between Chinese commas and full
// stops, until TEXT holds BYTES bytes.
std::string hanText(const std::vector<std::string>& pool, std::size_t bytes, unsigned seed, bool withNumbers) {
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < bytes) {
        const std::size_t length = 4 + random() % 27;
        for (std::size_t i = 0; i < length; ++i) text += pool[random() % pool.size()];
        if (withNumbers && random() % 8 == 0) text += std::to_string(random() % 100000);
        text += random() % 3 == 0 ? "。" : "，";
    }
    return text;
}

const char* kReadings[] = {"mā",  "má", "mǎ",   "mà",  "hǎo",  "nǐ",   "shì",   "jiè",   "zhōng", "guó",
                           "rén", "dà", "xiǎo", "yī",  "bù",   "le",   "de",    "wǒ",    "tā",    "men",
                           "lái", "qù", "shuō", "kàn", "xíng", "háng", "cháng", "zhǎng", "ér",    "yào"};

void printFigure(const char* what, double ours, const char* unit, const char* relation, double target) {
    std::printf("%-52s %12.0f %-8s target %s %9.0f\n", what, ours, unit, relation, target);
}

}  // namespace

// With arguments, only the named figures: segmentation, frontend, parse.
int main(int argc, char** argv) {
    const std::vector<std::string> only(argv + 1, argv + argc);
    const auto wanted = [&](const std::string& name) {
        return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
    };
    const fs::path work = fs::temp_directory_path() / ("mandarin-g2p-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    if (!vd::test::pythonHas({"jieba"})) {
        std::printf("python3-jieba is not installed: no jieba tables, no figures\n");
        return 0;
    }
    vd::test::runPython(vd::test::sourceRoot() / "tests/speech/TTS/KokoroAne/G2P/Mandarin/export_jieba_hmm.py",
                        {work.string()});
    const auto tables = MandarinJiebaHmmTables::load(work);
    const MandarinJiebaHmm hmm(tables);

    // The 3,000 lowest Han characters jieba knows.
    std::vector<char32_t> scalars;
    for (const auto& [scalar, row] : tables.emit())
        if (scalar >= 0x4E00 && scalar <= 0x9FFF) scalars.push_back(scalar);
    std::sort(scalars.begin(), scalars.end());
    scalars.resize(std::min<std::size_t>(scalars.size(), 3000));
    std::vector<std::string> pool;
    for (const auto c : scalars) pool.push_back(vd::text::encodeUtf8(c));

    // Segmentation: 8 MB of text, and python's finalseg.cut over a slice.
    if (wanted("segmentation")) {
        const std::string text = hanText(pool, 8'000'000, 1, false);
        const double seconds = vd::test::bestOfSeconds(3, [&] { hmm.segment(text); });
        const double ours = static_cast<double>(text.size()) / seconds / 1e6;
        const std::string slice = text.substr(0, 399'999);  // three-byte characters only: whole ones
        const fs::path file = work / "slice.txt";
        std::ofstream(file, std::ios::binary) << slice;
        const std::string peerOut = vd::test::runPythonSource(
            "import sys, time\n"
            "import jieba.finalseg as finalseg\n"
            "text = open(sys.argv[1], encoding='utf-8').read()\n"
            "best = 1e9\n"
            "for _ in range(3):\n"
            "    t = time.perf_counter(); list(finalseg.cut(text)); best = min(best, time.perf_counter() - t)\n"
            "print(len(text.encode('utf-8')) / best / 1e6)\n",
            {file.string()});
        const double peer = std::stod(peerOut);
        std::printf("%-52s %12.2f MB/s     target >= %9.2f   jieba finalseg.cut %6.2f MB/s   (%.1fx jieba)\n",
                    "HMM segmentation of Han text", ours, 5.0, peer, ours / peer);
    }

    // The phrase dictionary: 400,000 phrases of 2 to 4 characters of the
    // pool, every character with one or two readings.
    std::mt19937 random(2);
    MandarinPinyinDict::Phrases phrases;
    std::vector<std::string> phraseList;
    while (phrases.size() < 400'000) {
        const std::size_t length = 2 + random() % 3;
        std::string key;
        MandarinPinyinDict::Readings readings;
        for (std::size_t i = 0; i < length; ++i) {
            key += pool[random() % pool.size()];
            readings.push_back(kReadings[random() % std::size(kReadings)]);
        }
        if (phrases.emplace(key, readings).second) phraseList.push_back(key);
    }
    MandarinPinyinDict::Singles singles;
    for (const auto c : scalars) {
        MandarinPinyinDict::Readings readings = {kReadings[random() % std::size(kReadings)]};
        if (random() % 4 == 0) readings.push_back(kReadings[random() % std::size(kReadings)]);
        singles.emplace(static_cast<std::uint32_t>(c), readings);
    }
    const std::string phraseFile = MandarinPinyinDict::encoded(phrases);

    // The front end over 2 MB: half the words dictionary phrases, half loose
    // characters, with numbers and punctuation.
    if (wanted("frontend")) {
        const MandarinG2P g2p(MandarinPinyinDict(phrases, singles), hmm);
        std::string text;
        while (text.size() < 2'000'000) {
            text += random() % 2 ? phraseList[random() % phraseList.size()] : pool[random() % pool.size()];
            const auto roll = random() % 16;
            if (roll == 0) text += "，";
            else if (roll == 1) text += "。";
            else if (roll == 2) text += std::to_string(random() % 10000);
        }
        const double characters = static_cast<double>(vd::text::codePoints(text).size());
        const double seconds = vd::test::bestOfSeconds(3, [&] { g2p.phonemizeTracingPunctuation(text); });
        printFigure("Front end, 400,000-phrase dictionary, no model", characters / seconds, "chars/s", ">=", 200000);
    }

    // Parsing the phrase file.
    if (wanted("parse")) {
        // The table is freed outside the timing: what is timed is reading it.
        double seconds = 1e9;
        for (int round = 0; round < 5; ++round) {
            std::optional<MandarinPinyinDict::Phrases> parsed;
            seconds = std::min(seconds, vd::test::bestOfSeconds(
                                            1, [&] { parsed.emplace(MandarinPinyinDict::parsePhrases(phraseFile)); }));
        }
        std::printf("%-52s %12.1f ms       target <= %9.1f   (%.1f MB)\n", "Phrase file parse", seconds * 1000, 150.0,
                    static_cast<double>(phraseFile.size()) / 1e6);
    }
    fs::remove_all(work);
    return 0;
}
