/*
 * Locates the grammar files, unpacks them and turns their bytes into Grammar objects kept for
 * later calls. The cached way in is member(): its first call for a value goes through loadMember,
 * which builds the path from grammarFolder() and memberName(), reads the file and passes it to
 * load_gz, which inflates it for parse_fst. Failures in those two come back as text in a
 * LoadResult; loadMember logs the reason and leaves a null pointer in the slot. The slot table is
 * shared between threads and filled under std::call_once.
 */
#include "textnorm/fst/grammar.hpp"

#include <dlfcn.h>

#include <array>
#include <bit>
#include <limits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/compression/Inflate.hpp"
#include "platform/sys/Logger.hpp"
#include "platform/text/Text.hpp"

namespace vd::textnorm::fst {
namespace {

constexpr std::int32_t kFstMagic = 2125659606;
constexpr std::int32_t kSymbolTableMagic = 2125658996;
// A 4-byte final weight and an 8-byte arc count; the arcs follow separately, so this is the least
// a state can take.
constexpr std::size_t kStateRecordBytes = 12;
constexpr std::size_t kArcBytes = 16;

// Little-endian fields of a buffer, every read checked against its end.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t left() const { return bytes_.size() - at_; }

    // A failed read leaves both VALUE and the position untouched. The copy uses memcpy because
    // strings of any length come before the fields, so a field may start at an unaligned address.
    template <typename T>
    bool read(T& value) {
        if (left() < sizeof(T)) return false;
        std::memcpy(&value, bytes_.data() + at_, sizeof(T));  // the host is little-endian, as the files are
        at_ += sizeof(T);
        return true;
    }

    // A 32-bit length, then that many bytes without a terminator. The sign is tested before the
    // cast, which would turn -1 into a huge size. A failure can leave the position past the
    // length, so callers give up instead of retrying.
    bool readString(std::string& value) {
        std::int32_t length = 0;
        if (!read(length) || length < 0 || static_cast<std::size_t>(length) > left()) return false;
        value.assign(reinterpret_cast<const char*>(bytes_.data() + at_), static_cast<std::size_t>(length));
        at_ += static_cast<std::size_t>(length);
        return true;
    }

