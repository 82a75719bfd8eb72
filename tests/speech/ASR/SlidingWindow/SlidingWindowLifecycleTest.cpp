// The recogniser's lifecycle and its misuse: loading (from a folder and
// through the model hub), the errors of start, repeated starts, token
// subscriptions at the wrong time, finish without audio and twice,
// cleanup, vocabulary boosting of every window, and the log lines.

#include "SlidingWindowTestSupport.hpp"

#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "tests/speech/ASR/CustomVocabulary/Rescorer/RescorerTestSupport.hpp"
#include "tests/support/FakeModelHub.hpp"

#include <atomic>

namespace vd::speech::test {
namespace {

using Code = SlidingWindowTokenStreamError::Code;
using vd::test::SpeechLogCapture;

// T appears only inside the nested Reader type, from which it cannot be deduced, so callers have
// to name it. The stream must have ended, as an open one has no ending code.
template <typename T>
std::optional<Code> endingCode(typename vd::exec::Channel<T>::Reader& reader) {
    const auto drained = drain<T>(reader);
    EXPECT_TRUE(drained.ended);
    return tokenErrorCode(drained.error);
}

TEST(SlidingWindowLifecycle, ALoadedRecogniserLogsEachStep) {
    SpeechLogCapture log;
    SlidingWindowAsrManager manager;
    manager.loadModels(tinyModels());
    manager.startStreaming();
    manager.streamAudio(monoBuffer(spokenAudio(3, {{5, 10}})));
    EXPECT_EQ(manager.finish(), "cat");
    for (const char* line :
         {"Initialized SlidingWindowAsrManager with config: chunk=11.0s left=2.0s right=2.0s",
          "Loading SlidingWindowAsrManager with provided models", "SlidingWindowAsrManager loaded successfully",
          "Starting sliding-window ASR engine for source: microphone...",
          "Sliding-window ASR engine started successfully", "Recognition task started, waiting for audio...",
          "Finishing sliding-window ASR...", "Recognition task completed", "Final transcription: 3 characters"})
        EXPECT_TRUE(log.hasMessage(line)) << line;
    // The line goes on with a measured time, so just its fixed beginning can be matched.
    EXPECT_EQ(log.withPrefix("Chunk 1: 'cat', time: ").size(), 1u);

    manager.cleanup();
    EXPECT_TRUE(log.hasMessage("SlidingWindowAsrManager cancelled"));
    EXPECT_TRUE(log.hasMessage("AsrManager resources cleaned up"));
    EXPECT_TRUE(log.hasMessage("SlidingWindowAsrManager resources cleaned up"));
    // Cleanup gives up the models too, so a new start fails as it would before loading.
    EXPECT_THROW(manager.startStreaming(), ASRError);
}

TEST(SlidingWindowLifecycle, StartingNeedsModelsAndAValidConfiguration) {
    SlidingWindowAsrManager unloaded;
    try {
        unloaded.startStreaming();
        ADD_FAILURE() << "started without models";
    } catch (const ASRError& e) {
        EXPECT_EQ(e.code(), ASRError::Code::notInitialized);
    }
    // Finishing a recogniser that never started gives an empty text instead of an error.
    EXPECT_EQ(unloaded.finish(), "");

    // The bad length is accepted by the constructor and by loading; it is startStreaming() that
    // validates. 2 + 12 + 2 = 16 s is over the 15 s limit.
    SlidingWindowAsrManager tooLong({.chunkSeconds = 12.0});
    tooLong.loadModels(tinyModels());
    try {
        tooLong.startStreaming();
        ADD_FAILURE() << "started with a 16 s window";
    } catch (const SlidingWindowAsrError& e) {
        EXPECT_EQ(e.kind(), SlidingWindowAsrError::Kind::invalidConfiguration);
    }
    // Nothing started: a token subscription is still open.
    auto tokens = tooLong.tokenUpdates();
    // A start refused for its configuration must not end the token stream, unlike a second start
    // on a running stream.
    EXPECT_FALSE(drain<SlidingWindowTokenUpdate>(tokens).ended);
}

TEST(SlidingWindowLifecycle, ASecondStartIsRefusedAndEndsTheTokenStream) {
    SlidingWindowAsrManager manager;
    manager.loadModels(tinyModels());
    auto tokens = manager.tokenUpdates();
    manager.startStreaming(AudioSource::microphone);
    try {
        manager.startStreaming(AudioSource::system);
        ADD_FAILURE() << "started twice";
    } catch (const SlidingWindowAsrError& e) {
        EXPECT_EQ(e.kind(), SlidingWindowAsrError::Kind::streamAlreadyExists);
        // The message names the source asked for, not the one already running.
        EXPECT_STREQ(e.what(), "A stream already exists for source: system");
    }
    // The refused start still ends the token subscription, although the audio stream itself
    // continues, as the checks below show.
    EXPECT_EQ(endingCode<SlidingWindowTokenUpdate>(tokens), Code::unavailableJob);
    // The first stream goes on.
    EXPECT_EQ(manager.source(), AudioSource::microphone);
    manager.streamAudio(monoBuffer(spokenAudio(3, {{5, 10}})));
    EXPECT_EQ(manager.finish(), "cat");
}

TEST(SlidingWindowLifecycle, TheTokenStreamIsForOneSubscriberBeforeAnyAudio) {
    SlidingWindowAsrManager manager;
    manager.loadModels(tinyModels());
    {
        auto admitted = manager.tokenUpdates();
        // The second request does not throw. It returns a reader whose stream has already ended
        // with the reason, so callers have to look for the refusal there.
        auto second = manager.tokenUpdates();
        EXPECT_EQ(endingCode<SlidingWindowTokenUpdate>(second), Code::multipleSubscribers);
    }
    // The admitted subscriber has gone: every later read is refused alike.
    auto third = manager.tokenUpdates();
    EXPECT_EQ(endingCode<SlidingWindowTokenUpdate>(third), Code::multipleSubscribers);

    SlidingWindowAsrManager late;
    late.loadModels(tinyModels());
    // Audio handed in is enough to close the subscription, even though startStreaming() was never
    // called.
    late.streamAudio(monoBuffer(spokenAudio(1, {})));
    auto afterAudio = late.tokenUpdates();
    EXPECT_EQ(endingCode<SlidingWindowTokenUpdate>(afterAudio), Code::unavailableJob);
}

TEST(SlidingWindowLifecycle, ASubscriberThatStopsReadingGetsNothingMoreWhileUpdatesGoOn) {
    SlidingWindowAsrManager manager;
    manager.loadModels(tinyModels());
    auto updates = manager.transcriptionUpdates();
    // Held in an optional so that the reader can be destroyed halfway through the test.
    std::optional<SlidingWindowAsrManager::TokenUpdates> tokens = manager.tokenUpdates();
    manager.startStreaming();
    // 13 s is exactly the first window, the 11 s chunk with its 2 s of right context, so one
    // update and one revision become available before finish().
    manager.streamAudio(monoBuffer(spokenAudio(13, {{10, 1}})));
    ASSERT_TRUE(updates.next());
    // Taking a value from both streams first makes sure the subscriber leaves after the first
    // window and not before it.
    ASSERT_TRUE(tokens->next());
    tokens.reset();  // the subscriber goes
    manager.streamAudio(monoBuffer(spokenAudio(20, {{10, 10}})));
    EXPECT_EQ(manager.finish(), "the cat");
    // The 33 s make three 11 s chunks. The first update was taken above, which leaves two.
    EXPECT_EQ(drain<SlidingWindowTranscriptionUpdate>(updates).values.size(), 2u);
    auto again = manager.tokenUpdates();
    // Leaving does not free the place: the single subscription stays used up after its reader is
    // gone.
    EXPECT_EQ(endingCode<SlidingWindowTokenUpdate>(again), Code::multipleSubscribers);
}

TEST(SlidingWindowLifecycle, FinishingWithoutAudioGivesTheTerminalRevisionAndIsRepeatable) {
    SlidingWindowAsrManager manager;
    manager.loadModels(tinyModels());
    auto tokens = manager.tokenUpdates();
    manager.startStreaming();
    EXPECT_EQ(manager.finish(), "");
    const auto drained = drain<SlidingWindowTokenUpdate>(tokens);
    EXPECT_TRUE(drained.ended);
    EXPECT_FALSE(drained.error);
    // Without audio there is still exactly one revision, so a subscriber gets a closing value and
    // not a bare end. It is numbered 1, counts no tokens and covers the empty range from 0 to 0.
    ASSERT_EQ(drained.values.size(), 1u);
    const auto& terminal = drained.values[0].revision;
    EXPECT_TRUE(terminal.isTerminal);
    EXPECT_EQ(terminal.ordinal, 1);
    EXPECT_EQ(terminal.previousTokenCount, 0);
    EXPECT_EQ(terminal.stableTokenCount, 0);
    EXPECT_EQ(terminal.window, (SampleRange{0, 0}));
    // A second finish returns the same text at once; audio after it is
    // dropped.
    manager.streamAudio(monoBuffer(spokenAudio(3, {{5, 10}})));
    EXPECT_EQ(manager.finish(), "");
}

TEST(SlidingWindowLifecycle, LoadingThroughTheHubFetchesTheSetOnce) {
    vd::test::FakeModelHub hub;
    vd::test::HubEnvironment env(hub);
    // The scripted models are served under the repository's own path, so the set that comes
    // through the hub decodes the same marked audio as the local one: marker 11 gives "dog".
    hub.putAll(Repo(Repo::parakeetV3).remotePath(), filesBelow(scriptedModelFolder()));
    std::atomic<int> progress{0};
    SlidingWindowAsrManager manager;
    // The handler does nothing but count. The number of reports is not fixed, so the check below
    // asks just for more than zero.
    manager.loadModelsTo(std::nullopt, [&](const DownloadProgress&) { ++progress; });
    EXPECT_GT(progress.load(), 0);
    EXPECT_TRUE(env.log().hasMessage("Loading ASR models..."));
    EXPECT_TRUE(env.log().hasMessage("SlidingWindowAsrManager loaded successfully"));
    manager.startStreaming();
    manager.streamAudio(monoBuffer(spokenAudio(3, {{5, 11}})));
    EXPECT_EQ(manager.finish(), "dog");
}

// ---- vocabulary boosting ----------------------------------------------------------

CtcModels deployCtcModels(const fs::path& folder) {
    writeDeployCtcFolder(folder);
    return CtcModels::loadDirect(folder, CtcModelVariant::ctc110m);
}

TEST(SlidingWindowLifecycle, TheBoostingLogSaysWhetherTheVocabularyIsLarge) {
    SpeechLogCapture log;
    const fs::path folder = vd::test::makeTempFolder("sliding-window-ctc-");
    const CtcModels ctc = deployCtcModels(folder / "ctc");
    CustomVocabularyContext vocabulary;
    // Ten terms still count as a small vocabulary and the eleventh, added below, makes it large,
    // so the two calls sit on either side of the limit.
    for (const char* term :
         {"kubernetes", "deploy", "cuber", "netes", "kubern", "ernet", "deployon", "weon", "cubernet", "netkub"})
        vocabulary.terms.emplace_back(term);
    SlidingWindowAsrManager manager;
    manager.configureVocabularyBoosting(vocabulary, ctc, std::nullopt, VocabularyBoostingSession::Thresholds());
    EXPECT_TRUE(log.hasMessage("Vocabulary boosting configured with 10 terms (isLargeVocab: false)"));
    vocabulary.terms.emplace_back("kubernet");
    // Configuring again replaces the vocabulary: the log reports 11 terms, not the 21 that adding
    // to the first ten would give.
    manager.configureVocabularyBoosting(vocabulary, ctc, std::nullopt, VocabularyBoostingSession::Thresholds());
    EXPECT_TRUE(log.hasMessage("Vocabulary boosting configured with 11 terms (isLargeVocab: true)"));
}

// "we deploy on cuber netes" for the Parakeet models (a marker on each
// frame's first sample and half a frame in) over CTC frames that say
// "Kubernetes" (each frame's mean): 8 s, one window.
std::vector<float> deployStream() {
    // Maps a frame to the token heard there, giving tokens 20 to 26 in order of time; frames not
    // listed carry no marker.
    const std::map<int, int> parakeet{{2, 20}, {5, 21}, {8, 22}, {12, 23}, {13, 24}, {15, 25}, {16, 26}};
    const std::vector<float> ctc = deployAudio(true);
    std::vector<float> audio(8 * 16000, 0.0f);
    for (int frame = 0; frame < 100; ++frame) {
        // The CTC audio supplies the level of the first 25 frames, 25 * 1280 = 32000 samples or 2
        // s. The other 75 frames hold one constant level.
        const float level = frame < 25 ? ctc[static_cast<std::size_t>(frame) * 1280] : 11.0f;
        const auto found = parakeet.find(frame);
        const float marker = found == parakeet.end() ? 0.0f : static_cast<float>(found->second / kMarkerScale);
        // Two of the 1280 samples are taken by the marker, so the other 1278 are adjusted to keep
        // the frame's mean at the level. With no marker and a level of 11, they become 14080 /
        // 1278, about 11.017. Without this the markers would shift what the CTC model reads.
        const float rest = (1280.0f * level - 2.0f * marker) / 1278.0f;
        // The two marker samples are written as 0 when the frame has no token; leaving the level
        // in them would look like a marker to the Parakeet models.
        for (int i = 0; i < 1280; ++i)
            audio[static_cast<std::size_t>(frame) * 1280 + i] = (i == 0 || i == 640) ? marker : rest;
    }
    return audio;
}

TEST(SlidingWindowLifecycle, EveryWindowIsRescoredTowardsTheVocabulary) {
    const fs::path folder = vd::test::makeTempFolder("sliding-window-ctc-");
    const CtcModels ctc = deployCtcModels(folder / "ctc");
    CustomVocabularyContext vocabulary;
    vocabulary.terms = {CustomVocabularyTerm("Kubernetes")};
    SlidingWindowAsrManager manager;
    manager.loadModels(tinyModels());
    // Boosting is configured before the stream starts, so it is in place for the first and only
    // window.
    manager.configureVocabularyBoosting(vocabulary, ctc, std::nullopt, VocabularyBoostingSession::Thresholds());
    auto updates = manager.transcriptionUpdates();
    manager.startStreaming();
    manager.streamAudio(monoBuffer(deployStream()));
    // With boosting the final text is the rendered one.
    EXPECT_EQ(manager.finish(), "we deploy on Kubernetes");
    const auto published = drain<SlidingWindowTranscriptionUpdate>(updates).values;
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].text, "we deploy on Kubernetes");
    ASSERT_TRUE(published[0].ctcReplacements);
    ASSERT_EQ(published[0].ctcReplacements->size(), 1u);
    // Two heard words are merged into one term, and this counts as a single replacement whose
    // original text is both words with the space between them.
    EXPECT_EQ((*published[0].ctcReplacements)[0].originalWord, "cuber netes");
    EXPECT_EQ(published[0].ctcAppliedTerms, (std::vector<std::string>{"Kubernetes"}));
    ASSERT_TRUE(published[0].ctcDetectedTerms);
    EXPECT_EQ(published[0].volatileTranscript, "we deploy on Kubernetes");
    // The token list keeps what the decoder heard.
    EXPECT_EQ(manager.accumulatedTokens(), (std::vector<int>{20, 21, 22, 23, 24, 25, 26}));
}

}  // namespace
}  // namespace vd::speech::test
