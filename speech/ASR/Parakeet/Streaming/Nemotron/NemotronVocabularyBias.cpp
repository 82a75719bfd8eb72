/*
 * Works out which token ids would begin or continue a custom vocabulary term after the tokens
 * emitted so far, and with what boost. make() brings terms and model pieces to one normal form,
 * builds a trie of each, links the term trie with fallbacks in the Aho-Corasick manner and
 * computes each node's proposals ahead of time. While decoding, observe() moves matched_ through
 * the term trie, and candidates() joins the fresh-start list with the proposals of that node and
 * its fallbacks. Both change the object's state, so one object follows one token stream, and
 * resetMatchState() returns it to the start.
 */
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronVocabularyBias.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::speech {

namespace {

std::string repaired(std::string_view text) { return vd::text::encodeUtf8(vd::text::codePoints(text)); }

// Swift's rule for a character: white space when its first scalar is.
bool isWhitespaceCharacter(const std::string& character) {
    const auto scalars = vd::text::codePoints(character);
    return !scalars.empty() && vd::text::isWhitespace(scalars.front());
}

bool isBracketed(std::string_view piece) { return piece.starts_with('<') && piece.ends_with('>'); }

}  // namespace

bool NemotronVocabularyBias::isCjk(char32_t c) {
    // Anything outside these five ranges, ideographs above U+FFFF included, counts as not CJK: a
    // surface made of it needs three characters, and one beginning with it gets word marks.
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF);
}

std::string NemotronVocabularyBias::normalizedPiece(std::string_view text) {
    // Most pieces are ASCII with at most the word-boundary mark, which
    // lower-case as ASCII does and are already composed: a vocabulary of
    // 13,000 pieces is read in a few milliseconds instead of forty.
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            plain.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : static_cast<char>(byte));
            ++i;
        } else if (text.substr(i, 3) == "\xE2\x96\x81") {
            plain.append(text.substr(i, 3));
            i += 3;
        } else {
            // A single other byte sends the whole text down the slow path, not just the rest,
            // because composing can join a plain letter with the mark after it: "e" followed by
            // U+0301 becomes one scalar.
            return vd::unicode::normalized(vd::unicode::lowercased(repaired(text)),
                                           vd::unicode::NormalizationForm::nfc);
        }
    }
    return plain;
}

// A missing, infinite, NaN or too large weight gives the fallback. Zero and negative weights are
// returned as they are, and usableSurfaces() then drops the term.
float NemotronVocabularyBias::effectiveBoost(const std::optional<float>& weight, float fallback) {
    if (weight && std::isfinite(*weight) && *weight <= largestPerTokenWeight) return *weight;
    return fallback;
}

std::vector<std::string> NemotronVocabularyBias::usableSurfaces(const CustomVocabularyTerm& term, float fallback) {
    std::vector<std::string> usable;
    // Written as a negated comparison so that a NaN fallback is refused along with zero and
    // negative boosts.
    if (!(effectiveBoost(term.weight(), fallback) > 0.0f)) return usable;
    std::vector<const std::string*> surfaces = {&term.text()};
    if (term.aliases()) {
        for (const auto& alias : *term.aliases()) surfaces.push_back(&alias);
    }
    for (const auto* surface : surfaces) {
        const std::string text = repaired(*surface);
        std::size_t count = 0;
        for (const auto& character : vd::unicode::characters(text)) count += isWhitespaceCharacter(character) ? 0 : 1;
        const auto scalars = vd::text::codePoints(text);
        const bool cjk = std::any_of(scalars.begin(), scalars.end(), isCjk);
        // White space does not count towards the length: "a b" has two characters and is dropped,
        // while two ideographs are enough. The surface is kept as given, since pieceForm()
        // normalises it later.
        if (count >= 3 || (count >= 2 && cjk)) usable.push_back(*surface);
    }
    return usable;
}

