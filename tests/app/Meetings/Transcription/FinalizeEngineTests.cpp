// The final pass end to end: real track files, the offline diarizer's tiny
// models and a scripted recogniser behind the real transcriber.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/Meetings/Transcription/FinalizeEngine.hpp"
#include "platform/exec/CancelToken.hpp"
#include "platform/exec/Interactive.hpp"
#include "platform/media/MediaError.hpp"
#include "platform/media/WavFile.hpp"
#include "tests/app/Meetings/Transcription/TranscriptionSupport.hpp"
#include "tests/speech/Diarizer/Offline/TinyDiarizerModels.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::app {
namespace {

namespace fs = std::filesystem;

// The tiny models hear one voice per level; the recogniser says a line per level.
const std::map<int, std::string> kLines{{10, "Someone else in the room speaks here"},
                                        {30, "The far end talks about the budget"},
                                        {50, "I am the person at the microphone"}};

// A capture-style track: 48 kHz, 16-bit mono.
fs::path track(const fs::path& path, const std::vector<std::pair<double, float>>& parts) {
    const auto samples = speech::test::speakerAudio(parts, 48000);
    media::writeWavFile(path, samples.data(), samples.size(), 1, 48000, media::WavEncoding::pcm16);
    return path;
}

std::vector<std::string> described(const FinalizeEngine::Result& result) {
    std::vector<std::string> out;
    for (const auto& s : result.segments) {
        out.push_back(std::to_string(s.seq) + " " + s.speakerKey + " " + std::to_string(s.startMs / 1000) + "-" +
                      std::to_string((s.endMs + 500) / 1000) + (s.isFinal ? "" : " live"));
    }
    return out;
}

class FinalPassTest : public ::testing::Test {
protected:
    test::DiarizerHub hub{/*online=*/false, /*offline=*/true};
    test::ScriptedRecogniser recogniser{test::wordsByLevel(kLines)};
    test::TempDir dir;
};

TEST_F(FinalPassTest, SeparatesTheFarEndTheUserAndTheRoom) {
    // The far end talks first; the microphone hears it as echo, then the
    // user speaks, then another person in the room.
    const auto system = track(dir / "system_M1.wav", {{12.0, 0.3f}, {28.0, 0.0f}});
    const auto mic = track(dir / "mic_M1.wav", {{12.0, 0.3f}, {2.0, 0.0f}, {12.0, 0.5f}, {2.0, 0.0f}, {8.0, 0.1f}});

    test::LogCapture log;
    FinalizeEngine engine;
    const auto result = engine.run(mic, system, test::kScriptedModel, {});
    EXPECT_EQ(described(result), (std::vector<std::string>{"0 final_S1 0-12", "1 mic 14-26", "2 room_2 28-36"}));
    EXPECT_EQ(result.segments[1].text, "I am the person at the microphone");
    EXPECT_EQ(result.segments[2].text, "Someone else in the room speaks here");
    ASSERT_EQ(result.speakers.size(), 3u);
    EXPECT_EQ(result.speakers[0].key, "final_S1");
    EXPECT_TRUE(result.speakers[0].embedding);
    EXPECT_EQ(result.speakers[1].key, "room_2");
    EXPECT_EQ(result.speakers[2], (FinalPassResult::Speaker{"mic", std::nullopt}));
    EXPECT_EQ(result.speakerRemap, (std::map<std::string, std::string>{{"mic", "mic"}}));
    EXPECT_EQ(result.mixURL, dir / "mix_M1.wav");
    EXPECT_TRUE(fs::exists(result.mixURL));
    EXPECT_DOUBLE_EQ(result.durationSeconds, 40.0);  // the longer track

    // Live keys map onto the far-end voice they resemble (above 0.5 only),
    // and the voice keeps the live key most like it, so the user sees the
    // number and colour they saw live; another live key that voice took
    // follows it. The same engine runs again with its model kept, and the
    // mix is replaced.
    const std::vector<float> voice = *result.speakers[0].embedding;
    std::vector<float> opposite = voice, near = voice;
    for (float& v : opposite) v = -v;
    near[0] += 0.05f * (near[0] == 0 ? 1 : near[0]);
    const auto again = engine.run(mic, system, test::kScriptedModel, {{"s4", voice}, {"s2", near}, {"s3", opposite}});
    EXPECT_EQ(again.speakerRemap, (std::map<std::string, std::string>{{"mic", "mic"}, {"s2", "s4"}, {"s4", "s4"}}));
    EXPECT_EQ(described(again), (std::vector<std::string>{"0 s4 0-12", "1 mic 14-26", "2 room_2 28-36"}));
    ASSERT_EQ(again.speakers.size(), 3u);
    EXPECT_EQ(again.speakers[0], (FinalPassResult::Speaker{"s4", voice}));
    EXPECT_EQ(again.speakers[1].key, "room_2");
    EXPECT_EQ(recogniser.loads.load(), 1);
    // Both tracks' diarizations start together on the first pass: the
    // diarizer's models load once, for both.
    const auto records = log.records();
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const auto& r) { return r.text.starts_with("Offline diarizer models loaded from "); }),
              1);
}

