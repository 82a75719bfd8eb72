// The model runtime behind vd::ml::Model: TorchScript modules run by
// libtorch. This is the only source of the layer that sees libtorch; it is
// built into the runtime module that the layer opens on the first model
// load (see Runtime.hpp).

#include "platform/ml/Model.hpp"
#include "platform/ml/kernels/BufferPool.hpp"
#include "platform/ml/format/ModelMetadata.hpp"
#include "platform/ml/interpreter/MilModel.hpp"
#include "platform/ml/interpreter/MilRuntime.hpp"
#include "platform/ml/format/ModelPackage.hpp"
#include "platform/ml/Runtime.hpp"
#include "platform/ml/VectorPath.hpp"
#include "platform/ml/kernels/RuntimeThreads.hpp"
#include "platform/ml/interpreter/TensorFeatures.hpp"
#include "platform/ml/kernels/TorchThreads.hpp"
#include "platform/ml/torch/TorchProducts.hpp"
#include "platform/ml/torch/TorchWork.hpp"
#include "platform/json/Json.hpp"

#include <nlohmann/json.hpp>
#include <ATen/Parallel.h>
#include <torch/script.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <string_view>

namespace vd::ml {

namespace {

using nlohmann::json;

using detail::fail;
using detail::inQuotes;
using detail::shapeText;

// The line of libtorch's error text that says what went wrong. Its text
// goes on with a C++ backtrace of the library (up to a hundred "frame #"
// lines) or, for a failure inside a script, opens with a notice and the
// script's traceback and names the error on its last line; neither belongs
// in a message a user may see.
std::string torchReason(const std::exception& error) {
    std::string_view text = error.what();
    constexpr std::string_view scriptNotice = "The following operation failed in the TorchScript interpreter.";
    if (text.substr(0, scriptNotice.size()) == scriptNotice) {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.remove_suffix(1);
        const auto lastBreak = text.rfind('\n');
        if (lastBreak != std::string_view::npos) text.remove_prefix(lastBreak + 1);
        return std::string(text);
    }
    return std::string(text.substr(0, text.find('\n')));
}

using detail::toTorch;

std::optional<DataType> torchToDataType(torch::ScalarType type) {
    switch (type) {
        case torch::kFloat: return DataType::float32;
        case torch::kHalf: return DataType::float16;
        case torch::kDouble: return DataType::float64;
        case torch::kInt: return DataType::int32;
        default: return std::nullopt;
    }
}

std::vector<std::int64_t> sizesOf(const torch::Tensor& tensor) {
    const auto sizes = tensor.sizes();
    return std::vector<std::int64_t>(sizes.begin(), sizes.end());
}

// A module attribute reached by a dotted path ("encoder.cache").
struct AttributePath {
    std::vector<std::string> modules;
    std::string leaf;
};

AttributePath splitPath(const std::string& dotted) {
    AttributePath path;
    std::string part;
    std::istringstream stream(dotted);
    while (std::getline(stream, part, '.')) path.modules.push_back(part);
    if (!path.modules.empty()) {
        path.leaf = path.modules.back();
        path.modules.pop_back();
    }
    return path;
}

std::optional<torch::jit::Module> ownerModule(const torch::jit::Module& root, const AttributePath& path) {
    torch::jit::Module current = root;
    for (const auto& name : path.modules) {
        if (!current.hasattr(name)) return std::nullopt;
        const auto value = current.attr(name);
        if (!value.isModule()) return std::nullopt;
        current = value.toModule();
    }
    return current;
}

}  // namespace

namespace detail {

at::ScalarType toTorch(DataType type) {
    switch (type) {
        case DataType::float32: return torch::kFloat;
        case DataType::float16: return torch::kHalf;
        case DataType::int32: return torch::kInt;
        case DataType::float64: return torch::kDouble;
    }
    return torch::kFloat;
}

std::optional<DataType> naturalType(at::ScalarType type) {
    switch (type) {
        case torch::kFloat:
        case torch::kBFloat16: return DataType::float32;
        case torch::kHalf: return DataType::float16;
        case torch::kDouble: return DataType::float64;
        case torch::kInt:
        case torch::kLong:
        case torch::kShort:
        case torch::kChar:
        case torch::kByte:
        case torch::kBool: return DataType::int32;
        default: return std::nullopt;
    }
}

at::Tensor readInput(const FeatureProvider& inputs, const FeatureDescription& declared, const std::string& label,
                     std::optional<at::ScalarType> type, bool borrow) {
    const auto error = [&](ModelErrorCode code, const std::string& what) {
        return ModelError(code, "Model " + label + " " + what);
    };
    const auto value = inputs.featureValue(declared.name);
    if (!value) throw error(ModelErrorCode::missingInput, "is missing input " + inQuotes(declared.name));
    const auto array = value->multiArrayValue();
    if (!array) throw error(ModelErrorCode::typeMismatch, "input " + inQuotes(declared.name) + " is not a multi-array");

    if (const auto problem = declared.shapeProblem(array->shape()))
        throw error(ModelErrorCode::shapeMismatch, "input " + inQuotes(declared.name) + " has shape " + *problem);

    const auto target = type.value_or(toTorch(declared.dataType.value_or(array->dataType())));
    const auto& shape = array->shape();
    if (borrow && array->count() > 0 && array->isContiguous() && toTorch(array->dataType()) == target &&
        (!declared.dataType || *declared.dataType == array->dataType()))
        return torch::from_blob(
            array->data(), shape, [keep = *array](void*) { (void)keep; }, torch::TensorOptions().dtype(target));
    auto tensor = torch::empty(shape, torch::TensorOptions().dtype(target));
    if (array->count() > 0) {
        // A copy, never the caller's memory: a model may keep or update
        // its inputs, and the caller's array must not change under it.
        const auto source = torch::from_blob(array->data(), shape, array->strides(),
                                             torch::TensorOptions().dtype(toTorch(array->dataType())));
        if (declared.dataType && declared.dataType != array->dataType() && target != toTorch(*declared.dataType))
            // Rounded through the declared type first, as the model would see it.
            tensor.copy_(source.to(toTorch(*declared.dataType)));
        else tensor.copy_(source);
    }
    return tensor;
}

bool liesIn(const at::Tensor& tensor, const MultiArray& backing) {
    return tensor.data_ptr() == backing.data() && tensor.scalar_type() == toTorch(backing.dataType()) &&
           tensor.sizes().vec() == backing.shape() &&
           (tensor.strides().vec() == backing.strides() || (tensor.is_contiguous() && backing.isContiguous()));
}

FeatureValue writeOutput(const std::string& name, const at::Tensor& output, const FeatureDescription* declared,
                         const PredictionOptions& options, const std::string& label) {
    const auto error = [&](ModelErrorCode code, const std::string& what) {
        return ModelError(code, "Model " + label + " " + what);
    };
    torch::Tensor tensor = output;
    if (tensor.device() != torch::kCPU) tensor = tensor.cpu();
    const auto shape = sizesOf(tensor);
    if (declared && declared->shape) {
        const auto& expected = *declared->shape;
        bool matches = expected.size() == shape.size();
        for (std::size_t d = 0; matches && d < expected.size(); ++d)
            matches = expected[d] < 0 || expected[d] == shape[d];
        if (!matches)
            throw error(ModelErrorCode::shapeMismatch, "returned output " + inQuotes(name) + " of shape " +
                                                           shapeText(shape) + ", declared " + shapeText(expected));
    }

    const auto backing = options.outputBackings.find(name);
    std::optional<DataType> type;
    if (backing != options.outputBackings.end()) type = backing->second.dataType();
    else if (declared && declared->dataType) type = declared->dataType;
    else type = naturalType(tensor.scalar_type());
    if (!type)
        throw error(ModelErrorCode::typeMismatch, "returned output " + inQuotes(name) +
                                                      " of unsupported element type " +
                                                      std::string(c10::toString(tensor.scalar_type())));

    // Integers wider than 32 bits must fit, or the result would be
    // silently wrong.
    if (*type == DataType::int32 && tensor.scalar_type() == torch::kLong && tensor.numel() > 0) {
        const auto low = tensor.min().item<std::int64_t>();
        const auto high = tensor.max().item<std::int64_t>();
        if (low < std::numeric_limits<std::int32_t>::min() || high > std::numeric_limits<std::int32_t>::max())
            throw error(ModelErrorCode::typeMismatch,
                        "returned output " + inQuotes(name) + " with values outside the int32 range");
    }

    if (backing != options.outputBackings.end()) {
        const MultiArray& target = backing->second;
        if (target.shape() != shape)
            throw error(ModelErrorCode::shapeMismatch, "output backing for " + inQuotes(name) + " has shape " +
                                                           shapeText(target.shape()) + ", the output has " +
                                                           shapeText(shape));
        // A tensor computed where the backing lies is already there.
        if (target.count() > 0 && !liesIn(tensor, target)) {
            auto view = torch::from_blob(target.data(), shape, target.strides(),
                                         torch::TensorOptions().dtype(toTorch(target.dataType())));
            view.copy_(tensor);
        }
        return FeatureValue(target);
    }

    const auto converted = tensor.to(toTorch(*type)).contiguous();
    MultiArray array(shape, *type);
    if (array.count() > 0)
        std::memcpy(array.data(), converted.data_ptr(), static_cast<std::size_t>(array.count()) * elementSize(*type));
    return FeatureValue(std::move(array));
}

MultiArray TensorState::buffer(const std::string& name) {
    // A prediction on this state holds its values while it runs.
    std::lock_guard turn(predicting);
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end())
        throw ModelError(ModelErrorCode::missingInput, "This model state has no buffer " + inQuotes(name));
    const at::Tensor& tensor = values[static_cast<std::size_t>(found - names.begin())];
    DataType type = DataType::float32;
    switch (tensor.scalar_type()) {
        case at::kFloat: type = DataType::float32; break;
        case at::kHalf: type = DataType::float16; break;
        case at::kInt: type = DataType::int32; break;
        case at::kDouble: type = DataType::float64; break;
        default:
            throw ModelError(ModelErrorCode::unsupported,
                             "The model state buffer " + inQuotes(name) + " holds elements a multi-array cannot hold");
    }
    const auto sizes = tensor.sizes();
    const auto strides = tensor.strides();
    // The array holds the tensor, so the memory lives as long as either.
    return MultiArray::wrap(tensor.data_ptr(), std::vector<std::int64_t>(sizes.begin(), sizes.end()), type,
                            std::vector<std::int64_t>(strides.begin(), strides.end()),
                            [keep = tensor](void*) mutable { keep.reset(); });
}

std::string folderIdentity(const std::filesystem::path& folder) {
    std::error_code ec;
    const auto canonical = std::filesystem::weakly_canonical(folder, ec);
    return ec ? folder.lexically_normal().string() : canonical.string();
}

std::vector<std::size_t> stateIndices(ModelState& state, const std::string& folder,
                                      const std::vector<StateDeclaration>& declared, const std::string& label) {
    auto* held = dynamic_cast<TensorState*>(&state);
    if (held == nullptr || held->folder != folder)
        throw ModelError(ModelErrorCode::predictionFailed,
                         "Model " + label + " was given a state made by another model");
    std::vector<std::size_t> indices;
    indices.reserve(declared.size());
    for (std::size_t i = 0; i < declared.size(); ++i) {
        const auto& wanted = declared[i];
        // The usual case, a state of this very model, matches in order.
        std::size_t index = i;
        if (index >= held->names.size() || held->names[index] != wanted.name) {
            const auto found = std::find(held->names.begin(), held->names.end(), wanted.name);
            if (found == held->names.end())
                throw ModelError(ModelErrorCode::predictionFailed,
                                 "Model " + label + " was given a state without the buffer " + inQuotes(wanted.name));
            index = static_cast<std::size_t>(found - held->names.begin());
        }
        const auto& value = held->values[index];
        const auto sizes = value.sizes();
        bool shapeMatches = sizes.size() == wanted.shape.size();
        for (std::size_t d = 0; shapeMatches && d < sizes.size(); ++d)
            shapeMatches = wanted.shape[d] < 0 || sizes[d] == wanted.shape[d];
        if (value.scalar_type() != wanted.type || !shapeMatches)
            throw ModelError(ModelErrorCode::predictionFailed,
                             "Model " + label + " was given a state whose buffer " + inQuotes(wanted.name) + " is " +
                                 std::string(c10::toString(value.scalar_type())) + " " +
                                 shapeText(std::vector<std::int64_t>(sizes.begin(), sizes.end())) +
                                 ", where it declares " + std::string(c10::toString(wanted.type)) + " " +
                                 shapeText(wanted.shape));
        indices.push_back(index);
    }
    return indices;
}

std::optional<std::vector<std::int64_t>> resolvedStateShape(const std::vector<std::int64_t>& declared,
                                                            std::optional<std::int64_t> flexibleExtent) {
    std::vector<std::int64_t> shape = declared;
    for (auto& extent : shape) {
        if (extent >= 0) continue;
        if (!flexibleExtent || *flexibleExtent < 0) return std::nullopt;
        extent = *flexibleExtent;
    }
    return shape;
}

}  // namespace detail

