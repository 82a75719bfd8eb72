// Written text as a speech synthesiser's front end hands it to the
// normalizer's C interface: both written-to-spoken entry points. An answer
// must be NULL exactly for invalid UTF-8, and valid UTF-8 otherwise.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/support/FuzzSupport.hpp"
#include "textnorm/textnorm.h"

namespace {

void checkAnswer(char* answer, bool valid, const char* entry) {
    if ((answer == nullptr) == valid)
        vd::fuzz::fail(std::string(entry) + (valid ? " gave NULL" : " read invalid UTF-8"));
    if (answer == nullptr) return;
    if (!vd::fuzz::isUtf8(answer)) vd::fuzz::fail(std::string(entry) + " gave an answer that is not UTF-8");
    nemo_free_string(answer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vd::fuzz::prepareProcess();
    const std::string_view bytes = vd::fuzz::asText(data, size);
    const std::string text(bytes.substr(0, bytes.find('\0')));
    const bool valid = vd::fuzz::isUtf8(text);
    checkAnswer(nemo_tn_normalize_sentence(text.c_str()), valid, "nemo_tn_normalize_sentence");
    checkAnswer(nemo_tn_normalize(text.c_str()), valid, "nemo_tn_normalize");
    return 0;
}
