#pragma once

// One loaded speech model, whichever family it comes from, shared by every
// part of the app that recognises speech with it (dictation, the live
// meeting engine, the final pass). The loaded model is the shared part; what
// differs per use (the vocabulary prompt, where partial text goes) travels
// with each call, so one engine serves several users at once.
//
// LoadedModels keeps at most one engine per model id alive: users hold it
// with shared ownership, the first acquire() loads it, later ones (also
// concurrent ones) get the same engine, and it is released when its last
// user lets go.

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace vd::exec {
class CancelToken;
class Executor;
}

namespace vd::app {

struct RecognitionOptions {
    // Words to favour (the user's vocabulary); families without prompting ignore it.
    std::string vocabularyPrompt;
    // Hears each piece of text as soon as it is recognised, on the
    // recognising thread, before the call returns the whole.
    std::function<void(const std::string& text)> onSegment;
};

class RecognitionEngine {
public:
    virtual ~RecognitionEngine() = default;
    // The text of 16 kHz mono SAMPLES, as the family returns it (the
    // transcriber tidies it). Safe from several threads at once. Throws on failure.
    virtual std::string transcribe(const std::vector<float>& samples, const RecognitionOptions& options) = 0;
};

// The built-in families, chosen by catalogue id. Both throw on failure:
// vd::net::NetError when the network failed, another std::exception else.
// PROGRESS hears the downloaded share, 0…1, from any thread.
using LoadProgress = std::function<void(double fraction)>;
std::shared_ptr<RecognitionEngine> loadParakeetEngine(const LoadProgress& progress);
// Throws WhisperUnavailable when no Whisper package is installed.
std::shared_ptr<RecognitionEngine> loadWhisperEngine(const std::string& model, const LoadProgress& progress);
// The engine of MODEL, its family chosen by the id.
std::shared_ptr<RecognitionEngine> loadRecognitionEngine(const std::string& model, const LoadProgress& progress);

class WhisperUnavailable : public std::exception {
public:
    const char* what() const noexcept override { return "the Whisper package is not part of this build"; }
};

// A model folder, as downloaded, that lacks a file its family loads: the
// hub's listing of the model did not name it.
class ModelFileMissing : public std::runtime_error {
public:
    ModelFileMissing(std::string file, const std::filesystem::path& folder)
        : std::runtime_error("the model folder " + folder.string() + " lacks " + file), file_(std::move(file)) {}
    const std::string& file() const { return file_; }

private:
    std::string file_;
};

class LoadedModels {
public:
    using Loader = std::function<std::shared_ptr<RecognitionEngine>(const std::string& model, const LoadProgress&)>;

    // Loads run on EXECUTOR (null: the shared one).
    explicit LoadedModels(Loader loader = loadRecognitionEngine, vd::exec::Executor* executor = nullptr);
    // Stops the loads still running and waits for them to end.
    ~LoadedModels();
    LoadedModels(const LoadedModels&) = delete;
    LoadedModels& operator=(const LoadedModels&) = delete;

    // The engine of MODEL: the one some user holds, else loaded now (a
    // concurrent acquire of the same model waits for that one load and
    // shares its outcome, and its progress from then on). Throws what the
    // load threw. The caller's cancellation token (CancelToken::current())
    // ends only its own wait, with CancelledError: the load runs on under a
    // token of its own while any user still waits on it, and stops when the
    // last one has stopped waiting. When no worker of the executor is free
    // to start the load at once, its first caller runs it itself (it then
    // returns only when the load ends, and its cancellation stops the load
    // only when nobody else waits on it): callers waiting on workers would
    // otherwise keep it from ever running.
    std::shared_ptr<RecognitionEngine> acquire(const std::string& model, const LoadProgress& progress);
    // The engine of MODEL while some user holds it; null otherwise.
    std::shared_ptr<RecognitionEngine> held(const std::string& model) const;

private:
    struct Entry;
    void runLoad(const std::shared_ptr<Entry>& entry, const std::string& model, const vd::exec::CancelToken& token,
                 std::promise<std::shared_ptr<RecognitionEngine>>& promise);

    Loader loader_;
    vd::exec::Executor* executor_;
    mutable std::mutex lock_;
    // Told when a load ends and when a waiter's token is cancelled.
    std::condition_variable changed_;
    std::map<std::string, std::shared_ptr<Entry>> entries_;
};

}  // namespace vd::app
