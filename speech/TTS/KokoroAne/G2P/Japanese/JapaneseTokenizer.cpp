/*
 * Cuts Japanese text into words by building a lattice from left to right and keeping, for each
 * word candidate, the cheapest way to reach it. Candidates at a character come from the system
 * dictionary and, where needed, from the unknown-word entries of the character's category. Each
 * becomes a node filed under the byte offset where it ends, so a later word finds its possible
 * predecessors by its own start offset. At the end of the text the cheapest node is followed back
 * through its predecessors, and the reversed chain becomes the words.
 */
#include "speech/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "platform/text/Text.hpp"

namespace vd::speech {

namespace {

using Entry = JapaneseMecabDictionary::Entry;

// A possible word at the current offset, before its predecessor is chosen. byteLength counts UTF-8
// bytes, not characters.
struct Candidate {
    std::int64_t byteLength = 0;
    std::int64_t leftID = 0;
    std::int64_t rightID = 0;
    std::int64_t cost = 0;
    std::int64_t featureOffset = 0;
    bool isUnknown = false;
};

// A candidate placed in the lattice. cost is the total from the start of the text through this
// word, and previous is an index into the node vector. Index 0 is the start node, with zero cost,
// right ID 0 and no predecessor.
struct Node {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t cost = 0;
    std::int64_t rightID = 0;
    std::int64_t featureOffset = -1;
    bool isUnknown = false;
    int charType = 0;
    std::int64_t previous = -1;
};

// The nodes ending at each byte offset, in creation order: cells chained
// per offset, so a list can be appended to another (as white space does)
// without a container per offset.
class EndLists {
public:
    // One slot more than there are bytes, because words also end at the text's very end; -1 marks
    // an empty list.
    explicit EndLists(std::size_t offsets) : head_(offsets + 1, -1), tail_(offsets + 1, -1) {}

    // Links the new cell at the tail, so lists are walked in creation order. That order decides
    // ties: of two equally cheap predecessors the one met first wins.
    void append(std::size_t offset, std::int32_t node) {
        const auto cell = static_cast<std::int32_t>(cells_.size());
        cells_.push_back({node, -1});
        if (tail_[offset] < 0) head_[offset] = cell;
        else cells_[static_cast<std::size_t>(tail_[offset])].next = cell;
        tail_[offset] = cell;
    }
    bool empty(std::size_t offset) const { return head_[offset] < 0; }
    template <typename F>
    void forEach(std::size_t offset, F&& f) const {
        for (std::int32_t c = head_[offset]; c >= 0; c = cells_[static_cast<std::size_t>(c)].next)
            f(cells_[static_cast<std::size_t>(c)].node);
    }

private:
    struct Cell {
        std::int32_t node;
        std::int32_t next;
    };
    std::vector<std::int32_t> head_, tail_;
    std::vector<Cell> cells_;
};

// A decoded character with its place in the bytes: categories are asked by code point, while the
// lattice counts in byte offsets.
struct Scalar {
    std::size_t offset;
    std::size_t length;
    char32_t value;
};

std::vector<Scalar> scalarsOf(const std::string& text) {
    std::vector<Scalar> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // The text is well formed: it went through the repairing decoder.
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length, and each further byte adds six bits. For E3 81 82 the
        // length is 3 and the value goes 0x3, 0xC1, 0x3042, which is あ.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t value = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (std::size_t k = 1; k < length; ++k)
            value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back({i, length, value});
        i += length;
    }
    return out;
}

}  // namespace

JapaneseTokenizer::JapaneseTokenizer(std::shared_ptr<const JapaneseMecabDictionary> dictionary)
    : dictionary_(std::move(dictionary)) {}

