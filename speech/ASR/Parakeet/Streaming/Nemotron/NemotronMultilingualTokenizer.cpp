/*
 * Joins the pieces of the emitted ids into one string, keeping tag ids out of it, and only then
 * cleans up markers and spacing, because a run of spaces can span two pieces. The first tag with a
 * piece supplies the language. The reverse lookup searches the tag ids for the one whose piece
 * spells a language.
 */
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.hpp"

namespace vd::speech {

namespace {

// Runs of two or more spaces become one; other white space is left alone.
std::string collapseSpaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // A space is dropped only after a kept space, so the first of each run stays: "a", three
        // spaces, "b" gives "a b".
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out.push_back(c);
    }
    return out;
}

}  // namespace

NemotronMultilingualTokenizer::NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath,
                                                             std::set<std::int64_t> langTagTokenIds)
    : base_(vocabPath), langTagTokenIds_(std::move(langTagTokenIds)) {}

NemotronMultilingualDecoded NemotronMultilingualTokenizer::decode(const std::vector<std::int64_t>& ids) const {
    NemotronMultilingualDecoded decoded;
    std::string joined;
    for (const auto id : ids) {
        const auto piece = base_.piece(id);
        if (langTagTokenIds_.contains(id)) {
            // A tag never reaches the text; the first one with a piece names
            // the language.
            if (!decoded.detectedLanguage && piece) decoded.detectedLanguage = stripAngleBrackets(*piece);
            continue;
        }
        if (piece) joined += *piece;
    }
    decoded.text = collapseSpaces(Tokenizer::trimHorizontalWhitespace(Tokenizer::replaceWordMarkers(joined)));
    return decoded;
}

std::optional<std::int64_t> NemotronMultilingualTokenizer::langTagTokenId(std::string_view language) const {
    const std::string tag = "<" + std::string(language) + ">";
    for (const auto id : langTagTokenIds_) {
        // An id without a piece compares unequal; the set is ordered, so the lowest matching id
        // wins.
        if (base_.piece(id) == tag) return id;
    }
    return std::nullopt;
}

std::string NemotronMultilingualTokenizer::stripAngleBrackets(std::string_view text) {
    // The size test also keeps front() and back() off empty text.
    if (text.size() > 1 && text.front() == '<' && text.back() == '>')
        return std::string(text.substr(1, text.size() - 2));
    return std::string(text);
}

}  // namespace vd::speech
