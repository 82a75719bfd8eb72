// Memory of the meeting transcription side, printed beside what it was:
//
//  (a) the final pass's peak resident memory above the loaded models over
//      two two-hour tracks (16 kHz, 16-bit mono), against the samples the
//      pass used to hold (both tracks read whole: measured the same way,
//      and the arithmetic of two hours of 16 kHz floats);
//  (b) while a meeting records with live transcription and the user
//      dictates, how often each model file is mapped (/proc/self/maps) and
//      how many times the model was loaded, with the three users sharing
//      one cache and, as before, each with its own.
//
// The models are the tests' tiny ones, served by a loopback hub; the final
// pass's recogniser is the scripted one. Run by hand: shared_models_bench
// [minutes per track] (default 120).

#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "app/Meetings/Transcription/FinalizeEngine.hpp"
#include "app/Meetings/Transcription/LiveEngine.hpp"
#include "app/Meetings/Transcription/SpooledTrack.hpp"
#include "app/Meetings/Capture/WavWriter.hpp"
#include "app/recognition/ModelCatalog.hpp"
#include "app/recognition/RecognitionEngine.hpp"
#include "app/recognition/Transcriber.hpp"
#include "app/recognition/WhisperPackage.hpp"
#include "speech/OfflineDiarization.hpp"
#include "tests/app/Meetings/Transcription/TranscriptionSupport.hpp"
#include "tests/speech/Diarizer/Offline/TinyDiarizerModels.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/whisper/Core/FacadeTestSupport.hpp"
#include "tests/whisper/support/LoopbackHub.hpp"
#include "platform/sys/ProcessInfo.hpp"

namespace fs = std::filesystem;
using namespace vd;

namespace {

constexpr double kMB = 1e6;
// Earlier figures of this benchmark over two 120-minute tracks, for
// comparison: the pass holding both tracks whole, then streaming them while
// the offline diarizer still kept every window's class scores and float
// activity, and that diarizer's own share.
constexpr double kTracksHeldWholeMB = 1092;
constexpr double kStreamedWithFloatWindowsMB = 444;
constexpr double kDiarizerWithFloatWindowsMB = 255;

// This process's resident size now, and its peak since the last reset, in bytes.
double residentBytes() { return static_cast<double>(vd::sys::residentMemoryBytes().value_or(0)); }
double peakBytes() { return static_cast<double>(vd::sys::peakResidentMemoryBytes().value_or(0)); }

// Starts a new peak: freed heap goes back to the system (so a later
// allocation shows as growth), then the kernel sets VmHWM to the current VmRSS.
bool resetPeak() {
    malloc_trim(0);
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear.flush());
}

struct SpooledSource final : speech::SampleSource {
    explicit SpooledSource(const app::SpooledTrack& track) : track(track) {}
    std::size_t sampleCount() const override { return track.size(); }
    void copySamples(float* destination, std::ptrdiff_t offset, std::ptrdiff_t count) const override {
        if (count > 0)
            track.copy(destination, static_cast<std::size_t>(std::max<std::ptrdiff_t>(offset, 0)),
                       static_cast<std::size_t>(count));
    }
    const app::SpooledTrack& track;
};

// A track of MINUTES: 12 s at a speaking level, 3 s of silence, over and over.
fs::path writeTrack(const fs::path& path, int minutes, float level) {
    app::WavWriter::Options options = app::WavWriter::Options::defaults();
    options.sampleRate = 16000;
    app::WavWriter writer(path, options);
    const auto speech = speech::test::speakerAudio({{12.0, level}, {3.0, 0.0f}}, 16000);
    for (int block = 0; block < minutes * 4; ++block) writer.append(speech);
    writer.finalizeFile();
    return path;
}

