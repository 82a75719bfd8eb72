/*
 * Runs the language-model backbone from one bundle whose three functions work on a single state
 * object. Construction opens and checks the functions, then makes the state; each feed turns its
 * rows into half-precision embeddings, sends them through run() in order and reads the last row's
 * output as a token or a hidden vector. The state and offset_ describe the same context and must
 * move together: run() advances both, reset() renews both. run() takes no hold itself and relies
 * on feed() having one.
 */
#include "speech/ASR/LFM3Audio/LFM3AudioCoreAIBackbone.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>

#include "platform/dsp/VectorOps.hpp"
#include "platform/ml/DataType.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioError.hpp"

namespace vd::speech {

namespace {

using vd::ml::ModelError;
using vd::ml::ModelErrorCode;

LFM3AudioError contractBroken() { return LFM3AudioError::invalidModel("unexpected Core AI LM bundle contract"); }

// A function of the bundle; an absent one is none.
std::shared_ptr<vd::ml::Model> openFunction(const std::filesystem::path& bundle, const std::string& name) {
    vd::ml::ModelConfiguration configuration;
    configuration.functionName = name;
    configuration.computeUnits = vd::ml::ComputeUnits::cpuAndGPU;
    try {
        return vd::ml::loadModel(bundle, configuration);
    } catch (const ModelError& e) {
        // Only a notFound error whose text says the function is missing becomes null; other errors
        // pass through. The match depends on the model layer's wording: with a changed message, a
        // missing function would surface as a ModelError instead of the constructor's own errors.
        if (e.code() == ModelErrorCode::notFound && std::string(e.what()).find("has no function") != std::string::npos)
            return nullptr;
        throw;
    }
}

bool isArray(const vd::ml::FeatureDescription* feature) {
    return feature && feature->shape && !feature->shape->empty();
}

// A session with the bundle's states: released however a run ends.
class StatesHeld {
public:
    explicit StatesHeld(std::atomic<bool>& inUse) : inUse_(inUse) {
        // exchange() tests and takes the flag in one step. If it was already set, the constructor
        // throws, so this object's destructor never runs and the flag stays set for its holder.
        if (inUse_.exchange(true)) throw LFM3AudioError::processingFailed("Core AI states in use");
    }
    ~StatesHeld() { inUse_.store(false); }
    StatesHeld(const StatesHeld&) = delete;
    StatesHeld& operator=(const StatesHeld&) = delete;

private:
    std::atomic<bool>& inUse_;
};

}  // namespace

// CoreAIStorage has no default constructor, hence the null starts, replaced once the checks pass.
// A chunk below 1 is raised to 1, since feed() steps by it and would otherwise not advance.
LFM3AudioCoreAIBackbone::LFM3AudioCoreAIBackbone(const std::filesystem::path& bundle, LFM3AudioEmbeddingTable embedding,
                                                 std::int64_t cacheLength, std::int64_t chunk)
    : main_(nullptr),
      prefill_(nullptr),
      hidden_(nullptr),
      embedding_(std::move(embedding)),
      chunk_(std::max<std::int64_t>(chunk, 1)),
      cacheLength_(cacheLength),
      states_(nullptr) {
    auto main = openFunction(bundle, "main");
    if (!main) throw contractBroken();
    const auto& description = main->description();
    if (description.inputs.size() < 2 || description.inputs[0].name != "inputs_embeds" ||
        !isArray(&description.inputs[0]) || !isArray(&description.inputs[1]) || !isArray(description.output("logits")))
        throw contractBroken();
    std::set<std::string> stateNames;
    for (const auto& state : description.states) stateNames.insert(state.name);
    // The set comparison proves the three names; the count rules out an extra state with a
    // repeated name.
    if (description.states.size() != 3 || stateNames != std::set<std::string>{"keyCache", "valueCache", "convStates"})
        throw contractBroken();
    auto hidden = openFunction(bundle, "hidden");
    if (!hidden || !isArray(hidden->description().output("hidden"))) throw contractBroken();
    auto prefill = openFunction(bundle, "prefill");
    if (!prefill) {
        std::string names;
        for (const auto& name : description.functionNames) names += (names.empty() ? "\"" : ", \"") + name + "\"";
        throw LFM3AudioError::invalidModel("Core AI bundle has no `prefill` function ([" + names + "])");
    }

    positionsName_ = description.inputs[1].name;
    const auto& embeds = *description.inputs[0].shape;
    // A last dimension that is not positive gives no usable width, so 2048 is taken; the
    // vocabulary falls back to the embedding table's in the same way.
    hiddenSize_ = embeds.back() > 0 ? embeds.back() : 2048;
    const auto& logits = *description.output("logits")->shape;
    vocab_ = logits.back() > 0 ? logits.back() : embedding_.vocab();
    if (embedding_.hidden() != hiddenSize_)
        throw LFM3AudioError::invalidModel("Core AI hidden size " + std::to_string(hiddenSize_) + " != embedding " +
                                           std::to_string(embedding_.hidden()));
    // Every flexible dimension of the three states is the context's length;
    // the sibling functions accept the state main makes.
    states_.wrappedValue = main->makeState(cacheLength_);
    logits_.assign(static_cast<std::size_t>(vocab_), 0.0f);
    main_.wrappedValue = std::move(main);
    prefill_.wrappedValue = std::move(prefill);
    hidden_.wrappedValue = std::move(hidden);
}

LFM3AudioCoreAIBackbone::~LFM3AudioCoreAIBackbone() = default;

void LFM3AudioCoreAIBackbone::reset() {
    StatesHeld held(statesInUse_);
    // The new state is made first: if that throws, the old state and offset_ still match.
    states_.wrappedValue = main_.wrappedValue->makeState(cacheLength_);
    offset_ = 0;
}

void LFM3AudioCoreAIBackbone::prepare(std::int64_t) {}

vd::ml::DictionaryFeatureProvider LFM3AudioCoreAIBackbone::run(vd::ml::Model& function, const std::string& name,
                                                               const std::vector<LFM3AudioHalf>& rows, std::int64_t lo,
                                                               std::int64_t hi) {
    // lo and hi index the feed's buffer, while positions cover the whole context: with offset_ 10
    // and four rows, the embeddings are {1, 4, hiddenSize_} and the positions {1, 14}, holding 0
    // to 13.
    const std::int64_t n = hi - lo;
    const std::int64_t total = offset_ + n;
    vd::ml::MultiArray embeddings({1, n, hiddenSize_}, vd::ml::DataType::float16);
    std::copy_n(rows.begin() + lo * hiddenSize_, n * hiddenSize_, embeddings.dataAs<LFM3AudioHalf>());
    vd::ml::MultiArray positions({1, total}, vd::ml::DataType::int32);
    std::iota(positions.dataAs<std::int32_t>(), positions.dataAs<std::int32_t>() + total, 0);
    vd::ml::DictionaryFeatureProvider inputs;
    inputs.set("inputs_embeds", embeddings);
    inputs.set(positionsName_, positions);
    runs_.push_back({name, n, total});
    auto result = function.predict(inputs, *states_.wrappedValue);
    // Advances only after predict() returns, so a run that throws is not counted, though earlier
    // ranges of the same feed stay counted.
    offset_ = total;
    return result;
}

LFM3AudioFeedResult LFM3AudioCoreAIBackbone::feed(const LFM3AudioRows& rows, const LFM3AudioWant& want) {
    const std::int64_t count = lfm3AudioRowCount(rows, hiddenSize_);
    // Filling the context exactly is allowed: with length 4096 and offset 4090, 6 rows pass and 7
    // throw. A feed refused here leaves the previous lastRuns() list in place.
    if (offset_ + count > cacheLength_) throw LFM3AudioError::contextFull(offset_ + count, cacheLength_);
    StatesHeld held(statesInUse_);
    runs_.clear();
    std::vector<LFM3AudioHalf> buffer(static_cast<std::size_t>(count * hiddenSize_), 0);
    lfm3AudioWriteRows(rows, embedding_, buffer.data());

    // The last row is kept back for main or hidden. Ten rows with chunk 4 give prefill the ranges
    // [0, 4), [4, 8) and [8, 9), then row 9 runs alone; a single row skips prefill.
    for (std::int64_t lo = 0; lo < count - 1; lo += chunk_)
        run(*prefill_.wrappedValue, "prefill", buffer, lo, std::min(lo + chunk_, count - 1));

    LFM3AudioFeedResult result;
    if (const auto* token = std::get_if<LFM3AudioWant::Token>(&want.value)) {
        const auto out = run(*main_.wrappedValue, "main", buffer, count - 1, count);
        const auto logits = out.multiArray("logits");
        if (!logits) throw LFM3AudioError::processingFailed("Core AI logits output");
        // logits_ is reused between feeds, so every slot is rewritten: ids beyond a short output
        // get negative infinity rather than keeping an old value.
        const std::int64_t available = std::min<std::int64_t>(logits->count(), vocab_);
        for (std::int64_t i = 0; i < vocab_; ++i) {
            const float value =
                i < available ? static_cast<float>(logits->get(i)) : -std::numeric_limits<float>::infinity();
            // NaN is never the greedy choice.
            logits_[static_cast<std::size_t>(i)] = std::isnan(value) ? -std::numeric_limits<float>::infinity() : value;
        }
        for (const auto id : token->suppress)
            if (id >= 0 && id < vocab_) logits_[static_cast<std::size_t>(id)] = -std::numeric_limits<float>::infinity();
        result.token = static_cast<std::int32_t>(vd::dsp::maxIndex(logits_.data(), logits_.size()));
    } else {
        const auto out = run(*hidden_.wrappedValue, "hidden", buffer, count - 1, count);
        const auto hidden = out.multiArray("hidden");
        if (!hidden || hidden->count() < hiddenSize_) throw LFM3AudioError::processingFailed("Core AI hidden output");
        // -1 marks that no token was chosen; the vector takes the first hiddenSize_ values,
        // narrowed to half precision.
        result.token = -1;
        result.hidden.resize(static_cast<std::size_t>(hiddenSize_));
        for (std::int64_t i = 0; i < hiddenSize_; ++i)
            result.hidden[static_cast<std::size_t>(i)] = vd::ml::floatToHalf(static_cast<float>(hidden->get(i)));
    }
    return result;
}

}  // namespace vd::speech
