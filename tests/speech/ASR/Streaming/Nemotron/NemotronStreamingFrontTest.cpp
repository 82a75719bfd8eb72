// The English Nemotron streaming recogniser's front: its chunk sizes, the
// metadata.json reader (lenient, with its few hard errors) and the mel
// front end, whose layout and values are checked against torchaudio.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/json/Json.hpp"
#include "speech/Shared/ASRError.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronModelFiles.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/SoxFiles.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

// Checks the steps that lead from a chosen chunk size to the encoder's input. A chunk size selects
// a repository, a folder and a model family; metadata text becomes a config whose chunkSamples()
// follows from its mel frames; and the extractor turns samples into a band-major tensor. The
// config tests start with built-in values, go on to the reader's own defaults and its handling of
// single keys, and end with refusals and the prompt look-up. The mel tests compare first with
// AudioMelSpectrogram, then with a Python script that gets its input through files in a temporary
// folder.
TEST(NemotronChunkSize, RawValuesRepositoriesAndFolders) {
    EXPECT_EQ(nemotron::chunkSizeFromRawValue(560), NemotronChunkSize::ms560);
    EXPECT_EQ(nemotron::chunkSizeFromRawValue(1120), NemotronChunkSize::ms1120);
    EXPECT_EQ(nemotron::chunkSizeFromRawValue(2240), NemotronChunkSize::ms2240);
    // Only exact values match: 1000 is not moved to the nearby 1120, and a negative number does
    // not lose its sign.
    EXPECT_EQ(nemotron::chunkSizeFromRawValue(1000), std::nullopt);
    EXPECT_EQ(nemotron::chunkSizeFromRawValue(-2240), std::nullopt);
    // The list runs from the longest chunk to the shortest; its two ends are pinned here.
    EXPECT_EQ(nemotron::allChunkSizes.front(), NemotronChunkSize::ms2240);
    EXPECT_EQ(nemotron::allChunkSizes.back(), NemotronChunkSize::ms560);
    for (const auto size : nemotron::allChunkSizes) {
        // The folder inside the hub repository is the catalogue's sub-path
        // of the same repository.
        EXPECT_EQ(nemotron::repo(size).subPath(), nemotron::subdirectory(size));
    }
    EXPECT_EQ(nemotron::subdirectory(NemotronChunkSize::ms560), "nemotron_coreml_560ms");
    EXPECT_EQ(nemotron::repo(NemotronChunkSize::ms2240).value(), Repo::nemotronStreaming2240);
    EXPECT_EQ(nemotron::repo(NemotronChunkSize::ms1120).folderName(), "nemotron-streaming/1120ms");
}

TEST(NemotronChunkSize, EachBuildRegistersItsOwnFamily) {
    // These seven names are what a download must bring. The load list at the end of the test has
    // four of them: the preprocessor, the fused decoder_joint and metadata.json are not required
    // there.
    const ModelFamily::NameSet download = {"preprocessor.mlmodelc", "encoder/encoder_int8.mlmodelc", "decoder.mlmodelc",
                                           "joint.mlmodelc",        "decoder_joint.mlmodelc",        "tokenizer.json",
                                           "metadata.json"};
    for (const auto size : nemotron::allChunkSizes) {
        const ModelFamily& family = nemotron::modelFamily(size);
        // Compares addresses, not contents: a second call must return the same family object
        // rather than an equal copy.
        EXPECT_EQ(&family, &nemotron::modelFamily(size)) << "registered once";
        EXPECT_EQ(family.repo, nemotron::repo(size));
        EXPECT_EQ(family.required(), download);
    }
    EXPECT_EQ(nemotron::modelFamily(NemotronChunkSize::ms560).folderName(), "nemotron-streaming/560ms");
    // A load needs only what the recogniser opens.
    EXPECT_EQ(ModelNames::NemotronStreaming::loadRequiredModels(),
              (ModelFamily::NameSet{"encoder/encoder_int8.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
                                    "tokenizer.json"}));
}

