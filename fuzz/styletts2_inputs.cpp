// StyleTTS2's inputs that come from outside: a pronunciation lexicon (the
// downloaded cache file), a text to speak, and the duration logits a
// downloaded model returns. The lexicon loads or gives a bounded UTF-8
// error; any text phonemises into UTF-8 (or fails with phonemizationFailed)
// and cuts into chunks of at most 255 characters whose ids lie in the
// 177-symbol table; any logits give whole durations of at least one frame
// and at most the frame bound in all, or invalidTensorShape, never an
// undefined conversion or a huge alignment.
//
// Parts: lexicon JSON; the text; the logits (a byte of tokens, a byte of
// values per token, then little-endian floats).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "fuzz/support/FuzzSupport.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/StyleTts2.hpp"
#include "speech/TTS/Shared/LexiconAssetCache.hpp"
#include "speech/TTS/Shared/PhonemeChunker.hpp"
#include "speech/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2GlueOps.hpp"
#include "speech/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"
#include "speech/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vd::speech;
    vd::fuzz::prepareProcess();
    const auto parts = vd::fuzz::splitParts(vd::fuzz::asText(data, size));
    const auto part = [&](std::size_t i) { return i < parts.size() ? parts[i] : std::string_view(); };

    const auto folder = vd::fuzz::freshFolder("kokoro");
    vd::fuzz::writeFile(folder / "us_lexicon_cache.json", part(0));
    std::set<std::string> allowed;
    for (const auto& [symbol, id] : StyleTTS2TextCleaner::dictionary()) allowed.insert(symbol);
    LexiconAssetCache cache;
    LexiconAssetCache::Lexicons tables{std::make_shared<const LexiconAssetCache::WordTable>(),
                                       std::make_shared<const LexiconAssetCache::WordTable>()};
    try {
        cache.ensureLoaded(folder, allowed, "us_lexicon_cache.json");
        tables = cache.lexicons();
    } catch (const std::exception& error) {
        vd::fuzz::checkMessage(error.what(), "the lexicon error");
    }

    // The G2P seam spells a word in its lower-case ASCII letters, and knows
    // nothing of the others.
    const StyleTTS2Phonemizer phonemizer(tables.word, tables.caseSensitive, [](const std::string& word) {
        std::optional<std::vector<std::string>> out;
        for (const char c : word)
            if (c >= 'a' && c <= 'z') (out ? *out : out.emplace()).emplace_back(1, c);
        return out;
    });
    const std::string text(part(1));
    try {
        const std::string ipa = phonemizer.phonemize(text);
        if (vd::fuzz::isUtf8(text) && !vd::fuzz::isUtf8(ipa)) vd::fuzz::fail("phonemes that are not UTF-8");
        for (const auto& chunk : PhonemeChunker::chunk(ipa, 255)) {
            if (vd::unicode::characters(chunk).size() > 255) vd::fuzz::fail("a chunk of more than 255 characters");
            const auto ids = StyleTTS2TextCleaner::encode(chunk, true);
            if (ids.size() > 256) vd::fuzz::fail("a chunk whose ids overflow the largest bucket");
            for (const auto id : ids)
                if (id < 0 || id >= StyleTTS2TextCleaner::vocabularySize()) vd::fuzz::fail("an id outside the table");
        }
    } catch (const StyleTTS2Error& error) {
        if (error.code() != StyleTTS2ErrorCode::phonemizationFailed)
            vd::fuzz::fail("an error other than the phonemiser's");
        vd::fuzz::checkMessage(error.what(), "the phonemiser error");
    }

    const std::string_view logits = part(2);
    if (logits.size() < 2) return 0;
    const std::int64_t n = static_cast<unsigned char>(logits[0]);
    const std::int64_t d = static_cast<unsigned char>(logits[1]) % 16;
    vd::ml::MultiArray array({1, n, d}, vd::ml::DataType::float32);
    const std::size_t available = (logits.size() - 2) / sizeof(float);
    float* values = array.dataAs<float>();
    for (std::int64_t i = 0; i < n * d; ++i) {
        const std::size_t k = static_cast<std::size_t>(i) % std::max<std::size_t>(available, 1);
        float v = 0;
        if (available > 0) std::memcpy(&v, logits.data() + 2 + k * sizeof(float), sizeof v);
        values[i] = v;
    }
    try {
        const auto durations = StyleTTS2GlueOps::roundDurations(array);
        long total = 0;
        for (const int frames : durations) {
            if (frames < 1) vd::fuzz::fail("a token of no frame");
            total += frames;
        }
        if (total > StyleTTS2GlueOps::maxTotalFrames) vd::fuzz::fail("more frames than the bound");
        const auto alignment = StyleTTS2GlueOps::buildAlignmentMatrix(durations);
        if (alignment.totalFrames != total) vd::fuzz::fail("an alignment of another length");
    } catch (const StyleTTS2Error& error) {
        if (error.code() != StyleTTS2ErrorCode::invalidTensorShape) vd::fuzz::fail("an error other than the shape's");
        vd::fuzz::checkMessage(error.what(), "the duration error");
    }
    return 0;
}
