// The interpreter of Core ML programs behind vd::ml::Model: a program is
// read, checked and prepared once at load (names resolved to slots,
// constants and compressed weights expanded, every operation matched to
// its kernel, values released after their last use: Planner.cpp); a
// prediction then runs the prepared steps in order on the caller's thread.
//
// Weights and memory. The weight file is mapped, never read whole. float32
// records are used in place, as views of the mapping, and so are large
// float16 records that only linear layers, matmuls and recurrent layers
// read: those kernels read float16 as stored (MilProducts.cpp), so a
// float16 program is resident at about its file's size and loads without
// copying. A float16
// constant any other kernel reads is widened once, here. Palettized,
// blockwise-quantized, affine-quantized and sparse weights are decoded
// straight from their stored bytes into their tensor; the pages of every
// record copied out so are given back once the program is prepared.

#include "platform/ml/interpreter/MilModel.hpp"
#include "platform/ml/interpreter/Plan.hpp"

#include "platform/ml/kernels/BufferPool.hpp"
#include "platform/ml/format/MilBlob.hpp"
#include "platform/ml/interpreter/MilFaults.hpp"
#include "platform/ml/interpreter/MilRuntime.hpp"
#include "platform/ml/format/ModelMetadata.hpp"
#include "platform/ml/kernels/RuntimeThreads.hpp"
#include "platform/ml/interpreter/TensorFeatures.hpp"
#include "platform/ml/kernels/TorchThreads.hpp"

#include <c10/core/InferenceMode.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <atomic>
#include <set>
#include <unordered_map>

