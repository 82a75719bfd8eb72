#pragma once

// Internal to the runtime module: what the interpreter of Core ML programs
// and its kernels share. Values at run time are ATen tensors computed in
// float32 (every floating type of the program), int32 (integers up to 32
// bits), int64 (64-bit and unsigned 32-bit integers) or bool; the program's
// own element type travels beside each tensor.

#include "platform/ml/format/MilProgram.hpp"
#include "platform/ml/kernels/Products.hpp"

#include <ATen/ATen.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd::ml::mil {

// The tensor type a program type is computed in.
at::ScalarType computeType(ElementType type) noexcept;

struct RValue {
    enum class Kind : std::uint8_t { none, tensor, strings, list, state };
    Kind kind = Kind::none;
    at::Tensor tensor;
    ElementType element = ElementType::fp32;
    std::vector<std::string> strings;           // string tensors
    std::shared_ptr<std::vector<RValue>> list;  // list values
    int state = -1;                             // a state parameter: its index
    // Host copies of a small constant's elements, for parameters kernels
    // read as numbers (axes, shapes, flags) without touching the tensor.
    std::shared_ptr<const std::vector<std::int64_t>> hostInts;
    std::shared_ptr<const std::vector<double>> hostFloats;

    // A large integer weight kept as stored, for the operations that expand
    // compressed weights to read in place: `tensor` holds the record's
    // bytes (uint8), each element PACKED_BITS wide (fields below 8 bits
    // packed least significant bit first), two's complement when
    // PACKED_SIGNED; PACKED_SHAPE is the tensor's shape. Every other reader
    // gets it unpacked (unpackedTensor).
    int packedBits = 0;
    bool packedSigned = false;
    std::vector<std::int64_t> packedShape;
    // A compressed 2-D weight read in place by the products (`tensor` is
    // then undefined); every other reader gets it widened
    // (unpackedTensor), and the planner widens it once for good where any
    // other operation reads it.
    std::shared_ptr<const CompressedWeight> compressed;
    // A linear layer's (or a matmul's transposed) constant weight as
    // panels, where every product that reads it has many rows; `tensor`
    // keeps the stored view for its shape.
    std::shared_ptr<const WeightPanels> panels;

    static RValue of(at::Tensor tensor, ElementType element);
    // TENSOR kept in its own type (a float16 weight or state as stored):
    // readers that compute in float32 widen what they take.
    static RValue asStored(at::Tensor tensor, ElementType element);
    bool isTensor() const noexcept { return kind == Kind::tensor; }
    bool isPacked() const noexcept { return packedBits > 0; }
    // The tensor's sizes, packed or not.
    std::vector<std::int64_t> sizes() const;
};

// The value's tensor in its compute type (a packed one decoded).
at::Tensor unpackedTensor(const RValue& value);

// A value made from a literal of the program; blob-backed tensors are read
// through READ_BLOB.
using BlobReader = std::function<RValue(const Value& literal)>;
RValue literalValue(const Value& literal, const BlobReader& readBlob);
// Fills a constant's host copies (when it is small).
void addHostCopies(RValue& value);

class StateStore;

// What a kernel sees of its operation.
class KernelContext {
public:
    virtual ~KernelContext() = default;
    virtual const Operation& operation() const = 0;
    virtual int opset() const = 0;
    // The values bound to an argument (several for a tuple); an attribute
    // of the same name serves when no argument does (the iOS16 and iOS17
    // forms of the compression operations keep their parameters there).
    virtual std::vector<const RValue*> values(std::string_view name) const = 0;
    virtual void setOutput(std::size_t index, RValue value) = 0;
    virtual std::size_t outputCount() const = 0;
    virtual ElementType outputElement(std::size_t index) const = 0;
    virtual void addWork(double flops) = 0;
    // States and nested blocks (state and control-flow operations only).
    virtual at::Tensor& stateTensor(int index) = 0;
    virtual std::vector<RValue> runBlock(std::size_t block, const std::vector<RValue>& inputs) = 0;
    // Whether the kernel may write into the tensor bound to NAME: nothing
    // reads it after this operation and no other value shares its memory.
    virtual bool mayReuse(std::string_view name) const = 0;
    // Whether this read_state may give the state's own tensor rather than
    // a copy: nothing writes the state while the value can be read.
    virtual bool stateReadShares() const = 0;
    // Whether a read_state of a state stored in another width may give the
    // stored tensor itself, and whether a slice_update's value (updated in
    // place in such a tensor) may stay in it, for their one reader.
    virtual bool stateReadStored() const = 0;
    virtual bool stateUpdateStored() const = 0;

