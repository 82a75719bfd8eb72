#pragma once

// The grammar driver: the classify grammar tags a text as tokens, each
// token is serialised in its admissible field orders until the verbalize
// grammar speaks one, the spoken tokens are joined, post-processed where
// the language has a grammar for it, and spaced around punctuation as the
// input was.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "textnorm/fst/OpenFst.hpp"

namespace vd::textnorm::fst {

// A parsed field: a quoted text, a braced group of fields, or the marker
// "preserve_order". Fields live in one list; groups refer to their fields
// by index.
struct Val {
    enum class Kind { Text, Group, PreserveOrder };
    Kind kind = Kind::Text;
    std::string text;                   // Text
    std::vector<std::size_t> children;  // Group: indexes into TagParser::Parsed::fields
};

struct Field {
    std::string name;
    Val value;
};

class TagParser {
public:
    // Tagged tokens nested deeper than this are no token any grammar
    // speaks; they are dropped.
    static constexpr std::size_t kMaxDepth = 64;

    struct Parsed {
        std::vector<Field> fields;        // every field, top-level and nested
        std::vector<std::size_t> tokens;  // the top-level fields, in order
        std::vector<std::size_t> depths;  // per token, its deepest nesting of groups
    };

    explicit TagParser(std::string_view text) : text_(text) {}
    // Parses fields from the read position until the syntax stops them,
    // with an explicit stack (any nesting costs no call depth).
    Parsed fields();

private:
    void skipBlanks();
    std::string_view text_;
    std::size_t at_ = 0;
};

namespace driver {

// More candidates than this for one token (8! orders) are not tried: the
// token is dropped.
inline constexpr std::size_t kMaxCandidates = 40320;

// The number of serialisations of the token FIELD (a field of PARSED),
// kMaxCandidates + 1 when there are more.
std::size_t candidateCount(const TagParser::Parsed& parsed, std::size_t field);
// Serialisation number INDEX of the one-field list holding FIELD, in the
// order of every ordering of each list (field order kept where a list
// holds "preserve_order"), the first field varying slowest.
std::string candidate(const TagParser::Parsed& parsed, std::size_t field, std::size_t index);
// Every serialisation, in that order (for lists with few candidates).
std::vector<std::string> permute(const TagParser::Parsed& parsed, std::size_t field);
// Every ordering of N elements as index lists, lexicographically.
std::vector<std::vector<std::size_t>> perms(std::size_t n);

// The punctuation spacing of the spoken text made to follow the input's.
std::string post_process_punct(std::string_view input, std::string_view spoken);

// The spoken form of TEXT; the text itself when CLASSIFY rejects it.
std::string normalize(const Grammar& classify, const Grammar& verbalize, const Grammar* post, std::string_view text,
                      std::string_view joiner);

}  // namespace driver

// The entry points of the seven languages: nullopt only when one of the
// language's grammars cannot be loaded.
namespace de {
std::optional<std::string> normalize(std::string_view text);
}
namespace en {
std::optional<std::string> normalize(std::string_view text);
}
namespace es {
std::optional<std::string> normalize(std::string_view text);
}
namespace fr {
std::optional<std::string> normalize(std::string_view text);
}
namespace hi {
std::optional<std::string> normalize(std::string_view text);
}
namespace ja {
std::optional<std::string> normalize(std::string_view text);
}
namespace zh {
std::optional<std::string> normalize(std::string_view text);
}

// The entry point of a two-byte language code, or null for any other code.
using LanguageEntry = std::optional<std::string> (*)(std::string_view);
LanguageEntry languageEntry(std::string_view code);

}  // namespace vd::textnorm::fst
