#pragma once

// Loading of one unified model folder, shared by the offline and streaming
// recognisers: the default model cache folder, the encoder's compute units
// and the loader itself (which tests may replace to hand out scripted
// models).

#include "platform/ml/Model.hpp"
#include "speech/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "speech/Shared/AppLogger.hpp"

#include <filesystem>
#include <functional>
#include <memory>

namespace vd::speech::unified {

using ModelLoader = std::function<std::shared_ptr<vd::ml::Model>(const std::filesystem::path& folder,
                                                                 const vd::ml::ModelConfiguration& configuration)>;

// Loads through the installed loader, or vd::ml::loadModel.
std::shared_ptr<vd::ml::Model> loadUnifiedModel(const std::filesystem::path& folder,
                                                const vd::ml::ModelConfiguration& configuration);
// Replaces the loader; an empty function restores the default.
void setModelLoaderForTesting(ModelLoader loader);

// The int8 encoder cannot run on every processor mix: a configuration
// asking for all compute units becomes CPU and Neural Engine; otherwise the
// configuration is used unchanged.
vd::ml::ModelConfiguration encoderConfiguration(UnifiedEncoderPrecision precision,
                                                const vd::ml::ModelConfiguration& configuration);

// <application support>/CorvelAudio/Models.
std::filesystem::path defaultModelsBaseDirectory();

// Loads the encoder, logging the int8 advice before rethrowing a failure.
std::shared_ptr<vd::ml::Model> loadUnifiedEncoder(const std::filesystem::path& file, UnifiedEncoderPrecision precision,
                                                  const vd::ml::ModelConfiguration& configuration,
                                                  const AppLogger& logger);

}  // namespace vd::speech::unified
