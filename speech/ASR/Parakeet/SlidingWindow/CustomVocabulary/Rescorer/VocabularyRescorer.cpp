// The rescorer's construction, configuration, word timings, term forms and
// entry points; the passes and their rules live in the files beside this.

#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

#include <cmath>
#include <functional>

#include "platform/text/Text.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/PassState.hpp"

namespace vd::speech {

namespace {

// Each position must match the enumerator of the same rank in CandidateOrigin, because rawValue
// indexes this table with the enum's integer value. Reordering either side alone would silently
// attach the wrong string to an origin.
constexpr std::string_view kOrigins[] = {"wordCentric", "termCentricSingleWord", "termCentricMultiWord",
                                         "spotterRescue"};
// Follows the order of LegacyApplicationOutcome in the same way: "applied" is index 0 and
// "supersededByOverlap" index 3.
constexpr std::string_view kOutcomes[] = {"applied", "rejectedByComparison", "unavailableEvidence",
                                          "supersededByOverlap"};

}  // namespace

// ---- raw values ----------------------------------------------------------------

std::string_view VocabularyRescorer::rawValue(CandidateOrigin origin) { return kOrigins[static_cast<int>(origin)]; }

// The reverse of rawValue: a linear search for an exact, case-sensitive match, giving nothing for
// an unknown string. The bound 4 is the table's length, so a new origin needs the enum, the table
// and this bound changed together.
std::optional<VocabularyRescorer::CandidateOrigin> VocabularyRescorer::candidateOrigin(std::string_view raw) {
    for (int i = 0; i < 4; ++i) {
        if (kOrigins[i] == raw) return static_cast<CandidateOrigin>(i);
    }
    return std::nullopt;
}

std::string_view VocabularyRescorer::rawValue(LegacyApplicationOutcome outcome) {
    return kOutcomes[static_cast<int>(outcome)];
}

std::optional<VocabularyRescorer::LegacyApplicationOutcome> VocabularyRescorer::legacyApplicationOutcome(
    std::string_view raw) {
    // The position found becomes the enumerator, so this bound and the cast rely on the same table
    // order as rawValue.
    for (int i = 0; i < 4; ++i) {
        if (kOutcomes[i] == raw) return static_cast<LegacyApplicationOutcome>(i);
    }
    return std::nullopt;
}

// ---- configuration ---------------------------------------------------------------

const VocabularyRescorer::Config& VocabularyRescorer::Config::defaults() {
    // A function-local static is initialised once, even when several threads arrive together, and
    // every caller then gets the same object. The values come from ContextBiasingConstants, so
    // they can differ from a plain Config(), which carries only the member initialisers.
    static const Config config = [] {
        Config c;
        c.useAdaptiveThresholds = ContextBiasingConstants::defaultUseAdaptiveThresholds;
        c.referenceTokenCount = ContextBiasingConstants::defaultReferenceTokenCount;
        c.shortTermCbwTaperPivot = ContextBiasingConstants::defaultShortTermCbwTaperPivot();
        c.shortTermCbwTaperExponent = ContextBiasingConstants::defaultShortTermCbwTaperExponent();
        c.spotterRescueMinSimilarity = ContextBiasingConstants::defaultSpotterRescueMinSimilarity();
        c.spotterRescueMultiWordMinSimilarity = ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity();
        c.spotterRescueEnabled = ContextBiasingConstants::defaultSpotterRescueEnabled();
        c.confidentWordBiasGate = true;
        return c;
    }();
    return config;
}

// Works in two separate zones: the taper is tested first and returns, so a count below the pivot
// never reaches the growth rule even if it is above referenceTokenCount. Counts that fall in
// neither zone keep the base weight.
float VocabularyRescorer::Config::adaptiveCbw(float baseCbw, int tokenCount) const {
    if (!useAdaptiveThresholds) return baseCbw;
    // The pivot stays 64 bits wide, so a very large setting is compared without being cut down to
    // int.
    const std::int64_t pivot = shortTermCbwTaperPivot;
    // A pivot of 1 or less turns the taper off. With pivot 3, exponent 2 and a base of 4.5, a
    // one-token term gets 4.5 × (1/3)² = 0.5 and a two-token term 4.5 × (2/3)² = 2.0.
    if (pivot >= 2 && tokenCount < pivot) {
        // A count of zero or less is treated as one token, which keeps the ratio above zero.
        const float ratio = static_cast<float>(std::max(tokenCount, 1)) / static_cast<float>(pivot);
        return baseCbw * std::pow(ratio, shortTermCbwTaperExponent);
    }
    // The factor starts from 1 at the reference count, so the weight does not jump there. With a
    // reference of 3 and a base of 4.5, six tokens give log2(2) × 0.3 + 1 = 1.3, hence 5.85.
    if (tokenCount > referenceTokenCount) {
        const float growth =
            std::log2(static_cast<float>(tokenCount) / static_cast<float>(referenceTokenCount)) * 0.3f + 1.0f;
        return baseCbw * growth;
    }
    return baseCbw;
}

// ---- construction ------------------------------------------------------------------

VocabularyRescorer VocabularyRescorer::create(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                                              Config config,
                                              const std::optional<std::filesystem::path>& ctcModelDirectory) {
    // The tokenizer is loaded before the rescorer is built, so a load that throws leaves no
    // half-made object behind.
    auto tokenizer = ctcModelDirectory ? CtcTokenizer::load(*ctcModelDirectory) : CtcTokenizer::load();
    return VocabularyRescorer(std::move(spotter), std::move(vocabulary), std::move(config), std::move(tokenizer));
}

// Members are initialised in the order the class declares them, not the order written here.
// vocabulary_ must stay declared before normalizedTermForms_, whose initialiser reads the member
// because the parameter has already been moved from.
VocabularyRescorer::VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary, Config config,
                                       std::shared_ptr<const CtcTokenizer> tokenizer)
    : logger_("VocabularyRescorer"),
      spotter_(std::move(spotter)),
      vocabulary_(std::move(vocabulary)),
      ctcTokenizer_(std::move(tokenizer)),
      normalizedTermForms_(prepareNormalizedForms(vocabulary_)),
      useBKTree_(ContextBiasingConstants::useBkTree),
      bkTreeMaxDistance_(ContextBiasingConstants::bkTreeMaxDistance),
      config_(std::move(config)) {
    // Flattens the forms of all terms, aliases included, into one set, so a normalised text can be
    // looked up without knowing which term it belongs to.
    for (const auto& [key, forms] : normalizedTermForms_) {
        for (const auto& form : forms) vocabularyNormalizedSet_.insert(form.normalized);
    }
}