    // Conveniences over values().
    const RValue* value(std::string_view name) const;
    const RValue& required(std::string_view name) const;
    bool has(std::string_view name) const { return value(name) != nullptr; }
    at::Tensor tensor(std::string_view name) const;
    std::optional<at::Tensor> optionalTensor(std::string_view name) const;
    std::vector<at::Tensor> tensors(std::string_view name) const;
    std::int64_t integer(std::string_view name, std::optional<std::int64_t> fallback = std::nullopt) const;
    double number(std::string_view name, std::optional<double> fallback = std::nullopt) const;
    bool flag(std::string_view name, std::optional<bool> fallback = std::nullopt) const;
    std::string text(std::string_view name, std::optional<std::string> fallback = std::nullopt) const;
    std::vector<std::int64_t> integers(std::string_view name) const;
    std::optional<std::vector<std::int64_t>> optionalIntegers(std::string_view name) const;
    std::vector<double> numbers(std::string_view name) const;
    ElementType element(std::string_view name) const { return required(name).element; }
    void output(at::Tensor tensor, std::size_t index = 0);
};

using Kernel = void (*)(KernelContext&);

// What an operation's work estimate reads while the program is planned:
// the shapes its program declares, and the constants it binds.
class WorkShapes {
public:
    using Shape = std::vector<std::int64_t>;
    // The first output's shape, when every extent of it is known.
    virtual std::optional<Shape> output() const = 0;
    // The fully known shape of argument NAME (its first value).
    virtual std::optional<Shape> argument(std::string_view name) const = 0;
    // The first integer of argument NAME, where it is one constant of
    // integers.
    virtual std::optional<std::int64_t> constantInteger(std::string_view name) const = 0;
    // Whether the operation binds argument NAME at all.
    virtual bool binds(std::string_view name) const = 0;

protected:
    ~WorkShapes() = default;
};

// The product of SHAPE's extents from FROM on.
inline double extentProduct(const WorkShapes::Shape& shape, std::size_t from = 0) {
    double p = 1;
    for (std::size_t i = from; i < shape.size(); ++i) p *= static_cast<double>(shape[i]);
    return p;
}

// A product's work: its floating-point operations (two per multiply-add),
// and whether libtorch's own kernels do them (its OpenMP pool splits them);
// for a product of one to four rows, the weight values it reads, which
// bound its time rather than its arithmetic.
struct Work {
    double operations = 0;
    bool onLibtorch = false;
    double fewRowWeightValues = 0;
};
// A product's work from its declared shapes; nothing when a shape it needs
// is left to the inputs (the plan's work is then unknown).
using WorkEstimate = std::optional<Work> (*)(const WorkShapes&);

struct KernelInfo {
    Kernel kernel = nullptr;
    int minOpset = 15;
    // Computed once at load when every input is a constant (false for
    // random draws, states and control flow).
    bool foldable = true;
    // Output size follows its inputs' values rather than their sizes
    // (fill, tile, range...): folded only when declared small.
    bool expanding = false;
    // The argument names it takes (acceptedArguments).
    const std::vector<std::string_view>* arguments = nullptr;
    // A product's work (products, convolutions, attention, recurrences);
    // nothing for the other operations, bound by memory rather than
    // arithmetic, whose output values are counted instead.
    WorkEstimate work = nullptr;
};

// The argument names an operation type may bind; nothing for a type with
// no kernel.
const std::vector<std::string_view>* acceptedArguments(std::string_view type);

// The kernel of an operation type, for a function of OPSET; nothing when
// none runs it.
const KernelInfo* findKernel(std::string_view type, int opset);

// Elements a kernel may create from values (fill, tile, ...): beyond this,
// the prediction fails rather than exhausting memory.
constexpr std::int64_t kMaxCreatedElements = std::int64_t{1} << 31;
void checkCreated(std::int64_t elements);