TEST(NemotronStreamingConfig, BuiltInValuesAreThe2240msGeometry) {
    // Default construction, with no metadata read. The total is the chunk plus 9 cached frames,
    // 224 + 9 = 233, and a frame is 160 samples, so 224 * 160 = 35840.
    const NemotronStreamingConfig c;
    EXPECT_EQ(c.chunkMelFrames, 224);
    EXPECT_EQ(c.chunkMs, 2240);
    EXPECT_EQ(c.totalMelFrames, 233);
    EXPECT_EQ(c.chunkSamples(), 35840);
    // The multilingual defaults describe a chunk half as long: 112 + 9 = 121 frames and 112 * 160
    // = 17920 samples.
    const NemotronMultilingualStreamingConfig m;
    EXPECT_EQ(m.chunkMelFrames, 112);
    EXPECT_EQ(m.totalMelFrames, 121);
    EXPECT_EQ(m.blankIdx, 13087);
    EXPECT_EQ(m.chunkSamples(), 17920);
}

TEST(NemotronStreamingConfig, EmptyObjectGivesTheReaderDefaultsNotTheBuiltIns) {
    // Even an empty object switches the English config from 224 to 112 mel frames, so a
    // default-constructed config and one read from empty metadata are not interchangeable.
    const auto c = NemotronStreamingConfig::fromText("{}");
    // Gathering the fields in one vector makes a failure print all of them together.
    const std::vector<std::int64_t> got = {c.sampleRate,     c.melFeatures,    c.chunkMelFrames, c.chunkMs,
                                           c.preEncodeCache, c.totalMelFrames, c.vocabSize,      c.blankIdx,
                                           c.encoderDim,     c.decoderHidden,  c.decoderLayers};
    EXPECT_EQ(got, (std::vector<std::int64_t>{16000, 128, 112, 1120, 9, 121, 1024, 1024, 1024, 640, 2}));
    EXPECT_EQ(c.cacheChannelShape, (std::vector<std::int64_t>{1, 24, 70, 1024}));
    EXPECT_EQ(c.cacheTimeShape, (std::vector<std::int64_t>{1, 24, 1024, 8}));
    EXPECT_EQ(c.chunkSamples(), 17920);

    const auto m = NemotronMultilingualStreamingConfig::fromText("{}");
    const std::vector<std::int64_t> gotM = {
        m.sampleRate, m.melFeatures, m.chunkMelFrames, m.chunkMs,       m.preEncodeCache, m.totalMelFrames, m.vocabSize,
        m.blankIdx,   m.encoderDim,  m.decoderHidden,  m.decoderLayers, m.numPrompts,     m.defaultPromptId};
    EXPECT_EQ(gotM, (std::vector<std::int64_t>{16000, 128, 112, 1120, 9, 121, 13087, 13087, 1024, 640, 2, 128, 101}));
    // The channel cache is 56 long here against 70 in the English defaults, so the two readers
    // cannot share one default shape.
    EXPECT_EQ(m.cacheChannelShape, (std::vector<std::int64_t>{1, 24, 56, 1024}));
    // The default dictionary has one entry, and its value equals defaultPromptId, 101.
    EXPECT_EQ(m.promptDictionary, (std::map<std::string, std::int64_t>{{"auto", 101}}));
    EXPECT_TRUE(m.langTagTokenIds.empty());
}

