/*
 * Reads the JSON configuration of a model into an LSEENDMetadata and refuses sizes that cannot
 * work. The text found by of goes through fromConfigText, which brings the keys to one spelling,
 * decodes them by the field table and calls validate. That method bounds single values first and
 * then the products that size arrays and buffers, so its later arithmetic works on small, positive
 * numbers. Every refusal made here is an LSEENDError initializationFailed.
 */
#include "speech/Diarizer/LS-EEND/LSEENDMetadata.hpp"

#include <cctype>
#include <cmath>
#include <initializer_list>
#include <sstream>

#include "platform/json/Json.hpp"
#include "speech/Diarizer/LS-EEND/LSEENDError.hpp"

namespace vd::speech {

namespace json = vd::json;

// The table knows the camel-case spelling only; "chunk_size" reaches its field because
// fromConfigText renames keys before decoding. Decoding by the table does not call validate.
VD_JSON_FIELDS(LSEENDMetadata, json::field("chunkSize", &LSEENDMetadata::chunkSize),
               json::field("frameDurationSeconds", &LSEENDMetadata::frameDurationSeconds),
               json::field("maxSpeakers", &LSEENDMetadata::maxSpeakers),
               json::field("sampleRate", &LSEENDMetadata::sampleRate),
               json::field("maxNspks", &LSEENDMetadata::maxNspks), json::field("hopLength", &LSEENDMetadata::hopLength),
               json::field("winLength", &LSEENDMetadata::winLength), json::field("nMels", &LSEENDMetadata::nMels),
               json::field("contextSize", &LSEENDMetadata::contextSize),
               json::field("subsampling", &LSEENDMetadata::subsampling),
               json::field("convDelay", &LSEENDMetadata::convDelay), json::field("nUnits", &LSEENDMetadata::nUnits),
               json::field("nHeads", &LSEENDMetadata::nHeads), json::field("encNLayers", &LSEENDMetadata::encNLayers),
               json::field("decNLayers", &LSEENDMetadata::decNLayers),
               json::field("convKernelSize", &LSEENDMetadata::convKernelSize));

namespace {

// The largest array or buffer a model of this family may make us allocate.
constexpr std::int64_t maxElements = std::int64_t{1} << 28;

// "chunk_size" → "chunkSize": each underscore-joined word after the first
// capitalised, the rest of it lower case; leading and trailing underscores
// kept. A key without an inner underscore stays as it is.
std::string camelCase(const std::string& key) {
    const auto first = key.find_first_not_of('_');
    // A key of underscores alone has no body to cut out, and first could not be used as a
    // position.
    if (first == std::string::npos) return key;
    const auto last = key.find_last_not_of('_');
    const std::string body = key.substr(first, last - first + 1);
    if (body.find('_') == std::string::npos) return key;
    // Traced with "_enc_n_layers_": the body "enc_n_layers" gives "enc", "N" and "Layers", and
    // with the outer underscores put back the result is "_encNLayers_".
    std::string out = key.substr(0, first);
    bool firstWord = true;
    std::size_t at = 0;
    while (at <= body.size()) {
        const auto end = std::min(body.find('_', at), body.size());
        const std::string word = body.substr(at, end - at);
        // Doubled underscores produce empty words, which are skipped: "max__nspks" becomes
        // "maxNspks".
        if (!word.empty()) {
            if (firstWord) {
                // The first word keeps its own case, so "N_MELS" becomes "NMels" and does not
                // match nMels.
                out += word;
            } else {
                // The cast to unsigned char is required: toupper and tolower are undefined for
                // negative char values, which bytes outside ASCII can be.
                out += static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
                for (std::size_t i = 1; i < word.size(); ++i) {
                    out += static_cast<char>(std::tolower(static_cast<unsigned char>(word[i])));
                }
            }
            firstWord = false;
        }
        at = end + 1;
    }
    out += key.substr(last + 1);
    return out;
}

[[noreturn]] void refuse(const char* key, const std::string& rule, double value) {
    std::ostringstream text;
    // The stream prints six significant digits, so a value of 300000000 reads 3e+08 in the
    // message.
    text << "Invalid LS-EEND model metadata: " << key << " " << rule << " (" << value << ")";
    throw LSEENDError::initializationFailed(text.str());
}

void requireAtLeast(const char* key, std::int64_t value, std::int64_t lowest) {
    if (value < lowest) refuse(key, "must be at least " + std::to_string(lowest), static_cast<double>(value));
    // The upper limit matters beyond this value: two factors of at most 2^28 multiply to at most
    // 2^56, which still fits in 64 bits.
    if (value > maxElements) refuse(key, "must be at most " + std::to_string(maxElements), static_cast<double>(value));
}

// The product of FACTORS (each already within 0 ... 2^28), refused naming
// KEY when it passes 2^28.
void requireElements(const char* key, std::initializer_list<std::int64_t> factors) {
    std::int64_t product = 1;
    for (const std::int64_t f : factors) {
        // Dividing the limit tests the product without forming it. With product 2^20 and f 2^10
        // the limit allows 2^18, so the product is marked as too large. A zero factor skips the
        // division and gives 0, which is accepted, as with a convDelay of 0.
        if (f != 0 && product > maxElements / f) product = maxElements + 1;
        else product *= f;
        if (product > maxElements) break;
    }
    if (product > maxElements) {
        std::ostringstream text;
        text << "Invalid LS-EEND model metadata: " << key << " makes an array of more than " << maxElements
             << " elements";
        throw LSEENDError::initializationFailed(text.str());
    }
}

}  // namespace

std::int64_t LSEENDMetadata::nFFT() const {
    // A winLength of 400 gives 512, and 512 stays 512. Anything below 2 gives 1.
    std::int64_t n = 1;
    while (n < winLength) n *= 2;
    return n;
}

void LSEENDMetadata::validate() const {
    // The order of the checks counts: winLength is bounded before nFFT() doubles its way up to it,
    // and nHeads is known to be at least 1 before headDim() divides by it.
    requireAtLeast("chunkSize", chunkSize, 1);
    if (!(std::isfinite(frameDurationSeconds) && frameDurationSeconds > 0)) {
        refuse("frameDurationSeconds", "must be a finite number above 0", frameDurationSeconds);
    }
    requireAtLeast("maxSpeakers", maxSpeakers, 1);
    requireAtLeast("sampleRate", sampleRate, 1);
    requireAtLeast("maxNspks", maxNspks, 1);
    requireAtLeast("hopLength", hopLength, 1);
    requireAtLeast("winLength", winLength, 1);
    // Consecutive analysis windows overlap or touch.
    if (hopLength > nFFT()) refuse("hopLength", "must not exceed the FFT size", static_cast<double>(hopLength));
    requireAtLeast("nMels", nMels, 1);
    requireAtLeast("subsampling", subsampling, 1);
    // The right context, contextSize − subsampling + 1, may be negative,
    // but the window never holds fewer frames than one model frame's.
    requireAtLeast("contextSize", contextSize, subsampling / 2);
    requireAtLeast("convDelay", convDelay, 0);
    requireAtLeast("nUnits", nUnits, 1);
    requireAtLeast("nHeads", nHeads, 1);
    // With more heads than units the integer division in headDim() would give 0, and the products
    // below would pass as empty arrays.
    if (nHeads > nUnits) refuse("nHeads", "must not exceed nUnits", static_cast<double>(nHeads));
    requireAtLeast("encNLayers", encNLayers, 1);
    requireAtLeast("decNLayers", decNLayers, 1);
    requireAtLeast("convKernelSize", convKernelSize, 1);

    const std::int64_t head = headDim();
    requireElements("encNLayers", {encNLayers, nHeads, head, head});
    requireElements("convKernelSize", {encNLayers, convKernelSize, nUnits});
    requireElements("convDelay", {nUnits, 2, convDelay});
    requireElements("decNLayers", {decNLayers, maxNspks, nHeads, head, head});
    requireElements("maxSpeakers", {chunkSize, maxSpeakers});
    // Window, audio chunk, analysis and silence at the end of a stream.
    requireElements("contextSize", {2, contextSize});
    requireElements("subsampling", {chunkSize, subsampling});
    // The first factor is melFrames() written out. It may itself exceed the limit, in which case
    // maxElements / f is 0 and the check still refuses it.
    requireElements("nMels", {(chunkSize - 1) * subsampling + 2 * contextSize + 1, nMels});
    requireElements("hopLength", {subsampling, chunkSize, hopLength});
    requireElements("winLength", {nMels, nFFT()});
    requireElements("convDelay", {convDelay, subsampling});
    // Bounds the hop-sized part of the silence that the feature provider appends when draining:
    // hopLength 160, contextSize 7, convDelay 9 and subsampling 10 give 160 × 98 = 15680.
    requireElements("hopLength", {hopLength, contextSize + convDelay * subsampling + 1});
}

LSEENDMetadata LSEENDMetadata::fromConfigText(std::string_view text) {
    const json::Json parsed = json::parse(text);
    // The loop below asks each entry for its key, which only an object has.
    json::requireObject(parsed);
    json::Json object = json::Json::object();
    // When a text holds both "chunk_size" and "chunkSize", the two fall on one key and the one
    // visited last is kept.
    for (auto it = parsed.begin(); it != parsed.end(); ++it) object[camelCase(it.key())] = it.value();
    LSEENDMetadata metadata = object.get<LSEENDMetadata>();
    metadata.validate();
    return metadata;
}

LSEENDMetadata LSEENDMetadata::of(const vd::ml::Model& model) {
    const auto& entries = model.description().creatorDefinedMetadata;
    const auto config = entries.find("config");
    if (config == entries.end()) throw LSEENDError::initializationFailed("No `config` found in model metadata");
    return fromConfigText(config->second);
}

}  // namespace vd::speech
