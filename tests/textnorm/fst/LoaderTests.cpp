// Reading grammar members: OpenFst's own files load and agree with
// fstinfo; every damaged or hostile file is refused with its own reason.

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/textnorm/fst/FstTestSupport.hpp"

namespace {

using namespace vd::textnorm::fst;
using namespace vd::textnorm::fst::test;
using vd::test::FstArc;
using vd::test::gzipMember;
using vd::test::Rewrite;

// OpenFst binary bytes written field by field, for the variants OpenFst
// would never write.
struct RawFst {
    std::string fstType = "vector";
    std::string arcType = "standard";
    std::int32_t magic = 2125659606;
    std::int32_t version = 2;
    std::int32_t flags = 0;
    std::int64_t start = 0;
    // The marker is -2 because -1 is itself a value under test: the "negative states" case needs
    // it written to the file unchanged.
    std::int64_t states = -2;  // -2: the number of state records
    std::string symbols;       // appended after the header, as the flags say
    // bytes() writes these one field at a time, so padding inside the struct can never reach the
    // file.
    struct Arc {
        std::int32_t ilabel, olabel;
        float weight;
        std::int32_t next;
    };
    struct State {
        float finalWeight;
        std::vector<Arc> arcs;
        std::int64_t arcCount = -2;  // -2: the number of arcs
    };
    std::vector<State> records;
    std::string trailing;

