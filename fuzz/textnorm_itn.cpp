// Spoken text as any host hands it to the normalizer's C interface: every
// spoken-to-written entry point, with the input also taught as a rule. An
// answer must be NULL exactly for invalid UTF-8, and valid UTF-8 otherwise.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/support/FuzzSupport.hpp"
#include "textnorm/textnorm.h"

namespace {

void checkAnswer(char* answer, bool valid, const char* entry) {
    if (answer == nullptr) {
        if (valid) vd::fuzz::fail(std::string(entry) + " gave NULL for valid UTF-8");
        return;
    }
    if (!valid) vd::fuzz::fail(std::string(entry) + " answered invalid UTF-8");
    if (!vd::fuzz::isUtf8(answer)) vd::fuzz::fail(std::string(entry) + " gave an answer that is not UTF-8");
    nemo_free_string(answer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vd::fuzz::prepareProcess();
    // The first byte picks the options; the rest is the text, up to a NUL.
    const std::uint8_t options = size > 0 ? data[0] : 0;
    const std::string_view bytes = vd::fuzz::asText(size > 0 ? data + 1 : data, size > 0 ? size - 1 : 0);
    const std::string text(bytes.substr(0, bytes.find('\0')));
    const bool valid = vd::fuzz::isUtf8(text);

    checkAnswer(nemo_normalize(text.c_str()), valid, "nemo_normalize");
    checkAnswer(nemo_normalize_sentence(text.c_str()), valid, "nemo_normalize_sentence");
    checkAnswer(nemo_normalize_sentence_with_options(text.c_str(), options & 1, (options >> 1) & 31, options & 64),
                valid, "nemo_normalize_sentence_with_options");

    if (options & 128) {
        nemo_add_rule(text.c_str(), "rule");
        checkAnswer(nemo_normalize(text.c_str()), valid, "nemo_normalize with a rule");
        if (nemo_remove_rule(text.c_str()) != (valid ? 1 : 0)) vd::fuzz::fail("a rule added was not removed once");
        if (nemo_rule_count() != 0) vd::fuzz::fail("rules left after removal");
    }
    return 0;
}
