/*
 * Builds pseudo-random English sentences from fixed tables and joins them into texts of a wanted
 * size. corpusSentences draws an opening, some pieces, a closing word and an end mark for each
 * sentence; corpusText calls it in batches until it has enough bytes. The generator is local to
 * each call and seeded by the caller, so equal arguments give equal text. That also depends on the
 * tables and on the order of the draws: adding, removing or moving an entry changes the sentences
 * that a given seed produces.
 */
#include "tests/speech/TTS/PocketTTS/Sembrik/SembrikCorpus.hpp"

#include <array>
#include <random>
#include <string_view>

namespace vd::speech::test {
namespace {

// Words and phrases the sentences are drawn from. None starts a sentence
// with a bracket, a colon or "…", which would fold into the previous
// sentence's mark; none holds "!" or "?".
constexpr std::array<std::string_view, 12> kOpenings{
    "The report says", "Our team paid", "She wrote that", "Call us about", "Prices rose to",   "He moved",
    "Send it to",      "They counted",  "We met on",      "It said",       "“Breaking” news:", "Reviews gave it"};

// The size must match the number of entries. One too many does not compile, but one too few does,
// and the missing entry becomes an empty piece that leaves two spaces in a row. Some pieces hold
// full stops of their own, such as "Dec. 5" and "e.g. that", so the stops in a text do not count
// its sentences.
constexpr std::array<std::string_view, 64> kPieces{"$5",
                                                   "$5 million",
                                                   "€1,234.56",
                                                   "£3k",
                                                   "5 $",
                                                   "50¢",
                                                   "¥100",
                                                   "$0.01",
                                                   "-$20",
                                                   "$2.5bn",
                                                   "1,234",
                                                   "2024",
                                                   "3.14",
                                                   "-7",
                                                   "1,234,567.89",
                                                   "1000",
                                                   "007",
                                                   "10-20",
                                                   "1990-95",
                                                   "2020-2024",
                                                   "+1 555 123 4567",
                                                   "020 7946 0018",
                                                   "555-123-4567",
                                                   "2024-01-15",
                                                   "1_000_000",
                                                   "ending in -4521",
                                                   "example.com",
                                                   "https://www.example.org/docs",
                                                   "jane.doe+news@mail.co.uk",
                                                   "my-site2.io/a-b",
                                                   "25°C",
                                                   "1°",
                                                   "N° 5",
                                                   "x²",
                                                   "10⁻³",
                                                   "H₂O",
                                                   "★★★☆☆",
                                                   "★★★½",
                                                   "±2",
                                                   "≈ 3",
                                                   "→ next",
                                                   "“quoted”",
                                                   "— aside —",
                                                   "wait…",
                                                   "😀",
                                                   "I ❤️ it",
                                                   "Dec. 5",
                                                   "Lt Col. Smith",
                                                   "approx. 40",
                                                   "w/o sugar",
                                                   "and/or",
                                                   "he/she",
                                                   "km/h",
                                                   "sooo good",
                                                   "C++",
                                                   "A+B",
                                                   "(see below)",
                                                   "note: this",
                                                   "10:30",
                                                   "e.g. that",
                                                   "Ōsaka",
                                                   "café",
                                                   "*bold*",
                                                   "α and β"};

// The end mark is put straight after one of these. A piece in that place could absorb it, as
// "wait…" or an address might.
constexpr std::array<std::string_view, 10> kClosingWords{"today",  "again", "there", "now",    "later",
                                                         "indeed", "twice", "here",  "anyway", "soon"};

constexpr std::array<char, 3> kMarks{'.', '!', '?'};

}  // namespace

// With opening 5, two pieces and a comma after the first, a sentence might read "He moved $5, café
// today!" with '!' as its mark. A count of zero gives an empty vector.
std::vector<CorpusSentence> corpusSentences(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    // Uses a plain remainder because the standard fixes the output of mt19937 but not that of
    // uniform_int_distribution, which could give other text with another library. The slight bias
    // of the remainder does not matter for tables this small. n must not be zero.
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    std::vector<CorpusSentence> sentences;
    sentences.reserve(count);
    for (std::size_t s = 0; s < count; ++s) {
        CorpusSentence sentence;
        sentence.text = std::string(kOpenings[pick(kOpenings.size())]);
        // pick(4) gives 0 to 3, so a sentence has one to four pieces.
        const std::size_t pieces = 1 + pick(4);
        for (std::size_t p = 0; p < pieces; ++p) {
            sentence.text += ' ';
            sentence.text += kPieces[pick(kPieces.size())];
            // About one piece in three gets a comma, the last one included. The number is drawn
            // even when no comma follows, so each piece uses up exactly two draws.
            if (pick(3) == 0) sentence.text += ',';
        }
        sentence.text += ' ';
        sentence.text += kClosingWords[pick(kClosingWords.size())];
        // The mark is stored as well as appended, so a test can look for it after reading without
        // parsing the sentence again.
        sentence.mark = kMarks[pick(kMarks.size())];
        sentence.text += sentence.mark;
        sentences.push_back(std::move(sentence));
    }
    return sentences;
}

// Length is checked only between batches, so the text holds whole batches of 256 sentences and
// usually runs past the wanted size: asking for 1 byte returns 256 sentences, asking for 0 returns
// an empty text.
std::string corpusText(std::size_t bytes, unsigned seed) {
    std::string text;
    text.reserve(bytes + 256);
    unsigned round = 0;
    while (text.size() < bytes) {
        // Each batch needs its own seed, or the same 256 sentences would repeat. Neighbouring
        // seeds therefore overlap: the second batch for seed 11 is the first batch for seed 12.
        for (const auto& sentence : corpusSentences(256, seed + round++)) {
            // Putting the space before each sentence but the first leaves none at either end of
            // the text, also where two batches meet.
            if (!text.empty()) text += ' ';
            text += sentence.text;
        }
    }
    return text;
}

}  // namespace vd::speech::test
