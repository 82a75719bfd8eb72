#pragma once

// One step of the Nemotron streaming recognisers' greedy transducer search:
// the prediction network and the joint on the last token and the decoder
// state, as one fused model or as the bare pair, and the plain choice of a
// token from the joint's logits. The English and multilingual recognisers
// both decode through these.

#include "platform/ml/Model.hpp"
#include "platform/ml/MultiArray.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vd::speech {

struct NemotronStepInputs {
    const vd::ml::MultiArray& token;        // [1, 1] int32, the last token
    const vd::ml::MultiArray& tokenLength;  // [1] int32 holding 1
    const vd::ml::MultiArray& h;            // "h_in", passed as it is
    const vd::ml::MultiArray& c;            // "c_in"
};

struct NemotronStepOutput {
    // The joint's scores (every arrangement but the arg-max model) or the
    // token the arg-max model chose.
    std::optional<vd::ml::MultiArray> logits;
    std::optional<std::int64_t> tokenId;
    vd::ml::MultiArray hOut;
    vd::ml::MultiArray cOut;
};

// A fused model fed the step inputs and FRAMENAME = FRAME ("encoder" for an
// encoder frame, "encoder_proj" for a projected one). With GIVESTOKENID it
// answers "token_id" (element 0 read as an integer; a value that is no
// 32-bit whole number is refused naming it), otherwise "logits";
// "h_out" and "c_out" always. A required output that is missing or no
// array: ASRError::processingFailed(FAILURE).
NemotronStepOutput runNemotronFusedStep(vd::ml::Model& model, const NemotronStepInputs& inputs, const char* frameName,
                                        const vd::ml::MultiArray& frame, bool givesTokenId,
                                        const vd::ml::PredictionOptions& options, const std::string& failure);

// The prediction network, then the joint on FRAME and step 0 of its
// "decoder_out". DECODERFAILURE when the decoder lacks "decoder_out",
// "h_out" or "c_out"; JOINTFAILURE when the joint lacks "logits".
NemotronStepOutput runNemotronBareStep(vd::ml::Model& decoder, vd::ml::Model& joint, const NemotronStepInputs& inputs,
                                       const vd::ml::MultiArray& frame, const vd::ml::PredictionOptions& decoderOptions,
                                       const vd::ml::PredictionOptions& jointOptions, const std::string& decoderFailure,
                                       const std::string& jointFailure);

// Step 0 of a [1, H, U] decoder output as a new [1, H, 1] float32 array.
// ASRError::processingFailed naming "decoder_out" and its shape otherwise.
vd::ml::MultiArray nemotronDecoderStep(const vd::ml::MultiArray& decoderOut);

// The index of the largest of all LOGITS elements in row-major order, the
// first on ties, read through the strides with float16 widened.
// ASRError::processingFailed naming "logits" and its shape when it is empty.
std::int64_t nemotronArgmax(const vd::ml::MultiArray& logits);

// TOKEN, chosen from model output NAME, as it goes on: an id from 0 to the
// larger of VOCABSIZE and BLANKIDX (both within 32 bits, as the metadata
// check makes them). Anything else cannot be a token and would be fed back
// to the prediction network as its context:
// ASRError::processingFailed naming NAME, the id and the vocabulary's size.
std::int64_t requireNemotronVocabularyToken(std::int64_t token, std::int64_t vocabSize, std::int64_t blankIdx,
                                            const char* name);

// ASRError::processingFailed naming NAME and OUTPUT's shape unless it has
// SHAPE: a decoder state of another shape would be fed back next step.
void requireNemotronShape(const vd::ml::MultiArray& output, const std::vector<std::int64_t>& shape, const char* name);

// "Model output "NAME" has an unusable shape [..]".
[[noreturn]] void throwNemotronBadOutput(const char* name, const vd::ml::MultiArray& output);

}  // namespace vd::speech
