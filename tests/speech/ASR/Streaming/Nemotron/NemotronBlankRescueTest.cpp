// The multilingual Nemotron recogniser's blank-span rescue and the partial
// publication that holds back what a rescue could still change: the held
// back ids and a span's lexical range on their own; then, in child
// processes with rescue on (its settings are read once per process), a set
// whose encoder scripts each run's event by the loudness of its window:
// the worked example, a failing rescue, and random level sequences against
// a plain-python3 reference of the tracker, the rescue and the merge. The
// audio is digital silence and windows of espeak-ng speech at one level.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>

#include "platform/dsp/VectorOps.hpp"
#include "platform/ml/MultiArrayOps.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "tests/speech/ASR/Streaming/Nemotron/MultilingualFolders.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/speech/ASR/Streaming/StreamingParity.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using Manager = StreamingNemotronMultilingualAsrManager;
using vd::test::TempDir;

TokenTiming timed(std::int64_t id, const char* piece, double start) {
    return TokenTiming{piece, static_cast<int>(id), start, start + 0.08, 1.0f};
}

// ---- what a partial shows ---------------------------------------------------------

TEST(NemotronBlankRescue, PartialsEndBeforeTheFirstTokenAPendingRescueCouldPrecede) {
    const std::set<std::int64_t> tags = {2, 3};
    const char* hallo = "\xE2\x96\x81hallo";
    // Tokens at 3.68, 3.76 and 3.84 s, a tag in front of the last.
    const std::vector<std::int64_t> ids = {0, 1, 3, 0};
    const std::vector<TokenTiming> timings = {timed(0, hallo, 3.68), timed(1, hallo, 3.76), timed(0, hallo, 3.84)};
    // An open span from frame 50 with 3 pre-roll frames and no word in its
    // range: a rescue would decode from frame 47 (3.76 s) on.
    const Manager::OpenSpan open{50, 60, 3, false};
    EXPECT_EQ(Manager::partialPublicationTokenIds(ids, timings, tags, open, 0), (std::vector<std::int64_t>{0, 1, 3}))
        << "the tag before the cut stays";
    // A span that overflowed, or got a word, holds nothing back.
    EXPECT_EQ(Manager::partialPublicationTokenIds(ids, timings, tags, Manager::OpenSpan{50, 60, 3, true}, 0), ids);
    const std::vector<TokenTiming> worded = {timed(0, hallo, 3.68), timed(1, hallo, 3.76), timed(0, hallo, 3.92)};
    EXPECT_EQ(Manager::partialPublicationTokenIds(ids, worded, tags, Manager::OpenSpan{50, 60, 3, false}, 0), ids)
        << "3.92 s is frame 49, within one frame before the span";
    // No span open: the pre-roll of one that would open next begins at
    // cursor 40 less two windows of tail, 3.04 s.
    const std::vector<TokenTiming> early = {timed(0, hallo, 3.04), timed(1, hallo, 3.12)};
    EXPECT_EQ(Manager::partialPublicationTokenIds({3, 0, 2, 1}, early, tags, std::nullopt, 38),
              (std::vector<std::int64_t>{3, 0, 2}));
    // Everything after the cut: only the tags in front of the first word.
    EXPECT_EQ(Manager::partialPublicationTokenIds({2, 0, 1}, early, tags, std::nullopt, 10),
              (std::vector<std::int64_t>{2}));
    // Without tags every id counts.
    EXPECT_EQ(Manager::partialPublicationTokenIds({0, 1}, early, {}, std::nullopt, -5), (std::vector<std::int64_t>{}));
}

