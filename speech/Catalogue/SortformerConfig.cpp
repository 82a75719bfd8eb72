/*
 * Builds one configuration per bundle variant through a shared helper. Each accessor keeps its
 * result in a function-local static and returns a copy, so callers can adjust theirs without
 * touching the preset.
 */
#include "speech/Catalogue/SortformerConfig.hpp"

namespace vd::speech {
namespace {

using Variant = ModelNames::Sortformer::Variant;

// Precision and subsampling factor keep the struct's defaults, fp16 and 8. The three lengths are
// plain ints, so swapped arguments would compile unnoticed.
SortformerConfig preset(Variant variant, int chunkLen, int rightContext, int fifoLen) {
    SortformerConfig config;
    config.modelVariant = variant;
    config.chunkLen = chunkLen;
    config.chunkLeftContext = 1;
    config.chunkRightContext = rightContext;
    config.fifoLen = fifoLen;
    config.spkcacheLen = 188;
    return config;
}

}  // namespace

SortformerConfig SortformerConfig::fastV2() {
    static const SortformerConfig config = preset(Variant::fastV2, 6, 7, 40);
    return config;
}

SortformerConfig SortformerConfig::fastV2_1() {
    static const SortformerConfig config = preset(Variant::fastV2_1, 6, 7, 40);
    return config;
}

SortformerConfig SortformerConfig::balancedV2() {
    // Differs from fastV2 only in the variant and the longer FIFO, 188 instead of 40.
    static const SortformerConfig config = preset(Variant::balancedV2, 6, 7, 188);
    return config;
}

SortformerConfig SortformerConfig::balancedV2_1() {
    static const SortformerConfig config = preset(Variant::balancedV2_1, 6, 7, 188);
    return config;
}

SortformerConfig SortformerConfig::highContextV2() {
    // Left context, chunk and right context total 1 + 340 + 40 = 381, against 1 + 6 + 7 = 14 for
    // the fast presets.
    static const SortformerConfig config = preset(Variant::highContextV2, 340, 40, 40);
    return config;
}

SortformerConfig SortformerConfig::highContextV2_1() {
    static const SortformerConfig config = preset(Variant::highContextV2_1, 340, 40, 40);
    return config;
}

SortformerConfig SortformerConfig::efficientV2_1() {
    static const SortformerConfig config = preset(Variant::efficientV2_1, 25, 7, 40);
    return config;
}

}  // namespace vd::speech
