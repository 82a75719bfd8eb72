/*
 * Reads a model's metadata.json into one of two configuration structs and, as a separate step,
 * refuses values the recognisers cannot run with. Both readers parse the text, insist on an
 * object, then overwrite a default only where a key holds a value of the right type. Order matters
 * in the multilingual reader, where some defaults are derived from keys read just before. The
 * readers do not call requireRunnable(), so a caller must do so before relying on the numbers.
 * promptId() then turns a language code into a prompt id through the dictionary read here.
 */
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"

#include "platform/json/Json.hpp"
#include "platform/ml/MultiArrayOps.hpp"
#include "platform/paths/Files.hpp"
#include "speech/Shared/ASRError.hpp"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <limits>

namespace vd::speech {

namespace {

using Json = nlohmann::json;

// A JSON number that is exactly a 64-bit integer (8000 or 8000.0); a
// string, a fraction, a boolean, null or anything out of range is not.
std::optional<std::int64_t> exactInteger(const Json& value) {
    // The JSON library counts unsigned numbers as integers too, so they are excluded here and go
    // through the range check below; read directly as signed, a value above 2^63 - 1 would change.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 2^63 is the first double past the range.
        if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// A missing key and a value of the wrong type give the same nullopt, which is what lets each
// caller keep its default with a single test.
std::optional<std::int64_t> integerKey(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return exactInteger(*it);
}

// The array is taken whole or not at all: [1, 24, "70"] gives nullopt and the default shape stays,
// instead of a mixture of the two. An empty array does count, and gives an empty vector.
std::optional<std::vector<std::int64_t>> integerArrayKey(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return std::nullopt;
    std::vector<std::int64_t> out;
    out.reserve(it->size());
    for (const auto& element : *it) {
        const auto value = exactInteger(element);
        if (!value) return std::nullopt;
        out.push_back(*value);
    }
    return out;
}

Json readObject(std::string_view text, const std::filesystem::path& file, const char* arrayMessage) {
    Json json = vd::json::parse(text);
    // Tested before the general object check, since an array would fail that one too and be
    // reported as a JsonError instead of with the caller's message.
    if (json.is_array()) throw ASRError::processingFailed(arrayMessage);
    if (!json.is_object()) {
        // A bare number or text: not a metadata document at all.
        throw vd::json::JsonError(vd::json::JsonError::Code::dataCorrupted, "",
                                  "metadata is not a JSON object: " + file.string());
    }
    return json;
}

std::string readMetadata(const std::filesystem::path& file) {
    return vd::paths::readRegularFile(file, kNemotronMetadataMaxBytes);
}

// A template because the two configurations share member names but no base type. It must run
// before the multilingual reader derives its defaults, which start from the chunkMelFrames set
// here.
template <typename Config>
void readCommon(Config& c, const Json& json) {
    if (auto v = integerKey(json, "sample_rate")) c.sampleRate = *v;
    if (auto v = integerKey(json, "mel_features")) c.melFeatures = *v;
    if (auto v = integerKey(json, "chunk_mel_frames")) c.chunkMelFrames = *v;
}

template <typename Config>
void readGeometryTail(Config& c, const Json& json) {
    if (auto v = integerKey(json, "encoder_dim")) c.encoderDim = *v;
    if (auto v = integerKey(json, "decoder_hidden")) c.decoderHidden = *v;
    if (auto v = integerKey(json, "decoder_layers")) c.decoderLayers = *v;
    if (auto v = integerArrayKey(json, "cache_channel_shape")) c.cacheChannelShape = std::move(*v);
    if (auto v = integerArrayKey(json, "cache_time_shape")) c.cacheTimeShape = std::move(*v);
}

std::int64_t chunkSamplesOf(std::int64_t chunkMelFrames) {
    std::int64_t out = 0;
    // 112 frames give 17920 samples. On overflow the sign of the frame count picks the end to
    // saturate at, as the other factor is positive.
    if (__builtin_mul_overflow(chunkMelFrames, std::int64_t{160}, &out)) {
        return chunkMelFrames < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
    return out;
}

std::string lower(std::string text) {
    // The cast to unsigned char is required: tolower is undefined for a negative char, which a
    // byte of non-ASCII text can be.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

NemotronStreamingConfig NemotronStreamingConfig::fromFile(const std::filesystem::path& file) {
    return fromText(readMetadata(file), file);
}

NemotronStreamingConfig NemotronStreamingConfig::fromText(std::string_view text, const std::filesystem::path& file) {
    const Json json = readObject(text, file, "Invalid metadata.json format");
    // The reader's defaults are constants (the 1120 ms geometry), not the
    // built-in 2240 ms values, and nothing is derived from other keys.
    NemotronStreamingConfig c;
    // Set before any key is read, so that a key in the file still wins. With "chunk_mel_frames" 56
    // and nothing else, chunkMs stays 1120 and totalMelFrames 121.
    c.chunkMelFrames = 112;
    c.chunkMs = 1120;
    c.totalMelFrames = 121;
    readCommon(c, json);
    if (auto v = integerKey(json, "chunk_ms")) c.chunkMs = *v;
    if (auto v = integerKey(json, "pre_encode_cache")) c.preEncodeCache = *v;
    if (auto v = integerKey(json, "total_mel_frames")) c.totalMelFrames = *v;
    if (auto v = integerKey(json, "vocab_size")) c.vocabSize = *v;
    if (auto v = integerKey(json, "blank_idx")) c.blankIdx = *v;
    readGeometryTail(c, json);
    return c;
}

std::int64_t NemotronStreamingConfig::chunkSamples() const { return chunkSamplesOf(chunkMelFrames); }

NemotronMultilingualStreamingConfig NemotronMultilingualStreamingConfig::fromFile(const std::filesystem::path& file) {
    return fromText(readMetadata(file), file);
}

NemotronMultilingualStreamingConfig NemotronMultilingualStreamingConfig::fromText(std::string_view text,
                                                                                  const std::filesystem::path& file) {
    const Json json = readObject(text, file, "Invalid multilingual metadata.json format");
    NemotronMultilingualStreamingConfig c;
    readCommon(c, json);
    // Derived defaults use the constant 9 frames of context, whatever
    // "pre_encode_cache" says; one that would overflow keeps the constant.
    std::int64_t derived = 0;
    // The derived value is only a default and is replaced by a "chunk_ms" key just below. A file
    // giving only "chunk_mel_frames" 56 ends with chunkMs 560 and totalMelFrames 65.
    c.chunkMs = __builtin_mul_overflow(c.chunkMelFrames, std::int64_t{10}, &derived) ? 1120 : derived;
    if (auto v = integerKey(json, "chunk_ms")) c.chunkMs = *v;
    if (auto v = integerKey(json, "pre_encode_cache")) c.preEncodeCache = *v;
    c.totalMelFrames = __builtin_add_overflow(c.chunkMelFrames, std::int64_t{9}, &derived) ? 121 : derived;
    if (auto v = integerKey(json, "total_mel_frames")) c.totalMelFrames = *v;
    const auto vocab = integerKey(json, "vocab_size");
    if (vocab) c.vocabSize = *vocab;
    // An explicit blank id wins; otherwise the blank follows a vocabulary size the file gives, as
    // the id just past the last token. With neither key the built-in pair stays.
    if (auto v = integerKey(json, "blank_idx")) {
        c.blankIdx = *v;
    } else if (vocab) {
        c.blankIdx = *vocab;
    }
    readGeometryTail(c, json);
    if (auto v = integerKey(json, "num_prompts")) c.numPrompts = *v;
    if (auto v = integerKey(json, "default_prompt_id")) c.defaultPromptId = *v;
    // Collected in a separate map and moved in only when every id is an integer: {"en": 0, "de":
    // "x"} leaves the built-in "auto" entry alone. An empty object is usable and leaves no
    // entries, so every language then gets the default prompt.
    if (const auto it = json.find("prompt_dictionary"); it != json.end() && it->is_object()) {
        std::map<std::string, std::int64_t> prompts;
        bool usable = true;
        for (const auto& [key, value] : it->items()) {
            const auto id = exactInteger(value);
            if (!id) {
                usable = false;
                break;
            }
            prompts[key] = *id;
        }
        if (usable) c.promptDictionary = std::move(prompts);
    }
    // Going into a set sorts the ids and drops duplicates.
    if (auto v = integerArrayKey(json, "lang_tag_token_ids")) c.langTagTokenIds = {v->begin(), v->end()};
    return c;
}

std::int64_t NemotronMultilingualStreamingConfig::chunkSamples() const { return chunkSamplesOf(chunkMelFrames); }

// Tries the most specific spelling first and stops at the first hit. "EN_us" is looked up as
// "EN_us", "EN-us", "en-US" and last "en"; "zh-Hant-TW" splits into "zh" and "Hant-TW", so its
// later tries are "zh-HANT-TW" and "zh".
std::int64_t NemotronMultilingualStreamingConfig::promptId(const std::optional<std::string>& language) const {
    if (!language || language->empty()) return defaultPromptId;
    const auto lookup = [&](const std::string& key) -> std::optional<std::int64_t> {
        if (const auto it = promptDictionary.find(key); it != promptDictionary.end()) return it->second;
        return std::nullopt;
    };
    if (auto id = lookup(*language)) return *id;
    std::string normalised = *language;
    for (auto& c : normalised) {
        if (c == '_') c = '-';
    }
    if (auto id = lookup(normalised)) return *id;
    // Split at the first "-" only, dropping empty pieces.
    std::vector<std::string> pieces;
    const auto dash = normalised.find('-');
    if (dash == std::string::npos) {
        pieces.push_back(normalised);
    } else {
        // Empty pieces are left out, so "en-" goes straight to the lookup of "en", "-us" to that
        // of "us", and "-" alone leaves no piece and ends at the default prompt.
        if (dash > 0) pieces.push_back(normalised.substr(0, dash));
        if (dash + 1 < normalised.size()) pieces.push_back(normalised.substr(dash + 1));
    }
    if (pieces.size() == 2) {
        if (auto id = lookup(lower(pieces[0]) + "-" + upper(pieces[1]))) return *id;
    }
    if (!pieces.empty()) {
        if (auto id = lookup(lower(pieces[0]))) return *id;
    }
    return defaultPromptId;
}

namespace {

[[noreturn]] void unusableMetadata(const std::string& key, const std::string& value) {
    throw ASRError::processingFailed("metadata.json: unusable \"" + key + "\" value " + value);
}

// Both ends are inclusive.
void requireWithin(const char* key, std::int64_t value, std::int64_t lowest, std::int64_t highest) {
    if (value < lowest || value > highest) unusableMetadata(key, std::to_string(value));
}

// What both recognisers rely on of a configuration read from a downloaded
// file; the reader itself takes everything as read.
template <typename Config>
void requireRunnableGeometry(const Config& c) {
    requireWithin("mel_features", c.melFeatures, 1, 1024);
    // A chunk of at most ten minutes: the chunk loop must advance and the
    // buffer stay bounded.
    requireWithin("chunk_mel_frames", c.chunkMelFrames, 1, 60'000);
    // Checked before the carried frames, whose upper limit it is, so that limit is known to be
    // sensible by then.
    requireWithin("total_mel_frames", c.totalMelFrames, 1, 60'000);
    // The carried frames are written at the front of the encoder's input.
    requireWithin("pre_encode_cache", c.preEncodeCache, 0, c.totalMelFrames);
    // Token ids run up to the larger of the two and go back to the
    // prediction network as 32-bit values.
    requireWithin("vocab_size", c.vocabSize, 0, std::numeric_limits<std::int32_t>::max());
    requireWithin("blank_idx", c.blankIdx, 0, std::numeric_limits<std::int32_t>::max());
    requireWithin("decoder_hidden", c.decoderHidden, 1, 1 << 16);
    requireWithin("decoder_layers", c.decoderLayers, 1, 64);
    for (const auto& [key, shape] :
         {std::pair<const char*, const std::vector<std::int64_t>*>{"cache_channel_shape", &c.cacheChannelShape},
          {"cache_time_shape", &c.cacheTimeShape}}) {
        // The running product bounds the size of the cache as a whole, not just each extent: {1,
        // 24, 70, 1024} makes 1,720,320 elements, well under the limit of 2^28 (268,435,456).
        std::int64_t count = 1;
        bool usable = shape->size() == 4;
        for (const auto extent : *shape) {
            // The extent is tested before it is multiplied, so a zero or negative one never enters
            // the product. Once false, usable is never set back, so a wrapped product after an
            // overflow cannot make the shape pass.
            if (extent <= 0 || __builtin_mul_overflow(count, extent, &count) || count > (std::int64_t{1} << 28)) {
                usable = false;
            }
        }
        // Reported after the loop, so the message shows the whole shape and not just the extent
        // that failed.
        if (!usable) unusableMetadata(key, vd::ml::shapeDescription(*shape));
    }
}

}  // namespace

void NemotronStreamingConfig::requireRunnable() const { requireRunnableGeometry(*this); }

void NemotronMultilingualStreamingConfig::requireRunnable() const {
    requireRunnableGeometry(*this);
    requireWithin("encoder_dim", encoderDim, 1, 1 << 16);
    // A negative prompt id is accepted as long as it fits in 32 bits, unlike a tag id, which must
    // be zero or more.
    requireWithin("default_prompt_id", defaultPromptId, std::numeric_limits<std::int32_t>::min(),
                  std::numeric_limits<std::int32_t>::max());
    // Prompt ids reach the encoder and tag ids the decoder as 32-bit values.
    for (const auto& [code, id] : promptDictionary) {
        // The error names the dictionary and the id but not the language code it stood under.
        requireWithin("prompt_dictionary", id, std::numeric_limits<std::int32_t>::min(),
                      std::numeric_limits<std::int32_t>::max());
    }
    for (const auto id : langTagTokenIds) {
        requireWithin("lang_tag_token_ids", id, 0, std::numeric_limits<std::int32_t>::max());
    }
}

}  // namespace vd::speech