namespace {

enum class StateKind { buffer, argument };

struct StateSlot {
    std::string name;
    StateKind kind = StateKind::buffer;
    torch::jit::Module owner;  // buffer states: the module holding the buffer
    std::string leaf;
    // Undefined for an argument state with flexible dimensions: its zeros
    // are made when the caller says how long they are.
    torch::Tensor initial;
    std::vector<std::int64_t> declaredShape;
    torch::ScalarType type = torch::kFloat;
};

struct ArgumentBinding {
    bool isState = false;
    std::size_t index = 0;  // into description inputs, or into the state slots
};

using detail::TensorState;

class TorchModel final : public Model {
public:
    TorchModel(std::string label, std::string folder, ModelConfiguration configuration, ModelDescription description,
               torch::jit::Module module, std::vector<ArgumentBinding> bindings, std::vector<StateSlot> slots)
        : label_(std::move(label)),
          folder_(std::move(folder)),
          configuration_(std::move(configuration)),
          description_(std::move(description)),
          module_(std::move(module)),
          bindings_(std::move(bindings)),
          slots_(std::move(slots)) {
        for (const auto& slot : slots_) {
            if (slot.initial.defined()) {
                const auto sizes = slot.initial.sizes();
                declarations_.push_back(
                    {slot.name, slot.initial.scalar_type(), std::vector<std::int64_t>(sizes.begin(), sizes.end())});
            } else {
                declarations_.push_back({slot.name, slot.type, slot.declaredShape});
            }
        }
        for (const auto& parameter : module_.parameters()) parameters_ += static_cast<double>(parameter.numel());
        for (const auto& buffer : module_.buffers()) parameters_ += static_cast<double>(buffer.numel());
    }

