/*
 * Turns text into piece ids by finding the split with the highest total score. The constructor
 * parses the model once into Tables: scores by id, a map from NFC text to id, a byte trie built
 * from that map, and the byte and unknown fallbacks. encode marks the spaces, runs forward over
 * scalar positions keeping the best way to reach each, then follows the back links from the end
 * and reverses the ids. The tables are complete before they are stored as const, so encoding only
 * reads them.
 */
#include "speech/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/TTS/PocketTTS/Tokenizer/SentencePieceProto.hpp"

namespace vd::speech {
namespace {

using SentencePieceProto::PieceType;

constexpr std::string_view kSpaceMarker = "\u2581";

std::string nfc(std::string_view s) { return vd::unicode::normalized(s, vd::unicode::NormalizationForm::nfc); }

bool isContinuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// Counts the bytes that start a scalar, so the input must be valid UTF-8: "▁a" is four bytes but
// two scalars.
std::size_t scalarCount(std::string_view s) {
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return !isContinuation(static_cast<std::uint8_t>(c)); }));
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// A byte trie over the NFC forms of the searchable pieces: the search walks
// it from each start position and meets every piece that begins there, in
// order of length, without building candidate strings.
struct SentencePieceTokenizer::Tables {
    struct Node {
        // Stays -1 for a node that is only a prefix of longer pieces.
        int id = -1;
        std::uint32_t firstEdge = 0, edgeCount = 0;
    };
    struct Edge {
        std::uint8_t byte;
        int child;
    };

    // Holds an entry for each piece of the file, even those the search cannot use, so that an id
    // is also an index here.
    std::vector<float> scores;
    std::unordered_map<std::string, int> pieceToId;  // NFC text → id
    int maxPieceLength = 0;
    std::array<int, 256> byteToId{};
    bool hasBytePieces = false;
    std::optional<int> unknownId;
    float unknownScore = -10.0f;

    std::vector<Node> nodes;
    std::vector<Edge> edges;
    std::array<int, 256> rootChildren{};

    // Returns -1 when no piece continues with this byte. The root is a direct table lookup because
    // each start position begins there; other nodes search their edge run, which must be sorted by
    // byte.
    int child(int node, std::uint8_t byte) const {
        if (node == 0) return rootChildren[byte];
        const Node& n = nodes[static_cast<std::size_t>(node)];
        const Edge* begin = edges.data() + n.firstEdge;
        const Edge* end = begin + n.edgeCount;
        const Edge* found =
            std::lower_bound(begin, end, byte, [](const Edge& e, std::uint8_t b) { return e.byte < b; });
        return found != end && found->byte == byte ? found->child : -1;
    }

    void buildTrie() {
        // Pieces sorted by their bytes give each node's children in a
        // contiguous, sorted run when nodes are laid out breadth-first.
        std::vector<std::pair<std::string, int>> sorted(pieceToId.begin(), pieceToId.end());
        std::sort(sorted.begin(), sorted.end());
        struct Build {
            int id = -1;
            std::vector<std::pair<std::uint8_t, int>> children;
        };
        // Nodes are numbered in the order they are created, with the root as 0. What ends up
        // contiguous is each node's run of edges, written out in the last loop.
        std::vector<Build> build(1);
        for (const auto& [text, id] : sorted) {
            int node = 0;
            for (const char c : text) {
                const auto b = static_cast<std::uint8_t>(c);
                auto& kids = build[static_cast<std::size_t>(node)].children;
                auto it = std::find_if(kids.begin(), kids.end(), [b](const auto& k) { return k.first == b; });
                if (it == kids.end()) {
                    build.push_back({});
                    // The node is indexed afresh because push_back may have moved the vector,
                    // which leaves the reference and iterator taken above dangling.
                    build[static_cast<std::size_t>(node)].children.emplace_back(b, static_cast<int>(build.size() - 1));
                    node = static_cast<int>(build.size() - 1);
                } else {
                    node = it->second;
                }
            }
            build[static_cast<std::size_t>(node)].id = id;
        }
        nodes.resize(build.size());
        rootChildren.fill(-1);
        for (std::size_t i = 0; i < build.size(); ++i) {
            auto& kids = build[i].children;
            // The binary search in child needs the run in ascending byte order.
            std::sort(kids.begin(), kids.end());
            nodes[i].id = build[i].id;
            nodes[i].firstEdge = static_cast<std::uint32_t>(edges.size());
            nodes[i].edgeCount = static_cast<std::uint32_t>(kids.size());
            for (const auto& [b, c] : kids) {
                edges.push_back({b, c});
                if (i == 0) rootChildren[b] = c;
            }
        }
    }
};

SentencePieceTokenizer::SentencePieceTokenizer(std::string_view modelData)
    : SentencePieceTokenizer(
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(modelData.data()), modelData.size())) {}

