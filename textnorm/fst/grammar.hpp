#pragma once

// The compiled grammars: reading one gzip member of an OpenFst binary
// transducer, and the members of each language, each loaded once from the
// grammar folder on first use.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "textnorm/fst/OpenFst.hpp"

namespace vd::textnorm::fst {

// The largest decompressed member read (the largest known is 33 MB).
inline constexpr std::size_t kMaxMemberBytes = 256u << 20;

// A loaded grammar, or the reason the bytes are none.
using LoadResult = std::variant<std::shared_ptr<const Grammar>, std::string>;

// The transducer of one gzip member: header, symbol tables (read and
// dropped), state records, every count checked against the bytes left
// before anything is allocated for it.
LoadResult load_gz(std::span<const std::uint8_t> member);
// The same for the decompressed OpenFst bytes.
LoadResult parse_fst(std::span<const std::uint8_t> bytes);

// The members shipped beside the library, by name ("en_classify.fst").
enum class Member {
    de_classify,
    en_classify,
    es_classify,
    fr_classify,
    hi_classify,
    ja_classify,
    zh_classify,
    de_verbalize,
    en_verbalize,
    es_verbalize,
    fr_verbalize,
    hi_verbalize,
    ja_verbalize,
    zh_verbalize,
    en_postprocess,
    hi_postprocess,
};
std::string_view memberName(Member member);

// The grammar of MEMBER, loaded on first use from the grammar folder (one
// file per member, its name plus ".gz"). A member that cannot be read or
// parsed is reported once, in one error line naming the file and the
// reason, and stays unavailable (null) for the life of the process;
// concurrent first users wait for the one load.
const Grammar* member(Member member);

// The folder the members are read from: VD_TEXTNORM_GRAMMARS when set;
// else share/vellumox-dadez/textnorm-grammars of the installation that
// holds the library's own file (the program or libvd_textnorm.so), when it
// exists; else the folder textnorm-grammars beside that file.
std::string grammarFolder();

}  // namespace vd::textnorm::fst