TEST_F(FinalPassTest, ASilentFarEndLeavesEveryMicrophoneVoiceACandidate) {
    const auto system = track(dir / "system_M2.wav", {{30.0, 0.0f}});
    const auto mic = track(dir / "mic_M2.wav", {{6.0, 0.1f}, {2.0, 0.0f}, {12.0, 0.5f}, {2.0, 0.0f}, {8.0, 0.3f}});
    FinalizeEngine engine;
    const auto result = engine.run(mic, system, test::kScriptedModel, {{"s1", std::vector<float>(256, 1.0f)}});
    // The busiest voice is the user; the others count from room_1 in order.
    EXPECT_EQ(described(result), (std::vector<std::string>{"0 room_1 0-6", "1 mic 8-20", "2 room_2 22-30"}));
    std::vector<std::string> keys;
    for (const auto& s : result.speakers) keys.push_back(s.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"room_1", "room_2", "mic"}));
    EXPECT_EQ(result.speakerRemap, (std::map<std::string, std::string>{{"mic", "mic"}}));
}

TEST_F(FinalPassTest, TheUserAndTheFarEndStartingTogetherKeepTheMicrophoneFirst) {
    // The call is recognised while the microphone is still being diarized;
    // the transcript is still ordered as if the microphone came first.
    const auto system = track(dir / "system_M6.wav", {{10.0, 0.3f}, {4.0, 0.0f}, {10.0, 0.3f}});
    const auto mic = track(dir / "mic_M6.wav", {{10.0, 0.5f}, {14.0, 0.0f}});
    FinalizeEngine engine;
    const auto result = engine.run(mic, system, test::kScriptedModel, {});
    EXPECT_EQ(described(result), (std::vector<std::string>{"0 mic 0-10", "1 final_S1 0-10", "2 final_S1 14-24"}));
    ASSERT_EQ(result.segments.size(), 3u);
    EXPECT_EQ(result.segments[0].startMs, result.segments[1].startMs);
    EXPECT_EQ(result.segments[0].text, "I am the person at the microphone");
    EXPECT_EQ(result.segments[1].text, "The far end talks about the budget");
}