namespace vd::ml::detail {

namespace fs = std::filesystem;
using namespace vd::ml::mil;

namespace {

// ---- running --------------------------------------------------------------------

std::string shapeWords(at::IntArrayRef shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

}  // namespace

void checkDeclared(const Plan& plan, const Step& step, const std::vector<RValue>& outputs, bool atLoad) {
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const auto& declared = step.op->outputs[i].type;
        const auto& value = outputs[i];
        if (value.kind == RValue::Kind::none) kernelFail("gave no value for its result " + step.op->outputs[i].name);
        if (!declared.isTensor() || !declared.shape || !value.isTensor()) continue;
        const auto& shape = *declared.shape;
        const auto sizes = value.sizes();
        bool matches = shape.size() == sizes.size();
        for (std::size_t d = 0; matches && d < shape.size(); ++d) matches = shape[d] < 0 || shape[d] == sizes[d];
        if (!matches) {
            std::string declaredText = "[";
            for (std::size_t d = 0; d < shape.size(); ++d)
                declaredText += (d ? ", " : "") + (shape[d] < 0 ? std::string("?") : std::to_string(shape[d]));
            kernelFail("computed " + step.op->outputs[i].name + " of shape " + shapeWords(sizes) +
                       " where its type declares " + declaredText + "]");
        }
        (void)plan;
        (void)atLoad;
    }
}

namespace {
void runSteps(const Plan& plan, const PlanBlock& block, Frame& frame);
}  // namespace

std::vector<RValue> StepContext::runBlock(std::size_t index, const std::vector<RValue>& inputs) {
    if (index >= step_.blocks.size()) kernelFail("has no such block");
    const auto& block = *step_.blocks[index];
    if (inputs.size() != block.inputs.size()) kernelFail("gives a block another number of values than it takes");
    for (std::size_t i = 0; i < inputs.size(); ++i) frame_.slots[static_cast<std::size_t>(block.inputs[i])] = inputs[i];
    runSteps(plan_, block, frame_);
    std::vector<RValue> results;
    for (const auto& ref : block.outputs)
        results.push_back(ref.constant ? plan_.constants[static_cast<std::size_t>(ref.index)]
                                       : frame_.slots[static_cast<std::size_t>(ref.index)]);
    return results;
}

namespace {

struct StepFailure {
    std::string what;
    int line;
};

// RUN's result; what it throws becomes a StepFailure naming NAMED, the
// step the program's text shows for it.
template <typename Run>
auto asStep(const Step& named, Run&& run) -> decltype(run()) {
    try {
        return run();
    } catch (const KernelError& e) {
        throw StepFailure{named.op->type + " " + e.what, named.op->line};
    } catch (const StepFailure&) {
        throw;
    } catch (const c10::Error& e) {
        throw StepFailure{named.op->type + ": " + std::string(e.what_without_backtrace()).substr(0, 300),
                          named.op->line};
    } catch (const std::exception& e) {
        throw StepFailure{named.op->type + ": " + std::string(e.what()).substr(0, 300), named.op->line};
    }
}

// Lets go of what the steps FIRST to LAST of BLOCK were the last to read.
void releaseAfter(const PlanBlock& block, std::size_t first, std::size_t last, Frame& frame) {
    for (std::size_t i = first; i <= last; ++i)
        for (const int slot : block.steps[i].release) frame.slots[static_cast<std::size_t>(slot)] = RValue();
}

// Runs STEP and the two after it as one (Step::convolvesThrough); false
// when the convolutions are not of that kind, nothing having run.
bool runConvolutionBands(const Plan& plan, const Step& step, const Step* mask, const Step& last, Frame& frame);
// Runs the two stages at INDEX and the mul between them as one
// (Step::chainsTwoStages): the index of the last step run, or INDEX when
// they are not of that kind, nothing having run.
std::size_t runTwoStages(const Plan& plan, const PlanBlock& block, std::size_t index, Frame& frame);
// Runs the linear STEP at INDEX and the steps its product finishes as one
// (Step::finishes); false when they are not of that kind, nothing having
// run.
bool runFinishedProduct(const Plan& plan, const PlanBlock& block, std::size_t index, Frame& frame);
// Runs the convolution STEP at INDEX and the gated unit after it as one
// (Step::gates); false when they are not of that kind, nothing having run.
bool runGatedUnit(const Plan& plan, const PlanBlock& block, std::size_t index, Frame& frame);
// Runs the matmul STEP at INDEX, the relative shift after it and the first
// ADDS of the adds after that as one (Step::shiftsPositions); false when they
// are not of that kind, nothing having run.
bool runShiftedPositions(const Plan& plan, const PlanBlock& block, std::size_t index, Frame& frame,
                         std::size_t adds);

void runSteps(const Plan& plan, const PlanBlock& block, Frame& frame) {
    // Products of one input, one after another, pack its rows once.
    std::optional<SharedProductInput> sharedInput;
    std::size_t sharedUntil = 0;  // the step that reads the shared input last
    for (std::size_t index = 0; index < block.steps.size(); ++index) {
        const auto& step = block.steps[index];
        if (sharedInput && index > sharedUntil) sharedInput.reset();
        if (step.sharesInputWithNext) {
            if (!sharedInput) sharedInput.emplace();
            sharedUntil = index + 1 + static_cast<std::size_t>(std::max(step.finishes, step.gates));
        }
        // A dictation goes ahead of a background prediction whose caller
        // said what it holds: here, between operations, it waits for it.
        if (const auto& hooks = makeWayHooks(); hooks.makeWay) hooks.makeWay();
        if (step.chainsTwoStages) {
            const std::size_t last = runTwoStages(plan, block, index, frame);
            if (last > index) {
                releaseAfter(block, index, last, frame);
                index = last;
                continue;
            }
        }
        if (const std::size_t span = step.masksThrough ? 3 : 2;
            step.convolvesThrough && index + span < block.steps.size() &&
            runConvolutionBands(plan, step, step.masksThrough ? &block.steps[index + 1] : nullptr,
                                block.steps[index + span], frame)) {
            releaseAfter(block, index, index + span, frame);
            index += span;
            continue;
        }
        if (step.shiftsPositions && index + 5 + step.shiftAddOther.size() < block.steps.size()) {
            // With every add it is followed by, or fewer where an add's
            // value is not of the kind (a mask of more dimensions than the
            // scores).
            std::optional<std::size_t> ran;
            for (std::size_t adds = step.shiftAddOther.size() + 1; adds-- > 0 && !ran;)
                if (runShiftedPositions(plan, block, index, frame, adds)) ran = 5 + adds;
            if (ran) {
                releaseAfter(block, index, index + *ran, frame);
                index += *ran;
                continue;
            }
        }
        if (step.gates > 0 && index + static_cast<std::size_t>(step.gates) < block.steps.size() &&
            runGatedUnit(plan, block, index, frame)) {
            releaseAfter(block, index, index + static_cast<std::size_t>(step.gates), frame);
            index += static_cast<std::size_t>(step.gates);
            continue;
        }
        if (step.finishes > 0 && index + static_cast<std::size_t>(step.finishes) < block.steps.size() &&
            runFinishedProduct(plan, block, index, frame)) {
            releaseAfter(block, index, index + static_cast<std::size_t>(step.finishes), frame);
            index += static_cast<std::size_t>(step.finishes);
            continue;
        }
        std::vector<RValue> outputs(step.op->outputs.size());
        StepContext context(plan, step, frame, outputs);
        asStep(step, [&] {
            if (step.fewValues && omp_get_max_threads() > 1) {
                PredictionThreadScope alone(1);
                step.kernel->kernel(context);
            } else {
                step.kernel->kernel(context);
            }
            checkDeclared(plan, step, outputs, false);
        });
        for (std::size_t i = 0; i < outputs.size(); ++i)
            frame.slots[static_cast<std::size_t>(step.outputs[i])] = std::move(outputs[i]);
        releaseAfter(block, index, index, frame);
    }
}

// A fused run's outputs are its last step's: checked as that step declares
// them and kept in the slots it names. RUN does the work and says whether
// it could; TIMED is the step the run is counted under.
template <class Run>
bool runFused(const Plan& plan, const Step& timed, const Step& last, std::vector<RValue>& outputs, Frame& frame,
              Run run) {
    const bool ran = asStep(timed, [&] {
        if (!run()) return false;
        checkDeclared(plan, last, outputs, false);
        return true;
    });
    if (!ran) return false;
    for (std::size_t i = 0; i < outputs.size(); ++i)
        frame.slots[static_cast<std::size_t>(last.outputs[i])] = std::move(outputs[i]);
    return true;
}

bool runConvolutionBands(const Plan& plan, const Step& step, const Step* mask, const Step& last, Frame& frame) {
    std::vector<RValue> unused(step.op->outputs.size()), masked(1), outputs(last.op->outputs.size());
    StepContext first(plan, step, frame, unused);
    StepContext second(plan, last, frame, outputs);
    if (!mask) return runFused(plan, last, last, outputs, frame, [&] { return ops::convolveReluDepthwise(first, second); });
    StepContext by(plan, *mask, frame, masked);
    return runFused(plan, last, last, outputs, frame, [&] { return ops::convolveReluDepthwise(first, second, &by); });
}

std::size_t runTwoStages(const Plan& plan, const PlanBlock& block, std::size_t index, Frame& frame) {
    const Step& first = block.steps[index];
    const std::size_t between = index + (first.masksThrough ? 4 : 3);
    const Step& pointwise = block.steps[between + 1];
    const std::size_t last = between + 1 + (pointwise.masksThrough ? 3 : 2);
    if (last >= block.steps.size()) return index;
    const auto context = [&](const Step& step, std::vector<RValue>& outputs) {
        outputs.resize(step.op->outputs.size());
        return StepContext(plan, step, frame, outputs);
    };
    std::vector<RValue> o1, o2, o3, o4, o5, o6, outputs;
    auto firstContext = context(first, o1);
    auto secondContext = context(block.steps[between - 1], o2);
    auto betweenContext = context(block.steps[between], o3);
    auto pointwiseContext = context(pointwise, o4);
    auto lastContext = context(block.steps[last], outputs);
    std::optional<StepContext> firstMask, pointwiseMask;
    if (first.masksThrough) firstMask.emplace(context(block.steps[index + 1], o5));
    if (pointwise.masksThrough) pointwiseMask.emplace(context(block.steps[between + 2], o6));
    const bool ran = runFused(plan, block.steps[last], block.steps[last], outputs, frame, [&] {
        return ops::convolveThroughTwoStages(firstContext, firstMask ? &*firstMask : nullptr, secondContext,
                                             betweenContext, pointwiseContext,
                                             pointwiseMask ? &*pointwiseMask : nullptr, lastContext);
    });
    return ran ? last : index;
}

bool runGatedUnit(const Plan& plan, const PlanBlock& block, std::size_t index, Frame& frame) {
    const Step& step = block.steps[index];
    const auto after = static_cast<std::size_t>(step.gates);
    const Step& last = block.steps[index + after];
    std::vector<RValue> unused(step.op->outputs.size()), parts(block.steps[index + 1].op->outputs.size()),
        part(1), outputs(last.op->outputs.size());
    StepContext product(plan, step, frame, unused);
    StepContext next(plan, block.steps[index + 1], frame, parts);
    StepContext gate(plan, last, frame, outputs);
    return runFused(plan, step, last, outputs, frame, [&] {
        if (after == 3) return ops::convolutionGated(product, next, gate);
        // The slice the sigmoid reads is the second half.
        const Step& sigmoid = block.steps[index + 3];
        int gated = -1;
        for (const auto& arg : sigmoid.args)
            if (arg.name == "x" && arg.refs.size() == 1) gated = arg.refs.front().index;
        StepContext other(plan, block.steps[index + 2], frame, part);
        const bool nextIsGate = gated == block.steps[index + 1].outputs.front();
        return ops::linearGated(product, nextIsGate ? other : next, nextIsGate ? next : other, gate);
    });
}

bool runShiftedPositions(const Plan& plan, const PlanBlock& block, std::size_t index, Frame& frame,
                         std::size_t addCount) {
    const Step& step = block.steps[index];
    const std::size_t after = 5 + addCount;
    const Step& last = block.steps[index + after];
    std::vector<std::vector<RValue>> unused(after);
    std::vector<RValue> outputs(last.op->outputs.size());
    std::deque<StepContext> steps;  // made in place: a context is not copied
    for (std::size_t k = 0; k < after; ++k) {
        unused[k].resize(block.steps[index + k].op->outputs.size());
        steps.emplace_back(plan, block.steps[index + k], frame, unused[k]);
    }
    steps.emplace_back(plan, last, frame, outputs);
    std::vector<ops::ShiftedAdd> adds;
    for (std::size_t a = 0; a < addCount; ++a) adds.push_back({&steps[6 + a], step.shiftAddOther[a]});
    return runFused(plan, step, last, outputs, frame, [&] {
        return ops::shiftedPositions(steps[0], steps[1], steps[2], steps[3], steps[4], steps[5], adds);
    });
}

bool runFinishedProduct(const Plan& plan, const PlanBlock& block, std::size_t index, Frame& frame) {
    const Step& step = block.steps[index];
    const auto count = static_cast<std::size_t>(step.finishes);
    if (step.finishOther.size() != count) return false;
    const Step& last = block.steps[index + count];
    std::vector<RValue> unused(step.op->outputs.size()), between(1), outputs(last.op->outputs.size());
    StepContext linear(plan, step, frame, unused);
    StepContext second(plan, block.steps[index + 1], frame, count == 1 ? outputs : between);
    std::optional<StepContext> third;
    if (count == 2) third.emplace(plan, last, frame, outputs);
    ops::FinishingSteps after;
    if (count == 2 && block.steps[index + 1].op->type == "reshape") {
        after.reshape = &second;
        after.transpose = &*third;
    } else if (count == 1 && step.finishOther.front().empty()) {
        after.activation = &second;
    } else if (count == 1) {
        after.add = &second;
        after.addOther = step.finishOther.front();
    } else {
        after.scale = &second;
        after.scaleOther = step.finishOther.front();
        after.add = &*third;
        after.addOther = step.finishOther.back();
    }
    return runFused(plan, step, last, outputs, frame, [&] { return ops::linearFinished(linear, after); });
}

// ---- describing -----------------------------------------------------------------

std::optional<DataType> featureType(ElementType element) {
    switch (element) {
        case ElementType::fp16: return DataType::float16;
        case ElementType::fp32: return DataType::float32;
        case ElementType::fp64: return DataType::float64;
        case ElementType::int32: return DataType::int32;
        default: return std::nullopt;
    }
}

FeatureDescription signatureFeature(const std::string& name, const Type& type) {
    FeatureDescription feature;
    feature.name = name;
    const Type& tensor = type.kind == Type::Kind::state ? type.items.front() : type;
    feature.dataType = featureType(tensor.element);
    feature.shape = tensor.shape;
    return feature;
}

// The program's declaration with what a description adds: flexibility,
// defaults, and a declared type where the program's is not one a caller
// hands over.
void mergeDescribed(FeatureDescription& feature, const FeatureDescription* described, const std::string& label) {
    if (!described) return;
    if (!feature.dataType && described->dataType) feature.dataType = described->dataType;
    const auto rank = feature.shape ? feature.shape->size() : 0;
    const auto fits = [&](std::size_t r) { return !feature.shape || r == rank; };
    bool flexible = false;
    if (!described->enumeratedShapes.empty() && fits(described->enumeratedShapes.front().size())) {
        feature.enumeratedShapes = described->enumeratedShapes;
        flexible = true;
    }
    if (!described->shapeRanges.empty() && fits(described->shapeRanges.size())) {
        feature.shapeRanges = described->shapeRanges;
        flexible = true;
    }
    if (described->defaultShape && fits(described->defaultShape->size()))
        feature.defaultShape = described->defaultShape;
    if (flexible) {
        // The program's extents keep what they fix; the description opens
        // the rest.
        auto shape = feature.shape;
        feature.shape.reset();
        completeFlexibility(feature, label);
        if (shape && feature.shape)
            for (std::size_t d = 0; d < shape->size(); ++d)
                if ((*shape)[d] < 0) (*feature.shape)[d] = -1;
    }
}

const FeatureDescription* findFeature(const std::vector<FeatureDescription>& list, const std::string& name) {
    for (const auto& feature : list)
        if (feature.name == name) return &feature;
    return nullptr;
}

// RangeDims and DefaultShapes of the function's FlexibleShapeInformation.
void flexibleFromAttribute(const Function& function, std::vector<FeatureDescription>& inputs,
                           const std::string& label) {
    const Value* info = nullptr;
    for (const auto& [key, value] : function.attributes)
        if (key == "FlexibleShapeInformation") info = &value;
    if (!info || info->form != Value::Form::items) return;
    for (const auto& entry : info->items) {
        if (entry.items.size() != 2 || !entry.items[0].text()) continue;
        const std::string kind = *entry.items[0].text();
        const auto& dict = entry.items[1];
        for (std::size_t i = 0; i + 1 < dict.items.size(); i += 2) {
            const auto name = dict.items[i].text();
            if (!name) continue;
            for (auto& feature : inputs) {
                if (feature.name != *name) continue;
                const auto& value = dict.items[i + 1];
                if (kind == "DefaultShapes" && value.form == Value::Form::tensor) {
                    feature.defaultShape = value.ints;
                } else if (kind == "RangeDims") {
                    std::vector<DimensionRange> ranges;
                    for (const auto& pair : value.items)
                        if (pair.ints.size() == 2)
                            ranges.push_back({pair.ints[0], pair.ints[1] < 0 ? -1 : pair.ints[1]});
                    if (!ranges.empty() && feature.shape && ranges.size() == feature.shape->size())
                        feature.shapeRanges = ranges;
                }
            }
        }
    }
    for (auto& feature : inputs) {
        if (feature.shapeRanges.empty() && !feature.defaultShape) continue;
        auto shape = feature.shape;
        feature.shape.reset();
        completeFlexibility(feature, label);
        if (shape && feature.shape)
            for (std::size_t d = 0; d < shape->size(); ++d)
                if ((*shape)[d] < 0) (*feature.shape)[d] = -1;
    }
}

struct Sources {
    std::optional<SpecDescription> archived;  // coremldata.bin or the package's specification
    std::optional<ProgramMetadata> metadata;  // metadata.json
};

// ---- the model ------------------------------------------------------------------

// The bytes a tensor's storage spans.
struct MemorySpan {
    const std::uint8_t* begin = nullptr;
    const std::uint8_t* end = nullptr;
    bool operator==(const MemorySpan&) const = default;
};

MemorySpan spanOf(const at::Tensor& tensor) {
    if (!tensor.defined() || !tensor.storage().unsafeGetStorageImpl()) return {};
    const auto* begin = static_cast<const std::uint8_t*>(tensor.storage().data());
    return {begin, begin + tensor.storage().nbytes()};
}

MemorySpan spanOf(const MultiArray& array) {
    const auto* begin = static_cast<const std::uint8_t*>(array.data());
    return {begin, begin + static_cast<std::size_t>(array.spanElements()) * elementSize(array.dataType())};
}

bool overlaps(const MemorySpan& a, const MemorySpan& b) { return a.begin < b.end && b.begin < a.end; }

bool overlapsAny(const MemorySpan& span, const std::vector<MemorySpan>& spans) {
    return std::any_of(spans.begin(), spans.end(), [&](const MemorySpan& other) { return overlaps(span, other); });
}

// Of the inputs read where the caller keeps them (SPANS), those whose
// memory is exactly a contiguous output backing's and shared with no other
// input.
std::vector<MemorySpan> consumableInputs(const std::vector<MemorySpan>& spans, const PredictionOptions& options) {
    std::vector<MemorySpan> out;
    if (options.outputBackings.empty()) return out;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        if (spans[i].begin == spans[i].end) continue;
        bool shared = false;
        for (std::size_t j = 0; j < spans.size() && !shared; ++j) shared = j != i && overlaps(spans[i], spans[j]);
        if (shared) continue;
        for (const auto& [name, backing] : options.outputBackings)
            if (backing.count() > 0 && backing.isContiguous() && spanOf(backing) == spans[i]) {
                out.push_back(spans[i]);
                break;
            }
    }
    return out;
}

class ProgramModel final : public Model {
public:
    ProgramModel(std::shared_ptr<Plan> plan, std::string folder, ModelConfiguration configuration,
                 ModelDescription description, std::vector<std::pair<int, RValue>> stateRefs,
                 std::vector<ElementType> inputElements)
        : plan_(std::move(plan)),
          folder_(std::move(folder)),
          configuration_(std::move(configuration)),
          description_(std::move(description)),
          stateRefs_(std::move(stateRefs)),
          inputElements_(std::move(inputElements)),
          lastWork_(plan_->staticWork) {
        for (const auto& declared : plan_->states)
            declarations_.push_back({declared.name, stateStorageType(declared.type.element), *declared.type.shape});
    }