TEST(NemotronStreamingConfig, KeysAreTakenOnlyWhenTheirTypeIsUsable) {
    struct Case {
        const char* json;
        std::int64_t chunkMs, totalMelFrames, blankIdx, sampleRate;
    };
    // English: constants, nothing derived.
    const Case english[] = {
        {R"({"chunk_mel_frames": 56})", 1120, 121, 1024, 16000},
        {R"({"vocab_size": 500})", 1120, 121, 1024, 16000},
        {R"({"sample_rate": "8000"})", 1120, 121, 1024, 16000},
        {R"({"sample_rate": 8000})", 1120, 121, 1024, 8000},
        {R"({"sample_rate": 8000.0})", 1120, 121, 1024, 8000},
        {R"({"sample_rate": 8000.5, "chunk_ms": null, "blank_idx": true})", 1120, 121, 1024, 16000},
        {R"({"blank_idx": 18446744073709551615})", 1120, 121, 1024, 16000},
        {R"({"chunk_ms": 560, "total_mel_frames": 65, "blank_idx": 7, "unknown": [1]})", 560, 65, 7, 16000},
    };
    // A number counts when it is whole and fits: 8000.0 is taken, while 8000.5 and
    // 18446744073709551615, which is beyond int64, leave the default. The string "8000" is not
    // parsed, true does not become 1, and null acts like an absent key. Changing chunk_mel_frames
    // to 56 leaves chunkMs at 1120, because this reader takes each key by itself.
    for (const auto& c : english) {
        const auto got = NemotronStreamingConfig::fromText(c.json);
        EXPECT_EQ(got.chunkMs, c.chunkMs) << c.json;
        EXPECT_EQ(got.totalMelFrames, c.totalMelFrames) << c.json;
        EXPECT_EQ(got.blankIdx, c.blankIdx) << c.json;
        EXPECT_EQ(got.sampleRate, c.sampleRate) << c.json;
    }
    // Multilingual: chunk_ms and total_mel_frames follow chunk_mel_frames
    // (with the constant 9), blank_idx falls back on vocab_size.
    const Case multilingual[] = {
        {R"({"chunk_mel_frames": 56})", 560, 65, 13087, 16000},
        {R"({"chunk_mel_frames": 56, "pre_encode_cache": 16})", 560, 65, 13087, 16000},
        {R"({"vocab_size": 500})", 1120, 121, 500, 16000},
        {R"({"vocab_size": 500, "blank_idx": 0})", 1120, 121, 0, 16000},
        {R"({"vocab_size": "500"})", 1120, 121, 13087, 16000},
        // Derived values that would overflow keep the constants.
        {R"({"chunk_mel_frames": 9223372036854775807})", 1120, 121, 13087, 16000},
    };
    // For 56 mel frames the derived values are 56 * 10 = 560 ms and 56 + 9 = 65 frames. A
    // pre_encode_cache of 16 does not turn that into 72. An explicit blank_idx of 0 counts as
    // present and beats the vocabulary size, so zero must not be treated as missing.
    for (const auto& c : multilingual) {
        const auto got = NemotronMultilingualStreamingConfig::fromText(c.json);
        EXPECT_EQ(got.chunkMs, c.chunkMs) << c.json;
        EXPECT_EQ(got.totalMelFrames, c.totalMelFrames) << c.json;
        EXPECT_EQ(got.blankIdx, c.blankIdx) << c.json;
    }

    const auto shapes =
        NemotronStreamingConfig::fromText(R"({"cache_time_shape": [1, "24", 1024, 8], "cache_channel_shape": [2, 3]})");
    EXPECT_EQ(shapes.cacheTimeShape, (std::vector<std::int64_t>{1, 24, 1024, 8}));
    // A list of two numbers is accepted as it stands; the reader does not insist on four
    // dimensions.
    EXPECT_EQ(shapes.cacheChannelShape, (std::vector<std::int64_t>{2, 3}));
    const auto tags = NemotronMultilingualStreamingConfig::fromText(
        R"({"lang_tag_token_ids": [5, 5, 7], "prompt_dictionary": {"en": 1, "de": "2"}})");
    // The ids land in a set, so the repeated 5 appears once.
    EXPECT_EQ(tags.langTagTokenIds, (std::set<std::int64_t>{5, 7}));
    // One unusable value discards the whole dictionary.
    EXPECT_EQ(tags.promptDictionary, (std::map<std::string, std::int64_t>{{"auto", 101}}));
}