TEST(NemotronBlankRescue, ASpanHasAWordWhenOneStartsFromAFrameBeforeItToFiveAfterItsLastSpeech) {
    // Start frame 10, latest speech 20: 0.72 s to 2.0 s, both ends in.
    struct Case {
        const char* piece;
        double start;
        bool lexical;
    };
    const Case cases[] = {
        {"\xE2\x96\x81hallo", 0.72, true},
        {"\xE2\x96\x81hallo", 2.0, true},
        {"\xE2\x96\x81hallo", 0.64, false},
        {"\xE2\x96\x81hallo", 2.08, false},
        {"\xE2\x96\x81", 1.0, false},
        {",", 1.0, false},
        {"\xE2\x96\x81"
         "7",
         1.0, true},
        {"\xCC\x81", 1.0, true},
        {"", 1.0, false},
        {"\xE3\x80\x82", 1.0, false},  // the ideographic full stop is punctuation
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.piece) + " at " + std::to_string(c.start));
        EXPECT_EQ(Manager::spanEmittedLexicalToken({timed(0, c.piece, c.start)}, 10, 20), c.lexical);
    }
    EXPECT_FALSE(Manager::spanEmittedLexicalToken({}, 10, 20));
    EXPECT_TRUE(Manager::containsLexicalContent("\xE6\x9D\xB1"));
    EXPECT_FALSE(Manager::containsLexicalContent(""));
}

TEST(NemotronBlankRescue, TheTrackerReadsWholeWindowsAndKeepsThreeOfPreRoll) {
    // A recogniser without models: a span it would decode again returns at
    // once; only the tracking is seen.
    Manager asr;
    const std::vector<float> silence(1280, 0.0f), loud(1280, 0.1f);
    const auto join = [](std::initializer_list<const std::vector<float>*> parts) {
        std::vector<float> out;
        for (const auto* p : parts) out.insert(out.end(), p->begin(), p->end());
        return out;
    };
    asr.updateRescueSpans(std::vector<float>(1279, 0.1f), 0);
    EXPECT_EQ(asr.rescueTracker(), Manager::RescueTracker{});
    // Five quiet windows: the tail keeps the newest three.
    asr.updateRescueSpans(join({&silence, &silence, &silence, &silence, &silence}), 0);
    EXPECT_EQ(asr.rescueTracker().preRollTailSamples, 3840u);
    // 2600 samples: two windows, the last 40 samples left out. A NaN level
    // counts as speech.
    auto odd = join({&loud, &silence});
    odd[10] = std::numeric_limits<float>::quiet_NaN();
    odd.resize(2600, 0.1f);
    asr.updateRescueSpans(odd, 5);
    auto tracker = asr.rescueTracker();
    EXPECT_TRUE(tracker.spanOpen);
    EXPECT_EQ(tracker.spanStartFrame, 5);
    EXPECT_EQ(tracker.spanLastSpeechFrame, 5);
    EXPECT_EQ(tracker.spanSpeechWindows, 1);
    EXPECT_EQ(tracker.spanPreRollFrames, 3);
    EXPECT_EQ(tracker.silentWindowRun, 1);
    EXPECT_EQ(tracker.spanAudioSamples, 3840u + 2560u);
    // One more quiet window closes it (one speech window: dropped
    // uncounted); the tail starts empty again.
    asr.updateRescueSpans(silence, 7);
    tracker = asr.rescueTracker();
    EXPECT_FALSE(tracker.spanOpen);
    EXPECT_EQ(tracker.spanAudioSamples, 0u);
    EXPECT_EQ(tracker.preRollTailSamples, 0u);
    EXPECT_EQ(asr.statistics().detectedBlankSpanCount, 0);
    // Speech, quiet, speech, quiet, quiet: one span of two speech windows;
    // a recogniser without an encoder counts it and decodes nothing.
    asr.updateRescueSpans(join({&loud, &silence, &loud, &silence, &silence}), 8);
    EXPECT_EQ(asr.statistics().detectedBlankSpanCount, 1);
    EXPECT_EQ(asr.statistics().blankRescueCount, 0);
}

// ---- the scripted set ---------------------------------------------------------------

// Chunks of one 80 ms window (8 mel frames behind 2 carried ones), one
// encoder frame each. Pieces: 0 "▁hallo", 1 "▁welt", 2 "<en>", 3 "<de>",
// 4 "▁", 5 ","; blank 6. The encoder's run n (run 1 is the load's warm-up)
// gives row n - 1 of LOUD or QUIET (held at the last row) as its frame's
// event, by whether the chunk's own mel features reach LEVEL; 999 makes it
// fail. The decoder emits the event once unless it is the last token.
struct RescueSet {
    std::vector<double> loud;
    std::vector<double> quiet;
};