    // Appends the value's own bytes in the host's byte order. The width comes from T, so calls
    // that pass a size or a literal name the type: put<std::int64_t>(out, 0) adds eight bytes,
    // while a bare 0 would add four and shift all that follows.
    template <typename T>
    static void put(std::string& out, T value) {
        out.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    // The length goes first as 32 bits and no terminator follows: "vector" takes 4 + 6 = 10 bytes.
    static void putString(std::string& out, const std::string& s) {
        put<std::int32_t>(out, static_cast<std::int32_t>(s.size()));
        out += s;
    }

    // The order of these calls is the file layout. For simple() the header comes to 66 bytes, the
    // first state to 4 + 8 + 16 = 28 and the second to 12, so 106 in all.
    std::string bytes() const {
        std::string out;
        put(out, magic);
        putString(out, fstType);
        putString(out, arcType);
        put(out, version);
        put(out, flags);
        put<std::uint64_t>(out, 3);
        put(out, start);
        put<std::int64_t>(out, states == -2 ? static_cast<std::int64_t>(records.size()) : states);
        // Stays 0 although simple() holds one arc and has to load, so the loader cannot be holding
        // this field against the arcs that follow.
        put<std::int64_t>(out, 0);
        out += symbols;
        for (const auto& s : records) {
            put(out, s.finalWeight);
            put<std::int64_t>(out, s.arcCount == -2 ? static_cast<std::int64_t>(s.arcs.size()) : s.arcCount);
            for (const auto& a : s.arcs) {
                put(out, a.ilabel);
                put(out, a.olabel);
                put(out, a.weight);
                put(out, a.next);
            }
        }
        return out + trailing;
    }

    // "a" read as "b", the second state final.
    static RawFst simple() {
        RawFst f;
        // An infinite final weight means the state is not final; 0 lets a path end there at no
        // cost. The refusal cases index records[0].arcs[0] and records[1] directly, so this shape
        // of two states and one arc has to stay.
        f.records = {{std::numeric_limits<float>::infinity(), {{'a', 'b', 0.0f, 1}}}, {0.0f, {}}};
        return f;
    }
};

std::string symbolTable(const std::vector<std::string>& symbols) {
    std::string out;
    RawFst::put<std::int32_t>(out, 2125658996);
    RawFst::putString(out, "symbols");
    RawFst::put<std::int64_t>(out, static_cast<std::int64_t>(symbols.size()));
    // Equal to the number before it because the keys written below run from 0 without a gap.
    RawFst::put<std::int64_t>(out, static_cast<std::int64_t>(symbols.size()));
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        RawFst::putString(out, symbols[i]);
        RawFst::put<std::int64_t>(out, static_cast<std::int64_t>(i));
    }
    return out;
}

std::string member(const RawFst& f) { return gzipMember(f.bytes(), "test.fst"); }

TEST(GrammarLoader, OpenFstFilesLoadAndAgreeWithFstinfo) {
    const std::string grammars[] = {
        vd::test::rewriteGrammar({{"23", "twenty three"}, {"7", "seven", 1.5f}, {"\u00E9", "e"}}),
        vd::test::loopGrammar({{"ab", "AB"}, {"c", ""}}, 1.0f),
        vd::test::grammarFromArcs(3, 0, {{2, 0.0f}}, {{0, 1, 0, 'x', 0.0f}, {1, 2, 'y', 0, 0.25f}}),
    };
    for (const auto& bytes : grammars) {
        const auto grammar = loaded(bytes);
        ASSERT_TRUE(grammar);
        // The same file name serves each grammar in turn, which works because fstinfo has finished
        // before the next round truncates the file.
        const auto file = tempFile("info.fst", bytes);
        const std::string info = vd::test::runCommand("fstinfo '" + file.string() + "'");
        // Finds the first line that begins with the key and converts what follows its last space.
        // Both returns must be long long, or the lambda's return type would not deduce.
        // ADD_FAILURE does not leave the lambda, so -99 is returned as a value that no count can
        // equal.
        const auto field = [&](const std::string& key) {
            std::istringstream lines(info);
            std::string line;
            while (std::getline(lines, line))
                if (line.rfind(key, 0) == 0) return std::stoll(line.substr(line.find_last_of(' ') + 1));
            ADD_FAILURE() << key << " not in fstinfo's answer:\n" << info;
            return -99LL;
        };
        EXPECT_EQ(static_cast<long long>(grammar->stateCount()), field("# of states"));
        EXPECT_EQ(static_cast<long long>(grammar->arcCount()), field("# of arcs"));
        EXPECT_EQ(grammar->start(), field("initial state"));
    }
}

TEST(GrammarLoader, SymbolTablesAreReadAndDropped) {
    RawFst f = RawFst::simple();
    f.flags = 3;
    f.symbols = symbolTable({"<eps>", "a", "b"}) + symbolTable({"<eps>"});
    EXPECT_EQ(refusal(member(f)), "");
    f.flags = 4;  // the aligned layout reads the same for vector transducers
    // Flag 4 announces no table, so leftover table bytes would be taken for state records.
    f.symbols.clear();
    EXPECT_EQ(refusal(member(f)), "");
}

TEST(GrammarLoader, HostileFilesAreRefusedEachWithItsReason) {
    const std::string good = RawFst::simple().bytes();
    const std::string gz = gzipMember(good, "test.fst");
    // Each case below makes a single change to this input, so a refusal can be put down to that
    // change only while the unchanged input loads.
    ASSERT_EQ(refusal(gz), "");

    struct Case {
        std::string what;
        std::string member;
        std::string reason;  // a fragment of the reason
    };
    std::vector<Case> cases;
    // Starts from a new simple() for each case, so changes never add up from one case to the next.
    const auto with = [&](std::string what, auto change, std::string reason) {
        RawFst f = RawFst::simple();
        change(f);
        cases.push_back({std::move(what), member(f), std::move(reason)});
    };
    cases.push_back({"not gzip", good, "not valid gzip: not gzip data"});
    cases.push_back({"truncated", gz.substr(0, gz.size() / 2), "ends early"});
    std::string crc = gz;
    // A gzip member ends with four bytes of CRC-32 and four of length, lowest byte first. This
    // flips a bit of the CRC; the next case flips one of the length and leaves the CRC matching,
    // so that the size check has to catch it.
    crc[crc.size() - 8] ^= 1;
    cases.push_back({"CRC", crc, "CRC-32 mismatch"});
    std::string size = gz;
    size[size.size() - 4] ^= 1;
    cases.push_back({"size", size, "size mismatch"});
    with(
        "magic", [](RawFst& f) { f.magic = 1234; }, "wrong magic number");
    with(
        "fst type", [](RawFst& f) { f.fstType = "const"; }, "fst type \"const\"");
    with(
        "arc type", [](RawFst& f) { f.arcType = "log"; }, "arc type \"log\"");
    // A quoted type is whole UTF-8 characters, however the file spells it.
    with(
        "bad bytes", [](RawFst& f) { f.fstType = "vec\xFFtor\xE2\x82"; }, "fst type \"vec\uFFFDtor\uFFFD\uFFFD\"");
    with(
        "version", [](RawFst& f) { f.version = 1; }, "version 1, below 2");
    with(
        "flags", [](RawFst& f) { f.flags = 8; }, "header flags 8, above 7");
    with(
        "symbol table", [](RawFst& f) { f.flags = 1; }, "symbol table without its magic number");
    with(
        "state count", [](RawFst& f) { f.states = std::int64_t(1) << 40; }, "state count");
    with(
        "negative states", [](RawFst& f) { f.states = -1; }, "state count");
    with(
        "arc count", [](RawFst& f) { f.records[0].arcCount = std::int64_t(1) << 40; }, "arc count");
    with(
        "missing state", [](RawFst& f) { f.records[0].arcs[0].next = 7; }, "state that does not exist");
    with(
        "start", [](RawFst& f) { f.start = 2; }, "start state 2 out of range");
    with(
        "start below", [](RawFst& f) { f.start = -5; }, "start state -5 out of range");
    with(
        "label", [](RawFst& f) { f.records[0].arcs[0].ilabel = 256; }, "label outside 0 to 255");
    with(
        "negative label", [](RawFst& f) { f.records[0].arcs[0].olabel = -3; }, "label outside 0 to 255");
    with(
        "NaN", [](RawFst& f) { f.records[0].arcs[0].weight = std::nanf(""); }, "unusable arc weight");
    with(
        "final NaN", [](RawFst& f) { f.records[1].finalWeight = std::nanf(""); }, "unusable final weight");
    with(
        "trailing", [](RawFst& f) { f.trailing = "x"; }, "bytes after the last state");
    // Announces three states for two records: states 0 and 1 read whole, and state 2 finds no
    // bytes left.
    with(
        "truncated records", [](RawFst& f) { f.states = 3; }, "state 2 truncated");
    with(
        "unsorted",
        [](RawFst& f) {
            f.records[0].arcs = {{'b', 'b', 0, 1}, {'a', 'a', 0, 1}};
        },
        "out of input-label order");
    with(
        "negative empty cycle",
        [](RawFst& f) {
            // One round costs -1.0 + 0.5 = -0.5 and reads nothing, so going round again would
            // always be cheaper and no best path would exist. The empty arc stands before 'a' to
            // keep the labels in order, or the sorting check could answer first.
            f.records[0].arcs = {{0, 0, -1.0f, 1}, {'a', 'b', 0, 1}};
            f.records[1].arcs = {{0, 0, 0.5f, 0}};
        },
        "cycle of empty arcs");
    for (const auto& c : cases)
        EXPECT_NE(refusal(c.member).find(c.reason), std::string::npos) << c.what << ": " << refusal(c.member);

    // Negative empty arcs without a cycle are fine.
    RawFst acyclic = RawFst::simple();
    acyclic.records[0].arcs = {{0, 0, -1.0f, 1}};
    EXPECT_EQ(refusal(member(acyclic)), "");
}

TEST(GrammarLoader, MoreThan256MiBDecompressedIsRefused) {
    // One mebibyte of zeros deflated and flushed to a byte boundary with a
    // fresh dictionary: the same block repeated 257 times after a gzip
    // header is 257 MiB of output, built without ever holding it.
    z_stream s{};
    // Negative window bits give raw deflate data without a header or trailer, so that copies of
    // the block can follow one another.
    ASSERT_EQ(deflateInit2(&s, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    const std::string zeros(1 << 20, '\0');
    std::string block(1 << 16, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    s.avail_in = static_cast<uInt>(zeros.size());
    s.next_out = reinterpret_cast<Bytef*>(block.data());
    s.avail_out = static_cast<uInt>(block.size());
    // Z_FINISH would mark the block as the last one and end the stream after a single copy.
    ASSERT_EQ(deflate(&s, Z_FULL_FLUSH), Z_OK);
    block.resize(block.size() - s.avail_out);
    deflateEnd(&s);
    // The length is needed because the header contains zero bytes, at the first of which the
    // string would otherwise stop.
    std::string bomb("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    // No final block or trailer follows, so the expected reason appears only if the limit is
    // checked while output grows. 256 copies reach 268435456 bytes exactly; the 257th passes it.
    for (int i = 0; i < 257; ++i) bomb += block;
    EXPECT_NE(refusal(bomb).find("more than 268435456 bytes decompressed"), std::string::npos) << refusal(bomb);
}

TEST(GrammarLoader, FilesFromFstcompileAndFstarcsortLoad) {
    // "hi" read as "ok", then an arc sort as the tools leave it.
    const auto text = tempFile("g.txt", "0 1 104 111\n1 2 105 107 0.5\n2\n");
    const auto dir = text.parent_path().string();
    vd::test::runCommand("fstcompile --arc_type=standard '" + text.string() + "' '" + dir +
                         "/g.fst' && fstarcsort "
                         "--sort_type=ilabel '" +
                         dir + "/g.fst' '" + dir + "/sorted.fst'");
    // Labels are byte values: 104 to 111 is "h" to "o", 105 to 107 is "i" to "k". The lone "2"
    // makes state 2 final, which gives the three states and two arcs expected here.
    const auto grammar = loaded(readFile(dir + "/sorted.fst"));
    ASSERT_TRUE(grammar);
    EXPECT_EQ(grammar->stateCount(), 3u);
    EXPECT_EQ(grammar->arcCount(), 2u);
}

}  // namespace
