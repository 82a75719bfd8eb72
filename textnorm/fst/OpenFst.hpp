#pragma once

// The compiled grammars as OpenFst transducers, behind an opaque type: the
// one unit that includes OpenFst (OpenFst.cpp) builds them and runs the
// transducer operations on them. This header is plain C++17, as that unit
// is compiled as C++17 (OpenFst's headers do not build as C++20).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vd::textnorm::fst {

// A loaded grammar: a read-only weighted transducer (tropical weights on
// 32-bit floats, byte labels, arcs of every state sorted by input label),
// shared by any number of threads.
class Grammar {
public:
    ~Grammar();
    Grammar(const Grammar&) = delete;
    Grammar& operator=(const Grammar&) = delete;

    std::size_t stateCount() const;
    std::size_t arcCount() const;
    // -1 when the grammar has no start state (it accepts nothing).
    std::int64_t start() const;

    // The output bytes of the best path of TEXT through the grammar, or
    // nullopt when the grammar does not accept TEXT or the transducer
    // library reports an error. The bytes are the labels as they stand;
    // making text of them is the caller's.
    std::optional<std::string> bestPathBytes(std::string_view text) const;

private:
    friend class GrammarBuilder;
    struct Impl;
    explicit Grammar(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Builds a grammar state by state from a reader's records.
class GrammarBuilder {
public:
    explicit GrammarBuilder(std::size_t states);
    ~GrammarBuilder();
    // The final weight of STATE (+infinity: not final) and the room for its arcs.
    void setState(std::size_t state, float finalWeight, std::size_t arcs);
    // Labels are 0 (empty) to 255; NEXT is a state below the count.
    void addArc(std::size_t state, int ilabel, int olabel, float weight, std::size_t next);
    // The grammar, or the reason it cannot be applied safely: an arc list
    // out of input-label order, or a cycle of empty-to-empty arcs while any
    // such arc weighs less than nothing (epsilon removal would never end).
    // START is -1 for none.
    std::unique_ptr<Grammar> finish(std::int64_t start, std::uint64_t properties, std::string& error);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::textnorm::fst