const std::string rescueTokenizer =
    "{\"0\": \"\xE2\x96\x81hallo\", \"1\": \"\xE2\x96\x81welt\", \"2\": \"<en>\", \"3\": \"<de>\", \"4\": "
    "\"\xE2\x96\x81\", \"5\": \",\"}";

bool speechTools() { return !vd::test::findProgram("espeak-ng").empty() && !vd::test::findProgram("sox").empty(); }

// Windows of espeak-ng speech, each scaled to a level of 0.05: a stream's
// "loud" windows in turn ("nan" ones with a NaN sample), digital silence
// for its "quiet" ones.
const std::vector<std::vector<float>>& speechWindows() {
    static const std::vector<std::vector<float>> windows = [] {
        TempDir dir;
        const auto speech = vd::test::streaming::samplesOf(
            vd::test::espeakWrite("Blank stretches are decoded again from a fresh state, and their words put in place.",
                                  dir.path() / "speech.wav"));
        std::vector<std::vector<float>> out;
        for (std::size_t at = 0; at + 1280 <= speech.size(); at += 1280) {
            std::vector<float> w(speech.begin() + static_cast<std::ptrdiff_t>(at),
                                 speech.begin() + static_cast<std::ptrdiff_t>(at + 1280));
            const float level = vd::dsp::rootMeanSquare(w.data(), w.size());
            if (level < 0.01f) continue;
            for (auto& x : w) x *= 0.05f / level;
            out.push_back(std::move(w));
        }
        return out;
    }();
    return windows;
}

std::vector<float> audioOf(const std::vector<std::string>& kinds) {
    std::vector<float> audio;
    std::size_t next = 0;
    for (const auto& kind : kinds) {
        if (kind == "quiet") {
            audio.resize(audio.size() + 1280, 0.0f);
            continue;
        }
        const auto& w = speechWindows()[next++ % speechWindows().size()];
        audio.insert(audio.end(), w.begin(), w.end());
        if (kind == "nan") audio[audio.size() - 600] = std::numeric_limits<float>::quiet_NaN();
    }
    return audio;
}

// Halfway between the mel features of silence and the least of the
// largest ones of the speech windows.
double loudLevel() {
    const auto extractor = NemotronMelExtractor::make(8);
    const auto peak = [&](const std::vector<float>& w) {
        const auto values = vd::ml::toFloats(extractor.melSpectrogram(w));
        return *std::max_element(values.begin(), values.end());
    };
    double quietest = std::numeric_limits<double>::max();
    for (const auto& w : speechWindows()) quietest = std::min<double>(quietest, peak(w));
    return (quietest + peak(std::vector<float>(1280, 0.0f))) / 2.0;
}