TEST(NemotronStreamingConfig, RefusesWhatIsNotAMetadataObject) {
    // Turns the outcome of a read into text, so that one comparison covers both the kind of error
    // and its message. JsonError is reported by kind alone, which leaves the parser free to change
    // its wording.
    const auto message = [](auto&& read) -> std::string {
        try {
            read();
        } catch (const ASRError& e) {
            return std::string("ASRError: ") + e.what();
        } catch (const vd::json::JsonError& e) {
            return "JsonError";
        }
        return "no error";
    };
    // An array is valid JSON of the wrong shape, so it gets the reader's own error, with different
    // wording for each config.
    EXPECT_EQ(message([] { NemotronStreamingConfig::fromText("[]"); }),
              "ASRError: ASR processing failed: Invalid metadata.json format");
    EXPECT_EQ(message([] { NemotronMultilingualStreamingConfig::fromText("[]"); }),
              "ASRError: ASR processing failed: Invalid multilingual metadata.json format");
    // Bare scalars such as 42 or null end in the same JsonError as broken text, unlike the array
    // above.
    for (const char* text : {"", "{", "not json", "42", "\"text\"", "null"}) {
        EXPECT_EQ(message([&] { NemotronStreamingConfig::fromText(text); }), "JsonError") << text;
    }

    vd::test::TempDir dir;
    // File trouble surfaces as filesystem_error, not as ASRError, so callers of fromFile face a
    // further kind of error.
    EXPECT_THROW(NemotronStreamingConfig::fromFile(dir / "missing.json"), std::filesystem::filesystem_error);
    {
        // The inner scope closes the stream, which flushes the file before it is read. The text is
        // well-formed JSON and 11 bytes over the limit, 9 before the padding and 2 after it, so
        // only its size can be the reason for refusal.
        std::ofstream big(dir / "metadata.json");
        big << "{\"pad\": \"" << std::string(kNemotronMetadataMaxBytes, 'x') << "\"}";
    }
    try {
        NemotronStreamingConfig::fromFile(dir / "metadata.json");
        ADD_FAILURE() << "an oversized file was read";
    } catch (const std::filesystem::filesystem_error& e) {
        // The message has to name the file, so that a user can tell which one was too large.
        EXPECT_NE(std::string(e.what()).find("metadata.json"), std::string::npos) << e.what();
    }
    {
        // Opening the same path again truncates the oversized file. The read below then gives 56 *
        // 160 = 8960 samples.
        std::ofstream small(dir / "metadata.json");
        small << R"({"chunk_mel_frames": 56, "chunk_ms": 560})";
    }
    EXPECT_EQ(NemotronStreamingConfig::fromFile(dir / "metadata.json").chunkSamples(), 8960);
}

TEST(NemotronStreamingConfig, PromptLookupNormalisesTheLanguageCode) {
    NemotronMultilingualStreamingConfig c;
    c.promptDictionary = {{"auto", 101}, {"en-US", 5}, {"de", 9}};
    // Case and the separator do not matter, so "EN_us" finds "en-US". A region without an entry
    // falls back on its language: "de-AT" finds "de". The empty part before the hyphen in "-de" is
    // passed over. An unknown, empty or absent code ends at 101.
    const std::pair<std::optional<std::string>, std::int64_t> cases[] = {
        {"en-US", 5}, {"en_us", 5},        {"EN_us", 5}, {"de-AT", 9},  {"fr", 101},
        {"", 101},    {std::nullopt, 101}, {"-de", 9},   {"auto", 101},
    };
    for (const auto& [language, expected] : cases) {
        EXPECT_EQ(c.promptId(language), expected) << language.value_or("(none)");
    }
}

// Two tones under an envelope that swells three times a second between 0 and 1, plus noise. The
// noise lies outside the envelope, so the signal does not go silent when the envelope reaches 0.
// The fixed seed repeats the same samples on each run.
std::vector<float> speechLikeAudio(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> audio(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float t = static_cast<float>(i) / 16000.0f;
        const float envelope = 0.5f + 0.5f * std::sin(2.0f * 3.14159265f * 3.0f * t);
        audio[i] = envelope * (0.3f * std::sin(2.0f * 3.14159265f * 220.0f * t) +
                               0.2f * std::sin(2.0f * 3.14159265f * 1330.0f * t)) +
                   noise(random);
    }
    return audio;
}

