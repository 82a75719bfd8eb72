// Quantization and the compressed weights expanded once, at load.

#include "platform/ml/ops/OpSupport.hpp"

#include <atomic>
#include <memory>
#include <optional>

namespace vd::ml::mil::ops {

namespace {

// A per-axis parameter shaped to broadcast along AXIS of a tensor of RANK.
at::Tensor alongAxis(const at::Tensor& parameter, std::int64_t rank, std::optional<std::int64_t> axis) {
    // A single value, or a parameter without an axis, becomes a rank 0 tensor that broadcasts over
    // everything. Several values with no axis fail here, as reshape to rank 0 needs exactly one
    // element.
    if (parameter.dim() == 0 || parameter.numel() == 1 || !axis) return parameter.reshape({});
    std::vector<std::int64_t> shape(static_cast<std::size_t>(rank), 1);
    // Eight values along axis 1 of a rank 4 tensor give [1, 8, 1, 1], so each applies to one slice
    // of that axis.
    shape[static_cast<std::size_t>(*axis)] = parameter.numel();
    return parameter.reshape(shape);
}

// Computes (x - zero) * scale. The input is made float before the subtraction, so an unsigned 3
// with a zero point of 5 gives -2 instead of wrapping.
void kDequantize(KernelContext& c) {
    const auto x = c.tensor("input");
    std::optional<std::int64_t> axis;
    if (c.has("axis")) axis = normalizeAxis(c.integer("axis"), x.dim());
    const auto scale = alongAxis(asFloat(c.tensor("scale")), x.dim(), axis);
    auto zero = c.optionalTensor("zero_point");
    auto centred = asFloat(x);
    if (zero) centred = centred - alongAxis(asFloat(*zero), x.dim(), axis);
    c.output(centred * scale);
}

void kQuantize(KernelContext& c) {
    const auto x = asFloat(c.tensor("input"));
    std::optional<std::int64_t> axis;
    if (c.has("axis")) axis = normalizeAxis(c.integer("axis"), x.dim());
    const auto scale = alongAxis(asFloat(c.tensor("scale")), x.dim(), axis);
    // Halves round to the even neighbour, and the zero point is added after the rounding: 1.25 at
    // scale 0.5 is 2.5, rounds to 2, and with a zero point of 3 becomes 5.
    auto q = at::round(x / scale);
    if (auto zero = c.optionalTensor("zero_point")) q = q + alongAxis(asFloat(*zero), x.dim(), axis);
    const std::string type = c.text("output_dtype");
    // The clamp comes last, on the shifted value, so what lies outside the type's range saturates
    // at its ends and does not wrap when narrowed. Up to here the values are still floats.
    if (type == "int8") q = at::clamp(q, -128, 127);
    else if (type == "uint8") q = at::clamp(q, 0, 255);
    else kernelFail("cannot quantize to " + type);
    c.output(q);
}

//
// Large compressed weights arrive packed (their record's bytes) and are
// expanded straight into their float32 tensor, element by element over the
// load's threads, so a weight is never held as wide integers on the way.

// Element I of packed integers.
class PackedElements {
public:
    // Keeps only a pointer, so the bytes must outlive this object. For 4 bits the mask is 15 and
    // the sign bit 8. Fields may be at most 8 bits wide here, as an element is read from no more
    // than two bytes.
    PackedElements(const std::uint8_t* data, std::int64_t bytes, int bits, bool isSigned)
        : data_(data),
          bytes_(bytes),
          bits_(bits),
          signed_(isSigned),
          mask_((1u << bits) - 1u),
          sign_(1u << (bits - 1)) {}
    // Takes the tensor's element count as its byte count, which holds because the packed data is
    // uint8.
    explicit PackedElements(const RValue& value)
        : PackedElements(value.tensor.data_ptr<std::uint8_t>(), value.tensor.numel(), value.packedBits,
                         value.packedSigned) {}