fs::path writeRescueSet(const fs::path& folder, const RescueSet& set) {
    using multilingual_test::writeModel;
    multilingual_test::writeText(folder / "metadata.json", multilingual_test::metadataText({{"chunk_mel_frames", 8},
                                                                                            {"chunk_ms", 80},
                                                                                            {"total_mel_frames", 10},
                                                                                            {"vocab_size", 6},
                                                                                            {"blank_idx", 6}}));
    multilingual_test::writeText(folder / "tokenizer.json", rescueTokenizer);
    const auto rows = static_cast<std::int64_t>(set.loud.size());
    std::string source =
        "def forward(self, mel: Tensor, mel_length: Tensor, cache_channel: Tensor, cache_time: Tensor, "
        "cache_len: Tensor, prompt_id: Tensor) -> Dict[str, Tensor]:\n"
        "    self.calls.add_(1.0)\n"
        "    n = self.calls.clone()\n"
        "    i = min(int(n.item()) - 1, " +
        std::to_string(rows - 1) +
        ")\n"
        "    level = float(torch.max(mel[0, :, 2:]).item())\n"
        "    e = float(self.quiet[i].item())\n"
        "    if level > " +
        std::to_string(loudLevel()) +
        ":\n"
        "        e = float(self.loud[i].item())\n"
        "    assert e != 999.0, \"scripted encoder failure\"\n"
        "    encoded = torch.zeros([1, 2, 1])\n"
        "    encoded[0, 0, 0] = e\n"
        "    return {\"encoded\": encoded, \"cache_channel_out\": cache_channel + 1.0, \"cache_time_out\": "
        "cache_time + 1.0, \"cache_len_out\": cache_len + 1, \"calls\": n}\n";
    const fs::path encoder = folder / "encoder.mlmodelc";
    vd::ml::test::saveModuleWithBuffers(
        encoder / "model.pt", source,
        {{"calls", {{1}, {0.0}}}, {"loud", {{rows}, set.loud}}, {"quiet", {{rows}, set.quiet}}});
    nlohmann::json meta = {{"inputs",
                            {{{"name", "mel"}, {"dataType", "float32"}, {"shape", {1, 8, 10}}},
                             {{"name", "mel_length"}, {"dataType", "int32"}, {"shape", {1}}},
                             {{"name", "cache_channel"}, {"dataType", "float32"}, {"shape", {1, 1, 2, 2}}},
                             {{"name", "cache_time"}, {"dataType", "float32"}, {"shape", {1, 1, 2, 2}}},
                             {{"name", "cache_len"}, {"dataType", "int32"}, {"shape", {1}}},
                             {{"name", "prompt_id"}, {"dataType", "int32"}, {"shape", {1}}}}},
                           {"outputs",
                            {{{"name", "encoded"}, {"dataType", "float32"}, {"shape", {1, 2, 1}}},
                             {{"name", "cache_channel_out"}, {"dataType", "float32"}, {"shape", {1, 1, 2, 2}}},
                             {{"name", "cache_time_out"}, {"dataType", "float32"}, {"shape", {1, 1, 2, 2}}},
                             {{"name", "cache_len_out"}, {"dataType", "int32"}, {"shape", {1}}},
                             {{"name", "calls"}, {"dataType", "float32"}, {"shape", {1}}}}}};
    vd::ml::test::writeMetadata(encoder, meta.dump());
    writeModel(folder / "decoder_joint.mlmodelc",
               {{"token", "int32", {1, 1}},
                {"token_length", "int32", {1}},
                {"h_in", "float32", {1, 1, 3}},
                {"c_in", "float32", {1, 1, 3}},
                {"encoder", "float32", {1, 2, 1}}},
               {{"logits", "float32", {1, 1, 1, 7}}, {"h_out", "float32", {1, 1, 3}}, {"c_out", "float32", {1, 1, 3}}},
               "    tok = int(token[0, 0].item())\n"
               "    e = int(encoder[0, 0, 0].item())\n"
               "    k = 6\n"
               "    if e >= 0 and e != tok:\n"
               "        k = e\n"
               "    out = torch.zeros([1, 1, 1, 7])\n"
               "    out[0, 0, 0, k] = 1.0\n"
               "    return {\"logits\": out, \"h_out\": h_in + 1.0, \"c_out\": c_in + 1.0, \"calls\": n}\n");
    return folder;
}

// ---- the child: one stream with rescue on -------------------------------------------

nlohmann::json timingsMs(const std::vector<TokenTiming>& timings) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& t : timings) out.push_back({t.tokenId, std::llround(t.startTime * 1000.0)});
    return out;
}

