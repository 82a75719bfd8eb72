// The planner: one function of a program prepared into a plan at load.
// Names are resolved to slots, literals and blob records made into
// constants (float32 and large float16 records as views of the mapped
// weight file), compressed weights expanded or kept for the products,
// operations with only constant inputs folded, weights laid out as panels
// where only products of many rows read them, values released after their
// last use and the states' reads and writes chained.

#include "platform/ml/interpreter/Plan.hpp"

#include "platform/ml/format/ModelMetadata.hpp"

#include <c10/core/InferenceMode.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

namespace vd::ml::detail {

namespace {

class Planner {
public:
    Planner(Plan& plan, const std::filesystem::path& modelRoot) : plan_(plan), modelRoot_(modelRoot) {}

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
    // Records copied out of their mapping (widened, decoded).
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
        for (const auto& part : std::filesystem::path(relative)) contained = contained && part != ".." && part != ".";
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
            const RValue half = RValue::asStored(at::from_blob(
                                                     const_cast<std::uint8_t*>(record.data), {count}, [keep](void*) {},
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
        step.fewValues = fewValues(step);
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
                    const bool panelRead =
                        (weight || (right && flagOf(step, "transpose_y"))) && productRows(step) > kPanelRows;
                    for (const auto& ref : arg.refs) {
                        if (!ref.constant) continue;
                        const auto index = static_cast<std::size_t>(ref.index);
                        // A pointwise convolution's float16 or float32 weight
                        // is laid out as panels as a linear layer's is (its
                        // products run over the positions as rows): as the
                        // left-hand side of a product over the positions, it
                        // was packed again at every call.
                        // Only where the program declares more positions than
                        // the matrix-vector kernels take (a streaming step's few
                        // frames keep the weight widened, read as it lies).
                        const bool kernelPanels = kernel && !plan_.constants[index].compressed &&
                                                  panelProductsRun() && convolutionPositions(step) > kPanelRows &&
                                                  laysOutAsMatrix(plan_.constants[index]);
                        (panelRead || kernelPanels ? manyRows : otherRead)[index] = true;
                        // Any other weight of a pointwise convolution is
                        // widened, and only a compressed one read in place.
                        if (kernel && !kernelPanels && !plan_.constants[index].compressed) widen[index] = true;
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
                } else if (manyRows[i] || otherRead[i]) {
                    keptCompressed.insert(value.compressed->bytes.data_ptr());
                }
                // Else no step reads it (its products were computed at
                // load: a projection of constant positions), and its
                // record's pages go with the others copied out.
                continue;
            }
            // A float16 [k, n] right-hand side too: its products would widen
            // it whole at every call. Not a batched one read only so (a
            // conformer's projected relative positions, [heads, e, 2t - 1]
            // a layer): its one product a prediction widens it in a
            // thousandth of the product's time, where a float32 copy kept
            // doubled its memory (36 MB more for a 24-layer set).
            const bool batchedRight = !widen[i] && value.isTensor() && value.tensor.dim() >= 3;
            if (!(widen[i] || untransposed[i]) || batchedRight || value.isPacked() ||
                value.tensor.scalar_type() != at::kHalf)
                continue;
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

    // The positions of convolution STEP's output over all its items (its
    // extents but the channels), or -1 where its output's shape is not
    // known.
    static std::int64_t convolutionPositions(const Step& step) {
        if (step.op->outputs.empty() || !step.op->outputs.front().type.shape) return -1;
        const auto& shape = *step.op->outputs.front().type.shape;
        if (shape.size() < 3) return -1;
        std::int64_t positions = 1;
        for (std::size_t d = 0; d < shape.size(); ++d) {
            if (shape[d] < 0) return -1;
            if (d != 1) positions *= shape[d];
        }
        return positions;
    }

    // Lays out as panels the float16, float32 and 8-bit compressed weights
    // that only products of many rows read, and gives back the pages of
    // their stored records (the panels take their place) at once, one
    // weight at a time, so that loading never holds both forms of more
    // than one (the records of the compressed weights laid out are
    // returned).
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
                if (!panels) {
                    panels = panelsOf(*value.compressed);
                    if (!panels) continue;
                    // Its record's pages go now, not once every weight is
                    // laid out: otherwise loading holds a compressed
                    // encoder twice, as stored and as panels. A constant
                    // that still reads the record faults it in again.
                    releaseRecord(data);
                }
                value.panels = panels;
                value.compressed.reset();
                compressedLaid.push_back(data);
                continue;
            }
            if (!laysOutAsMatrix(value)) continue;
            const auto* data = static_cast<const std::uint8_t*>(value.tensor.data_ptr());
            auto& panels = laid[data];
            if (!panels) {
                panels = panelsOf(value.tensor.reshape({value.tensor.size(0), value.tensor.size(1)}));
                if (const auto file = mappedRecords_.find(data); file != mappedRecords_.end())
                    file->second->releasePages(data, static_cast<std::uint64_t>(value.tensor.nbytes()));
            }
            value.panels = panels;
        }
        return compressedLaid;
    }

