/*
 * Decodes the JSON files Supertonic-3 needs beside its models: the configuration, the voice styles
 * and the character indexer. The field tables tie JSON keys to struct members, and the parsers
 * build on them or, for the indexer, walk the array directly. Style and indexer failures surface
 * as Supertonic3Error, while configuration decoding lets the JSON error through. A parsed
 * configuration is not range-checked until problem() is called.
 */
#include "speech/TTS/Supertonic3/Assets/Supertonic3Assets.hpp"

#include <limits>
#include <utility>

#include "platform/json/FastJson.hpp"
#include "platform/json/Json.hpp"
#include "platform/paths/Files.hpp"
#include "platform/text/Text.hpp"
#include "speech/TTS/Supertonic3/Supertonic3Constants.hpp"

namespace vd::speech {

namespace json = vd::json;

// These tables hold the JSON spelling of each key, so a member can be renamed freely but a string
// here must match the files.
VD_JSON_FIELDS(Supertonic3Config::AEConfig, json::field("sample_rate", &Supertonic3Config::AEConfig::sampleRate),
               json::field("base_chunk_size", &Supertonic3Config::AEConfig::baseChunkSize));
VD_JSON_FIELDS(Supertonic3Config::TTLConfig,
               json::field("chunk_compress_factor", &Supertonic3Config::TTLConfig::chunkCompressFactor),
               json::field("latent_dim", &Supertonic3Config::TTLConfig::latentDim));
VD_JSON_FIELDS(Supertonic3Config, json::field("ae", &Supertonic3Config::ae),
               json::field("ttl", &Supertonic3Config::ttl));
VD_JSON_FIELDS(Supertonic3DadezStyleData::Component, json::field("data", &Supertonic3DadezStyleData::Component::data),
               json::field("dims", &Supertonic3DadezStyleData::Component::dims),
               json::field("type", &Supertonic3DadezStyleData::Component::type));
VD_JSON_FIELDS(Supertonic3DadezStyleData, json::field("style_ttl", &Supertonic3DadezStyleData::styleTtl),
               json::field("style_dp", &Supertonic3DadezStyleData::styleDp));

Supertonic3Config Supertonic3Config::parse(std::string_view text) { return json::parse(text).get<Supertonic3Config>(); }

// Reports the first problem found, in the order listed. The sign test comes first, so the products
// below are of positive numbers and need only an upper bound.
std::optional<std::string> Supertonic3Config::problem() const {
    const std::pair<const char*, int> values[] = {{"ae.sample_rate", ae.sampleRate},
                                                  {"ae.base_chunk_size", ae.baseChunkSize},
                                                  {"ttl.chunk_compress_factor", ttl.chunkCompressFactor},
                                                  {"ttl.latent_dim", ttl.latentDim}};
    for (const auto& [key, value] : values)
        if (value <= 0) return std::string(key) + " must be above 0 (got " + std::to_string(value) + ")";
    // Samples per latent frame and latent channels are products of two of
    // them; both must stay within an int.
    constexpr long long limit = std::numeric_limits<int>::max();
    // Widened before multiplying, because an int product would already have overflowed by the time
    // it was compared. The defaults give 512 x 6 = 3072; 1000000000 x 6 = 6000000000 is above
    // 2147483647 and is refused.
    if (static_cast<long long>(ae.baseChunkSize) * ttl.chunkCompressFactor > limit)
        return std::string("ae.base_chunk_size x ttl.chunk_compress_factor is too large");
    // The defaults give 24 x 6 = 144 latent channels.
    if (static_cast<long long>(ttl.latentDim) * ttl.chunkCompressFactor > limit)
        return std::string("ttl.latent_dim x ttl.chunk_compress_factor is too large");
    return std::nullopt;
}

namespace {

// Lays the nested values out with the last dimension running fastest: {{{1, 2}, {3, 4}}} becomes
// 1, 2, 3, 4.
std::vector<float> flattened(const Supertonic3DadezStyleData::Component& component) {
    std::size_t expected = 1;
    // Used only to reserve memory. A zero or negative dimension makes it 0, which avoids a huge
    // size from a negative number; the values are still all copied.
    for (const auto d : component.dims) expected *= d > 0 ? static_cast<std::size_t>(d) : 0;
    std::vector<float> flat;
    flat.reserve(expected);
    for (const auto& outer : component.data)
        for (const auto& inner : outer) flat.insert(flat.end(), inner.begin(), inner.end());
    return flat;
}

}  // namespace

// Reading and decoding have separate try blocks so that the message tells them apart: a decode
// failure is prefixed with "decode: ", and both name the path.
Supertonic3DadezStyle Supertonic3DadezStyle::load(const std::filesystem::path& file) {
    const std::string path = file.string();
    std::string bytes;
    try {
        bytes = paths::readFile(file);
    } catch (const std::exception& error) {
        throw Supertonic3Error::dadezStyleLoadFailed(path, error.what());
    }
    Supertonic3DadezStyleData data;
    try {
        data = json::parse(bytes).get<Supertonic3DadezStyleData>();
    } catch (const std::exception& error) {
        throw Supertonic3Error::dadezStyleLoadFailed(path, std::string("decode: ") + error.what());
    }
    // The shapes must match exactly, including the number of dimensions and the leading 1. They
    // are compared before flattening, since a flat list no longer shows how it was divided.
    const std::vector<std::int64_t> ttl = {1, Supertonic3Constants::ttlStyleTokens, Supertonic3Constants::ttlStyleDim};
    const std::vector<std::int64_t> dp = {1, Supertonic3Constants::dpStyleTokens, Supertonic3Constants::dpStyleDim};
    if (data.styleTtl.dims != ttl)
        throw Supertonic3Error::dadezStyleShapeMismatch("style_ttl", ttl, data.styleTtl.dims);
    if (data.styleDp.dims != dp) throw Supertonic3Error::dadezStyleShapeMismatch("style_dp", dp, data.styleDp.dims);
    // The value count is not held against the dimensions here: the
    // synthesizer's tensors check it when they are built.
    return {file.stem().string(), flattened(data.styleTtl), data.styleTtl.dims, flattened(data.styleDp),
            data.styleDp.dims};
}

// An element's position is the character it stands for, so none may be skipped: a bad one fails
// the whole file. An empty array is accepted and gives an empty table.
std::vector<std::int64_t> parseSupertonic3UnicodeIndexer(std::string_view text) {
    std::vector<std::int64_t> indexer;
    try {
        const auto document = json::FastJsonDocument::parse(text);
        const auto root = document.root();
        if (root.kind() != json::FastJsonValue::Kind::array)
            throw Supertonic3Error::unicodeIndexerLoadFailed("not a JSON array");
        indexer.reserve(root.size());
        std::size_t index = 0;
        root.forEachElement([&](const json::FastJsonValue& value) {
            const auto id = value.integer();
            // The position counts from 0, so [5, "x"] reports element 1.
            if (!id)
                throw Supertonic3Error::unicodeIndexerLoadFailed("element " + std::to_string(index) +
                                                                 " is not an integer");
            indexer.push_back(*id);
            ++index;
            return true;
        });
    } catch (const json::FastJsonError& error) {
        // Only parser errors are converted here, so that callers see one error type; the errors
        // thrown above already have it.
        throw Supertonic3Error::unicodeIndexerLoadFailed(text::excerpt(error.what(), 200));
    }
    return indexer;
}

}  // namespace vd::speech