    const ModelDescription& description() const override { return description_; }
    const ModelConfiguration& configuration() const override { return configuration_; }
    bool predictsBesideOthers() const override { return true; }

    DictionaryFeatureProvider predict(const FeatureProvider& inputs, const PredictionOptions& options) override {
        if (plan_->states.empty()) return run(inputs, nullptr, options);
        // Without a state the program runs from fresh states, dropped
        // afterwards.
        auto scratch = freshState();
        return run(inputs, &scratch->values, options);
    }

    std::shared_ptr<ModelState> makeState() override {
        if (plan_->states.empty()) throw error(ModelErrorCode::unsupported, "declares no state");
        return freshState();
    }

    DictionaryFeatureProvider predict(const FeatureProvider& inputs, ModelState& state,
                                      const PredictionOptions& options) override {
        if (plan_->states.empty()) throw error(ModelErrorCode::unsupported, "declares no state");
        const auto indices = detail::stateIndices(state, folder_, declarations_, plan_->label);
        auto& held = static_cast<TensorState&>(state);
        // The program indexes states in its own order and updates their
        // memory in place. The handles move into the prediction and back,
        // whatever happens: a second handle would make every in-place
        // update of a cache copy it first.
        std::lock_guard turn(held.predicting);
        std::vector<at::Tensor> ordered;
        ordered.reserve(indices.size());
        for (const auto index : indices) ordered.push_back(std::move(held.values[index]));
        struct Restore {
            std::vector<at::Tensor>& ordered;
            std::vector<at::Tensor>& values;
            const std::vector<std::size_t>& indices;
            ~Restore() {
                for (std::size_t i = 0; i < indices.size(); ++i) values[indices[i]] = std::move(ordered[i]);
            }
        } restore{ordered, held.values, indices};
        return run(inputs, &ordered, options);
    }

private:
    ModelError error(ModelErrorCode code, const std::string& what) const {
        return ModelError(code, "Model " + plan_->label + " " + what);
    }

