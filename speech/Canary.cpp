/*
 * Connects the public Canary classes to the manager that does the recognition. A CanaryModel comes
 * from load or loadFolder and is shared as const; each CanaryRecognizer builds its own manager
 * over that model set with a fixed language pair, and its transcribe calls forward there.
 * Precisions, language codes and speech segments are converted to the internal types on the way
 * in.
 */
#include "speech/Canary.hpp"

#include <stdexcept>

#include "speech/ASR/Canary/CanaryManager.hpp"

namespace vd::speech {

// Lets the recogniser reach the model set through impl() while the public header names no internal
// type.
struct CanaryModel::Impl {
    CanaryModels models;
};

namespace {

// Matches by name, so the two enums need not list their values in the same order. The final return
// covers a value outside the enum.
CanaryPrecision toPrecision(CanaryModel::Precision precision) {
    switch (precision) {
        case CanaryModel::Precision::int4: return CanaryPrecision::int4;
        case CanaryModel::Precision::fp16: return CanaryPrecision::fp16;
        case CanaryModel::Precision::int8: return CanaryPrecision::int8;
    }
    return CanaryPrecision::int8;
}

// FIELD only words the message: code "xx" with field "source" gives Canary source language "xx" is
// not one of its 25 two-letter codes.
CanaryLanguage language(const std::string& code, const char* field) {
    if (const auto parsed = canaryLanguageFromRawValue(code)) return *parsed;
    throw std::invalid_argument(std::string("Canary ") + field + " language \"" + code +
                                "\" is not one of its 25 two-letter codes");
}

std::vector<VadSegment> toVadSegments(std::span<const SpeechSegment> segments) {
    std::vector<VadSegment> result;
    result.reserve(segments.size());
    for (const auto& segment : segments) result.push_back({segment.startTime, segment.endTime});
    return result;
}

}  // namespace

CanaryModel::CanaryModel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CanaryModel::~CanaryModel() = default;

std::shared_ptr<const CanaryModel> CanaryModel::load(const Options& options, const Progress& progress,
                                                     const vd::exec::CancelToken& cancel) {
    DownloadProgressHandler handler;
    // Captures the callback by value, so the handler stays usable even if it outlives this call's
    // reference. With no callback the handler stays empty.
    if (progress) handler = [progress](const DownloadProgress& p) { progress(p.fractionCompleted); };
    auto impl = std::make_unique<Impl>();
    impl->models = CanaryModels::downloadAndLoad(toPrecision(options.precision), handler, options.modelsRoot, cancel);
    // The constructor is private, which std::make_shared could not call, so the object is created
    // with new here.
    return std::shared_ptr<const CanaryModel>(new CanaryModel(std::move(impl)));
}

std::shared_ptr<const CanaryModel> CanaryModel::loadFolder(const std::filesystem::path& folder, Precision precision) {
    auto impl = std::make_unique<Impl>();
    impl->models = CanaryModels::load(folder, toPrecision(precision));
    return std::shared_ptr<const CanaryModel>(new CanaryModel(std::move(impl)));
}

struct CanaryRecognizer::Impl {
    // Declared before the manager, so on destruction the manager goes first, while the model is
    // still held.
    std::shared_ptr<const CanaryModel> model;
    // Serialises this recogniser's calls; recognisers over one model share
    // its model objects, whose predictions take turns.
    std::unique_ptr<CanaryManager> manager;
};

CanaryRecognizer::CanaryRecognizer(std::shared_ptr<const CanaryModel> model, const Options& options)
    : impl_(std::make_unique<Impl>()) {
    // Must come before the next statement, which dereferences the model.
    if (!model) throw std::invalid_argument("CanaryRecognizer needs a loaded model");
    // The order in which the two codes are parsed is unspecified, so when both are unknown either
    // one may be named in the error.
    impl_->manager = std::make_unique<CanaryManager>(model->impl().models, language(options.source, "source"),
                                                     language(options.target, "target"), options.punctuation);
    // Moved last, because the statement above still reads through the pointer.
    impl_->model = std::move(model);
}

CanaryRecognizer::~CanaryRecognizer() = default;
// A moved-from recogniser has no Impl; it may be destroyed or assigned to, but its transcribe
// calls would dereference null.
CanaryRecognizer::CanaryRecognizer(CanaryRecognizer&&) noexcept = default;
CanaryRecognizer& CanaryRecognizer::operator=(CanaryRecognizer&&) noexcept = default;

std::string CanaryRecognizer::transcribe(std::span<const float> samples) const {
    return impl_->manager->transcribe(samples);
}

std::string CanaryRecognizer::transcribeFile(const std::filesystem::path& file) const {
    return impl_->manager->transcribe(file);
}

std::string CanaryRecognizer::transcribe(std::span<const float> samples,
                                         std::span<const SpeechSegment> segments) const {
    // The converted vector is a temporary that lives until the call has returned, so the manager
    // may read it throughout.
    return impl_->manager->transcribe(samples, toVadSegments(segments));
}

std::string CanaryRecognizer::transcribeSpeech(std::span<const float> samples,
                                               const VoiceActivityDetector& detector) const {
    // Detection and transcription take the same samples, so the segment times refer to the audio
    // they are applied to. The vector then selects the overload with segments, also when no speech
    // was found and it is empty.
    const auto segments = detector.speechSegments(samples);
    return transcribe(samples, segments);
}

}  // namespace vd::speech
