// The speech package's fronts, as the application uses them, and the
// registration of every model family behind them.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include "speech/ASR/Canary/CanaryModelFiles.hpp"
#include "speech/ASR/Cohere/CohereModelFiles.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioModels.hpp"
#include "speech/ASR/NemotronTranscribeLite/NemotronTranscribeLiteConfig.hpp"
#include "speech/ASR/Parakeet/ParakeetModelFiles.hpp"
#include "speech/ASR/Parakeet/Streaming/EOU/EouModelFiles.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronModelFiles.hpp"
#include "speech/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "speech/ASR/Paraformer/ParaformerModels.hpp"
#include "speech/ASR/SenseDadez/SenseDadezModels.hpp"
#include "speech/Catalogue/ModelNames.hpp"
#include "speech/Decision/Optarix/OptarixManager.hpp"
#include "speech/Diarization.hpp"
#include "speech/Diarizer/Core/DiarizerModels.hpp"
#include "speech/Enhancement/Halvik/HalvikTypes.hpp"
#include "speech/Models.hpp"
#include "speech/Chatterbox.hpp"
#include "speech/Lorvane.hpp"
#include "speech/LuxTts.hpp"
#include "speech/NeuTts.hpp"
#include "speech/PocketTts.hpp"
#include "speech/StyleTts2.hpp"
#include "speech/Supertonic3.hpp"
#include "speech/Recognition.hpp"
#include "speech/Shared/Download/ModelFamily.hpp"
#include "speech/Speaker/CampPlusModels.hpp"
#include "speech/TTS/LuxTts/LuxTtsModelFiles.hpp"
#include "speech/TTS/PocketTTS/PocketTtsModelFiles.hpp"
#include "speech/TTS/KokoroAne/Engine/KokoroAneManager.hpp"
#include "speech/TTS/KokoroAne/KokoroAneModelFiles.hpp"
#include "speech/TTS/Quenmar/Engine/QuenmarManager.hpp"
#include "speech/TTS/Quenmar/QuenmarModelFiles.hpp"
#include "speech/TTS/Shared/TtsInputLimits.hpp"
#include "speech/TTS/Chatterbox/Assets/ChatterboxModelFiles.hpp"
#include "speech/TTS/Chatterbox/Nano/ChatterboxNanoModelFiles.hpp"
#include "speech/TTS/NeuTts/NeuTtsModelFiles.hpp"
#include "speech/TTS/Lorvane/Assets/LorvaneModelFiles.hpp"
#include "speech/TTS/StyleTTS2/Assets/StyleTTS2ModelFiles.hpp"
#include "speech/TTS/Supertonic3/Assets/Supertonic3ModelFiles.hpp"
#include "speech/VAD/Fsmn/FsmnVadModels.hpp"
#include "speech/VAD/VadModelFiles.hpp"
#include "tests/speech/ASR/Unified/UnifiedTestSupport.hpp"
#include "tests/support/FakeModelHub.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::test::FakeModelHub;
using vd::test::writeFile;

constexpr auto kParakeet = RecognitionModel::parakeetUnifiedEnglish;

// The front header alone is enough to diarize; before prepare() the live
// diarizer refuses to guess.
TEST(DiarizationFront, AnUnpreparedLiveDiarizerRefuses) {
    LiveDiarizer diarizer;
    EXPECT_FALSE(diarizer.isPrepared());
    EXPECT_THROW(diarizer.diarize(std::vector<float>(16000)), std::exception);
}

// The lookup by name is exact: the empty name, another model's name, other capitals and a trailing
// slash each give no model.
TEST(ModelsFront, NamesFoldersAndFilesOfTheOfferedModel) {
    EXPECT_EQ(modelId(kParakeet), "parakeet-unified-en-0.6b");
    EXPECT_EQ(recognitionModel("parakeet-unified-en-0.6b"), kParakeet);
    for (const char* other : {"", "openai_whisper-tiny.en", "Parakeet-Unified-EN-0.6b", "parakeet-unified-en-0.6b/"}) {
        EXPECT_FALSE(recognitionModel(other)) << other;
    }
    EXPECT_EQ(modelFolder(kParakeet), modelsDirectory() / "parakeet-unified-en-0.6b");
    EXPECT_EQ(modelFolder(kParakeet, fs::path("/models")), fs::path("/models/parakeet-unified-en-0.6b"));
    // Vectors compare element by element, so the order of the names is checked along with the
    // names.
    EXPECT_EQ(requiredModelFiles(kParakeet),
              (std::vector<std::string>{"parakeet_unified_decoder.mlmodelc", "parakeet_unified_encoder_int8.mlmodelc",
                                        "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json"}));
}

