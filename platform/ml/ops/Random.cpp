// Random draws: normal, uniform, Bernoulli and categorical.

#include "platform/ml/ops/OpSupport.hpp"

#include <ATen/CPUGeneratorImpl.h>

#include <cmath>

namespace vd::ml::mil::ops {

namespace {

// Each kernel here reads its parameters, takes a new generator from this function, fills a float32
// tensor or draws class indices, and hands the result to the context. No generator outlives its
// call, so a given seed repeats the same draws on every run, while -1, also the default, takes a
// fresh nondeterministic seed.
at::Generator generatorFor(KernelContext& c) {
    const std::int64_t seed = c.integer("seed", -1);
    auto generator = at::make_generator<at::CPUGeneratorImpl>();
    if (seed != -1) generator.set_current_seed(static_cast<std::uint64_t>(seed));
    else generator.set_current_seed(c10::detail::getNonDeterministicRandom());
    return generator;
}

void kRandomNormal(KernelContext& c) {
    const auto shape = createdShape(c.integers("shape"));
    auto generator = generatorFor(c);
    auto out = at::empty(shape, at::kFloat);
    out.normal_(c.number("mean", 0.0), c.number("stddev", 1.0), generator);
    c.output(out);
}

void kRandomUniform(KernelContext& c) {
    const auto shape = createdShape(c.integers("shape"));
    auto generator = generatorFor(c);
    const auto low = static_cast<float>(c.number("low", 0.0));
    const auto high = static_cast<float>(c.number("high", 1.0));
    // Compared after narrowing to float32, so bounds that differ only as doubles (0 and 1e-50) are
    // refused too; the negated form also catches NaN.
    if (!(low < high)) kernelFail("draws from an empty range: low must be below high");
    auto out = at::empty(shape, at::kFloat);
    out.uniform_(low, high, generator);
    // low + (high - low) * u rounds up to HIGH itself for the largest u; the
    // range leaves HIGH out, so such draws take the float just below it.
    out.clamp_max_(std::nextafter(high, low));
    c.output(out);
}

void kRandomBernoulli(KernelContext& c) {
    const auto shape = createdShape(c.integers("shape"));
    auto generator = generatorFor(c);
    auto out = at::empty(shape, at::kFloat);
    out.bernoulli_(c.number("prob", 0.5), generator);
    c.output(out);
}

void kRandomCategorical(KernelContext& c) {
    const auto x = asFloat(c.tensor("x"));
    const std::int64_t size = c.integer("size", 1);
    if (size < 1) kernelFail("draws no samples");
    // Rows times samples, checked before drawing: x of [2, 5] with size 3 gives 10 / 5 * 3 = 6.
    // The max keeps an empty last axis from dividing by zero.
    checkCreated(x.numel() / std::max<std::int64_t>(x.size(-1), 1) * size);
    const std::string mode = c.text("mode", std::string("logits"));
    const auto probabilities = mode == "logits" ? at::softmax(x, -1) : x;
    auto generator = generatorFor(c);
    // multinomial takes at most two dimensions, so leading axes fold into rows: [2, 3, 5] becomes
    // [6, 5], and four samples a row return as [2, 3, 4].
    const auto flat = probabilities.reshape({-1, x.size(-1)});
    // Drawn with replacement, so size may exceed the number of classes.
    auto drawn = at::multinomial(flat, size, true, generator);
    auto shape = sizesOf(x);
    shape.back() = size;
    c.output(drawn.reshape(shape));
}

}  // namespace

// The false keeps these kernels from being computed at load, which would freeze one draw into
// every prediction.
void addRandomKernels(const AddKernel& add) {
    add("random_normal", kRandomNormal, 15, false);
    add("random_uniform", kRandomUniform, 15, false);
    add("random_bernoulli", kRandomBernoulli, 15, false);
    add("random_categorical", kRandomCategorical, 15, false);
}

}  // namespace vd::ml::mil::ops
