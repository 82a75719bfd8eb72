#pragma once

// The default recogniser's model set at its real size with random weights,
// in the published form: a unified Parakeet English set of an int8 encoder
// (24 FastConformer layers of width 1024 behind 8x subsampling) and float16
// prediction and joint networks, about 0.6 billion parameters. Its encoder
// marks one frame in 31 as heard and the joint's blank follows that mark,
// so a transcript has 3 to 5 tokens a second of audio, as speech gives, and
// the decoder steps a real transcript takes are run too. Its layers are
// written as the converter writes a trained checkpoint: attention over
// relative positions step by step (the shift as a pad, reshapes and
// slices, a softmax of its own), the convolution module's pointwise
// convolutions as linear layers read through transposes. Shared by the
// benchmarks that time the recogniser and the meeting's final pass.

#include <cstdint>
#include <filesystem>

namespace vd::bench {

inline constexpr std::int64_t kD = 1024, kMel = 128, kFrames = 1501, kHidden = 640, kVocab = 1024;
inline constexpr const char* kSetName = "parakeet-unified-en-0.6b";
inline constexpr const char* kEncoder = "parakeet_unified_encoder_int8.mlmodelc";
inline constexpr const char* kDecoder = "parakeet_unified_decoder.mlmodelc";
inline constexpr const char* kJoint = "parakeet_unified_joint_decision_single_step.mlmodelc";

// Writes the set's three programs, vocabulary and metadata into FOLDER
// (the speech package's folder for kSetName); about 0.7 GB of weights.
void writeParakeetSet(const std::filesystem::path& folder);

// A value in [-BOUND, BOUND] from the writers' fixed sequence.
double uniform(double bound);
// The sequence from its start again: what is drawn next no longer follows
// what the sets drew, so a change to a set leaves a meeting drawn after it
// as it was.
void restartSequence();

}  // namespace vd::bench