    std::shared_ptr<TensorState> freshState() const {
        std::vector<std::string> names;
        std::vector<at::Tensor> values;
        for (const auto& state : plan_->states) {
            names.push_back(state.name);
            values.push_back(at::zeros(*state.type.shape, stateStorageType(state.type.element)));
        }
        return std::make_shared<TensorState>(folder_, std::move(names), std::move(values));
    }

    DictionaryFeatureProvider run(const FeatureProvider& inputs, std::vector<at::Tensor>* states,
                                  const PredictionOptions& options) {
        // A prediction's own values are its frame's and its buffers the
        // pool's, so predictions of a caller's streams share the model's
        // turn; any other takes it alone.
        std::unique_lock alone(mutex_, std::defer_lock);
        std::shared_lock beside(mutex_, std::defer_lock);
        const auto takeTurn = [&] {
            if (options.besideOthers) beside.lock();
            else alone.lock();
        };
        const auto leaveTurn = [&] {
            if (options.besideOthers) beside.unlock();
            else alone.unlock();
        };
        takeTurn();
        // Where the caller lets a dictation go ahead part way, the model's
        // turn is let go of too while it waits: the dictation predicts on
        // this model meanwhile.
        struct Hold {
            bool held = false;
            ~Hold() {
                if (held) makeWayHooks().letGo();
            }
        } hold;
        if (const auto& hooks = makeWayHooks(); hooks.making && hooks.making()) {
            hooks.hold(leaveTurn, takeTurn);
            hold.held = true;
        }
        c10::InferenceMode inferenceMode;
        PooledPrediction pooled(pool_);
        Frame frame;
        frame.slots.resize(static_cast<std::size_t>(plan_->slots));
        std::vector<MemorySpan> readInPlace;
        for (std::size_t i = 0; i < plan_->inputs.size(); ++i) {
            const auto& declared = description_.inputs[i];
            const auto element = inputElements_[i];
            // No kernel writes into an input, nor keeps one past the
            // prediction: the caller's array is read where it is, where it
            // has the type computed in (a decoder step's cross-attention
            // keys and values are tens of megabytes).
            auto input = readInput(inputs, declared, plan_->label, computeType(element), true);
            if (input.storage().allocator() == nullptr) readInPlace.push_back(spanOf(input));
            frame.slots[static_cast<std::size_t>(plan_->inputs[i].second)] = RValue::of(std::move(input), element);
        }
        // An input read in place whose array is also an output's backing
        // (a key/value cache handed in and written back into the same
        // array) may be updated where it lies by the steps that read it
        // last: the caller gave that array to be overwritten. Where no
        // other input shares its memory; every other one is held here, so
        // that no step takes it for its own.
        const auto consumed = consumableInputs(readInPlace, options);
        for (std::size_t i = 0; i < plan_->inputs.size(); ++i) {
            const auto& tensor = frame.slots[static_cast<std::size_t>(plan_->inputs[i].second)].tensor;
            if (tensor.storage().allocator() != nullptr) continue;
            const auto span = spanOf(tensor);
            if (std::find(consumed.begin(), consumed.end(), span) == consumed.end()) frame.borrowed.push_back(tensor);
        }
        for (const auto& [slot, ref] : stateRefs_) frame.slots[static_cast<std::size_t>(slot)] = ref;
        frame.states = states;

        try {
            // The interpreter splits its products itself; libtorch's pool
            // gets the prediction's threads only where its own kernels do a
            // good part of the work (each of its parallel regions waits for
            // its slowest thread, for an elementwise step too): a quarter of
            // the arithmetic, or element-wise steps that write so many
            // values that one thread alone would hold the others back. An
            // int8 Parakeet encoder window writes about 180 million: on one
            // thread they kept 8 threads at 0.59 s a window, split they
            // take it to 0.55 s (and 5 s of speech to text from 0.60 s to
            // 0.53 s).
            // A dictation running as this starts goes first, before the
            // threads are chosen: chosen beside it, they would be one for
            // the whole prediction.
            if (hold.held) makeWayHooks().makeWay();
            const int threads = predictionThreads(configuration_, lastWork_.load(std::memory_order_relaxed),
                                                  plan_->fewRowWeightValues);
            const bool libtorchSplits = !plan_->declaredWork ||
                                        plan_->libtorchWork > 0.25 * std::max(*plan_->declaredWork, 1.0) ||
                                        plan_->elementwiseValues >= kSplitElementwiseValues;
            ProductThreadScope products(threads);
            PredictionThreadScope libtorch(libtorchSplits ? threads : 1);
            runSteps(*plan_, plan_->body, frame);
        } catch (const StepFailure& failure) {
            throw ModelError(ModelErrorCode::predictionFailed, "Model " + plan_->label +
                                                                   " failed to predict: " + failure.what + " (" +
                                                                   plan_->origin.where(failure.line) + ")");
        }
        lastWork_.store(std::max(frame.work, 1.0), std::memory_order_relaxed);

        DictionaryFeatureProvider provider;
        std::vector<std::pair<const std::string*, at::Tensor>> results;
        for (std::size_t i = 0; i < plan_->body.outputs.size(); ++i) {
            const auto& ref = plan_->body.outputs[i];
            const RValue& value = ref.constant ? plan_->constants[static_cast<std::size_t>(ref.index)]
                                               : frame.slots[static_cast<std::size_t>(ref.index)];
            const std::string& name = plan_->outputNames[i];
            if (value.kind == RValue::Kind::strings && value.strings.size() == 1) {
                provider.set(name, FeatureValue(value.strings.front()));
                continue;
            }
            if (!value.isTensor())
                throw error(ModelErrorCode::predictionFailed, "returned output \"" + name + "\" that is not a tensor");
            results.emplace_back(&name, unpackedTensor(value));
        }
        // An output left in a consumed input's memory, other than one
        // computed in its own backing (which needs no copy), is copied out
        // before any backing is written: the write into that memory would
        // change it.
        if (!consumed.empty())
            for (auto& [name, tensor] : results) {
                if (!overlapsAny(spanOf(tensor), consumed)) continue;
                const auto backing = options.outputBackings.find(*name);
                if (backing == options.outputBackings.end() || !liesIn(tensor, backing->second))
                    tensor = tensor.clone();
            }
        for (const auto& [name, tensor] : results)
            provider.set(*name, writeOutput(*name, tensor, description_.output(*name), options, plan_->label));
        return provider;
    }

