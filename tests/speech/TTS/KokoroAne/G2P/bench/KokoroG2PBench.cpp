// How fast the Kokoro phonemisers work, each figure beside its target and
// espeak-ng phonemising the same text (-q -x --ipa): English words through a
// 130,000-entry lexicon, Spanish words by rule, French lexicon words; and
// loading a 100,000-entry lexicon file beside python3's json.load of the
// same file; medians of a few runs. Single-threaded; run on one core
// (taskset -c 0).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "speech/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.hpp"
#include "speech/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"
#include "speech/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"
#include "speech/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"
#include "tests/support/BenchSignals.hpp"
#include "tests/speech/TTS/KokoroAne/G2P/bench/MadeUpText.hpp"
#include "tests/support/ChildProcess.hpp"

namespace {

namespace fs = std::filesystem;
using vd::test::espeakRate;
using vd::test::madeUpWords;
using vd::test::sentenceText;

// The temporary stream closes at the end of the statement, so the whole text is on disk before the
// caller goes on to read the file.
void writeText(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// Builds the lexicon file by splitting each word after its second byte, so "bador" becomes
// "bador": ["ba", "ˈ", "dor"]. The list must not be empty, because the first word also fills
// hAspire, and each word needs at least two bytes or substr(2) throws. Nothing is escaped, which
// suits words made of plain letters.
std::string lexiconJson(const std::vector<std::string>& words) {
    std::string json = "{\"lower\": {";
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) json += ", ";
        json += "\"" + words[i] + "\": [\"" + words[i].substr(0, 2) + "\", \"ˈ\", \"" + words[i].substr(2) + "\"]";
    }
    return json + "}, \"hAspire\": [\"" + words.front() + "\"]}";
}

// A negative peer means espeak-ng gave no figure: it is printed as it stands and the ratio is left
// out.
void printRate(const char* what, double ours, double target, double peer) {
    std::printf("%-44s %12.0f words/s   target >= %9.0f   espeak-ng %9.0f words/s", what, ours, target, peer);
    if (peer > 0) std::printf("   (%.1fx espeak-ng)", ours / peer);
    std::printf("\n");
}

}  // namespace

// With arguments, only the named figures: english, spanish, french, load.
int main(int argc, char** argv) {
    const std::vector<std::string> only(argv + 1, argv + argc);
    const auto wanted = [&](const std::string& name) {
        return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
    };
    // The process id in the folder name keeps two runs at the same time from sharing files.
    const fs::path work = fs::temp_directory_path() / ("kokoro-g2p-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const bool haveEspeak = !vd::test::findProgram("espeak-ng").empty();
    // Each rate is divided by its own word count, so espeak-ng can be given a tenth of the text
    // and still be compared.
    constexpr std::size_t kWords = 200000;
    constexpr std::size_t kPeerWords = 20000;

    // English: a 130,000-entry lexicon, text of its words.
    if (wanted("english")) {
        const auto words = madeUpWords(130000, "bdfghklmnprstvwz", "aeiou", 1);
        auto table = std::make_shared<vd::speech::KokoroAneEnglishPhonemizer::WordTable>();
        // The same split as in lexiconJson: "bador" maps to "ba", the stress mark and "dor".
        for (const auto& word : words) (*table)[word] = {word.substr(0, 2), "ˈ", word.substr(2)};
        const vd::speech::KokoroAneEnglishPhonemizer english(table, nullptr, {}, {".", ","}, false);
        const std::string text = sentenceText(words, kWords, 2);
        // The median comes in milliseconds and 0.001 turns it into seconds: 400 ms for the 200,000
        // words is 0.4 s, or 500,000 words/s, which just meets the target. The phonemizer is built
        // beforehand, so filling the table is not timed.
        const double seconds = 0.001 * vd::test::medianMilliseconds(3, [&] { english.phonemize(text, {}); });
        // With the same seed, sentenceText draws the same words in the same order, so espeak-ng
        // reads exactly the first 20,000 words of the text timed above.
        const double peer = haveEspeak ? espeakRate(work, "en-us", sentenceText(words, kPeerWords, 2), kPeerWords) : -1;
        printRate("English (130,000-entry lexicon)", kWords / seconds, 500000, peer);
    }

    // Spanish: words read by rule, with the empty lexicon.
    if (wanted("spanish")) {
        const auto words = madeUpWords(20000, "bcdfglmnprstvz", "aeiou", 3);
        const std::string text = sentenceText(words, kWords, 4);
        const double seconds = 0.001 * vd::test::medianMilliseconds(3, [&] {
                                   vd::speech::SpanishG2P::phonemize(text, vd::speech::KokoroAneLexicon::empty());
                               });
        const double peer = haveEspeak ? espeakRate(work, "es", sentenceText(words, kPeerWords, 4), kPeerWords) : -1;
        printRate("Spanish (by rule)", kWords / seconds, 200000, peer);
    }

    // French: lexicon words only, so the fallback is never asked.
    const auto frenchWords = madeUpWords(100000, "bdfklmnprstv", "aeiou", 5);
    // Written whichever figures are wanted, because both the French and the loading figures read
    // this file.
    const fs::path lexiconFile = work / "fr_lexicon_cache.json";
    writeText(lexiconFile, lexiconJson(frenchWords));
    if (wanted("french")) {
        // The lexicon is read here, outside the timed call, so the French rate covers phonemising
        // alone.
        vd::speech::FrenchG2P french(vd::speech::KokoroAneLexicon::contentsOf(lexiconFile), {});
        const std::string text = sentenceText(frenchWords, kWords, 6);
        const double seconds = 0.001 * vd::test::medianMilliseconds(3, [&] { french.phonemize(text); });
        const double peer =
            haveEspeak ? espeakRate(work, "fr", sentenceText(frenchWords, kPeerWords, 6), kPeerWords) : -1;
        printRate("French (lexicon words)", kWords / seconds, 100000, peer);
    }

    // Loading the 100,000-entry lexicon file.
    if (wanted("load")) {
        const double seconds =
            0.001 * vd::test::medianMilliseconds(5, [&] { vd::speech::KokoroAneLexicon::contentsOf(lexiconFile); });
        // Stays negative unless the command below succeeds, and then the python3 ratio is not
        // printed.
        double python = -1;
        const fs::path out = work / "python.txt";
        // The script sits inside single quotes for the shell, so its own strings use double
        // quotes. It times each json.load itself and prints the median of five, which keeps the
        // interpreter's start-up out of the figure; the seconds returned by commandSeconds only
        // tell whether the command ran.
        if (vd::test::commandSeconds("/usr/bin/python3 -c 'import json, statistics, sys, time\n"
                                     "times = []\n"
                                     "for _ in range(5):\n"
                                     "    t = time.perf_counter(); json.load(open(sys.argv[1], encoding=\"utf-8\")); "
                                     "times.append(time.perf_counter() - t)\n"
                                     "print(statistics.median(times))' '" +
                                     lexiconFile.string() + "' > '" + out.string() + "'") > 0) {
            std::ifstream(out) >> python;
        }
        std::printf("%-44s %12.1f ms        target <= %9.1f   python3 json.load %6.1f ms",
                    "Lexicon file, 100,000 entries", seconds * 1000, 200.0, python * 1000);
        // Both figures are times here, not rates, so python3's goes on top: 200 ms against 100 ms
        // prints 2.00x.
        if (python > 0) std::printf("   (%.2fx python3)", python / seconds);
        std::printf("\n");
    }
    fs::remove_all(work);
    return 0;
}
