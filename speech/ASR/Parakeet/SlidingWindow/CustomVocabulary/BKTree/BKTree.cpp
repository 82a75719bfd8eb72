/*
 * Builds a tree in which the key of a child is its edit distance from the parent, then searches it
 * with an explicit stack. The constructor pairs each term with its lower-cased text and passes the
 * pairs to a recursive build. A search lower-cases the query too, measures it against a node and
 * uses that distance to choose which children to visit.
 */
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/BKTree.hpp"

#include "platform/text/UnicodeText.hpp"
#include "speech/Shared/StringUtils.hpp"

namespace vd::speech {

struct BKTree::Entry {
    CustomVocabularyTerm term;
    std::string text;
};

// The first entry becomes the node, so each recursive call has fewer entries and the recursion
// ends. Terms with equal text are all kept: their distance is 0, so they chain under key 0.
std::unique_ptr<BKTree::Node> BKTree::build(std::vector<Entry> entries) {
    if (entries.empty()) return nullptr;
    auto node = std::make_unique<Node>();
    node->term = std::move(entries.front().term);
    node->normalizedText = std::move(entries.front().text);
    // The later entries grouped by their distance to this node, in order.
    std::map<int, std::vector<Entry>> groups;
    for (std::size_t i = 1; i < entries.size(); ++i) {
        const int distance = StringUtils::levenshteinDistance(entries[i].text, node->normalizedText);
        groups[distance].push_back(std::move(entries[i]));
    }
    for (auto& [distance, group] : groups) node->children.emplace(distance, build(std::move(group)));
    return node;
}

BKTree::BKTree(const std::vector<CustomVocabularyTerm>& terms) : termCount_(terms.size()) {
    std::vector<Entry> entries;
    entries.reserve(terms.size());
    for (const auto& term : terms) entries.push_back(Entry{term, term.textLowercased()});
    root_ = build(std::move(entries));
}

std::vector<BKTree::SearchResult> BKTree::search(const std::string& query, int maxDistance) const {
    std::vector<SearchResult> out;
    if (!root_ || maxDistance < 0) return out;
    const std::string lowered = vd::unicode::lowercased(query);
    std::vector<const Node*> stack{root_.get()};
    while (!stack.empty()) {
        const Node* node = stack.back();
        stack.pop_back();
        const int distance = StringUtils::levenshteinDistance(lowered, node->normalizedText);
        if (distance <= maxDistance) out.push_back(SearchResult{node->term, node->normalizedText, distance});
        // Only subtrees whose key lies within MAX_DISTANCE of the query's
        // distance to this node can hold a match (triangle inequality).
        const auto first = node->children.lower_bound(std::max(0, distance - maxDistance));
        // Both ends are inclusive: at distance 5 with a maximum of 2, keys 3 to 7 are visited.
        const auto last = node->children.upper_bound(distance + maxDistance);
        for (auto it = first; it != last; ++it) stack.push_back(it->second.get());
    }
    return out;
}

}  // namespace vd::speech
