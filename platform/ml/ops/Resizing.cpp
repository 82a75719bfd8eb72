// Resizing: upsampling and resizes on their sampling grids.

#include "platform/ml/ops/OpSupport.hpp"

namespace vd::ml::mil::ops {

namespace {

// Samples X along DIM at the source coordinates SOURCE (one per output
// position), linearly or by the nearest element.
at::Tensor resample(const at::Tensor& x, std::int64_t dim, const std::vector<double>& source, bool linear) {
    const std::int64_t in = x.size(dim);
    // Needed even when SOURCE is empty or would be clamped: with no elements the upper bound below
    // would be -1, under the lower bound 0, which std::clamp does not allow.
    if (in == 0) kernelFail("resizes an empty axis");
    std::vector<std::int64_t> first, second;
    std::vector<float> weight;
    for (const double s : source) {
        // Coordinates may fall outside the axis. Going from 2 to 4 elements, halfPixel asks for
        // -0.25 first and 1.25 last; clamped to 0 and 1, they repeat the border element instead of
        // extrapolating.
        const double clamped = std::clamp(s, 0.0, static_cast<double>(in - 1));
        if (linear) {
            const auto i0 = static_cast<std::int64_t>(std::floor(clamped));
            // At the last element there is no right neighbour, so i1 stays on it. The weight is 0
            // there, because clamped never exceeds in - 1.
            const std::int64_t i1 = std::min(i0 + 1, in - 1);
            first.push_back(i0);
            second.push_back(i1);
            weight.push_back(static_cast<float>(clamped - static_cast<double>(i0)));
        } else {
            // Nearest means the element at or before the coordinate, not the closest one: 1.75
            // takes element 1.
            first.push_back(std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(clamped)), in - 1));
        }
    }
    const auto a = x.index_select(dim, at::tensor(first, at::kLong));
    // The nearest path only selects, so the result keeps the element type of X; the linear path
    // blends with float weights.
    if (!linear) return a;
    const auto b = x.index_select(dim, at::tensor(second, at::kLong));
    std::vector<std::int64_t> shape(static_cast<std::size_t>(x.dim()), 1);
    // The weights get size 1 in all dimensions but DIM, so that they broadcast over the rest of X.
    shape[static_cast<std::size_t>(dim)] = static_cast<std::int64_t>(weight.size());
    const auto w = at::tensor(weight, at::kFloat).reshape(shape);
    return a * (1 - w) + b * w;
}

// How an output position maps back to a source coordinate; gridCoordinates holds the formula for
// each.
enum class Grid { alignCorners, strictAlignCorners, halfPixel, asymmetric, defaultMode };

// Returns one source coordinate per output position, not yet clamped (resample does that). From 4
// elements to 2, both corner grids give 0 and 3, halfPixel gives 0.5 and 2.5, asymmetric and
// defaultMode give 0 and 2. With OUT at 0 or less the list is empty and nothing is divided.
std::vector<double> gridCoordinates(std::int64_t in, std::int64_t out, Grid grid) {
    std::vector<double> coords;
    for (std::int64_t i = 0; i < out; ++i) {
        const double d = static_cast<double>(i);
        switch (grid) {
            case Grid::strictAlignCorners:
                // A single output position has no second corner to align, and out - 1 would divide
                // by zero. This grid then takes the first element, while alignCorners takes the
                // middle: coordinate 2 of 5 elements.
                coords.push_back(out > 1 ? d * static_cast<double>(in - 1) / static_cast<double>(out - 1) : 0.0);
                break;
            case Grid::alignCorners:
                coords.push_back(out > 1 ? d * static_cast<double>(in - 1) / static_cast<double>(out - 1)
                                         : static_cast<double>(in - 1) / 2.0);
                break;
            case Grid::halfPixel:
                coords.push_back((d + 0.5) * static_cast<double>(in) / static_cast<double>(out) - 0.5);
                break;
            case Grid::asymmetric: coords.push_back(d * static_cast<double>(in) / static_cast<double>(out)); break;
            case Grid::defaultMode:
                // Spreads the positions from 0 to in - in / out, which works out to the same step
                // of in / out as asymmetric. From 2 to 4: (2 - 0.5) / 3 = 0.5, so 0, 0.5, 1 and
                // 1.5.
                coords.push_back(
                    out > 1 ? d * (static_cast<double>(in) - static_cast<double>(in) / static_cast<double>(out)) /
                                  static_cast<double>(out - 1)
                            : 0.0);
                break;
        }
    }
    return coords;
}

