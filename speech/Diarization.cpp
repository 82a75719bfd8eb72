/*
 * Adapts the inner batch and streaming diarizers to the two public classes, keeping each behind a
 * private Impl so that the public header needs none of their types. LiveDiarizer hands whole
 * sample buffers to one manager and converts the result. StreamingDiarizer picks one of two
 * engines from its options at construction, loads a model in prepare, then takes audio in and
 * turns timeline updates into segments named by speaker slot. Its methods take one mutex before
 * they touch the engine, and the flag set by finish makes addAudio drop samples until reset clears
 * it.
 */
#include "speech/Diarization.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "speech/Diarizer/Core/DiarizerManager.hpp"
#include "speech/Diarizer/Core/DiarizerModels.hpp"
#include "speech/Diarizer/DiarizerTimeline/DiarizerAudio.hpp"
#include "speech/Diarizer/LS-EEND/LSEENDDiarizer.hpp"
#include "speech/Diarizer/Sortformer/SortformerDiarizer.hpp"

namespace vd::speech {

std::vector<DiarizedSegment> diarizedSegments(const std::vector<TimedSpeakerSegment>& segments) {
    std::vector<DiarizedSegment> out;
    out.reserve(segments.size());
    for (const auto& s : segments) out.push_back({s.speakerId, s.startTimeSeconds, s.endTimeSeconds, s.embedding});
    return out;
}

struct LiveDiarizer::Impl {
    DiarizerManager manager{DiarizerConfig::defaults()};
};

LiveDiarizer::LiveDiarizer() : impl_(std::make_unique<Impl>()) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
LiveDiarizer::~LiveDiarizer() = default;

void LiveDiarizer::prepare() { impl_->manager.initialize(DiarizerModels::download()); }

bool LiveDiarizer::isPrepared() const { return impl_->manager.isAvailable(); }

std::vector<DiarizedSegment> LiveDiarizer::diarize(const std::vector<float>& samples) {
    // The rate is not a parameter of this method, so the caller must have resampled to 16 kHz
    // first.
    return diarizedSegments(impl_->manager.performCompleteDiarization(samples, 16000, 0.0).segments);
}

// The streaming end-to-end diarizer.

namespace {

SortformerConfig presetConfig(StreamingDiarizer::Preset preset) {
    switch (preset) {
        case StreamingDiarizer::Preset::fast: return SortformerConfig::fastV2_1();
        case StreamingDiarizer::Preset::balanced: return SortformerConfig::balancedV2_1();
        case StreamingDiarizer::Preset::efficient: return SortformerConfig::efficientV2_1();
        case StreamingDiarizer::Preset::highContext: return SortformerConfig::highContextV2_1();
    }
    // Reached only by a value outside the enumerators, such as a cast integer, which then gets the
    // fast preset.
    return SortformerConfig::fastV2_1();
}

}  // namespace

// Segments named after the speaker of their slot: its enrolled name, else
// "Speaker N".
std::vector<DiarizedSegment> namedSegments(const std::vector<DiarizerSegment>& segments,
                                           const DiarizerTimeline::SpeakerMap& speakers) {
    std::vector<DiarizedSegment> out;
    out.reserve(segments.size());
    for (const auto& s : segments) {
        // The map is keyed by slot. A slot missing from it still gets a name from the segment
        // itself, and the embedding is left empty.
        const auto found = speakers.find(s.speakerIndex);
        out.push_back({found != speakers.end() ? found->second->description() : s.speakerLabel(),
                       s.startTime(),
                       s.endTime(),
                       {}});
    }
    return out;
}

ModelNames::LSEEND::Variant lseendVariant(StreamingDiarizer::LSEENDVariant variant) {
    using V = ModelNames::LSEEND::Variant;
    switch (variant) {
        case StreamingDiarizer::LSEENDVariant::ami: return V::ami;
        case StreamingDiarizer::LSEENDVariant::callhome: return V::callhome;
        case StreamingDiarizer::LSEENDVariant::dihard2: return V::dihard2;
        case StreamingDiarizer::LSEENDVariant::dihard3: return V::dihard3;
    }
    return ModelNames::LSEEND::defaultVariant;
}

// Converts milliseconds to a raw value in units of 100 ms: 300 gives 3, while 250 leaves a
// remainder of 50 and never reaches fromRawValue, so it is refused instead of rounded down to 2.
ModelNames::LSEEND::StepSize lseendStep(int milliseconds) {
    const auto step =
        milliseconds % 100 == 0 ? ModelNames::LSEEND::StepSize::fromRawValue(milliseconds / 100) : std::nullopt;
    if (!step) {
        throw std::invalid_argument("The LS-EEND step must be 100, 200, 300, 400 or 500 ms (" +
                                    std::to_string(milliseconds) + ").");
    }
    return *step;
}

struct StreamingDiarizer::Impl {
    Options options;
    std::unique_ptr<Diarizer> owned;
    // Refers to the object held by owned, so owned must stay declared first: members are
    // initialised in declaration order, and the constructor dereferences it.
    Diarizer& diarizer;
    // LS-EEND serves one caller at a time; the front takes calls from any.
    std::mutex lock;
    // After finish(), audio waits for reset().
    bool finished = false;