void finalPassMemory(int minutes) {
    test::DiarizerHub hub{/*online=*/false, /*offline=*/true};
    test::ScriptedRecogniser recogniser{[](const std::vector<float>&) { return std::string("words"); }};
    test::TempDir dir;
    std::cout << "(a) final pass over two " << minutes << "-minute tracks\n";
    const auto mic = writeTrack(dir / "mic_M.wav", minutes, 0.5f);
    const auto system = writeTrack(dir / "system_M.wav", minutes, 0.3f);
    const auto shortMic = writeTrack(dir / "mic_S.wav", 1, 0.5f);
    const auto shortSystem = writeTrack(dir / "system_S.wav", 1, 0.3f);

    app::FinalizeEngine engine;
    // A first short pass loads the diarizer's and the recogniser's models.
    engine.run(shortMic, shortSystem, test::kScriptedModel, {});
    const double models = residentBytes();
    if (!resetPeak()) std::cout << "    (the peak could not be reset: figures include the set-up)\n";
    const auto result = engine.run(mic, system, test::kScriptedModel, {});
    const double afterPass = peakBytes();

    // The share of the offline diarizer: one track alone, read from its file.
    {
        const auto track = app::SpooledTrack::convert(mic);
        speech::OfflineDiarizer diarizer(app::FinalizeEngine::kClusteringThreshold);
        diarizer.process(std::vector<float>(16000 * 60, 0.0f));  // loads its models
        resetPeak();
        const double start = residentBytes();
        const auto segments = diarizer.process(std::make_shared<SpooledSource>(track));
        std::printf(
            "    of which the offline diarizer over one track: %.1f MB (%zu segments; %.0f MB while it kept every "
            "window's class scores and float activity)\n",
            (peakBytes() - start) / kMB, segments.size(), kDiarizerWithFloatWindowsMB);
    }

    // Today's holding: both tracks whole as 16 kHz floats.
    resetPeak();
    const double before = residentBytes();
    {
        const auto a = app::FinalizeEngine::samples(mic);
        const auto b = app::FinalizeEngine::samples(system);
        std::cout << "    read whole: " << (a.size() + b.size()) << " samples\n";
    }
    const double wholeTracks = peakBytes() - before;
    const double arithmetic = 2.0 * minutes * 60.0 * 16000.0 * sizeof(float);

    std::printf("    segments: %zu, duration %.0f s\n", result.segments.size(), result.durationSeconds);
    std::printf(
        "    peak above the loaded models (VmHWM - VmRSS after a warm-up pass): %.1f MB (target <= 300 MB; "
        "%.0f MB with the tracks streamed but the diarizer's float windows, %.0f MB with both tracks held whole)\n",
        (afterPass - models) / kMB, kStreamedWithFloatWindowsMB, kTracksHeldWholeMB);
    std::printf(
        "    before: both tracks held whole, measured the same way: %.1f MB; by arithmetic %.1f MB "
        "(plus the mix of the two when the tracks' formats differ)\n",
        wholeTracks / kMB, arithmetic / kMB);
}

// Mappings in /proc/self/maps per file under FOLDER.
std::map<std::string, int> mappingsUnder(const fs::path& folder) {
    std::map<std::string, int> count;
    std::ifstream maps("/proc/self/maps");
    const std::string prefix = fs::weakly_canonical(folder).string();
    for (std::string line; std::getline(maps, line);) {
        const auto at = line.find('/');
        if (at == std::string::npos) continue;
        const std::string path = line.substr(at);
        if (path.rfind(prefix, 0) == 0) ++count[path];
    }
    return count;
}

struct Users {
    int loads = 0;
    std::map<std::string, int> maps;
    double rss = 0;
};

// Dictation, the live engine and the final pass's recogniser, all holding
// MODEL at once, their models from one cache (SHARED) or each its own.
Users whileRecordingAndDictating(const std::string& model, bool shared) {
    Users users;
    const double start = residentBytes();
    auto counting = [&users](const std::string& id, const app::LoadProgress& progress) {
        ++users.loads;
        return app::loadRecognitionEngine(id, progress);
    };
    auto cache = [&] { return std::make_shared<app::LoadedModels>(counting); };
    const auto common = cache();
    app::Transcriber dictation(shared ? common : cache());
    app::LiveEngine live(shared ? common : cache());
    app::Transcriber finalPass(shared ? common : cache());
    dictation.prepare(model, {});
    live.prepare(model);
    finalPass.prepare(model, {});
    users.maps = mappingsUnder(app::ModelCatalog::folder(model));
    users.rss = residentBytes() - start;
    return users;
}

void modelMappings() {
    namespace tiny = vd::whisper::test;
    test::DiarizerHub diarizers{/*online=*/true, /*offline=*/false};
    test::TempDir models;
    tiny::writeTinyWhisperModels(models.path());
    tiny::LoopbackHub hub;
    hub.putFolder("thessicinc/oremund-coreml", test::kScriptedModel, models.path());
    app::whisper::installWhisperPackage(app::whisper::builtInWhisperPackage());

    std::cout << "(b) dictation + live meeting transcription + the final pass's recogniser on " << test::kScriptedModel
              << " (tiny test model)\n";
    for (const bool shared : {true, false}) {
        const Users users = whileRecordingAndDictating(test::kScriptedModel, shared);
        int most = 0;
        for (const auto& [file, n] : users.maps) most = std::max(most, n);
        std::printf(
            "    %s: model loads %d, model files mapped %zu, most mappings of one file %d, RSS growth %.1f MB\n",
            shared ? "one shared cache (now)" : "a cache per user (before)", users.loads, users.maps.size(), most,
            users.rss / kMB);
    }
    std::cout << "    (TorchScript modules are read, not mapped, so the load count is the copies held)\n";
    app::whisper::installWhisperPackage({});
}

}  // namespace

int main(int argc, char** argv) {
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 120;
    test::TempHome home;
    modelMappings();
    finalPassMemory(minutes);
    return 0;
}