namespace ops {
// A plain 2-D convolution (FIRST) whose one reader is a relu whose one
// reader is a depthwise 2-D convolution (SECOND), as a subsampling begins:
// computed a band of rows at a time, so the plane between them (the
// largest value of a speech encoder's window) is never held whole. Gives
// SECOND's output and true; false (nothing computed) where these are not
// such convolutions, and the steps then run one by one. MASK, where given,
// is a mul between the convolution and the relu whose other operand (its
// y) is one number for each row of the plane ([1, 1, rows or 1, 1]), as a
// converted subsampling masks its heard frames.
bool convolveReluDepthwise(KernelContext& first, KernelContext& second, KernelContext* mask = nullptr);
// Two such stages as a converted subsampling writes them: FIRST, its mask
// (FIRST_MASK, or null) and relu and the depthwise SECOND; STAGE_MASK, a mul
// of SECOND's output by a mask of its rows; then the pointwise convolution
// POINTWISE_STEP, its mask and relu, and the depthwise LAST. SECOND's output
// is never held whole: a window of its rows goes from the first stage's
// bands to the second's, each of the first stage's bands made once. Gives
// LAST's output and true; false (nothing computed) where the steps are not
// of that kind.
bool convolveThroughTwoStages(KernelContext& first, KernelContext* firstMask, KernelContext& second,
                              KernelContext& stageMask, KernelContext& pointwiseStep, KernelContext* pointwiseMask,
                              KernelContext& last);
// A pointwise convolution (CONV) whose output is split in two halves along
// its channels (SPLIT), the second half's sigmoid multiplied by the first
// (GATE, the multiply: a gated linear unit), each value read only by the
// next step: the product's two halves gated as each piece is made, so its
// doubled width is never written out. Gives GATE's output and true; false
// (nothing computed) where the weight or the steps are not of that kind.
bool convolutionGated(KernelContext& conv, KernelContext& split, KernelContext& gate);
// The same of a linear layer (LINEAR) whose output's last axis is sliced in
// two halves (FIRST, the half the multiply reads; SECOND, the sigmoid's),
// as a conformer's pointwise convolution is written over positions as rows.
bool linearGated(KernelContext& linear, KernelContext& first, KernelContext& second, KernelContext& gate);
// The steps after a linear layer (LINEAR) that its product finishes as it
// is made: ACTIVATION, a silu of the product; or SCALE, a mul of the
// product by one number (its other argument SCALE_OTHER), and ADD, an add of
// the product (or of that mul's result) and a value of its shape (its other
// argument ADD_OTHER). The last of them gets the result. False, nothing
// computed, where the product or the steps are not of a kind the product
// can finish (another weight form, a broadcast); the steps
// then run one by one.
// Or RESHAPE and TRANSPOSE: the product split into heads ([1, rows, heads,
// columns]) and the heads put first ([1, heads, rows, columns]), which the
// product then writes so, where they would have been copied out of a view
// of the product by the next reader that wants them whole.
struct FinishingSteps {
    KernelContext* reshape = nullptr;
    KernelContext* transpose = nullptr;
    KernelContext* activation = nullptr;
    KernelContext* scale = nullptr;
    std::string_view scaleOther;
    KernelContext* add = nullptr;
    std::string_view addOther;
};
bool linearFinished(KernelContext& linear, const FinishingSteps& after);
// A product of queries [.., t, e] and relative positions [.., e, 2t - 1]
// (MATMUL), shifted by its row as relative attention shifts it: padded by a
// zero column before each row (PAD), read as [.., 2t, t] (SPREAD), its first
// row dropped (DROPPED), read as [.., t, 2t - 1] (ROWS) and its first t
// columns kept (KEPT). Row i keeps columns t - 1 - i to 2t - 2 - i of the
// product, half of it: only those are computed. Then up to two ADDS of the
// result and a value of its shape or broadcast to it (the content's scores,
// the scores' mask; OTHER names that value's argument), each added as the
// scores are stored. Gives the last step's output and true; false (nothing
// computed) where the steps are not of that kind.
struct ShiftedAdd {
    KernelContext* add = nullptr;
    std::string other;
};
bool shiftedPositions(KernelContext& matmul, KernelContext& pad, KernelContext& spread, KernelContext& dropped,
                      KernelContext& rows, KernelContext& kept, const std::vector<ShiftedAdd>& adds);
}  // namespace ops

}  // namespace vd::ml::mil
