/*
 * Wraps SlidingWindowAsrManager in the package's public types. The recogniser holds one loaded
 * model set behind a shared pointer, and each stream takes the models from it into a manager of
 * its own, so prepare must have succeeded before a stream is constructed. Stream calls are then
 * forwarded to that manager. Results come back through channel readers, which convert each
 * internal value to its public form as it is read.
 */
#include "speech/SlidingWindowRecognition.hpp"

#include "speech/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
#include "speech/Shared/Download/ModelFamily.hpp"
#include "speech/Shared/FrontLoading.hpp"
#include "speech/Shared/ModelSet/ManagerLife.hpp"

#include <algorithm>
#include <stdexcept>

namespace vd::speech {

// ---- the recogniser: one loaded set ------------------------------------------------

struct SlidingWindowRecognizer::Shared {
    // Reached through a shared_ptr, so preparing one copy of a recogniser prepares all its copies.
    ManagerLife<AsrModels> models;
};

SlidingWindowRecognizer::SlidingWindowRecognizer(Options options)
    : options_(std::move(options)), shared_(std::make_shared<Shared>()) {}

SlidingWindowRecognizer::~SlidingWindowRecognizer() = default;
SlidingWindowRecognizer::SlidingWindowRecognizer(const SlidingWindowRecognizer&) = default;
SlidingWindowRecognizer& SlidingWindowRecognizer::operator=(const SlidingWindowRecognizer&) = default;

void SlidingWindowRecognizer::prepare(const Progress& progress) {
    shared_->models.prepare([&] {
        std::optional<std::filesystem::path> folder;
        // Without a models root the folder stays empty, and fetchModels settles the place.
        if (options_.modelsRoot)
            folder = ModelLocation{modelFamily(AsrModelVersion::v3), *options_.modelsRoot}.folder();
        return SlidingWindowAsrManager::fetchModels(folder, downloadFractionsTo(progress));
    });
}

bool SlidingWindowRecognizer::isPrepared() const { return shared_->models.isReady(); }

// ---- readers ---------------------------------------------------------------------------

namespace slidingwindowfront {

using Token = SlidingWindowStream::Token;

std::vector<Token> tokensOf(const std::vector<TokenTiming>& timings) {
    std::vector<Token> tokens;
    tokens.reserve(timings.size());
    // Token is filled by position, so this order must follow the field order declared in the
    // header.
    for (const auto& t : timings) tokens.push_back({t.token, t.tokenId, t.startTime, t.endTime, t.confidence});
    return tokens;
}

// Ties a public type to the internal type the manager publishes and to the conversion between
// them. The general template has no body, so a Reader of an unsupported type fails to compile.
template <typename T>
struct From;

template <>
struct From<SlidingWindowStream::Update> {
    using Type = SlidingWindowTranscriptionUpdate;
    static SlidingWindowStream::Update convert(const Type& update) {
        SlidingWindowStream::Update out;
        out.text = update.text;
        out.isConfirmed = update.isConfirmed;
        out.confidence = update.confidence;
        out.time = update.timestamp;
        out.tokenIds = update.tokenIds;
        out.tokens = tokensOf(update.tokenTimings);
        // Records that a list of terms is present, even an empty one: a window in which no term
        // was detected can still count as boosted.
        out.boosted = update.ctcDetectedTerms.has_value();
        if (update.ctcDetectedTerms) out.termsHeard = *update.ctcDetectedTerms;
        if (update.ctcReplacements) {
            // A replacement without a new word is passed on with an empty string in its place.
            for (const auto& r : *update.ctcReplacements)
                out.replacements.push_back({r.originalWord, r.replacementWord.value_or(""), r.reason});
        }
        out.confirmedText = update.confirmedTranscript;
        out.volatileText = update.volatileTranscript;
        return out;
    }
};

template <>
struct From<SlidingWindowStream::Revision> {
    using Type = SlidingWindowTokenUpdate;
    // The counts are copied without being checked against each other. For a subscriber holding 10
    // tokens, a retained count of 7 with 4 tokens here means a new list of 11.
    static SlidingWindowStream::Revision convert(const Type& update) {
        const auto& r = update.revision;
        SlidingWindowStream::Revision out;
        out.jobId = r.jobID.uuidString();
        out.ordinal = r.ordinal;
        out.previousTokenCount = r.previousTokenCount;
        out.retainedTokenCount = r.retainedTokenCount;
        out.stableTokenCount = r.stableTokenCount;
        out.windowStart = r.window.lowerBound;
        out.windowEnd = r.window.upperBound;
        out.centerStart = r.center.lowerBound;
        out.centerEnd = r.center.upperBound;
        out.isTerminal = r.isTerminal;
        out.isConfirmed = update.isConfirmed;
        out.tokens = tokensOf(update.tokens);
        return out;
    }
};

}  // namespace slidingwindowfront

// Holds the channel reader for the internal type, which keeps the manager's types out of the
// public header.
template <typename T>
struct SlidingWindowStream::Reader<T>::Impl {
    using Detail = slidingwindowfront::From<T>;
    typename vd::exec::Channel<typename Detail::Type>::Reader reader;
};

template <typename T>
SlidingWindowStream::Reader<T>::Reader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
template <typename T>
SlidingWindowStream::Reader<T>::Reader(Reader&&) noexcept = default;
template <typename T>
SlidingWindowStream::Reader<T>& SlidingWindowStream::Reader<T>::operator=(Reader&&) noexcept = default;
// Defined where Impl is complete, because unique_ptr needs the full type to delete it.
template <typename T>
SlidingWindowStream::Reader<T>::~Reader() = default;

template <typename T>
std::optional<T> SlidingWindowStream::Reader<T>::next(const vd::exec::CancelToken& cancel) {
    // A moved-from reader has no Impl; it reports the end instead of dereferencing null.
    if (!impl_) return std::nullopt;
    auto value = impl_->reader.next(cancel);
    if (!value) return std::nullopt;
    return Impl::Detail::convert(*value);
}

// Nothing may simply mean that no value is ready yet, so an empty result does not show that the
// stream has ended.
template <typename T>
std::optional<T> SlidingWindowStream::Reader<T>::tryNext() {
    if (!impl_) return std::nullopt;
    auto value = impl_->reader.tryNext();
    if (!value) return std::nullopt;
    return Impl::Detail::convert(*value);
}

// The Reader members are defined only in this source file, so other files can link only to the
// types instantiated here. Another reader type needs its own From specialisation and a line here.
template class SlidingWindowStream::Reader<SlidingWindowStream::Update>;
template class SlidingWindowStream::Reader<SlidingWindowStream::Revision>;

// ---- a stream ------------------------------------------------------------------------------

namespace {

// Starts from a preset and then applies the options that are set, so an explicit threshold or
// chunk overrides the preset's.
SlidingWindowAsrConfig configOf(const SlidingWindowStream::Options& options) {
    SlidingWindowAsrConfig config =
        options.streamingPreset ? SlidingWindowAsrConfig::streaming() : SlidingWindowAsrConfig::defaultConfig();
    if (options.chunkSeconds) {
        config.chunkSeconds = *options.chunkSeconds;
        // Half the chunk, but at most one second: an 11 s chunk gives 1.0, a 1.5 s chunk 0.75.
        config.hypothesisChunkSeconds = std::min(*options.chunkSeconds / 2.0, 1.0);
    }
    if (options.confirmationThreshold) config.confirmationThreshold = *options.confirmationThreshold;
    if (options.language) {
        const auto language = languageFromRawValue(*options.language);
        if (!language) throw std::invalid_argument("Unknown language code: " + *options.language);
        config.language = *language;
    }
    return config;
}

}  // namespace

struct SlidingWindowStream::Impl {
    SlidingWindowAsrManager manager;
    explicit Impl(SlidingWindowAsrConfig config) : manager(std::move(config)) {}
};

// The recogniser, the booster and the language are all checked before the manager is built, so a
// bad argument throws without leaving a half-made stream. The stream keeps no reference to the
// recogniser itself.
SlidingWindowStream::SlidingWindowStream(const SlidingWindowRecognizer& recognizer, Options options) {
    const AsrModels models = recognizer.shared_->models.serveReady(
        [](const AsrModels& loaded) { return loaded; },
        [] { return std::logic_error("The sliding-window recogniser is not prepared"); });
    std::shared_ptr<const VocabularyBoostingSession> session;
    if (options.vocabulary) {
        session = options.vocabulary->preparedSession();
        // A booster that was given but not prepared is an error; the stream does not quietly run
        // without it.
        if (!session) throw std::invalid_argument("The vocabulary booster is not prepared");
    }
    impl_ = std::make_unique<Impl>(configOf(options));
    if (session) impl_->manager.configureVocabularyBoosting(session);
    impl_->manager.loadModels(models);
}

// Must be defined after Impl, since destroying the unique_ptr destroys the manager it holds.
SlidingWindowStream::~SlidingWindowStream() = default;

SlidingWindowStream::Reader<SlidingWindowStream::Update> SlidingWindowStream::updates() {
    auto impl = std::make_unique<Reader<Update>::Impl>();
    impl->reader = impl_->manager.transcriptionUpdates();
    return Reader<Update>(std::move(impl));
}

SlidingWindowStream::Reader<SlidingWindowStream::Revision> SlidingWindowStream::revisions() {
    auto impl = std::make_unique<Reader<Revision>::Impl>();
    impl->reader = impl_->manager.tokenUpdates();
    return Reader<Revision>(std::move(impl));
}

void SlidingWindowStream::start(Source source) {
    impl_->manager.startStreaming(source == Source::system ? AudioSource::system : AudioSource::microphone);
}

// The buffer is taken by value and moved on, so a caller that moves its buffer in avoids a copy
// here.
void SlidingWindowStream::push(vd::media::PcmBuffer buffer) { impl_->manager.streamAudio(std::move(buffer)); }

std::string SlidingWindowStream::finish() { return impl_->manager.finish(); }

void SlidingWindowStream::reset() { impl_->manager.reset(); }

void SlidingWindowStream::cancel() { impl_->manager.cancel(); }

// Asks the manager afresh at each call. Reading this and then volatileText takes two separate
// calls, and a window finishing in between can change the texts; an Update carries both as they
// stood after one window.
std::string SlidingWindowStream::confirmedText() const { return impl_->manager.confirmedTranscript(); }

std::string SlidingWindowStream::volatileText() const { return impl_->manager.volatileTranscript(); }

}  // namespace vd::speech