// Gives a surface the shape its pieces have when joined. With "_" for the mark, "New York" becomes
// "_new_york"; a run of white space gives one mark, and white space at the end gives none.
std::u32string NemotronVocabularyBias::pieceForm(std::string_view surface) {
    const std::string normalized = normalizedPiece(surface);
    const auto scalars = vd::text::codePoints(normalized);
    // Decided once, by the first scalar, for the whole surface: a term that begins with CJK gets
    // no marks at all, even before a Latin word further on, and its spaces simply vanish.
    const bool marks = scalars.empty() || !isCjk(scalars.front());
    std::u32string form;
    bool wordStart = true;
    for (const auto& character : vd::unicode::characters(normalized)) {
        if (isWhitespaceCharacter(character)) {
            wordStart = true;
            continue;
        }
        if (wordStart && marks) form.push_back(wordBoundary);
        wordStart = false;
        form += vd::text::codePoints(character);
    }
    return form;
}

std::int32_t NemotronVocabularyBias::termChild(std::int32_t node, char32_t scalar) const {
    const auto found = termEdges_.find(edge(node, scalar));
    return found == termEdges_.end() ? -1 : found->second;
}

// Finds the longest suffix of the text read so far, SCALAR included, that begins some entry. Each
// fallback is a shorter suffix, so the loop ends at the root at the latest. For a term "aab",
// reading "a" at node "aa" finds no child, falls back to "a" and from there reaches "aa" again.
std::int32_t NemotronVocabularyBias::advance(std::int32_t node, char32_t scalar) const {
    for (;;) {
        const std::int32_t child = termChild(node, scalar);
        if (child >= 0) return child;
        if (node == 0) return 0;
        node = nodes_[static_cast<std::size_t>(node)].fallback;
    }
}

// Proposes every piece that is a prefix of the entry's form from OFFSET on. For "_tokyo" at offset
// 0, the pieces "_" and "_t" are passed over and "_to" is proposed; at offset 2 both "o" and "ok"
// are. At the end of the form there is nothing left to walk, so a finished term proposes nothing.
void NemotronVocabularyBias::accumulate(const Entry& entry, std::size_t offset, std::vector<Proposal>& out) const {
    const auto& form = entry.pieceForm;
    std::int32_t node = 0;
    std::size_t marks = 0;
    for (std::size_t k = offset + 1; k <= form.size(); ++k) {
        const char32_t scalar = form[k - 1];
        const auto found = pieceEdges_.find(edge(node, scalar));
        // No piece goes on with this prefix, so none longer matches either.
        if (found == pieceEdges_.end()) return;
        node = found->second;
        if (scalar == wordBoundary) ++marks;
        const std::size_t length = k - offset;
        if (length == 1 && scalar == wordBoundary) continue;
        const auto& ending = piecesEndingAt_[static_cast<std::size_t>(node)];
        if (ending.empty()) continue;
        // A term's first piece carries at least two scalars after its mark:
        // the mark with one letter would fire on every word so beginning.
        if (offset == 0 && form.front() == wordBoundary && length - marks < 2) continue;
        // Several pieces can end at one node, because pieces that differ only in case have the
        // same normal form; each of their ids is proposed.
        for (const auto piece : ending) out.push_back({piece, entry.boost});
    }
}

// Adds a piece to LIST or raises its boost. BASE gives the piece's place in the list LIST was
// copied from, negative when it was not there. Boosts are never summed: the largest one stays.
void NemotronVocabularyBias::merge(std::vector<Candidate>& list, const std::int32_t* base, std::int32_t piece,
                                   float boost) {
    const auto p = static_cast<std::size_t>(piece);
    std::int32_t at = base[p];
    if (at < 0) {
        // position_ holds a valid place only when the stamp is from the present round, which saves
        // clearing an array as large as the vocabulary for each new list.
        if (stamp_[p] != currentStamp_) {
            stamp_[p] = currentStamp_;
            position_[p] = static_cast<std::int32_t>(list.size());
            list.push_back({pieceIds_[p], boost});
            return;
        }
        at = position_[p];
    }
    auto& candidate = list[static_cast<std::size_t>(at)];
    if (candidate.boost < boost) candidate.boost = boost;
}

