/*
 * Builds the file-name sets of the StyleTTS2 models and registers the family that picks one of
 * them by variant text. The same sets decide what a download asks for and what a cache check looks
 * for. The default set, the full set and the family are built once, on first call, and then
 * returned by reference.
 */
#include "speech/TTS/StyleTTS2/Assets/StyleTTS2ModelFiles.hpp"

namespace vd::speech {

namespace ModelNames::StyleTTS2 {

const NameSet& requiredModels() {
    static const NameSet s =
        ModelNames::nameSet({textEncoderFile, bertFile, refEncoderFile, fusedDiffusionSamplerFile,
                             durationPredictorFile, fusedF0nHarSourceFile, decoderPreFile, decoderUpsampleFile});
    return s;
}

const NameSet& allModels() {
    static const NameSet s = [] {
        // Works on a copy, since requiredModels() returns a shared set. Eight defaults and three
        // pairs make fourteen names.
        NameSet out = requiredModels();
        for (const int t : {64, 128, 256}) out.merge(bucketModels(t));
        return out;
    }();
    return s;
}

NameSet bucketModels(int t) {
    switch (t) {
        case 64: return ModelNames::nameSet({bertT64File, fusedDiffusionSamplerT64File});
        case 128: return ModelNames::nameSet({bertT128File, fusedDiffusionSamplerT128File});
        case 256: return ModelNames::nameSet({bertT256File, fusedDiffusionSamplerT256File});
        // ensureBucket relies on this empty set to recognise an unsupported size.
        default: return {};
    }
}

}  // namespace ModelNames::StyleTTS2

const ModelFamily& styleTts2ModelFamily() {
    static const ModelFamily& family = ModelFamilies::add({
        .name = "StyleTTS2",
        .repo = Repo::styletts2,
        .requiredFiles =
            [](ModelFamily::VariantText v) {
                namespace names = ModelNames::StyleTTS2;
                if (v && *v == "all") return names::allModels();
                // A bucket variant yields its two files alone, without the eight defaults.
                if (v && *v == "t64") return names::bucketModels(64);
                if (v && *v == "t128") return names::bucketModels(128);
                if (v && *v == "t256") return names::bucketModels(256);
                return names::requiredModels();
            },
    });
    return family;
}

}  // namespace vd::speech