TEST_F(FinalPassTest, ACancelledPassWritesNothingAndLeavesTheEngineWhole) {
    const auto system = track(dir / "system_M5.wav", {{10.0, 0.3f}, {4.0, 0.0f}, {10.0, 0.3f}});
    const auto mic = track(dir / "mic_M5.wav", {{14.0, 0.0f}, {10.0, 0.5f}});
    exec::CancelToken token;
    std::atomic<bool> cancelling{true};
    const auto lines = test::wordsByLevel(kLines);
    // The user cancels while the first of the far end's turns is recognised.
    test::ScriptedRecogniser cancelled{[&](const std::vector<float>& samples) {
        if (cancelling.exchange(false)) token.cancel();
        return lines(samples);
    }};
    FinalizeEngine engine;
    {
        const exec::CancelScope scope(token);
        EXPECT_THROW(engine.run(mic, system, test::kScriptedModel, {}), exec::CancelledError);
    }
    EXPECT_FALSE(fs::exists(dir / "mix_M5.wav"));

    const auto result = engine.run(mic, system, test::kScriptedModel, {});
    EXPECT_EQ(described(result), (std::vector<std::string>{"0 final_S1 0-10", "1 mic 14-24", "2 final_S1 14-24"}));
    EXPECT_TRUE(fs::exists(dir / "mix_M5.wav"));
}

TEST_F(FinalPassTest, ADictationMadeDuringThePassGoesAheadOfItsNextTurn) {
    const auto system = track(dir / "system_M7.wav", {{10.0, 0.3f}, {4.0, 0.0f}, {10.0, 0.3f}});
    // A silent microphone: nothing else of the pass is left to stop.
    const auto mic = track(dir / "mic_M7.wav", {{24.0, 0.0f}});
    const auto lines = test::wordsByLevel(kLines);
    std::atomic<int> recognised{0}, duringTheDictation{0};
    std::atomic<bool> dictating{false};
    std::thread dictation;
    // The user dictates while the far end's first turn is recognised.
    test::ScriptedRecogniser scripted{[&](const std::vector<float>& samples) {
        if (exec::interactiveWorkRunning()) ++duringTheDictation;
        if (++recognised == 1) {
            dictation = std::thread([&] {
                const exec::InteractiveScope scope;
                dictating = true;
                // Until the pass stops for it (or, were it not to, goes on).
                while (exec::pausedForInteractive() == 0 && recognised < 2) std::this_thread::yield();
                dictating = false;
            });
            while (!dictating) std::this_thread::yield();
        }
        return lines(samples);
    }};
    FinalizeEngine engine;
    const auto result = engine.run(mic, system, test::kScriptedModel, {});
    dictation.join();
    EXPECT_EQ(duringTheDictation.load(), 0) << "the pass recognised a turn while the dictation ran";
    // Nothing of the pass is lost for the wait.
    EXPECT_EQ(described(result), (std::vector<std::string>{"0 final_S1 0-10", "1 final_S1 14-24"}));
}

// Once the microphone's track is diarized, the recognition left is all the
// pass runs, and its predictions may take every core (none kept for the
// interface); the microphone's turns always come then.
TEST_F(FinalPassTest, RecognitionTakesEveryCoreOnceNothingElseOfThePassRuns) {
    const auto lines = test::wordsByLevel(kLines);
    struct Case {
        const char* name;
        std::vector<std::pair<double, float>> mic, system;
        std::vector<std::string> turns;
    };
    const std::vector<Case> cases{
        // A silent microphone leaves nothing to diarize beside the far end.
        {"silent microphone", {{24.0, 0.0f}}, {{10.0, 0.3f}, {4.0, 0.0f}, {10.0, 0.3f}}, {"30 every", "30 every"}},
        {"silent far end", {{10.0, 0.5f}, {14.0, 0.0f}}, {{24.0, 0.0f}}, {"50 every"}},
    };
    int index = 0;
    for (const auto& c : cases) {
        std::vector<std::string> recognised;
        test::ScriptedRecogniser scripted{[&](const std::vector<float>& samples) {
            recognised.push_back(std::to_string(test::dominantLevel(samples)) +
                                 (exec::everyCoreOnThisThread() ? " every" : " kept"));
            return lines(samples);
        }};
        ++index;
        const auto system = track(dir / ("system_E" + std::to_string(index) + ".wav"), c.system);
        const auto mic = track(dir / ("mic_E" + std::to_string(index) + ".wav"), c.mic);
        FinalizeEngine engine;
        (void)engine.run(mic, system, test::kScriptedModel, {});
        EXPECT_EQ(recognised, c.turns) << c.name;
    }
    // The far end recognised beside the microphone's diarization may take
    // every core only once that is done; the microphone's turns always do.
    std::vector<std::string> micTurns;
    test::ScriptedRecogniser scripted{[&](const std::vector<float>& samples) {
        const int level = test::dominantLevel(samples);
        if (level == 50) micTurns.push_back(exec::everyCoreOnThisThread() ? "every" : "kept");
        return lines(samples);
    }};
    const auto system = track(dir / "system_E9.wav", {{10.0, 0.3f}, {4.0, 0.0f}, {10.0, 0.3f}});
    const auto mic = track(dir / "mic_E9.wav", {{10.0, 0.5f}, {14.0, 0.0f}});
    FinalizeEngine engine;
    (void)engine.run(mic, system, test::kScriptedModel, {});
    EXPECT_EQ(micTurns, (std::vector<std::string>{"every"}));
    // Nothing of the pass is left to take every core for afterwards.
    EXPECT_FALSE(exec::everyCoreOnThisThread());
}