// Run in a child by the tests below (VD_NEMOTRON_RESCUE_REQUEST names the
// request: folder, audio (float32 samples), blocks of windows per call,
// report).
TEST(NemotronBlankRescueChild, Run) {
    const char* requestFile = std::getenv("VD_NEMOTRON_RESCUE_REQUEST");
    if (requestFile == nullptr) GTEST_SKIP() << "run by NemotronBlankRescue in a child process";
    const auto request = nlohmann::json::parse(std::ifstream(requestFile));
    nlohmann::json report;
    report["threshold"] = Manager::rescueRmsThreshold();
    report["enabled"] = Manager::blankRescueEnabled();
    report["active"] = Manager::blankRescueActive();
    report["biasLog"] = Manager::biasLogEnabled();
    if (request.contains("folder")) {
        vd::test::SpeechLogCapture log;
        Manager asr;
        asr.loadModels(request.at("folder").get<std::string>());
        std::vector<std::string> partials;
        asr.setPartialCallback([&](const std::string& text) { partials.push_back(text); });
        std::vector<float> audio(fs::file_size(request.at("audio").get<std::string>()) / sizeof(float));
        std::ifstream(request.at("audio").get<std::string>(), std::ios::binary)
            .read(reinterpret_cast<char*>(audio.data()), static_cast<std::streamsize>(audio.size() * sizeof(float)));
        // Calls of BLOCKS windows each, in turn; a failing call is noted and
        // the audio it left buffered is decoded by the next.
        const auto blocks = request.value("blocks", std::vector<std::size_t>{1});
        nlohmann::json errors = nlohmann::json::array();
        std::size_t at = 0;
        for (std::size_t call = 0; at < audio.size(); ++call) {
            const std::size_t n = std::min(blocks[call % blocks.size()] * 1280, audio.size() - at);
            try {
                asr.process(std::span<const float>(audio).subspan(at, n));
            } catch (const std::exception& error) {
                errors.push_back({{"call", call},
                                  {"error", error.what()},
                                  {"ids", asr.tokenIds()},
                                  {"timings", timingsMs(asr.getTokenTimings())},
                                  {"processed", asr.processedChunks()},
                                  {"frames", asr.absoluteFrameBase()},
                                  {"cursor", asr.rescueTracker().frameCursor},
                                  {"open", asr.rescueTracker().spanOpen},
                                  {"pending", asr.pendingSamples()}});
            }
            at += n;
        }
        while (asr.pendingSamples() >= 1280) {
            try {
                asr.process(std::span<const float>());
            } catch (const std::exception& error) {
                errors.push_back({{"call", "drain"}, {"error", error.what()}});
                break;
            }
        }
        report["before"] = {{"timings", timingsMs(asr.getTokenTimings())}, {"count", asr.tokenIds().size()}};
        try {
            const auto [text, timings] = asr.finishWithTokenTimings();
            report["text"] = text;
            report["timings"] = timingsMs(timings);
            report["count"] = asr.lastDecodeStats().tokenCount;
        } catch (const std::exception& error) {
            errors.push_back({{"call", "finish"},
                              {"error", error.what()},
                              {"ids", asr.tokenIds()},
                              {"timings", timingsMs(asr.getTokenTimings())}});
        }
        const auto stats = asr.statistics();
        report["detected"] = stats.detectedBlankSpanCount;
        report["rescued"] = stats.blankRescueCount;
        report["errors"] = errors;
        report["partials"] = partials;
        nlohmann::json logs = nlohmann::json::array();
        for (const auto& line : log.messages()) {
            if (line.starts_with("Blank-span rescue")) logs.push_back(line);
        }
        report["logs"] = logs;
    }
    std::ofstream(request.at("report").get<std::string>()) << report.dump();
}

// Runs the child on REQUEST with ENVIRONMENT (the rescue's settings unset
// otherwise, the run ahead off so encoder runs follow the decode order).
nlohmann::json runRescueChild(nlohmann::json request,
                              const std::vector<std::pair<const char*, std::string>>& environment = {}) {
    TempDir dir;
    request["report"] = (dir.path() / "report.json").string();
    if (request.contains("windows")) {
        const auto audio = audioOf(request["windows"].get<std::vector<std::string>>());
        request["audio"] = (dir.path() / "audio.f32").string();
        std::ofstream(dir.path() / "audio.f32", std::ios::binary)
            .write(reinterpret_cast<const char*>(audio.data()),
                   static_cast<std::streamsize>(audio.size() * sizeof(float)));
    }
    const fs::path requestFile = dir.path() / "request.json";
    std::ofstream(requestFile) << request.dump();
    std::string command =
        "env -u CORVELAUDIO_DISABLE_BLANK_RESCUE -u CORVELAUDIO_RESCUE_RMS_THRESHOLD -u CORVELAUDIO_BIAS_LOG "
        "CORVELAUDIO_DISABLE_TRIPLE_STAGE=1";
    for (const auto& [name, value] : environment) command += std::string(" ") + name + "='" + value + "'";
    command += " VD_NEMOTRON_RESCUE_REQUEST='" + requestFile.string() + "' '" +
               fs::read_symlink("/proc/self/exe").string() +
               "' --gtest_filter=NemotronBlankRescueChild.Run --gtest_brief=1 >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(dir.path() / "report.json");
    if (!in) return nlohmann::json::object();
    return nlohmann::json::parse(in);
}

