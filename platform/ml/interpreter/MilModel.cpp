// The interpreter of Core ML programs behind vd::ml::Model: a program is
// read, checked and prepared once at load (names resolved to slots,
// constants and compressed weights expanded, every operation matched to
// its kernel, values released after their last use); a prediction then runs
// the prepared steps in order on the caller's thread.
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
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

namespace vd::ml::detail {

namespace fs = std::filesystem;
using namespace vd::ml::mil;

namespace {

// Folding at load computes at most this many elements for an operation
// whose output size is not declared (a tensor a prediction makes is then
// made at each prediction instead).
constexpr std::int64_t kMaxFoldedElements = std::int64_t{1} << 26;

// Element-wise steps writing this many values in a prediction (64 MB of
// float32) get libtorch's pool at the prediction's threads; a decoder's
// token step writes a few thousand.
constexpr double kSplitElementwiseValues = 1 << 24;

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
at::ScalarType stateStorageType(ElementType element) {
    return element == ElementType::fp16 ? at::kHalf : computeType(element);
}

[[noreturn]] void refuseAt(const Plan& plan, ModelErrorCode code, const std::string& what, int line) {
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

std::string shapeWords(at::IntArrayRef shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

// A kernel's result against its declaration: tensors of the declared rank
// and fixed extents.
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

void runSteps(const Plan& plan, const PlanBlock& block, Frame& frame);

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

struct StepFailure {
    std::string what;
    int line;
};

void runSteps(const Plan& plan, const PlanBlock& block, Frame& frame) {
    for (const auto& step : block.steps) {
        std::vector<RValue> outputs(step.op->outputs.size());
        StepContext context(plan, step, frame, outputs);
        try {
            step.kernel->kernel(context);
            checkDeclared(plan, step, outputs, false);
        } catch (const KernelError& e) {
            throw StepFailure{step.op->type + " " + e.what, step.op->line};
        } catch (const StepFailure&) {
            throw;
        } catch (const c10::Error& e) {
            throw StepFailure{step.op->type + ": " + std::string(e.what_without_backtrace()).substr(0, 300),
                              step.op->line};
        } catch (const std::exception& e) {
            throw StepFailure{step.op->type + ": " + std::string(e.what()).substr(0, 300), step.op->line};
        }
        for (std::size_t i = 0; i < outputs.size(); ++i)
            frame.slots[static_cast<std::size_t>(step.outputs[i])] = std::move(outputs[i]);
        for (const int slot : step.release) frame.slots[static_cast<std::size_t>(slot)] = RValue();
    }
}

// ---- preparing ------------------------------------------------------------------

class Planner {
public:
    Planner(Plan& plan, const fs::path& modelRoot) : plan_(plan), modelRoot_(modelRoot) {}

    void function(const Function& function) {
        plan_.opset = opsetVersion(function.opset);
        if (plan_.opset < 15)
            refuseAt(plan_, ModelErrorCode::unsupported, "unsupported opset " + function.opset, function.line);
        for (const auto& input : function.inputs) {
            const int slot = plan_.slots++;
            names_[input.name] = Ref{slot, false};
            types_[input.name] = &input.type;
            if (input.type.kind == Type::Kind::state) {
                RValue state;
                state.kind = RValue::Kind::state;
                state.state = static_cast<int>(plan_.states.size());
                plan_.states.push_back({input.name, input.type.items.front()});
                plan_.stateSlots.push_back(slot);
                // States are bound at every prediction; their slot holds the
                // reference.
                stateRefs_.emplace_back(slot, state);
            } else {
                if (!input.type.isTensor())
                    refuseAt(plan_, ModelErrorCode::unsupported,
                             "input " + input.name + " of a kind other than a tensor", function.line);
                plan_.inputs.emplace_back(input.name, slot);
            }
        }
        block(function.body, plan_.body, {});
        keepStoredWidth();
        for (const auto& name : function.body.outputs) plan_.outputNames.push_back(name);
        liveness(plan_.body, true, plan_.inputs);
        markSharedReads(plan_.body);
    }

    std::vector<std::pair<int, RValue>> stateRefs_;
    // Records copied out of their mapping (widened, decoded): their pages
    // go once the program is prepared.
    struct CopiedRecord {
        std::shared_ptr<const WeightFile> file;
        const std::uint8_t* data;
        std::uint64_t size;
    };
    std::vector<CopiedRecord> copiedFrom;

private:
    void block(const Block& source, PlanBlock& target, const std::vector<NamedType>& inputs) {
        for (const auto& input : inputs) {
            const int slot = plan_.slots++;
            names_[input.name] = Ref{slot, false};
            types_[input.name] = &input.type;
            target.inputs.push_back(slot);
        }
        for (const auto& op : source.operations) operation(op, target);
        for (const auto& name : source.outputs) target.outputs.push_back(lookup(name, 0));
    }

    Ref lookup(const std::string& name, int line) const {
        const auto found = names_.find(name);
        if (found == names_.end()) refuseAt(plan_, ModelErrorCode::invalidModel, "undefined value " + name, line);
        return found->second;
    }

    Ref constant(RValue value) {
        plan_.constants.push_back(std::move(value));
        return Ref{static_cast<std::int32_t>(plan_.constants.size() - 1), true};
    }

    RValue literal(const Value& value, int line) {
        try {
            return literalValue(value, [&](const Value& blob) { return readBlob(blob, line); });
        } catch (const ModelError&) {
            throw;
        } catch (const KernelError& e) {
            refuseAt(plan_, ModelErrorCode::invalidModel, "an invalid value (" + e.what + ")", line);
        } catch (const std::exception& e) {
            refuseAt(plan_, ModelErrorCode::invalidModel,
                     "an invalid value (" + std::string(e.what()).substr(0, 200) + ")", line);
        }
    }

    RValue readBlob(const Value& value, int line) {
        const std::string prefix = "@model_path/";
        const std::string& path = value.blob.path;
        if (path.compare(0, prefix.size(), prefix) != 0)
            refuseAt(plan_, ModelErrorCode::invalidModel, "a weight file outside the model folder (" + path + ")",
                     line);
        const std::string relative = path.substr(prefix.size());
        bool contained = !relative.empty() && relative.front() != '/';
        for (const auto& part : fs::path(relative)) contained = contained && part != ".." && part != ".";
        if (!contained)
            refuseAt(plan_, ModelErrorCode::invalidModel, "a weight file outside the model folder (" + path + ")",
                     line);
        auto& file = files_[relative];
        if (!file) file = WeightFile::open(modelRoot_ / relative, relative, plan_.label);
        const auto element = value.type.element;
        const std::int64_t count = *value.type.elementCount();
        const auto key = std::make_tuple(relative, value.blob.offset, static_cast<int>(element));
        if (const auto cached = blobs_.find(key); cached != blobs_.end()) return shaped(cached->second, value.shape);
        const auto record = file->record(value.blob.offset, element, count);
        at::Tensor tensor;
        const auto keep = file;
        const bool packable = bitWidth(element) <= 8 && element != ElementType::boolean && !isFloat(element);
        if (packable && count > 4096) {
            // Kept as stored: the expansion of a compressed weight reads the
            // bytes in place (see RValue::packedBits).
            RValue packed;
            packed.kind = RValue::Kind::tensor;
            packed.element = element;
            packed.tensor = at::from_blob(
                const_cast<std::uint8_t*>(record.data), {static_cast<std::int64_t>(record.size)}, [keep](void*) {},
                at::TensorOptions().dtype(at::kByte));
            packed.packedBits = bitWidth(element);
            packed.packedSigned = isSignedInteger(element);
            packed.packedShape = value.shape;
            copiedFrom.push_back({file, record.data, record.size});
            blobs_.emplace(key, packed);
            return packed;
        }
        if (element == ElementType::fp16 && count > 4096) {
            // Kept as stored, a view of the mapping: linear and matmul read
            // float16 weights in place (half the bytes of a float32 copy,
            // and nothing copied at load); any other use widens it once when
            // the program is prepared (keepStoredWidth).
            const RValue half = RValue::asStored(
                at::from_blob(const_cast<std::uint8_t*>(record.data), {count}, [keep](void*) {},
                              at::TensorOptions().dtype(at::kHalf)),
                element);
            mappedRecords_[record.data] = file;
            blobs_.emplace(key, half);
            return shaped(half, value.shape);
        }
        // Every other form but float32 is copied out of the mapping.
        if (element != ElementType::fp32) copiedFrom.push_back({file, record.data, record.size});
        const auto stored = [&](at::ScalarType type) {
            return at::from_blob(const_cast<std::uint8_t*>(record.data), {count}, type);
        };
        switch (element) {
            case ElementType::fp32:
                // A view of the mapping: float32 weights are used as stored.
                tensor = at::from_blob(
                    const_cast<std::uint8_t*>(record.data), {count}, [keep](void*) {},
                    at::TensorOptions().dtype(at::kFloat));
                mappedRecords_[record.data] = file;
                break;
            case ElementType::fp16:
                // Widened once, here: libtorch's CPU kernels have no half
                // matrix product (ATen's conversion is vectorised).
                tensor = stored(at::kHalf).to(at::kFloat);
                break;
            case ElementType::bf16:
                // The upper half of a float32.
                tensor = at::bitwise_left_shift(stored(at::kShort).to(at::kInt).bitwise_and(0xffff), 16)
                             .view(at::kFloat)
                             .clone();
                break;
            case ElementType::int8: tensor = stored(at::kChar).to(at::kInt); break;
            case ElementType::uint8: tensor = stored(at::kByte).to(at::kInt); break;
            case ElementType::int16: tensor = stored(at::kShort).to(at::kInt); break;
            case ElementType::uint16: tensor = stored(at::kShort).to(at::kInt).bitwise_and(0xffff); break;
            case ElementType::int32: tensor = stored(at::kInt).clone(); break;
            case ElementType::uint32:
                tensor =
                    stored(at::kInt).to(at::kLong).bitwise_and(at::Scalar(static_cast<std::int64_t>(0xffffffffLL)));
                break;
            case ElementType::int4:
            case ElementType::uint1:
            case ElementType::uint2:
            case ElementType::uint3:
            case ElementType::uint4:
            case ElementType::uint6: {
                const auto fields =
                    unpackBits(record.data, record.size, count, bitWidth(element), element == ElementType::int4);
                tensor = at::tensor(fields, at::kInt);
                break;
            }
            default:
                refuseAt(plan_, ModelErrorCode::unsupported,
                         "weights of type " + std::string(spelling(element)) + ", which this build cannot read", line);
        }
        RValue read = RValue::of(tensor, element);
        blobs_.emplace(key, read);
        return shaped(read, value.shape);
    }

    static RValue shaped(RValue value, const std::vector<std::int64_t>& shape) {
        if (value.isPacked()) value.packedShape = shape;
        else value.tensor = value.tensor.view(shape);
        addHostCopies(value);
        return value;
    }

    void operation(const Operation& op, PlanBlock& target) {
        if (op.type == "const") {
            const Value* val = op.attribute("val");
            if (!val || op.outputs.size() != 1)
                refuseAt(plan_, ModelErrorCode::invalidModel, "a const without its value", op.line);
            names_[op.outputs.front().name] = constant(literal(*val, op.line));
            return;
        }
        const KernelInfo* kernel = findKernel(op.type, plan_.opset);
        if (!kernel) {
            const KernelInfo* later = findKernel(op.type, 0);
            refuseAt(plan_, ModelErrorCode::unsupported,
                     later ? "operation " + op.type + " of a later opset than the function's"
                           : "unsupported operation " + op.type,
                     op.line);
        }
        // An argument the operation does not take would be ignored, and the
        // operation would run on its defaults: refuse the program instead.
        for (const auto& argument : op.arguments)
            if (kernel->arguments && std::find(kernel->arguments->begin(), kernel->arguments->end(), argument.name) ==
                                         kernel->arguments->end())
                refuseAt(plan_, ModelErrorCode::invalidModel, op.type + " with an unknown argument " + argument.name,
                         op.line);
        Step step;
        step.op = &op;
        step.kernel = kernel;
        bool allConstant = op.blocks.empty();
        for (const auto& argument : op.arguments) {
            ArgRefs refs{argument.name, {}};
            for (const auto& operand : argument.operands) {
                Ref ref = operand.isName() ? lookup(operand.name, op.line) : constant(literal(*operand.value, op.line));
                allConstant = allConstant && ref.constant;
                refs.refs.push_back(ref);
            }
            step.args.push_back(std::move(refs));
        }
        // Parameters kept as attributes (the iOS16 and iOS17 forms of the
        // compression operations) join the arguments.
        for (const auto& [key, value] : op.attributes) {
            if (key == "name" || op.argument(key)) continue;
            step.args.push_back(ArgRefs{key, {constant(literal(value, op.line))}});
        }
        for (const auto& nested : op.blocks) {
            auto planned = std::make_unique<PlanBlock>();
            block(nested, *planned, nested.inputs);
            step.blocks.push_back(std::move(planned));
        }
        if (allConstant && kernel->foldable && fold(step)) return;
        for (const auto& output : op.outputs) {
            const int slot = plan_.slots++;
            names_[output.name] = Ref{slot, false};
            types_[output.name] = &output.type;
            step.outputs.push_back(slot);
        }
        countWork(step);
        target.steps.push_back(std::move(step));
    }

    // Float16 and compressed weights stay as stored where every use reads
    // them so (a linear layer's weight, a matmul against the weight's
    // transpose, a recurrent layer's weights, a pointwise convolution's
    // compressed weight, a gather's float16 table); any other is widened
    // now, once.
    void keepStoredWidth() {
        // Per constant: read by a use that cannot take it as stored; read
        // by a matmul against its own (untransposed) layout.
        std::vector<bool> widen(plan_.constants.size(), false), untransposed(plan_.constants.size(), false);
        // Per constant: read as the weight of a product of many rows (a
        // linear layer's, a matmul's transposed right-hand side); read
        // by anything else, or by such a product of few or unknown rows.
        std::vector<bool> manyRows(plan_.constants.size(), false), otherRead(plan_.constants.size(), false);
        const auto flagOf = [&](const Step& step, std::string_view name) {
            for (const auto& arg : step.args)
                if (arg.name == name && arg.refs.size() == 1 && arg.refs.front().constant) {
                    const auto& flag = plan_.constants[static_cast<std::size_t>(arg.refs.front().index)];
                    return flag.hostInts && !flag.hostInts->empty() && flag.hostInts->front() != 0;
                }
            return false;
        };
        std::function<void(const PlanBlock&)> visit = [&](const PlanBlock& block) {
            for (const auto& step : block.steps) {
                for (const auto& arg : step.args) {
                    const bool weight = step.op->type == "linear" && arg.name == "weight";
                    const bool right = step.op->type == "matmul" && arg.name == "y";
                    const bool kernel = step.op->type == "conv" && arg.name == "weight" && pointwise(step);
                    const bool table = step.op->type == "gather" && arg.name == "x";
                    // A recurrent layer's input and recurrent weights go
                    // through the same products.
                    const bool recurrent =
                        (step.op->type == "lstm" || step.op->type == "gru" || step.op->type == "rnn") &&
                        (arg.name == "weight_ih" || arg.name == "weight_hh" || arg.name == "weight_ih_back" ||
                         arg.name == "weight_hh_back");
                    const bool panelRead = (weight || (right && flagOf(step, "transpose_y"))) &&
                                           productRows(step) > kPanelRows;
                    for (const auto& ref : arg.refs) {
                        if (!ref.constant) continue;
                        const auto index = static_cast<std::size_t>(ref.index);
                        (panelRead ? manyRows : otherRead)[index] = true;
                        // Only a compressed weight is read in place by a
                        // pointwise convolution.
                        if (kernel && !plan_.constants[index].compressed) widen[index] = true;
                        // A gather reads a float16 table as stored, not a
                        // compressed one.
                        if (table && plan_.constants[index].compressed) widen[index] = true;
                        if (!weight && !right && !kernel && !table && !recurrent) widen[index] = true;
                        if (right && !flagOf(step, "transpose_y")) untransposed[index] = true;
                    }
                }
                for (const auto& nested : step.blocks) visit(*nested);
            }
            for (const auto& ref : block.outputs)
                if (ref.constant) widen[static_cast<std::size_t>(ref.index)] = true;
        };
        visit(plan_.body);
        std::set<const void*> keptCompressed;
        for (std::size_t i = 0; i < plan_.constants.size(); ++i) {
            auto& value = plan_.constants[i];
            if (!value.isTensor()) continue;
            if (value.compressed) {
                // Compressed weights are read in place only by linear layers
                // and by matmuls against their transpose.
                if (widen[i] || untransposed[i]) {
                    value.tensor = value.compressed->widened();
                    value.compressed.reset();
                } else {
                    keptCompressed.insert(value.compressed->bytes.data_ptr());
                }
                continue;
            }
            // A float16 [k, n] right-hand side too: its products would widen
            // it whole at every call.
            if (!(widen[i] || untransposed[i]) || value.isPacked() || value.tensor.scalar_type() != at::kHalf) continue;
            const auto* data = static_cast<const std::uint8_t*>(value.tensor.data_ptr());
            const auto bytes = static_cast<std::uint64_t>(value.tensor.numel()) * 2;
            value.tensor = widenedWeight(value.tensor);
            if (const auto file = mappedRecords_.find(data); file != mappedRecords_.end())
                copiedFrom.push_back({file->second, data, bytes});
        }
        for (const void* data : layPanels(widen, manyRows, otherRead)) keptCompressed.erase(data);
        // The records of weights kept compressed stay mapped: they are read.
        copiedFrom.erase(std::remove_if(copiedFrom.begin(), copiedFrom.end(),
                                        [&](const CopiedRecord& record) { return keptCompressed.count(record.data); }),
                         copiedFrom.end());
    }

    // Products of more rows than this run against panels; fewer go through
    // the matrix-vector kernels, which read the weight in its own layout.
    static constexpr std::int64_t kPanelRows = 4;

    // The rows of STEP's product (its output's extents but the last), or
    // -1 where its output's shape is not known.
    static std::int64_t productRows(const Step& step) {
        if (step.op->outputs.empty() || !step.op->outputs.front().type.shape) return -1;
        const auto& shape = *step.op->outputs.front().type.shape;
        if (shape.empty()) return -1;
        std::int64_t rows = 1;
        for (std::size_t d = 0; d + 1 < shape.size(); ++d) {
            if (shape[d] < 0) return -1;
            rows *= shape[d];
        }
        return rows;
    }

    // Lays out as panels the float16, float32 and 8-bit compressed weights
    // that only products of many rows read, and gives back the pages of
    // their stored records (the panels take their place): a float16 or
    // float32 record's at once, one weight at a time, so that loading
    // never holds both forms of more than one; a compressed record's with
    // the others copied out (the records of the compressed weights laid
    // out are returned).
    std::vector<const void*> layPanels(const std::vector<bool>& widen, const std::vector<bool>& manyRows,
                                       const std::vector<bool>& otherRead) {
        std::vector<const void*> compressedLaid;
        if (!panelProductsRun()) return compressedLaid;
        std::unordered_map<const void*, std::shared_ptr<const WeightPanels>> laid;
        for (std::size_t i = 0; i < plan_.constants.size(); ++i) {
            auto& value = plan_.constants[i];
            if (!manyRows[i] || otherRead[i] || widen[i] || !value.isTensor() || value.isPacked()) continue;
            if (value.compressed) {
                const void* data = value.compressed->bytes.data_ptr();
                auto& panels = laid[data];
                if (!panels) panels = panelsOf(*value.compressed);
                if (!panels) continue;
                value.panels = panels;
                value.compressed.reset();
                compressedLaid.push_back(data);
                continue;
            }
            if (value.tensor.dim() != 2 || value.tensor.numel() < 4096) continue;
            const auto type = value.tensor.scalar_type();
            if ((type != at::kHalf && type != at::kFloat) || !value.tensor.is_contiguous()) continue;
            const auto* data = static_cast<const std::uint8_t*>(value.tensor.data_ptr());
            auto& panels = laid[data];
            if (!panels) {
                panels = panelsOf(value.tensor);
                if (const auto file = mappedRecords_.find(data); file != mappedRecords_.end())
                    file->second->releasePages(data, static_cast<std::uint64_t>(value.tensor.nbytes()));
            }
            value.panels = panels;
        }
        return compressedLaid;
    }

    // Whether STEP is a convolution whose constant parameters make it
    // pointwise: strides and dilations 1, one group, no padding (the
    // kernel's extents of 1 are the weight's own).
    bool pointwise(const Step& step) const {
        for (const auto& arg : step.args) {
            if (arg.name == "weight" || arg.name == "x" || arg.name == "bias") continue;
            if (arg.refs.size() != 1 || !arg.refs.front().constant) return false;
            const auto& value = plan_.constants[static_cast<std::size_t>(arg.refs.front().index)];
            if (arg.name == "pad_type") {
                if (value.kind != RValue::Kind::strings || value.strings.size() != 1) return false;
                const auto& type = value.strings.front();
                if (type != "valid" && type != "custom" && type != "same" && type != "same_lower") return false;
                continue;
            }
            if (!value.hostInts) return false;
            const std::int64_t wanted = arg.name == "pad" ? 0 : 1;
            if (arg.name != "pad" && arg.name != "strides" && arg.name != "dilations" && arg.name != "groups")
                return false;
            for (const auto v : *value.hostInts)
                if (v != wanted) return false;
        }
        return true;
    }

    // The fully known shape of argument NAME of STEP (its first value).
    std::optional<std::vector<std::int64_t>> argumentShape(const Step& step, std::string_view name) const {
        const Argument* argument = step.op->argument(name);
        if (!argument || argument->operands.empty()) {
            // Kept as an attribute: a constant.
            for (const auto& refs : step.args)
                if (refs.name == name && !refs.refs.empty() && refs.refs.front().constant)
                    return plan_.constants[static_cast<std::size_t>(refs.refs.front().index)].sizes();
            return std::nullopt;
        }
        const auto& operand = argument->operands.front();
        std::optional<std::vector<std::int64_t>> shape;
        if (!operand.isName()) {
            shape = operand.value->shape;
        } else if (const auto found = types_.find(operand.name); found != types_.end() && found->second->isTensor()) {
            shape = found->second->shape;
        } else if (const auto ref = names_.find(operand.name); ref != names_.end() && ref->second.constant) {
            shape = plan_.constants[static_cast<std::size_t>(ref->second.index)].sizes();
        }
        if (shape)
            for (const auto extent : *shape)
                if (extent < 0) return std::nullopt;
        return shape;
    }

    // Adds STEP's work to the declared work of the plan.
    void countWork(const Step& step) {
        if (!plan_.declaredWork) return;
        const auto& type = step.op->type;
        const auto count = [](const std::vector<std::int64_t>& shape, std::size_t from = 0) {
            double p = 1;
            for (std::size_t i = from; i < shape.size(); ++i) p *= static_cast<double>(shape[i]);
            return p;
        };
        const auto output = [&]() -> std::optional<std::vector<std::int64_t>> {
            if (step.op->outputs.empty() || !step.op->outputs.front().type.isTensor()) return std::nullopt;
            const auto& shape = step.op->outputs.front().type.shape;
            if (!shape) return std::nullopt;
            for (const auto extent : *shape)
                if (extent < 0) return std::nullopt;
            return shape;
        };
        std::optional<double> work;
        const bool product = type == "linear" || type == "matmul" || type == "conv" || type == "conv_transpose" ||
                             type == "scaled_dot_product_attention" || type == "lstm" || type == "gru" ||
                             type == "rnn" || type == "einsum";
        if (!product) {
            if (const auto out = output()) plan_.elementwiseValues += count(*out);
        } else {
            const auto out = output();
            if (type == "linear") {
                const auto weight = argumentShape(step, "weight");
                if (out && weight && weight->size() == 2) work = 2.0 * count(*out) * static_cast<double>((*weight)[1]);
            } else if (type == "matmul") {
                const auto x = argumentShape(step, "x");
                if (out && x && !x->empty()) {
                    bool transposed = false;
                    for (const auto& refs : step.args)
                        if (refs.name == "transpose_x" && refs.refs.size() == 1 && refs.refs.front().constant) {
                            const auto& flag = plan_.constants[static_cast<std::size_t>(refs.refs.front().index)];
                            transposed = flag.hostInts && !flag.hostInts->empty() && flag.hostInts->front() != 0;
                        }
                    const auto inner = transposed && x->size() >= 2 ? (*x)[x->size() - 2] : x->back();
                    work = 2.0 * count(*out) * static_cast<double>(inner);
                }
            } else if (type == "conv") {
                const auto weight = argumentShape(step, "weight");
                if (out && weight) work = 2.0 * count(*out) * count(*weight, 1);
            } else if (type == "conv_transpose") {
                const auto x = argumentShape(step, "x");
                const auto weight = argumentShape(step, "weight");
                if (x && weight) work = 2.0 * count(*x) * count(*weight, 1);
            } else if (type == "scaled_dot_product_attention") {
                const auto q = argumentShape(step, "query"), k = argumentShape(step, "key"),
                           v = argumentShape(step, "value");
                if (q && k && v && q->size() >= 2 && k->size() >= 2 && !v->empty())
                    work = 2.0 * count(*q, 0) / static_cast<double>(q->back()) *
                           static_cast<double>((*k)[k->size() - 2]) * static_cast<double>(q->back() + v->back());
            } else if (type == "lstm" || type == "gru" || type == "rnn") {
                const auto x = argumentShape(step, "x");
                const auto hh = argumentShape(step, "weight_hh");
                const auto ih = argumentShape(step, "weight_ih");
                if (x && hh && ih && x->size() == 3 && ih->size() == 2 && hh->size() == 2) {
                    const double directions = step.op->argument("weight_ih_back") ? 2 : 1;
                    work = 2.0 * static_cast<double>((*x)[0] * (*x)[1]) * directions * static_cast<double>((*ih)[0]) *
                           static_cast<double>((*ih)[1] + (*hh)[1]);
                }
            }
            if (!work) {
                plan_.declaredWork.reset();
                return;
            }
            *plan_.declaredWork += *work;
            bool grouped = false;
            for (const auto& arg : step.args)
                if (arg.name == "groups" && arg.refs.size() == 1 && arg.refs.front().constant) {
                    const auto& g = plan_.constants[static_cast<std::size_t>(arg.refs.front().index)];
                    grouped = g.hostInts && !g.hostInts->empty() && g.hostInts->front() != 1;
                }
            if (type == "conv_transpose" || type == "lstm" || type == "gru" || type == "rnn" || type == "einsum" ||
                (type == "conv" && grouped))
                plan_.libtorchWork += *work;
        }
    }

    // Computes STEP now when its inputs are all known; false when it must
    // wait for a prediction.
    bool fold(Step& step) {
        const auto& op = *step.op;
        // The expansion of a compressed weight always happens here, once;
        // other constant work only when its result is not huge.
        const bool atLoad = op.type.rfind("constexpr_", 0) == 0;
        for (const auto& output : op.outputs) {
            const auto count = output.type.elementCount();
            if (!atLoad && (count ? *count > kMaxFoldedElements : step.kernel->expanding)) return false;
        }
        Frame frame;
        std::vector<RValue> outputs(op.outputs.size());
        StepContext context(plan_, step, frame, outputs);
        try {
            step.kernel->kernel(context);
            checkDeclared(plan_, step, outputs, true);
        } catch (const KernelError& e) {
            refuseAt(plan_, ModelErrorCode::invalidModel, op.type + " " + e.what, op.line);
        } catch (const c10::Error& e) {
            refuseAt(plan_, ModelErrorCode::invalidModel,
                     op.type + ": " + std::string(e.what_without_backtrace()).substr(0, 300), op.line);
        } catch (const std::bad_alloc&) {
            refuseAt(plan_, ModelErrorCode::invalidModel, op.type + " needs more memory than there is", op.line);
        }
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            auto& value = outputs[i];
            if (!atLoad && value.isTensor() && value.tensor.numel() > kMaxFoldedElements) return false;
            addHostCopies(value);
            names_[op.outputs[i].name] = constant(std::move(value));
        }
        return true;
    }

    // Releases every slot after its last use; marks the state chains a
    // slice_update may update in place.
    // INPUTS: the function's own inputs, released after their last use
    // like any value (a step may then update one in place, see run).
    void liveness(PlanBlock& block, bool keepOutputs, const std::vector<std::pair<std::string, int>>& inputs = {}) {
        std::unordered_map<int, std::size_t> last;
        std::set<int> defined(block.inputs.begin(), block.inputs.end());
        for (const auto& input : inputs) defined.insert(input.second);
        for (std::size_t i = 0; i < block.steps.size(); ++i) {
            auto& step = block.steps[i];
            for (auto& nested : step.blocks) liveness(*nested, true);
            std::set<int> used;
            collectUses(step, used);
            for (const int slot : used) last[slot] = i;
            for (const int slot : step.outputs) {
                defined.insert(slot);
                if (!last.count(slot)) last[slot] = i;  // never read: released at once
            }
        }
        std::set<int> kept;
        if (keepOutputs)
            for (const auto& ref : block.outputs)
                if (!ref.constant) kept.insert(ref.index);
        for (const auto& [slot, index] : last)
            if (defined.count(slot) && !kept.count(slot)) block.steps[index].release.push_back(slot);
        markStateChains(block);
    }

    static void collectUses(const Step& step, std::set<int>& used) {
        for (const auto& arg : step.args)
            for (const auto& ref : arg.refs)
                if (!ref.constant) used.insert(ref.index);
        for (const auto& nested : step.blocks) {
            for (const auto& inner : nested->steps) collectUses(inner, used);
            for (const auto& ref : nested->outputs)
                if (!ref.constant) used.insert(ref.index);
        }
    }

    static const ArgRefs* argumentOf(const Step& step, std::string_view name) {
        for (const auto& arg : step.args)
            if (arg.name == name) return &arg;
        return nullptr;
    }

    // read_state(S) -> v; slice_update(x = v) -> u; write_state(S, u), with
    // no other read of S in between: the update may go straight into S.
    void markStateChains(PlanBlock& block) {
        std::unordered_map<int, int> readOf;  // slot -> state slot it was read from
        for (auto& step : block.steps) {
            if (step.op->type == "read_state" && !step.outputs.empty()) {
                if (const auto* input = argumentOf(step, "input"); input && input->refs.size() == 1)
                    readOf[step.outputs.front()] = input->refs.front().index;
            }
        }
        for (std::size_t i = 0; i < block.steps.size(); ++i) {
            auto& step = block.steps[i];
            if (step.op->type != "slice_update" || step.outputs.empty()) continue;
            const auto* x = argumentOf(step, "x");
            if (!x || x->refs.size() != 1 || x->refs.front().constant) continue;
            const auto read = readOf.find(x->refs.front().index);
            if (read == readOf.end()) continue;
            for (std::size_t j = i + 1; j < block.steps.size(); ++j) {
                const auto& later = block.steps[j];
                const auto* input = argumentOf(later, "input");
                const bool touchesState = input && input->refs.size() == 1 && input->refs.front().index == read->second;
                if (later.op->type == "write_state" && touchesState) {
                    const auto* data = argumentOf(later, "data");
                    step.stateInPlace = data && data->refs.size() == 1 && !data->refs.front().constant &&
                                        data->refs.front().index == step.outputs.front();
                    break;
                }
                if (touchesState || !later.blocks.empty()) break;
            }
        }
    }

    static bool writesState(const Step& step, int stateSlot) {
        const auto* input = argumentOf(step, "input");
        return step.op->type == "write_state" && input && input->refs.size() == 1 && !input->refs.front().constant &&
               input->refs.front().index == stateSlot;
    }

    // A read of a state is a copy of its value. It may share the state's
    // memory instead (no copy of a large cache) when that cannot show: no
    // later step of the function writes the state (the value and every
    // view a kernel makes of it then stay as read), or the value is only
    // the input of a slice_update that updates the state in place. Reads
    // inside nested blocks, which may run again after a write, always copy.
    void markSharedReads(PlanBlock& body) {
        std::unordered_map<int, int> uses;
        for (const auto& step : body.steps) {
            for (const auto& arg : step.args)
                for (const auto& ref : arg.refs)
                    if (!ref.constant) ++uses[ref.index];
            for (const auto& nested : step.blocks) {
                std::set<int> inner;
                for (const auto& innerStep : nested->steps) collectUses(innerStep, inner);
                for (const auto& ref : nested->outputs)
                    if (!ref.constant) inner.insert(ref.index);
                for (const int slot : inner) ++uses[slot];
            }
        }
        for (const auto& ref : body.outputs)
            if (!ref.constant) ++uses[ref.index];
        for (std::size_t i = 0; i < body.steps.size(); ++i) {
            auto& step = body.steps[i];
            if (step.op->type != "read_state" || step.outputs.size() != 1) continue;
            const auto* input = argumentOf(step, "input");
            if (!input || input->refs.size() != 1 || input->refs.front().constant) continue;
            const int stateSlot = input->refs.front().index;
            const int value = step.outputs.front();
            bool written = false;
            bool inPlaceOnly = false;
            for (std::size_t j = i + 1; j < body.steps.size() && !written; ++j) {
                const auto& later = body.steps[j];
                if (!later.blocks.empty() || writesState(later, stateSlot)) {
                    written = true;
                } else if (later.stateInPlace) {
                    const auto* x = argumentOf(later, "x");
                    const bool ofValue = x && x->refs.size() == 1 && x->refs.front().index == value;
                    if (ofValue) inPlaceOnly = uses[value] == 1;
                    // The in-place update writes the state it was read
                    // from; conservatively any in-place update counts.
                    written = true;
                }
            }
            step.stateReadShares = !written || inPlaceOnly;
            markStoredRead(body, i, stateSlot, uses);
        }
    }

    // A decoder step reads a float16 key/value cache of every layer whole,
    // several times a step, to update one position or to take one layer:
    // widened whole at each read, that was most of the step. Where the
    // read's one reader is such a step and nothing touches the state in
    // between, the reader gets the stored tensor.
    void markStoredRead(PlanBlock& body, std::size_t i, int stateSlot, std::unordered_map<int, int>& uses) {
        auto& read = body.steps[i];
        const int value = read.outputs.front();
        if (uses[value] != 1) return;
        for (std::size_t j = i + 1; j < body.steps.size(); ++j) {
            auto& later = body.steps[j];
            const auto* x = argumentOf(later, "x");
            const bool readsValue = x && x->refs.size() == 1 && !x->refs.front().constant && x->refs.front().index == value;
            if (readsValue) {
                if (later.op->type == "slice_by_index") {
                    read.stateReadStored = true;
                } else if (later.op->type == "slice_update" && later.stateInPlace && later.outputs.size() == 1 &&
                           uses[later.outputs.front()] == 1) {
                    read.stateReadStored = true;
                    later.stateUpdateStored = true;
                }
                return;
            }
            if (!later.blocks.empty() || later.stateInPlace) return;
            const auto* input = argumentOf(later, "input");
            if (input && input->refs.size() == 1 && !input->refs.front().constant &&
                input->refs.front().index == stateSlot)
                return;
        }
    }

    Plan& plan_;
    fs::path modelRoot_;
    std::unordered_map<std::string, Ref> names_;
    std::unordered_map<std::string, const Type*> types_;
    // The records float16 and float32 constants are views of.
    std::unordered_map<const std::uint8_t*, std::shared_ptr<const WeightFile>> mappedRecords_;
    std::map<std::string, std::shared_ptr<const WeightFile>> files_;
    std::map<std::tuple<std::string, std::uint64_t, int>, RValue> blobs_;
};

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
        std::lock_guard lock(mutex_);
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
            const int threads = predictionThreads(configuration_, lastWork_);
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
        lastWork_ = std::max(frame.work, 1.0);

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
    double lastWork_;
    std::vector<detail::StateDeclaration> declarations_;
    std::shared_ptr<BufferPool> pool_ = makeBufferPool();
    std::mutex mutex_;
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

    Planner planner(*plan, located.modelRoot);
    {
        c10::InferenceMode inferenceMode;
        // Expanding weights is large work: as many threads as are spare.
        PredictionThreadScope threads(predictionThreads(configuration, 1e12));
        ProductThreadScope products(predictionThreads(configuration, 1e12));
        try {
            planner.function(*function);
        } catch (const ModelError&) {
            throw;
        } catch (const std::exception& e) {
            fail(ModelErrorCode::invalidModel, label,
                 std::string("cannot be prepared: ") + std::string(e.what()).substr(0, 300));
        }
    }
    // The compressed and float16 forms were copied out; their pages go.
    for (const auto& copied : planner.copiedFrom) copied.file->releasePages(copied.data, copied.size);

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
                                       std::move(description), std::move(planner.stateRefs_), std::move(inputElements));
    return model;
}

}  // namespace vd::ml::detail
