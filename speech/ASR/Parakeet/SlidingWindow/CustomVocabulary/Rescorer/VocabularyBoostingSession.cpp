/*
 * Applies a custom vocabulary to a transcript by going back to its audio. Construction gives the
 * terms CTC tokens, builds a rescorer around a keyword spotter, and then picks default thresholds
 * by the number of terms the rescorer holds. For each transcript, the spotter turns the audio into
 * log probabilities and detections; the rescorer uses the former to replace words, and the latter
 * become a list of terms heard. Missing model vocabulary makes construction throw, whereas a
 * standard exception from the spotter during rescoring is logged and gives no result, so the
 * caller keeps its own text.
 */
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyBoostingSession.hpp"

#include <algorithm>

#include "platform/text/Text.hpp"
#include "speech/Shared/ASRError.hpp"

namespace vd::speech {

namespace {

// The vocabulary with every term given CTC ids, and the tokenizer when one
// had to be loaded for that.
struct Prepared {
    CustomVocabularyContext vocabulary;
    std::shared_ptr<const CtcTokenizer> tokenizer;
};

// Loads the tokenizer only if some term lacks tokens; an empty token list counts as lacking. A
// null tokenizer in the result tells rescorerOver that none was loaded. An empty vocabulary passes
// as complete, so nothing is loaded for it here.
Prepared prepared(const CustomVocabularyContext& vocabulary, const std::filesystem::path& tokenizerFolder,
                  const AppLogger& logger) {
    const bool complete = std::all_of(vocabulary.terms.begin(), vocabulary.terms.end(), [](const auto& term) {
        return term.ctcTokenIds() && !term.ctcTokenIds()->empty();
    });
    if (complete) return Prepared{vocabulary, nullptr};
    auto tokenizer = CtcTokenizer::load(tokenizerFolder);
    auto filled = vocabulary.tokenizingMissingCtcTokens(
        [&tokenizer](const std::string& text) { return tokenizer->encode(text); });
    logger.info("Tokenized " + std::to_string(filled.tokenized) + " vocabulary term(s) with the CTC tokenizer");
    // A term without tokens cannot be aligned to audio, so each loss is logged. The excerpt keeps
    // an overlong term from flooding the log.
    for (const auto& text : filled.dropped) {
        logger.warning("Vocabulary term '" + vd::text::excerpt(text, 256) + "' produced no CTC tokens; dropped");
    }
    return Prepared{std::move(filled.context), std::move(tokenizer)};
}

std::filesystem::path tokenizerFolderOf(const CtcModels& models) {
    return models.directory ? *models.directory : CtcModels::defaultCacheDirectory(models.variant);
}

// The spotter over MODELS; its blank follows the last vocabulary token.
CtcKeywordSpotter spotterOver(const CtcModels& models) {
    // The blank id is taken from the vocabulary's size, so an empty vocabulary would make the
    // blank id 0. With 1000 tokens numbered from 0, the blank is 1000.
    if (models.vocabulary.empty()) {
        throw ASRError::processingFailed("The CTC models in " + tokenizerFolderOf(models).string() +
                                         " have no token vocabulary; vocabulary boosting needs one");
    }
    return CtcKeywordSpotter(models, static_cast<int>(models.vocabulary.size()));
}

VocabularyRescorer rescorerOver(const CtcModels& models, Prepared terms, const VocabularyRescorer::Config& config,
                                const AppLogger& logger) {
    CtcKeywordSpotter spotter = spotterOver(models);
    // Has to be read before the terms are moved into the rescorer below. An empty list is only a
    // warning, and the session is still built.
    if (terms.vocabulary.terms.empty()) {
        logger.warning("Vocabulary boosting configured with no usable terms; rescoring will be a no-op");
    }
    // A tokenizer already loaded for the terms is handed on rather than loaded again; otherwise
    // create() receives the folder.
    if (terms.tokenizer) {
        return VocabularyRescorer(std::move(spotter), std::move(terms.vocabulary), config, std::move(terms.tokenizer));
    }
    return VocabularyRescorer::create(std::move(spotter), std::move(terms.vocabulary), config,
                                      tokenizerFolderOf(models));
}

}  // namespace

// The rescorer is built by a lambda that uses logger_, so logger_ must be declared before
// rescorer_ in the class: members are initialised in declaration order, not in the order written
// here.
VocabularyBoostingSession::VocabularyBoostingSession(const CustomVocabularyContext& vocabulary,
                                                     const CtcModels& ctcModels,
                                                     const std::optional<VocabularyRescorer::Config>& config,
                                                     Thresholds thresholds)
    : logger_("VocabBoosting"), thresholds_(thresholds), rescorer_([&] {
          // The blank comes from the models: refuse them before any tokenizer
          // work.
          (void)spotterOver(ctcModels);
          return rescorerOver(ctcModels, prepared(vocabulary, tokenizerFolderOf(ctcModels), logger_),
                              config ? *config : VocabularyRescorer::Config::defaults(), logger_);
      }()) {
    // Counted from the rescorer's own vocabulary, so terms dropped for lack of tokens do not
    // influence the thresholds.
    vocabSizeConfig_ = ContextBiasingConstants::rescorerConfig(static_cast<int>(rescorer_.vocabulary().terms.size()));
}

// A threshold the caller set takes precedence even if it is 0, since only its presence is tested.
float VocabularyBoostingSession::effectiveCbw() const { return thresholds_.cbw.value_or(vocabSizeConfig_.cbw); }

float VocabularyBoostingSession::effectiveMinSimilarity() const {
    return std::max(rescorer_.vocabulary().minSimilarity,
                    thresholds_.minSimilarity.value_or(vocabSizeConfig_.minSimilarity));
}

bool VocabularyBoostingSession::hasCTCRescoringCandidates(const std::string& text,
                                                          const std::vector<TokenTiming>& tokenTimings) const {
    // Uses the same minimum similarity as rescore(), so both judge candidates by one measure.
    return rescorer_.hasCTCRescoringCandidates(text, tokenTimings, effectiveMinSimilarity());
}

// No result means there is nothing to report: empty input, a failed spotter, no log probabilities,
// or neither a change nor a detected term.
std::optional<VocabularyRescorer::RescoreOutput> VocabularyBoostingSession::rescore(
    const std::string& text, const std::vector<TokenTiming>& tokenTimings,
    const std::vector<float>& audioSamples) const {
    if (tokenTimings.empty() || audioSamples.empty()) return std::nullopt;
    CtcKeywordSpotter::SpotKeywordsResult spotted;
    try {
        spotted = rescorer_.spotter().spotKeywordsWithLogProbs(audioSamples, rescorer_.vocabulary(), std::nullopt);
    } catch (const std::exception& e) {
        logger_.warning(std::string("Vocabulary rescoring failed: ") + e.what());
        return std::nullopt;
    }
    if (spotted.logProbs.empty()) {
        logger_.debug("Vocabulary rescoring skipped: no log probs from CTC");
        return std::nullopt;
    }
    // The log probabilities from spotting are used again here, together with their frame duration,
    // which is needed to turn word times into frames.
    auto output = rescorer_.ctcTokenRescore(text, tokenTimings, spotted.logProbs, spotted.frameDuration, effectiveCbw(),
                                            thresholds_.marginSeconds, effectiveMinSimilarity());
    auto detected = detectedTermTexts(spotted.detections, thresholds_.detectionMinScore);
    if (output.wasModified) {
        logger_.info("Vocabulary rescoring applied " + std::to_string(output.replacements.size()) + " replacement(s)");
        for (const auto& replacement : output.replacements) {
            if (!replacement.shouldReplace) continue;
            logger_.debug("  '" + replacement.originalWord + "' \xE2\x86\x92 '" +
                          replacement.replacementWord.value_or("") + "'");
        }
        return VocabularyRescorer::RescoreOutput{std::move(output.text), std::move(output.replacements), true,
                                                 std::move(detected)};
    }
    // Without a change the caller's text is returned as it came, so that the terms heard are still
    // reported.
    if (!detected.empty()) {
        return VocabularyRescorer::RescoreOutput{text, std::move(output.replacements), false, std::move(detected)};
    }
    return std::nullopt;
}

// Lists each term once, in the order first heard, ignoring case; the spelling of the earliest
// accepted detection is kept. A score equal to the minimum is accepted.
std::vector<std::string> VocabularyBoostingSession::detectedTermTexts(
    const std::vector<CtcKeywordSpotter::KeywordDetection>& detections, float minScore) {
    // Pointers spare copying the detections and stay valid because the list is not altered here.
    // The stable sort leaves detections with equal start times in their given order.
    std::vector<const CtcKeywordSpotter::KeywordDetection*> ordered;
    for (const auto& detection : detections) ordered.push_back(&detection);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto* a, const auto* b) { return a->startTime < b->startTime; });
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto* detection : ordered) {
        // The score is tested before the term is marked as seen; the other way round, a weak early
        // detection would hide a strong later one.
        if (detection->score < minScore) continue;
        if (!seen.insert(detection->term.textLowercased()).second) continue;
        out.push_back(detection->term.text());
    }
    return out;
}

// Built once on first use, in a way the language makes thread-safe, and returned by reference for
// the life of the program.
const VocabularyRescorer::Config& VocabularyBoostingSession::itnDefaultConfig() {
    static const VocabularyRescorer::Config config = [] {
        VocabularyRescorer::Config c;
        c.useAdaptiveThresholds = true;
        c.referenceTokenCount = 3;
        c.shortTermCbwTaperPivot = ContextBiasingConstants::defaultShortTermCbwTaperPivot();
        c.shortTermCbwTaperExponent = ContextBiasingConstants::defaultShortTermCbwTaperExponent();
        c.spotterRescueMinSimilarity = 0.3f;
        c.spotterRescueMultiWordMinSimilarity = 0.5f;
        c.spotterRescueEnabled = ContextBiasingConstants::defaultSpotterRescueEnabled();
        // With the gate off, evaluateCTCMatch keeps the boost even against confidently heard
        // words; its rule on adjacent repeats still applies.
        c.confidentWordBiasGate = false;
        return c;
    }();
    return config;
}

}  // namespace vd::speech
