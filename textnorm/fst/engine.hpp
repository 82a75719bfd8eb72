#pragma once

// One application of a compiled grammar to a text.

#include <optional>
#include <string>
#include <string_view>

#include "textnorm/fst/OpenFst.hpp"

namespace vd::textnorm::fst::engine {

// The output of GRAMMAR's best path for TEXT, as text (each ill-formed
// UTF-8 sequence becomes U+FFFD); nullopt when the grammar does not accept
// TEXT, when the best path outputs nothing, or on any error inside. The
// grammar is only read: any number of calls may run at once.
std::optional<std::string> apply(const Grammar& grammar, std::string_view text);

}  // namespace vd::textnorm::fst::engine