TEST(NemotronBlankRescue, SettingsFollowTheirParseRules) {
    struct Case {
        std::vector<std::pair<const char*, std::string>> environment;
        double threshold;
        bool enabled;
        bool active;
    };
    const char* level = "CORVELAUDIO_RESCUE_RMS_THRESHOLD";
    const char* off = "CORVELAUDIO_DISABLE_BLANK_RESCUE";
    const Case cases[] = {
        {{}, 0.0025, true, true},
        {{{level, "abc"}}, 0.0025, true, true},
        {{{level, "0.01"}}, 0.01, true, true},
        {{{level, "0"}}, 0.0, true, false},
        {{{level, "-1"}}, -1.0, true, false},
        {{{off, "0"}}, 0.0025, true, true},
        {{{off, "FaLsE"}}, 0.0025, true, true},
        {{{off, "No"}}, 0.0025, true, true},
        {{{off, "1"}}, 0.0025, false, false},
        {{{off, "true"}}, 0.0025, false, false},
        {{{off, "yes"}}, 0.0025, false, false},
        {{{off, ""}}, 0.0025, false, false},
    };
    for (const auto& c : cases) {
        const auto report = runRescueChild({}, c.environment);
        ASSERT_TRUE(report.contains("threshold"));
        SCOPED_TRACE(report.dump());
        EXPECT_NEAR(report["threshold"].get<double>(), c.threshold, 1e-9);
        EXPECT_EQ(report["enabled"].get<bool>(), c.enabled);
        EXPECT_EQ(report["active"].get<bool>(), c.active);
    }
    // The bias trace switch, read the same way once per process.
    for (const auto& [value, on] : std::vector<std::pair<std::string, bool>>{{"", false},
                                                                             {"0", false},
                                                                             {"false", false},
                                                                             {"FALSE", false},
                                                                             {"1", true},
                                                                             {"true", true},
                                                                             {"yes", true}}) {
        EXPECT_EQ(runRescueChild({}, {{"CORVELAUDIO_BIAS_LOG", value}})["biasLog"].get<bool>(), on) << value;
    }
    EXPECT_FALSE(runRescueChild({})["biasLog"].get<bool>());
}

std::vector<std::string> kinds(const std::string& pattern) {
    std::vector<std::string> out;
    for (const char c : pattern) out.emplace_back(c == 'L' ? "loud" : c == 'N' ? "nan" : "quiet");
    return out;
}

TEST(NemotronBlankRescue, TheWorkedExampleDecodesItsSpanAgainFromFrameZero) {
    if (!speechTools()) GTEST_SKIP() << "espeak-ng and sox are needed";
    // Windows 0 and 1 quiet, 2 and 3 loud, then quiet. The live decode
    // (runs 2 … ) finds nothing; the rescue (runs 8 … 14: the span's six
    // windows and a chunk of zeros) finds two words in the loud windows,
    // and a third in the last quiet window, after the span's end.
    RescueSet set;
    set.loud.assign(30, -1);
    set.quiet.assign(30, -1);
    set.loud[9] = 0;    // run 10: window 2 of the span
    set.loud[10] = 1;   // run 11: window 3
    set.quiet[12] = 0;  // run 13: window 5, after the span's end
    TempDir dir;
    const auto folder = writeRescueSet(dir.path() / "set", set);
    const auto report =
        runRescueChild({{"folder", folder.string()}, {"windows", kinds("QQLLQQQQ")}, {"blocks", {3, 5}}});
    ASSERT_TRUE(report.contains("logs")) << report.dump();
    EXPECT_EQ(report["logs"],
              nlohmann::json::array({"Blank-span rescue recovered 3 token(s) from a 0.48s span at frame 0"}));
    EXPECT_EQ(report["detected"], 1);
    EXPECT_EQ(report["rescued"], 1);
    // 0.16 and 0.24 s, and the token of frame 5 (0.40 s) moved to the
    // span's end, frame 4.
    EXPECT_EQ(report["timings"], nlohmann::json::parse("[[0, 160], [1, 240], [0, 320]]"));
    EXPECT_EQ(report["text"], "hallo welt hallo");
    EXPECT_TRUE(report["errors"].empty()) << report["errors"].dump();
    // The partials: nothing while the span may still be rescued, then its
    // words; the final publication repeats no text.
    EXPECT_EQ(report["partials"], nlohmann::json::array({"", "hallo welt hallo"}));
}

