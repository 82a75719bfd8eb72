#pragma once

// A Burkhard-Keller tree over the terms of a vocabulary, keyed by the edit
// distance (in user-perceived characters) between lower-cased texts: it
// finds the terms within a number of edits of a word without comparing the
// word with every term. Immutable once built; any number of threads may
// search it.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"

namespace vd::speech {

class BKTree {
public:
    struct SearchResult {
        CustomVocabularyTerm term;
        std::string normalizedText;
        // Between the lower-cased query and normalizedText.
        int distance = 0;

        friend bool operator==(const SearchResult&, const SearchResult&) = default;
    };

    // Built at once from TERMS, in their order (the order shapes the tree,
    // never the set of results).
    explicit BKTree(const std::vector<CustomVocabularyTerm>& terms);

    // The terms within MAX_DISTANCE edits of QUERY (lower-cased first), in
    // no particular order. Nothing for a negative distance.
    std::vector<SearchResult> search(const std::string& query, int maxDistance) const;

    bool isEmpty() const noexcept { return root_ == nullptr; }
    std::size_t count() const noexcept { return termCount_; }

private:
    struct Node {
        CustomVocabularyTerm term;
        std::string normalizedText;
        std::map<int, std::unique_ptr<Node>> children;
    };
    struct Entry;
    static std::unique_ptr<Node> build(std::vector<Entry> entries);

    std::shared_ptr<const Node> root_;
    std::size_t termCount_ = 0;
};

}  // namespace vd::speech