TEST_F(FinalPassTest, WithoutADiarizerEachTrackIsCutWhereItsVoiceIs) {
    test::DiarizerHub noModels{/*online=*/false, /*offline=*/false};
    test::LogCapture log;
    // The user, the far end answering, the user again, the far end at
    // length: the transcript follows the turns as they were taken.
    const auto system = track(dir / "system_M3.wav", {{3.5, 0.0f}, {2.0, 0.3f}, {3.5, 0.0f}, {26.0, 0.3f}});
    const auto mic = track(dir / "mic_M3.wav", {{1.0, 0.0f}, {2.0, 0.5f}, {3.0, 0.0f}, {2.0, 0.5f}, {1.0, 0.0f}});
    FinalizeEngine engine;
    const auto result = engine.run(mic, system, test::kScriptedModel, {{"s1", std::vector<float>(256, 1.0f)}});
    const auto messages = log.messages();
    for (const std::string prefix :
         {"finalize: far end diarization unavailable (", "finalize: mic diarization unavailable ("}) {
        EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const std::string& m) {
            return m.starts_with(prefix) && m.ends_with(")");
        })) << prefix;
    }
    // Each line starts where its voice does (a fifth of a second early for
    // the soft start of a word); speech longer than 25 s without a pause is
    // cut at its quietest moment between 18 and 20 s (steady sound: 18 s).
    // The one far-end voice heard live is the one voice assumed here: it
    // keeps its live key (and with it the name and colour the user knows).
    EXPECT_EQ(described(result), (std::vector<std::string>{"0 mic 0-3", "1 s1 3-6", "2 mic 5-8",
                                                           "3 s1 8-27", "4 s1 26-35"}));
    ASSERT_EQ(result.segments.size(), 5u);
    for (const auto& [at, ms] : {std::pair{0, 800}, std::pair{1, 3300}, std::pair{2, 5800}})
        EXPECT_NEAR(result.segments[at].startMs, ms, 30) << at;
    // The assumed far-end speaker has no embedding: not listed.
    EXPECT_EQ(result.speakers, (std::vector<FinalPassResult::Speaker>{{"mic", std::nullopt}}));
    EXPECT_EQ(result.speakerRemap, (std::map<std::string, std::string>{{"mic", "mic"}, {"s1", "s1"}}));

    // Two voices heard live: which of them the one assumed voice is, nobody
    // can tell, and it keeps the final pass's key. A live voice pooled for
    // want of a diarizer (no voice print) is the one voice as well.
    const auto two = engine.run(mic, system, test::kScriptedModel,
                                {{"s1", std::vector<float>(256, 1.0f)}, {"s2", std::vector<float>(256, -1.0f)}});
    EXPECT_EQ(described(two)[1], "1 final_S1 3-6");
    EXPECT_EQ(two.speakerRemap, (std::map<std::string, std::string>{{"mic", "mic"}}));
    const auto pooled = engine.run(mic, system, test::kScriptedModel, {{"s1", {}}});
    EXPECT_EQ(described(pooled), described(result));
}

