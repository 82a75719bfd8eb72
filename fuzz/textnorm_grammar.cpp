// A grammar file as it lies in the grammar folder: read as a gzip member
// and as the OpenFst bytes inside one; a grammar that loads is applied to
// a short text, whose answer must be UTF-8.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include "fuzz/support/FuzzSupport.hpp"
#include "textnorm/fst/engine.hpp"
#include "textnorm/fst/grammar.hpp"

namespace {

void tryGrammar(const vd::textnorm::fst::LoadResult& result) {
    if (const auto* reason = std::get_if<std::string>(&result)) {
        vd::fuzz::checkMessage(*reason, "the refusal of a grammar");
        return;
    }
    const auto& grammar = std::get<std::shared_ptr<const vd::textnorm::fst::Grammar>>(result);
    for (const char* text : {"", "23", "abc", "$5.50 at 3:05 pm"}) {
        const auto answer = vd::textnorm::fst::engine::apply(*grammar, text);
        if (answer && !vd::fuzz::isUtf8(*answer)) vd::fuzz::fail("a grammar's answer that is not UTF-8");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vd::fuzz::prepareProcess();
    const std::span<const std::uint8_t> bytes(data, size);
    tryGrammar(vd::textnorm::fst::load_gz(bytes));
    tryGrammar(vd::textnorm::fst::parse_fst(bytes));
    return 0;
}