// Leaves this rescorer unchanged. The tree is built from the vocabulary's terms and held through a
// shared pointer to const, so further copies share it instead of rebuilding it; the flag is what
// makes runPass choose the word-centric pass.
VocabularyRescorer VocabularyRescorer::usingBKTree() const {
    VocabularyRescorer copy = *this;
    copy.useBKTree_ = true;
    copy.bkTree_ = std::make_shared<const BKTree>(vocabulary_.terms);
    return copy;
}

// ---- term forms ----------------------------------------------------------------------

std::size_t VocabularyRescorer::TermFormKeyHash::operator()(const TermFormKey& key) const noexcept {
    // The aliases are hashed in sequence, in line with the key's equality, which also compares
    // them in order. The same aliases in another order therefore make a different key.
    std::size_t h = std::hash<std::string>()(key.text);
    h = h * 31 + key.aliases.size();
    for (const auto& alias : key.aliases) h = h * 31 + std::hash<std::string>()(alias);
    return h;
}

// Returns the distinct normalised spellings of a term, its own text first and then the aliases in
// the order given.
std::vector<VocabularyRescorer::NormalizedForm> VocabularyRescorer::normalizedForms(
    const std::string& canonicalTerm, const std::vector<std::string>& aliases) {
    std::vector<NormalizedForm> forms;
    std::set<std::string> seen;
    const auto add = [&](const std::string& text, const std::optional<std::string>& alias) {
        std::string normalized = normalizeForSimilarity(text);
        // Texts that normalise to nothing are dropped, as are repeats of a form already added; the
        // first text to produce a form decides its matchedAlias.
        if (normalized.empty() || !seen.insert(normalized).second) return;
        // Counted before the next line moves the string away.
        const int words = piecesBetween(normalized, " ");
        forms.push_back(NormalizedForm{std::move(normalized), words, alias});
    };
    // Goes first so that an alias which normalises to the same form as the term's own text cannot
    // claim it; that form keeps no matchedAlias.
    add(canonicalTerm, std::nullopt);
    for (const auto& alias : aliases) add(alias, alias);
    return forms;
}