    const ModelDescription& description() const override { return description_; }
    const ModelConfiguration& configuration() const override { return configuration_; }

    DictionaryFeatureProvider predict(const FeatureProvider& inputs, const PredictionOptions& options) override {
        if (slots_.empty()) return run(inputs, nullptr, options);
        // A stateful model called without a state runs from the initial
        // state, which is dropped afterwards; the module's own buffers never
        // drift.
        auto scratch = freshState();
        return run(inputs, scratch.get(), options);
    }

    std::shared_ptr<ModelState> makeState() override {
        if (slots_.empty()) throw error(ModelErrorCode::unsupported, "declares no state");
        return freshState();
    }

    bool predictsConcurrently() const override { return slots_.empty(); }

    std::shared_ptr<ModelState> makeState(std::int64_t flexibleExtent) override {
        if (slots_.empty()) throw error(ModelErrorCode::unsupported, "declares no state");
        return freshState(flexibleExtent);
    }

    DictionaryFeatureProvider predict(const FeatureProvider& inputs, ModelState& state,
                                      const PredictionOptions& options) override {
        if (slots_.empty()) throw error(ModelErrorCode::unsupported, "declares no state");
        const auto indices = detail::stateIndices(state, folder_, declarations_, label_);
        return run(inputs, static_cast<TensorState*>(&state), options, &indices);
    }

private:
    ModelError error(ModelErrorCode code, const std::string& what) const {
        return ModelError(code, "Model " + label_ + " " + what);
    }

