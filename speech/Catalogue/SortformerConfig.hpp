#pragma once

// The streaming Sortformer configuration, as far as the model file tables
// read it: which bundle it names and the window geometry that decides
// whether a configuration fits a bundle.

#include <optional>

#include "speech/Catalogue/ModelNames.hpp"

namespace vd::speech {

struct SortformerConfig {
    std::optional<ModelNames::Sortformer::Variant> modelVariant;
    ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
    int subsamplingFactor = 8;
    int chunkLen = 6;
    int chunkLeftContext = 1;
    int chunkRightContext = 7;
    int fifoLen = 40;
    int spkcacheLen = 188;

    // The presets, one per bundle variant; each made once and returned by value.
    static SortformerConfig fastV2();
    static SortformerConfig fastV2_1();
    static SortformerConfig balancedV2();
    static SortformerConfig balancedV2_1();
    static SortformerConfig highContextV2();
    static SortformerConfig highContextV2_1();
    static SortformerConfig efficientV2_1();
};

}  // namespace vd::speech