TEST(ModelsFront, DownloadedMeansWhatTheRecogniserLoadsIsWhole) {
    vd::test::TempDir root;
    const fs::path folder = modelFolder(kParakeet, root.path());
    EXPECT_FALSE(isModelDownloaded(kParakeet, root.path()));
    for (const auto& name : requiredModelFiles(kParakeet)) {
        // A name ending in ".mlmodelc" is a folder and gets a file inside it, while "vocab.json"
        // is a plain file. The content "x" is enough, because the check looks at which files are
        // there and not at whether a model would load from them.
        writeFile(name.ends_with(".mlmodelc") ? folder / name / "model.pt" : folder / name, "x");
    }
    // Not "metadata.json": the recogniser does not read it.
    EXPECT_TRUE(isModelDownloaded(kParakeet, root.path()));

    // Every required file is still in place here, so the leftover partial alone turns the answer
    // to false.
    writeFile(folder / "parakeet_unified_decoder.mlmodelc" / "model.pt.partial", "x");
    EXPECT_FALSE(isModelDownloaded(kParakeet, root.path()));
    // The partial has to go before the next step, or it would explain the false answer by itself
    // and the revision would go untested.
    fs::remove(folder / "parakeet_unified_decoder.mlmodelc" / "model.pt.partial");
    // Up to here the folder held no revision file and still counted as downloaded; a revision file
    // that does not match is what makes it stale.
    writeFile(folder / ".corvelaudio-revision", "0123456789abcdef0123456789abcdef01234567\n");
    EXPECT_FALSE(isModelDownloaded(kParakeet, root.path()));  // another revision's files
}

TEST(RecognitionFront, PreparesFromTheHubAndTranscribes) {
    FakeModelHub hub{"CorvelInference/parakeet-unified-en-0.6b-coreml"};
    vd::test::HubEnvironment env{hub};
    for (const auto& name : requiredModelFiles(kParakeet)) {
        if (name.ends_with(".mlmodelc")) hub.put(name + "/model.pt", "weights");
    }
    hub.put("vocab.json", FakeModelHub::File{R"({"0": "▁hello", "1": "▁world"})", false});
    hub.put("metadata.json", FakeModelHub::File{"{}", false});
    test::FakeUnifiedModels models;
    models.script[{0, 0}] = 0;
    models.script[{0, 2}] = 1;
    models.install();

    Recognizer recognizer;
    EXPECT_FALSE(recognizer.isPrepared());
    // The audio is the same as in the last call of this test, so the missing prepare() is the only
    // reason for the throw.
    EXPECT_THROW(recognizer.transcribe(std::vector<float>(16000, 0.1f)), std::exception);
    std::vector<double> progress;
    recognizer.prepare([&](double fraction) { progress.push_back(fraction); });
    EXPECT_TRUE(recognizer.isPrepared());
    // No root is passed, so this looks in the default models directory, where prepare() has put
    // the files.
    EXPECT_TRUE(isModelDownloaded(kParakeet));
    // std::all_of is true for an empty range, so without this line a prepare() that reported no
    // progress would pass the range check that follows.
    ASSERT_FALSE(progress.empty());
    // Only the range 0 to 1 is required of each fraction; that they rise is not checked.
    EXPECT_TRUE(std::all_of(progress.begin(), progress.end(), [](double f) { return f >= 0 && f <= 1; }));
    EXPECT_EQ(recognizer.transcribe(std::vector<float>(16000, 0.1f)), "hello world");
}