    std::shared_ptr<Plan> plan_;
    std::string folder_;
    ModelConfiguration configuration_;
    ModelDescription description_;
    std::vector<std::pair<int, RValue>> stateRefs_;
    std::vector<ElementType> inputElements_;
    // The work of the last prediction to end, which the next one's threads
    // are chosen by.
    std::atomic<double> lastWork_;
    std::vector<detail::StateDeclaration> declarations_;
    std::shared_ptr<BufferPool> pool_ = makeBufferPool();
    std::shared_mutex mutex_;
};

std::string readWhole(const fs::path& path, const std::string& label, std::uintmax_t limit) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error) fail(ModelErrorCode::invalidModel, label, "cannot read " + path.filename().string());
    if (size > limit)
        fail(ModelErrorCode::invalidModel, label, "has a " + path.filename().string() + " too large to be a model's");
    std::ifstream stream(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (bytes.size() != size) fail(ModelErrorCode::invalidModel, label, "cannot read " + path.filename().string());
    return bytes;
}

std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A weight tensor's elements, for the first estimate of a prediction's
// work.
double constantElements(const Plan& plan) {
    double total = 0;
    for (const auto& value : plan.constants)
        if (value.isTensor() && !value.isPacked() &&
            (value.tensor.scalar_type() == at::kFloat || value.tensor.scalar_type() == at::kHalf) &&
            value.tensor.numel() > 64)
            total += static_cast<double>(value.tensor.numel());
    return total;
}

}  // namespace

