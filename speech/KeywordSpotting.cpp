/*
 * Loads a CTC model set with its tokenizer once, then finds vocabulary terms in audio with it.
 * prepare() fills a holder that copies of the spotter share, and spot() fails until that has
 * happened. spot() first gives terms that lack CTC tokens their tokens, then runs the spotter over
 * the samples and reduces its detections to the public form.
 */
#include "speech/KeywordSpotting.hpp"

#include <algorithm>

#include "speech/Shared/ASRError.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"
#include "platform/text/Text.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/FrontLoading.hpp"

namespace vd::speech {

struct KeywordSpotter::Loaded {
    CtcKeywordSpotter spotter;
    std::shared_ptr<const CtcTokenizer> tokenizer;
};

// Copies of a spotter point to the same holder, so preparing one prepares the others.
struct KeywordSpotter::Shared {
    LoadedOnce<const Loaded> loaded;
};

namespace {

// Never destroyed, so it can still be used while the program exits.
const AppLogger& logger() {
    static const AppLogger* instance = new AppLogger("CtcKeywordSpotter");
    return *instance;
}

}  // namespace

KeywordSpotter::KeywordSpotter(Options options) : options_(std::move(options)), shared_(std::make_shared<Shared>()) {}

KeywordSpotter::~KeywordSpotter() = default;
KeywordSpotter::KeywordSpotter(const KeywordSpotter&) = default;
KeywordSpotter& KeywordSpotter::operator=(const KeywordSpotter&) = default;

void KeywordSpotter::prepare(const Progress& progress) {
    shared_->loaded.prepare([&] {
        CtcModels models = CtcModels::loadFromRoot(
            options_.variant == Variant::ctc06b ? CtcModelVariant::ctc06b : CtcModelVariant::ctc110m,
            options_.modelsRoot, progress);
        // The blank follows the vocabulary's last token; without a vocabulary
        // every alignment would be nonsense.
        if (models.vocabulary.empty()) {
            throw ASRError::processingFailed("The CTC vocabulary in " + models.directory->string() +
                                             " holds no tokens");
        }
        // Token ids start at 0, so a vocabulary of 1,000 tokens would use 0 to 999 and put the
        // blank at 1,000. This and the tokenizer's directory must be read before the models are
        // moved into the spotter below.
        const int blankId = static_cast<int>(models.vocabulary.size());
        auto tokenizer = CtcTokenizer::load(*models.directory);
        return std::make_shared<const Loaded>(Loaded{CtcKeywordSpotter(std::move(models), blankId), tokenizer});
    });
}

bool KeywordSpotter::isPrepared() const { return shared_->loaded.isPrepared(); }

std::vector<KeywordSpotter::Detection> KeywordSpotter::spot(const std::vector<float>& samples,
                                                            const CustomVocabulary& vocabulary) const {
    // Holding the pointer locally keeps the loaded set alive for the whole call, even if this
    // spotter is assigned another one meanwhile.
    const std::shared_ptr<const Loaded> loaded = shared_->loaded.get([] { return ASRError::notInitialized(); });
    const auto tokenized = vocabulary.context_->tokenizingMissingCtcTokens(
        [&loaded](const std::string& text) { return loaded->tokenizer->encode(text); });
    // A dropped term costs only a warning; the remaining terms are still searched. The excerpt
    // bounds how much of a long term reaches the log.
    for (const auto& text : tokenized.dropped) {
        logger().warning("Vocabulary term '" + vd::text::excerpt(text, 256) + "' produced no CTC tokens; dropped");
    }
    const auto result = loaded->spotter.spotKeywordsWithLogProbs(samples, tokenized.context, options_.minScore);
    std::vector<Detection> out;
    out.reserve(result.detections.size());
    for (const auto& found : result.detections) {
        out.push_back(Detection{found.term.text(), found.score, found.startTime, found.endTime});
    }
    return out;
}

}  // namespace vd::speech