// The caller's ceiling holds a file the hub lists without a size: an
// endless body is refused at it, naming the file, the transfer ends near
// it and nothing of the file stays; the same file at its true size, under
// the ceiling, downloads and the model loads.
TEST(RecognitionFront, TheCallersCeilingHoldsAFileListedWithoutASize) {
    FakeModelHub hub{"CorvelInference/parakeet-unified-en-0.6b-coreml"};
    vd::test::HubEnvironment env{hub};
    const std::string encoder = "parakeet_unified_encoder_int8.mlmodelc/model.pt";
    for (const auto& name : requiredModelFiles(kParakeet)) {
        if (name.ends_with(".mlmodelc")) hub.put(name + "/model.pt", "weights");
    }
    // The loop above has already put this path with an ordinary listing; this entry has the same
    // content but no size in the listing, so the size cannot be judged before the transfer starts.
    FakeModelHub::File unsized{"weights"};
    unsized.listedWithSize = false;
    hub.put(encoder, unsized);
    hub.put("vocab.json", FakeModelHub::File{R"({"0": "▁hello", "1": "▁world"})", false});
    hub.put("metadata.json", FakeModelHub::File{"{}", false});
    vd::test::ScriptedResponse endless;
    // Held through a shared pointer, so the test can still read the count of sent bytes after the
    // response has been handed to the hub.
    endless.endless = std::make_shared<vd::test::EndlessBody>();
    // Meant for the first transfer alone: the second prepare() below expects the real body,
    // "weights".
    hub.scriptFile(encoder, endless);
    test::FakeUnifiedModels models;
    models.script[{0, 0}] = 0;
    models.script[{0, 2}] = 1;
    models.install();

    // The limit is in bytes: 64 * 1024 is 65536, which the error message gives as 64 KB.
    Recognizer recognizer({.unlistedSizeLimit = 64 * 1024});
    try {
        recognizer.prepare();
        // Reached only when prepare() returns normally. It records a failure and lets the test go
        // on, so the checks after the catch still run.
        ADD_FAILURE() << "prepared";
    } catch (const std::exception& e) {
        // std::current_exception() gives the caught exception only while its handler is running,
        // so this call has to stay inside the catch block.
        const auto refused = refusedDownload(std::current_exception());
        ASSERT_TRUE(refused) << e.what();
        EXPECT_EQ(refused->file, encoder);
        EXPECT_EQ(refused->reason, "size limit");
        EXPECT_NE(std::string(e.what()).find("larger than 64 KB"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(recognizer.isPrepared());
    // Compares what was really sent with a quarter of the body's own stopping point. A transfer
    // that ran on to that point would also end, but far too late to count as held by the ceiling.
    EXPECT_LT(endless.endless->sent.load(), endless.endless->stopAfter / 4) << "the ceiling did not end the transfer";
    // Neither the file nor a partial of it to resume.
    const fs::path folder = modelFolder(kParakeet);
    const fs::path encoderFolder = folder / fs::path(encoder).parent_path();
    // The refused download may have left no folder at all, which is fine too; the iterator would
    // throw on a missing one.
    if (fs::exists(encoderFolder)) {
        for (const auto& entry : fs::recursive_directory_iterator(encoderFolder)) {
            // Matching the start of the name catches both "model.pt" and "model.pt.partial".
            EXPECT_FALSE(entry.path().filename().string().starts_with("model.pt")) << entry.path();
        }
    }

    // The same recognizer is used again on purpose: a refused download must not leave it unable to
    // prepare later. The file is still listed without a size, but its 7 bytes are far below the
    // ceiling.
    recognizer.prepare();
    EXPECT_EQ(vd::test::readFile(folder / encoder), "weights");
    EXPECT_EQ(recognizer.transcribe(std::vector<float>(16000, 0.1f)), "hello world");
}

// Calls the family functions on top of the central registration, then walks all repositories. The
// lookup shows that each one has a family, and the two counts at the end show that there are no
// extra families and no shared folders.
TEST(ModelFamilies, EveryRepositoryHasExactlyOneFamily) {
    // Comes before the direct calls below. Their results are thrown away, but the totals are taken
    // after them, so anything they added to the registry would be counted.
    catalogue::registerFamilies();
    (void)parakeetModelFamily(Repo::parakeetV3);
    (void)unified::UnifiedModelFamily::parakeetEnglish().modelFiles();
    (void)unified::UnifiedModelFamily::nemotronMultilingual(unified::NemotronUnifiedLanguage::auto_).modelFiles();
    (void)DiarizerModels::family();
    (void)CampPlusModels::family();
    (void)cohereTranscribeModelFamily();
    (void)nemotronTranscribeLiteModelFamily();
    (void)vad::modelFamily();
    (void)FsmnVadModels::family();
    (void)halvik::modelFamily();
    (void)OptarixManager::family();
    (void)canary::modelFamily();
    (void)pocketTtsModelFamily();
    (void)ParaformerModels::family();
    (void)SenseDadezModels::family();
    (void)luxTtsModelFamily();
    (void)styleTts2ModelFamily();
    (void)kokoroAneModelFamily(Repo::kokoroAne);
    (void)quenmarModelFamily(Repo::quenmarInt8);
    for (const auto size : {LorvaneVariant::micro, LorvaneVariant::nano}) (void)lorvaneModelFamily(size);
    (void)supertonic3ModelFamily();
    (void)chatterboxModelFamily();
    (void)chatterboxNanoModelFamily();
    (void)neuTtsModelFamily();
    (void)LFM3AudioModels::family();
    (void)LFM3AudioModels::coreAIFamily();
    // Families that come in several chunk sizes are asked for once per size, as each size is a
    // model of its own.
    for (const auto size : {StreamingChunkSize::ms160, StreamingChunkSize::ms320, StreamingChunkSize::ms1280}) {
        (void)eou::modelFamily(size);
    }
    for (const auto size : nemotron::allChunkSizes) (void)nemotron::modelFamily(size);
    std::map<std::string, int> folders;
    for (Repo repo : Repo::allCases()) {
        const ModelFamily* family = ModelFamilies::find(repo);
        // ASSERT rather than EXPECT, because the lines below dereference the pointer; a missing
        // family ends the test here with the repository's name.
        ASSERT_NE(family, nullptr) << repo.rawValue();
        // Guards against an entry filed under one repository while describing another.
        EXPECT_EQ(family->repo, repo);
        EXPECT_FALSE(family->required().empty()) << repo.rawValue();
        // The catalogue and the family are two ways to ask for the same list, and both must give
        // the same answer.
        EXPECT_EQ(ModelNames::getRequiredModelNames(repo), family->required()) << repo.rawValue();
        // Two repositories with the same folder name would share one key, leaving the map smaller
        // than the number of repositories.
        ++folders[family->folderName()];
    }
    // Each repository was found in the loop, so an equal total leaves no room for a second family
    // of one repository.
    EXPECT_EQ(ModelFamilies::all().size(), Repo::caseCount);
    EXPECT_EQ(folders.size(), Repo::caseCount);
}

// The PocketTTS front reads text aloud with nothing but vd_speech linked.
TEST(PocketTtsFront, ReadsTextThroughTheFrontAlone) {
    // The degree sign with its letter is spoken as a unit, and the phone number digit by digit,
    // with commas between the groups so that 123 4567 becomes "one two three, four five six
    // seven".
    EXPECT_EQ(SembrikTextNormalizer::normalize("It's 25\u00B0C, call +1 555 123 4567."),
              "It's 25 degrees Celsius, call plus one, five five five, one two three, four five six seven.");
    // The prompt is made into a sentence: it gains a capital and a closing full stop.
    EXPECT_EQ(SembrikTextNormalizer::prepareTextPrompt("hi there"),
              (SembrikTextNormalizer::TextPrompt{"Hi there.", 3}));
}

// Every engine refuses, before any work, a text longer than one call
// speaks, with its own error naming the limit; a megabyte used to run for
// hours of audio and gigabytes of samples.
TEST(SpeechEngineFronts, RefuseTextPastTheLimitNamingIt) {
    vd::test::TempDir root;
    // The last character takes two bytes in UTF-8, so the text is 10002 bytes but 10001
    // characters. The message expected below says 10001, which shows that characters are counted
    // and not bytes.
    const std::string text = std::string(TtsInputLimits::maxTextCharacters, 'a') + "\u00e9";  // one too many
    const std::string limit = "text of 10001 characters is longer than the 10000 one call speaks";
    // The calls are wrapped in functions so that nothing runs until the loop. No engine is
    // prepared first, and "voice.wav" and "prompt.wav" are never written: the length has to be
    // checked before models or recordings are needed, or another error would arrive instead.
    const std::vector<std::pair<std::string, std::function<void()>>> engines = {
        {"Kokoro", [&] { KokoroAneManager(KokoroAneVariant::english, std::nullopt, root.path()).synthesize(text); }},
        {"Quenmar",
         [&] {
             QuenmarManager(QuenmarVersion::v1_2, QuenmarVariant::int8, root.path(), vd::ml::ComputeUnits::cpuOnly)
                 .synthesize(text, QuenmarDadez::allCases().front());
         }},
        {"PocketTTS", [&] { PocketTtsManager().synthesize(text); }},
        {"PocketTTS small", [&] { PocketTtsSmallManager(PocketTtsSmallModel::english2m).synthesizeSamples(text); }},
        {"StyleTTS2", [&] { StyleTTS2Manager().synthesize(text, root / "voice.wav"); }},
        {"Lorvane", [&] { LorvaneManager().synthesize(text, 1); }},
        {"Supertonic-3", [&] { Supertonic3Manager().synthesize(text, "en", Supertonic3DadezStyle()); }},
        {"Chatterbox", [&] { ChatterboxManager().synthesize(text); }},
        {"Chatterbox Nano", [&] { ChatterboxNanoManager().synthesize(text); }},
        {"NeuTTS", [&] { NeuTtsManager().synthesize(text); }},
        {"LuxTTS", [&] { LuxTtsManager().synthesize(text, root / "prompt.wav", "hello"); }},
    };
    for (const auto& [name, call] : engines) {
        try {
            call();
            ADD_FAILURE() << name << " took the text";
        } catch (const std::exception& e) {
            // Any exception lands here, so the wording is what tells the refusal from a failure
            // over missing files.
            EXPECT_NE(std::string(e.what()).find(limit), std::string::npos) << name << ": " << e.what();
        }
    }
    // Phonemes and tokens given directly have their limit too.
    const std::string phonemes(TtsInputLimits::maxSymbols + 1, 'a');
    // One over the limit of 20000, hence the 20001 looked for in the messages below.
    const std::vector<int> tokens(TtsInputLimits::maxSymbols + 1, 9);
    const std::vector<std::pair<std::string, std::function<void()>>> symbolEntries = {
        {"Quenmar",
         [&] {
             QuenmarManager(QuenmarVersion::v1_2, QuenmarVariant::int8, root.path(), vd::ml::ComputeUnits::cpuOnly)
                 .synthesizeFromPhonemes(phonemes, QuenmarDadez::allCases().front());
         }},
        {"Lorvane", [&] { LorvaneManager().synthesizeIpa(phonemes, 1); }},
        {"LuxTTS phonemes", [&] { LuxTtsManager().synthesizePhonemes(phonemes, root / "prompt.wav", "a"); }},
        {"LuxTTS tokens", [&] { LuxTtsManager().synthesizeTokenIds(tokens, root / "prompt.wav", {9}); }},
    };
    for (const auto& [name, call] : symbolEntries) {
        try {
            call();
            ADD_FAILURE() << name << " took them";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("20001 "), std::string::npos) << name << ": " << e.what();
            // The message is checked in two pieces, which leaves the word between them free: an
            // engine can name phonemes or tokens there.
            EXPECT_NE(std::string(e.what()).find(" are more than the 20000 one call speaks"), std::string::npos)
                << name << ": " << e.what();
        }
    }
    // Nothing was fetched or written for them.
    EXPECT_TRUE(fs::is_empty(root.path()));
}

}  // namespace
}  // namespace vd::speech
