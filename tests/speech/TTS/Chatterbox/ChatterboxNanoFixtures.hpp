#pragma once

// A Chatterbox Nano model set at a small geometry, written by the tests: the
// random-weight transformer of the shared fixture run as one row (prefill,
// and stateful decode over float16 kv_k_<i>/kv_v_<i>), the echo flow and
// vocoder under Nano's names for either capacity, the text and speech
// tables, a voice, and byte-level tokenizer files.

#include <filesystem>
#include <string>

#include "speech/TTS/Chatterbox/Nano/ChatterboxNanoModelFiles.hpp"
#include "speech/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"
#include "tests/speech/TTS/Chatterbox/ChatterboxFixtures.hpp"

namespace vd::test::chatterbox {

inline const std::string kNanoRepo = "CorvelInference/chatterbox-nano-coreml";

// The shared small sizes, one row, the logits the speech tokens plus the
// start and stop tokens.
inline ChatterboxGeometry smallNanoGeometry() {
    ChatterboxGeometry g = smallGeometry();
    g.outputVocabSize = g.speechVocabSize + 2;
    g.guidanceRows = 1;
    return g;
}

// Byte-level symbols ("Ġ" is the space): letters, a few marks, merges that
// build "the", "The", " c", " ca", and the added token "[laugh]".
inline std::string nanoVocabJson() {
    std::string vocab = "{";
    for (char c = 'a'; c <= 'z'; ++c) vocab += "\"" + std::string(1, c) + "\": " + std::to_string(c - 'a') + ", ";
    for (char c = 'A'; c <= 'Z'; ++c) vocab += "\"" + std::string(1, c) + "\": " + std::to_string(26 + c - 'A') + ", ";
    return vocab + R"("Ġ": 52, ".": 53, ",": 54, "!": 55, "?": 56, "-": 57, "'": 58, "th": 60, "the": 61,
        "Ġc": 62, "Ġca": 63, "Th": 64, "The": 65})";
}
inline const char* const kNanoMerges = "#version: 0.2\nt h\nth e\nĠ c\nĠc a\nT h\nTh e\n";
inline const char* const kNanoAddedTokens = R"({"[laugh]": 70})";
inline constexpr std::int64_t kLaughId = 70;
inline constexpr std::int64_t kFullStopId = 53;

inline void writeNanoTables(const std::filesystem::path& file, const ChatterboxGeometry& g, std::uint64_t seed) {
    const auto d = static_cast<std::int64_t>(g.hiddenSize);
    const auto rows = [&](std::int64_t r) { return static_cast<std::size_t>(r * d); };
    SafetensorsWriter writer;
    writer.add("text_emb", "F16", {g.textVocabSize, d}, halfBytes(seeded(rows(g.textVocabSize), seed, 0.5f)))
        .addFloats("speech_emb", {g.outputVocabSize, d}, seeded(rows(g.outputVocabSize), seed + 1, 0.5f));
    writer.write(file);
}

// A whole Nano repository of G, both capacities' flow and vocoder (the
// same echo models), the auxiliary files at their repository paths.
inline void writeNanoRepository(const std::filesystem::path& folder, const ChatterboxGeometry& g, int condRows = 3,
                                int promptTokens = 4) {
    namespace Names = vd::speech::ModelNames::ChatterboxNano;
    writeTransformer(folder, g, std::string(Names::prefillFile), std::string(Names::decodeFile), false);
    writeFlowAndVocoder(folder, g, std::string(Names::flowFile), std::string(Names::vocoderFile));
    writeFlowAndVocoder(folder, g, std::string(Names::flowFileExtended), std::string(Names::vocoderFileExtended));
    writeNanoTables(folder / Names::tablesFile, g, 1);
    writeDadez(folder / Names::defaultDadezFile, g, condRows, promptTokens, 2);
    writeFile(folder / Names::vocabFile, nanoVocabJson());
    writeFile(folder / Names::mergesFile, kNanoMerges);
    writeFile(folder / Names::addedTokensFile, kNanoAddedTokens);
}

// The standard set of a repository FOLDER, read as the model set reads it
// but without its checks.
inline vd::speech::ChatterboxNanoModels loadNanoModels(const std::filesystem::path& folder) {
    namespace Names = vd::speech::ModelNames::ChatterboxNano;
    using vd::speech::ChatterboxTables;
    vd::speech::ChatterboxNanoModels models;
    models.prefill = vd::ml::loadModel(folder / Names::prefillFile);
    models.decode = vd::ml::loadModel(folder / Names::decodeFile);
    models.flow = vd::ml::loadModel(folder / Names::flowFile);
    models.vocoder = vd::ml::loadModel(folder / Names::vocoderFile);
    models.tokenizer = std::make_shared<const vd::speech::ChatterboxNanoTokenizer>(
        folder / Names::vocabFile, folder / Names::mergesFile, folder / Names::addedTokensFile);
    models.tables =
        std::make_shared<const ChatterboxTables::Nano>(ChatterboxTables::loadNano(folder / Names::tablesFile));
    models.dadez =
        std::make_shared<const ChatterboxTables::Dadez>(ChatterboxTables::loadDadez(folder / Names::defaultDadezFile));
    models.repoDir = folder;
    return models;
}

}  // namespace vd::test::chatterbox
