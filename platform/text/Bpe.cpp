/*
 * Joins neighbouring symbols by ranked pairs, lowest rank first, and maps bytes to printable
 * symbols and back. The symbols form a linked list inside a vector, and a priority queue holds the
 * ranked pairs. Queued pairs are never searched for or removed when a merge outdates them; version
 * numbers reveal them as stale when they are popped. MergeRanks must be filled before merging,
 * since ranks are looked up as pairs are queued.
 */
#include "platform/text/Bpe.hpp"

#include <array>
#include <cstring>
#include <queue>

#include "platform/text/Text.hpp"

namespace vd::text::bpe {
namespace {

// One key per pair: the left piece's length, then both pieces, so that no
// two pairs share a key whatever characters the pieces hold.
void pairKey(std::string& key, std::string_view left, std::string_view right) {
    const auto length = static_cast<std::uint32_t>(left.size());
    // The length prefix is what separates "a" + "bc" from "ab" + "c", whose joined text is the
    // same.
    key.resize(sizeof length);
    std::memcpy(key.data(), &length, sizeof length);
    key.append(left);
    key.append(right);
}

// A symbol of the list being merged, linked to its neighbours. A merged
// symbol keeps its left part's slot, so slot order is text order.
struct Node {
    std::string text;
    std::uint32_t previous = 0;
    std::uint32_t next = 0;
    // Goes up whenever the text grows, which makes each queued pair that saw the shorter text
    // stale.
    std::uint32_t version = 0;
    bool alive = true;
};

constexpr std::uint32_t kNone = UINT32_MAX;

// A pair of neighbours as it stood when queued; stale once either side
// changed or went.
struct Candidate {
    std::size_t rank;
    std::uint32_t left;
    std::uint32_t right;
    std::uint32_t leftVersion;
    std::uint32_t rightVersion;
};

// priority_queue puts its greatest element on top, so the comparison is reversed: the lowest rank
// comes out first and, among equals, the leftmost.
struct LaterFirst {
    bool operator()(const Candidate& a, const Candidate& b) const {
        return a.rank != b.rank ? a.rank > b.rank : a.left > b.left;
    }
};

class Merger {
public:
    // Only a reference to the ranks is kept, so they must outlive the merger.
    Merger(std::vector<std::string>&& symbols, const MergeRanks& ranks) : ranks_(ranks) {
        nodes_.resize(symbols.size());
        for (std::size_t i = 0; i < symbols.size(); ++i) {
            nodes_[i].text = std::move(symbols[i]);
            nodes_[i].previous = i == 0 ? kNone : static_cast<std::uint32_t>(i - 1);
            nodes_[i].next = i + 1 == symbols.size() ? kNone : static_cast<std::uint32_t>(i + 1);
        }
        for (std::size_t i = 0; i + 1 < nodes_.size(); ++i) queuePairAt(static_cast<std::uint32_t>(i));
    }

    void run(MergeScope scope) {
        std::vector<Candidate> pass;
        std::vector<std::uint32_t> merged;
        while (!queue_.empty()) {
            const Candidate best = queue_.top();
            queue_.pop();
            if (!current(best)) continue;
            // The scopes can differ. With (ab, a) ranked before (a, b), the symbols a b a b become
            // "aba" "b" here, because the new pair (ab, a) is queued at once and wins. The pass
            // below merges both (a, b) first and gives "ab" "ab".
            if (scope == MergeScope::leftmost) {
                mergeAt(best);
                requeueAround(best.left);
                continue;
            }
            // Every occurrence of this pair was queued before the pass (a
            // merge never makes another occurrence of the pair it merges),
            // in text order, so the pass takes them all now, left to right.
            pass.assign(1, best);
            // Each add takes a new number, so an equal rank means the same pair.
            while (!queue_.empty() && queue_.top().rank == best.rank) {
                pass.push_back(queue_.top());
                queue_.pop();
            }
            merged.clear();
            for (const auto& candidate : pass) {
                // Overlapping occurrences are settled here: in a a a the pair at slot 0 takes slot
                // 1, so the pair that starts at slot 1 is stale and the last a stays.
                if (!current(candidate)) continue;
                mergeAt(candidate);
                merged.push_back(candidate.left);
            }
            for (const auto slot : merged) {
                // Queued only after the pass, when texts and versions are final. Two merged
                // neighbours queue their shared pair twice, which does no harm: merging one copy
                // makes the other stale.
                if (nodes_[slot].alive) requeueAround(slot);
            }
        }
    }

