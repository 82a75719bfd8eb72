/*
 * Puts the public enhancer on top of one shared HalvikManager: prepare() maps the options to a
 * HalvikConfig and loads the manager, and whole-clip calls and stream() fetch it through
 * prepared() before handing the audio on unchanged. Without a loaded manager they end in
 * HalvikError::notInitialized, so prepare() has to come first. A stream owns its own HalvikStream,
 * so clips running on different streams share the model but no signal history.
 */
#include "speech/Enhancement.hpp"

#include "speech/Enhancement/Halvik/HalvikManager.hpp"
#include "speech/Shared/FrontLoading.hpp"

namespace vd::speech {

namespace fs = std::filesystem;

struct SpeechEnhancer::Impl {
    explicit Impl(Options chosen) : options(std::move(chosen)) {}

    Options options;
    LoadedOnce<HalvikManager> manager;

    std::shared_ptr<HalvikManager> prepared() const {
        return manager.get([] { return HalvikError::notInitialized(); });
    }
};

// Holds a share of the manager as well, so a stream stays usable after its SpeechEnhancer is
// destroyed.
struct SpeechEnhancer::Stream::State {
    std::shared_ptr<HalvikManager> manager;
    std::unique_ptr<HalvikStream> stream;
};

SpeechEnhancer::SpeechEnhancer(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// Defaulted here because unique_ptr needs the complete Impl to delete it; the header only declares
// the type.
SpeechEnhancer::~SpeechEnhancer() = default;

void SpeechEnhancer::prepare(const Progress& progress) {
    impl_->manager.prepare([&] {
        HalvikConfig config;
        config.variant = impl_->options.variant == Variant::v13 ? HalvikVariant::v13 : HalvikVariant::v12;
        config.chunk =
            impl_->options.block == Block::realtime16ms ? HalvikChunk::realtime16ms : HalvikChunk::batch256ms;
        return std::make_shared<HalvikManager>(
            HalvikManager::load(config, impl_->options.modelsRoot, downloadFractionsTo(progress)));
    });
}

bool SpeechEnhancer::isPrepared() const { return impl_->manager.isPrepared(); }

std::vector<float> SpeechEnhancer::enhance(std::span<const float> mic, std::span<const float> reference) const {
    return impl_->prepared()->process(mic, reference);
}

std::vector<float> SpeechEnhancer::enhance(std::span<const float> mic) const { return impl_->prepared()->process(mic); }

std::vector<float> SpeechEnhancer::enhanceFiles(const fs::path& mic, const std::optional<fs::path>& reference) const {
    return impl_->prepared()->process(mic, reference);
}

SpeechEnhancer::Stream SpeechEnhancer::stream() const {
    auto state = std::make_unique<Stream::State>();
    state->manager = impl_->prepared();
    state->stream = state->manager->makeStream();
    return Stream(std::move(state));
}

SpeechEnhancer::Stream::Stream(std::unique_ptr<State> state) : state_(std::move(state)) {}
SpeechEnhancer::Stream::~Stream() = default;
// A moved-from stream has a null state_, which push, finish and reset dereference unchecked; it
// may only be destroyed or assigned to.
SpeechEnhancer::Stream::Stream(Stream&&) noexcept = default;
SpeechEnhancer::Stream& SpeechEnhancer::Stream::operator=(Stream&&) noexcept = default;

std::vector<float> SpeechEnhancer::Stream::push(std::span<const float> mic, std::span<const float> reference) {
    return state_->stream->enhance(mic, reference);
}

std::vector<float> SpeechEnhancer::Stream::finish() { return state_->stream->flush(); }

void SpeechEnhancer::Stream::reset() { state_->stream->reset(); }

}  // namespace vd::speech