namespace {

// The aliases of every term sharing each lower-cased text, in term order.
std::map<std::string, std::vector<std::string>> aliasesByLowercasedText(
    const std::vector<CustomVocabularyTerm>& terms) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& term : terms) {
        // The entry is created even for a term without aliases, which is why
        // prepareNormalizedForms can use at() for any term of the same vocabulary.
        auto& aliases = out[term.textLowercased()];
        if (term.aliases()) aliases.insert(aliases.end(), term.aliases()->begin(), term.aliases()->end());
    }
    return out;
}

}  // namespace

VocabularyRescorer::NormalizedTermForms VocabularyRescorer::prepareNormalizedForms(
    const CustomVocabularyContext& vocabulary) {
    // Terms that differ only in case pool their aliases: "Foo" with alias "fu" and "foo" with
    // alias "phoo" both get the forms foo, fu and phoo, under separate keys.
    const auto shared = aliasesByLowercasedText(vocabulary.terms);
    NormalizedTermForms out;
    for (const auto& term : vocabulary.terms) {
        const std::vector<std::string> own = term.aliases().value_or(std::vector<std::string>());
        std::vector<std::string> aliases = shared.at(term.textLowercased());
        aliases.insert(aliases.end(), own.begin(), own.end());
        // The key holds the term's own aliases, not the pooled list, so buildNormalizedForms can
        // rebuild it from a term alone. Two identical terms share a key and produce the same
        // forms, so overwriting loses nothing.
        out.insert_or_assign(TermFormKey{term.text(), own}, normalizedForms(term.text(), aliases));
    }
    return out;
}

// Looks up the prepared forms first and computes them only for a term whose exact text and alias
// list are not in the table.
std::vector<VocabularyRescorer::NormalizedForm> VocabularyRescorer::buildNormalizedForms(
    const CustomVocabularyTerm& term) const {
    const std::vector<std::string> own = term.aliases().value_or(std::vector<std::string>());
    if (!normalizedTermForms_.empty()) {
        if (const auto found = normalizedTermForms_.find(TermFormKey{term.text(), own});
            found != normalizedTermForms_.end()) {
            return found->second;
        }
    }
    std::vector<std::string> aliases;
    for (const auto& other : vocabulary_.terms) {
        if (other.textLowercased() == term.textLowercased() && other.aliases()) {
            aliases.insert(aliases.end(), other.aliases()->begin(), other.aliases()->end());
        }
    }
    // The term passed in may not belong to the vocabulary, so its own aliases are added after the
    // pooled ones; normalizedForms removes repeats.
    aliases.insert(aliases.end(), own.begin(), own.end());
    return normalizedForms(term.text(), aliases);
}

// ---- word timings ----------------------------------------------------------------------

std::vector<VocabularyRescorer::WordTiming> VocabularyRescorer::buildWordTimings(
    const std::vector<TokenTiming>& tokenTimings) {
    std::vector<WordTiming> words;
    // The word being assembled: its pieces joined so far, the first and last token index, the time
    // span and the lowest token confidence.
    struct Open {
        std::string text;
        int first = 0;
        int last = 0;
        double start = 0;
        double end = 0;
        float minConfidence = 0;
        bool contiguous = true;
    };
    std::optional<Open> open;
    const auto flush = [&] {
        if (!open) return;
        const std::string_view trimmed = vd::text::trimBlanks(open->text);
        // A word-start piece with no text of its own leaves an empty word, which is dropped here.
        // For "▁" followed by "cat", the word "cat" takes its start time and token range from the
        // second token.
        if (!trimmed.empty()) {
            WordTiming word;
            word.word = std::string(trimmed);
            word.startTime = open->start;
            word.endTime = open->end;
            // The last index is inclusive, so one is added for the half-open range. A word with a
            // skipped token inside gets no range, since the range would cover a token that is not
            // part of it.
            if (open->contiguous) word.tokenRange = Range{open->first, open->last + 1};
            // An infinite or NaN minimum leaves the confidence absent.
            if (std::isfinite(open->minConfidence)) word.minConfidence = open->minConfidence;
            words.push_back(std::move(word));
        }
        open.reset();
    };
    bool skipped = false;
    for (std::size_t i = 0; i < tokenTimings.size(); ++i) {
        const TokenTiming& token = tokenTimings[i];
        if (token.token.empty() || token.token == "<blank>" || token.token == "<pad>") {
            skipped = true;
            continue;
        }
        const int index = static_cast<int>(i);
        const bool startsWord = isWordBoundary(token.token);
        // A piece continues the open word only if that word already has text. A first token
        // without a boundary mark therefore still opens a word.
        if (!startsWord && open && !open->text.empty()) {
            open->text += token.token;
            open->end = token.endTime;
            open->minConfidence = std::min(open->minConfidence, token.confidence);
            open->last = index;
            // For "▁hel", "<blank>", "lo" the word is "hello" with the times of tokens 0 and 2 but
            // no token range; without the blank it would have the range 0 to 2.
            if (skipped) open->contiguous = false;
        } else {
            flush();
            open = Open{startsWord ? stripWordBoundaryPrefix(token.token) : token.token,
                        index,
                        index,
                        token.startTime,
                        token.endTime,
                        token.confidence,
                        true};
        }
        // Cleared after each kept token, so a blank between two words does not count against the
        // word that follows it.
        skipped = false;
    }
    // The last word has no following word start to close it.
    flush();
    return words;
}

