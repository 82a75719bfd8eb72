/*
 * Wraps a shared, read-only vocabulary context in a value type and uses it to correct transcripts
 * through a boosting session. A vocabulary comes from a file or from a list of terms, and the
 * booster keeps its own copy of that handle together with its options. Preparation loads the CTC
 * models, turns the options into a rescorer configuration and thresholds, and builds the session
 * from them. Rescoring needs that session, so preparation has to succeed first. Copies of a
 * booster point at the same session holder, so preparing one serves the others.
 */
#include "speech/CustomVocabulary.hpp"

#include "speech/Shared/ASRError.hpp"
#include "speech/Shared/ASRTypes.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyBoostingSession.hpp"
#include "speech/Shared/ModelSet/ManagerLife.hpp"

namespace vd::speech {

CustomVocabulary CustomVocabulary::readFile(const std::filesystem::path& file) {
    return CustomVocabulary(
        std::make_shared<const CustomVocabularyContext>(CustomVocabularyContext::loadVocabularyFile(file)));
}

// The context is filled through a non-const pointer and only then stored as pointer to const, so
// nothing can change it through a vocabulary once copies share it.
CustomVocabulary::CustomVocabulary(const std::vector<Term>& terms) {
    auto context = std::make_shared<CustomVocabularyContext>();
    for (const auto& term : terms) {
        std::optional<std::vector<std::string>> aliases;
        // An empty alias list is stored as no list at all; terms() turns that back into an empty
        // vector, so a term given without aliases reads back the same way.
        if (!term.aliases.empty()) aliases = term.aliases;
        context->terms.emplace_back(term.text, term.weight, std::move(aliases));
    }
    context_ = std::move(context);
}

CustomVocabulary::CustomVocabulary(std::shared_ptr<const CustomVocabularyContext> context)
    : context_(std::move(context)) {}

std::vector<CustomVocabulary::Term> CustomVocabulary::terms() const {
    std::vector<Term> out;
    for (const auto& term : context_->terms) {
        out.push_back(Term{term.text(), term.weight(), term.aliases().value_or(std::vector<std::string>())});
    }
    return out;
}

int CustomVocabulary::minTermLength() const { return context_->minTermLength; }

// ---- VocabularyBooster ------------------------------------------------------

struct VocabularyBooster::Shared {
    // Held behind one shared pointer so that a session prepared after a booster was copied is
    // still visible to the copy.
    ManagerLife<std::shared_ptr<const VocabularyBoostingSession>> session;
};

// Only the rescoring group is taken from the rescorer's defaults; variant, weight and the other
// thresholds keep their member initialisers. prepare() maps the same eight fields the other way,
// so a new field has to be added in both places.
VocabularyBooster::Options VocabularyBooster::Options::defaults() {
    const auto& config = VocabularyRescorer::Config::defaults();
    Options options;
    options.rescoring.adaptiveWeight = config.useAdaptiveThresholds;
    options.rescoring.referenceTokenCount = config.referenceTokenCount;
    options.rescoring.shortTermTaperPivot = config.shortTermCbwTaperPivot;
    options.rescoring.shortTermTaperExponent = config.shortTermCbwTaperExponent;
    options.rescoring.rescueMinSimilarity = config.spotterRescueMinSimilarity;
    options.rescoring.rescueMultiWordMinSimilarity = config.spotterRescueMultiWordMinSimilarity;
    options.rescoring.spotterRescue = config.spotterRescueEnabled;
    options.rescoring.confidentWordGate = config.confidentWordBiasGate;
    return options;
}

VocabularyBooster::VocabularyBooster(CustomVocabulary vocabulary, Options options)
    : vocabulary_(std::move(vocabulary)), options_(std::move(options)), shared_(std::make_shared<Shared>()) {}

VocabularyBooster::~VocabularyBooster() = default;
VocabularyBooster::VocabularyBooster(const VocabularyBooster&) = default;
VocabularyBooster& VocabularyBooster::operator=(const VocabularyBooster&) = default;

void VocabularyBooster::prepare(const Progress& progress) {
    shared_->session.prepare([&] {
        const CtcModels models = CtcModels::loadFromRoot(
            options_.variant == CtcHeadVariant::ctc06b ? CtcModelVariant::ctc06b : CtcModelVariant::ctc110m,
            options_.modelsRoot, progress);
        VocabularyRescorer::Config config;
        config.useAdaptiveThresholds = options_.rescoring.adaptiveWeight;
        config.referenceTokenCount = options_.rescoring.referenceTokenCount;
        config.shortTermCbwTaperPivot = options_.rescoring.shortTermTaperPivot;
        config.shortTermCbwTaperExponent = options_.rescoring.shortTermTaperExponent;
        config.spotterRescueMinSimilarity = options_.rescoring.rescueMinSimilarity;
        config.spotterRescueMultiWordMinSimilarity = options_.rescoring.rescueMultiWordMinSimilarity;
        config.spotterRescueEnabled = options_.rescoring.spotterRescue;
        config.confidentWordBiasGate = options_.rescoring.confidentWordGate;
        // An unset weight or minimum similarity is passed on unset; no default is filled in here.
        VocabularyBoostingSession::Thresholds thresholds;
        thresholds.cbw = options_.weight;
        thresholds.minSimilarity = options_.minSimilarity;
        thresholds.marginSeconds = options_.marginSeconds;
        thresholds.detectionMinScore = options_.detectionMinScore;
        return std::make_shared<const VocabularyBoostingSession>(*vocabulary_.context_, models, config, thresholds);
    });
}

std::shared_ptr<const VocabularyBoostingSession> VocabularyBooster::preparedSession() const {
    // The callback may get a null pointer, which becomes a null session instead of being
    // dereferenced.
    return shared_->session.serveAny(
        [](const std::shared_ptr<const VocabularyBoostingSession>* session) { return session ? *session : nullptr; });
}

bool VocabularyBooster::isPrepared() const { return shared_->session.isReady(); }

VocabularyBooster::Result VocabularyBooster::rescore(const std::string& text,
                                                     const std::vector<TokenTiming>& tokenTimings,
                                                     const std::vector<float>& samples) const {
    // This local shared pointer keeps the session alive for the whole call, whatever happens to
    // the holder meanwhile.
    const std::shared_ptr<const VocabularyBoostingSession> session = preparedSession();
    if (!session) throw ASRError::notInitialized();
    // The qualified name is needed because the nested TokenTiming hides the namespace's type of
    // the same name inside this class.
    std::vector<vd::speech::TokenTiming> timings;
    timings.reserve(tokenTimings.size());
    for (const auto& t : tokenTimings) {
        timings.push_back(vd::speech::TokenTiming{t.token, t.tokenId, t.startTime, t.endTime, t.confidence});
    }
    // Starts as the unchanged answer, so a session that yields no output returns the input text
    // with empty lists and modified false.
    Result result{text, {}, {}, false};
    const auto output = session->rescore(text, timings, samples);
    if (!output) return result;
    result.text = output->text;
    result.modified = output->wasModified;
    result.termsHeard = output->detectedTerms;
    for (const auto& replacement : output->replacements) {
        // Candidates the rescorer weighed but turned down are left out, so the list holds just
        // those marked for replacement.
        if (!replacement.shouldReplace) continue;
        result.replacements.push_back(
            Replacement{replacement.originalWord, replacement.replacementWord.value_or(""), replacement.reason});
    }
    return result;
}

}  // namespace vd::speech
