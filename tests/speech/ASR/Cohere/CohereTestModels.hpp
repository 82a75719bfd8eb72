#pragma once

// Tiny real Cohere Transcribe folders for the tests: an encoder whose
// hidden states hold the feature length, and a cache-external decoder that
// writes each fed token into its caches at position_id and scripts its
// scores per position, so the tests see masks, slots, caps and the
// decoding rules through model runs.
//
// A script entry's token id may be one of the probes below instead of a
// vocabulary id; the decoder then scores the id 1000 + what it measured.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vd::speech::test {

// 1000 + open slots of the cross-attention mask.
inline constexpr int kProbeOpenCross = -1;
// 1000 + open slots of the self-attention mask (v1: its length).
inline constexpr int kProbeOpenSelf = -2;
// 1000 + cache slots written before this step.
inline constexpr int kProbeWrittenSlots = -3;
// The token fed at the previous step, read back from the key cache.
inline constexpr int kProbePreviousToken = -4;
// The token fed at this step.
inline constexpr int kProbeFedToken = -5;

struct TinyDecoderOptions {
    std::string variant = "v3";
    std::string cacheType = "float16";
    int slots = 20;
    int logitsCount = 16384;
    std::string logitsType = "float32";
    // Per position: (token id or probe, score); other ids score 0.
    std::map<int, std::vector<std::pair<int, float>>> script;
    // Scores at positions the script does not name.
    std::vector<std::pair<int, float>> otherwise;
    // The declared k_cache_0 shape, replacing [1, 8, slots, 128].
    std::optional<std::string> cacheShapeJson;
    // Extra keys of k_cache_0's declaration (",\"shapeRange\": …").
    std::string cacheDeclarationExtra;
    // The declared attention_mask: none leaves it undeclared (and unread).
    std::optional<std::string> maskShapeJson;
    bool declareMask = true;
    // Faults: layer 3's key cache one slot short, layer 5's value cache
    // missing, no logits.
    bool shortCacheOutput = false;
    bool missingCacheOutput = false;
    bool missingLogits = false;
};

struct TinyEncoderOptions {
    std::string outputName = "hidden_states";
    // "[1, 438, 4]" unless replaced: the hidden states' shape.
    std::string outputShape = "[1, 438, 4]";
};

// Writes DIR/cohere_encoder.mlmodelc.
void writeTinyEncoder(const std::filesystem::path& dir, const TinyEncoderOptions& options = {});
// Writes DIR/<variant's compiled decoder folder>.
void writeTinyDecoder(const std::filesystem::path& dir, const TinyDecoderOptions& options);
// Writes DIR/vocab.json from PIECES.
void writeVocabulary(const std::filesystem::path& dir, const std::map<int, std::string>& pieces);
// Pieces for ids 0 … 2199: "<unk>", "<|nospeech|>"… for the control ids,
// "▁w<id>" for the rest.
std::map<int, std::string> tinyVocabulary();
// All three, for VARIANT.
void writeTinyModelSet(const std::filesystem::path& dir, const TinyDecoderOptions& decoder);

// SECONDS of a quiet tone with noise at 16 kHz.
std::vector<float> testAudio(double seconds, unsigned seed = 1);
std::vector<float> testAudioSamples(std::size_t samples, unsigned seed = 1);

}  // namespace vd::speech::test
