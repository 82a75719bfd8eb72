#pragma once

// The Quenmar model sets' file names (ModelNames::Quenmar) and the
// description of the four repositories (two versions, two precisions) they
// come from; every one holds the same three files.

#include <string_view>

#include "speech/Shared/Download/ModelFamily.hpp"
#include "speech/Shared/Download/Repo.hpp"

namespace vd::speech {

namespace ModelNames::Quenmar {
inline constexpr std::string_view textFile = "QuenmarText.mlmodelc";
inline constexpr std::string_view acousticFile = "QuenmarAcoustic.mlmodelc";
inline constexpr std::string_view vocabFile = "vocab.json";
const NameSet& requiredModels();
}  // namespace ModelNames::Quenmar

// The family of one of the Quenmar repositories, registered with the model
// families on first use (all four at once). Throws std::invalid_argument
// for any other repository.
const ModelFamily& quenmarModelFamily(Repo repo);

}  // namespace vd::speech