    std::shared_ptr<TensorState> freshState(std::optional<std::int64_t> flexibleExtent = std::nullopt) const {
        torch::NoGradGuard noGrad;
        std::vector<std::string> names;
        std::vector<torch::Tensor> values;
        values.reserve(slots_.size());
        for (const auto& slot : slots_) {
            names.push_back(slot.name);
            if (slot.initial.defined()) {
                values.push_back(slot.initial.clone());
                continue;
            }
            const auto shape = detail::resolvedStateShape(slot.declaredShape, flexibleExtent);
            if (!shape)
                throw error(ModelErrorCode::unsupported, "needs a length for its flexible state " +
                                                             inQuotes(slot.name) + " (" +
                                                             shapeText(slot.declaredShape) + ")");
            // The bound every declared shape meets, for the length a caller asks.
            double elements = 1;
            for (const auto extent : *shape) elements *= static_cast<double>(extent);
            if (elements > static_cast<double>(std::int64_t{1} << 28))
                throw error(ModelErrorCode::invalidModel,
                            "cannot make state " + inQuotes(slot.name) + " of " + shapeText(*shape) + ": too large");
            try {
                values.push_back(torch::zeros(*shape, torch::TensorOptions().dtype(slot.type)));
            } catch (const std::exception& e) {
                throw error(ModelErrorCode::invalidModel,
                            "cannot make state " + inQuotes(slot.name) + ": " + torchReason(e));
            }
        }
        return std::make_shared<TensorState>(folder_, std::move(names), std::move(values));
    }

    torch::Tensor inputTensor(const FeatureProvider& inputs, const FeatureDescription& declared) const {
        return detail::readInput(inputs, declared, label_);
    }

    FeatureValue outputValue(const std::string& name, const torch::IValue& value,
                             const PredictionOptions& options) const {
        if (value.isInt()) return FeatureValue(static_cast<std::int64_t>(value.toInt()));
        if (value.isDouble()) return FeatureValue(value.toDouble());
        if (value.isString()) return FeatureValue(value.toStringRef());
        if (!value.isTensor())
            throw error(ModelErrorCode::predictionFailed,
                        "returned output " + inQuotes(name) + " of unsupported kind " + value.tagKind());
        return detail::writeOutput(name, value.toTensor(), description_.output(name), options, label_);
    }

    DictionaryFeatureProvider outputs(const torch::IValue& result, const PredictionOptions& options) const {
        DictionaryFeatureProvider provider;
        if (result.isGenericDict()) {
            for (const auto& entry : result.toGenericDict()) {
                if (!entry.key().isString())
                    throw error(ModelErrorCode::predictionFailed, "returned a dictionary with non-text keys");
                const std::string name = entry.key().toStringRef();
                provider.set(name, outputValue(name, entry.value(), options));
            }
            return provider;
        }
        if (result.isTuple()) {
            const auto& elements = result.toTupleRef().elements();
            if (elements.size() != description_.outputs.size())
                throw error(ModelErrorCode::predictionFailed,
                            "returned " + std::to_string(elements.size()) + " values, but " +
                                std::to_string(description_.outputs.size()) + " outputs are declared");
            for (std::size_t i = 0; i < elements.size(); ++i)
                provider.set(description_.outputs[i].name,
                             outputValue(description_.outputs[i].name, elements[i], options));
            return provider;
        }
        if (result.isTensor()) {
            const std::string name = description_.outputs.size() == 1 ? description_.outputs.front().name : "output";
            provider.set(name, outputValue(name, result, options));
            return provider;
        }
        throw error(ModelErrorCode::predictionFailed, "returned a value of unsupported kind " + result.tagKind());
    }

