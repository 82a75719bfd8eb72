#pragma once

// Small real grammars for the text normalizer's tests: OpenFst binary
// transducers over byte labels, written by OpenFst itself, and their gzip
// framing. The one test source that includes OpenFst (FstGrammars.cpp,
// compiled as C++17, as OpenFst's headers need); this header is plain C++17.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vd::test {

// One rewrite: the bytes of INPUT are read and those of OUTPUT written, at
// the cost WEIGHT.
struct Rewrite {
    std::string input;
    std::string output;
    float weight = 0;
};

// An arc of a hand-made transducer.
struct FstArc {
    int from = 0;
    int to = 0;
    int ilabel = 0;
    int olabel = 0;
    float weight = 0;
};

// The OpenFst binary ("vector", "standard") of a transducer that maps each
// rule's input to its output: one path per rule from the start, labels in
// step (an input shorter than its output reads nothing for the rest, and
// the other way round), the weight on the first arc; arcs sorted by input
// label.
std::string rewriteGrammar(const std::vector<Rewrite>& rules);
// The same with every rule a loop on the start state, which is final: a
// text of any number of rules in a row is read, and a byte no rule begins
// with is copied at the cost PASS_WEIGHT (no copying when negative).
std::string loopGrammar(const std::vector<Rewrite>& rules, float passWeight);
// A transducer of STATES states given arc by arc (sorted by input label
// when SORT), START and the final states with their weights.
std::string grammarFromArcs(int states, int start, const std::vector<std::pair<int, float>>& finals,
                            const std::vector<FstArc>& arcs, bool sort = true);

// BYTES as one gzip member whose header names NAME, with a modification
// time and operating system 3 (Unix).
std::string gzipMember(const std::string& bytes, const std::string& name, std::uint32_t modified = 1700000000);
// Writes BYTES gzipped as FOLDER/NAME.gz (NAME in the header), replacing it.
void writeMember(const std::string& folder, const std::string& name, const std::string& bytes);

}  // namespace vd::test
