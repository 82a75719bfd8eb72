#include "tests/app/Meetings/Transcription/TranscriptionSupport.hpp"

#include <cmath>

#include "app/recognition/WhisperPackage.hpp"
#include "speech/Shared/Download/Repo.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/speech/Diarizer/Core/TinyDiarizerModels.hpp"
#include "tests/speech/Diarizer/Offline/TinyDiarizerModels.hpp"

namespace vd::test {
namespace {

namespace whisper = vd::app::whisper;

struct ScriptedTokenizer : whisper::WhisperTokenizer {
    std::vector<int> encode(const std::string&) const override { return {}; }
    whisper::SpecialTokens specialTokens() const override { return {50257}; }
};

}  // namespace

// Held by shared pointer from the recogniser and each pipeline, so a pipeline that outlives the
// recogniser can still record and answer. The lock guards calls only.
struct ScriptedRecogniser::State {
    Say say;
    std::optional<whisper::Package> previous;
    mutable std::mutex lock;
    std::vector<std::size_t> calls;
};

namespace {

struct ScriptedPipeline : whisper::Oremund {
    std::shared_ptr<ScriptedRecogniser::State> state;
    ScriptedTokenizer tokenizer_;
    std::vector<whisper::TranscriptionResult> transcribe(const std::vector<float>& audio,
                                                         const whisper::DecodingOptions&) override;
    const whisper::WhisperTokenizer* tokenizer() const override { return &tokenizer_; }
};

}  // namespace

ScriptedRecogniser::ScriptedRecogniser(Say say) : state_(std::make_shared<State>()) {
    state_->say = std::move(say);
    // Must be read before the scripted package goes in, or the destructor would put the scripted
    // one back.
    state_->previous = whisper::installedWhisperPackage();
    whisper::Package package;
    package.defaultRemoteEndpoint = "http://127.0.0.1:1";
    package.download = [](const std::string& variant, const std::string&, const std::string&,
                          const std::function<void(double)>& progress) {
        progress(1.0);
        return std::filesystem::path("/nonexistent/whisper") / variant;
    };
    package.create = [this](const whisper::OremundConfig&) -> std::unique_ptr<whisper::Oremund> {
        // Counted before the failure check, so failed loads count too. The factory captures this,
        // so it must not run once the recogniser is gone.
        ++loads;
        if (failLoads) throw std::runtime_error("the scripted model does not load");
        auto pipeline = std::make_unique<ScriptedPipeline>();
        pipeline->state = state_;
        return pipeline;
    };
    whisper::installWhisperPackage(package);
}

ScriptedRecogniser::~ScriptedRecogniser() {
    // With no earlier package, an empty one is installed. Nested recognisers must be destroyed in
    // reverse order to restore correctly.
    whisper::installWhisperPackage(state_->previous.value_or(whisper::Package{}));
}

std::vector<std::size_t> ScriptedRecogniser::calls() const {
    std::lock_guard guard(state_->lock);
    return state_->calls;
}

std::vector<whisper::TranscriptionResult> ScriptedPipeline::transcribe(const std::vector<float>& audio,
                                                                       const whisper::DecodingOptions&) {
    {
        // Released before say runs, so say may itself call calls() without deadlock, but
        // concurrent transcriptions can run say at the same time.
        std::lock_guard guard(state->lock);
        state->calls.push_back(audio.size());
    }
    whisper::TranscriptionResult result;
    result.text = state->say(audio);
    return {result};
}

int dominantLevel(const std::vector<float>& samples) {
    std::map<int, std::size_t> counts;
    for (float s : samples) {
        // The sign is dropped: 0.3 and -0.3 both give 30, while 0.004 rounds to 0 and is skipped
        // as silence.
        const int level = static_cast<int>(std::lround(std::fabs(s) * 100.0f));
        if (level > 0) ++counts[level];
    }
    int best = 0;
    std::size_t bestCount = 0;
    for (const auto& [level, count] : counts) {
        // The map ascends and the comparison is strict, so the quietest of equally common levels
        // wins.
        if (count > bestCount) {
            best = level;
            bestCount = count;
        }
    }
    return best;
}

ScriptedRecogniser::Say wordsByLevel(std::map<int, std::string> words) {
    return [words = std::move(words)](const std::vector<float>& samples) {
        const auto it = words.find(dominantLevel(samples));
        // Silent or empty audio looks up level 0, so an entry for 0 would answer it.
        return it == words.end() ? std::string() : it->second;
    };
}

DiarizerHub::DiarizerHub(bool online, bool offline)
    : hub_(std::make_unique<vd::test::FakeModelHub>()), env_(std::make_unique<vd::test::HubEnvironment>(*hub_)) {
    const std::string repo = vd::speech::Repo(vd::speech::Repo::diarizer).remotePath();
    if (online) hub_->putAll(repo, vd::speech::test::tinyDiarizerRepository());
    if (offline) hub_->putAll(repo, vd::speech::test::tinyDiarizerFiles());
}

// Defined here because the header only forward-declares the two types its unique pointers delete.
DiarizerHub::~DiarizerHub() = default;

const std::filesystem::path& DiarizerHub::home() const { return env_->home(); }

std::size_t DiarizerHub::requestCount() const { return hub_->requestCount(); }

std::vector<std::vector<float>> frames(const std::vector<float>& samples) {
    std::vector<std::vector<float>> out;
    // The last frame may be short: 1000 samples give 480, 480 and 40.
    for (std::size_t at = 0; at < samples.size(); at += 480) {
        out.emplace_back(samples.begin() + static_cast<std::ptrdiff_t>(at),
                         samples.begin() + static_cast<std::ptrdiff_t>(std::min(at + 480, samples.size())));
    }
    return out;
}

std::vector<float> utterance(double seconds, float level) {
    // Rounds down to whole frames: 1 s is 16000 samples, cut to 33 frames or 15840, and 27840 with
    // the silence.
    std::vector<float> out(static_cast<std::size_t>(seconds * 16000) / 480 * 480, level);
    out.resize(out.size() + 25 * 480, 0.0f);
    return out;
}

std::vector<float> farEndUtterance(int voice, double seconds, float level) {
    std::vector<float> out = utterance(seconds, level);
    // Repeats the rounding in utterance, so the marked range stops before the trailing silence.
    const auto speech = static_cast<std::size_t>(seconds * 16000) / 480 * 480;
    const auto lastFrame =
        std::min<std::size_t>(speech / vd::speech::test::samplesPerFrame, vd::speech::test::framesPerChunk);
    vd::speech::test::paint(out, {{0, lastFrame, 1, voice}});
    return out;
}

}  // namespace vd::test