TEST(NemotronBlankRescue, ASpanOfMoreThan15SecondsIsNeitherDecodedAgainNorCounted) {
    if (!speechTools()) GTEST_SKIP() << "espeak-ng and sox are needed";
    // Three windows of pre-roll, LOUD windows and the two quiet ones that
    // close the span: 187 windows of audio are still rescued (with words
    // from the rescue's eleventh run on), 188 overflow.
    RescueSet set;
    set.loud.assign(800, -1);
    set.quiet.assign(800, -1);
    for (std::size_t row = 200; row < 800; ++row) set.loud[row] = static_cast<double>(row % 2);
    for (const auto& [loud, detected] : std::vector<std::pair<std::size_t, int>>{{182, 1}, {183, 0}}) {
        SCOPED_TRACE(loud);
        TempDir dir;
        const auto folder = writeRescueSet(dir.path() / "set", set);
        auto windows = kinds("QQQQQ");
        windows.insert(windows.end(), loud, "loud");
        const auto tail = kinds("QQQ");
        windows.insert(windows.end(), tail.begin(), tail.end());
        const auto report = runRescueChild({{"folder", folder.string()}, {"windows", windows}, {"blocks", {40}}});
        ASSERT_TRUE(report.contains("detected")) << report.dump();
        EXPECT_EQ(report["detected"], detected);
        EXPECT_EQ(report["rescued"], detected);
    }
}

TEST(NemotronBlankRescue, AFailedRescueUndoesItsChunkAndLeavesNothingAtTheEndOfTheTranscript) {
    if (!speechTools()) GTEST_SKIP() << "espeak-ng and sox are needed";
    // As the worked example, but the rescue's encoder fails at its fourth
    // slice (run 11): the chunk that closed the span is undone whole, and
    // the next call decodes it again, this time with a rescue that works
    // (runs 12 … : the live window 5, then the seven slices).
    RescueSet set;
    set.loud.assign(40, -1);
    set.quiet.assign(40, -1);
    set.loud[9] = 0;
    set.loud[10] = 999;
    set.loud[14] = 0;
    set.loud[15] = 1;
    TempDir dir;
    const auto folder = writeRescueSet(dir.path() / "set", set);
    const auto report =
        runRescueChild({{"folder", folder.string()}, {"windows", kinds("QQLLQQQQ")}, {"blocks", {6, 2}}});
    ASSERT_TRUE(report.contains("errors")) << report.dump();
    ASSERT_EQ(report["errors"].size(), 1u) << report["errors"].dump();
    const auto& failed = report["errors"][0];
    EXPECT_NE(failed["error"].get<std::string>().find("scripted encoder failure"), std::string::npos);
    // Nothing of the failed rescue or of its chunk: five chunks decoded, the
    // span open again, the chunk still buffered.
    EXPECT_TRUE(failed["ids"].empty());
    EXPECT_TRUE(failed["timings"].empty());
    EXPECT_EQ(failed["processed"], 5);
    EXPECT_EQ(failed["frames"], 5);
    EXPECT_EQ(failed["cursor"], 5);
    EXPECT_TRUE(failed["open"].get<bool>());
    EXPECT_EQ(failed["pending"], 1280);
    EXPECT_EQ(report["timings"], nlohmann::json::parse("[[0, 160], [1, 240]]"));
    EXPECT_EQ(report["detected"], 2);
    EXPECT_EQ(report["rescued"], 1);
    EXPECT_EQ(report["logs"],
              nlohmann::json::array({"Blank-span rescue recovered 2 token(s) from a 0.48s span at frame 0"}));
}