    bool skip(std::size_t n) {
        if (n > left()) return false;
        at_ += n;
        return true;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

static_assert(std::endian::native == std::endian::little, "the grammar files are little-endian");

// A symbol table is read to be passed over: the grammars' labels are bytes.
const char* skipSymbolTable(Reader& in) {
    // Returns null on success, else a fixed reason. On success IN stands just after the table,
    // where parse_fst expects the next table or the first state.
    std::int32_t magic = 0;
    std::string name;
    std::int64_t available = 0;
    std::int64_t size = 0;
    if (!in.read(magic) || magic != kSymbolTableMagic) return "a symbol table without its magic number";
    if (!in.readString(name) || !in.read(available) || !in.read(size)) return "a truncated symbol table";
    // Each entry takes at least a length and a key.
    if (size < 0 || static_cast<std::uint64_t>(size) > in.left() / 12) return "a symbol count the bytes cannot hold";
    std::string symbol;
    for (std::int64_t i = 0; i < size; ++i) {
        std::int64_t key = 0;
        if (!in.readString(symbol) || !in.read(key)) return "a truncated symbol table";
    }
    return nullptr;
}

// A text of the file, quoted in a reason: whole characters only, each
// ill-formed byte as U+FFFD, at most 32 bytes.
std::string shown(const std::string& text) {
    return vd::text::excerpt(vd::text::encodeUtf8(*vd::text::decodeUtf8(text, true)), 32);
}

// Positive infinity passes: in OpenFst's standard arcs it is the weight of "no path", which a
// state that is not final carries. NaN and negative infinity are not valid weights there.
bool usableWeight(float w) { return !std::isnan(w) && w != -std::numeric_limits<float>::infinity(); }

}  // namespace

LoadResult parse_fst(std::span<const std::uint8_t> bytes) {
    Reader in(bytes);
    std::int32_t magic = 0;
    if (!in.read(magic) || magic != kFstMagic) return std::string("not an OpenFst binary (wrong magic number)");
    std::string fstType;
    std::string arcType;
    if (!in.readString(fstType)) return std::string("a truncated header");
    // The two type names are checked before the later fields are read, because the layout of
    // states and arcs depends on them.
    if (fstType != "vector") return "fst type \"" + shown(fstType) + "\" instead of \"vector\"";
    if (!in.readString(arcType)) return std::string("a truncated header");
    if (arcType != "standard") return "arc type \"" + shown(arcType) + "\" instead of \"standard\"";
    std::int32_t version = 0;
    std::int32_t flags = 0;
    std::uint64_t properties = 0;
    std::int64_t start = 0;
    std::int64_t states = 0;
    std::int64_t arcsTotal = 0;
    if (!in.read(version) || !in.read(flags) || !in.read(properties) || !in.read(start) || !in.read(states) ||
        !in.read(arcsTotal))
        return std::string("a truncated header");
    if (version < 2) return "version " + std::to_string(version) + ", below 2";
    if (flags < 0 || flags > 7) return "header flags " + std::to_string(flags) + ", above 7";
    // Bit 0 announces an input symbol table and bit 1 an output one, stored in that order. With
    // flags 3 both must be passed over, or the state records would be read from the wrong place.
    if ((flags & 1) != 0)
        if (const char* error = skipSymbolTable(in)) return std::string(error);
    if ((flags & 2) != 0)
        if (const char* error = skipSymbolTable(in)) return std::string(error);
    // Dividing the bytes left avoids a product that could overflow: 1200 bytes hold at most 100
    // records, so a count of 101 stops here, before the builder is sized by it.
    if (states < 0 || static_cast<std::uint64_t>(states) > in.left() / kStateRecordBytes)
        return "a state count (" + std::to_string(states) + ") the bytes cannot hold";
    // OpenFst writes -1 for "no start state". In a file of zero states it is the only value that
    // passes.
    if (start < -1 || start >= states) return "start state " + std::to_string(start) + " out of range";

    GrammarBuilder builder(static_cast<std::size_t>(states));
    for (std::int64_t s = 0; s < states; ++s) {
        float finalWeight = 0;
        std::int64_t arcs = 0;
        if (!in.read(finalWeight) || !in.read(arcs)) return "state " + std::to_string(s) + " truncated";
        if (!usableWeight(finalWeight)) return "state " + std::to_string(s) + " has an unusable final weight";
        if (arcs < 0 || static_cast<std::uint64_t>(arcs) > in.left() / kArcBytes)
            return "an arc count (" + std::to_string(arcs) + ") the bytes cannot hold";
        builder.setState(static_cast<std::size_t>(s), finalWeight, static_cast<std::size_t>(arcs));
        for (std::int64_t a = 0; a < arcs; ++a) {
            std::int32_t ilabel = 0;
            std::int32_t olabel = 0;
            float weight = 0;
            std::int32_t next = 0;
            // These four results can be ignored: the check on the arc count already proved that 16
            // bytes are left for each arc.
            in.read(ilabel);
            in.read(olabel);
            in.read(weight);
            in.read(next);
            if (ilabel < 0 || ilabel > 255 || olabel < 0 || olabel > 255)
                return "a label outside 0 to 255 in state " + std::to_string(s);
            if (!usableWeight(weight)) return "an unusable arc weight in state " + std::to_string(s);
            // Compared with the full state count and not with s, since an arc may lead to a state
            // whose record comes later.
            if (next < 0 || next >= states)
                return "an arc to a state that does not exist (" + std::to_string(next) + ")";
            builder.addArc(static_cast<std::size_t>(s), ilabel, olabel, weight, static_cast<std::size_t>(next));
        }
    }
    // A count that is too small passes the checks above; the leftover bytes reveal it.
    if (in.left() != 0) return std::string("bytes after the last state");
    std::string error;
    auto grammar = builder.finish(start, properties, error);
    if (!grammar) return error;
    return std::shared_ptr<const Grammar>(std::move(grammar));
}

LoadResult load_gz(std::span<const std::uint8_t> member) {
    std::vector<std::uint8_t> bytes;
    try {
        bytes = compression::inflate(member, compression::Framing::gzip, kMaxMemberBytes);
    } catch (const compression::InflateError& error) {
        return std::string("not valid gzip: ") + error.what();
    }
    return parse_fst(bytes);
}

std::string_view memberName(Member member) {
    // Indexed by the enum's value, so the order here must match Member exactly, and a new member
    // needs its name at the same position.
    static constexpr std::string_view kNames[] = {
        "de_classify.fst",  "en_classify.fst",  "es_classify.fst",    "fr_classify.fst",
        "hi_classify.fst",  "ja_classify.fst",  "zh_classify.fst",    "de_verbalize.fst",
        "en_verbalize.fst", "es_verbalize.fst", "fr_verbalize.fst",   "hi_verbalize.fst",
        "ja_verbalize.fst", "zh_verbalize.fst", "en_postprocess.fst", "hi_postprocess.fst"};
    return kNames[static_cast<std::size_t>(member)];
}

std::string grammarFolder() {
    namespace fs = std::filesystem;
    // An empty variable counts as unset. The folder is returned as given, without a test that it
    // exists.
    if (const char* folder = std::getenv("VD_TEXTNORM_GRAMMARS"); folder != nullptr && *folder != '\0') return folder;
    Dl_info info{};
    // The file this function was linked into: the program, or the shared library.
    if (dladdr(reinterpret_cast<const void*>(&grammarFolder), &info) == 0 || info.dli_fname == nullptr) return {};
    std::error_code error;
    fs::path own = fs::weakly_canonical(fs::path(info.dli_fname), error);
    if (error) own = info.dli_fname;
    const fs::path beside = own.parent_path();
    // Climbs to the nearest bin, lib, lib64 or libexec. For a library in /opt/x/lib/sub it passes
    // sub, stops at lib and looks under /opt/x/share. If the folder is missing there, the break
    // ends the climb and the one beside the file is returned.
    for (fs::path p = beside; !p.empty() && p != p.root_path(); p = p.parent_path()) {
        const std::string name = p.filename().string();
        if (name == "bin" || name == "lib" || name == "lib64" || name == "libexec") {
            const fs::path installed = p.parent_path() / "share" / "vellumox-dadez" / "textnorm-grammars";
            if (fs::is_directory(installed, error)) return installed.string();
            break;
        }
    }
    return (beside / "textnorm-grammars").string();
}

namespace {

struct Slot {
    std::once_flag once;
    std::shared_ptr<const Grammar> grammar;
};

// One slot for each of the sixteen values of Member; the two must grow together.
std::array<Slot, 16>& slots() {
    static std::array<Slot, 16> table;
    return table;
}

const vd::sys::Logger& logger() {
    static const vd::sys::Logger log("com.corvelinference", "TextNormalizer");
    return log;
}

std::shared_ptr<const Grammar> loadMember(Member which) {
    namespace fs = std::filesystem;
    const fs::path file = fs::path(grammarFolder()) / (std::string(memberName(which)) + ".gz");
    const auto fail = [&](const std::string& reason) {
        logger().write(vd::sys::LogType::error, "grammar " + file.string() + " is unusable: " + reason);
        return nullptr;
    };
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return fail("no such file");
    // The size is taken first so that the limit, 256 MiB plus 1 MiB of slack, is applied before
    // the buffer is allocated.
    const auto size = fs::file_size(file, error);
    if (error) return fail(error.message());
    // A gzip member is never much larger than what it holds.
    if (size > kMaxMemberBytes + (1u << 20)) return fail("larger than any grammar");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::ifstream in(file, std::ios::binary);
    // This also catches a file that could not be opened or has become shorter since file_size, as
    // read() then delivers too few bytes.
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        return fail("cannot be read");
    auto loaded = load_gz(bytes);
    if (auto* reason = std::get_if<std::string>(&loaded)) return fail(*reason);
    return std::get<std::shared_ptr<const Grammar>>(std::move(loaded));
}

}  // namespace

const Grammar* member(Member which) {
    Slot& slot = slots()[static_cast<std::size_t>(which)];
    // A null result completes the call too, so a failed load is not repeated. After that the slot
    // is only read and needs no lock. The grammar belongs to the slot; callers must not delete it.
    std::call_once(slot.once, [&] { slot.grammar = loadMember(which); });
    return slot.grammar.get();
}

}  // namespace vd::textnorm::fst