    // INDICES place each slot in STATE (nothing: in slot order).
    DictionaryFeatureProvider run(const FeatureProvider& inputs, TensorState* state, const PredictionOptions& options,
                                  const std::vector<std::size_t>* indices = nullptr) {
        // A module with state has its buffers swapped for the call, so its
        // predictions take turns; one without only reads its weights, and
        // its predictions run side by side, the lock held for the
        // bookkeeping around them (the work counted, the module chosen).
        std::unique_lock lock(mutex_);
        const bool sideBySide = predictsConcurrently();
        c10::InferenceMode inferenceMode;
        detail::PooledPrediction pooled(pool_);
        const auto held = [&](std::size_t slot) -> torch::Tensor& {
            return state->values[indices ? (*indices)[slot] : slot];
        };

        std::vector<torch::IValue> arguments;
        arguments.reserve(bindings_.size());
        for (const auto& binding : bindings_) {
            if (binding.isState) arguments.emplace_back(held(binding.index));
            else arguments.emplace_back(inputTensor(inputs, description_.inputs[binding.index]));
        }

        // Swap the state's tensors in for the module's buffers for this call
        // and put the module's own back afterwards, whatever happens.
        struct BufferSwap {
            std::vector<StateSlot>& slots;
            std::vector<torch::IValue> saved;
            ~BufferSwap() {
                for (std::size_t i = 0; i < saved.size(); ++i)
                    if (slots[i].kind == StateKind::buffer) slots[i].owner.setattr(slots[i].leaf, saved[i]);
            }
        } swap{slots_, {}};
        if (state != nullptr) {
            for (std::size_t i = 0; i < slots_.size(); ++i) {
                if (slots_[i].kind == StateKind::buffer) {
                    swap.saved.push_back(slots_[i].owner.attr(slots_[i].leaf));
                    slots_[i].owner.setattr(slots_[i].leaf, held(i));
                } else {
                    swap.saved.emplace_back();
                }
            }
        }

        torch::IValue result;
        std::optional<detail::TorchMakeWay> makingWay;
        try {
            // The work of this shape of inputs as counted the first time it
            // ran; until then an estimate from the parameters.
            auto key = shapeKey(arguments);
            const auto counted = countedWork_.find(key);
            const bool known = counted != countedWork_.end();
            detail::PredictionThreadScope threads(
                detail::predictionThreads(configuration_, known ? counted->second : work(arguments)));
            std::optional<detail::TorchWorkCounter> counter;
            if (!known) counter.emplace();
            const detail::TorchScriptProducts products;
            // A shape seen before runs on the module made for convolutions
            // when there is one; a new shape on the module as loaded, whose
            // operations the counter can read. (Copies of a module share
            // it: they are handles.)
            std::optional<torch::jit::Module> optimized = known ? optimized_ : std::nullopt;
            torch::jit::Module loaded = module_;
            if (sideBySide) lock.unlock();
            // A caller that lets a dictation go ahead part way has this
            // prediction stop between libtorch's operations while one runs.
            // Only where nothing of the model is held meanwhile: a module
            // with state has its buffers swapped in for the call.
            if (sideBySide && detail::makeWayHooks().making && detail::makeWayHooks().making())
                makingWay.emplace();
            if (optimized) {
                try {
                    result = optimized->forward(arguments);
                } catch (const std::exception&) {
                    // Whatever the copy cannot run, the module as loaded
                    // does, or fails with its own reason.
                    result = loaded.forward(std::move(arguments));
                    if (sideBySide) lock.lock();
                    optimized_.reset();
                }
            } else {
                result = loaded.forward(std::move(arguments));
            }
            if (sideBySide && !lock.owns_lock()) lock.lock();
            if (counter && countedWork_.size() < kCountedShapes)
                countedWork_.emplace(std::move(key), std::max(counter->flops(), 1.0));
            if (counter && !optimizationTried_ && slots_.empty() &&
                counter->convolutionFlops() > 0 &&
                counter->convolutionFlops() >= kConvolutionShare * counter->flops())
                optimizeForConvolutions();
        } catch (const std::exception& e) {
            throw error(ModelErrorCode::predictionFailed, "failed to predict: " + torchReason(e));
        }
        // Cancelled while it made way: the caller's cancel, not a failure.
        if (makingWay) makingWay->rethrowCancel();

        if (state != nullptr) {
            // The module may have replaced a buffer (self.cache = …) rather
            // than updated it in place; either way the state keeps the
            // result, in its own memory when the shape and type stayed, so
            // arrays handed out by ModelState::buffer stay live.
            for (std::size_t i = 0; i < slots_.size(); ++i) {
                if (slots_[i].kind != StateKind::buffer) continue;
                auto result = slots_[i].owner.attr(slots_[i].leaf).toTensor();
                auto& kept = held(i);
                if (result.is_same(kept)) continue;
                if (result.sizes() == kept.sizes() && result.scalar_type() == kept.scalar_type()) kept.copy_(result);
                else kept = result;
            }
        }
        return outputs(result, options);
    }