TEST(NemotronBlankRescue, ARescueFailingInFinishLeavesOnlyTheLiveTokens) {
    if (!speechTools()) GTEST_SKIP() << "espeak-ng and sox are needed";
    // The stream ends inside a span that heard no word; finish() closes it
    // and its rescue fails at the slice after one that found a word (runs
    // 7 … 12 for the span's five windows and the chunk of zeros).
    RescueSet set;
    set.loud.assign(20, -1);
    set.quiet.assign(20, -1);
    set.loud[3] = 5;     // run 4: the live window 2 gives ","
    set.quiet[4] = 4;    // run 5: window 3 (a NaN: its features are no loud ones) gives the mark
    set.loud[8] = 0;     // the rescue's window 2: "hallo"
    set.quiet[9] = 999;  // its window 3
    TempDir dir;
    const auto folder = writeRescueSet(dir.path() / "set", set);
    const auto report = runRescueChild({{"folder", folder.string()}, {"windows", kinds("QQLNQ")}});
    ASSERT_TRUE(report.contains("errors")) << report.dump();
    ASSERT_EQ(report["errors"].size(), 1u) << report.dump();
    EXPECT_EQ(report["errors"][0]["call"], "finish");
    EXPECT_EQ(report["errors"][0]["ids"], nlohmann::json::array({5, 4}));
    EXPECT_EQ(report["errors"][0]["timings"], nlohmann::json::parse("[[5, 160], [4, 240]]"));
}

TEST(NemotronBlankRescue, RandomLevelSequencesMatchThePython3Reference) {
    if (vd::test::referencePython().empty() || !speechTools()) {
        GTEST_SKIP() << "python3, espeak-ng and sox are needed";
    }
    std::mt19937 random(106);
    int rescued = 0;
    int dropped = 0;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Runs of speech (now and then a NaN window, once in a while long
        // enough to overflow) between runs of quiet.
        std::vector<std::string> windows;
        while (windows.size() < 600) {
            const std::size_t quiet = 1 + random() % 7;
            windows.insert(windows.end(), quiet, "quiet");
            const std::size_t loud = random() % 17 == 0 ? 186 + random() % 4 : 1 + random() % 9;
            for (std::size_t i = 0; i < loud; ++i) windows.emplace_back(random() % 13 == 0 ? "nan" : "loud");
        }
        if (round % 2 == 1) windows.resize(windows.size() - 2);  // end inside a span
        // Events: mostly blank; words, the mark alone, a comma and a tag.
        RescueSet set;
        const auto event = [&](double wordChance) -> double {
            const double u = std::uniform_real_distribution<double>(0, 1)(random);
            if (u < wordChance) return static_cast<double>(random() % 2);
            if (u < wordChance + 0.08) return 5;
            if (u < wordChance + 0.12) return 4;
            if (u < wordChance + 0.14) return 3;
            return -1;
        };
        for (int row = 0; row < 1400; ++row) {
            set.loud.push_back(event(0.12));
            set.quiet.push_back(event(0.03));
        }
        TempDir dir;
        const auto folder = writeRescueSet(dir.path() / "set", set);
        std::vector<std::size_t> blocks;
        for (int i = 0; i < 7; ++i) blocks.push_back(1 + random() % 30);
        const auto ours = runRescueChild({{"folder", folder.string()}, {"windows", windows}, {"blocks", blocks}});
        ASSERT_TRUE(ours.contains("timings")) << ours.dump();
        const auto expected = vd::test::runPythonReference(
            vd::test::sourceRoot() / "tests/speech/ASR/Streaming/reference/nemotron_blank_rescue.py",
            {{"windows", windows},
             {"loud", set.loud},
             {"quiet", set.quiet},
             {"pieces", nlohmann::json::parse(rescueTokenizer)},
             {"tags", {2, 3}},
             {"blank", 6}});
        EXPECT_TRUE(ours["errors"].empty()) << ours["errors"].dump();
        EXPECT_EQ(ours["logs"], expected["logs"]);
        EXPECT_EQ(ours["detected"], expected["detected"]);
        EXPECT_EQ(ours["rescued"], expected["rescued"]);
        EXPECT_EQ(ours["before"], expected["before"]);
        EXPECT_EQ(ours["timings"], expected["timings"]);
        EXPECT_EQ(ours["count"], expected["count"]);
        EXPECT_EQ(ours["partials"], expected["partials"]);
        rescued += expected["rescued"].get<int>();
        dropped += expected["detected"].get<int>() - expected["rescued"].get<int>();
    }
    // The rounds mean something: spans rescued with words, and without.
    EXPECT_GT(rescued, 8);
    EXPECT_GT(dropped, 4);
}

}  // namespace
}  // namespace vd::speech
