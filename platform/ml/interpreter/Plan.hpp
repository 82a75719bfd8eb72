#pragma once

// Internal to the interpreter: a program prepared for running (its plan of
// steps, slots, constants and states), the frame and step context a
// prediction runs the steps in, and the planner's entry, which prepares one
// function of a program into a plan.

#include "platform/ml/format/MilBlob.hpp"
#include "platform/ml/interpreter/MilFaults.hpp"
#include "platform/ml/interpreter/MilRuntime.hpp"

#include <ATen/ATen.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vd::ml::detail {

// The plan is written in the interpreter's own terms throughout.
using namespace vd::ml::mil;

// Folding at load computes at most this many elements for an operation
// whose output size is not declared (a tensor a prediction makes is then
// made at each prediction instead).
constexpr std::int64_t kMaxFoldedElements = std::int64_t{1} << 26;

// Element-wise steps writing this many values in a prediction (64 MB of
// float32) get libtorch's pool at the prediction's threads; a decoder's
// token step writes a few thousand.
constexpr double kSplitElementwiseValues = 1 << 24;
// A step other than a product that writes fewer values than this runs on
// the calling thread alone even where libtorch's pool has the prediction's
// threads: waking the pool's sleeping threads and meeting them again cost
// more than such a step (a conformer window's 150x512 adds and copies took
// seven times as long at four threads as at one).
constexpr std::int64_t kPoolStepValues = std::int64_t{1} << 18;

struct Ref {
    std::int32_t index = -1;
    bool constant = false;
};

struct ArgRefs {
    std::string name;
    std::vector<Ref> refs;
};

struct PlanBlock;

struct Step {
    const Operation* op = nullptr;
    const KernelInfo* kernel = nullptr;
    std::vector<ArgRefs> args;
    std::vector<int> outputs;
    std::vector<std::unique_ptr<PlanBlock>> blocks;
    std::vector<int> release;   // slots whose last use is this step
    bool stateInPlace = false;  // slice_update of a state read, written back to the same state
    // read_state whose value may share the state's memory instead of being
    // a copy: nothing writes the state while the value (or a view of it)
    // can still be read.
    bool stateReadShares = false;
    // read_state of a state stored in another width than values are
    // computed in (float16): its value is the stored tensor itself, not
    // widened whole, because its one reader is the next step to touch the
    // state and reads only part of it (slice_by_index, whose slice is
    // widened then), or updates it in place (slice_update, stateInPlace).
    bool stateReadStored = false;
    // slice_update that updates such a stored state in place, read only by
    // the write back: its value is the stored tensor, which the write then
    // finds already written.
    bool stateUpdateStored = false;
    // A convolution followed by a relu and a depthwise convolution, each
    // the one reader of the value before (see ops::convolveReluDepthwise):
    // this step runs the three when it can.
    bool convolvesThrough = false;
    // Besides: a mul of the convolution's plane by a mask of its rows (a
    // converted subsampling's heard frames) between the convolution and
    // the relu, so this step runs the four.
    bool masksThrough = false;
    // Besides: the chain is a subsampling's first stage, followed by a mul
    // of its output by a mask of its rows and by the second stage's chain
    // (each value read only by the next), so this step runs the two stages
    // and the mul as one (see ops::convolveThroughTwoStages).
    bool chainsTwoStages = false;
    // A linear layer whose product is read only by the next FINISHES steps,
    // each the one reader of the value before (a silu; or an add,
    // or a mul by one number and then an add): this step runs them as the
    // product is made, when it can (see ops::linearFinished). FINISH_OTHER
    // names, for each, its argument that is not the chain's value (empty
    // for an activation).
    int finishes = 0;
    std::vector<std::string> finishOther;
    // A pointwise convolution split into two halves, the second's sigmoid
    // multiplied by the first (the next three steps, each value read only
    // by them; see ops::convolutionGated), or a linear layer sliced so (the
    // next four: two slices, the sigmoid, the mul; ops::linearGated): this
    // step runs them as one product. GATES is the count of steps after it.
    int gates = 0;
    // A linear layer whose input the next product (the step after this
    // one's finishing or gating steps, a linear layer too) reads as its
    // own: the two share their packed rows (see SharedProductInput).
    bool sharesInputWithNext = false;
    // A matmul of queries and relative positions followed by the relative
    // shift (a pad, a reshape, a slice, a reshape and a slice, each the one
    // reader of the value before; see ops::shiftedPositions): this step
    // runs the six, computing only the columns the shift keeps, when it can,
    // and the adds of SHIFT_ADD_OTHER's values after them (each the one
    // reader of the value before; the content's scores, the mask).
    bool shiftsPositions = false;
    std::vector<std::string> shiftAddOther;
    // Not a product, and declared to write fewer than kPoolStepValues values.
    bool fewValues = false;
};

struct PlanBlock {
    std::vector<int> inputs;
    std::vector<Step> steps;
    std::vector<Ref> outputs;
};

struct StateSlot {
    std::string name;
    Type type;  // the wrapped tensor type
};

struct Plan {
    std::string label;
    Origin origin;
    int opset = 18;
    std::vector<RValue> constants;
    int slots = 0;
    PlanBlock body;
    std::vector<std::pair<std::string, int>> inputs;  // feature name, slot
    std::vector<StateSlot> states;                    // in parameter order; slot of state i = stateSlots[i]
    std::vector<int> stateSlots;
    std::vector<std::string> outputNames;
    double staticWork = 0;
    // The floating-point work of a prediction counted from the declared
    // shapes of its products, convolutions and recurrences; nothing when a
    // shape is left to the inputs.
    std::optional<double> declaredWork = 0.0;
    // The part of it libtorch's own kernels do (transposed and grouped
    // convolutions, recurrences), which its OpenMP pool splits.
    double libtorchWork = 0;
    // The weight values its products of one to four rows read (a decoder's
    // step): bound by memory, they are worth threads their arithmetic is
    // not.
    double fewRowWeightValues = 0;
    // The values the other steps write (norms, activations, element-wise
    // arithmetic, copies): libtorch's kernels too, bound by memory rather
    // than arithmetic, so not in the work above.
    double elementwiseValues = 0;
    // The program the steps point into.
    std::shared_ptr<const Program> program;
};