// ---- entry points ----------------------------------------------------------------------

VocabularyRescorer::RescoreOutput VocabularyRescorer::runPass(const std::string& transcript,
                                                              const std::vector<WordTiming>& wordTimings,
                                                              const CtcLogProbs& logProbs, double frameDuration,
                                                              float cbw, double marginSeconds, float minSimilarity,
                                                              CandidateEvidenceCollector* candidateEvidence,
                                                              bool* candidateFound) const {
    // Both passes take the same arguments, so the entry points need not know which one runs.
    if (useBKTree_) {
        return rescoreWithConstrainedCTCWordCentric(transcript, wordTimings, logProbs, frameDuration, cbw,
                                                    marginSeconds, minSimilarity, candidateEvidence, candidateFound);
    }
    return rescoreWithConstrainedCTCTermCentric(transcript, wordTimings, logProbs, frameDuration, cbw, marginSeconds,
                                                minSimilarity, candidateEvidence, candidateFound);
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::ctcTokenRescore(const std::string& transcript,
                                                                      const std::vector<TokenTiming>& tokenTimings,
                                                                      const CtcLogProbs& logProbs, double frameDuration,
                                                                      float cbw, double marginSeconds,
                                                                      float minSimilarity) const {
    return runPass(transcript, buildWordTimings(tokenTimings), logProbs, frameDuration, cbw, marginSeconds,
                   minSimilarity, nullptr, nullptr);
}

VocabularyRescorer::CandidateEvidenceOutput VocabularyRescorer::ctcTokenEvaluateCandidates(
    const std::string& transcript, const std::vector<TokenTiming>& tokenTimings, const CtcLogProbs& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity) const {
    // Built once and used for both the collector and the pass, so baseWords and the word timings
    // share the same indices.
    const auto words = buildWordTimings(tokenTimings);
    CandidateEvidenceCollector collector;
    collector.baseText = transcript;
    for (const auto& word : words) collector.baseWords.push_back(word.word);
    // Needs the complete word list, since the placement is decided for all the words together.
    collector.baseWordUTF8Ranges = alignBaseWordsToUTF8Ranges(transcript, collector.baseWords);
    (void)runPass(transcript, words, logProbs, frameDuration, cbw, marginSeconds, minSimilarity, &collector, nullptr);
    // The pass's corrected text is discarded; the returned text is the transcript as given, and
    // the results are what the pass left in the collector.
    return CandidateEvidenceOutput{transcript, std::move(collector.baseWords), std::move(collector.candidates)};
}

bool VocabularyRescorer::hasCTCRescoringCandidates(const std::string& transcript,
                                                   const std::vector<TokenTiming>& tokenTimings,
                                                   float minSimilarity) const {
    // Must come before the rescue shortcut, which would otherwise answer true for an empty
    // vocabulary or a transcript without timings.
    if (vocabulary_.terms.empty() || tokenTimings.empty()) return false;
    // The spotter-anchored rescue can find a candidate in any transcript.
    if (config_.spotterRescueEnabled && vocabulary_.terms.size() <= 10 && !useBKTree_) return true;
    // Runs the ordinary pass as a probe with no CTC frames and zero weight, and reads only the
    // flag; the output it returns means nothing here.
    bool found = false;
    (void)runPass(transcript, buildWordTimings(tokenTimings), {}, 0.0, 0.0f, 0.0, minSimilarity, nullptr, &found);
    return found;
}

std::string VocabularyRescorer::canonicalKey(std::string_view text) {
    // The typographic apostrophe is replaced before normalising, so "don’t" and "don't" reach the
    // normaliser as the same text and get the same key.
    return normalizeForSimilarity(vd::text::replaceAll(text, "\xE2\x80\x99", "'"));
}

}  // namespace vd::speech
