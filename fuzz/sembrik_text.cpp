// Text an embedding program hands the Sembrik reader: any bytes are read
// aloud, prepared as a prompt and cut into chunks without an exception, and
// what comes out is well-formed UTF-8 with single spaces between words.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support/FuzzSupport.hpp"
#include "speech/PocketTts.hpp"

namespace {

// One token per byte, so every input has a tokenization; "." "!" "?" end
// sentences.
class ByteTokenizer : public vd::speech::SembrikChunkTokenizer {
public:
    std::vector<int> encode(const std::string& text) const override {
        return std::vector<int>(reinterpret_cast<const unsigned char*>(text.data()),
                                reinterpret_cast<const unsigned char*>(text.data()) + text.size());
    }
    std::string decode(std::span<const int> ids) const override {
        std::string text;
        for (const int id : ids) text.push_back(static_cast<char>(id));
        return text;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vd::speech;
    vd::fuzz::prepareProcess();
    const std::string_view text = vd::fuzz::asText(data, size);

    const std::string spoken = SembrikTextNormalizer::normalize(text);
    if (!vd::fuzz::isUtf8(spoken)) vd::fuzz::fail("the spoken form is not UTF-8");
    // Closing double quotes are stripped after the spaces are settled, so
    // the one space that stood before them may end the text ('a "' and
    // 'a »' read 'a '); a space never starts it and never doubles.
    std::string_view settled = spoken;
    if (settled.ends_with(' ')) settled.remove_suffix(1);
    if (settled.starts_with(' ') || settled.ends_with(' ') || settled.find("  ") != std::string::npos) {
        vd::fuzz::fail("the spoken form has stray spaces");
    }
    const auto prompt = SembrikTextNormalizer::prepareTextPrompt(spoken);
    if (!vd::fuzz::isUtf8(prompt.text)) vd::fuzz::fail("the prompt is not UTF-8");
    if (prompt.framesAfterEos != 1 && prompt.framesAfterEos != 3) vd::fuzz::fail("frames after the end out of range");

    // Byte tokens decode to exactly what they encode: the chunks, spaces
    // aside, hold the whole prompt once.
    const ByteTokenizer tokenizer;
    const auto withoutSpaces = [](std::string_view s) {
        std::string out;
        for (const char c : s) {
            if (c != ' ') out.push_back(c);
        }
        return out;
    };
    std::string joined;
    for (const auto& chunk : SembrikTextChunker::chunk(text, tokenizer, 16)) joined += withoutSpaces(chunk);
    if (joined != withoutSpaces(prompt.text)) vd::fuzz::fail("the chunks do not hold the prompt");
    return 0;
}