    static std::unique_ptr<Diarizer> make(const Options& options) {
        if (options.family == Family::lseend) {
            // Called for its exception alone, so a bad step fails in the constructor and not later
            // in prepare.
            lseendStep(options.stepMilliseconds);
            return std::make_unique<LSEENDDiarizer>();
        }
        return std::make_unique<SortformerDiarizer>(presetConfig(options.preset));
    }
    explicit Impl(Options options) : options(options), owned(make(options)), diarizer(*owned) {}

    LSEENDDiarizer* lseend() { return dynamic_cast<LSEENDDiarizer*>(owned.get()); }
    SortformerDiarizer* sortformer() { return dynamic_cast<SortformerDiarizer*>(owned.get()); }

    // Takes no lock itself: its callers already hold it, and one thread must not lock a std::mutex
    // twice. The argument is evaluated before the body, so the speakers read here are those after
    // the run that produced the update.
    Update updateOf(const std::optional<DiarizerTimelineUpdate>& update) const {
        Update out;
        if (!update) {
            // Nothing ran: the provisional set stands as it was.
            const auto timeline = diarizer.timeline();
            std::vector<DiarizerSegment> tentative;
            for (const auto& [slot, speaker] : timeline->speakers()) {
                const auto list = speaker->tentativeSegments();
                tentative.insert(tentative.end(), list.begin(), list.end());
            }
            // Segments were gathered speaker by speaker, so this sort is what interleaves the
            // speakers.
            std::sort(tentative.begin(), tentative.end());
            out.tentative = namedSegments(tentative, timeline->speakers());
            return out;
        }
        const auto speakers = diarizer.timeline()->speakers();
        out.finalized = namedSegments(update->finalizedSegments, speakers);
        out.tentative = namedSegments(update->tentativeSegments, speakers);
        return out;
    }
};

StreamingDiarizer::StreamingDiarizer(Options options) : impl_(std::make_unique<Impl>(options)) {}
StreamingDiarizer::~StreamingDiarizer() = default;

void StreamingDiarizer::prepare() {
    // The lock is held while the model is fetched and loaded, so the other methods, isPrepared
    // included, wait until this ends.
    std::lock_guard guard(impl_->lock);
    if (auto* lseend = impl_->lseend()) {
        lseend->initialize(lseendVariant(impl_->options.variant), lseendStep(impl_->options.stepMilliseconds));
        return;
    }
    auto* sortformer = impl_->sortformer();
    sortformer->initialize(SortformerModels::loadFromHuggingFace(sortformer->config()));
}

void StreamingDiarizer::prepare(const std::filesystem::path& modelFolder) {
    std::lock_guard guard(impl_->lock);
    if (auto* lseend = impl_->lseend()) {
        // The variant and step options are not consulted in this overload; the folder alone
        // selects the model.
        lseend->initialize(std::make_shared<LSEENDModel>(modelFolder, vd::ml::ComputeUnits::cpuOnly));
        return;
    }
    impl_->sortformer()->initialize(modelFolder);
}

bool StreamingDiarizer::isPrepared() const {
    std::lock_guard guard(impl_->lock);
    return impl_->diarizer.isAvailable();
}

void StreamingDiarizer::addAudio(std::span<const float> samples, double sampleRate) {
    std::lock_guard guard(impl_->lock);
    if (impl_->finished) {
        // A bad rate is refused all the same.
        diarizer::checkSampleRate(sampleRate);
        return;
    }
    impl_->diarizer.addAudio(samples, sampleRate);
}

StreamingDiarizer::Update StreamingDiarizer::process() {
    std::lock_guard guard(impl_->lock);
    return impl_->updateOf(impl_->diarizer.process());
}

StreamingDiarizer::Update StreamingDiarizer::finish() {
    std::lock_guard guard(impl_->lock);
    auto update = impl_->updateOf(impl_->diarizer.finalizeSession());
    // Set after the finalizing call, so if that throws, addAudio still takes samples in.
    impl_->finished = true;
    // Finalizing moved the provisional segments to the final ones.
    for (auto& s : update.tentative) update.finalized.push_back(std::move(s));
    // The loop above left moved-from segments here, which must not reach the caller.
    update.tentative.clear();
    return update;
}

bool StreamingDiarizer::enroll(std::span<const float> samples, double sampleRate, const std::string& name) {
    std::lock_guard guard(impl_->lock);
    return impl_->diarizer.enrollSpeaker(samples, sampleRate, name, false) != nullptr;
}

std::vector<DiarizedSegment> StreamingDiarizer::segments() const {
    std::lock_guard guard(impl_->lock);
    const auto timeline = impl_->diarizer.timeline();
    const auto speakers = timeline->speakers();
    std::vector<DiarizerSegment> all;
    for (const auto& [slot, speaker] : speakers) {
        for (const auto& list : {speaker->finalizedSegments(), speaker->tentativeSegments()}) {
            all.insert(all.end(), list.begin(), list.end());
        }
    }
    // Each speaker contributes its final list and then its provisional one, so the gathered order
    // is not by time until this sort.
    std::sort(all.begin(), all.end());
    return namedSegments(all, speakers);
}

void StreamingDiarizer::reset() {
    std::lock_guard guard(impl_->lock);
    // The engine is reset first; if that throws, a finished stream stays finished and keeps
    // ignoring audio.
    impl_->diarizer.reset();
    impl_->finished = false;
}

}  // namespace vd::speech
