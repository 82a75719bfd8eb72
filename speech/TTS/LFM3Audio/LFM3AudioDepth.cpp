/*
 * Chooses the twelve codes of an audio frame from one hidden vector, and turns chosen codes back
 * into a hidden vector. The random part of a frame, its codebook order and noise, is drawn
 * beforehand, so both decoders take it as plain input. LFM3AudioDepthDecoder runs three model
 * passes and samples four codebooks after each one, while LFM3AudioCoreAIDepthDecoder hands
 * schedule, noise, presence mask and sampling parameters to a single prediction. The presence
 * history supplies the repetition penalty and is only read here while a frame is decoded; frames
 * enter it through its push.
 */
#include "speech/TTS/LFM3Audio/LFM3AudioDepth.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/dsp/VectorOps.hpp"
#include "platform/ml/DataType.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioError.hpp"

namespace vd::speech {

namespace {

using namespace LFM3AudioCodes;
constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();

// A table row of half floats, read from the little-endian file bytes.
const LFM3AudioHalf* halfRow(const MappedData& table, std::int64_t row, std::int64_t width) {
    // Each value takes two bytes. There is no range test: the constructors fix the table's size
    // through requireBytes, and the caller must keep the row number inside it.
    return reinterpret_cast<const LFM3AudioHalf*>(table.data() + static_cast<std::size_t>(row * width * 2));
}

// A null mapping counts as 0 bytes, so a missing table is reported in the same way as one of the
// wrong size.
void requireBytes(const std::shared_ptr<const MappedData>& data, std::int64_t expected, const std::string& name) {
    const std::int64_t actual = data ? static_cast<std::int64_t>(data->size()) : 0;
    if (actual != expected)
        throw LFM3AudioError::invalidModel(name + " is " + std::to_string(actual) + " bytes, expected " +
                                           std::to_string(expected));
}

std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

}  // namespace

// ---- draw -------------------------------------------------------------------

LFM3AudioDepthFrame LFM3AudioDepthFrame::draw(LFM3AudioRandom& random, std::vector<float>& scratch) {
    LFM3AudioDepthFrame frame;
    for (int i = 0; i < codebooks; ++i) frame.order[static_cast<std::size_t>(i)] = i;
    // Fisher-Yates shuffle from the top: place k receives one of the places 0 to k, so the order
    // stays a permutation and each codebook is decoded exactly once.
    for (int k = codebooks - 1; k >= 1; --k) {
        const auto j = static_cast<int>(random.next() % static_cast<std::uint64_t>(k + 1));
        if (j != k) std::swap(frame.order[static_cast<std::size_t>(k)], frame.order[static_cast<std::size_t>(j)]);
    }
    if (scratch.size() != static_cast<std::size_t>(tableRows))
        scratch.assign(static_cast<std::size_t>(tableRows), 0.0f);
    constexpr float kScale = 0x1.0p-24f;
    // One 64-bit draw gives two 24-bit fractions, from bits 40 to 63 and bits 16 to 39; 24 bits
    // are what a float's significand can hold. Filling in pairs needs an even tableRows.
    for (std::size_t i = 0; i < scratch.size(); i += 2) {
        const std::uint64_t z = random.next();
        scratch[i] = (static_cast<float>(z >> 40) + 0.5f) * kScale;
        scratch[i + 1] = (static_cast<float>((z >> 16) & 0xFFFFFFu) + 0.5f) * kScale;
    }
    // Makes Gumbel noise from uniform values; u = 0.5 gives about 0.37. Adding it to the scores
    // and taking the largest draws a code with its softmax probability, so decoding needs no
    // further random numbers.
    for (auto& u : scratch) u = -std::log(-std::log(u));
    frame.noise.resize(scratch.size());
    vd::ml::floatToHalf(scratch.data(), frame.noise.data(), scratch.size());
    return frame;
}

// A 3 by 12 table, one row per pass, with a 1 at each codebook decoded in that pass. If order[5]
// is 9, then i = 5 falls in row 1 and sets index 12 + 9 = 21.
std::array<LFM3AudioHalf, 36> LFM3AudioDepthFrame::schedule() const {
    std::array<LFM3AudioHalf, 36> out{};
    const LFM3AudioHalf one = vd::ml::floatToHalf(1.0f);
    for (int i = 0; i < codebooks; ++i)
        out[static_cast<std::size_t>((i / 4) * codebooks + order[static_cast<std::size_t>(i)])] = one;
    return out;
}

// ---- presence history -------------------------------------------------------

LFM3AudioPresenceHistory::LFM3AudioPresenceHistory(int window)
    : window_(window), counts_(static_cast<std::size_t>(tableRows), 0) {}

// Keeps a count per codebook entry over the last window_ frames, so that a lookup need not search
// the ring. Codes index the counts directly and must lie in 0 to entries - 1. With a window of 0
// or less nothing is recorded, the counts stay 0 and no code is penalised.
void LFM3AudioPresenceHistory::push(const LFM3AudioFrameCodes& codes) {
    if (window_ <= 0) return;
    const auto entry = [](int codebook, std::int32_t code) {
        return static_cast<std::size_t>(codebook * entries + code);
    };
    // Once the ring is full, head_ marks the oldest frame, whose counts must be taken back before
    // it is overwritten. With a window of 2, frames A, B, C leave C in A's place and head_ at B.
    if (ring_.size() >= static_cast<std::size_t>(window_)) {
        for (int i = 0; i < codebooks; ++i) --counts_[entry(i, ring_[head_][static_cast<std::size_t>(i)])];
        ring_[head_] = codes;
        head_ = (head_ + 1) % static_cast<std::size_t>(window_);
    } else {
        ring_.push_back(codes);
    }
    for (int i = 0; i < codebooks; ++i) ++counts_[entry(i, codes[static_cast<std::size_t>(i)])];
}

void LFM3AudioPresenceHistory::mask(std::vector<LFM3AudioHalf>& out) const {
    const LFM3AudioHalf one = vd::ml::floatToHalf(1.0f);
    out.resize(counts_.size());
    // Records presence, not frequency: a code seen three times gives the same 1 as a code seen
    // once.
    for (std::size_t i = 0; i < counts_.size(); ++i) out[i] = counts_[i] > 0 ? one : LFM3AudioHalf{0};
}

std::vector<LFM3AudioHalf> LFM3AudioPresenceHistory::mask() const {
    std::vector<LFM3AudioHalf> out;
    mask(out);
    return out;
}

// ---- codebook embedding -----------------------------------------------------

LFM3AudioCodebookEmbedding::LFM3AudioCodebookEmbedding(std::shared_ptr<const MappedData> table)
    : table_(std::move(table)) {
    requireBytes(table_, tableBytes, "codebook_embedding.f16.bin");
}

// Adds one table row per codebook. The sum is kept in float and rounded to half once at the end,
// so rounding errors do not build up over the twelve additions. The end-of-audio code is accepted
// here as well as the ordinary codes.
std::vector<LFM3AudioHalf> LFM3AudioCodebookEmbedding::embed(const LFM3AudioFrameCodes& codes) const {
    std::array<float, hidden> sum{};
    std::array<float, hidden> row{};
    for (int i = 0; i < codebooks; ++i) {
        const auto code = codes[static_cast<std::size_t>(i)];
        if (code < 0 || code > endOfAudio)
            throw LFM3AudioError::processingFailed("depth decoder code " + std::to_string(code) + " out of range");
        vd::ml::halfToFloat(halfRow(*table_, i * entries + code, hidden), row.data(), hidden);
        for (int k = 0; k < hidden; ++k) sum[static_cast<std::size_t>(k)] += row[static_cast<std::size_t>(k)];
    }
    std::vector<LFM3AudioHalf> out(hidden);
    vd::ml::floatToHalf(sum.data(), out.data(), hidden);
    return out;
}

// ---- Core ML depth decoder --------------------------------------------------

LFM3AudioDepthDecoder::LFM3AudioDepthDecoder(std::shared_ptr<vd::ml::Model> depthIn,
                                             std::shared_ptr<vd::ml::Model> depthPass,
                                             std::shared_ptr<const MappedData> tables, LFM3AudioSpeechSampling sampling)
    : depthIn_(std::move(depthIn)),
      depthPass_(std::move(depthPass)),
      tables_(std::move(tables)),
      sampling_(sampling),
      row_(entries, 0.0f),
      selection_(entries, 0.0f),
      widened_(entries, 0.0f) {
    if (!depthIn_ || !depthPass_) throw LFM3AudioError::modelNotFound("coreml/DepthDecoder-fp16.mlmodelc");
    requireBytes(tables_, tableBytes, "depth_tables.f16.bin");
    const auto inArrays = LFM3AudioArrays::zeroInputs(depthIn_->description());
    // hidden_ and slots_ are taken from the same array maps that the providers are built on, and
    // depthInput_ and logits_ from the output backings. frame() relies on this: it writes and
    // reads the arrays directly and passes only providers and options to predict.
    hidden_ = LFM3AudioArrays::require(inArrays, "h");
    inInputs_ = std::make_unique<LFM3AudioInputs>(inArrays);
    inOptions_.outputBackings = LFM3AudioArrays::outputBackings(depthIn_->description());
    depthInput_ = LFM3AudioArrays::require(inOptions_.outputBackings, "din");
    const auto passArrays = LFM3AudioArrays::zeroInputs(depthPass_->description());
    slots_ = LFM3AudioArrays::require(passArrays, "slots");
    passInputs_ = std::make_unique<LFM3AudioInputs>(passArrays);
    passOptions_.outputBackings = LFM3AudioArrays::outputBackings(depthPass_->description());
    logits_ = LFM3AudioArrays::require(passOptions_.outputBackings, "logits");
    // The arrays are read and written as packed half floats.
    const auto packedHalf = [](const vd::ml::MultiArray& a) {
        return a.dataType() == vd::ml::DataType::float16 && a.isContiguous();
    };
    if (hidden_->count() != hidden || depthInput_->count() != codebooks * slotWidth ||
        slots_->count() != depthInput_->count() || logits_->count() != tableRows || !packedHalf(*hidden_) ||
        !packedHalf(*depthInput_) || !packedHalf(*slots_) || !packedHalf(*logits_))
        throw LFM3AudioError::invalidModel("unexpected depth decoder shapes");
}

LFM3AudioDepthDecoder::~LFM3AudioDepthDecoder() = default;

// Quickselect in descending order. It reorders values, so callers pass a copy, and the values must
// hold no NaN, which would upset the comparisons. A k below 2 gives the largest value and a k
// above count the smallest; {3, 9, 5} with k = 2 gives 5.
float LFM3AudioDepthDecoder::kthLargest(float* values, std::int64_t count, std::int64_t k) {
    if (count < 1) return kMinusInfinity;
    const std::int64_t t = k < 2 ? 0 : std::min(count, k) - 1;
    std::int64_t lo = 0;
    std::int64_t hi = count - 1;
    while (lo < hi) {
        const float pivot = values[lo + (hi - lo) / 2];
        std::int64_t i = lo;
        std::int64_t j = hi;
        do {
            while (values[i] > pivot) ++i;
            while (values[j] < pivot) --j;
            if (i <= j) {
                std::swap(values[i], values[j]);
                ++i;
                --j;
            }
        } while (j >= i);
        // Places lo to j now hold values no smaller than the pivot, and places i to hi values no
        // larger. If t lies between the two parts, it holds the pivot itself and the search is
        // over.
        if (j < t) {
            if (t < i) break;
            lo = i;
        } else {
            hi = j;
        }
    }
    return values[t];
}

// Penalises, scales, applies the top-k cut and picks the largest score plus noise. Both row and
// selection are scratch space for entries floats, and their contents are overwritten.
int LFM3AudioDepthDecoder::pick(const float* logits, const LFM3AudioHalf* noise, const std::int32_t* counts,
                                const LFM3AudioSpeechSampling& sampling, float* row, float* selection) {
    const float T = sampling.temperature;
    const float P = sampling.penalty;
    const float s = T == 0 ? 1.0f : 1.0f / T;
    for (int j = 0; j < entries; ++j) {
        float x = logits[j];
        // Dividing a negative logit would raise it, so the sign decides the operation. With a
        // penalty of 1.2, 6 becomes 5 and -2 becomes -2.4; a temperature of 0.8 then scales these
        // to 6.25 and -3.
        if (P != 1 && counts[j] >= 1) x = x >= 0 ? x / P : x * P;
        const float scaled = s * x;
        // A NaN or infinite score never wins: it is out of the running.
        row[j] = std::isfinite(scaled) ? scaled : kMinusInfinity;
    }
    // Temperature 0 is greedy: the noise and the top-k limit play no part. If no score is finite,
    // the answer is code 0.
    if (T == 0) {
        if (std::none_of(row, row + entries, [](float v) { return std::isfinite(v); })) return 0;
        return static_cast<int>(vd::dsp::maxIndex(row, entries));
    }
    float threshold = kMinusInfinity;
    // A limit outside 1 to entries - 1 leaves the threshold at minus infinity, so nothing is cut.
    // The selection runs on a copy because row must keep its order: there the index is the code.
    if (sampling.topK >= 1 && sampling.topK <= entries - 1) {
        std::copy_n(row, entries, selection);
        threshold = kthLargest(selection, entries, sampling.topK);
    }
    float best = kMinusInfinity;
    int code = 0;
    for (int j = 0; j < entries; ++j) {
        // Scores equal to the threshold stay in, so ties can leave more than topK candidates.
        if (!(row[j] >= threshold)) continue;
        const float score = row[j] + vd::ml::halfToFloat(noise[j]);
        // The strict comparison keeps the lowest code on a tie and never accepts minus infinity;
        // if nothing qualifies, code 0 is returned.
        if (score > best) {
            best = score;
            code = j;
        }
    }
    return code;
}

// Calls share the model arrays and the scratch buffers without a lock, so they must not overlap.
// The first model runs once per frame and the second once per pass, each pass seeing the codes
// chosen in the passes before it.
LFM3AudioFrameCodes LFM3AudioDepthDecoder::frame(const std::vector<LFM3AudioHalf>& hidden,
                                                 const LFM3AudioDepthFrame& frame,
                                                 const LFM3AudioPresenceHistory& history) {
    if (hidden.size() != static_cast<std::size_t>(LFM3AudioCodes::hidden))
        throw LFM3AudioError::processingFailed("depth decoder hidden size " + std::to_string(hidden.size()));
    if (frame.noise.size() != static_cast<std::size_t>(tableRows))
        throw LFM3AudioError::processingFailed("depth decoder noise size " + std::to_string(frame.noise.size()));
    std::copy(hidden.begin(), hidden.end(), hidden_->dataAs<LFM3AudioHalf>());
    depthIn_->predict(*inInputs_, inOptions_);

    LFM3AudioFrameCodes codes{};
    std::array<bool, codebooks> decided{};
    const auto* base = depthInput_->dataAs<const LFM3AudioHalf>();
    auto* slots = slots_->dataAs<LFM3AudioHalf>();
    std::array<float, slotWidth> a{};
    std::array<float, slotWidth> b{};
    for (int pass = 0; pass < 3; ++pass) {
        for (int i = 0; i < codebooks; ++i) {
            // A decided codebook adds the table row of its code; an undecided one adds the extra
            // row after the last code row. Four codebooks are decided in the second pass and eight
            // in the third.
            const std::int64_t tableRow =
                decided[static_cast<std::size_t>(i)] ? i * entries + codes[static_cast<std::size_t>(i)] : tableRows;
            // Each pass starts again from the first model's output, so the row for an undecided
            // codebook does not remain in the slot once its code is known.
            vd::ml::halfToFloat(base + i * slotWidth, a.data(), slotWidth);
            vd::ml::halfToFloat(halfRow(*tables_, tableRow, slotWidth), b.data(), slotWidth);
            for (int k = 0; k < slotWidth; ++k) a[static_cast<std::size_t>(k)] += b[static_cast<std::size_t>(k)];
            vd::ml::floatToHalf(a.data(), slots + i * slotWidth, slotWidth);
        }
        depthPass_->predict(*passInputs_, passOptions_);
        const auto* logits = logits_->dataAs<const LFM3AudioHalf>();
        // These four codebooks are read from the same logits and do not influence one another;
        // decided takes effect only when the next pass fills the slots. In pass 2, m = 1 takes
        // order[9].
        for (int m = 0; m < 4; ++m) {
            const int n = frame.order[static_cast<std::size_t>(4 * pass + m)];
            vd::ml::halfToFloat(logits + n * entries, widened_.data(), entries);
            std::array<std::int32_t, entries> counts{};
            // The counts cover frames already pushed to the history, not the codes chosen so far
            // in this frame.
            for (int j = 0; j < entries; ++j) counts[static_cast<std::size_t>(j)] = history.count(n * entries + j);
            // Noise is laid out by codebook number, not by decoding order, so the offset uses n.
            codes[static_cast<std::size_t>(n)] = pick(widened_.data(), frame.noise.data() + n * entries, counts.data(),
                                                      sampling_, row_.data(), selection_.data());
            decided[static_cast<std::size_t>(n)] = true;
        }
    }
    return codes;
}

// ---- Core AI depth decoder --------------------------------------------------

namespace {

std::shared_ptr<vd::ml::Model> openDepthFrame(const std::filesystem::path& bundle) {
    vd::ml::ModelConfiguration configuration;
    configuration.functionName = "depth_frame";
    configuration.computeUnits = vd::ml::ComputeUnits::cpuAndGPU;
    try {
        return vd::ml::loadModel(bundle, configuration);
    } catch (const vd::ml::ModelError& e) {
        // Only a missing function goes on to the explanatory error below; other load failures pass
        // through unchanged. The test depends on the wording of the loader's message.
        if (e.code() != vd::ml::ModelErrorCode::notFound ||
            std::string(e.what()).find("has no function") == std::string::npos)
            throw;
    }
    std::vector<std::string> names;
    // This second load serves only to list the functions the bundle does have. If it fails too,
    // the list stays empty and the error is still thrown.
    try {
        vd::ml::ModelConfiguration plain;
        plain.computeUnits = vd::ml::ComputeUnits::cpuAndGPU;
        names = vd::ml::loadModel(bundle, plain)->description().functionNames;
    } catch (const std::exception&) {
        // A bundle with no default function lists nothing.
    }
    std::string list;
    for (const auto& name : names) list += (list.empty() ? "\"" : ", \"") + name + "\"";
    throw LFM3AudioError::invalidModel("Core AI depth bundle has no `depth_frame` ([" + list + "])");
}

}  // namespace

LFM3AudioCoreAIDepthDecoder::LFM3AudioCoreAIDepthDecoder(const std::filesystem::path& bundle,
                                                         const LFM3AudioSpeechSampling& sampling)
    : function_(openDepthFrame(bundle)) {
    const auto& description = function_->description();
    for (const char* name : {"h", "sched", "noise", "present", "params"}) {
        // Checked here so that array() can use each shape without testing it, and so that an
        // unsuitable bundle fails on opening, not at the first frame.
        const auto* input = description.input(name);
        if (!input || !input->shape)
            throw LFM3AudioError::invalidModel(std::string("Core AI depth_frame input ") + name);
        descriptors_[name] = *input;
    }
    const auto* codes = description.output("codes");
    if (!codes || !codes->shape) throw LFM3AudioError::invalidModel("Core AI depth_frame output codes");
    descriptors_["codes"] = *codes;
    // Temperature 0 is sent as an infinite inverse, which also avoids the division by zero. The
    // top-k setting goes in as an on or off value, so the limit itself does not reach the model:
    // temperature 0.8 with topK 50 gives 1.25 and 1 in the first and third places.
    const float inverse =
        sampling.temperature == 0 ? std::numeric_limits<float>::infinity() : 1.0f / sampling.temperature;
    params_ = {vd::ml::floatToHalf(inverse), vd::ml::floatToHalf(sampling.penalty),
               vd::ml::floatToHalf(sampling.topK > 0 ? 1.0f : 0.0f), vd::ml::floatToHalf(1.0f)};
}

LFM3AudioCoreAIDepthDecoder::~LFM3AudioCoreAIDepthDecoder() = default;

// Copies packed half floats into a new array of the type and shape the model declares. The count
// must equal the product of the dimensions, which keeps the copy within both buffers. An empty
// shape stands for a single value and becomes an array of one.
vd::ml::MultiArray LFM3AudioCoreAIDepthDecoder::array(const std::string& name, const LFM3AudioHalf* values,
                                                      std::size_t count) const {
    const auto found = descriptors_.find(name);
    if (found == descriptors_.end()) throw LFM3AudioError::invalidModel("input " + name);
    const auto& shape = *found->second.shape;
    const auto refuse = [&] {
        return LFM3AudioError::processingFailed("depth_frame " + name + ": " + std::to_string(count) +
                                                " values for shape " + shapeText(shape));
    };
    std::int64_t product = 1;
    for (const auto d : shape) {
        // Refusing dimensions below 1 also keeps the division by width further down from dividing
        // by zero.
        if (d < 1) throw refuse();
        product *= d;
    }
    if (shape.size() > 2 || product != static_cast<std::int64_t>(count)) throw refuse();
    const auto type =
        found->second.dataType == vd::ml::DataType::float32 ? vd::ml::DataType::float32 : vd::ml::DataType::float16;
    vd::ml::MultiArray array(shape.empty() ? std::vector<std::int64_t>{1} : shape, type);
    const std::int64_t width = shape.empty() ? 1 : shape.back();
    const std::int64_t rows = product / width;
    // Rows of a two-dimensional array may be padded, so each starts at a multiple of the array's
    // own stride, while the source stays packed. A shape of 3 by 12 is copied as three rows of 12
    // values.
    const std::int64_t stride = shape.size() == 2 ? array.strides().front() : width;
    for (std::int64_t r = 0; r < rows; ++r) {
        const auto* source = values + r * width;
        if (type == vd::ml::DataType::float16) {
            std::copy_n(source, width, array.dataAs<LFM3AudioHalf>() + r * stride);
        } else {
            vd::ml::halfToFloat(source, array.dataAs<float>() + r * stride, static_cast<std::size_t>(width));
        }
    }
    return array;
}

LFM3AudioFrameCodes LFM3AudioCoreAIDepthDecoder::frame(const std::vector<LFM3AudioHalf>& hidden,
                                                       const LFM3AudioDepthFrame& frame,
                                                       const std::vector<LFM3AudioHalf>& present) {
    // Held to the end of the call, so predictions on the shared function run one after another.
    std::lock_guard lock(mutex_);
    const auto schedule = frame.schedule();
    vd::ml::DictionaryFeatureProvider inputs;
    // A hidden vector, noise or presence mask of the wrong size is refused by array() before the
    // model runs.
    inputs.set("h", array("h", hidden.data(), hidden.size()));
    inputs.set("sched", array("sched", schedule.data(), schedule.size()));
    inputs.set("noise", array("noise", frame.noise.data(), frame.noise.size()));
    inputs.set("present", array("present", present.data(), present.size()));
    inputs.set("params", array("params", params_.data(), params_.size()));
    if (!descriptors_.contains("codes")) throw LFM3AudioError::invalidModel("codes");
    const auto out = function_->predict(inputs);
    const auto codes = out.multiArray("codes");
    // A larger output is accepted and only its first twelve values are read, in codebook order.
    if (!codes || codes->count() < codebooks) throw LFM3AudioError::invalidModel("codes");
    LFM3AudioFrameCodes result{};
    for (int i = 0; i < codebooks; ++i) result[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(codes->get(i));
    return result;
}

}  // namespace vd::speech