// The user reading a sentence and the call saying it too, one after the
// other, keep both lines; the call heard through the loudspeakers, at the
// same moment, is still left out. (The tracks' turns start and end a
// little wide of the voice, so the two sides' turns overlap by a little.)
TEST(FinalPassEchoTest, TheSameWordsSaidInTurnAreNoEcho) {
    test::DiarizerHub noModels{/*online=*/false, /*offline=*/false};
    const std::string sentence = "Let us meet on Friday at half past three";
    test::ScriptedRecogniser recogniser{test::wordsByLevel({{10, sentence}, {30, sentence}, {50, sentence}})};
    test::TempDir dir;
    using Parts = std::vector<std::pair<double, float>>;
    struct Case {
        const char* name;
        Parts mic, system;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {"the user, then the call", {{1.0, 0.0f}, {3.0, 0.5f}, {5.0, 0.0f}}, {{4.3, 0.0f}, {3.0, 0.3f}, {1.7, 0.0f}},
         {"mic", "final_S1"}},
        {"the call, then the user", {{4.3, 0.0f}, {3.0, 0.5f}, {1.7, 0.0f}}, {{1.0, 0.0f}, {3.0, 0.3f}, {5.0, 0.0f}},
         {"final_S1", "mic"}},
        {"the call's echo", {{1.04, 0.0f}, {3.0, 0.1f}, {4.96, 0.0f}}, {{1.0, 0.0f}, {3.0, 0.3f}, {5.0, 0.0f}},
         {"final_S1"}},
    };
    FinalizeEngine engine;
    int n = 0;
    for (const auto& c : cases) {
        ++n;
        const auto mic = track(dir / ("mic_E" + std::to_string(n) + ".wav"), c.mic);
        const auto system = track(dir / ("system_E" + std::to_string(n) + ".wav"), c.system);
        const auto result = engine.run(mic, system, test::kScriptedModel, {});
        std::vector<std::string> keys;
        for (const auto& s : result.segments) {
            keys.push_back(s.speakerKey);
            EXPECT_EQ(s.text, sentence) << c.name;
        }
        EXPECT_EQ(keys, c.keys) << c.name << ": " << ::testing::PrintToString(described(result));
    }
}

// A laptop's loudspeakers heard by its microphone: what the echo canceller
// leaves of the call's first words, some 30 dB down and under the live
// transcript's quiet gate, is recognised as words of its own, and is no line
// of the user's; the user speaking softly over the call, 23 dB down but
// above the gate, is, and so is a user as quiet as the residue when the call
// itself is quiet.
TEST(FinalPassEchoTest, WhatTheCancellerLeftOfTheCallIsNoLineOfTheUsers) {
    test::DiarizerHub noModels{/*online=*/false, /*offline=*/false};
    const std::string call = "We drove forty three miles north then stopped for coffee";
    test::ScriptedRecogniser recogniser{test::wordsByLevel(
        {{1, "Forty three miles an hour"},
         {2, "I will send the notes tonight"},
         {3, "I will send the notes tonight"},
         {10, call},
         {30, call}})};
    test::TempDir dir;
    struct Case {
        const char* name;
        float mic;
        std::vector<std::string> keys;
        float call = 0.3f;
    };
    const Case cases[] = {
        {"the call's residue", 0.012f, {"final_S1"}},
        {"the user speaking softly over the call", 0.02f, {"final_S1", "mic"}},
        {"the user as quiet as the residue under a quiet call", 0.012f, {"final_S1", "mic"}, 0.1f},
    };
    FinalizeEngine engine;
    int n = 0;
    for (const auto& c : cases) {
        ++n;
        const auto mic = track(dir / ("mic_R" + std::to_string(n) + ".wav"), {{1.04, 0.0f}, {3.0, c.mic}, {4.96, 0.0f}});
        const auto system =
            track(dir / ("system_R" + std::to_string(n) + ".wav"), {{1.0, 0.0f}, {3.0, c.call}, {5.0, 0.0f}});
        const auto result = engine.run(mic, system, test::kScriptedModel, {});
        std::vector<std::string> keys;
        for (const auto& s : result.segments) keys.push_back(s.speakerKey);
        EXPECT_EQ(keys, c.keys) << c.name << ": " << ::testing::PrintToString(described(result));
    }
}

