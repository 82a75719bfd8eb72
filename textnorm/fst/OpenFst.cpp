// The one unit that includes OpenFst: grammars as vector transducers, and
// one application of a grammar to a text. OpenFst builds the input
// acceptor, composes it lazily with the grammar (its default filter and
// sorted matchers), expands, trims and removes empty arcs; the path search
// and the reading of the output below are ours.

#include "textnorm/fst/OpenFst.hpp"

#include <fst/compose.h>
#include <fst/connect.h>
#include <fst/rmepsilon.h>
#include <fst/vector-fst.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

DECLARE_bool(fst_error_fatal);

namespace vd::textnorm::fst {
namespace {

using ::fst::StdArc;
using ::fst::StdVectorFst;
using Weight = StdArc::Weight;

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// OpenFst ends the process on an error unless told otherwise; with this
// off, an error marks the result instead, which is tested after each
// operation. Set once, before the first grammar is built or applied.
void errorsAreNotFatal() {
    static const bool once = [] {
        FLAGS_fst_error_fatal = false;
        return true;
    }();
    (void)once;
}

bool failed(const StdVectorFst& f) { return f.Properties(::fst::kError, false) != 0; }

}  // namespace

struct Grammar::Impl {
    StdVectorFst fst;
    std::size_t arcs = 0;
};

struct GrammarBuilder::Impl {
    std::unique_ptr<StdVectorFst> fst = std::make_unique<StdVectorFst>();
    std::size_t arcs = 0;
    std::vector<int> lastInput;  // per state, the input label of its last arc so far
    bool unsorted = false;
    bool negativeEmpty = false;  // an empty-to-empty arc weighs below zero
};

Grammar::Grammar(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Grammar::~Grammar() = default;

std::size_t Grammar::stateCount() const { return static_cast<std::size_t>(impl_->fst.NumStates()); }
std::size_t Grammar::arcCount() const { return impl_->arcs; }
std::int64_t Grammar::start() const { return impl_->fst.Start(); }

GrammarBuilder::GrammarBuilder(std::size_t states) : impl_(std::make_unique<Impl>()) {
    errorsAreNotFatal();
    impl_->fst->ReserveStates(static_cast<StdArc::StateId>(states));
    for (std::size_t s = 0; s < states; ++s) impl_->fst->AddState();
    impl_->lastInput.assign(states, 0);
}

GrammarBuilder::~GrammarBuilder() = default;

void GrammarBuilder::setState(std::size_t state, float finalWeight, std::size_t arcs) {
    const auto s = static_cast<StdArc::StateId>(state);
    impl_->fst->SetFinal(s, finalWeight == kInfinity ? Weight::Zero() : Weight(finalWeight));
    impl_->fst->ReserveArcs(s, arcs);
}

void GrammarBuilder::addArc(std::size_t state, int ilabel, int olabel, float weight, std::size_t next) {
    auto& f = *impl_->fst;
    const auto s = static_cast<StdArc::StateId>(state);
    if (impl_->lastInput[state] > ilabel) impl_->unsorted = true;
    impl_->lastInput[state] = ilabel;
    if (ilabel == 0 && olabel == 0 && weight < 0) impl_->negativeEmpty = true;
    f.AddArc(s, StdArc(ilabel, olabel, Weight(weight), static_cast<StdArc::StateId>(next)));
    ++impl_->arcs;
}

std::unique_ptr<Grammar> GrammarBuilder::finish(std::int64_t start, std::uint64_t /*properties*/, std::string& error) {
    auto& f = *impl_->fst;
    if (impl_->unsorted) {
        error = "arcs out of input-label order";
        return nullptr;
    }
    if (impl_->negativeEmpty) {
        // A cycle of empty-to-empty arcs is harmless unless it can lower a
        // distance for ever; with any such arc weighing below zero, refuse
        // every cycle of them (depth-first search over those arcs only).
        const auto n = static_cast<std::size_t>(f.NumStates());
        std::vector<std::uint8_t> colour(n, 0);  // 0 new, 1 on the path, 2 done
        std::vector<std::pair<StdArc::StateId, std::size_t>> stack;
        for (std::size_t root = 0; root < n && error.empty(); ++root) {
            if (colour[root] != 0) continue;
            stack.emplace_back(static_cast<StdArc::StateId>(root), 0);
            colour[root] = 1;
            while (!stack.empty() && error.empty()) {
                auto& [s, next] = stack.back();
                ::fst::ArcIterator<StdVectorFst> arcs(f, s);
                arcs.Seek(next);
                bool pushed = false;
                for (; !arcs.Done(); arcs.Next()) {
                    ++next;
                    const StdArc& arc = arcs.Value();
                    if (arc.ilabel != 0 || arc.olabel != 0) continue;
                    if (colour[arc.nextstate] == 1) {
                        error = "a cycle of empty arcs with a negative weight";
                        break;
                    }
                    if (colour[arc.nextstate] == 0) {
                        colour[arc.nextstate] = 1;
                        stack.emplace_back(arc.nextstate, 0);
                        pushed = true;
                        break;
                    }
                }
                if (!pushed && error.empty()) {
                    colour[stack.back().first] = 2;
                    stack.pop_back();
                }
            }
            stack.clear();
        }
        if (!error.empty()) return nullptr;
    }
    // Without a start nothing is accepted; the states go, as OpenFst's
    // reckoning of the properties of states with no start reads past its
    // own tables.
    if (start < 0) {
        f.DeleteStates();
        impl_->arcs = 0;
    }
    f.SetStart(static_cast<StdArc::StateId>(start));
    // The header's property bits are not taken on trust: OpenFst computes
    // them once here, before any thread shares the grammar.
    f.Properties(::fst::kFstProperties, true);
    auto impl = std::make_unique<Grammar::Impl>();
    impl->fst = std::move(f);
    impl->arcs = impl_->arcs;
    return std::unique_ptr<Grammar>(new Grammar(std::move(impl)));
}

std::optional<std::string> Grammar::bestPathBytes(std::string_view text) const {
    errorsAreNotFatal();
    // The input acceptor: one arc per byte of the text.
    StdVectorFst input;
    const auto n = static_cast<StdArc::StateId>(text.size());
    input.ReserveStates(n + 1);
    for (StdArc::StateId s = 0; s <= n; ++s) input.AddState();
    input.SetStart(0);
    for (StdArc::StateId i = 0; i < n; ++i) {
        const int label = static_cast<unsigned char>(text[static_cast<std::size_t>(i)]);
        if (label == 0) return std::nullopt;  // a NUL is no label of any grammar
        input.AddArc(i, StdArc(label, label, Weight::One(), i + 1));
    }
    input.SetFinal(n, Weight::One());

    StdVectorFst composed;
    {
        const ::fst::ComposeFst<StdArc> lazy(input, impl_->fst);
        if (lazy.Properties(::fst::kError, false) != 0) return std::nullopt;
        composed = StdVectorFst(lazy);
    }
    if (failed(composed)) return std::nullopt;
    ::fst::Connect(&composed);
    if (failed(composed)) return std::nullopt;
    if (composed.NumStates() == 0 || composed.Start() == ::fst::kNoStateId) return std::nullopt;
    ::fst::RmEpsilon(&composed);
    if (failed(composed)) return std::nullopt;
    if (composed.NumStates() == 0 || composed.Start() == ::fst::kNoStateId) return std::nullopt;

    const auto states = static_cast<std::size_t>(composed.NumStates());
    const auto start = composed.Start();

    // Depth-first order from the start, iteratively; its reverse finishing
    // order is a topological order of an acyclic result.
    std::vector<StdArc::StateId> order;
    order.reserve(states);
    {
        std::vector<bool> visited(states, false);
        std::vector<std::pair<StdArc::StateId, bool>> stack{{start, false}};  // (state, leaving)
        while (!stack.empty()) {
            const auto [s, leaving] = stack.back();
            stack.pop_back();
            if (leaving) {
                order.push_back(s);
                continue;
            }
            if (visited[static_cast<std::size_t>(s)]) continue;
            visited[static_cast<std::size_t>(s)] = true;
            stack.emplace_back(s, true);
            for (::fst::ArcIterator<StdVectorFst> arcs(composed, s); !arcs.Done(); arcs.Next()) {
                const auto next = arcs.Value().nextstate;
                if (!visited[static_cast<std::size_t>(next)]) stack.emplace_back(next, false);
            }
        }
    }

    // Shortest distances in that order, with the arc taken into each state.
    struct Back {
        StdArc::StateId from = ::fst::kNoStateId;
        int olabel = 0;
    };
    std::vector<float> distance(states, kInfinity);
    std::vector<Back> back(states);
    distance[static_cast<std::size_t>(start)] = 0.0f;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const auto s = static_cast<std::size_t>(*it);
        if (distance[s] == kInfinity) continue;
        for (::fst::ArcIterator<StdVectorFst> arcs(composed, *it); !arcs.Done(); arcs.Next()) {
            const StdArc& arc = arcs.Value();
            const float d = distance[s] + arc.weight.Value();
            const auto next = static_cast<std::size_t>(arc.nextstate);
            if (d < distance[next]) {
                distance[next] = d;
                back[next] = {*it, arc.olabel};
            }
        }
    }

    // The best final state; ties go to the lowest state number.
    StdArc::StateId best = ::fst::kNoStateId;
    float bestTotal = kInfinity;
    for (std::size_t s = 0; s < states; ++s) {
        const float finalWeight = composed.Final(static_cast<StdArc::StateId>(s)).Value();
        if (finalWeight == kInfinity) continue;
        const float total = distance[s] + finalWeight;
        if (total < bestTotal) {
            bestTotal = total;
            best = static_cast<StdArc::StateId>(s);
        }
    }
    if (best == ::fst::kNoStateId) return std::nullopt;

    // The output labels back to the start. A chain longer than the states
    // could only come from a cycle, which a path has not.
    std::string bytes;
    std::size_t steps = 0;
    for (auto s = best; back[static_cast<std::size_t>(s)].from != ::fst::kNoStateId;
         s = back[static_cast<std::size_t>(s)].from) {
        if (++steps > states) return std::nullopt;
        const int label = back[static_cast<std::size_t>(s)].olabel;
        if (label != 0) bytes.push_back(static_cast<char>(label));
    }
    return std::string(bytes.rbegin(), bytes.rend());
}

}  // namespace vd::textnorm::fst