std::vector<JapaneseTokenizer::Word> JapaneseTokenizer::tokenize(std::string_view input) const {
    const JapaneseMecabDictionary& dict = *dictionary_;
    // Every offset from here on refers to this repaired copy, not to the input, whose length may
    // differ.
    const std::string text = vd::text::encodeUtf8(vd::text::codePoints(input));
    if (text.empty()) return {};
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    const std::vector<Scalar> scalars = scalarsOf(text);

    std::vector<Node> nodes{Node{}};
    EndLists ends(text.size());
    ends.append(0, 0);
    // Unknown-word entries per category, looked up once a call.
    std::vector<std::optional<std::vector<Entry>>> unknownEntries(256);
    // The end of the last same-category run walked, so a long run is walked
    // once rather than again from every position inside it.
    std::size_t runFrom = 0, runEnd = 0;
    // The category bit the remembered run was walked with; a run of another category must not be
    // reused.
    std::uint64_t runMask = 0;
    bool haveRun = false;

    std::vector<Candidate> candidates;
    std::vector<std::int64_t> lengths;
    for (std::size_t index = 0; index < scalars.size(); ++index) {
        const Scalar& scalar = scalars[index];
        const std::size_t s = scalar.offset;
        // No word ends here, so none can start here. Going on would create nodes without a
        // predecessor.
        if (ends.empty(s)) continue;
        if (vd::text::isWhitespace(scalar.value)) {
            // White space gets no node. The nodes ending before it are listed again after it, so
            // the next word connects to them directly and trailing space still reaches the end of
            // the text. They are copied first so that the lists do not grow while being walked.
            std::vector<std::int32_t> carried;
            ends.forEach(s, [&](std::int32_t node) { carried.push_back(node); });
            for (std::int32_t node : carried) ends.append(s + scalar.length, node);
            continue;
        }

        candidates.clear();
        for (const Entry& e : dict.system().entries(bytes, s))
            candidates.push_back({e.byteLength, e.leftID, e.rightID, e.cost, e.featureOffset, false});

        const JapaneseMecabDictionary::CharInfo info = dict.charInfo(scalar.value);
        // Unknown words are proposed when the dictionary offers nothing here, so that the path can
        // go on, or when the category asks for them in any case.
        if (candidates.empty() || info.invoke) {
            // A category number of 32 or more gives an empty mask. No character matches that, so
            // the word falls back to a single character below.
            const std::uint64_t mask = info.defaultCategory < 32 ? std::uint64_t{1} << info.defaultCategory : 0;
            const auto inMask = [&](std::size_t k) {
                return (dict.charInfo(scalars[k].value).categorySet & mask) != 0;
            };
            lengths.clear();
            // Keeps lengths distinct. With a run of two kana and info.length 2, the group gives 6
            // bytes and the loop below 3 and 6; the second 6 is dropped rather than doubling the
            // candidates.
            const auto insert = [&](std::int64_t length) {
                if (std::find(lengths.begin(), lengths.end(), length) == lengths.end()) lengths.push_back(length);
            };
            if (info.group) {
                // Inside a run already walked with the same mask the end is the same: a run found
                // from character 2 to 7 also serves characters 3 to 6.
                if (!(haveRun && runMask == mask && index >= runFrom && index < runEnd)) {
                    runFrom = index;
                    runEnd = index;
                    while (runEnd < scalars.size() && inMask(runEnd)) ++runEnd;
                    runMask = mask;
                    haveRun = true;
                }
                const std::size_t end = std::max(runEnd, index);
                const std::size_t endOffset = end < scalars.size() ? scalars[end].offset : text.size();
                if (endOffset > s) insert(static_cast<std::int64_t>(endOffset - s));
            }
            // Shorter words of one to info.length characters are offered as well, stopping at the
            // first character outside the category.
            for (std::size_t k = 1; k <= info.length; ++k) {
                const std::size_t last = index + k - 1;
                if (last >= scalars.size() || !inMask(last)) break;
                insert(static_cast<std::int64_t>(scalars[last].offset + scalars[last].length - s));
            }
            if (lengths.empty()) insert(static_cast<std::int64_t>(scalar.length));
            auto& cached = unknownEntries[info.defaultCategory & 0xFF];
            if (!cached) cached = dict.unknown().entries(dict.categoryName(info.defaultCategory));
            for (std::int64_t length : lengths)
                for (const Entry& e : *cached)
                    candidates.push_back({length, e.leftID, e.rightID, e.cost, e.featureOffset, true});
        }

        // Keeps just the cheapest predecessor for each candidate. Predecessors costing 500 and 450
        // with connection costs 10 and 100 give 510 and 550, so the first is chosen, although it
        // was dearer by itself.
        for (const Candidate& c : candidates) {
            std::int64_t best = 0;
            std::int64_t chosen = -1;
            ends.forEach(s, [&](std::int32_t p) {
                const Node& before = nodes[static_cast<std::size_t>(p)];
                const std::int64_t cost = before.cost + dict.connectionCost(before.rightID, c.leftID) + c.cost;
                if (chosen < 0 || cost < best) {
                    best = cost;
                    chosen = p;
                }
            });
            const auto end = static_cast<std::size_t>(static_cast<std::int64_t>(s) + c.byteLength);
            if (end > text.size()) continue;
            nodes.push_back({static_cast<std::int64_t>(s), static_cast<std::int64_t>(end), best, c.rightID,
                             c.featureOffset, c.isUnknown, static_cast<int>(info.defaultCategory), chosen});
            ends.append(end, static_cast<std::int32_t>(nodes.size() - 1));
        }
    }

    std::int64_t winner = -1, best = 0;
    ends.forEach(text.size(), [&](std::int32_t n) {
        // The start node is carried this far only when the whole text is white space, and it is no
        // word.
        if (n == 0) return;
        const Node& node = nodes[static_cast<std::size_t>(n)];
        // Joining to ID 0 closes the sentence, so a word that ends a sentence badly can lose here
        // despite a lower cost so far.
        const std::int64_t total = node.cost + dict.connectionCost(node.rightID, 0);
        if (winner < 0 || total < best) {
            best = total;
            winner = n;
        }
    });
    if (winner < 0) return {};
    std::vector<std::int64_t> path;
    // Stops before index 0, the start node.
    for (std::int64_t n = winner; n >= 1; n = nodes[static_cast<std::size_t>(n)].previous) path.push_back(n);
    std::reverse(path.begin(), path.end());

    std::vector<Word> words;
    words.reserve(path.size());
    for (std::int64_t n : path) {
        const Node& node = nodes[static_cast<std::size_t>(n)];
        Word word;
        // A crafted dictionary key may end inside a character.
        word.surface = vd::text::encodeUtf8(vd::text::codePoints(std::string_view(text).substr(
            static_cast<std::size_t>(node.start), static_cast<std::size_t>(node.end - node.start))));
        // The feature offset of an unknown word comes from the unknown-word entries and means
        // nothing to the system dictionary, so its pron and kana stay empty.
        if (!node.isUnknown) {
            const auto feature = dict.system().feature(node.featureOffset);
            word.pron = feature.pron;
            word.kana = feature.kana;
        }
        word.charType = node.charType;
        word.isUnknown = node.isUnknown;
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace vd::speech
