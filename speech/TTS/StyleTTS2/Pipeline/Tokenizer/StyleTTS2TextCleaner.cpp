/*
 * Turns text into the ids the text encoder reads, using two tables that are each built on first
 * use. A symbol's place in symbols() is its id, dictionary() inverts that list, and encode() looks
 * characters up in it, so reordering the symbol strings renumbers the ids.
 */
#include "speech/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"

#include "platform/text/UnicodeText.hpp"

namespace vd::speech::StyleTTS2TextCleaner {

const std::vector<std::string>& symbols() {
    static const std::vector<std::string> table = [] {
        std::vector<std::string> out{padSymbol};
        // The pad holds id 0, so punctuation takes 1 to 16, the letters 17 to 68 and IPA starts at
        // 69; "a" is 17 + 26 = 43.
        for (const char* part : {punctuation, letters, ipaLetters}) {
            for (auto& character : vd::unicode::characters(part)) out.push_back(std::move(character));
        }
        return out;
    }();
    return table;
}

const std::map<std::string, std::int32_t, std::less<>>& dictionary() {
    static const std::map<std::string, std::int32_t, std::less<>> table = [] {
        std::map<std::string, std::int32_t, std::less<>> out;
        const auto& all = symbols();
        for (std::size_t i = 0; i < all.size(); ++i) out[all[i]] = static_cast<std::int32_t>(i);
        return out;
    }();
    return table;
}

int vocabularySize() { return static_cast<int>(symbols().size()); }

std::vector<std::int32_t> encode(const std::string& text, bool prependPad) {
    const auto characters = vd::unicode::characters(text);
    std::vector<std::int32_t> ids;
    ids.reserve(characters.size() + (prependPad ? 1 : 0));
    if (prependPad) ids.push_back(0);
    const auto& table = dictionary();
    for (const auto& character : characters) {
        // A literal "$" in the text is found here too and gives 0, the same id as the pad.
        if (const auto it = table.find(character); it != table.end()) ids.push_back(it->second);
    }
    return ids;
}

}  // namespace vd::speech::StyleTTS2TextCleaner