// Ids are positions in the file. The trie and the unknown score depend on the complete set of
// pieces, so both are made after the loop.
SentencePieceTokenizer::SentencePieceTokenizer(std::span<const std::uint8_t> modelData) {
    const auto model = SentencePieceProto::parseModel(modelData);
    auto t = std::make_shared<Tables>();
    // Zero is a valid id, so bytes without a piece need -1 instead of the array's initial zeros.
    t->byteToId.fill(-1);
    float minNormal = std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < model.pieces.size(); ++i) {
        const auto& p = model.pieces[i];
        const int id = static_cast<int>(i);
        float score = p.score;
        switch (p.type) {
            case PieceType::normal:
            case PieceType::userDefined:
                if (p.type == PieceType::normal) {
                    minNormal = std::min(minNormal, p.score);
                } else {
                    // User-defined pieces are preferred by length, whatever
                    // the file says.
                    score = 0.1f * (static_cast<float>(p.piece.size()) - 1.0f);
                }
                // When two pieces have the same NFC form, the later one takes the entry, and the
                // search then uses its id and score.
                if (!p.piece.empty()) t->pieceToId[nfc(p.piece)] = id;
                t->maxPieceLength = std::max(t->maxPieceLength, static_cast<int>(scalarCount(p.piece)));
                break;
            case PieceType::unknown:
                // Only the first unknown piece counts; later ones keep their place in the
                // numbering but are not used.
                if (!t->unknownId) t->unknownId = id;
                break;
            case PieceType::byte:
                // Byte pieces are spelled like "<0xE2>", where the digits give 14 × 16 + 2 = 226.
                // The flag is already final here, since the whole model was parsed first.
                if (model.byteFallback && p.piece.size() == 6 && p.piece.starts_with("<0x") && p.piece.ends_with(">")) {
                    const int hi = hexDigit(p.piece[3]), lo = hexDigit(p.piece[4]);
                    if (hi >= 0 && lo >= 0) {
                        t->byteToId[static_cast<std::size_t>(hi * 16 + lo)] = id;
                        t->hasBytePieces = true;
                    }
                }
                break;
            case PieceType::control:
            case PieceType::unused: break;
        }
        // Runs for each type, including those skipped above; leaving one out would shift the
        // scores of all later ids.
        t->scores.push_back(score);
    }
    // Ten below the lowest normal score, so an unknown step costs more than any normal piece: a
    // lowest score of -13.5 gives -23.5. A model without normal pieces gets -10.
    t->unknownScore = (minNormal == std::numeric_limits<float>::infinity() ? 0.0f : minNormal) - 10.0f;
    t->buildTrie();
    tables_ = std::move(t);
}