// A float16 state is kept in float16, as the platform keeps it, so its
// buffers read and write as float16; reading it into the program widens a
// copy and writing it back narrows.
inline at::ScalarType stateStorageType(ElementType element) {
    return element == ElementType::fp16 ? at::kHalf : computeType(element);
}

[[noreturn]] inline void refuseAt(const Plan& plan, ModelErrorCode code, const std::string& what, int line) {
    refuse(code, plan.origin, what, line);
}

// ---- running --------------------------------------------------------------------

struct Frame {
    std::vector<RValue> slots;
    std::vector<at::Tensor>* states = nullptr;
    double work = 0;
    // The inputs read where the caller keeps them, held here so that no
    // step takes one for its own (mayReuse sees another holder) and writes
    // into the caller's array.
    std::vector<at::Tensor> borrowed;
};

class StepContext final : public KernelContext {
public:
    StepContext(const Plan& plan, const Step& step, Frame& frame, std::vector<RValue>& outputs)
        : plan_(plan), step_(step), frame_(frame), outputs_(outputs) {}

    const Operation& operation() const override { return *step_.op; }
    int opset() const override { return plan_.opset; }

    std::vector<const RValue*> values(std::string_view name) const override {
        std::vector<const RValue*> out;
        for (const auto& arg : step_.args) {
            if (arg.name != name) continue;
            for (const auto& ref : arg.refs)
                out.push_back(ref.constant ? &plan_.constants[static_cast<std::size_t>(ref.index)]
                                           : &frame_.slots[static_cast<std::size_t>(ref.index)]);
            break;
        }
        for (const auto* value : out)
            if (value->kind == RValue::Kind::none) kernelFail("reads a value that was never set");
        return out;
    }

    void setOutput(std::size_t index, RValue value) override {
        if (index >= outputs_.size()) kernelFail("gives more results than it declares");
        VD_ML_FAULT_POINT(step_.op->type, value);
        outputs_[index] = std::move(value);
    }
    std::size_t outputCount() const override { return outputs_.size(); }
    ElementType outputElement(std::size_t index) const override {
        const auto& outputs = step_.op->outputs;
        if (index < outputs.size() && outputs[index].type.isTensor()) return outputs[index].type.element;
        if (index < outputs.size() && outputs[index].type.kind == Type::Kind::list &&
            !outputs[index].type.items.empty())
            return outputs[index].type.items.front().element;
        return ElementType::fp32;
    }
    void addWork(double flops) override { frame_.work += flops; }

    at::Tensor& stateTensor(int index) override {
        if (!frame_.states || index < 0 || static_cast<std::size_t>(index) >= frame_.states->size())
            kernelFail("has no state to use");
        return (*frame_.states)[static_cast<std::size_t>(index)];
    }

    std::vector<RValue> runBlock(std::size_t block, const std::vector<RValue>& inputs) override;

    bool stateReadShares() const override { return step_.stateReadShares; }
    bool stateReadStored() const override { return step_.stateReadStored; }
    bool stateUpdateStored() const override { return step_.stateUpdateStored; }

    bool mayReuse(std::string_view name) const override {
        for (const auto& arg : step_.args) {
            if (arg.name != name) continue;
            if (arg.refs.size() != 1 || arg.refs.front().constant) return false;
            const int slot = arg.refs.front().index;
            if (std::find(step_.release.begin(), step_.release.end(), slot) == step_.release.end()) return false;
            // Used once by this step.
            int uses = 0;
            for (const auto& other : step_.args)
                for (const auto& ref : other.refs) uses += !ref.constant && ref.index == slot;
            if (uses != 1) return false;
            const auto& tensor = frame_.slots[static_cast<std::size_t>(slot)].tensor;
            if (!tensor.defined() || !tensor.storage().unsafeGetStorageImpl()) return false;
            // No other value shares its memory: the slot's own handle, and
            // the state's when this step writes a state back in place.
            const auto expected = 1 + (step_.stateInPlace ? 1 : 0);
            return tensor.storage().use_count() == 1 && static_cast<int>(tensor.use_count()) == expected;
        }
        return false;
    }

private:
    const Plan& plan_;
    const Step& step_;
    Frame& frame_;
    std::vector<RValue>& outputs_;
};

// A kernel's result against its declaration: tensors of the declared rank
// and fixed extents.
void checkDeclared(const Plan& plan, const Step& step, const std::vector<RValue>& outputs, bool atLoad);

// Records copied out of their mapping (widened, decoded): their pages go
// once the program is prepared.
struct CopiedRecord {
    std::shared_ptr<const WeightFile> file;
    const std::uint8_t* data;
    std::uint64_t size;
};

// What the planner gives besides the plan: the records it copied out of
// their mappings, and each state parameter's slot with its reference.
struct Prepared {
    std::vector<CopiedRecord> copied;
    std::vector<std::pair<int, RValue>> stateRefs;
};

// Prepares FUNCTION into PLAN (its files found under MODEL_ROOT): names
// resolved to slots, constants and compressed weights expanded, every
// operation matched to its kernel, values released after their last use.
Prepared preparePlan(Plan& plan, const std::filesystem::path& modelRoot, const Function& function);

}  // namespace vd::ml::detail
