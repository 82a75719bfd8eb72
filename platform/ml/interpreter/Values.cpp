// Values at run time: literals made into tensors, their host copies, and what a kernel reads of its
// operation's arguments.

#include "platform/ml/interpreter/MilRuntime.hpp"

#include "platform/ml/format/MilBlob.hpp"

#include <memory>
#include <optional>

namespace vd::ml::mil {

// Picks the type kernels compute in, which is often wider than the declared one. Every fractional
// format runs as 32-bit float, fp64 included. uint32 goes to 64-bit integers because its upper
// half does not fit in a signed 32-bit one. Any type not listed falls to 32-bit integers.
at::ScalarType computeType(ElementType type) noexcept {
    switch (type) {
        case ElementType::boolean: return at::kBool;
        case ElementType::fp16:
        case ElementType::fp32:
        case ElementType::fp64:
        case ElementType::bf16:
        case ElementType::fp8e4m3:
        case ElementType::fp8e5m2: return at::kFloat;
        case ElementType::int64:
        case ElementType::uint32:
        case ElementType::uint64: return at::kLong;
        default: return at::kInt;
    }
}

// Converts only when the scalar type differs, so a tensor already of the compute type keeps
// sharing its storage. The declared element is kept beside it: an fp16 value holds a float tensor
// but still says fp16.
RValue RValue::of(at::Tensor tensor, ElementType element) {
    RValue value;
    value.kind = Kind::tensor;
    value.element = element;
    const auto wanted = computeType(element);
    value.tensor = tensor.scalar_type() == wanted ? std::move(tensor) : tensor.to(wanted);
    return value;
}

// Unlike of(), leaves the scalar type alone, so the tensor may not be in the compute type. Readers
// go through unpackedTensor, which widens a half tensor.
RValue RValue::asStored(at::Tensor tensor, ElementType element) {
    RValue value;
    value.kind = Kind::tensor;
    value.element = element;
    value.tensor = std::move(tensor);
    return value;
}

// The logical shape. A packed value's tensor holds raw bytes, so its own sizes would mislead: six
// 4-bit elements of shape {2, 3} fit in three bytes.
std::vector<std::int64_t> RValue::sizes() const {
    if (compressed) return compressed->shape;
    if (isPacked()) return packedShape;
    return std::vector<std::int64_t>(tensor.sizes().begin(), tensor.sizes().end());
}

// Turns any storage form into a plain tensor. A plain value that is not half comes back sharing
// its storage, so writing into the result in place would change the value itself.
at::Tensor unpackedTensor(const RValue& value) {
    if (value.compressed) return value.compressed->widened();
    if (!value.isPacked()) return value.tensor.scalar_type() == at::kHalf ? widenedWeight(value.tensor) : value.tensor;
    const auto bytes = value.tensor.contiguous();
    // Starting at 1 makes an empty shape count as one element, a scalar; a zero extent makes the
    // count zero.
    std::int64_t count = 1;
    for (const auto e : value.packedShape) count *= e;
    at::Tensor out;
    if (value.packedBits == 8) {
        // The view reinterprets the bytes rather than converting them: 0xFF reads as -1 when
        // signed and as 255 when unsigned.
        out = (value.packedSigned ? bytes.view(at::kChar) : bytes).to(at::kInt);
    } else {
        const auto fields = unpackBits(bytes.data_ptr<std::uint8_t>(), static_cast<std::uint64_t>(bytes.numel()), count,
                                       value.packedBits, value.packedSigned);
        // The reshape below needs exactly this many fields, so a mismatch is reported here in the
        // kernel's own terms.
        if (static_cast<std::int64_t>(fields.size()) != count) kernelFail("has packed data shorter than its shape");
        out = at::tensor(fields, at::kInt);
    }
    return out.reshape(value.packedShape).to(computeType(value.element));
}

// A count equal to the limit passes; a negative one is refused too. It needs only the number, so
// it can run before anything is allocated.
void checkCreated(std::int64_t elements) {
    if (elements < 0 || elements > kMaxCreatedElements)
        kernelFail("would create a tensor of " + std::to_string(elements) + " elements");
}

namespace {

at::Tensor hostTensor(const Value& literal) {
    const auto type = computeType(literal.type.element);
    const auto& shape = literal.shape;
    if (type == at::kFloat) {
        std::vector<float> data(literal.floats.begin(), literal.floats.end());
        return at::tensor(data, at::kFloat).reshape(shape);
    }
    std::vector<std::int64_t> data = literal.ints;
    // A literal of integer or boolean type may carry its elements as floats; they are cut toward
    // zero, so 2.7 becomes 2.
    if (data.empty() && !literal.floats.empty())
        for (const double d : literal.floats) data.push_back(static_cast<std::int64_t>(d));
    auto tensor = at::tensor(data, at::kLong).reshape(shape);
    // Elements are built as 64-bit integers first and narrowed here; for a boolean, any nonzero
    // element becomes true.
    return type == at::kLong ? tensor : tensor.to(type);
}

}  // namespace

// Fills the vectors that integers() and numbers() return without touching the tensor. Where a copy
// is left null, those readers convert the tensor instead.
void addHostCopies(RValue& value) {
    // Parameters (shapes, axes, pads, indices) are short; a layer's bias or
    // norm of 1024 floats kept again as doubles and integers was 11 MB of a
    // 24-layer encoder for nothing, and a kernel reading one as numbers
    // converts the tensor itself.
    constexpr std::int64_t kHostCopyElements = 256;
    // A tensor of exactly 256 elements is still copied. Packed values are left out before numel()
    // is read, as it would count their bytes.
    if (!value.isTensor() || value.isPacked() || value.compressed || value.tensor.numel() > kHostCopyElements) return;
    const auto contiguous = value.tensor.contiguous();
    if (contiguous.scalar_type() == at::kFloat) {
        const float* p = contiguous.data_ptr<float>();
        value.hostFloats = std::make_shared<const std::vector<double>>(p, p + contiguous.numel());
        std::vector<std::int64_t> ints;
        for (std::int64_t i = 0; i < contiguous.numel(); ++i) {
            // One element that is fractional, not finite or too large drops the whole integer
            // copy: {1, 2.5} pushes 1, then clears it. The 9e18 bound lies just under the 64-bit
            // limit, which keeps the cast below defined.
            if (!std::isfinite(p[i]) || std::floor(p[i]) != p[i] || std::fabs(p[i]) > 9e18) {
                ints.clear();
                break;
            }
            ints.push_back(static_cast<std::int64_t>(p[i]));
        }
        // The sizes differ after a clear, leaving hostInts null. An empty tensor matches at zero
        // and gets an empty copy.
        if (static_cast<std::int64_t>(ints.size()) == contiguous.numel())
            value.hostInts = std::make_shared<const std::vector<std::int64_t>>(std::move(ints));
    } else {
        const auto longs = contiguous.to(at::kLong);
        const std::int64_t* p = longs.data_ptr<std::int64_t>();
        value.hostInts = std::make_shared<const std::vector<std::int64_t>>(p, p + longs.numel());
        // Integers beyond 2^53 may be rounded as doubles; hostInts keeps them exact.
        std::vector<double> doubles(p, p + longs.numel());
        value.hostFloats = std::make_shared<const std::vector<double>>(std::move(doubles));
    }
}

// Lists recurse, so each item gets its own host copies on the way out; for the list itself and for
// strings, addHostCopies returns at once.
RValue literalValue(const Value& literal, const BlobReader& readBlob) {
    RValue value;
    switch (literal.form) {
        case Value::Form::blob: value = readBlob(literal); break;
        case Value::Form::tensor:
            if (literal.type.element == ElementType::string) {
                value.kind = RValue::Kind::strings;
                value.element = ElementType::string;
                value.strings = literal.strings;
            } else {
                value = RValue::of(hostTensor(literal), literal.type.element);
            }
            break;
        case Value::Form::items:
            value.kind = RValue::Kind::list;
            value.list = std::make_shared<std::vector<RValue>>();
            for (const auto& item : literal.items) value.list->push_back(literalValue(item, readBlob));
            break;
    }
    addHostCopies(value);
    return value;
}

// Gives the first value when several are bound to the name; tensors() reads them all.
const RValue* KernelContext::value(std::string_view name) const {
    const auto bound = values(name);
    return bound.empty() ? nullptr : bound.front();
}

const RValue& KernelContext::required(std::string_view name) const {
    const auto* found = value(name);
    // kernelFail must not return, since the pointer is dereferenced next.
    if (!found) kernelFail("needs its input \"" + std::string(name) + "\"");
    return *found;
}

at::Tensor KernelContext::tensor(std::string_view name) const {
    const auto& found = required(name);
    if (!found.isTensor()) kernelFail("needs a tensor for \"" + std::string(name) + "\"");
    return unpackedTensor(found);
}

// Only an absent input gives nothing; one that is bound but is not a tensor still fails.
std::optional<at::Tensor> KernelContext::optionalTensor(std::string_view name) const {
    const auto* found = value(name);
    if (!found) return std::nullopt;
    if (!found->isTensor()) kernelFail("needs a tensor for \"" + std::string(name) + "\"");
    return unpackedTensor(*found);
}

std::vector<at::Tensor> KernelContext::tensors(std::string_view name) const {
    std::vector<at::Tensor> out;
    for (const auto* v : values(name)) {
        if (!v->isTensor()) kernelFail("needs tensors for \"" + std::string(name) + "\"");
        out.push_back(unpackedTensor(*v));
    }
    if (out.empty()) kernelFail("needs its input \"" + std::string(name) + "\"");
    return out;
}

namespace {

// A parameter's elements as a tensor, bounded: parameters are shapes,
// axes and flags, never weights.
at::Tensor parameterTensor(const RValue& found, std::string_view name, const char* kind) {
    if (!found.isTensor()) kernelFail(std::string("needs ") + kind + " for \"" + std::string(name) + "\"");
    auto source = unpackedTensor(found);
    // Counted after unpacking, so the limit of 16,777,216 applies to elements and not to packed
    // bytes.
    if (source.numel() > (std::int64_t{1} << 24)) kernelFail("has too many values in \"" + std::string(name) + "\"");
    return source;
}

// Shared by integer() and number(), which pass the list reader to use. The fallback serves only an
// absent input: one bound to zero or several elements fails.
template <typename T>
T single(const KernelContext& c, std::string_view name, const std::optional<T>& fallback,
         std::vector<T> (KernelContext::*read)(std::string_view) const) {
    if (!c.has(name)) {
        if (fallback) return *fallback;
        kernelFail("needs its input \"" + std::string(name) + "\"");
    }
    const auto all = (c.*read)(name);
    if (all.size() != 1) kernelFail("needs one value for \"" + std::string(name) + "\"");
    return all.front();
}

}  // namespace

std::vector<std::int64_t> KernelContext::integers(std::string_view name) const {
    const auto& found = required(name);
    if (found.hostInts) return *found.hostInts;
    const auto source = parameterTensor(found, name, "integers");
    const auto longs = source.to(at::kLong).contiguous().reshape({-1});
    // Converting back to float exposes lost fractions: 2.5 becomes 2, then 2.0, which differs.
    // Both sides are flattened because at::equal also compares shapes.
    if (source.scalar_type() == at::kFloat && !at::equal(longs.to(at::kFloat), source.contiguous().reshape({-1})))
        kernelFail("needs whole numbers for \"" + std::string(name) + "\"");
    const std::int64_t* p = longs.data_ptr<std::int64_t>();
    return std::vector<std::int64_t>(p, p + longs.numel());
}

std::optional<std::vector<std::int64_t>> KernelContext::optionalIntegers(std::string_view name) const {
    if (!has(name)) return std::nullopt;
    return integers(name);
}

// Floats are widened, not re-parsed, so a stored 0.1f reads as about 0.100000001.
std::vector<double> KernelContext::numbers(std::string_view name) const {
    const auto& found = required(name);
    if (found.hostFloats) return *found.hostFloats;
    const auto doubles = parameterTensor(found, name, "numbers").to(at::kDouble).contiguous().reshape({-1});
    const double* p = doubles.data_ptr<double>();
    return std::vector<double>(p, p + doubles.numel());
}

std::int64_t KernelContext::integer(std::string_view name, std::optional<std::int64_t> fallback) const {
    return single<std::int64_t>(*this, name, fallback, &KernelContext::integers);
}

double KernelContext::number(std::string_view name, std::optional<double> fallback) const {
    return single<double>(*this, name, fallback, &KernelContext::numbers);
}

bool KernelContext::flag(std::string_view name, std::optional<bool> fallback) const {
    if (!has(name)) {
        if (fallback) return *fallback;
        kernelFail("needs its input \"" + std::string(name) + "\"");
    }
    // Goes through integer(), so a flag must hold exactly one whole number, and any nonzero one is
    // true.
    return integer(name) != 0;
}

std::string KernelContext::text(std::string_view name, std::optional<std::string> fallback) const {
    const auto* found = value(name);
    if (!found) {
        if (fallback) return *fallback;
        kernelFail("needs its input \"" + std::string(name) + "\"");
    }
    // A list of strings is refused unless it holds exactly one.
    if (found->kind != RValue::Kind::strings || found->strings.size() != 1)
        kernelFail("needs a text for \"" + std::string(name) + "\"");
    return found->strings.front();
}

// The result is brought to the compute type of the output's declared element: 64-bit indices for
// an int32 output are narrowed here, so kernels need not do it themselves.
void KernelContext::output(at::Tensor tensor, std::size_t index) {
    setOutput(index, RValue::of(std::move(tensor), outputElement(index)));
}

}  // namespace vd::ml::mil