std::optional<NemotronVocabularyBias> NemotronVocabularyBias::make(
    const std::vector<CustomVocabularyTerm>& terms, const std::vector<std::pair<std::int64_t, std::string>>& pieces,
    float fallback) {
    NemotronVocabularyBias bias;
    for (const auto& term : terms) {
        const float boost = effectiveBoost(term.weight(), fallback);
        for (const auto& surface : usableSurfaces(term, fallback)) {
            auto form = pieceForm(surface);
            // A surface of marks and joiners alone normalises to nothing
            // to match.
            if (form.empty()) continue;
            // The longest form bounds the tail observe() keeps. It is read here because the next
            // line moves the form away.
            bias.tailCap_ = std::max(bias.tailCap_, form.size());
            bias.entries_.push_back({std::move(form), boost});
        }
    }
    if (bias.entries_.empty()) return std::nullopt;

    // The pieces and the trie over their normalised forms.
    bias.piecesEndingAt_.emplace_back();
    for (const auto& [id, raw] : pieces) {
        // Bracketed pieces such as "<en>" get no index, so observe() ignores them and a tag in the
        // middle of a term does not break the match. For a repeated id the first piece is kept.
        if (isBracketed(raw) || bias.pieceOfId_.contains(id)) continue;
        const auto index = static_cast<std::int32_t>(bias.pieceIds_.size());
        auto form = vd::text::codePoints(normalizedPiece(raw));
        std::int32_t node = 0;
        for (const char32_t scalar : form) {
            // A new node's number is the size of piecesEndingAt_, so each added edge must add
            // exactly one element there, or later numbers would point at the wrong node.
            const auto [found, added] = bias.pieceEdges_.try_emplace(
                edge(node, scalar), static_cast<std::int32_t>(bias.piecesEndingAt_.size()));
            if (added) bias.piecesEndingAt_.emplace_back();
            node = found->second;
        }
        // A piece with an empty form lands on the root, which accumulate() never reads, so it is
        // never proposed.
        bias.piecesEndingAt_[static_cast<std::size_t>(node)].push_back(index);
        bias.pieceIds_.push_back(id);
        bias.pieceForms_.push_back(std::move(form));
        bias.pieceOfId_.emplace(id, index);
    }
    const std::size_t pieceCount = bias.pieceIds_.size();
    bias.freshPosition_.assign(pieceCount, -1);
    // Zero means "never placed"; candidates() raises currentStamp_ before its first merge, so no
    // real round uses zero.
    bias.stamp_.assign(pieceCount, 0);
    bias.position_.assign(pieceCount, -1);

    // Fresh start: what may begin any entry.
    std::vector<Proposal> proposals;
    for (const auto& entry : bias.entries_) {
        proposals.clear();
        bias.accumulate(entry, 0, proposals);
        for (const auto& proposal : proposals) {
            auto& at = bias.freshPosition_[static_cast<std::size_t>(proposal.piece)];
            if (at < 0) {
                at = static_cast<std::int32_t>(bias.fresh_.size());
                bias.fresh_.push_back({bias.pieceIds_[static_cast<std::size_t>(proposal.piece)], proposal.boost});
            } else if (bias.fresh_[static_cast<std::size_t>(at)].boost < proposal.boost) {
                bias.fresh_[static_cast<std::size_t>(at)].boost = proposal.boost;
            }
        }
    }

    // The term trie; each node also keeps what its entries propose once the
    // tail ends in the node's path, merged in the order they are proposed.
    bias.nodes_.emplace_back();
    // A node's depth is the number of scalars matched on reaching it, and so also the offset at
    // which its entries continue.
    std::vector<std::size_t> depth = {0};
    // Nodes are numbered as they are made, so a node's parent comes first.
    std::vector<std::pair<std::int32_t, char32_t>> parent = {{0, 0}};
    for (std::size_t e = 0; e < bias.entries_.size(); ++e) {
        std::int32_t node = 0;
        for (const char32_t scalar : bias.entries_[e].pieceForm) {
            const auto [found, added] =
                bias.termEdges_.try_emplace(edge(node, scalar), static_cast<std::int32_t>(bias.nodes_.size()));
            if (added) {
                bias.nodes_.emplace_back();
                depth.push_back(depth[static_cast<std::size_t>(node)] + 1);
                parent.emplace_back(node, scalar);
            }
            node = found->second;
            bias.nodes_[static_cast<std::size_t>(node)].entries.push_back(static_cast<std::int32_t>(e));
        }
    }
    // Fallbacks in order of depth: a node's comes from its parent's.
    std::vector<std::int32_t> byDepth(bias.nodes_.size());
    std::iota(byDepth.begin(), byDepth.end(), 0);
    // Numbering follows the entries, so a deep node of the first can have a lower number than a
    // shallow node of the second. advance() follows fallbacks of shallower nodes, which must be
    // final by then. With "_new_york" and "_york", the node "_new_y" falls back to "_y".
    std::stable_sort(byDepth.begin(), byDepth.end(), [&](std::int32_t a, std::int32_t b) {
        return depth[static_cast<std::size_t>(a)] < depth[static_cast<std::size_t>(b)];
    });
    for (const auto n : byDepth) {
        const auto [up, scalar] = parent[static_cast<std::size_t>(n)];
        // Nodes one step below the root are skipped: advance() from the root would return the node
        // itself, and every walk along the fallbacks would then loop for ever.
        if (n == 0 || up == 0) continue;
        bias.nodes_[static_cast<std::size_t>(n)].fallback =
            bias.advance(bias.nodes_[static_cast<std::size_t>(up)].fallback, scalar);
    }
    // Scratch map from a piece to its place in the present node's continuations, shared by all
    // nodes.
    std::vector<std::int32_t> at(pieceCount, -1);
    for (std::size_t n = 1; n < bias.nodes_.size(); ++n) {
        auto& node = bias.nodes_[n];
        for (const auto e : node.entries) {
            proposals.clear();
            bias.accumulate(bias.entries_[static_cast<std::size_t>(e)], depth[n], proposals);
            for (const auto& proposal : proposals) {
                auto& slot = at[static_cast<std::size_t>(proposal.piece)];
                if (slot < 0) {
                    slot = static_cast<std::int32_t>(node.continuations.size());
                    node.continuations.push_back(proposal);
                } else if (node.continuations[static_cast<std::size_t>(slot)].boost < proposal.boost) {
                    node.continuations[static_cast<std::size_t>(slot)].boost = proposal.boost;
                }
            }
        }
        // Only the places this node used are cleared, so the cost follows the number of proposals
        // and not the size of the vocabulary.
        for (const auto& proposal : node.continuations) at[static_cast<std::size_t>(proposal.piece)] = -1;
    }
    // The nodes whose proposals take longest to merge (the word mark alone
    // begins every Latin term) keep the fresh-start list with them merged,
    // to copy instead; a few at most, each as large as the vocabulary.
    constexpr std::size_t heavyProposals = 256;
    constexpr std::size_t heavyNodes = 16;
    std::vector<std::int32_t> heavy;
    for (std::size_t n = 1; n < bias.nodes_.size(); ++n) {
        if (bias.nodes_[n].continuations.size() >= heavyProposals) heavy.push_back(static_cast<std::int32_t>(n));
    }
    // Largest first, so that the cut below keeps the nodes that save the most merging.
    std::sort(heavy.begin(), heavy.end(), [&](std::int32_t a, std::int32_t b) {
        return bias.nodes_[static_cast<std::size_t>(a)].continuations.size() >
               bias.nodes_[static_cast<std::size_t>(b)].continuations.size();
    });
    heavy.resize(std::min(heavy.size(), heavyNodes));
    for (const auto n : heavy) {
        // Copies the fresh-start list and its positions, so both must be complete before this
        // point.
        MergedList merged{bias.fresh_, bias.freshPosition_};
        for (const auto& proposal : bias.nodes_[static_cast<std::size_t>(n)].continuations) {
            auto& slot = merged.position[static_cast<std::size_t>(proposal.piece)];
            if (slot < 0) {
                slot = static_cast<std::int32_t>(merged.list.size());
                merged.list.push_back({bias.pieceIds_[static_cast<std::size_t>(proposal.piece)], proposal.boost});
            } else if (merged.list[static_cast<std::size_t>(slot)].boost < proposal.boost) {
                merged.list[static_cast<std::size_t>(slot)].boost = proposal.boost;
            }
        }
        // The index is taken before the list is pushed, so it names the element about to be added.
        bias.nodes_[static_cast<std::size_t>(n)].merged = static_cast<std::int32_t>(bias.heavy_.size());
        bias.heavy_.push_back(std::move(merged));
    }
    return bias;
}