// Speech that runs on without a pause is cut into pieces for the
// recogniser, which closes a piece cut mid-sentence with a full stop: the
// sentence reads on across the cut, and only there.
TEST(FinalPassPiecesTest, ASentenceCutForLengthReadsOnAcrossTheCut) {
    test::DiarizerHub noModels{/*online=*/false, /*offline=*/false};
    const std::vector<std::string> said{"We walked in the light.", "and the museum was closed.", "Then we left."};
    std::atomic<std::size_t> heard{0};
    test::ScriptedRecogniser recogniser([&](const std::vector<float>& samples) -> std::string {
        if (samples.size() < 5u * 16000) return "";  // anything but the three pieces
        const std::size_t n = heard++;
        return n < said.size() ? said[n] : "";
    });
    test::TempDir dir;
    const auto system = track(dir / "system_P1.wav", {{50.0, 0.3f}});
    const auto mic = track(dir / "mic_P1.wav", {{50.0, 0.0f}});
    FinalizeEngine engine;
    const auto result = engine.run(mic, system, test::kScriptedModel, {});
    ASSERT_EQ(result.segments.size(), 3u);
    EXPECT_EQ(result.segments[0].text, "We walked in the light");
    EXPECT_EQ(result.segments[1].text, "and the museum was closed.");
    EXPECT_EQ(result.segments[2].text, "Then we left.");
    EXPECT_EQ(result.segments[0].endMs, result.segments[1].startMs) << "pieces of one stretch";
}

TEST_F(FinalPassTest, FailuresEndThePass) {
    const auto system = track(dir / "system_M4.wav", {{5.0, 0.3f}});
    const auto mic = track(dir / "mic_M4.wav", {{5.0, 0.5f}});
    FinalizeEngine engine;
    EXPECT_THROW(engine.run(dir / "mic_missing.wav", system, test::kScriptedModel, {}), media::MediaError);

    recogniser.failLoads = true;
    try {
        engine.run(mic, system, test::kScriptedModel, {});
        ADD_FAILURE() << "no error";
    } catch (const FinalizeEngineError& e) {
        EXPECT_EQ(e.code(), FinalizeEngineError::Code::modelFailedToLoad);
        EXPECT_STREQ(e.what(), "ASR model failed to load");
    }
    EXPECT_FALSE(fs::exists(dir / "mix_M4.wav"));  // nothing written by a failed pass
}

