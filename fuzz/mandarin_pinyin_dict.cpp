// The two Mandarin pinyin files ("pinyin_single.bin", "pinyin_phrases.bin")
// over hostile bytes: each parses to a table or fails with a bounded UTF-8
// LoadError; a parsed table written back and parsed again is the same
// table; and the front end built on whatever parsed phonemises a text into
// well-formed UTF-8 or fails with its own error.
//
// Parts: singles bytes; phrases bytes; the text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/FuzzSupport.hpp"
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vd::speech;
    vd::fuzz::prepareProcess();
    const auto parts = vd::fuzz::splitParts(vd::fuzz::asText(data, size));
    const auto part = [&](std::size_t i) { return i < parts.size() ? parts[i] : std::string_view(); };

    MandarinPinyinDict::Singles singles;
    MandarinPinyinDict::Phrases phrases;
    try {
        singles = MandarinPinyinDict::parseSingles(part(0));
        if (MandarinPinyinDict::parseSingles(MandarinPinyinDict::encoded(singles)) != singles)
            vd::fuzz::fail("singles written back read differently");
    } catch (const MandarinPinyinDict::LoadError& e) {
        vd::fuzz::checkMessage(e.what(), "singles error");
    }
    try {
        phrases = MandarinPinyinDict::parsePhrases(part(1));
        if (MandarinPinyinDict::parsePhrases(MandarinPinyinDict::encoded(phrases)) != phrases)
            vd::fuzz::fail("phrases written back read differently");
    } catch (const MandarinPinyinDict::LoadError& e) {
        vd::fuzz::checkMessage(e.what(), "phrases error");
    }
    const MandarinG2P g2p(MandarinPinyinDict(std::move(phrases), std::move(singles)), std::nullopt);
    try {
        const auto text = parts.size() > 2 ? part(2) : std::string_view("银行行长说：你好，世界！");
        if (!vd::fuzz::isUtf8(g2p.phonemize(text))) vd::fuzz::fail("phonemes that are not UTF-8");
    } catch (const KokoroAneError& e) {
        vd::fuzz::checkMessage(e.what(), "front end error");
    }
    return 0;
}