// An id without an indexed piece changes nothing and even keeps the cached list. Otherwise the
// piece is fed in scalar by scalar, so a match may begin or end in the middle of a piece.
void NemotronVocabularyBias::observe(std::int64_t tokenId) {
    const auto found = pieceOfId_.find(tokenId);
    if (found == pieceOfId_.end()) return;
    const auto& piece = pieceForms_[static_cast<std::size_t>(found->second)];
    for (const char32_t scalar : piece) matched_ = advance(matched_, scalar);
    tail_ += piece;
    // Only the newest tailCap_ scalars stay. matched_ needs no such cut, as no node lies deeper
    // than the longest entry.
    if (tail_.size() > tailCap_) tail_.erase(0, tail_.size() - tailCap_);
    cached_.reset();
}

void NemotronVocabularyBias::resetMatchState() noexcept {
    tail_.clear();
    matched_ = 0;
    cached_.reset();
}

// The returned reference points into cached_, so it holds only until observe() takes in an indexed
// piece or resetMatchState() runs. With nothing matched, the result is the fresh-start list alone.
const std::vector<NemotronVocabularyBias::Candidate>& NemotronVocabularyBias::candidates() {
    if (cached_) return *cached_;
    // Every suffix of the tail that begins some entry is the longest the
    // trie holds or one of its fallbacks (none is longer than the longest
    // entry, so none reaches past the tail). A node that keeps its list
    // merged with the fresh start is the list's start; which order the
    // others join in changes no boost.
    std::int32_t start = 0;
    // Starting at the longest match, this takes the first node that has a prepared list; the
    // shorter matches are merged in below.
    for (std::int32_t node = matched_; node != 0; node = nodes_[static_cast<std::size_t>(node)].fallback) {
        if (nodes_[static_cast<std::size_t>(node)].merged >= 0) {
            start = node;
            break;
        }
    }
    const MergedList* merged =
        start != 0 ? &heavy_[static_cast<std::size_t>(nodes_[static_cast<std::size_t>(start)].merged)] : nullptr;
    // A copy, because merge() appends to it and raises boosts, while the prepared lists must stay
    // as built for later calls.
    std::vector<Candidate> list = merged ? merged->list : fresh_;
    const std::int32_t* base = merged ? merged->position.data() : freshPosition_.data();
    // When the counter wraps to zero, stamps left from earlier rounds could equal new ones and
    // pass for valid places, so they are all cleared and counting restarts at one.
    if (++currentStamp_ == 0) {
        std::fill(stamp_.begin(), stamp_.end(), 0);
        currentStamp_ = 1;
    }
    for (std::int32_t node = matched_; node != 0; node = nodes_[static_cast<std::size_t>(node)].fallback) {
        // This node's proposals are already in the copied list.
        if (node == start) continue;
        for (const auto& proposal : nodes_[static_cast<std::size_t>(node)].continuations) {
            merge(list, base, proposal.piece, proposal.boost);
        }
    }
    cached_ = std::move(list);
    return *cached_;
}

}  // namespace vd::speech