// For example, with scores ▁ -3, a -5 and ▁a -4, the input "a" becomes "▁a". Two pieces cost -8
// and the joint one -4, so the result is the single id of ▁a.
std::vector<int> SentencePieceTokenizer::encode(std::string_view input) const {
    if (input.empty()) return {};
    const Tables& t = *tables_;

    // "▁" + the text with every space as "▁", invalid bytes as U+FFFD.
    const std::string repaired =
        vd::text::isValidUtf8(input) ? std::string(input) : vd::text::encodeUtf8(vd::text::codePoints(input));
    std::string text;
    text.reserve(repaired.size() + repaired.size() / 4 + 3);
    text += kSpaceMarker;
    for (const char c : repaired) {
        if (c == ' ') {
            text += kSpaceMarker;
        } else {
            text += c;
        }
    }
    std::vector<std::uint32_t> starts;  // byte offset of each scalar, then the end
    starts.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // For "a b" the text is "▁a▁b", eight bytes, and the starts are 0, 3, 4 and 7, with 8
        // added as the end. Position g in the search is an index into this list, not a byte
        // offset.
        if (!isContinuation(static_cast<std::uint8_t>(text[i]))) starts.push_back(static_cast<std::uint32_t>(i));
    }
    const std::size_t n = starts.size();
    starts.push_back(static_cast<std::uint32_t>(text.size()));

    // Every substring of an NFC text is NFC, so the trie can walk the text
    // itself; otherwise each candidate is brought to NFC before the lookup.
    const bool ascii = std::all_of(text.begin() + static_cast<std::ptrdiff_t>(kSpaceMarker.size()), text.end(),
                                   [](char c) { return static_cast<std::uint8_t>(c) < 0x80; });
    // Only the front marker is left out of the ASCII test, so a text with spaces, which holds
    // further markers, takes the full comparison.
    const bool composed = ascii || nfc(text) == text;

    constexpr float kNone = -std::numeric_limits<float>::infinity();
    constexpr int kUnknown = -1;
    // Entry g describes the first g scalars: the best total so far, the id of the last step and
    // where that step began.
    std::vector<float> best(n + 1, kNone);
    std::vector<int> backId(n + 1, kUnknown);
    std::vector<std::uint32_t> backStart(n + 1, 0);
    best[0] = 0;
    const auto offer = [&](std::size_t g, std::size_t length, int id) {
        const float candidate = best[g] + t.scores[static_cast<std::size_t>(id)];
        // Strictly greater, so on a tie the first offer stands. Starts are visited left to right,
        // so that is the one whose last piece begins earlier and is longer.
        if (candidate > best[g + length]) {
            best[g + length] = candidate;
            backId[g + length] = id;
            backStart[g + length] = static_cast<std::uint32_t>(g);
        }
    };
    const auto maxLength = static_cast<std::size_t>(t.maxPieceLength);
    for (std::size_t g = 0; g < n; ++g) {
        // No split reaches this position, so nothing can continue from it.
        if (best[g] == kNone) continue;
        bool singleIsPiece = false;
        if (composed) {
            int node = 0;
            std::size_t length = 0;
            for (std::size_t p = starts[g]; p < text.size(); ++p) {
                node = t.child(node, static_cast<std::uint8_t>(text[p]));
                if (node < 0) break;
                // The scalar's bytes are not all consumed yet; pieces may end only at scalar
                // boundaries, and length counts whole scalars.
                if (p + 1 < text.size() && isContinuation(static_cast<std::uint8_t>(text[p + 1]))) continue;
                if (++length > maxLength) break;
                const int id = t.nodes[static_cast<std::size_t>(node)].id;
                // A prefix without an id of its own may still lead to a longer piece, so the walk
                // goes on.
                if (id < 0) continue;
                if (length == 1) singleIsPiece = true;
                offer(g, length, id);
            }
        } else {
            for (std::size_t length = 1; length <= std::min(n - g, maxLength); ++length) {
                const auto found =
                    t.pieceToId.find(nfc(std::string_view(text).substr(starts[g], starts[g + length] - starts[g])));
                if (found == t.pieceToId.end()) continue;
                if (length == 1) singleIsPiece = true;
                offer(g, length, found->second);
            }
        }
        // The unknown step covers exactly one scalar and is offered only where no piece matches
        // that scalar alone. It keeps the next position reachable, while longer pieces from here
        // still compete.
        if (!singleIsPiece && best[g] + t.unknownScore > best[g + 1]) {
            best[g + 1] = best[g] + t.unknownScore;
            backId[g + 1] = kUnknown;
            backStart[g + 1] = static_cast<std::uint32_t>(g);
        }
    }

    std::vector<int> reversed;
    bool inUnknownRun = false;
    for (std::size_t pos = n; pos > 0;) {
        const std::size_t start = backStart[pos];
        const int id = backId[pos];
        if (id != kUnknown) {
            reversed.push_back(id);
            inUnknownRun = false;
        } else {
            bool viaBytes = t.hasBytePieces;
            // Bytes are used only if each byte of the scalar has a piece; one gap sends the whole
            // scalar to the unknown id.
            for (std::size_t b = starts[start]; viaBytes && b < starts[start + 1]; ++b) {
                viaBytes = t.byteToId[static_cast<std::uint8_t>(text[b])] >= 0;
            }
            if (viaBytes) {
                // Pushed last byte first because the whole list is reversed at the end: for "é",
                // A9 then C3 here comes out as C3, A9.
                for (std::size_t b = starts[start + 1]; b > starts[start]; --b) {
                    reversed.push_back(t.byteToId[static_cast<std::uint8_t>(text[b - 1])]);
                }
                inUnknownRun = false;
            } else if (t.unknownId && !inUnknownRun) {
                // Adjacent unknown scalars share one id; a piece or a byte sequence between them
                // ends the run. Without an unknown id the scalar adds nothing.
                reversed.push_back(*t.unknownId);
                inUnknownRun = true;
            }
        }
        pos = start;
    }
    return {reversed.rbegin(), reversed.rend()};
}

const std::vector<float>& SentencePieceTokenizer::scores() const { return tables_->scores; }

// Spaces are not turned into "▁" here, so the caller has to pass the marker itself. Control,
// unknown, unused and byte pieces are not in the map and give none.
std::optional<int> SentencePieceTokenizer::pieceId(std::string_view piece) const {
    const auto found = tables_->pieceToId.find(nfc(piece));
    if (found == tables_->pieceToId.end()) return std::nullopt;
    return found->second;
}

int SentencePieceTokenizer::maxPieceLength() const { return tables_->maxPieceLength; }

std::optional<int> SentencePieceTokenizer::byteId(std::uint8_t byte) const {
    const int id = tables_->byteToId[byte];
    if (id < 0) return std::nullopt;
    return id;
}

std::optional<int> SentencePieceTokenizer::unknownId() const { return tables_->unknownId; }

float SentencePieceTokenizer::unknownScore() const { return tables_->unknownScore; }

}  // namespace vd::speech
