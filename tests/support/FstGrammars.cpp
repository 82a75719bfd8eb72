/*
 * Builds small byte-labelled transducers in memory, serialises them with OpenFst and frames bytes
 * as gzip files. The rule-based builders lay each rewrite down as a chain of arcs, while the
 * arc-based one takes its states and arcs as given; all of them finish in the same serialising
 * step. Label 0 is OpenFst's epsilon: an arc carrying it reads or writes nothing on that side.
 */
#include "tests/support/FstGrammars.hpp"

#include <fst/arcsort.h>
#include <fst/vector-fst.h>

#include <zlib.h>

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace vd::test {
namespace {

using ::fst::StdArc;
using ::fst::StdVectorFst;

std::string binary(StdVectorFst& f, bool sort) {
    if (sort) ::fst::ArcSort(&f, ::fst::ILabelCompare<StdArc>());
    std::ostringstream out;
    if (!f.Write(out, ::fst::FstWriteOptions("grammar"))) throw std::runtime_error("OpenFst could not write");
    return out.str();
}

// Past the end of the text this gives epsilon, which pads the shorter side of a rule. The cast
// keeps bytes from 0x80 up at 128 to 255, where a signed char would give negative labels.
int label(const std::string& text, std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; }

// One path of RULE from FROM to TO (a new final state when TO is -1).
void addPath(StdVectorFst& f, int from, int to, const Rewrite& rule) {
    // With input "ab", output "x" and weight 2 the arcs are a:x/2 and then b:0/0. When both sides
    // are empty no arc is made, and with TO at -1 FROM itself becomes final.
    const std::size_t length = std::max(rule.input.size(), rule.output.size());
    int s = from;
    for (std::size_t i = 0; i < length; ++i) {
        int next = i + 1 == length && to >= 0 ? to : f.AddState();
        f.AddArc(s, StdArc(label(rule.input, i), label(rule.output, i), i == 0 ? rule.weight : 0.0f, next));
        s = next;
    }
    if (to < 0) f.SetFinal(s, StdArc::Weight::One());
}

}  // namespace

std::string rewriteGrammar(const std::vector<Rewrite>& rules) {
    StdVectorFst f;
    f.SetStart(f.AddState());
    for (const auto& rule : rules) addPath(f, 0, -1, rule);
    return binary(f, true);
}

std::string loopGrammar(const std::vector<Rewrite>& rules, float passWeight) {
    StdVectorFst f;
    f.SetStart(f.AddState());
    f.SetFinal(0, StdArc::Weight::One());
    for (const auto& rule : rules) addPath(f, 0, 0, rule);
    if (passWeight >= 0) {
        // Bytes that begin a rule get a copying arc too, so path cost decides between them; 0 is
        // left out because it would be an epsilon loop.
        for (int b = 1; b < 256; ++b) f.AddArc(0, StdArc(b, b, passWeight, 0));
    }
    return binary(f, true);
}

std::string grammarFromArcs(int states, int start, const std::vector<std::pair<int, float>>& finals,
                            const std::vector<FstArc>& arcs, bool sort) {
    StdVectorFst f;
    for (int s = 0; s < states; ++s) f.AddState();
    if (start >= 0) f.SetStart(start);
    for (const auto& [state, weight] : finals) f.SetFinal(state, weight);
    for (const auto& a : arcs) f.AddArc(a.from, StdArc(a.ilabel, a.olabel, a.weight, a.to));
    return binary(f, sort);
}

std::string gzipMember(const std::string& bytes, const std::string& name, std::uint32_t modified) {
    z_stream s{};
    if (deflateInit2(&s, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // zlib keeps a pointer to this header and its name, so both must live until deflate has
    // written them.
    gz_header header{};
    std::string headerName = name;
    header.name = reinterpret_cast<Bytef*>(headerName.data());
    header.time = modified;
    header.os = 3;
    deflateSetHeader(&s, &header);
    // The single deflate call must fit everything, so the buffer has room beyond the bound for the
    // header's name.
    std::string out(deflateBound(&s, static_cast<uLong>(bytes.size())) + name.size() + 64, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    s.avail_in = static_cast<uInt>(bytes.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

void writeMember(const std::string& folder, const std::string& name, const std::string& bytes) {
    std::ofstream out(folder + "/" + name + ".gz", std::ios::binary | std::ios::trunc);
    const std::string member = gzipMember(bytes, name);
    out.write(member.data(), static_cast<std::streamsize>(member.size()));
    if (!out) throw std::runtime_error("cannot write " + folder + "/" + name + ".gz");
}

}  // namespace vd::test
