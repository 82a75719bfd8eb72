#pragma once

// What Supertonic-3 reads besides its compiled models: the model
// configuration "tts.json", the character indexer "unicode_indexer.json" and
// the voice-style files "dadez_styles/<voice>.json".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/JsonFwd.hpp"
#include "speech/TTS/Supertonic3/Supertonic3Types.hpp"

namespace vd::speech {

struct Supertonic3Config {
    struct AEConfig {
        int sampleRate = 44100;
        int baseChunkSize = 512;
        bool operator==(const AEConfig&) const = default;
    };
    struct TTLConfig {
        int chunkCompressFactor = 6;
        int latentDim = 24;
        bool operator==(const TTLConfig&) const = default;
    };
    AEConfig ae;
    TTLConfig ttl;
    bool operator==(const Supertonic3Config&) const = default;

    // The compile-time values, which stand whenever tts.json is absent or
    // does not decode.
    static Supertonic3Config defaults() { return {}; }
    // TEXT decoded; every key required. Throws vd::json::JsonError.
    static Supertonic3Config parse(std::string_view text);
    // Why the latent geometry cannot be used (a value not above 0, or
    // products that overflow), or nothing: the store then keeps its
    // defaults, as for a file that does not decode.
    std::optional<std::string> problem() const;
};
VD_JSON_RECORD(Supertonic3Config::AEConfig);
VD_JSON_RECORD(Supertonic3Config::TTLConfig);
VD_JSON_RECORD(Supertonic3Config);

// A voice-style file as stored: two tensors, nested outermost dimension
// first, with their shapes.
struct Supertonic3DadezStyleData {
    struct Component {
        std::vector<std::vector<std::vector<float>>> data;
        std::vector<std::int64_t> dims;
        std::string type;
    };
    Component styleTtl;
    Component styleDp;
};
VD_JSON_RECORD(Supertonic3DadezStyleData::Component);
VD_JSON_RECORD(Supertonic3DadezStyleData);

// unicode_indexer.json: entry v is the text encoder's id of the scalar v.
// Throws Supertonic3Error (unicodeIndexerLoadFailed) for anything but a JSON
// array of integers.
std::vector<std::int64_t> parseSupertonic3UnicodeIndexer(std::string_view text);

}  // namespace vd::speech
