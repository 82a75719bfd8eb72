#pragma once

// Live recognition with a streaming engine of any registered variant: the
// end-of-utterance models ("parakeet-eou-160ms", "-320ms", "-1280ms"), the
// English Nemotron models ("nemotron-2240ms", "-1120ms", "-560ms") and the
// unified ones. A recogniser brings its variant's model folder onto the
// machine (or takes one already on disk), takes buffers of any format,
// decodes each whole chunk as it arrives and reports the running text;
// the end-of-utterance variants also confirm where an utterance ended.
//
// Calls are serialised and block their caller; callbacks run inside the
// call that decoded the chunk.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/media/AudioFormat.hpp"

namespace vd::speech {

class StreamingAsrManager;

class StreamingRecognizer {
public:
    struct Options {
        // Where models are kept; none: modelsDirectory() (speech/Models.hpp).
        std::optional<std::filesystem::path> modelsRoot;
        // End-of-utterance variants: how long no word may come before an
        // utterance end is confirmed.
        int utteranceEndDebounceMs = 1280;

        static Options defaults() { return Options(); }
    };
    using TextCallback = std::function<void(const std::string& text)>;

    // The variant keys, in the registry's order.
    static std::vector<std::string> variants();

    // Throws std::invalid_argument naming an unknown variant key.
    explicit StreamingRecognizer(std::string_view variant, Options options = Options::defaults());
    ~StreamingRecognizer();
    StreamingRecognizer(const StreamingRecognizer&) = delete;
    StreamingRecognizer& operator=(const StreamingRecognizer&) = delete;

    std::string displayName() const;

    // Downloads the variant's models when they are not on disk and loads
    // them.
    void load();
    // Loads a model folder already on disk.
    void loadFrom(const std::filesystem::path& folder);

    // Converts BUFFER and decodes every whole chunk now available.
    void push(const vd::media::PcmBuffer& buffer);
    // Decodes what is left and returns the utterance's text.
    std::string finish();
    // Starts a fresh stream; loaded models stay.
    void reset();

    // The running transcript after every chunk that added words.
    void onPartial(TextCallback callback);
    // End-of-utterance variants: the transcript at a confirmed utterance end.
    void onUtteranceEnd(TextCallback callback);
    std::string partialText();
    // Start of each token of the current utterance, in ms from the start of
    // the stream (empty for the unified variants).
    std::vector<std::int64_t> tokenTimesMs();
    // Confirmed utterance ends, in ms (end-of-utterance variants).
    std::vector<std::int64_t> utteranceEndsMs();

private:
    Options options_;
    std::unique_ptr<StreamingAsrManager> engine_;
};

}  // namespace vd::speech