    // A module whose work is mostly convolutions (a speaker-embedding
    // ResNet) gets a frozen copy with its convolutions on oneDNN's
    // prepacked form: their weights reordered once instead of at every
    // call, and the activations kept in oneDNN's blocked layout from one
    // convolution to the next instead of converted back and forth. The
    // same kernels compute, so the outputs are those of the module as
    // loaded; a fifth less time a window at three threads. Modules with
    // state are left alone (freezing would bake their buffers in), and so
    // are those of products, which the layer's own kernels run, and those
    // with no convolution at all (a scripted step whose counted work is
    // nothing is not "mostly convolutions"). A module that cannot be frozen
    // keeps running as loaded.
    void optimizeForConvolutions() {
        optimizationTried_ = true;
        try {
            auto frozen = torch::jit::freeze(module_, c10::nullopt, /*optimize_numerics=*/false);
            optimized_ = torch::jit::optimize_for_inference(frozen);
        } catch (const std::exception&) {
            optimized_.reset();
        }
    }

    // The sizes of the tensors of ARGUMENTS, one after the other, each
    // ended by -1.
    static std::vector<std::int64_t> shapeKey(const std::vector<torch::IValue>& arguments) {
        std::vector<std::int64_t> key;
        for (const auto& argument : arguments) {
            if (argument.isTensor())
                for (const auto extent : argument.toTensor().sizes()) key.push_back(extent);
            key.push_back(-1);
        }
        return key;
    }

    // A module's work per prediction before it has run, as far as it can
    // be told without running it: two operations per parameter and frame, where the frames
    // are the sizes of the flexible dimensions of its inputs (a step with
    // fixed-size inputs is one frame).
    double work(const std::vector<torch::IValue>& arguments) const {
        double frames = 1;
        for (std::size_t i = 0; i < bindings_.size() && i < arguments.size(); ++i) {
            if (bindings_[i].isState || !arguments[i].isTensor()) continue;
            const auto& declared = description_.inputs[bindings_[i].index];
            const auto sizes = arguments[i].toTensor().sizes();
            double flexible = 1;
            if (declared.shape && declared.shape->size() == sizes.size()) {
                for (std::size_t d = 0; d < sizes.size(); ++d)
                    if ((*declared.shape)[d] < 0) flexible *= static_cast<double>(sizes[d]);
            } else {
                for (const auto extent : sizes) flexible = std::max(flexible, static_cast<double>(extent));
            }
            frames = std::max(frames, flexible);
        }
        return 2.0 * parameters_ * frames;
    }

    std::string label_;
    std::string folder_;
    ModelConfiguration configuration_;
    ModelDescription description_;
    torch::jit::Module module_;
    double parameters_ = 0;
    std::vector<ArgumentBinding> bindings_;
    std::vector<StateSlot> slots_;
    std::vector<detail::StateDeclaration> declarations_;
    std::shared_ptr<detail::BufferPool> pool_ = detail::makeBufferPool();
    // The counted work of each shape of inputs seen (a few: a model run at
    // every length of a growing input keeps its estimate for the rest).
    static constexpr std::size_t kCountedShapes = 64;
    std::map<std::vector<std::int64_t>, double> countedWork_;
    // The share of a prediction's work done by convolutions above which the
    // module is optimized for them.
    static constexpr double kConvolutionShare = 0.5;
    std::optional<torch::jit::Module> optimized_;
    bool optimizationTried_ = false;
    std::mutex mutex_;
};

std::shared_ptr<Model> loadTorchModel(const std::filesystem::path& folder, const ModelConfiguration& configuration) {
    std::string label = folder.string();
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) fail(ModelErrorCode::notFound, label, "not found: no such folder");

    const json metadata = detail::readMetadataFile(folder, label);
    if (!metadata.is_null() && !metadata.is_object())
        fail(ModelErrorCode::invalidModel, label, "has a metadata.json that is not an object");
    ModelDescription description;
    description.creatorDefinedMetadata = detail::parseCreatorMetadata(metadata, label);

    // Which module file, and which part of the metadata describes it.
    std::string fileName = "model.pt";
    json scope = metadata;
    const bool hasFunctions = metadata.is_object() && metadata.contains("functions");
    if (hasFunctions) {
        if (!metadata["functions"].is_object())
            fail(ModelErrorCode::invalidModel, label, "has a \"functions\" entry that is not an object");
        for (const auto& item : metadata["functions"].items()) description.functionNames.push_back(item.key());
    }
    std::optional<std::string> function = configuration.functionName;
    if (!function && metadata.is_object() && metadata.contains("defaultFunction") &&
        metadata["defaultFunction"].is_string())
        function = metadata["defaultFunction"].get<std::string>();
    if (function) {
        if (!hasFunctions || !metadata["functions"].contains(*function))
            fail(ModelErrorCode::notFound, label, "has no function " + inQuotes(*function));
        label += " (function " + *function + ")";
        const auto& entry = metadata["functions"][*function];
        if (entry.is_string()) {
            fileName = entry.get<std::string>();
        } else if (entry.is_object() && entry.contains("file") && entry["file"].is_string()) {
            fileName = entry["file"].get<std::string>();
            for (const char* key : {"inputs", "outputs", "states"})
                if (entry.contains(key)) scope[key] = entry[key];
        } else {
            fail(ModelErrorCode::invalidModel, label, "names no module file for the function");
        }
        // Function files live in the model folder itself.
        if (fileName.empty() || std::filesystem::path(fileName).filename() != fileName)
            fail(ModelErrorCode::invalidModel, label, "names an invalid module file " + inQuotes(fileName));
    }