std::shared_ptr<Model> loadProgramModel(const LocatedModel& located, const std::string& label,
                                        const ModelConfiguration& configuration) {
    auto plan = std::make_shared<Plan>();
    plan->label = label;
    Program program;
    Sources sources;
    if (located.form == ModelForm::program) {
        const fs::path file = located.path / "model.mil";
        plan->origin = Origin{label, (fs::path(label) / "model.mil").string(), true};
        const std::string text = readWhole(file, label, std::uintmax_t{1} << 31);
        program = parseText(text, plan->origin);
        validate(program, plan->origin);
        const fs::path archive = located.path / "coremldata.bin";
        std::error_code error;
        if (fs::is_regular_file(archive, error)) {
            const std::string bytes = readWhole(archive, label, std::uintmax_t{1} << 30);
            sources.archived = readCompiledDescription(bytesOf(bytes), Origin{label, archive.string(), false});
        }
        const auto metadata = readMetadataFile(located.path, label);
        if (metadata.is_array()) sources.metadata = parseProgramMetadata(metadata, label);
    } else {
        plan->origin = Origin{label, located.path.string(), false};
        auto specification = readProgramSpecification(located.path, label);
        program = std::move(specification.program);
        sources.archived = std::move(specification.description);
    }

    // The function: the one asked for, else the described default, else
    // "main", else the only one.
    std::string chosen;
    if (configuration.functionName) {
        chosen = *configuration.functionName;
    } else if (sources.archived && !sources.archived->defaultFunctionName.empty() &&
               program.function(sources.archived->defaultFunctionName)) {
        chosen = sources.archived->defaultFunctionName;
    } else if (program.function("main")) {
        chosen = "main";
    } else if (program.functions.size() == 1) {
        chosen = program.functions.front().name;
    } else {
        fail(ModelErrorCode::notFound, label, "has several functions and none is its default");
    }
    const Function* function = program.function(chosen);
    if (!function) fail(ModelErrorCode::notFound, label, "has no function " + inQuotes(printable(chosen)));
    const bool isDefault = program.functions.size() == 1 ||
                           (sources.archived && sources.archived->defaultFunctionName == chosen) ||
                           (!sources.archived && chosen == "main");

    auto shared = std::make_shared<Program>(std::move(program));
    function = shared->function(chosen);

    Prepared prepared;
    {
        c10::InferenceMode inferenceMode;
        // Expanding weights is large work: as many threads as are spare.
        PredictionThreadScope threads(predictionThreads(configuration, 1e12));
        ProductThreadScope products(predictionThreads(configuration, 1e12));
        try {
            prepared = preparePlan(*plan, located.modelRoot, *function);
        } catch (const ModelError&) {
            throw;
        } catch (const std::exception& e) {
            fail(ModelErrorCode::invalidModel, label,
                 std::string("cannot be prepared: ") + std::string(e.what()).substr(0, 300));
        }
    }
    // The compressed and float16 forms were copied out; their pages go.
    for (const auto& record : prepared.copied) record.file->releasePages(record.data, record.size);

    // The description.
    ModelDescription description;
    if (shared->functions.size() > 1)
        for (const auto& f : shared->functions) description.functionNames.push_back(f.name);
    // What the descriptions say, most exact first: the archive's entry for
    // this function, the archive's own lists (they describe the default
    // function), then metadata.json's (the default function's too).
    struct Described {
        std::vector<const std::vector<FeatureDescription>*> inputs, outputs, states;
        const FeatureDescription* find(const std::vector<const std::vector<FeatureDescription>*>& lists,
                                       const std::string& name) const {
            for (const auto* list : lists)
                if (const auto* found = findFeature(*list, name)) return found;
            return nullptr;
        }
    } described;
    const auto addLists = [&](const std::vector<FeatureDescription>& inputs,
                              const std::vector<FeatureDescription>& outputs,
                              const std::vector<FeatureDescription>& states) {
        described.inputs.push_back(&inputs);
        described.outputs.push_back(&outputs);
        described.states.push_back(&states);
    };
    if (sources.archived) {
        description.creatorDefinedMetadata = sources.archived->creatorDefinedMetadata;
        for (const auto& f : sources.archived->functions)
            if (f.name == chosen) addLists(f.inputs, f.outputs, f.states);
        if (isDefault) addLists(sources.archived->inputs, sources.archived->outputs, sources.archived->states);
    }
    if (sources.metadata) {
        if (description.creatorDefinedMetadata.empty())
            description.creatorDefinedMetadata = sources.metadata->creatorDefinedMetadata;
        if (isDefault) addLists(sources.metadata->inputs, sources.metadata->outputs, sources.metadata->states);
    }
    std::vector<ElementType> inputElements;
    for (const auto& input : function->inputs) {
        auto feature = signatureFeature(input.name, input.type);
        if (input.type.kind == Type::Kind::state) {
            if (!input.type.items.front().elementCount())
                fail(ModelErrorCode::invalidModel, label,
                     "declares state \"" + input.name + "\" without a fixed shape");
            checkDeclaredShape(*feature.shape, label, feature.name);
            mergeDescribed(feature, described.find(described.states, input.name), label);
            description.states.push_back(std::move(feature));
            continue;
        }
        if (!feature.dataType)
            fail(ModelErrorCode::unsupported, label,
                 "takes input " + inQuotes(printable(input.name)) + " of type " +
                     std::string(spelling(input.type.element)) +
                     "; only float16, float32, float64 and int32 can be fed");
        if (feature.shape) checkDeclaredShape(*feature.shape, label, feature.name);
        mergeDescribed(feature, described.find(described.inputs, input.name), label);
        inputElements.push_back(input.type.element);
        description.inputs.push_back(std::move(feature));
    }
    {
        // Inputs no description speaks of take the function's own
        // FlexibleShapeInformation.
        std::vector<FeatureDescription> undescribed;
        for (const auto& feature : description.inputs)
            if (!described.find(described.inputs, feature.name)) undescribed.push_back(feature);
        flexibleFromAttribute(*function, undescribed, label);
        for (auto& feature : description.inputs)
            for (const auto& updated : undescribed)
                if (updated.name == feature.name) feature = updated;
    }
    {
        // The returned values' declared types.
        std::unordered_map<std::string, const Type*> declared;
        std::function<void(const Block&)> collect = [&](const Block& block) {
            for (const auto& op : block.operations) {
                for (const auto& output : op.outputs) declared[output.name] = &output.type;
                for (const auto& nested : op.blocks) collect(nested);
            }
        };
        collect(function->body);
        for (const auto& input : function->inputs) declared[input.name] = &input.type;
        for (const auto& name : function->body.outputs) {
            FeatureDescription feature;
            feature.name = name;
            if (const auto found = declared.find(name); found != declared.end() && found->second->isTensor()) {
                feature.dataType = featureType(found->second->element);
                if (!feature.dataType && found->second->element != ElementType::string)
                    feature.dataType = DataType::int32;
                feature.shape = found->second->shape;
            }
            if (const auto* declaredOutput = described.find(described.outputs, name);
                declaredOutput && declaredOutput->dataType)
                feature.dataType = declaredOutput->dataType;
            description.outputs.push_back(std::move(feature));
        }
    }

    // The first estimate of a prediction's work: every weight used once per
    // frame of the flexible inputs' default length.
    double frames = 1;
    for (const auto& input : description.inputs)
        if (input.shape && input.defaultShape && input.defaultShape->size() == input.shape->size())
            for (std::size_t d = 0; d < input.shape->size(); ++d)
                if ((*input.shape)[d] < 0) frames = std::max(frames, static_cast<double>((*input.defaultShape)[d]));
    plan->staticWork =
        plan->declaredWork && *plan->declaredWork > 0 ? *plan->declaredWork : 2.0 * constantElements(*plan) * frames;

    plan->program = shared;
    auto model =
        std::make_shared<ProgramModel>(plan, detail::folderIdentity(located.path), configuration,
                                       std::move(description), std::move(prepared.stateRefs), std::move(inputElements));
    return model;
}

}  // namespace vd::ml::detail