    // Whether VALUE is a float16 or float32 weight of at least 4096
    // elements that lies as a matrix [rows, columns] (a pointwise
    // convolution's with trailing extents of 1), which panels can replace.
    static bool laysOutAsMatrix(const RValue& value) {
        if (!value.isTensor() || value.isPacked() || value.compressed || !value.tensor.defined()) return false;
        const auto& t = value.tensor;
        if (t.dim() < 2 || t.numel() < 4096 || !t.is_contiguous()) return false;
        for (std::int64_t d = 2; d < t.dim(); ++d)
            if (t.size(d) != 1) return false;
        return t.scalar_type() == at::kHalf || t.scalar_type() == at::kFloat;
    }

    // Gives back the pages of the copied record that holds DATA.
    void releaseRecord(const void* data) const {
        const auto* at = static_cast<const std::uint8_t*>(data);
        for (const auto& record : copiedFrom)
            if (at >= record.data && at < record.data + record.size) {
                record.file->releasePages(record.data, record.size);
                return;
            }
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

    // Whether STEP is no product (its table entry has no work estimate)
    // and declares outputs of fewer than kPoolStepValues values in all.
    static bool fewValues(const Step& step) {
        if (step.kernel->work || !step.blocks.empty() || step.op->outputs.empty()) return false;
        std::int64_t values = 0;
        for (const auto& output : step.op->outputs) {
            if (!output.type.isTensor() || !output.type.shape) return false;
            std::int64_t count = 1;
            for (const auto extent : *output.type.shape) {
                if (extent < 0) return false;
                count *= extent;
                if (count >= kPoolStepValues) return false;
            }
            values += count;
        }
        return values < kPoolStepValues;
    }

    // The shapes and constants STEP's work estimate reads.
    class StepShapes final : public WorkShapes {
    public:
        StepShapes(const Planner& planner, const Step& step) : planner_(planner), step_(step) {}
        std::optional<Shape> output() const override {
            if (step_.op->outputs.empty() || !step_.op->outputs.front().type.isTensor()) return std::nullopt;
            const auto& shape = step_.op->outputs.front().type.shape;
            if (!shape) return std::nullopt;
            for (const auto extent : *shape)
                if (extent < 0) return std::nullopt;
            return shape;
        }
        std::optional<Shape> argument(std::string_view name) const override {
            return planner_.argumentShape(step_, name);
        }
        std::optional<std::int64_t> constantInteger(std::string_view name) const override {
            std::optional<std::int64_t> found;
            for (const auto& refs : step_.args)
                if (refs.name == name && refs.refs.size() == 1 && refs.refs.front().constant) {
                    const auto& value = planner_.plan_.constants[static_cast<std::size_t>(refs.refs.front().index)];
                    found = value.hostInts && !value.hostInts->empty() ? std::optional(value.hostInts->front())
                                                                       : std::nullopt;
                }
            return found;
        }
        bool binds(std::string_view name) const override { return step_.op->argument(name) != nullptr; }

    private:
        const Planner& planner_;
        const Step& step_;
    };

    // Adds STEP's work to the declared work of the plan: a product's, from
    // its entry in the operation table; any other step's output values.
    void countWork(const Step& step) {
        if (!plan_.declaredWork) return;
        const StepShapes shapes(*this, step);
        if (!step.kernel->work) {
            if (const auto out = shapes.output()) plan_.elementwiseValues += extentProduct(*out);
            return;
        }
        const auto work = step.kernel->work(shapes);
        if (!work) {
            plan_.declaredWork.reset();
            return;
        }
        *plan_.declaredWork += work->operations;
        if (work->onLibtorch) plan_.libtorchWork += work->operations;
        plan_.fewRowWeightValues += work->fewRowWeightValues;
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
        gatherConvolutionChains(block);
        gatherTwoStages(block);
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
        markConvolutionBands(block);
        markProductFinishes(block);
        markGatedUnits(block);
        markSharedInputs(block);
        markShiftedPositions(block);
    }

    // The argument of READER that is PRODUCER's one output, read once by
    // READER and nowhere after it (READER releases it), with every other
    // argument of READER another value: its name, or nothing.
    static std::optional<std::string> soleReadOf(const Step& producer, const Step& reader) {
        if (producer.outputs.size() != 1 || !producer.blocks.empty()) return std::nullopt;
        return soleReadOfSlot(producer.outputs.front(), reader);
    }

    // The argument of READER that reads SLOT, read once by READER and
    // nowhere after it: its name, or nothing.
    static std::optional<std::string> soleReadOfSlot(int slot, const Step& reader) {
        if (!reader.blocks.empty()) return std::nullopt;
        std::optional<std::string> name;
        int uses = 0;
        for (const auto& arg : reader.args)
            for (const auto& ref : arg.refs)
                if (!ref.constant && ref.index == slot) {
                    ++uses;
                    name = arg.name;
                }
        if (uses != 1 || std::find(reader.release.begin(), reader.release.end(), slot) == reader.release.end())
            return std::nullopt;
        return name;
    }

    // linear -> silu, linear -> add, linear -> mul -> add, linear ->
    // reshape -> transpose, each value read only by the next step: the
    // linear step may finish its product with them (a feed-forward layer's
    // activation, a residual add, attention's heads). Not a gelu: libtorch's
    // is as quick as the layer's own was in the product's pieces, and the
    // two gave other last bits.
    static void markProductFinishes(PlanBlock& block) {
        const auto otherOf = [](const Step& step, const std::string& chain) -> std::optional<std::string> {
            // The one argument of a two-argument step that is not the chain.
            if (step.args.size() != 2) return std::nullopt;
            for (const auto& arg : step.args)
                if (arg.name != chain && arg.refs.size() == 1) return arg.name;
            return std::nullopt;
        };
        for (std::size_t i = 0; i + 1 < block.steps.size(); ++i) {
            auto& linear = block.steps[i];
            if (linear.op->type != "linear" || linear.convolvesThrough) continue;
            const auto& next = block.steps[i + 1];
            const auto read = soleReadOf(linear, next);
            if (!read || next.outputs.size() != 1) continue;
            const auto& type = next.op->type;
            if (type == "silu" && *read == "x") {
                linear.finishes = 1;
                linear.finishOther = {""};
            } else if (type == "add") {
                if (const auto other = otherOf(next, *read)) {
                    linear.finishes = 1;
                    linear.finishOther = {*other};
                }
            } else if (type == "reshape" && *read == "x" && i + 2 < block.steps.size()) {
                // Into heads, then the heads first (whether the shapes are
                // of that kind is seen as it runs).
                const auto& transpose = block.steps[i + 2];
                const auto readByTranspose = soleReadOf(next, transpose);
                if (transpose.op->type == "transpose" && readByTranspose && *readByTranspose == "x" &&
                    transpose.outputs.size() == 1) {
                    linear.finishes = 2;
                    linear.finishOther = {"", ""};
                }
            } else if (type == "mul" && i + 2 < block.steps.size()) {
                const auto& add = block.steps[i + 2];
                const auto scaleOther = otherOf(next, *read);
                const auto readByAdd = soleReadOf(next, add);
                if (!scaleOther || !readByAdd || add.op->type != "add" || add.outputs.size() != 1) continue;
                if (const auto addOther = otherOf(add, *readByAdd)) {
                    linear.finishes = 2;
                    linear.finishOther = {*scaleOther, *addOther};
                }
            }
        }
    }

    // conv -> split into two -> sigmoid of the second part -> mul of the
    // first part by it (a gated linear unit), each value read only by the
    // steps of the four: the convolution may gate its product as it is
    // made. Whether the convolution and the split are of that kind is seen
    // as they run.
    static void markGatedUnits(PlanBlock& block) {
        for (std::size_t i = 0; i + 3 < block.steps.size(); ++i) {
            auto& conv = block.steps[i];
            const auto& split = block.steps[i + 1];
            const auto& sigmoid = block.steps[i + 2];
            const auto& mul = block.steps[i + 3];
            if (conv.op->type != "conv" || conv.convolvesThrough || conv.finishes || split.op->type != "split" ||
                sigmoid.op->type != "sigmoid" || mul.op->type != "mul" || split.outputs.size() != 2 ||
                sigmoid.outputs.size() != 1 || mul.outputs.size() != 1 || !split.blocks.empty() ||
                !sigmoid.blocks.empty())
                continue;
            const auto splitRead = soleReadOf(conv, split);
            const auto sigmoidRead = soleReadOfSlot(split.outputs[1], sigmoid);
            const auto firstRead = soleReadOfSlot(split.outputs[0], mul);
            const auto gateRead = soleReadOfSlot(sigmoid.outputs[0], mul);
            if (splitRead == "x" && sigmoidRead == "x" && firstRead && gateRead && *firstRead != *gateRead &&
                mul.args.size() == 2)
                conv.gates = 3;
        }
        // linear -> two slices of it -> sigmoid of one -> mul of the other
        // by it, each value read only by those steps.
        for (std::size_t i = 0; i + 4 < block.steps.size(); ++i) {
            auto& linear = block.steps[i];
            const auto& first = block.steps[i + 1];
            const auto& second = block.steps[i + 2];
            const auto& sigmoid = block.steps[i + 3];
            const auto& mul = block.steps[i + 4];
            if (linear.op->type != "linear" || linear.finishes || linear.gates || linear.outputs.size() != 1 ||
                !linear.blocks.empty() || first.op->type != "slice_by_index" ||
                second.op->type != "slice_by_index" || sigmoid.op->type != "sigmoid" || mul.op->type != "mul" ||
                first.outputs.size() != 1 || second.outputs.size() != 1 || sigmoid.outputs.size() != 1 ||
                mul.outputs.size() != 1 || mul.args.size() != 2 || !first.blocks.empty() || !sigmoid.blocks.empty())
                continue;
            // The linear layer's output: read once by each slice as x, and
            // nowhere after the second.
            const int product = linear.outputs.front();
            const auto readsOnceAsX = [&](const Step& slice) {
                int uses = 0;
                for (const auto& arg : slice.args)
                    for (const auto& ref : arg.refs)
                        if (!ref.constant && ref.index == product) uses += arg.name == "x" ? 1 : 2;
                return uses == 1;
            };
            if (!readsOnceAsX(first) || !readsOnceAsX(second) || soleReadOf(linear, second) != "x") continue;
            // Which slice the sigmoid reads is the second half (checked
            // as they run); the mul reads the other and the sigmoid.
            const bool firstIsGate = soleReadOfSlot(first.outputs.front(), sigmoid).has_value();
            const auto& gateSlice = firstIsGate ? first : second;
            const auto& valueSlice = firstIsGate ? second : first;
            const auto sigmoidRead = soleReadOfSlot(gateSlice.outputs.front(), sigmoid);
            const auto valueRead = soleReadOfSlot(valueSlice.outputs.front(), mul);
            const auto gateRead = soleReadOfSlot(sigmoid.outputs.front(), mul);
            if (sigmoidRead == "x" && valueRead && gateRead && *valueRead != *gateRead) linear.gates = 4;
        }
    }

    // matmul -> pad -> reshape -> slice_by_index -> reshape ->
    // slice_by_index, each value read only by the next step as its x:
    // relative attention's positions' scores and their shift, which the
    // product may run as one. Whether the shapes are of that kind is seen
    // as they run.
    static void markShiftedPositions(PlanBlock& block) {
        static const char* const kinds[] = {"matmul",         "pad",     "reshape",
                                            "slice_by_index", "reshape", "slice_by_index"};
        constexpr std::size_t count = std::size(kinds);
        for (std::size_t i = 0; i + count <= block.steps.size(); ++i) {
            bool chain = block.steps[i].op->type == kinds[0] && block.steps[i].blocks.empty();
            for (std::size_t k = 1; chain && k < count; ++k) {
                const auto& step = block.steps[i + k];
                chain = step.op->type == kinds[k] && step.outputs.size() == 1 &&
                        soleReadOf(block.steps[i + k - 1], step) == "x";
            }
            block.steps[i].shiftsPositions = chain;
            if (!chain) continue;
            // Adds of the shifted scores and one other value each.
            for (std::size_t k = i + count; k < block.steps.size() && block.steps[i].shiftAddOther.size() < 2; ++k) {
                const auto& add = block.steps[k];
                const auto read = soleReadOf(block.steps[k - 1], add);
                if (add.op->type != "add" || !read || add.outputs.size() != 1 || add.args.size() != 2) break;
                std::optional<std::string> other;
                for (const auto& arg : add.args)
                    if (arg.name != *read && arg.refs.size() == 1) other = arg.name;
                if (!other) break;
                block.steps[i].shiftAddOther.push_back(*other);
            }
        }
    }

    // linear(x) [and the steps it finishes] -> linear(x): nothing runs
    // between the two products, so x's rows are as the first packed them.
    static void markSharedInputs(PlanBlock& block) {
        const auto inputOf = [](const Step& step) -> std::optional<int> {
            if (step.op->type != "linear") return std::nullopt;
            const auto* x = argumentOf(step, "x");
            if (!x || x->refs.size() != 1 || x->refs.front().constant) return std::nullopt;
            return x->refs.front().index;
        };
        for (std::size_t i = 0; i < block.steps.size(); ++i) {
            auto& step = block.steps[i];
            const auto input = inputOf(step);
            const std::size_t next = i + 1 + static_cast<std::size_t>(std::max(step.finishes, step.gates));
            if (!input || next >= block.steps.size()) continue;
            step.sharesInputWithNext = inputOf(block.steps[next]) == input;
        }
    }

    // The steps that read SLOT, within BLOCK and its nested blocks.
    static std::vector<std::size_t> readersOf(const PlanBlock& block, int slot) {
        std::vector<std::size_t> readers;
        for (std::size_t i = 0; i < block.steps.size(); ++i) {
            std::set<int> used;
            collectUses(block.steps[i], used);
            if (used.count(slot)) readers.push_back(i);
        }
        return readers;
    }

    // A converted subsampling writes the steps that make each stage's mask
    // of heard frames (a range, a comparison, a cast, a reshape; the next
    // stage's length) between a convolution and the mul, relu and depthwise
    // convolution that read its plane. Those steps read nothing of the
    // chain, so they are moved ahead of the convolution, in their order,
    // and the chain can run in bands (markConvolutionBands). Only steps
    // without nested blocks or states move.
    static void gatherConvolutionChains(PlanBlock& block) {
        for (std::size_t i = 0; i < block.steps.size(); ++i) {
            if (block.steps[i].op->type != "conv" || block.steps[i].outputs.size() != 1) continue;
            std::vector<std::size_t> chain{i};
            for (const char* type : {"mul", "relu", "conv"}) {
                const auto& producer = block.steps[chain.back()];
                if (producer.outputs.size() != 1 || !producer.blocks.empty()) break;
                const auto readers = readersOf(block, producer.outputs.front());
                if (readers.size() != 1 || block.steps[readers.front()].op->type != type) break;
                chain.push_back(readers.front());
            }
            if (chain.size() != 4) continue;
            const std::size_t end = chain.back();
            std::vector<std::size_t> between;
            bool movable = true;
            for (std::size_t j = i + 1; j < end && movable; ++j) {
                if (std::find(chain.begin(), chain.end(), j) != chain.end()) continue;
                const auto& type = block.steps[j].op->type;
                movable = block.steps[j].blocks.empty() && type.find("state") == std::string::npos &&
                          type != "slice_update";
                between.push_back(j);
            }
            if (!movable || between.empty()) continue;
            std::vector<Step> reordered;
            reordered.reserve(end - i + 1);
            for (const std::size_t j : between) reordered.push_back(std::move(block.steps[j]));
            for (const std::size_t j : chain) reordered.push_back(std::move(block.steps[j]));
            std::move(reordered.begin(), reordered.end(), block.steps.begin() + static_cast<std::ptrdiff_t>(i));
            i += between.size();
        }
    }

    // The end of a chain of convolutions standing at AT (conv, a mul, a relu,
    // a depthwise conv, or the three), each value read only by the next.
    static std::optional<std::size_t> convolutionChainEnd(const PlanBlock& block, std::size_t at) {
        if (at + 2 >= block.steps.size() || block.steps[at].op->type != "conv") return std::nullopt;
        std::size_t relu = at + 1;
        if (block.steps[relu].op->type == "mul") ++relu;
        if (relu + 1 >= block.steps.size() || block.steps[relu].op->type != "relu" ||
            block.steps[relu + 1].op->type != "conv")
            return std::nullopt;
        for (std::size_t s = at; s <= relu; ++s) {
            const auto& step = block.steps[s];
            if (step.outputs.size() != 1 || !step.blocks.empty()) return std::nullopt;
            const auto readers = readersOf(block, step.outputs.front());
            if (readers.size() != 1 || readers.front() != s + 1) return std::nullopt;
        }
        return relu + 1;
    }

    // A converted subsampling's first two stages: a chain of convolutions
    // (gathered above), a mul of its depthwise output by the mask of its
    // rows, and the second stage's chain from its pointwise convolution, with
    // the steps making the second stage's masks written between them. Those
    // steps, where they read nothing the first stage or the mul writes, are
    // taken ahead of the first stage, so that the two stages and the mul
    // stand together and can run as one (markConvolutionBands).
    static void gatherTwoStages(PlanBlock& block) {
        for (std::size_t i = 0; i < block.steps.size(); ++i) {
            const auto firstEnd = convolutionChainEnd(block, i);
            if (!firstEnd || block.steps[*firstEnd].outputs.size() != 1) continue;
            const auto mulReaders = readersOf(block, block.steps[*firstEnd].outputs.front());
            if (mulReaders.size() != 1 || block.steps[mulReaders.front()].op->type != "mul") continue;
            const std::size_t mul = mulReaders.front();
            if (block.steps[mul].outputs.size() != 1 || !block.steps[mul].blocks.empty()) continue;
            const auto convReaders = readersOf(block, block.steps[mul].outputs.front());
            if (convReaders.size() != 1) continue;
            const std::size_t second = convReaders.front();
            if (!convolutionChainEnd(block, second)) continue;
            std::set<int> written;
            for (std::size_t s = i; s <= *firstEnd; ++s) written.insert(block.steps[s].outputs.front());
            written.insert(block.steps[mul].outputs.front());
            std::vector<std::size_t> between;
            bool movable = true;
            for (std::size_t j = *firstEnd + 1; j < second && movable; ++j) {
                if (j == mul) continue;
                const auto& step = block.steps[j];
                std::set<int> used;
                collectUses(step, used);
                movable = step.blocks.empty() && step.op->type.find("state") == std::string::npos &&
                          step.op->type != "slice_update" &&
                          std::none_of(used.begin(), used.end(), [&](int slot) { return written.count(slot) > 0; });
                between.push_back(j);
            }
            if (!movable || (between.empty() && mul == *firstEnd + 1)) continue;
            std::vector<Step> reordered;
            reordered.reserve(second - i);
            for (const std::size_t j : between) reordered.push_back(std::move(block.steps[j]));
            for (std::size_t j = i; j <= *firstEnd; ++j) reordered.push_back(std::move(block.steps[j]));
            reordered.push_back(std::move(block.steps[mul]));
            std::move(reordered.begin(), reordered.end(), block.steps.begin() + static_cast<std::ptrdiff_t>(i));
            i = second;
        }
    }

    // conv -> relu -> depthwise conv, each value read once by the next
    // step and nothing else: the first step may run all three in bands;
    // or conv -> mul (by a mask of its rows) -> relu -> depthwise conv, the
    // four.
    // Whether the convolutions are of that kind is seen as they run.
    static void markConvolutionBands(PlanBlock& block) {
        const auto onlyReader = [&](const Step& producer, const Step& reader) {
            if (producer.outputs.size() != 1 || !producer.blocks.empty()) return false;
            const int slot = producer.outputs.front();
            const auto* x = argumentOf(reader, "x");
            if (!x || x->refs.size() != 1 || x->refs.front().constant || x->refs.front().index != slot) return false;
            int uses = 0;
            for (const auto& arg : reader.args)
                for (const auto& ref : arg.refs) uses += !ref.constant && ref.index == slot;
            return uses == 1 && std::find(reader.release.begin(), reader.release.end(), slot) != reader.release.end();
        };
        for (std::size_t i = 0; i + 2 < block.steps.size(); ++i) {
            auto& conv = block.steps[i];
            const bool masked = i + 3 < block.steps.size() && block.steps[i + 1].op->type == "mul" &&
                                onlyReader(conv, block.steps[i + 1]);
            const auto& relu = block.steps[i + 1 + masked];
            const auto& depthwise = block.steps[i + 2 + masked];
            conv.convolvesThrough = conv.op->type == "conv" && relu.op->type == "relu" &&
                                    depthwise.op->type == "conv" &&
                                    onlyReader(masked ? block.steps[i + 1] : conv, relu) &&
                                    onlyReader(relu, depthwise) && depthwise.outputs.size() == 1 &&
                                    depthwise.blocks.empty();
            conv.masksThrough = conv.convolvesThrough && masked;
        }
        // Two stages and the mul between them (gatherTwoStages).
        for (std::size_t i = 0; i < block.steps.size(); ++i) {
            auto& conv = block.steps[i];
            if (!conv.convolvesThrough) continue;
            const std::size_t mul = i + (conv.masksThrough ? 4 : 3), second = mul + 1;
            if (second >= block.steps.size()) continue;
            const auto& between = block.steps[mul];
            conv.chainsTwoStages = between.op->type == "mul" && onlyReader(block.steps[mul - 1], between) &&
                                   block.steps[second].convolvesThrough && onlyReader(between, block.steps[second]);
        }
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
            const bool readsValue =
                x && x->refs.size() == 1 && !x->refs.front().constant && x->refs.front().index == value;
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
    std::filesystem::path modelRoot_;
    std::unordered_map<std::string, Ref> names_;
    std::unordered_map<std::string, const Type*> types_;
    // The records float16 and float32 constants are views of.
    std::unordered_map<const std::uint8_t*, std::shared_ptr<const WeightFile>> mappedRecords_;
    std::map<std::string, std::shared_ptr<const WeightFile>> files_;
    std::map<std::tuple<std::string, std::uint64_t, int>, RValue> blobs_;
};

}  // namespace

Prepared preparePlan(Plan& plan, const std::filesystem::path& modelRoot, const Function& function) {
    Planner planner(plan, modelRoot);
    planner.function(function);
    return Prepared{std::move(planner.copiedFrom), std::move(planner.stateRefs_)};
}

}  // namespace vd::ml::detail
