#pragma once

// Custom vocabulary inside the multilingual Nemotron decoder: every term
// (and each alias) is written in the tokenizer's piece alphabet, and every
// token whose piece can begin a term, or continue one whose beginning the
// latest emitted text already spells, gets the term's boost added to its
// score at each decode step. The decoder keeps the token with the largest
// biased score; blank is never boosted, so a boosted token can displace it.
//
// Matching ignores case and composition: term surfaces and pieces are both
// lower-cased and then composed (NFC), invalid UTF-8 repaired first. A
// piece written in angle brackets (a special token or language tag) takes
// no part. Built whole once; afterwards only the match tail (the latest
// emitted text, at most as long as the longest term) and the candidate list
// cached for it change. Not safe for two threads at once.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"

namespace vd::speech {

class NemotronVocabularyBias {
public:
    struct Candidate {
        std::int64_t tokenId = 0;
        float boost = 0;
        bool operator==(const Candidate&) const = default;
    };

    // A weight up to this is a term's boost; a larger one is a rescoring
    // value of another kind and takes the default.
    static constexpr float largestPerTokenWeight = 6.0f;
    static constexpr float defaultBoost = 4.5f;
    static constexpr char32_t wordBoundary = U'\u2581';

    // Nothing when no term yields a usable surface. PIECES: token id and raw
    // piece, in the order ids are listed under a shared piece.
    static std::optional<NemotronVocabularyBias> make(const std::vector<CustomVocabularyTerm>& terms,
                                                      const std::vector<std::pair<std::int64_t, std::string>>& pieces,
                                                      float defaultBoost);

    // The latest emitted token; one without a usable piece changes nothing.
    void observe(std::int64_t tokenId);
    // Forgets the emitted text.
    void resetMatchState() noexcept;
    // Every token that may begin a term or continue the one the tail
    // spells, once, with the largest boost proposed for it. Valid until the
    // next observe() or resetMatchState(); computed once per tail.
    const std::vector<Candidate>& candidates();

    // The token among COUNT scores VALUE(i) whose plain winner is PLAIN:
    // the largest score once each candidate's boost is added to its own,
    // the plain winner staying on a tie and the earlier candidate winning
    // among equal ones. Candidates outside the scores are skipped.
    template <typename Value>
    std::int64_t choose(std::int64_t plain, std::int64_t count, const Value& value) {
        if (count <= 0) return plain;
        const auto& list = candidates();
        float best = plain >= 0 && plain < count ? value(plain) : std::numeric_limits<float>::lowest();
        std::int64_t choice = plain;
        for (const auto& candidate : list) {
            if (candidate.tokenId < 0 || candidate.tokenId >= count) continue;
            const float biased = value(candidate.tokenId) + candidate.boost;
            if (best < biased) {
                best = biased;
                choice = candidate.tokenId;
            }
        }
        return choice;
    }

    // The boost a term's weight gives: the weight when it is a finite
    // number of at most 6.0, else DEFAULT; none is usable unless above 0.
    static float effectiveBoost(const std::optional<float>& weight, float defaultBoost);
    // The term's text and aliases, in order, that are long enough: at least
    // three characters once white space is removed, or two when the surface
    // holds a CJK character. None when the boost is not above 0.
    static std::vector<std::string> usableSurfaces(const CustomVocabularyTerm& term, float defaultBoost);
    // SURFACE normalised, white space dropped and a word-boundary mark
    // written before each word, unless its first character is CJK.
    static std::u32string pieceForm(std::string_view surface);
    // Lower case, then canonical composition, invalid UTF-8 repaired first.
    static std::string normalizedPiece(std::string_view text);
    static bool isCjk(char32_t c);

    // For tests and the benchmark.
    std::size_t entryCount() const noexcept { return entries_.size(); }
    std::size_t tailCap() const noexcept { return tailCap_; }
    const std::u32string& tail() const noexcept { return tail_; }
    const std::vector<Candidate>& freshStartCandidates() const noexcept { return fresh_; }

private:
    struct Entry {
        std::u32string pieceForm;
        float boost = 0;
    };
    // A proposal: a piece (by its index in pieces_) and a boost.
    struct Proposal {
        std::int32_t piece = 0;
        float boost = 0;
    };
    struct Node {
        std::vector<std::int32_t> entries;    // every entry whose form passes through here
        std::vector<Proposal> continuations;  // their proposals with the node's depth matched
        // The node of the longest proper suffix of this node's path that is
        // itself a path of the trie (the root for none).
        std::int32_t fallback = 0;
        // For a node whose entries propose many pieces: the fresh-start list
        // with its proposals merged in, made once (an index into heavy_).
        std::int32_t merged = -1;
    };
    struct MergedList {
        std::vector<Candidate> list;
        std::vector<std::int32_t> position;  // by piece; -1 when not in the list
    };

    NemotronVocabularyBias() = default;
    static std::uint64_t edge(std::int32_t node, char32_t scalar) {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(node)) << 32) | scalar;
    }
    std::int32_t termChild(std::int32_t node, char32_t scalar) const;
    // The node of the longest suffix of NODE's path followed by SCALAR that
    // the trie holds.
    std::int32_t advance(std::int32_t node, char32_t scalar) const;
    // Every piece the entry's form from OFFSET on begins with, under the
    // proposal rules, in order of length.
    void accumulate(const Entry& entry, std::size_t offset, std::vector<Proposal>& out) const;
    // Adds PIECE at BOOST to LIST, whose pieces from the start are those
    // with a place in BASE, keeping the larger boost of a piece listed.
    void merge(std::vector<Candidate>& list, const std::int32_t* base, std::int32_t piece, float boost);

    std::vector<Entry> entries_;
    // Term trie: node 0 is the root.
    std::vector<Node> nodes_;
    std::vector<MergedList> heavy_;
    std::unordered_map<std::uint64_t, std::int32_t> termEdges_;
    // Pieces: their ids and normalised forms, and a trie over the forms
    // whose nodes list the pieces ending there.
    std::vector<std::int64_t> pieceIds_;
    std::vector<std::u32string> pieceForms_;
    std::unordered_map<std::int64_t, std::int32_t> pieceOfId_;
    std::unordered_map<std::uint64_t, std::int32_t> pieceEdges_;
    std::vector<std::vector<std::int32_t>> piecesEndingAt_;  // by piece-trie node; node 0 is the root
    std::vector<Candidate> fresh_;
    std::vector<std::int32_t> freshPosition_;  // by piece; -1 when not a fresh-start candidate
    std::u32string tail_;
    // The node of the longest suffix of the tail the trie holds: the
    // suffixes of the tail that begin entries are it and its fallbacks.
    std::int32_t matched_ = 0;
    std::size_t tailCap_ = 0;
    std::optional<std::vector<Candidate>> cached_;
    // Scratch of a candidate list being made: which pieces it holds beyond
    // the fresh ones, and where.
    std::vector<std::uint32_t> stamp_;
    std::vector<std::int32_t> position_;
    std::uint32_t currentStamp_ = 0;
};

}  // namespace vd::speech