TEST(NemotronMelExtractor, ShapeAndBandMajorLayout) {
    const auto extractor = NemotronMelExtractor::make(128);
    EXPECT_EQ(extractor.nMels, 128);
    EXPECT_EQ(extractor.hopLength, 160);
    const auto audio = speechLikeAudio(17920, 3);
    const auto mel = extractor.melSpectrogram(audio);
    // Frames are centred, which gives one more than the hops: 17920 / 160 + 1 = 113, although the
    // chunk itself counts 112 mel frames.
    EXPECT_EQ(mel.shape(), (std::vector<std::int64_t>{1, 128, 113}));
    EXPECT_EQ(mel.dataType(), vd::ml::DataType::float32);

    // Element (0, m, f) is band m of frame f: the same value the front end
    // gives frame-major at f * nMels + m.
    AudioMelSpectrogram::Config config;
    config.nMels = 128;
    AudioMelSpectrogram reference(config);
    // The reference needs centre padding as well, or its frame count and values would not line up
    // with the extractor's.
    const auto flat = reference.computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center);
    ASSERT_EQ(flat.numFrames, 113);
    // The first and last elements catch a wrong extent, and the uneven pairs catch swapped axes:
    // band 5 of frame 100 sits at 100 * 128 + 5 = 12805. Equality is exact because the layout
    // change must not alter a value.
    for (const auto& [m, f] : {std::pair<std::int64_t, std::int64_t>{0, 0}, {5, 100}, {127, 112}, {64, 1}}) {
        EXPECT_EQ(mel.get({0, m, f}), flat.mel[static_cast<std::size_t>(f * 128 + m)]) << m << " " << f;
    }
    // A 2240 ms chunk yields 225 frames; 80 bands follow the metadata.
    EXPECT_EQ(extractor.melSpectrogram(speechLikeAudio(35840, 4)).shape()[2], 225);
    EXPECT_EQ(NemotronMelExtractor::make(80).melSpectrogram(audio).shape(), (std::vector<std::int64_t>{1, 80, 113}));
    // Empty audio is no error: 0 / 160 + 1 leaves a single frame.
    EXPECT_EQ(extractor.melSpectrogram({}).shape()[2], 1);
    // Zero bands and about a million are both refused with an exception when the extractor is
    // made, before any audio is seen.
    EXPECT_THROW(NemotronMelExtractor::make(0), std::invalid_argument);
    EXPECT_THROW(NemotronMelExtractor::make(1 << 20), std::invalid_argument);
}

TEST(NemotronMelExtractor, AgreesWithTorchaudio) {
    if (!vd::test::pythonHas({"numpy", "torch", "torchaudio"})) {
        GTEST_SKIP() << "python3-numpy, python3-torch and python3-torchaudio are needed";
    }
    vd::test::TempDir dir;
    // Spoken English at 16 kHz, as the recogniser hears it.
    vd::test::espeakWrite("The quick brown fox jumps over the lazy dog, then sleeps for a while.", dir / "speech.wav");
    // The output is headerless 32-bit float, mono at 16 kHz, so the file size divided by
    // sizeof(float) is the sample count used below.
    vd::test::runCommand("sox -V1 '" + (dir / "speech.wav").string() + "' -t f32 -r 16000 -c 1 '" +
                         (dir / "speech.f32").string() + "'");
    std::vector<float> audio(std::filesystem::file_size(dir / "speech.f32") / sizeof(float));
    std::ifstream(dir / "speech.f32", std::ios::binary)
        .read(reinterpret_cast<char*>(audio.data()), static_cast<std::streamsize>(audio.size() * sizeof(float)));
    // Demands more than one second of speech, so a failed synthesis or conversion cannot pass as a
    // comparison of almost nothing.
    ASSERT_GT(audio.size(), 16000u);
    const auto mel = NemotronMelExtractor::make(128).melSpectrogram(audio);
    // The script receives only the folder, so the samples and our result must both be written
    // there before it runs.
    vd::test::writeNpy(dir.path() / "audio.npy", audio, {static_cast<std::int64_t>(audio.size())});
    vd::test::writeNpy(dir.path() / "ours.npy",
                       std::span<const float>(mel.dataAs<float>(), static_cast<std::size_t>(mel.count())), mel.shape());
    const std::string report =
        vd::test::runPython(vd::test::sourceRoot() / "tests/speech/ASR/Streaming/Nemotron/nemotron_mel_reference.py",
                            {dir.path().string()});
    std::istringstream values(report);
    // The starting values are chosen to fail: if the report is empty the extractions leave them
    // alone, and a percentile of 1 is far above its bound. The order of the reads must match the
    // order in which the script prints.
    double largest = 1, percentile = 1, mean = 1, oursFromExact = 1, peerFromExact = 0;
    values >> largest >> percentile >> mean >> oursFromExact >> peerFromExact;
    EXPECT_LT(percentile, 1e-4) << report;
    EXPECT_LT(mean, 1e-5) << report;
    // The largest difference (about 2e-4 on this sentence) is single-
    // precision rounding of quiet bands, where the log magnifies it: the
    // peer's own single-precision result lies as far from the
    // double-precision one. Ours must stay within that reach, not below it.
    EXPECT_LT(oursFromExact, 2 * peerFromExact + 1e-5) << report;
    EXPECT_LT(largest, 5e-4) << report;
}

}  // namespace
}  // namespace vd::speech
