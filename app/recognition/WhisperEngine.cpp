/*
 * Puts a Whisper pipeline behind the RecognitionEngine interface and loads one by model id.
 * Loading takes the installed package, settles the model's folder (already on disk or downloaded
 * now), then has the package build a pipeline over it, which the returned engine holds. The engine
 * keeps no prompt: every transcription derives its decoding options from the prompt passed in,
 * then cleans the joined results.
 */
#include "app/recognition/ModelCatalog.hpp"
#include "app/recognition/RecognitionEngine.hpp"
#include "app/recognition/Transcriber.hpp"
#include "app/recognition/WhisperPackage.hpp"

#include <exception>

namespace vd::app {
namespace {

class WhisperEngine final : public RecognitionEngine {
public:
    explicit WhisperEngine(std::shared_ptr<whisper::Oremund> pipeline) : pipeline_(std::move(pipeline)) {}

    std::string transcribe(const std::vector<float>& samples, const RecognitionOptions& options) override {
        const auto decoding = Transcriber::whisperDecodeOptions(*pipeline_, options.vocabularyPrompt);
        return Transcriber::cleanWhisperText(pipeline_->transcribeReporting(samples, decoding, options.onSegment));
    }

private:
    std::shared_ptr<whisper::Oremund> pipeline_;
};

}  // namespace

std::shared_ptr<RecognitionEngine> loadWhisperEngine(const std::string& model, const LoadProgress& progress) {
    const auto package = whisper::installedWhisperPackage();
    if (!package) throw WhisperUnavailable();
    std::filesystem::path folder;
    if (ModelCatalog::isDownloaded(model)) {
        folder = ModelCatalog::folder(model);
    } else {
        // Blocks until the folder is there; an exception from the download passes to the caller
        // untouched.
        folder = package->download(model, vd::whisper::kDefaultModelRepo, package->defaultRemoteEndpoint,
                                   [&](double fraction) {
                                       if (progress) progress(fraction);
                                   });
        if (progress) progress(1.0);
    }
    auto config = whisper::OremundConfig::defaults();
    config.model = model;
    config.modelFolder = folder;
    config.verbose = true;
    config.logLevel = whisper::LogLevel::info;
    config.load = true;
    // The folder is settled by now, so the pipeline only has to load from it.
    config.download = false;
    config.useBackgroundDownloadSession = false;
    std::shared_ptr<whisper::Oremund> pipeline;
    try {
        pipeline = package->create(config);
    } catch (...) {
        // A listing that lacks a model leaves the download short of it: said
        // by name, where the pipeline says only that a file was not found.
        if (const auto missing = vd::whisper::missingModelFile(folder))
            std::throw_with_nested(ModelFileMissing(*missing, folder));
        // No file was found missing, so the original exception goes on with its type intact.
        throw;
    }
    // The engine dereferences its pipeline unchecked, so a null one must end here.
    if (!pipeline) throw std::runtime_error("the Whisper package built no pipeline");
    return std::make_shared<WhisperEngine>(std::move(pipeline));
}

}  // namespace vd::app
