/*
 * Loads, writes back and applies the tables that tag each character of a text as beginning,
 * continuing or ending a word or standing alone. The table constructor checks sizes before it
 * reads a value, and encoded() writes the same layout, so its output can be parsed again.
 * segment() runs forward over the characters keeping one row of scores and a table of best
 * predecessors, walks that table backwards to recover the tags, then cuts the text by them. The
 * state numbers 0 to 3 index table rows, score rows and the predecessor table alike, so their
 * order must stay the same in all of them.
 */
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmm.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <sstream>

#include "platform/paths/Files.hpp"
#include "platform/text/Text.hpp"
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"

namespace vd::speech {

namespace {

using Row = MandarinJiebaHmmTables::Row;
using LoadError = MandarinJiebaHmmTables::LoadError;

// Starts at the highest byte so that the lowest ends up in the low bits. The cast to an unsigned
// byte keeps values from 0x80 up from sign-extending over the others. Nothing checks the range
// here: the caller must have four bytes left at this offset.
std::uint32_t u32At(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

double floatAt(std::string_view bytes, std::size_t at) { return std::bit_cast<float>(u32At(bytes, at)); }

void appendU32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Values that came from a file survive this narrowing unchanged, as they were floats to begin
// with; tables built from doubles may be rounded.
void appendFloat(std::string& out, double value) {
    appendU32(out, std::bit_cast<std::uint32_t>(static_cast<float>(value)));
}

LoadError wrongSize(const char* what, std::size_t expected, std::size_t actual) {
    return LoadError(LoadError::Code::wrongSize, std::string("Jieba HMM table ") + what + " has size " +
                                                     std::to_string(actual) + " bytes, expected " +
                                                     std::to_string(expected));
}

LoadError truncated(const std::string& what) {
    return LoadError(LoadError::Code::truncated, "Jieba HMM table " + what + " is truncated");
}

// Indexed by the state being entered. The order within a pair matters: segment() replaces its
// choice only for a strictly better score, so the first one listed wins a tie.
constexpr std::array<std::array<std::uint8_t, 2>, 4> kAllowedPredecessors = {{
    {2, 3},  // begin after end or single
    {1, 0},  // middle after middle or begin
    {0, 1},  // end after begin or middle
    {3, 2},  // single after single or end
}};

}  // namespace

MandarinJiebaHmmTables::MandarinJiebaHmmTables(Row start, std::array<Row, 4> trans, Emissions emit)
    : start_(start), trans_(trans), emit_(std::move(emit)) {}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(std::string_view startData, std::string_view transData,
                                               std::string_view emitData) {
    if (startData.size() != 16) throw wrongSize("start", 16, startData.size());
    if (transData.size() != 64) throw wrongSize("trans", 64, transData.size());
    // An empty emission file passes this check and gives a table with no entries.
    if (emitData.size() % 20 != 0) throw truncated("emit (size not a multiple of 20)");
    for (std::size_t s = 0; s < 4; ++s) start_[s] = floatAt(startData, 4 * s);
    // Rows are the state left, columns the state entered: the step from single (3) to begin (0) is
    // read at byte 16 * 3 + 0 = 48.
    for (std::size_t from = 0; from < 4; ++from)
        for (std::size_t to = 0; to < 4; ++to) trans_[from][to] = floatAt(transData, 16 * from + 4 * to);
    emit_.reserve(emitData.size() / 20);
    for (std::size_t at = 0; at < emitData.size(); at += 20) {
        const auto scalar = u32At(emitData, at);
        // Surrogates and values above U+10FFFF can't come out of decoded text, so such a record
        // means damaged data.
        if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
            std::ostringstream hex;
            hex << std::hex << scalar;
            throw truncated("emit codepoint U+" + hex.str());
        }
        // If a scalar appears twice, the later record replaces the earlier one.
        emit_.insert_or_assign(scalar, Row{floatAt(emitData, at + 4), floatAt(emitData, at + 8),
                                           floatAt(emitData, at + 12), floatAt(emitData, at + 16)});
    }
}

MandarinJiebaHmmTables MandarinJiebaHmmTables::load(const std::filesystem::path& directory) {
    const auto start = paths::readFile(directory / "jieba_hmm_start.bin");
    const auto trans = paths::readFile(directory / "jieba_hmm_trans.bin");
    const auto emit = paths::readFile(directory / "jieba_hmm_emit.bin");
    // The tables keep numbers and no views, so the three buffers may go once the constructor
    // returns.
    return MandarinJiebaHmmTables(start, trans, emit);
}

MandarinJiebaHmmTables::Encoded MandarinJiebaHmmTables::encoded() const {
    Encoded out;
    for (const double value : start_) appendFloat(out.start, value);
    for (const auto& row : trans_)
        for (const double value : row) appendFloat(out.trans, value);
    std::vector<std::uint32_t> keys;
    keys.reserve(emit_.size());
    for (const auto& entry : emit_) keys.push_back(entry.first);
    // The map has no defined order; sorting makes equal tables encode to equal bytes.
    std::sort(keys.begin(), keys.end());
    out.emit.reserve(keys.size() * 20);
    for (const auto key : keys) {
        appendU32(out.emit, key);
        for (const double value : emit_.at(key)) appendFloat(out.emit, value);
    }
    return out;
}

std::vector<std::string> MandarinJiebaHmm::segment(std::string_view text) const {
    const auto bounds = mandarinCharacterBoundaries(text);
    // There is one more offset than there are characters: character t spans bounds[t] up to
    // bounds[t + 1].
    const std::size_t n = bounds.size() - 1;
    if (n == 0) return {};
    if (n == 1) return {std::string(text)};

    constexpr double negativeInfinity = -std::numeric_limits<double>::infinity();
    // Scores have to stay doubles: two unknown characters already sum to -6.28e38, which a float
    // can't hold.
    const Row unknown = {MandarinJiebaHmmTables::unknownCharLogProb, MandarinJiebaHmmTables::unknownCharLogProb,
                         MandarinJiebaHmmTables::unknownCharLogProb, MandarinJiebaHmmTables::unknownCharLogProb};
    const auto emission = [&](std::size_t t) -> const Row& {
        // Only a one-scalar character can have an entry.
        const auto character = text.substr(bounds[t], bounds[t + 1] - bounds[t]);
        const auto scalar = text::codePointAt(character, 0);
        if (!scalar || scalar->second != character.size()) return unknown;
        const auto found = tables_.emit().find(scalar->first);
        return found == tables_.emit().end() ? unknown : found->second;
    };

    const auto& start = tables_.start();
    const auto& trans = tables_.trans();
    // Only the last step's scores are needed to take the next: megabytes of
    // text keep one row of scores, not one per character.
    std::vector<std::array<std::uint8_t, 4>> back(n);
    const Row& first = emission(0);
    // A text can't open in the middle or at the end of a word, so those two states start out
    // impossible.
    Row score = {start[0] + first[0], negativeInfinity, negativeInfinity, start[3] + first[3]};
    for (std::size_t t = 1; t < n; ++t) {
        const Row& e = emission(t);
        Row next;
        for (std::size_t s = 0; s < 4; ++s) {
            double best = negativeInfinity;
            // Preset so that a valid state is stored even when both predecessors are impossible
            // and no candidate beats negative infinity.
            std::uint8_t bestFrom = kAllowedPredecessors[s][0];
            for (const auto p : kAllowedPredecessors[s]) {
                const double candidate = (score[p] + trans[p][s]) + e[s];
                if (candidate > best) {
                    best = candidate;
                    bestFrom = p;
                }
            }
            next[s] = best;
            back[t][s] = bestFrom;
        }
        // Replaced only after all four states are done, since each of them reads the previous
        // step's scores.
        score = next;
    }
    std::vector<std::uint8_t> states(n);
    // The last character has to close a word, so only end and single compete, and a tie goes to
    // end. With two characters, the first unknown, ordinary log probabilities vanish beside
    // -3.14e38, both scores are equal and the pair stays one word.
    states[n - 1] = score[2] >= score[3] ? 2 : 3;
    // back[t][s] names the state at t - 1 that led to s at t, so row 0 is never read.
    for (std::size_t t = n - 1; t > 0; --t) states[t - 1] = back[t][states[t]];

    std::vector<std::string> words;
    std::size_t wordStart = 0;
    for (std::size_t k = 0; k < n; ++k) {
        // States 0, 2, 3 over three characters give two words: the first two characters together,
        // then the third alone.
        if (states[k] == 2 || states[k] == 3) {
            const std::size_t from = states[k] == 3 ? k : wordStart;
            if (states[k] == 3 && wordStart < k)
                // A word left open before a single stays whole before it.
                words.emplace_back(text.substr(bounds[wordStart], bounds[k] - bounds[wordStart]));
            words.emplace_back(text.substr(bounds[from], bounds[k + 1] - bounds[from]));
            wordStart = k + 1;
        }
    }
    if (wordStart < n) words.emplace_back(text.substr(bounds[wordStart]));
    return words;
}

}  // namespace vd::speech