    const auto modulePath = folder / fileName;
    if (!std::filesystem::is_regular_file(modulePath, ec))
        fail(ModelErrorCode::notFound, label, "has no module file " + inQuotes(fileName));

    torch::jit::Module module;
    try {
        module = torch::jit::load(modulePath.string());
    } catch (const std::exception& e) {
        fail(ModelErrorCode::invalidModel, label, "cannot load " + inQuotes(fileName) + ": " + torchReason(e));
    }
    module.eval();
    const auto forward = module.find_method("forward");
    if (!forward) fail(ModelErrorCode::invalidModel, label, "has no forward method");
    const auto& schema = forward->function().getSchema();

    const auto declaredInputs = detail::parseFeatures(scope, "inputs", label);
    const auto declaredOutputs = detail::parseFeatures(scope, "outputs", label);
    const auto declaredStates =
        detail::parseFeatures(scope, "states", label).value_or(std::vector<FeatureDescription>{});

    // Arguments of forward after `self`.
    std::vector<std::string> argumentNames;
    for (std::size_t i = 1; i < schema.arguments().size(); ++i) {
        const auto& argument = schema.arguments()[i];
        if (argument.type()->kind() != c10::TypeKind::TensorType)
            fail(ModelErrorCode::unsupported, label,
                 "takes argument " + inQuotes(argument.name()) + " of type " + argument.type()->str() +
                     "; only tensors can be fed");
        argumentNames.push_back(argument.name());
    }

    // States: explicit forward arguments, or buffers of the module.
    std::vector<StateSlot> slots;
    for (const auto& declared : declaredStates) {
        StateSlot slot;
        slot.name = declared.name;
        FeatureDescription stateDescription = declared;
        torch::NoGradGuard noGrad;
        if (std::find(argumentNames.begin(), argumentNames.end(), declared.name) != argumentNames.end()) {
            slot.kind = StateKind::argument;
            if (!declared.shape)
                fail(ModelErrorCode::invalidModel, label,
                     "needs a shape for state argument " + inQuotes(declared.name));
            const auto type = declared.dataType.value_or(DataType::float32);
            slot.declaredShape = *declared.shape;
            slot.type = toTorch(type);
            // A flexible dimension is sized when the state is made.
            const bool flexible =
                std::any_of(declared.shape->begin(), declared.shape->end(), [](std::int64_t e) { return e < 0; });
            if (!flexible) {
                try {
                    slot.initial = torch::zeros(*declared.shape, torch::TensorOptions().dtype(slot.type));
                } catch (const std::exception& e) {
                    fail(ModelErrorCode::invalidModel, label,
                         "cannot make state " + inQuotes(declared.name) + ": " + torchReason(e));
                }
            }
            stateDescription.dataType = type;
        } else {
            const auto path = splitPath(declared.name);
            const auto owner = ownerModule(module, path);
            if (!owner || path.leaf.empty() || !owner->hasattr(path.leaf) || !owner->attr(path.leaf).isTensor())
                fail(
                    ModelErrorCode::invalidModel, label,
                    "declares state " + inQuotes(declared.name) + ", which is neither a buffer nor a forward argument");
            slot.kind = StateKind::buffer;
            slot.owner = *owner;
            slot.leaf = path.leaf;
            torch::Tensor initial = owner->attr(path.leaf).toTensor();
            if (declared.dataType) initial = initial.to(toTorch(*declared.dataType));
            slot.initial = initial.clone();
            if (!stateDescription.dataType) stateDescription.dataType = torchToDataType(slot.initial.scalar_type());
            if (!stateDescription.shape) stateDescription.shape = sizesOf(slot.initial);
        }
        description.states.push_back(std::move(stateDescription));
        slots.push_back(std::move(slot));
    }

    // Inputs: every non-state argument, described by the metadata when it
    // declares inputs.
    std::vector<ArgumentBinding> bindings;
    for (const auto& name : argumentNames) {
        const auto stateIt =
            std::find_if(slots.begin(), slots.end(), [&](const StateSlot& s) { return s.name == name; });
        if (stateIt != slots.end()) {
            bindings.push_back({true, static_cast<std::size_t>(stateIt - slots.begin())});
            continue;
        }
        FeatureDescription input;
        input.name = name;
        if (declaredInputs) {
            const auto found = std::find_if(declaredInputs->begin(), declaredInputs->end(),
                                            [&](const FeatureDescription& f) { return f.name == name; });
            if (found == declaredInputs->end())
                fail(ModelErrorCode::invalidModel, label,
                     "takes argument " + inQuotes(name) + ", which metadata.json does not declare as an input");
            input = *found;
        }
        bindings.push_back({false, description.inputs.size()});
        description.inputs.push_back(std::move(input));
    }
    if (declaredInputs) {
        for (const auto& declared : *declaredInputs)
            if (!description.input(declared.name))
                fail(ModelErrorCode::invalidModel, label,
                     "declares input " + inQuotes(declared.name) + ", which forward does not take");
    }