// Resizes rows first, then columns, each as a one-dimensional resample; linear in both passes
// makes it bilinear. X goes through asFloat, in nearest mode too.
at::Tensor resizeLastTwo(const at::Tensor& x, std::int64_t height, std::int64_t width, bool linear, Grid grid) {
    if (x.dim() < 2) kernelFail("needs two dimensions to resize");
    std::vector<std::int64_t> shape = sizesOf(x);
    shape[shape.size() - 2] = height;
    shape[shape.size() - 1] = width;
    // Comes before either pass allocates, so that createdShape sees the requested size first.
    createdShape(shape);
    auto out = resample(asFloat(x), x.dim() - 2, gridCoordinates(x.size(-2), height, grid), linear);
    // The first pass changed only the height, so the width can still be read from X.
    return resample(out, x.dim() - 1, gridCoordinates(x.size(-1), width, grid), linear);
}

void kUpsampleNearest(KernelContext& c) {
    const auto x = c.tensor("x");
    if (x.dim() < 2) kernelFail("needs two dimensions to resize");
    const double sh = c.number("scale_factor_height", 1.0);
    const double sw = c.number("scale_factor_width", 1.0);
    // Written as a negated comparison so that a NaN scale is refused as well. The scales are
    // divisors below.
    if (!(sh > 0) || !(sw > 0)) kernelFail("has a scale that is not positive");
    const auto h = static_cast<std::int64_t>(std::floor(static_cast<double>(x.size(-2)) * sh));
    const auto w = static_cast<std::int64_t>(std::floor(static_cast<double>(x.size(-1)) * sw));
    std::vector<std::int64_t> shape = sizesOf(x);
    shape[shape.size() - 2] = h;
    shape[shape.size() - 1] = w;
    createdShape(shape);
    std::vector<double> rows, cols;
    // Divides by the scale itself instead of using in / out, which differs once the size was
    // rounded down. With 5 rows and scale 1.5, h is 7 and the source rows are 0, 0, 1, 2, 2, 3, 4.
    for (std::int64_t i = 0; i < h; ++i) rows.push_back(std::floor(static_cast<double>(i) / sh));
    for (std::int64_t i = 0; i < w; ++i) cols.push_back(std::floor(static_cast<double>(i) / sw));
    c.output(resample(resample(x, x.dim() - 2, rows, false), x.dim() - 1, cols, false));
}

void kUpsampleBilinear(KernelContext& c) {
    const auto x = c.tensor("x");
    if (x.dim() < 2) kernelFail("needs two dimensions to resize");
    const double sh = c.number("scale_factor_height", 1.0);
    const double sw = c.number("scale_factor_width", 1.0);
    if (!(sh > 0) || !(sw > 0)) kernelFail("has a scale that is not positive");
    const bool align = c.flag("align_corners", true);
    // half_pixel_centers counts only when align_corners is false. Leaving it out then gives
    // halfPixel; asymmetric needs both flags set to false.
    const bool half = c.flag("half_pixel_centers", !align);
    const Grid grid = align ? Grid::strictAlignCorners : half ? Grid::halfPixel : Grid::asymmetric;
    // Only the floored sizes are passed on, so the grid follows the ratio of the sizes and not the
    // scale factors, unlike kUpsampleNearest.
    c.output(resizeLastTwo(x, static_cast<std::int64_t>(std::floor(static_cast<double>(x.size(-2)) * sh)),
                           static_cast<std::int64_t>(std::floor(static_cast<double>(x.size(-1)) * sw)), true, grid));
}