    std::vector<std::string> result() {
        std::vector<std::string> out;
        // Slot 0 is never the right side of a pair, so it is never absorbed and remains the head
        // of the list.
        for (std::uint32_t i = nodes_.empty() ? kNone : 0; i != kNone; i = nodes_[i].next) {
            out.push_back(std::move(nodes_[i].text));
        }
        return out;
    }

private:
    bool current(const Candidate& c) const {
        const Node& left = nodes_[c.left];
        const Node& right = nodes_[c.right];
        return left.alive && right.alive && left.next == c.right && left.version == c.leftVersion &&
               right.version == c.rightVersion;
    }

    void queuePairAt(std::uint32_t left) {
        const std::uint32_t right = nodes_[left].next;
        if (right == kNone) return;
        // Pairs without a rank never enter the queue, so merging ends once no ranked neighbours
        // are left.
        if (const auto rank = ranks_.rank(nodes_[left].text, nodes_[right].text)) {
            queue_.push({*rank, left, right, nodes_[left].version, nodes_[right].version});
        }
    }

    void requeueAround(std::uint32_t slot) {
        if (nodes_[slot].previous != kNone) queuePairAt(nodes_[slot].previous);
        queuePairAt(slot);
    }

    void mergeAt(const Candidate& c) {
        Node& left = nodes_[c.left];
        Node& right = nodes_[c.right];
        left.text += right.text;
        ++left.version;
        right.alive = false;
        left.next = right.next;
        // requeueAround follows this back link; left unchanged, it would lead to the dead slot.
        if (right.next != kNone) nodes_[right.next].previous = c.left;
    }

    const MergeRanks& ranks_;
    std::vector<Node> nodes_;
    std::priority_queue<Candidate, std::vector<Candidate>, LaterFirst> queue_;
};

// Printable bytes keep their own value and the other 68 take the values from 256 up, in byte
// order. The space, byte 32, follows 32 others of that kind and becomes 256 + 32 = 288, U+0120.
// Values that no byte maps to hold -1 in the reverse table.
struct ByteAlphabet {
    // 188 bytes stand for themselves, so the symbols end before U+0144.
    static constexpr std::size_t kSymbolEnd = 256 + 68;
    std::array<char32_t, 256> symbols{};
    std::array<std::int16_t, kSymbolEnd> bytes{};
    ByteAlphabet() {
        bytes.fill(-1);
        char32_t extra = 256;
        for (int b = 0; b < 256; ++b) {
            const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
            const char32_t symbol = printable ? static_cast<char32_t>(b) : extra++;
            symbols[static_cast<std::size_t>(b)] = symbol;
            bytes[symbol] = static_cast<std::int16_t>(b);
        }
    }
};

const ByteAlphabet& alphabet() {
    static const ByteAlphabet table;
    return table;
}

}  // namespace

void MergeRanks::add(std::string_view left, std::string_view right) {
    std::string key;
    pairKey(key, left, right);
    // emplace leaves an existing pair alone, so a repeated pair keeps its first rank, though the
    // repeat still uses up a number.
    ranks_.emplace(std::move(key), next_++);
}

void MergeRanks::addReplacing(std::string_view left, std::string_view right) {
    std::string key;
    pairKey(key, left, right);
    // Here the last addition counts: after (a, b), (c, d), (a, b) the pair (a, b) ranks behind (c,
    // d).
    ranks_.insert_or_assign(std::move(key), next_++);
}

std::optional<std::size_t> MergeRanks::rank(std::string_view left, std::string_view right) const {
    // The buffer is reused between lookups to spare an allocation each time, and each thread has
    // its own.
    thread_local std::string key;
    pairKey(key, left, right);
    const auto found = ranks_.find(key);
    if (found == ranks_.end()) return std::nullopt;
    return found->second;
}

std::vector<std::string> merge(std::vector<std::string> symbols, const MergeRanks& ranks, MergeScope scope) {
    if (symbols.size() < 2 || ranks.empty()) return symbols;
    Merger merger(std::move(symbols), ranks);
    merger.run(scope);
    return merger.result();
}

char32_t byteSymbol(std::uint8_t byte) noexcept { return alphabet().symbols[byte]; }

std::optional<std::uint8_t> symbolByte(char32_t symbol) noexcept {
    // Must come before the table lookup, which has no entry from this value on.
    if (symbol >= ByteAlphabet::kSymbolEnd) return std::nullopt;
    const std::int16_t b = alphabet().bytes[symbol];
    if (b < 0) return std::nullopt;
    return static_cast<std::uint8_t>(b);
}

std::vector<std::string> byteSymbols(std::string_view bytes) {
    std::vector<std::string> out;
    out.reserve(bytes.size());
    // Works by byte, not by character: a letter that takes two bytes in UTF-8 gives two symbols.
    for (const unsigned char b : bytes) out.push_back(encodeUtf8(byteSymbol(b)));
    return out;
}

}  // namespace vd::text::bpe
