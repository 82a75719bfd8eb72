// How fast the speech engines' text front end works, each figure beside its
// target and a peer: the English normaliser over 10,000 sentences with
// numerals (espeak-ng reading the same sentences), SSML reduction of a
// megabyte holding 20,000 elements (xmllint parsing it wrapped as a
// document), and chunking a megabyte of phonemes. Single-threaded; run on
// one core (taskset -c 0).

#include <algorithm>
#include <chrono>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "speech/TTS/SSML/SSMLProcessor.hpp"
#include "speech/TTS/Shared/EnglishTextNormalizer.hpp"
#include "speech/TTS/Shared/PhonemeChunker.hpp"
#include "tests/support/FstGrammars.hpp"
#include "tests/support/BenchSignals.hpp"

namespace {

namespace fs = std::filesystem;
using vd::test::bestOfSeconds;

using vd::test::commandSeconds;

// Builds COUNT sentences that depend on the index alone, so each run and each peer reads the same
// text. Sentence 4 takes the fifth template with a = 5, b = 28, c = 7 and d = 4: "Order 5 of 28
// shipped on the 7st, costing 4.28."
std::vector<std::string> sentencesWithNumerals(std::size_t count) {
    const char* templates[] = {
        "The meeting moved to %d:%02d PM on the %dth floor.",   "In the %d0s about %d.%d percent of %d homes had one.",
        "Chapter %d starts on page 0%d, see (ii) and (iii).",   "She was born in 19%02d and ran %d miles by %d.",
        "Order %d of %d shipped on the %dst, costing %d.%02d.",
    };
    std::vector<std::string> sentences;
    sentences.reserve(count);
    char buffer[256];
    for (std::size_t i = 0; i < count; ++i) {
        const int a = static_cast<int>(i % 12) + 1;
        // Kept below 60 so that it can stand as the minutes of a clock time and as two digits
        // after a point.
        const int b = static_cast<int>((i * 7) % 60);
        const int c = static_cast<int>(i % 97) + 3;
        const int d = static_cast<int>(i % 1000);
        // Templates use between two and five of these arguments; snprintf ignores the surplus
        // ones. Each conversion must stay an int one, because the same five ints are passed to
        // whichever template is chosen.
        std::snprintf(buffer, sizeof buffer, templates[i % 5], a, b, c, d, b);
        sentences.emplace_back(buffer);
    }
    return sentences;
}

}  // namespace

int main() {
    // The process id keeps two runs at the same time out of each other's folder.
    const fs::path work = fs::temp_directory_path() / ("tts-frontend-bench-" + std::to_string(::getpid()));
    fs::create_directories(work / "grammars");
    // A grammar that reads none of the sentences: the normaliser asks the
    // text normalizer first, as it always does, then runs its own rules.
    vd::test::writeMember((work / "grammars").string(), "en_classify.fst",
                          vd::test::loopGrammar({{"23", "tokens { cardinal { integer: \"twenty three\" } }"}}, -1));
    vd::test::writeMember((work / "grammars").string(), "en_verbalize.fst", vd::test::rewriteGrammar({{"x", "y"}}));
    vd::test::writeMember((work / "grammars").string(), "en_postprocess.fst", vd::test::grammarFromArcs(1, 0, {}, {}));
    // Set before the first call of the normaliser, so that the timed runs use the small grammars
    // just written; the last argument replaces a value already in the environment.
    setenv("VD_TEXTNORM_GRAMMARS", (work / "grammars").c_str(), 1);

    const auto sentences = sentencesWithNumerals(10000);
    // Every timed run adds its result's size here and the exit status reads the sum, so the work
    // cannot be dropped as unused.
    std::size_t sink = 0;
    const double normalise = bestOfSeconds(3, [&] {
        for (const auto& s : sentences) sink += vd::speech::EnglishTextNormalizer::normalizeForFrontend(s).size();
    });
    {
        // The block closes the stream, and so flushes it, before espeak-ng opens the file.
        std::ofstream out(work / "sentences.txt");
        for (const auto& s : sentences) out << s << "\n";
    }
    const double espeak =
        commandSeconds("espeak-ng -q -x -v en-us -f '" + (work / "sentences.txt").string() + "' > /dev/null 2>&1");
    std::printf("normalise 10,000 sentences: %8.3f s  (target <= 0.5 s)", normalise);
    // The peer's figure is printed only when its time is positive, which also keeps the ratio from
    // dividing by zero.
    if (espeak > 0) std::printf("; espeak-ng -q -x %.3f s, ratio %.2f", espeak, normalise / espeak);
    std::printf("\n");

    std::string ssml;
    // The four elements take turns, 5,000 of each, and cover both quote styles, an escaped
    // ampersand and letters of several bytes.
    const char* elements[] = {"<sub alias='World Wide Web'>WWW</sub>", "<say-as interpret-as='cardinal'>42</say-as>",
                              "<phoneme alphabet='ipa' ph='təˈmɑːtoʊ'>tomato</phoneme>",
                              "<sub alias=\"AT&amp;T\">ATT</sub>"};
    std::size_t elementCount = 0;
    while (elementCount < 20000) {
        ssml += "Some words to say before the element ";
        ssml += elements[elementCount % 4];
        ssml += " and a few after it. ";
        ++elementCount;
    }
    while (ssml.size() < (1u << 20)) ssml += "Plain text without markup fills the rest of the megabyte. ";
    const double reduce = bestOfSeconds(3, [&] { sink += vd::speech::SSMLProcessor::process(ssml).text.size(); });
    {
        std::ofstream out(work / "document.xml");
        // An XML document needs a single root element, while the text holds many elements side by
        // side; the reducer is given the text without this wrapper.
        out << "<speak>" << ssml << "</speak>";
    }
    const double xmllint = commandSeconds("xmllint --noout '" + (work / "document.xml").string() + "'");
    std::printf("SSML, 1 MB with 20,000 elements: %8.1f ms  (target <= 200 ms)", reduce * 1e3);
    if (xmllint > 0) std::printf("; xmllint --noout %.1f ms, ratio %.2f", xmllint * 1e3, reduce / xmllint);
    std::printf("\n");

    std::string phonemes;
    // Mixes letters of several bytes with stress marks, a comma and spaces, so the chunker meets
    // punctuation and word breaks. The size compared below is in bytes, not in characters.
    const std::string word = "təmˈeɪɾoʊ wˈɔːɾɚ, θɹˈuː ";
    while (phonemes.size() < (1u << 20)) phonemes += word;
    // Both runs cut the same text at 510; this one passes the boundary punctuation and a final
    // true and is the one printed as counting scalars, the next leaves both to their defaults.
    const double chunking = bestOfSeconds(5, [&] {
        sink += vd::speech::PhonemeChunker::chunk(phonemes, 510,
                                                  vd::speech::PhonemeChunker::defaultBoundaryPunctuation(), true)
                    .size();
    });
    const double characters =
        bestOfSeconds(5, [&] { sink += vd::speech::PhonemeChunker::chunk(phonemes, 510).size(); });
    std::printf("chunk 1 MB of phonemes (scalars): %8.2f ms  (target <= 20 ms); by characters %.2f ms\n",
                chunking * 1e3, characters * 1e3);
    fs::remove_all(work);
    // Fails only when no run produced anything. The targets are printed for the reader and do not
    // change the exit status.
    return sink == 0 ? 1 : 0;
}