    if (declaredOutputs) description.outputs = *declaredOutputs;
    else if (schema.returns().size() == 1 && schema.returns()[0].type()->kind() == c10::TypeKind::TensorType)
        description.outputs.push_back(FeatureDescription{"output", std::nullopt, std::nullopt});

    return std::make_shared<TorchModel>(std::move(label), detail::folderIdentity(folder), configuration,
                                        std::move(description), std::move(module), std::move(bindings),
                                        std::move(slots));
}

class TorchRuntime final : public detail::Runtime {
public:
    std::shared_ptr<Model> load(const std::filesystem::path& path, const ModelConfiguration& configuration) override {
        const auto located = detail::locateModel(path, path.string());
        if (located.form == detail::ModelForm::torchScript) return loadTorchModel(located.path, configuration);
        return detail::loadProgramModel(located, path.string(), configuration);
    }
    void setIntraOpThreadCount(int threads) override { detail::setThreadOverride(threads); }
    int intraOpThreadCount() override { return detail::threadOverride().value_or(detail::defaultThreadCount()); }
    int limitThreadsOnThisThread(int threads) override { return detail::limitThreadsOnThisThread(threads); }
    int largePredictionThreadsHere() override { return detail::largePredictionThreads(); }
    void setMakeWay(const MakeWay& makeWay) override { detail::setMakeWay(makeWay); }
};

}  // namespace

}  // namespace vd::ml

// For the tests: how many threads shared the widest split of work since
// the last call (1 when nothing was split).
extern "C" __attribute__((visibility("default"))) int vd_ml_widest_split() {
    return std::max(1, vd::ml::mil::widestSplitSinceLastAsked());
}

// For the tests: how many products have finished their outputs with the
// program's next operations (an activation, a residual add) in this
// process.
extern "C" __attribute__((visibility("default"))) long long vd_ml_finished_products() {
    return vd::ml::mil::productsFinished();
}

// For the tests: how many row groups the eight-lane panel products have
// packed in this process.
extern "C" __attribute__((visibility("default"))) long long vd_ml_row_groups_packed() {
    return vd::ml::mil::rowGroupsPacked();
}

// For the tests: the vector form the panel products take from now on (0
// the widest the processor has, 1 sixteen lanes, 2 eight, 3 portable), a
// form wider than the process's path being that path.
extern "C" __attribute__((visibility("default"))) void vd_ml_panel_form(int form) {
    constexpr vd::ml::VectorPath widest[] = {vd::ml::VectorPath::avx512, vd::ml::VectorPath::avx512,
                                             vd::ml::VectorPath::avx2, vd::ml::VectorPath::portable};
    vd::ml::mil::limitPanelPath(widest[std::clamp(form, 0, 3)]);
}

// For the tests and benchmarks: the vector path the layer's kernels take
// ("avx512", "avx2" or "portable").
extern "C" __attribute__((visibility("default"))) const char* vd_ml_vector_path() {
    return vd::ml::vectorPathName(vd::ml::vectorPath());
}

// For the tests: the threads a prediction of FLOPS gets when neither its
// configuration nor the process sets a count.
extern "C" __attribute__((visibility("default"))) int vd_ml_default_threads(double flops) {
    return vd::ml::detail::threadsForWork(flops);
}

// For the tests: the threads a prediction of FLOPS on the calling thread
// gets when neither its configuration nor the process sets a count (work
// a user waits on, or other work beside it, taken into account).
extern "C" __attribute__((visibility("default"))) int vd_ml_prediction_threads(double flops) {
    return vd::ml::detail::predictionThreads(vd::ml::ModelConfiguration{}, flops);
}

// For the tests: replaces the process-wide thread count (0: none, each
// model choosing its own) and gives the one it replaced, so that a test
// that sets it can put back what it found.
extern "C" __attribute__((visibility("default"))) int vd_ml_exchange_thread_override(int threads) {
    return vd::ml::detail::exchangeThreadOverride(threads);
}

// For the tests: the work (floating-point operations) the last thread
// choice for a prediction on the calling thread was made from.
extern "C" __attribute__((visibility("default"))) double vd_ml_counted_work() {
    return vd::ml::detail::lastCountedWork();
}

extern "C" __attribute__((visibility("default"))) vd::ml::detail::Runtime* vd_ml_runtime(int interfaceVersion) {
    if (interfaceVersion != vd::ml::detail::kRuntimeInterfaceVersion) return nullptr;
    static vd::ml::TorchRuntime runtime;
    static const bool limited = (vd::ml::sayRefusedVectorPath(), vd::ml::detail::limitBlasThreads(),
                                 vd::ml::detail::installPoolingAllocator(), vd::ml::detail::takeTorchScriptProducts(),
                                 true);
    (void)limited;
    return &runtime;
}
