/*
 * Turns IPA text into the ids that the encoder takes. The four strings are joined into one list
 * whose positions are the ids; a map built from it once serves sequence(), and intersperse() then
 * puts blanks around the ids. Inserting a symbol or reordering the strings shifts the ids that
 * follow.
 */
#include "speech/TTS/Lorvane/Pipeline/LorvaneSymbols.hpp"

#include <unordered_map>

#include "platform/text/Text.hpp"

namespace vd::speech::LorvaneSymbols {
namespace {

// The same four strings as the StyleTTS2 table, taken here by scalar.
constexpr std::string_view kPad = "_";
// Ids run on from part to part: the pad is 0, these marks take 1 to 16, the letters 17 to 68 and
// the IPA scalars 69 to 177.
constexpr std::string_view kPunctuation = ";:,.!?\u00A1\u00BF\u2014\u2026\"\u00AB\u00BB\u201C\u201D ";
constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kIpaLetters =
    "\u0251\u0250\u0252\u00E6\u0253\u0299\u03B2\u0254\u0255\u00E7\u0257\u0256\u00F0\u02A4\u0259\u0258\u025A\u025B"
    "\u025C\u025D\u025E\u025F\u0284\u0261\u0260\u0262\u029B\u0266\u0267\u0127\u0265\u029C\u0268\u026A\u029D\u026D"
    "\u026C\u026B\u026E\u029F\u0271\u026F\u0270\u014B\u0273\u0272\u0274\u00F8\u0275\u0278\u03B8\u0153\u0276\u0298"
    "\u0279\u027A\u027E\u027B\u0280\u0281\u027D\u0282\u0283\u0288\u02A7\u0289\u028A\u028B\u2C71\u028C\u0263\u0264"
    "\u028D\u03C7\u028E\u028F\u0291\u0290\u0292\u0294\u02A1\u0295\u02A2\u01C0\u01C1\u01C2\u01C3\u02C8\u02CC\u02D0"
    "\u02D1\u02BC\u02B4\u02B0\u02B1\u02B2\u02B7\u02E0\u02E4\u02DE\u2193\u2191\u2192\u2197\u2198'\u0329'\u1D7B";

const std::unordered_map<char32_t, std::int32_t>& scalarToId() {
    static const std::unordered_map<char32_t, std::int32_t> map = [] {
        std::unordered_map<char32_t, std::int32_t> out;
        const auto& list = symbols();
        // Assignment lets a repeated scalar overwrite its earlier id; with emplace the apostrophe
        // would keep 174 in place of 176.
        for (std::size_t i = 0; i < list.size(); ++i) out[list[i]] = static_cast<std::int32_t>(i);
        return out;
    }();
    return map;
}

}  // namespace

const std::vector<char32_t>& symbols() {
    static const std::vector<char32_t> list = [] {
        std::vector<char32_t> out;
        for (const auto part : {kPad, kPunctuation, kLetters, kIpaLetters}) {
            for (const char32_t c : vd::text::codePoints(part)) out.push_back(c);
        }
        return out;
    }();
    return list;
}

std::vector<std::int32_t> sequence(std::string_view text) {
    const auto& map = scalarToId();
    std::vector<std::int32_t> out;
    for (const char32_t c : vd::text::codePoints(text)) {
        // A digit, for example, has no id: "a1b" gives 43, 44.
        if (const auto it = map.find(c); it != map.end()) out.push_back(it->second);
    }
    return out;
}

std::vector<std::int32_t> intersperse(std::span<const std::int32_t> ids) {
    // Starting from zeros, only the odd places need filling: 43, 44 becomes 0, 43, 0, 44, 0.
    std::vector<std::int32_t> out(ids.size() * 2 + 1, 0);
    for (std::size_t i = 0; i < ids.size(); ++i) out[2 * i + 1] = ids[i];
    return out;
}

}  // namespace vd::speech::LorvaneSymbols
