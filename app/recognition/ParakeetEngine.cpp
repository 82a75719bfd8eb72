#include <algorithm>

#include "app/recognition/ModelCatalog.hpp"
#include "app/recognition/RecognitionEngine.hpp"
#include "speech/Recognition.hpp"

namespace vd::app {
namespace {

class ParakeetEngine final : public RecognitionEngine {
public:
    explicit ParakeetEngine(std::unique_ptr<vd::speech::Recognizer> recognizer) : recognizer_(std::move(recognizer)) {}

    std::string transcribe(const std::vector<float>& samples, const RecognitionOptions& options) override {
        // The unified recogniser answers with the whole text at once: that
        // is its one segment.
        std::string text = recognizer_->transcribe(samples);
        if (options.onSegment && !text.empty()) options.onSegment(text);
        return text;
    }

private:
    std::unique_ptr<vd::speech::Recognizer> recognizer_;
};

}  // namespace

std::shared_ptr<RecognitionEngine> loadParakeetEngine(const LoadProgress& progress) {
    // The recogniser checks every required file, fetches what is missing
    // and, when the load fails on the cached files, deletes them, fetches
    // them once more and loads again.
    // A file the hub lists without a size is held to what the catalogue
    // knows of the model, not to the downloader's 4 GB for any file.
    vd::speech::Recognizer::Options options;
    options.unlistedSizeLimit = ModelCatalog::unlistedFileLimit(ModelCatalog::parakeetId);
    auto recognizer = std::make_unique<vd::speech::Recognizer>(options);
    // The speech package spends the first half of its scale on the download
    // and the second on loading what was downloaded: PROGRESS hears the
    // download's own share, whole once the files are there (the windows
    // then say the model is being prepared, not still downloading).
    constexpr double downloadHalf = 0.5;
    recognizer->prepare([&](double fraction) {
        if (progress) progress(std::clamp(fraction / downloadHalf, 0.0, 1.0));
    });
    if (progress) progress(1.0);
    return std::make_shared<ParakeetEngine>(std::move(recognizer));
}

}  // namespace vd::app