// Turns a sampling mode's name into its grid; two names share halfPixel. No return follows the
// last line, so the function counts on kernelFail not coming back.
Grid samplingGrid(const std::string& mode) {
    if (mode == "STRICT_ALIGN_CORNERS") return Grid::strictAlignCorners;
    if (mode == "ALIGN_CORNERS") return Grid::alignCorners;
    if (mode == "DEFAULT") return Grid::defaultMode;
    if (mode == "OFFSET_CORNERS" || mode == "UNALIGN_CORNERS") return Grid::halfPixel;
    kernelFail("has an unknown sampling mode " + mode);
}

void kResizeNearest(KernelContext& c) {
    const auto x = c.tensor("x");
    // The asymmetric grid with rounding down repeats elements evenly: 2 to 4 reads 0, 0, 1, 1.
    // Both target sizes are read without a default here, while kResizeBilinear falls back to 1.
    c.output(
        resizeLastTwo(x, c.integer("target_size_height"), c.integer("target_size_width"), false, Grid::asymmetric));
}

void kResizeBilinear(KernelContext& c) {
    const auto x = c.tensor("x");
    c.output(resizeLastTwo(x, c.integer("target_size_height", 1), c.integer("target_size_width", 1), true,
                           samplingGrid(c.text("sampling_mode", std::string("DEFAULT")))));
}

void kResize(KernelContext& c) {
    auto x = asFloat(c.tensor("x"));
    const auto shape = c.integers("shape");
    const std::int64_t dims = c.integer("resized_dims");
    // These bounds keep the subscripts into shape and outShape below valid.
    if (dims < 0 || dims > x.dim() || static_cast<std::int64_t>(shape.size()) < dims)
        kernelFail("has invalid resized_dims");
    // Any mode other than LINEAR is treated as nearest, and sampling_mode is then not read.
    const bool linear = c.text("interpolation_mode", std::string("LINEAR")) == "LINEAR";
    const Grid grid = linear ? samplingGrid(c.text("sampling_mode", std::string("DEFAULT"))) : Grid::asymmetric;
    std::vector<std::int64_t> outShape = sizesOf(x);
    for (std::int64_t i = 0; i < dims; ++i) {
        // The last DIMS entries of shape belong to the last DIMS dimensions of X, and a target of
        // 0 or less keeps the size. With X of 1 x 3 x 8 x 8, shape {16, 0} and resized_dims 2, the
        // result is 1 x 3 x 16 x 8.
        const std::int64_t target = shape[shape.size() - static_cast<std::size_t>(dims) + static_cast<std::size_t>(i)];
        if (target > 0) outShape[static_cast<std::size_t>(x.dim() - dims + i)] = target;
    }
    createdShape(outShape);
    for (std::int64_t i = 0; i < dims; ++i) {
        const std::int64_t dim = x.dim() - dims + i;
        const std::int64_t target = outShape[static_cast<std::size_t>(dim)];
        // At an unchanged size every grid gives back the positions themselves, so skipping only
        // saves a copy. It also lets an empty axis through that resample would refuse.
        if (target == x.size(dim)) continue;
        x = resample(x, dim, gridCoordinates(x.size(dim), target, grid), linear);
    }
    c.output(x);
}

}  // namespace

// The values after each kernel are its lowest opset, then the foldable and expanding flags of
// AddKernel; resize alone asks for opset 17.
void addResizingKernels(const AddKernel& add) {
    add("upsample_nearest_neighbor", kUpsampleNearest, 15, true, true);
    add("upsample_bilinear", kUpsampleBilinear, 15, true, true);
    add("resize_nearest_neighbor", kResizeNearest, 15, true, true);
    add("resize_bilinear", kResizeBilinear, 15, true, true);
    add("resize", kResize, 17, true, true);
}

}  // namespace vd::ml::mil::ops
