/*
 * Checks the tree's fuzzy search twice over: on a few hand-picked terms with known distances, and
 * against a plain scan of 2000 random terms that measures the edit distance to each. Both tests
 * compare through textsOf, which makes the order of the hits irrelevant but not their number.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/BKTree.hpp"
#include "speech/Shared/StringUtils.hpp"

namespace vd::speech {
namespace {

// Sorting removes the search order while repeats stay, so a duplicate term that is lost or
// reported twice still fails the comparison.
std::vector<std::string> textsOf(std::vector<BKTree::SearchResult> results) {
    std::vector<std::string> out;
    for (const auto& r : results) out.push_back(r.term.text() + "@" + std::to_string(r.distance));
    std::sort(out.begin(), out.end());
    return out;
}

TEST(BKTree, EmptyCaseAndDuplicatesAndAccents) {
    const BKTree empty({});
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.count(), 0u);
    EXPECT_TRUE(empty.search("x", 3).empty());

    const BKTree tree({CustomVocabularyTerm("Kubernetes"), CustomVocabularyTerm("kubernetes"),
                       CustomVocabularyTerm("café"), CustomVocabularyTerm("Kubernetes")});
    EXPECT_EQ(tree.count(), 4u);
    // Matching ignores case but the hits keep their own spelling. The sort puts "K" before "k".
    EXPECT_EQ(textsOf(tree.search("KUBERNETES", 0)),
              (std::vector<std::string>{"Kubernetes@0", "Kubernetes@0", "kubernetes@0"}));
    EXPECT_EQ(textsOf(tree.search("kubernets", 1)),
              (std::vector<std::string>{"Kubernetes@1", "Kubernetes@1", "kubernetes@1"}));
    // The accented letter counts as one edit, though it takes two bytes in UTF-8.
    EXPECT_EQ(textsOf(tree.search("cafe", 1)), (std::vector<std::string>{"café@1"}));
    EXPECT_TRUE(tree.search("cafe", 0).empty());
    // A negative radius finds nothing, not even the exact text.
    EXPECT_TRUE(tree.search("café", -1).empty());
}

TEST(BKTree, FindsWhatAFullScanFindsAtEveryRadius) {
    std::mt19937 random(5);
    const std::vector<std::string> letters = {"a", "b", "c", "d", "e", "é", "f", "A", "B"};
    const auto randomText = [&](int longest) {
        std::string text;
        const int length = 1 + static_cast<int>(random() % static_cast<unsigned>(longest));
        for (int c = 0; c < length; ++c) text += letters[random() % letters.size()];
        return text;
    };
    std::vector<CustomVocabularyTerm> terms;
    // Texts this short, from nine letters, are certain to repeat, so duplicates are covered here
    // too.
    for (int i = 0; i < 2000; ++i) terms.emplace_back(randomText(8));
    const BKTree tree(terms);
    for (int q = 0; q < 20; ++q) {
        // Even rounds query an existing term, so radius 0 has a hit; odd rounds may be one letter
        // longer than any term.
        const std::string query = q % 2 ? randomText(9) : terms[random() % terms.size()].text();
        // Lower-casing through the term class gives the query the same folding as the terms it is
        // compared with.
        const std::string lowered = CustomVocabularyTerm(query).textLowercased();
        for (int radius = 0; radius <= 4; ++radius) {
            std::vector<std::string> scan;
            for (const auto& term : terms) {
                const int d = StringUtils::levenshteinDistance(lowered, term.textLowercased());
                if (d <= radius) scan.push_back(term.text() + "@" + std::to_string(d));
            }
            std::sort(scan.begin(), scan.end());
            EXPECT_EQ(textsOf(tree.search(query, radius)), scan) << query << " radius " << radius;
        }
    }
}

}  // namespace
}  // namespace vd::speech