    // Compares in bits, so a partly filled last byte counts: five 3-bit elements need 15 bits and
    // fit in two bytes. The index operator checks nothing itself; call this for the whole count
    // before reading elements.
    bool holds(std::int64_t count) const {
        return static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(bits_) <=
               static_cast<std::uint64_t>(bytes_) * 8;
    }
    std::int32_t operator[](std::int64_t i) const {
        // Whole bytes need no shifting; the cast to int8 does the sign extension.
        if (bits_ == 8) return signed_ ? static_cast<std::int8_t>(data_[i]) : data_[i];
        // Fields are packed from the low bit up. With 4 bits and a first byte of 0xA3, element 0
        // is 3, and element 1 starts at bit 4 and is 10, or -6 when signed.
        const std::uint64_t bit = static_cast<std::uint64_t>(i) * static_cast<std::uint64_t>(bits_);
        const std::uint64_t byte = bit / 8;
        std::uint32_t word = data_[byte];
        // A field may straddle two bytes (element 2 of 3 bits covers bits 6 to 8), so the next
        // byte is joined on top. The last byte has no successor, and reading one would run past
        // the buffer.
        if (static_cast<std::int64_t>(byte) + 1 < bytes_) word |= static_cast<std::uint32_t>(data_[byte + 1]) << 8;
        std::uint32_t value = (word >> (bit % 8)) & mask_;
        // Sign extension: a set top bit fills all the bits above the field, which makes the 4-bit
        // 10 a -6.
        if (signed_ && (value & sign_)) value |= ~mask_;
        return static_cast<std::int32_t>(value);
    }

private:
    const std::uint8_t* data_;
    std::int64_t bytes_;
    int bits_;
    bool signed_;
    std::uint32_t mask_, sign_;
};

// The elements of a tensor of SHAPE laid on a grid of GROUPS blocks (each
// count dividing its dimension): the grid cell of every element, found row
// by row (a row being the last dimension).
class BlockGrid {
public:
    // Precomputes, per dimension, what each index adds to the cell number, so a cell is a sum of
    // look-ups without divisions. Shape [4, 6] on groups [2, 3] gives 0 0 1 1 2 2 for the last
    // dimension and 0 0 3 3 for the first; element (2, 5) is in cell 3 + 2 = 5. Cells are numbered
    // in row-major order, the order of a contiguous parameter tensor of shape GROUPS.
    BlockGrid(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& groups) : shape_(shape) {
        if (groups.size() != shape.size()) kernelFail("has blocks of another rank than its data");
        offsets_.resize(shape.size());
        std::int64_t stride = 1;
        for (std::size_t d = shape.size(); d-- > 0;) {
            const std::int64_t g = groups[d];
            // An extent of 0 passes the check and leaves an empty offset list; the block size of 0
            // is then never divided by, as the loop below does not run.
            if (g < 1 || shape[d] % g) kernelFail("has blocks that do not divide its data");
            const std::int64_t block = shape[d] / g;
            offsets_[d].resize(static_cast<std::size_t>(shape[d]));
            for (std::int64_t i = 0; i < shape[d]; ++i) offsets_[d][static_cast<std::size_t>(i)] = (i / block) * stride;
            stride *= g;
        }
        // A scalar counts as one row of one element in cell 0, which is why it needs an offset
        // list of its own: there is no last dimension to take one from.
        inner_ = shape.empty() ? 1 : shape.back();
        rows_ = 1;
        for (std::size_t d = 0; d + 1 < shape.size(); ++d) rows_ *= shape[d];
        if (shape.empty()) last_ = {0};
    }
    std::int64_t rows() const { return rows_; }
    std::int64_t inner() const { return inner_; }
    const std::vector<std::int64_t>& lastOffsets() const { return shape_.empty() ? last_ : offsets_.back(); }
    // The sum of the offsets of all dimensions but the last. The row number is taken apart from
    // the innermost leading dimension outwards: in shape [2, 3, 8], row 4 is index 1 of the 3 and
    // then index 1 of the 2. Must not be called for a scalar, where size() - 1 would wrap around.
    std::int64_t rowBase(std::int64_t row) const {
        std::int64_t base = 0;
        for (std::size_t d = shape_.size() - 1; d-- > 0;) {
            const std::int64_t extent = shape_[d];
            base += offsets_[d][static_cast<std::size_t>(row % extent)];
            row /= extent;
        }
        return base;
    }
    // Calls VISIT(element, cell) for every element, over the threads.
    template <typename Visit>
    void forEach(Visit&& visit) const {
        const auto& last = lastOffsets();
        // The grain is about 65536 elements whatever the row length: 64 rows of 1024, and at least
        // one row when rows are longer. The inner maximum keeps an empty last dimension from
        // dividing by zero. VISIT runs on several threads at once, so it may write only what
        // belongs to its own element.
        splitWork(rows_, std::max<std::int64_t>(1, 65536 / std::max<std::int64_t>(inner_, 1)),
                  [&](std::int64_t begin, std::int64_t end) {
                      for (std::int64_t row = begin; row < end; ++row) {
                          // The leading dimensions are resolved once per row; within a row only
                          // the last dimension's offset changes.
                          const std::int64_t base = shape_.empty() ? 0 : rowBase(row);
                          for (std::int64_t j = 0; j < inner_; ++j)
                              visit(row * inner_ + j, base + last[static_cast<std::size_t>(j)]);
                      }
                  });
    }

private:
    std::vector<std::int64_t> shape_;
    std::vector<std::vector<std::int64_t>> offsets_;
    std::vector<std::int64_t> last_;
    std::int64_t inner_ = 1, rows_ = 1;
};

// Palette entries for packed INDICES of SHAPE, one palette of PALETTES
// float entries per cell of a grid of GROUPS.
at::Tensor expandPalette(const PackedElements& indices, const std::vector<std::int64_t>& shape,
                         const std::vector<std::int64_t>& groups, const at::Tensor& lut, std::int64_t palettes) {
    std::int64_t count = 1;
    for (const auto e : shape) count *= e;
    // Both checks come before the output is allocated and before any index is read, since the loop
    // below reads unchecked.
    checkCreated(count);
    if (!indices.holds(count)) kernelFail("has fewer packed indices than its shape needs");
    const BlockGrid grid(shape, groups);
    const auto table = asFloat(lut).contiguous();
    const float* entries = table.data_ptr<float>();
    auto out = at::empty(shape, at::kFloat);
    float* o = out.data_ptr<float>();
    // Set from several threads, hence atomic. The failure is raised after the loop on the calling
    // thread; the elements skipped stay unwritten, but the tensor holding them is then never
    // returned.
    std::atomic<bool> outside{false};
    grid.forEach([&](std::int64_t k, std::int64_t cell) {
        // As unsigned, a negative index becomes a very large one, so the one comparison catches
        // both ends of the range.
        const auto index = static_cast<std::uint32_t>(indices[k]);
        if (index >= static_cast<std::uint32_t>(palettes)) {
            outside = true;
            return;
        }
        // The table is flat, one palette after another in cell order: cell 2 of 16-entry palettes
        // with index 5 reads entry 37.
        o[k] = entries[cell * palettes + index];
    });
    if (outside) kernelFail("has an index beyond its palette");
    return out;
}

void kConstexprAffineDequantize(KernelContext& c) {
    const auto& stored = c.required("quantized_data");
    // Packed 8-bit data is expanded straight into floats. Everything else goes through the tensor
    // arithmetic at the end, which gives (q - zero) * scale as well.
    if (stored.isPacked() && stored.packedBits == 8) {
        const auto& shape = stored.packedShape;
        const std::int64_t rank = static_cast<std::int64_t>(shape.size());
        std::optional<std::int64_t> axis;
        if (c.has("axis")) axis = normalizeAxis(c.integer("axis"), std::max<std::int64_t>(rank, 1));
        const auto scale = asFloat(c.tensor("scale")).contiguous().reshape({-1});
        const auto zero = asFloat(c.tensor("zero_point")).contiguous().reshape({-1});
        // One cell for the whole tensor unless a parameter has several values; then each index
        // along the axis is a cell of its own. Shape [64, 128] with 64 scales on axis 0 has groups
        // [64, 1], and the cell is the row number.
        std::vector<std::int64_t> groups(shape.size(), 1);
        if (axis && (scale.numel() > 1 || zero.numel() > 1))
            groups[static_cast<std::size_t>(*axis)] = shape[static_cast<std::size_t>(*axis)];
        std::int64_t cells = 1;
        for (const auto g : groups) cells *= g;
        // Scale and zero point are checked apart, as one may be a single value while the other is
        // per axis. A single value is read at index 0 for every cell.
        if ((scale.numel() != 1 && scale.numel() != cells) || (zero.numel() != 1 && zero.numel() != cells))
            kernelFail("has a scale or zero point of another size than its axis");
        const PackedElements q(stored);
        std::int64_t count = 1;
        for (const auto e : shape) count *= e;
        if (!q.holds(count)) kernelFail("has fewer values than its shape needs");
        auto out = at::empty(shape, at::kFloat);
        float* o = out.data_ptr<float>();
        const float* s = scale.data_ptr<float>();
        const float* z = zero.data_ptr<float>();
        const bool perScale = scale.numel() > 1, perZero = zero.numel() > 1;
        BlockGrid(shape, groups).forEach([&](std::int64_t k, std::int64_t cell) {
            o[k] = (static_cast<float>(q[k]) - z[perZero ? cell : 0]) * s[perScale ? cell : 0];
        });
        outputDeclared(c, out);
        return;
    }
    const auto q = c.tensor("quantized_data");
    std::optional<std::int64_t> axis;
    if (c.has("axis")) axis = normalizeAxis(c.integer("axis"), std::max<std::int64_t>(q.dim(), 1));
    const auto scale = alongAxis(asFloat(c.tensor("scale")), q.dim(), axis);
    const auto zero = alongAxis(asFloat(c.tensor("zero_point")), q.dim(), axis);
    outputDeclared(c, (asFloat(q) - zero) * scale);
}

void kConstexprCast(KernelContext& c) { outputDeclared(c, asFloat(c.tensor("source_val"))); }

// Unpacks the LSB-first NBITS-wide fields of BYTES (a uint8 tensor).
at::Tensor unpackFields(const at::Tensor& bytes, std::int64_t count, int bits) {
    // Goes through int so that indices of any integer type are accepted; each element is then
    // narrowed back to the one byte it stands for.
    const auto data = bytes.to(at::kInt).contiguous();
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(data.numel()));
    const int* p = data.data_ptr<int>();
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(p[i]);
    if (static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(bits) > raw.size() * 8)
        kernelFail("has fewer packed bytes than its shape needs");
    std::vector<std::int32_t> fields(static_cast<std::size_t>(count));
    std::uint64_t bit = 0;
    for (std::int64_t i = 0; i < count; ++i, bit += static_cast<std::uint64_t>(bits)) {
        // The same low-bit-first reading as in PackedElements, without a sign: the byte 0xE4 holds
        // the 2-bit fields 0, 1, 2, 3. The second byte is joined only where there is one.
        std::uint32_t word = raw[bit / 8];
        if (bit / 8 + 1 < raw.size()) word |= static_cast<std::uint32_t>(raw[bit / 8 + 1]) << 8;
        fields[static_cast<std::size_t>(i)] = static_cast<std::int32_t>((word >> (bit % 8)) & ((1u << bits) - 1u));
    }
    return at::tensor(fields, at::kInt);
}

// The index width follows from the palette size: 16 entries mean 4 bits, 256 mean 8. A palette of
// one entry fails too, as the search starts at two.
int paletteBits(std::int64_t palettes) {
    for (int bits = 1; bits <= 8; ++bits)
        if ((std::int64_t{1} << bits) == palettes) return bits;
    kernelFail("has a palette of " + std::to_string(palettes) + " entries, not a power of two up to 256");
}

// The group index (into the look-up table's leading dimensions GROUPS) of
// every element of a tensor of SHAPE.
at::Tensor groupIndex(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& groups) {
    at::Tensor index = at::zeros({}, at::kLong);
    for (std::size_t d = 0; d < shape.size(); ++d) {
        const std::int64_t g = groups[d];
        if (g < 1 || shape[d] % g) kernelFail("has a look-up table whose groups do not divide the indices");
        std::vector<std::int64_t> view(shape.size(), 1);
        view[d] = shape[d];
        const auto along = at::div(at::arange(shape[d], at::kLong), shape[d] / g, "floor").reshape(view);
        // Builds the row-major cell number one dimension at a time, growing by broadcasting.
        // Element (2, 5) of shape [4, 6] on groups [2, 3] is 1 after the first dimension and 1 * 3
        // + 2 = 5 after the second, the numbering BlockGrid uses.
        index = index * g + along;
    }
    return index.expand(shape);
}

// LUT has the shape [groups..., palettes, vector]: one group extent per dimension of the indices,
// then the entries of a palette, then the length of an entry. Each index picks a whole entry, so a
// vector longer than 1 enlarges the output along the vector axis.
at::Tensor lutToDense(const at::Tensor& indices, const at::Tensor& lut, std::optional<std::int64_t> vectorAxis) {
    const std::int64_t rank = indices.dim();
    if (lut.dim() != rank + 2) kernelFail("has a look-up table of another rank than its indices plus two");
    const std::vector<std::int64_t> shape = sizesOf(indices);
    std::vector<std::int64_t> groups(lut.sizes().begin(), lut.sizes().begin() + rank);
    const std::int64_t palettes = lut.size(rank);
    const std::int64_t vector = lut.size(rank + 1);
    const auto group = groupIndex(shape, groups);
    const auto index = asIndex(indices);
    // The range is checked before the group offset is added; afterwards an index too large would
    // land in the next group's palette unnoticed. Empty indices are left out, as min and max fail
    // on an empty tensor.
    if (index.numel() > 0 && (index.min().item<std::int64_t>() < 0 || index.max().item<std::int64_t>() >= palettes))
        kernelFail("has an index beyond its palette");
    const auto flat = (group * palettes + index).reshape({-1});
    const auto table = lut.reshape({-1, vector});
    auto picked = table.index_select(0, flat);  // [N, V]
    if (vector == 1) return picked.reshape(shape);
    if (!vectorAxis) kernelFail("has vector palettes without a vector_axis");
    const std::int64_t axis = normalizeAxis(*vectorAxis, rank);
    auto withVector = picked.reshape([&] {
        auto s = shape;
        s.push_back(vector);
        return s;
    }());
    // The vector must sit right behind its axis before the two are merged, or the reshape would
    // mix elements of other dimensions. Indices [4, 6] with vectors of 2 on axis 0 go from [4, 6,
    // 2] to [4, 2, 6] and then to [8, 6].
    withVector = withVector.movedim(-1, axis + 1);
    auto outShape = shape;
    outShape[static_cast<std::size_t>(axis)] *= vector;
    return withVector.reshape(outShape);
}

// A packed 2-D weight and its per-block parameters kept as they are, for
// the products to read (see CompressedWeight); nothing when the shape or
// the blocks do not fit that form.
std::shared_ptr<CompressedWeight> compressedOf(KernelContext& c, const RValue& data, const at::Tensor& blocks) {
    const auto& shape = data.packedShape;
    // A null result is no error: the callers go on to expand the weight in full.
    if (shape.size() < 2 || blocks.dim() < 2 || data.tensor.scalar_type() != at::kByte) return nullptr;
    // Trailing extents of 1 (a pointwise convolution's kernel) in the data
    // and in the blocks.
    for (std::size_t d = 2; d < shape.size(); ++d)
        if (shape[d] != 1) return nullptr;
    const auto rank = static_cast<std::int64_t>(shape.size());
    // Scales have the rank of the data; a look-up table has two dimensions more, the entries and
    // their length.
    if (blocks.dim() != rank && blocks.dim() != rank + 2) return nullptr;  // scales, or palettes
    for (std::int64_t d = 2; d < rank; ++d)
        if (blocks.size(d) != 1) return nullptr;
    const std::int64_t gridRows = blocks.size(0), gridColumns = blocks.size(1);
    if (gridRows < 1 || gridColumns < 1 || shape[0] % gridRows || shape[1] % gridColumns) return nullptr;
    const auto element = c.outputElement(0);
    if (element != ElementType::fp16 && element != ElementType::fp32) return nullptr;
    auto weight = std::make_shared<CompressedWeight>();
    weight->rows = shape[0];
    weight->columns = shape[1];
    weight->shape = shape;
    // Shares the packed tensor's storage and keeps it alive; the bytes are not copied.
    weight->bytes = data.tensor;
    weight->bits = data.packedBits;
    weight->isSigned = data.packedSigned;
    weight->gridRows = gridRows;
    weight->gridColumns = gridColumns;
    weight->roundToHalf = element == ElementType::fp16;
    const PackedElements values(data);
    // Too few bytes is a failure and not a null result, since expanding would be short of data as
    // well. Rows times columns is the full count, as all further extents are 1.
    if (!values.holds(shape[0] * shape[1])) kernelFail("has fewer values than its shape needs");
    return weight;
}

// The value is of kind tensor but its tensor member is left unset, so a reader has to look at the
// compressed member first.
void outputCompressed(KernelContext& c, std::shared_ptr<CompressedWeight> weight) {
    RValue value;
    value.kind = RValue::Kind::tensor;
    value.element = c.outputElement(0);
    value.compressed = std::move(weight);
    c.setOutput(0, std::move(value));
}

std::vector<float> floatsOf(const at::Tensor& t) {
    const auto flat = asFloat(t).contiguous().reshape({-1});
    return std::vector<float>(flat.data_ptr<float>(), flat.data_ptr<float>() + flat.numel());
}

// Tries the cheapest form first: the palette kept compressed, then packed indices expanded
// directly, and last the general tensor path. Each step falls through to the next when its
// conditions do not hold, so their order matters.
void kConstexprLutToDense(KernelContext& c) {
    const auto lut = c.tensor("lut");
    const auto& indices = c.required("indices");
    // The palette must have exactly 2 to the power of the index width entries, 16 for 4 bits. That
    // alone rules out an index beyond it, so the compressed form is made without scanning the
    // indices.
    if (c.opset() >= 18 && indices.isPacked() && indices.packedShape.size() == 2 && lut.dim() == 4 &&
        lut.size(3) == 1 && !indices.packedSigned && lut.size(2) == (std::int64_t{1} << indices.packedBits)) {
        // Every index is within its palette, which has an entry for each.
        if (auto weight = compressedOf(c, indices, lut)) {
            weight->kind = CompressedWeight::Kind::palette;
            weight->palettes = lut.size(2);
            weight->palette = floatsOf(lut);
            outputCompressed(c, std::move(weight));
            return;
        }
    }
    if (c.opset() >= 18 && indices.isPacked()) {
        const std::int64_t rank = static_cast<std::int64_t>(indices.packedShape.size());
        if (lut.dim() != rank + 2) kernelFail("has a look-up table of another rank than its indices plus two");
        // Only palettes of single values are expanded here; those of vectors go on to lutToDense,
        // which knows the vector axis.
        if (lut.size(rank + 1) == 1) {
            const std::vector<std::int64_t> groups(lut.sizes().begin(), lut.sizes().begin() + rank);
            outputDeclared(c, expandPalette(PackedElements(indices), indices.packedShape, groups, lut, lut.size(rank)));
            return;
        }
    }
    // Before opset 18 the indices are plain bytes that themselves hold narrower fields, so the
    // width comes from the palette's size and not from packedBits. There is a single palette,
    // hence groups of 1 in every dimension.
    if (c.opset() < 18 && indices.isPacked() && indices.packedBits == 8) {
        const auto shape = c.integers("shape");
        const int bits = paletteBits(lut.numel());
        const PackedElements fields(indices.tensor.data_ptr<std::uint8_t>(), indices.tensor.numel(), bits, false);
        outputDeclared(c, expandPalette(fields, createdShape(shape), std::vector<std::int64_t>(shape.size(), 1), lut,
                                        lut.numel()));
        return;
    }
    if (c.opset() >= 18) {
        std::optional<std::int64_t> axis;
        if (c.has("vector_axis")) axis = c.integer("vector_axis");
        outputDeclared(c, lutToDense(c.tensor("indices"), lut, axis));
        return;
    }
    const auto shape = c.integers("shape");
    const std::int64_t count = product(createdShape(shape));
    const int bits = paletteBits(lut.numel());
    const auto fields = unpackFields(c.tensor("indices"), count, bits);
    // No range check is needed: paletteBits made the table exactly as large as the range of a
    // field.
    outputDeclared(c, lut.reshape({-1}).index_select(0, fields.to(at::kLong)).reshape(shape));
}

at::Tensor sparseToDense(const at::Tensor& values, const at::Tensor& mask) {
    const auto bits = mask.ne(0);
    const std::int64_t set = bits.sum().item<std::int64_t>();
    // The counts must agree exactly. Too few values could not fill the mask, and masked_scatter
    // would silently ignore any surplus.
    if (set != values.numel())
        kernelFail("has " + std::to_string(values.numel()) + " values for " + std::to_string(set) + " set mask bits");
    auto out = at::zeros(bits.sizes(), values.options());
    // Values go to the set positions in row-major order: mask 1 0 1 with values 5 and 7 gives 5 0
    // 7.
    return out.masked_scatter(bits, values.reshape({-1}));
}

void kConstexprSparseToDense(KernelContext& c) {
    const auto values = c.tensor("nonzero_data");
    if (c.opset() >= 18) {
        outputDeclared(c, sparseToDense(values, c.tensor("mask")));
        return;
    }
    const auto shape = c.integers("shape");
    const std::int64_t count = product(createdShape(shape));
    // Here the mask is itself packed, one bit per element from the low bit up, and takes its shape
    // from the "shape" argument.
    const auto bits = unpackFields(c.tensor("mask"), count, 1).reshape(shape);
    outputDeclared(c, sparseToDense(values, bits));
}

// DATA with every dimension's blocks scaled (and shifted) by the matching
// element of SCALE (and OFFSET).
at::Tensor blockwise(const at::Tensor& data, const at::Tensor& scale, const std::optional<at::Tensor>& offset) {
    const std::int64_t rank = data.dim();
    if (scale.dim() != rank || (offset && offset->dim() != rank))
        kernelFail("has scale or offset of another rank than its data");
    // Each dimension is split in two, blocks and elements within a block, so that plain
    // broadcasting applies one parameter per block. Data [4, 6] with scale [2, 3] is seen as [2,
    // 2, 3, 2] and the scale as [2, 1, 3, 1]; the last reshape joins the pairs again.
    std::vector<std::int64_t> split, scaleView;
    for (std::int64_t d = 0; d < rank; ++d) {
        const std::int64_t s = scale.size(d);
        if (s < 1 || data.size(d) % s) kernelFail("has a scale whose blocks do not divide the data");
        split.push_back(s);
        split.push_back(data.size(d) / s);
        scaleView.push_back(s);
        scaleView.push_back(1);
    }
    auto x = asFloat(data).reshape(split);
    if (offset) {
        if (offset->sizes() != scale.sizes()) kernelFail("has an offset of another shape than its scale");
        x = x - asFloat(*offset).reshape(scaleView);
    }
    return (x * asFloat(scale).reshape(scaleView)).reshape(data.sizes());
}

void kConstexprBlockwiseShiftScale(KernelContext& c) {
    const auto& data = c.required("data");
    if (data.isPacked() && c.opset() >= 18) {
        const auto scale = c.tensor("scale");
        const auto offset = c.optionalTensor("offset");
        // Parameters that do not match are not reported here; they fall through to the expansion
        // below, which fails with a message for them.
        if (scale.dim() == static_cast<std::int64_t>(data.packedShape.size()) &&
            (!offset || offset->sizes() == scale.sizes())) {
            if (auto weight = compressedOf(c, data, scale)) {
                weight->kind = CompressedWeight::Kind::scaled;
                weight->scale = floatsOf(scale);
                if (offset) weight->offset = floatsOf(*offset);
                outputCompressed(c, std::move(weight));
                return;
            }
        }
    }
    if (data.isPacked()) {
        const auto& shape = data.packedShape;
        const auto scale = asFloat(c.tensor("scale")).contiguous();
        if (scale.dim() != static_cast<std::int64_t>(shape.size()))
            kernelFail("has a scale of another rank than its data");
        // The scale's own shape is the grid. As scale and offset are contiguous and of equal
        // shape, the cell number indexes both directly.
        const std::vector<std::int64_t> groups(scale.sizes().begin(), scale.sizes().end());
        std::optional<at::Tensor> offset;
        if (auto o = c.optionalTensor("offset")) {
            if (o->sizes() != scale.sizes()) kernelFail("has an offset of another shape than its scale");
            offset = asFloat(*o).contiguous();
        }
        std::int64_t count = 1;
        for (const auto e : shape) count *= e;
        const PackedElements values(data);
        if (!values.holds(count)) kernelFail("has fewer values than its shape needs");
        auto out = at::empty(shape, at::kFloat);
        float* o = out.data_ptr<float>();
        const float* s = scale.data_ptr<float>();
        const float* z = offset ? offset->data_ptr<float>() : nullptr;
        BlockGrid(shape, groups).forEach([&](std::int64_t k, std::int64_t cell) {
            // The offset is subtracted before scaling: a stored 10 with offset 8 and scale 0.5
            // gives 1. Without an offset, zero is subtracted.
            o[k] = s[cell] * (static_cast<float>(values[k]) - (z ? z[cell] : 0.0f));
        });
        outputDeclared(c, out);
        return;
    }
    outputDeclared(c, blockwise(c.tensor("data"), c.tensor("scale"), c.optionalTensor("offset")));
}

// A mask repeated VECTOR times along AXIS.
at::Tensor repeatMask(const at::Tensor& mask, std::int64_t vector, std::int64_t axis) {
    // Each element is repeated next to itself, so 1 0 with a vector of 2 becomes 1 1 0 0. This
    // matches where lutToDense puts the elements of a vector along the axis.
    return mask.repeat_interleave(vector, axis);
}

void kConstexprLutToSparse(KernelContext& c) {
    const auto mask = c.tensor("indices_mask").ne(0);
    const auto stored = c.tensor("indices_nonzero_data");
    const auto lut = c.tensor("lut");
    std::optional<std::int64_t> axis;
    if (c.has("vector_axis")) axis = c.integer("vector_axis");
    // Positions outside the mask get index 0 and are looked up like the rest; the masked_select at
    // the end drops them. The dense detour is needed because the palette of an index depends on
    // its position.
    const auto denseIndices = sparseToDense(asIndex(stored), mask);
    const auto dense = lutToDense(denseIndices, lut, axis);
    const std::int64_t vector = lut.size(lut.dim() - 1);
    // The axis can be dereferenced here: with vectors longer than 1, lutToDense has already failed
    // if there was none.
    const auto outMask = vector > 1 ? repeatMask(mask, vector, normalizeAxis(*axis, mask.dim())) : mask;
    outputDeclared(c, outMask, 0);
    outputDeclared(c, dense.masked_select(outMask), 1);
}

void kConstexprSparseBlockwiseShiftScale(KernelContext& c) {
    const auto mask = c.tensor("data_mask").ne(0);
    const auto dense = sparseToDense(asFloat(c.tensor("nonzero_data")), mask);
    const auto scaled = blockwise(dense, c.tensor("scale"), c.optionalTensor("offset"));
    outputDeclared(c, mask, 0);
    // Selects by the mask and not by value, so an element that scales to exactly zero is kept and
    // the values still match the mask's set positions in number and order.
    outputDeclared(c, scaled.masked_select(mask), 1);
}

}  // namespace

void addCompressionKernels(const AddKernel& add) {
    add("quantize", kQuantize, 17);
    add("dequantize", kDequantize, 17);
    add("constexpr_affine_dequantize", kConstexprAffineDequantize, 16);
    add("constexpr_cast", kConstexprCast, 16);
    // One kernel serves both argument forms of this operation, and likewise of
    // constexpr_sparse_to_dense: they branch on c.opset() at 18 themselves.
    add("constexpr_lut_to_dense", kConstexprLutToDense, 16, true, true);
    add("constexpr_sparse_to_dense", kConstexprSparseToDense, 16, true, true);
    add("constexpr_blockwise_shift_scale", kConstexprBlockwiseShiftScale, 18);
    add("constexpr_lut_to_sparse", kConstexprLutToSparse, 18, true, true);
    add("constexpr_sparse_blockwise_shift_scale", kConstexprSparseBlockwiseShiftScale, 18);
}

}  // namespace vd::ml::mil::ops