// A turn the recogniser breaks down on is not a silent turn: a pass that
// went on without its words would be filed in place of the live
// transcript, which has them. The pass ends instead, writing nothing.
TEST_F(FinalPassTest, ATurnTheRecogniserBreaksDownOnEndsThePass) {
    const auto system = track(dir / "system_M7.wav", {{5.0, 0.3f}});
    const auto mic = track(dir / "mic_M7.wav", {{5.0, 0.5f}});
    const auto heard = test::wordsByLevel(kLines);
    test::ScriptedRecogniser breaking{[heard](const std::vector<float>& samples) {
        if (test::dominantLevel(samples) == 30) throw std::runtime_error("the decoder broke down");
        return heard(samples);
    }};
    FinalizeEngine engine;
    try {
        (void)engine.run(mic, system, test::kScriptedModel, {});
        ADD_FAILURE() << "the far end's words were dropped and the pass went on";
    } catch (const FinalizeEngineError& e) {
        EXPECT_EQ(e.code(), FinalizeEngineError::Code::recognitionFailed);
        EXPECT_NE(std::string(e.what()).find("the decoder broke down"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(dir / "mix_M7.wav"));
}

// With no model to be had at all (no speech model, no diarizer models) the
// pass ends on the speech model; the microphone's diarization that it stops
// on the way is no failure of the diarizer and is not logged as one.
TEST_F(FinalPassTest, APassWithNoModelLogsNoStoppedDiarizationAsUnavailable) {
    test::DiarizerHub noModels{/*online=*/false, /*offline=*/false};
    const auto system = track(dir / "system_M6.wav", {{25.0, 0.3f}});
    const auto mic = track(dir / "mic_M6.wav", {{25.0, 0.5f}});
    recogniser.failLoads = true;
    for (int run = 0; run < 5; ++run) {
        test::LogCapture log;
        FinalizeEngine engine;
        EXPECT_THROW(engine.run(mic, system, test::kScriptedModel, {}), FinalizeEngineError);
        // The diarizer's own lines may say its load was stopped; the pass
        // says only what failed. (A diarizer whose hub answered with nothing
        // before the pass ended did fail, and may say so.)
        for (const auto& line : log.messages()) {
            if (!line.starts_with("finalize: ")) continue;
            EXPECT_EQ(line.find("cancel"), std::string::npos) << line;
        }
    }
}

// The process's anonymous memory, from /proc.
double anonymousMegabytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("RssAnon:", 0) == 0) return std::atof(line.c_str() + 8) / 1024.0;
    return 0;
}

// What the pass's threads freed goes back to the system as it ends, failed
// or not: a thread's heap in the C library keeps freed memory for itself,
// and each pass runs on threads of its own. Here a thread frees every other
// block of 96 MB, holes its heap cannot give back by itself.
TEST_F(FinalPassTest, ThePassGivesFreedMemoryBack) {
    const auto system = track(dir / "system_M5.wav", {{5.0, 0.3f}});
    const auto mic = track(dir / "mic_M5.wav", {{5.0, 0.5f}});
    FinalizeEngine engine;
    // The models loaded, and what they keep, before anything is measured.
    (void)engine.run(mic, system, test::kScriptedModel, {});
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "a failed pass" : "a pass");
        std::vector<void*> kept;
        const double before = anonymousMegabytes();
        std::thread([&] {
            std::vector<void*> blocks;
            for (int i = 0; i < 96 * 64; ++i) {
                blocks.push_back(std::malloc(16 << 10));
                std::memset(blocks.back(), 1, 16 << 10);
            }
            for (std::size_t i = 0; i < blocks.size(); ++i) {
                if (i % 2 == 0) kept.push_back(blocks[i]);
                else std::free(blocks[i]);
            }
        }).join();
        // 48 MB kept and 48 MB of holes: most of the holes still held. (What
        // other threads of the process free meanwhile may lower the figure
        // by a few megabytes, never raise it.)
        const double held = anonymousMegabytes();
        ASSERT_GT(held, before + 70) << "the heap gave the memory back by itself";
        try {
            (void)engine.run(failing ? dir / "mic_missing.wav" : mic, system, test::kScriptedModel, {});
            EXPECT_FALSE(failing);
        } catch (const media::MediaError&) {
            EXPECT_TRUE(failing);
        }
        // The holes given back, 20 MB of them at least.
        EXPECT_LT(anonymousMegabytes(), held - 20) << "before " << before << ", held " << held;
        for (void* block : kept) std::free(block);
    }
}

}  // namespace
}  // namespace vd::app
