#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronVocabularyBias.hpp"

#include <algorithm>
#include <cmath>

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
            return vd::unicode::normalized(vd::unicode::lowercased(repaired(text)),
                                           vd::unicode::NormalizationForm::nfc);
        }
    }
    return plain;
}

float NemotronVocabularyBias::effectiveBoost(const std::optional<float>& weight, float fallback) {
    if (weight && std::isfinite(*weight) && *weight <= largestPerTokenWeight) return *weight;
    return fallback;
}

std::vector<std::string> NemotronVocabularyBias::usableSurfaces(const CustomVocabularyTerm& term, float fallback) {
    std::vector<std::string> usable;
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
        if (count >= 3 || (count >= 2 && cjk)) usable.push_back(*surface);
    }
    return usable;
}

std::u32string NemotronVocabularyBias::pieceForm(std::string_view surface) {
    const std::string normalized = normalizedPiece(surface);
    const auto scalars = vd::text::codePoints(normalized);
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
        for (const auto piece : ending) out.push_back({piece, entry.boost});
    }
}

void NemotronVocabularyBias::merge(std::vector<Candidate>& list, std::int32_t piece, float boost) {
    const auto p = static_cast<std::size_t>(piece);
    std::int32_t at = freshPosition_[p];
    if (at < 0) {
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
            bias.tailCap_ = std::max(bias.tailCap_, form.size());
            bias.entries_.push_back({std::move(form), boost});
        }
    }
    if (bias.entries_.empty()) return std::nullopt;

    // The pieces and the trie over their normalised forms.
    bias.piecesEndingAt_.emplace_back();
    for (const auto& [id, raw] : pieces) {
        if (isBracketed(raw) || bias.pieceOfId_.contains(id)) continue;
        const auto index = static_cast<std::int32_t>(bias.pieceIds_.size());
        auto form = vd::text::codePoints(normalizedPiece(raw));
        std::int32_t node = 0;
        for (const char32_t scalar : form) {
            const auto [found, added] = bias.pieceEdges_.try_emplace(
                edge(node, scalar), static_cast<std::int32_t>(bias.piecesEndingAt_.size()));
            if (added) bias.piecesEndingAt_.emplace_back();
            node = found->second;
        }
        bias.piecesEndingAt_[static_cast<std::size_t>(node)].push_back(index);
        bias.pieceIds_.push_back(id);
        bias.pieceForms_.push_back(std::move(form));
        bias.pieceOfId_.emplace(id, index);
    }
    const std::size_t pieceCount = bias.pieceIds_.size();
    bias.freshPosition_.assign(pieceCount, -1);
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
    std::vector<std::size_t> depth = {0};
    for (std::size_t e = 0; e < bias.entries_.size(); ++e) {
        std::int32_t node = 0;
        for (const char32_t scalar : bias.entries_[e].pieceForm) {
            const auto [found, added] =
                bias.termEdges_.try_emplace(edge(node, scalar), static_cast<std::int32_t>(bias.nodes_.size()));
            if (added) {
                bias.nodes_.emplace_back();
                depth.push_back(depth[static_cast<std::size_t>(node)] + 1);
            }
            node = found->second;
            bias.nodes_[static_cast<std::size_t>(node)].entries.push_back(static_cast<std::int32_t>(e));
        }
    }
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
        for (const auto& proposal : node.continuations) at[static_cast<std::size_t>(proposal.piece)] = -1;
    }
    return bias;
}

void NemotronVocabularyBias::observe(std::int64_t tokenId) {
    const auto found = pieceOfId_.find(tokenId);
    if (found == pieceOfId_.end()) return;
    tail_ += pieceForms_[static_cast<std::size_t>(found->second)];
    if (tail_.size() > tailCap_) tail_.erase(0, tail_.size() - tailCap_);
    cached_.reset();
}

void NemotronVocabularyBias::resetMatchState() noexcept {
    tail_.clear();
    cached_.reset();
}

const std::vector<NemotronVocabularyBias::Candidate>& NemotronVocabularyBias::candidates() {
    if (cached_) return *cached_;
    std::vector<Candidate> list = fresh_;
    if (++currentStamp_ == 0) {
        std::fill(stamp_.begin(), stamp_.end(), 0);
        currentStamp_ = 1;
    }
    const std::size_t n = tail_.size();
    const std::size_t k = std::min(tailCap_, n);
    // Longest suffix first: each suffix the trie holds is the beginning of
    // the entries through its node.
    for (std::size_t i = n - k; i < n; ++i) {
        std::int32_t node = 0;
        for (std::size_t j = i; j < n && node >= 0; ++j) node = termChild(node, tail_[j]);
        if (node < 0) continue;
        for (const auto& proposal : nodes_[static_cast<std::size_t>(node)].continuations) {
            merge(list, proposal.piece, proposal.boost);
        }
    }
    cached_ = std::move(list);
    return *cached_;
}

}  // namespace vd::speech
