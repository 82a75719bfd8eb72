// One table of cases per group of operations: each case runs a one- or
// two-operation program and the same computation written as a TorchScript
// module with torch's own functions, on the same random inputs.

#include "tests/platform/ml/ProgramTestSupport.hpp"
#include "tests/support/TempHome.hpp"

using namespace vd::ml;
using namespace vd::ml::test;

namespace {

// Spells a tensor type the way the program text wants it; the cases put it before each result's
// name, so T("fp32", {2, 5}) + " y" declares a result y of that type and shape.
std::string T(const std::string& dtype, const std::vector<std::int64_t>& shape) { return tensorType(dtype, shape); }
// Writes a scalar operand in place: i32(-1) gives int32(-1), which spares a separate constant
// statement.
std::string i32(std::int64_t v) { return "int32(" + std::to_string(v) + ")"; }
// The value goes through hexFloat instead of std::to_string, which keeps just six decimals and
// would blur small epsilons.
std::string f32(double v) { return "fp32(" + hexFloat(v) + ")"; }
// The first literal is wrapped in std::string so that the + that follows joins text; two bare
// literals cannot be added.
std::string flag(bool v) { return std::string("bool(") + (v ? "true" : "false") + ")"; }
// The text goes between the quotes unescaped, so a value that itself holds a quote or a backslash
// would break the program's syntax.
std::string str(const std::string& v) { return "string(\"" + v + "\")"; }
// Writes a rank-1 int32 constant whose length is taken from the values: {0, 2, 1} gives
// tensor<int32, [3]>([0, 2, 1]). The separator comes before each value but the first, so an empty
// vector gives a well-formed [0] tensor with empty brackets.
std::string opInts(const std::vector<std::int64_t>& values) {
    std::string text = "tensor<int32, [" + std::to_string(values.size()) + "]>([";
    for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
    return text + "])";
}
// The same layout as opInts for masks; {true, false} gives tensor<bool, [2]>([true, false]).
std::string opBools(const std::vector<bool>& values) {
    std::string text = "tensor<bool, [" + std::to_string(values.size()) + "]>([";
    // The inner std::string is needed: both conditionals yield character pointers, and adding two
    // pointers does not compile.
    for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::string(values[i] ? "true" : "false");
    return text + "])";
}
// Writes a constant of any rank. The values are listed in row order and there must be as many as
// the product of the shape, so {5, 4} takes twenty, the first four being row 0.
std::string opFloats(const std::vector<std::int64_t>& shape, const std::vector<double>& values) {
    return T("fp32", shape) + "(" + nestedList(values, shape, true) + ")";
}

// The fixture of the operation tests. A test builds its table of OpCase entries and passes it to
// run; an entry names its inputs, the program's statements as pairs of result type and call, the
// outputs to compare and the body of the reference module. A tolerance, an opset such as "ios18"
// and a thread count may follow, in that order.
class MlProgramOps : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for every test, so a folder is shared by the cases of one
    // test and not between tests.
    vd::test::TempDir dir;
    // Checks the cases one after another in the order of the table, writing them under the same
    // folder. Tests call it several times when a later group needs inputs built in a loop or
    // another thread count.
    void run(const std::vector<OpCase>& cases) {
        for (const auto& c : cases) checkCase(c, dir.path());
    }
};

}  // namespace

// Compares single-operand functions with torch over inputs chosen for each function's domain. Most
// entries come from the helper below; those with another shape or several outputs spell out their
// OpCase.
TEST_F(MlProgramOps, ElementwiseUnary) {
    // With no values listed the input is filled with random ones from the default range, which
    // serves the functions defined for every real number.
    const TestInput x{"x", {2, 5}};
    // The empty list asks for random values and the two numbers bound them. Staying at or above
    // 0.1 keeps sqrt, log, rsqrt and inverse inside their domain and away from the steep part next
    // to zero.
    const TestInput positive{"x", {2, 5}, "fp32", {}, 0.1, 3};
    // asin and acos are defined on [-1, 1] and atanh grows without bound at its ends, so the range
    // stops at 0.9 on both sides.
    const TestInput unit{"x", {2, 5}, "fp32", {}, -0.9, 0.9};
    // Listed values instead of random ones: every tie between -2.5 and 2.5, where rounding modes
    // differ, and zero with both signs for the cast to bool.
    const TestInput halves{"x", {1, 8}, "fp32", {-2.5, -1.5, -0.5, 0.5, 1.5, 2.5, 0, -0.0}};
    // Builds a case with one statement and one output y. The output shape is fixed at {2, 5}, so
    // it suits the three inputs of that shape but not halves, which is {1, 8}. The reference text
    // must assign y, indented by four spaces as the body of a function.
    const auto one = [](std::string op, TestInput in, std::string call, std::string ref) {
        return OpCase{op, {std::move(in)}, {{T("fp32", {2, 5}) + " y", std::move(call)}}, {"y"}, std::move(ref)};
    };
    // Operands left out of a call test the defaults: inverse is compared with 1 / (x + 0.0001),
    // and log without an epsilon with the plain logarithm. Ties go to the even neighbour, so -2.5
    // gives -2, 1.5 gives 2 and 0.5 gives 0. The cast to int32 drops the fraction instead, turning
    // -2.5 into -2 and -1.5 into -1, while the cast to bool gives 0 for both zeros and 1 for the
    // rest; the reference states truth values as integers.
    run({
        one("abs", x, "abs(x = x)", "    y = torch.abs(x)\n"),
        one("ceil", x, "ceil(x = x)", "    y = torch.ceil(x)\n"),
        one("floor", x, "floor(x = x)", "    y = torch.floor(x)\n"),
        one("sign", x, "sign(x = x)", "    y = torch.sign(x)\n"),
        one("square", x, "square(x = x)", "    y = x * x\n"),
        one("exp", x, "exp(x = x)", "    y = torch.exp(x)\n"),
        one("exp2", x, "exp2(x = x)", "    y = torch.pow(2.0, x)\n"),
        one("erf", x, "erf(x = x)", "    y = torch.erf(x)\n"),
        one("tanh", x, "tanh(x = x)", "    y = torch.tanh(x)\n"),
        one("sin", x, "sin(x = x)", "    y = torch.sin(x)\n"),
        one("cos", x, "cos(x = x)", "    y = torch.cos(x)\n"),
        one("tan", x, "tan(x = x)", "    y = torch.tan(x)\n"),
        one("sinh", x, "sinh(x = x)", "    y = torch.sinh(x)\n"),
        one("cosh", x, "cosh(x = x)", "    y = torch.cosh(x)\n"),
        one("atan", x, "atan(x = x)", "    y = torch.atan(x)\n"),
        one("asin", unit, "asin(x = x)", "    y = torch.asin(x)\n"),
        one("acos", unit, "acos(x = x)", "    y = torch.acos(x)\n"),
        one("atanh", unit, "atanh(x = x)", "    y = torch.atanh(x)\n"),
        one("sqrt", positive, "sqrt(x = x)", "    y = torch.sqrt(x)\n"),
        one("log with its default epsilon", positive, "log(x = x)", "    y = torch.log(x)\n"),
        one("log with an epsilon", positive, "log(epsilon = " + f32(0.5) + ", x = x)", "    y = torch.log(x + 0.5)\n"),
        one("rsqrt", positive, "rsqrt(epsilon = " + f32(0.25) + ", x = x)", "    y = 1.0 / torch.sqrt(x + 0.25)\n"),
        one("inverse", positive, "inverse(x = x)", "    y = 1.0 / (x + 0.0001)\n"),
        one("clip", x, "clip(alpha = " + f32(-0.5) + ", beta = " + f32(0.75) + ", x = x)",
            "    y = torch.minimum(torch.maximum(x, torch.tensor(-0.5)), torch.tensor(0.75))\n"),
        one("threshold", x, "threshold(alpha = " + f32(0.25) + ", x = x)",
            "    y = torch.maximum(x, torch.tensor(0.25))\n"),
        OpCase{"round halves to even",
               {halves},
               {{T("fp32", {1, 8}) + " y", "round(x = x)"}},
               {"y"},
               "    y = torch.tensor([[-2.0, -2.0, -0.0, 0.0, 2.0, 2.0, 0.0, 0.0]])\n"},
        OpCase{"cast to int32 truncates and to bool tests nonzero",
               {halves},
               {{T("int32", {1, 8}) + " y", "cast(dtype = " + str("int32") + ", x = x)"},
                {T("bool", {1, 8}) + " z", "cast(dtype = " + str("bool") + ", x = x)"}},
               {"y", "z"},
               "    y = torch.trunc(x).int()\n    z = (x != 0).int()\n"},
    });
}

// Covers broadcasting, comparison results, operands seen through a transpose, and the integer
// rules for division, which differ from the floating ones.
TEST_F(MlProgramOps, ElementwiseBinary) {
    // Three different dimensions, so that a mixed-up axis changes the shape or the values instead
    // of passing unnoticed.
    const TestInput x{"x", {2, 3, 4}};
    // Broadcast against x from the right: {3, 1} is stretched to 4 along the last axis and
    // repeated for both items of the first. The range from 0.5 to 2 keeps the divisions and the
    // modulo away from zero.
    const TestInput y{"y", {3, 1}, "fp32", {}, 0.5, 2};
    // Read with b column by column: the four sign combinations of 7 and 2, then a zero dividend,
    // then 9 by 4, which leaves a remainder.
    const TestInput a{"a", {2, 3}, "int32", {7, -7, 7, -7, 0, 9}};
    // No divisor is zero, so the integer division and modulo are defined in every place.
    const TestInput b{"b", {2, 3}, "int32", {2, 2, -2, -2, 5, 4}};
    // Names the case after the operation and uses the same word in the call. The comparisons pass
    // "bool" as the declared result type and end their reference in .int(), so that truth values
    // are compared as 0 and 1.
    const auto two = [&](std::string op, std::string ref, std::string type = "fp32") {
        return OpCase{op, {x, y}, {{T(type, {2, 3, 4}) + " z", op + "(x = x, y = y)"}}, {"z"}, "    z = " + ref + "\n"};
    };
    // The floating floor_div and mod follow the floor of the quotient, so the remainder takes the
    // divisor's sign. In the last entry t is the left operand of add and mul and the right operand
    // of sub, which matters because subtraction is not symmetric; w, of shape {4, 3}, is broadcast
    // over the two items. The layer_norm at the end reads p, so a product stored in the wrong
    // order would show up in n as well.
    run({
        two("add", "x + y"),
        two("sub", "x - y"),
        two("mul", "x * y"),
        two("real_div", "x / y"),
        two("floor_div", "torch.floor(x / y)"),
        two("mod", "x - torch.floor(x / y) * y"),
        two("maximum", "torch.maximum(x, y)"),
        two("minimum", "torch.minimum(x, y)"),
        two("equal", "(x == y).int()", "bool"),
        two("not_equal", "(x != y).int()", "bool"),
        two("less", "(x < y).int()", "bool"),
        two("less_equal", "(x <= y).int()", "bool"),
        two("greater", "(x > y).int()", "bool"),
        two("greater_equal", "(x >= y).int()", "bool"),
        // A transpose's view as an operand: the result is laid out in row
        // order (the next step reads it as such).
        OpCase{"add, sub and mul of a transposed operand",
               {x, TestInput{"w", {4, 3}}},
               {{T("fp32", {2, 4, 3}) + " t", "transpose(perm = " + opInts({0, 2, 1}) + ", x = x)"},
                {T("fp32", {2, 4, 3}) + " s", "add(x = t, y = w)"},
                {T("fp32", {2, 4, 3}) + " d", "sub(x = w, y = t)"},
                {T("fp32", {2, 4, 3}) + " p", "mul(x = t, y = s)"},
                {T("fp32", {2, 4, 3}) + " n", "layer_norm(axes = " + opInts({-1}) + ", x = p)"}},
               {"s", "d", "p", "n"},
               "    t = x.permute(0, 2, 1)\n    s = t + w\n    d = w - t\n    p = t * s\n"
               "    n = torch.layer_norm(p, [3], None, None, 1e-5, False)\n"},
    });
    // A conformer's gated unit over its pointwise convolution's output, seen
    // through a transpose: halves of a transpose's view, copied into row
    // order by the layer's own kernel, of sizes that are not multiples of
    // its blocks of eight rows and tiles of 64 columns; at one thread, and
    // large enough to be split over four.
    struct Gated {
        // Copied into the case's thread count after the case is built.
        int threads;
        // The input is [1, positions, 2 * channels]; after the transpose the channels come first,
        // and the split halves them.
        std::int64_t positions, channels;
    };
    // None of the sizes divides evenly by 8 or 64: 131 and 129 leave 3 and 1 over both, 517 and
    // 515 leave 5 and 3. Rows and columns therefore both end in a partial block, at either thread
    // count.
    for (const auto& [threads, positions, channels] : {Gated{1, 131, 129}, Gated{4, 517, 515}}) {
        // Slice bounds for the reference text. With 129 channels the halves are t[:, 0:129] and
        // t[:, 129:258], which must agree with the program's split into two equal parts.
        const auto half = std::to_string(channels), whole = std::to_string(2 * channels);
        // The shape of one half after the transpose, shared by both results of the split and by
        // everything computed from them.
        const std::vector<std::int64_t> halves{1, channels, positions};
        // The first half is multiplied by the sigmoid of the second, which is the gate. The sum h
        // reads both halves straight from the transpose, while d subtracts the first half from the
        // finished product g, so one operand is in row order and the other is still a view.
        OpCase gated{"a gated unit and an add of a transpose's halves at " + std::to_string(threads) + " threads",
                     {TestInput{"x", {1, positions, 2 * channels}}},
                     {{T("fp32", {1, 2 * channels, positions}) + " t",
                       "transpose(perm = " + opInts({0, 2, 1}) + ", x = x)"},
                      {T("fp32", halves) + " a, " + T("fp32", halves) + " b",
                       "split(axis = " + i32(1) + ", num_splits = " + i32(2) + ", x = t)"},
                      {T("fp32", halves) + " s", "sigmoid(x = b)"},
                      {T("fp32", halves) + " g", "mul(x = a, y = s)"},
                      {T("fp32", halves) + " h", "add(x = a, y = b)"},
                      {T("fp32", halves) + " d", "sub(x = g, y = a)"}},
                     {"g", "h", "d"},
                     "    t = x.transpose(1, 2)\n    a = t[:, 0:" + half + "]\n    b = t[:, " + half + ":" + whole +
                         "]\n    g = a * torch.sigmoid(b)\n    h = a + b\n    d = g - a\n"};
        // Assigned by name because the thread count comes last in an OpCase: given by position it
        // would need the tolerance and the opset spelled out first, as other threaded cases do.
        gated.threads = threads;
        // Run inside the loop, since the shapes and the text of the case depend on the sizes.
        run({gated});
    }
    // The reference for pow is exp(y * log(x)), so x must be positive. For the integers, 7 by -2
    // gives -3 when divided towards zero and -4 when floored, and the modulo is then 7 - (-4)(-2)
    // = -1; for -7 by 2 the modulo is -7 + 8 = 1. The logical entry casts 0, 1, 0, 1 and 0, 0, 1,
    // 1 to bool, which covers the four pairs of truth values once each.
    run({
        OpCase{"pow",
               {TestInput{"x", {2, 3}, "fp32", {}, 0.2, 3}, TestInput{"y", {3}}},
               {{T("fp32", {2, 3}) + " z", "pow(x = x, y = y)"}},
               {"z"},
               "    z = torch.exp(y * torch.log(x))\n",
               1e-5},
        OpCase{"integers divide towards zero, floor and modulo towards the divisor's sign",
               {a, b},
               {{T("int32", {2, 3}) + " q", "real_div(x = a, y = b)"},
                {T("int32", {2, 3}) + " f", "floor_div(x = a, y = b)"},
                {T("int32", {2, 3}) + " m", "mod(x = a, y = b)"},
                {T("int32", {2, 3}) + " s", "add(x = a, y = b)"}},
               {"q", "f", "m", "s"},
               "    q = torch.tensor([[3, -3, -3], [3, 0, 2]]).int()\n"
               "    f = torch.tensor([[3, -4, -4], [3, 0, 2]]).int()\n"
               "    m = torch.tensor([[1, 1, -1], [-1, 0, 1]]).int()\n"
               "    s = a + b\n"},
        OpCase{"logical operations",
               {TestInput{"x", {1, 4}, "fp32", {0, 1, 0, 1}}, TestInput{"y", {1, 4}, "fp32", {0, 0, 1, 1}}},
               {{T("bool", {1, 4}) + " p", "cast(dtype = " + str("bool") + ", x = x)"},
                {T("bool", {1, 4}) + " q", "cast(dtype = " + str("bool") + ", x = y)"},
                {T("bool", {1, 4}) + " and_", "logical_and(x = p, y = q)"},
                {T("bool", {1, 4}) + " or_", "logical_or(x = p, y = q)"},
                {T("bool", {1, 4}) + " xor_", "logical_xor(x = p, y = q)"},
                {T("bool", {1, 4}) + " not_", "logical_not(x = p)"}},
               {"and_", "or_", "xor_", "not_"},
               "    and_ = torch.tensor([[0, 0, 0, 1]]).int()\n    or_ = torch.tensor([[0, 1, 1, 1]]).int()\n"
               "    xor_ = torch.tensor([[0, 1, 1, 0]]).int()\n    not_ = torch.tensor([[1, 0, 1, 0]]).int()\n"},
    });
}

// Checks the activation functions against their formulas written out in torch, then two of them
// again on extreme values.
TEST_F(MlProgramOps, Activations) {
    // The range lies on both sides of zero, so the functions defined by pieces run through both of
    // their branches.
    const TestInput x{"x", {1, 3, 4}, "fp32", {}, -4, 4};
    // The reference is given as the right-hand side alone; the helper adds the assignment to y.
    // Shapes stay {1, 3, 4}, the second axis being the channels that the per-channel parameters
    // belong to.
    const auto act = [&](std::string what, std::string call, std::string ref) {
        return OpCase{what, {x}, {{T("fp32", {1, 3, 4}) + " y", std::move(call)}}, {"y"}, "    y = " + ref + "\n"};
    };
    // One value per channel. A negative slope is included, with which prelu turns negative inputs
    // into positive results: -2 in the second channel becomes 1.
    const std::string channel = opFloats({3}, {0.1, -0.5, 2});
    // The outer factor of softplus_parametric, while channel is its inner one: alpha * log(1 +
    // exp(beta * x)), channel by channel.
    const std::string channel2 = opFloats({3}, {0.5, 1, 1.5});
    // The references reshape per-channel values to [1, 3, 1] so that torch broadcasts them along
    // the second axis; left as [3] they would be matched with the last axis, whose length is 4.
    // The divisor in the exact gelu is the square root of 2 and the factor in the tanh form is the
    // square root of 2 / pi. softmax is written as exponentials over their sum, which cannot
    // overflow for inputs between -4 and 4.
    run({
        act("relu", "relu(x = x)", "torch.relu(x)"),
        act("relu6", "relu6(x = x)", "torch.clamp(x, 0.0, 6.0)"),
        act("sigmoid", "sigmoid(x = x)", "1.0 / (1.0 + torch.exp(-x))"),
        act("silu", "silu(x = x)", "x / (1.0 + torch.exp(-x))"),
        act("softplus", "softplus(x = x)", "torch.log(1.0 + torch.exp(x))"),
        act("softsign", "softsign(x = x)", "x / (1.0 + torch.abs(x))"),
        act("gelu exact", "gelu(x = x)", "0.5 * x * (1.0 + torch.erf(x / 1.4142135623730951))"),
        act("gelu tanh", "gelu(mode = " + str("TANH_APPROXIMATION") + ", x = x)",
            "0.5 * x * (1.0 + torch.tanh(0.7978845608028654 * (x + 0.044715 * x * x * x)))"),
        act("gelu sigmoid", "gelu(mode = " + str("SIGMOID_APPROXIMATION") + ", x = x)",
            "x / (1.0 + torch.exp(-1.702 * x))"),
        act("softmax", "softmax(axis = " + i32(1) + ", x = x)", "torch.exp(x) / torch.exp(x).sum(1, keepdim=True)"),
        act("leaky_relu", "leaky_relu(alpha = " + f32(0.25) + ", x = x)", "torch.where(x >= 0, x, 0.25 * x)"),
        act("elu", "elu(alpha = " + f32(0.5) + ", x = x)", "torch.where(x > 0, x, 0.5 * (torch.exp(x) - 1.0))"),
        act("prelu", "prelu(alpha = " + channel + ", x = x)",
            "torch.where(x >= 0, x, x * torch.tensor([0.1, -0.5, 2.0]).reshape([1, 3, 1]))"),
        act("clamped_relu", "clamped_relu(alpha = " + f32(0.5) + ", beta = " + f32(1.5) + ", x = x)",
            "torch.clamp(torch.where(x >= 0, x, 0.5 * x), max=1.5)"),
        act("thresholded_relu", "thresholded_relu(alpha = " + f32(0.75) + ", x = x)",
            "torch.where(x >= 0.75, x, torch.zeros_like(x))"),
        act("linear_activation", "linear_activation(alpha = " + f32(1.5) + ", beta = " + f32(-0.5) + ", x = x)",
            "1.5 * x - 0.5"),
        act("scaled_tanh", "scaled_tanh(alpha = " + f32(2) + ", beta = " + f32(0.5) + ", x = x)",
            "2.0 * torch.tanh(0.5 * x)"),
        act("sigmoid_hard", "sigmoid_hard(alpha = " + f32(0.25) + ", beta = " + f32(0.5) + ", x = x)",
            "torch.clamp(0.25 * x + 0.5, 0.0, 1.0)"),
        act("softplus_parametric", "softplus_parametric(alpha = " + channel2 + ", beta = " + channel + ", x = x)",
            "torch.tensor([0.5, 1.0, 1.5]).reshape([1, 3, 1]) * torch.log(1.0 + torch.exp(torch.tensor([0.1, -0.5, "
            "2.0]).reshape([1, 3, 1]) * x))"),
    });
    // Past whole vector lanes (37 values), from far below the smallest
    // exponential to far above, tiny ones both sides of zero, and the
    // infinities and a NaN.
    std::vector<double> values = {-1e4, -100, -88.7, -87.2, -30,  -16.5, -4.25, -1,  -0.5,     -1e-3,     -1e-9, 0, 1e-9,
                                  1e-3, 0.5,  1,     4.25,  16.5, 30,    87.2,  88.7, 100, 1e4, INFINITY, -INFINITY, NAN};
    // Fills up by size, not by a count of its own: 26 values are listed above, so eleven more
    // follow, from -9 in steps of 0.7 up to -2. Adding to the list shortens this tail and keeps
    // the length that the shape {37} needs.
    for (int i = 0; values.size() < 37; ++i) values.push_back(-9 + 0.7 * i);
    // In the reference silu divides by 1 + exp(-x), so -1e4 divides by an infinity and gives a
    // negative zero, and minus infinity over infinity gives NaN. Plus infinity divides by 1 and
    // stays infinite, while sigmoid goes to 0 and 1 at the two infinities.
    run({OpCase{"sigmoid and silu of large, tiny and non-finite values",
                {TestInput{"x", {37}, "fp32", values}},
                {{T("fp32", {37}) + " s", "sigmoid(x = x)"}, {T("fp32", {37}) + " u", "silu(x = x)"}},
                {"s", "u"},
                "    s = torch.sigmoid(x)\n    u = x / (1.0 + torch.exp(-x))\n"}});
}

// Covers linear, matmul and einsum. Where a product has no simple torch call here, the reference
// multiplies broadcast tensors and sums over the shared axis.
TEST_F(MlProgramOps, LinearAlgebra) {
    // Twenty values for a weight of shape [5, 4], outputs by inputs, which is why the rank-3
    // reference multiplies by its transpose.
    const auto w = randomValues(20, -1, 1, 3);
    const auto bias = randomValues(5, -1, 1, 4);
    // The same values as text for the reference. std::to_string rounds to six decimals, so an
    // entry may differ by up to 5e-7 from the value it is made from, and a far tighter tolerance
    // could not be met.
    std::string wList = "[";
    for (std::size_t i = 0; i < w.size(); ++i) wList += (i ? ", " : "") + std::to_string(w[i]);
    wList += "]";
    // The five bias values, one per output, written the same way.
    std::string bList = "[";
    for (std::size_t i = 0; i < bias.size(); ++i) bList += (i ? ", " : "") + std::to_string(bias[i]);
    bList += "]";
    // A rank-1 x of 4 values gives a rank-1 result of 5. With both operands transposed, {2, 4, 3}
    // and {2, 5, 4} are read as 3 by 4 and 4 by 5. Batch dimensions {2, 1} and {3} broadcast to
    // {2, 3}: the reference forms a [2, 3, 3, 4, 5] product and sums out the 4. The integer
    // product is taken in double, which holds these small results exactly. The einsum shares n and
    // h between its operands and sums over w.
    run({
        OpCase{"linear with a bias, rank 3",
               {TestInput{"x", {2, 3, 4}}},
               {{T("fp32", {2, 3, 5}) + " y",
                 "linear(bias = " + opFloats({5}, bias) + ", weight = " + opFloats({5, 4}, w) + ", x = x)"}},
               {"y"},
               "    w = torch.tensor(" + wList + ").reshape([5, 4])\n    y = torch.matmul(x, w.t()) + torch.tensor(" +
                   bList + ")\n"},
        OpCase{"linear without a bias, rank 1",
               {TestInput{"x", {4}}},
               {{T("fp32", {5}) + " y", "linear(weight = " + opFloats({5, 4}, w) + ", x = x)"}},
               {"y"},
               "    y = torch.matmul(torch.tensor(" + wList + ").reshape([5, 4]), x)\n"},
        OpCase{"matmul with transposes",
               {TestInput{"x", {2, 4, 3}}, TestInput{"y", {2, 5, 4}}},
               {{T("fp32", {2, 3, 5}) + " z",
                 "matmul(transpose_x = " + flag(true) + ", transpose_y = " + flag(true) + ", x = x, y = y)"}},
               {"z"},
               "    z = torch.matmul(x.transpose(1, 2), y.transpose(1, 2))\n"},
        OpCase{"matmul broadcasting batches",
               {TestInput{"x", {2, 1, 3, 4}}, TestInput{"y", {3, 4, 5}}},
               {{T("fp32", {2, 3, 3, 5}) + " z", "matmul(x = x, y = y)"}},
               {"z"},
               "    z = (x.unsqueeze(-1) * y.unsqueeze(0).unsqueeze(-3)).sum(-2)\n"},
        OpCase{"matmul of a vector",
               {TestInput{"x", {4}}, TestInput{"y", {2, 4, 3}}},
               {{T("fp32", {2, 3}) + " z", "matmul(x = x, y = y)"}},
               {"z"},
               "    z = torch.matmul(x, y)\n"},
        OpCase{"matmul of integers",
               {TestInput{"x", {2, 3}, "int32"}, TestInput{"y", {3, 2}, "int32"}},
               {{T("int32", {2, 2}) + " z", "matmul(x = x, y = y)"}},
               {"z"},
               "    z = torch.matmul(x.double(), y.double()).int()\n"},
        OpCase{"einsum",
               {TestInput{"a", {1, 2, 3, 4}}, TestInput{"b", {1, 4, 3, 5}}},
               {{T("fp32", {1, 2, 3, 5}) + " z", "einsum(equation = " + str("nchw,nwhu->nchu") + ", values = (a, b))"}},
               {"z"},
               "    z = (a.unsqueeze(-1) * b.permute(0, 2, 1, 3).unsqueeze(1)).sum(-2)\n"},
    });
}

// One to four rows against a right-hand side as it lies, [k, n] (a matmul
// of a decoder step against a weight kept untransposed): its rows read in
// order, eight, four or two at a time, past whole groups of rows and whole
// vector lanes, at one thread and split over four.
TEST_F(MlProgramOps, MatmulOfAFewRowsAgainstAnUntransposedRightHandSide) {
    // The 1029 rows of w leave one over after groups of four or two and five after groups of
    // eight; the 601 columns leave one over after lanes of eight and nine after lanes of sixteen.
    // Input d brings its four rows as two batches of two, unlike the plain matrices a, b and c.
    // The reference sums in double, so the rounding of 1029 additions in float32 counts against
    // the tolerance of the program alone.
    for (const int threads : {1, 4})
        run({OpCase{"matmul of one to four rows at " + std::to_string(threads) + " threads",
                    {TestInput{"a", {1, 1029}}, TestInput{"b", {2, 1029}}, TestInput{"c", {3, 1029}},
                     TestInput{"d", {2, 2, 1029}}, TestInput{"w", {1029, 601}, "fp32", {}, -0.1, 0.1}},
                    {{T("fp32", {1, 601}) + " ya", "matmul(x = a, y = w)"},
                     {T("fp32", {2, 601}) + " yb", "matmul(x = b, y = w)"},
                     {T("fp32", {3, 601}) + " yc", "matmul(x = c, y = w)"},
                     {T("fp32", {2, 2, 601}) + " yd", "matmul(x = d, y = w)"}},
                    {"ya", "yb", "yc", "yd"},
                    "    ya = torch.matmul(a.double(), w.double()).float()\n"
                    "    yb = torch.matmul(b.double(), w.double()).float()\n"
                    "    yc = torch.matmul(c.double(), w.double()).float()\n"
                    "    yd = torch.matmul(d.double(), w.double()).float()\n",
                    1e-5,
                    "ios18",
                    threads}});
}

// Covers padding modes, dilation, groups, weights given as constants or as inputs, and the
// transposed convolution. The output lengths are written out by hand, so changing a kernel, stride
// or padding means working them out again.
TEST_F(MlProgramOps, Convolutions) {
    // Weights [4, 3, 3] of the first case. Padding "same" with stride 2 turns length 9 into 5,
    // which needs (5 - 1) * 2 + 3 - 9 = 2 values of padding, one at each end as in the reference;
    // the pad of {0, 0} in the call has no part in it.
    const auto w1 = randomValues(4 * 3 * 3, -1, 1, 11);
    // One kernel of three taps per channel. Dilated by 2 it spans five positions, so length 8 with
    // padding 2 and 1 gives 8 + 3 - 5 + 1 = 7.
    const auto depthwise = randomValues(3 * 1 * 3, -1, 1, 12);
    // Taps of 3 by 2 for three channels. Height: (9 + 1 + 2 - 3) / 2 + 1 = 5, rounded down. Width:
    // the two taps dilated by 2 span three, so 8 + 0 + 1 - 3 + 1 = 7.
    const auto depthwise2 = randomValues(3 * 1 * 3 * 2, -1, 1, 15);
    // Kernels of 2 by 3 for the same_lower case. Both axes need one value of padding, an odd
    // amount: (3 - 1) * 2 + 2 - 5 = 1 for the height and (3 - 1) * 2 + 3 - 6 = 1 for the width. It
    // goes on the top and on the left, hence [1, 0, 1, 0] in the reference.
    const auto w2 = randomValues(2 * 3 * 2 * 3, -1, 1, 13);
    // For a transposed convolution the input channels come first: 3 in, 2 out, 4 taps. Five inputs
    // at stride 2 give (5 - 1) * 2 + 4 = 12 values; cropping one at each end leaves 10, and an
    // output shape of 11 drops the last one.
    const auto wt = randomValues(3 * 2 * 4, -1, 1, 14);
    // Writes values as a torch tensor of the given shape for the reference. As in the linear
    // algebra test the text carries six decimals, so the reference weights are very slightly
    // rounded.
    const auto listOf = [](const std::vector<double>& values, const std::string& shape) {
        std::string text = "torch.tensor([";
        for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
        return text + "]).reshape(" + shape + ")";
    };
    // One bias per output channel, with different signs and a zero, so that a bias added to the
    // wrong channel is noticed.
    const std::string bias = opFloats({4}, {0.5, -0.5, 1, 0});
    // The program lists padding axis by axis, start before end: {1, 2, 0, 1} is top, bottom, left,
    // right. torch.constant_pad_nd begins with the last axis, so the same padding reads [0, 1, 1,
    // 2] there. The long 1-D case has dilated taps spanning 9, hence (1001 + 2 + 4 - 9) / 3 + 1 =
    // 333 outputs, rounded down. Its weight is an input and so is unknown until the prediction, as
    // in the small case before it.
    run({
        OpCase{"conv 1-D, stride 2, padding same",
               {TestInput{"x", {1, 3, 9}}},
               {{T("fp32", {1, 4, 5}) + " y", "conv(bias = " + bias + ", dilations = " + opInts({1}) +
                                                  ", groups = " + i32(1) + ", pad = " + opInts({0, 0}) +
                                                  ", pad_type = " + str("same") + ", strides = " + opInts({2}) +
                                                  ", weight = " + opFloats({4, 3, 3}, w1) + ", x = x)"}},
               {"y"},
               "    w = " + listOf(w1, "[4, 3, 3]") +
                   "\n    y = torch.conv1d(torch.constant_pad_nd(x, [1, 1], 0.0), w, torch.tensor([0.5, "
                   "-0.5, 1.0, 0.0]), 2)\n"},
        OpCase{"depthwise conv 1-D, dilated, custom uneven padding",
               {TestInput{"x", {1, 3, 8}}},
               {{T("fp32", {1, 3, 7}) + " y", "conv(dilations = " + opInts({2}) + ", groups = " + i32(3) +
                                                  ", pad = " + opInts({2, 1}) + ", pad_type = " + str("custom") +
                                                  ", strides = " + opInts({1}) +
                                                  ", weight = " + opFloats({3, 1, 3}, depthwise) + ", x = x)"}},
               {"y"},
               "    w = " + listOf(depthwise, "[3, 1, 3]") +
                   "\n    y = torch.conv1d(torch.constant_pad_nd(x, [2, 1], 0.0), w, None, 1, 0, 2, 3)\n"},
        // A subsampling's depthwise 2-D convolution, on the layer's own
        // kernel: two items, strided down, dilated across, uneven padding
        // on every side but the left, a bias.
        OpCase{"depthwise conv 2-D, strided, dilated, uneven padding, a bias",
               {TestInput{"x", {2, 3, 9, 8}}},
               {{T("fp32", {2, 3, 5, 7}) + " y",
                 "conv(bias = " + opFloats({3}, {0.25, -1, 0.5}) + ", dilations = " + opInts({1, 2}) +
                     ", groups = " + i32(3) + ", pad = " + opInts({1, 2, 0, 1}) + ", pad_type = " + str("custom") +
                     ", strides = " + opInts({2, 1}) + ", weight = " + opFloats({3, 1, 3, 2}, depthwise2) +
                     ", x = x)"}},
               {"y"},
               "    w = " + listOf(depthwise2, "[3, 1, 3, 2]") +
                   "\n    y = torch.conv2d(torch.constant_pad_nd(x, [0, 1, 1, 2], 0.0), w, torch.tensor([0.25, "
                   "-1.0, 0.5]), (2, 1), 0, (1, 2), 3)\n"},
        OpCase{
            "conv 2-D, same_lower puts the larger half first",
            {TestInput{"x", {1, 3, 5, 6}}},
            {{T("fp32", {1, 2, 3, 3}) + " y", "conv(pad_type = " + str("same_lower") + ", strides = " + opInts({2, 2}) +
                                                  ", weight = " + opFloats({2, 3, 2, 3}, w2) + ", x = x)"}},
            {"y"},
            "    w = " + listOf(w2, "[2, 3, 2, 3]") +
                "\n    y = torch.conv2d(torch.constant_pad_nd(x, [1, 0, 1, 0], 0.0), w, None, 2)\n"},
        OpCase{"conv with a weight computed at run time",
               {TestInput{"x", {1, 3, 6}}, TestInput{"w", {4, 3, 3}}},
               {{T("fp32", {1, 4, 4}) + " y", "conv(weight = w, x = x)"}},
               {"y"},
               "    y = torch.conv1d(x, w)\n"},
        // Large enough to be unfolded and split: strided and dilated, its
        // first outputs reading the left padding and its last the right.
        OpCase{"conv 1-D unfolded, stride 3, dilated, uneven padding",
               {TestInput{"x", {1, 64, 1001}}, TestInput{"w", {128, 64, 5}, "fp32", {}, -0.2, 0.2}},
               {{T("fp32", {1, 128, 333}) + " y", "conv(dilations = " + opInts({2}) + ", pad = " + opInts({2, 4}) +
                                                     ", pad_type = " + str("custom") + ", strides = " + opInts({3}) +
                                                     ", weight = w, x = x)"}},
               {"y"},
               "    y = torch.conv1d(torch.constant_pad_nd(x, [2, 4], 0.0), w, None, 3, 0, 2)\n",
               1e-4},
        OpCase{"conv_transpose 1-D, stride 2, cropped",
               {TestInput{"x", {1, 3, 5}}},
               {{T("fp32", {1, 2, 10}) + " y", "conv_transpose(pad = " + opInts({1, 1}) +
                                                   ", pad_type = " + str("custom") + ", strides = " + opInts({2}) +
                                                   ", weight = " + opFloats({3, 2, 4}, wt) + ", x = x)"}},
               {"y"},
               "    w = " + listOf(wt, "[3, 2, 4]") + "\n    y = torch.conv_transpose1d(x, w, None, 2, 1)\n"},
        OpCase{"conv_transpose with an output shape",
               {TestInput{"x", {1, 3, 5}}},
               {{T("fp32", {1, 2, 11}) + " y", "conv_transpose(output_shape = " + opInts({1, 2, 11}) +
                                                   ", pad_type = " + str("valid") + ", strides = " + opInts({2}) +
                                                   ", weight = " + opFloats({3, 2, 4}, wt) + ", x = x)"}},
               {"y"},
               "    w = " + listOf(wt, "[3, 2, 4]") + "\n    y = torch.conv_transpose1d(x, w, None, 2)[:, :, 0:11]\n"},
    });
    // A conformer's depthwise convolution (nine taps, a bias, two items),
    // its channels split over four threads as at one.
    const auto taps = randomValues(5 * 1 * 9, -1, 1, 15);
    // One value per channel for the five channels.
    const auto tapBias = randomValues(5, -1, 1, 16);
    // Nine taps with four values of padding at each end keep the length at 37, since 37 + 8 - 9 +
    // 1 = 37. The trailing 1, 4, 1, 5 in the reference are stride, padding, dilation and groups.
    // Five channels do not divide evenly over four threads.
    for (const int threads : {1, 4})
        run({OpCase{"depthwise conv 1-D of nine taps with a bias at " + std::to_string(threads) + " threads",
                    {TestInput{"x", {2, 5, 37}}},
                    {{T("fp32", {2, 5, 37}) + " y", "conv(bias = " + opFloats({5}, tapBias) + ", groups = " + i32(5) +
                                                       ", pad = " + opInts({4, 4}) + ", pad_type = " + str("custom") +
                                                       ", weight = " + opFloats({5, 1, 9}, taps) + ", x = x)"}},
                    {"y"},
                    "    w = " + listOf(taps, "[5, 1, 9]") + "\n    b = " + listOf(tapBias, "[5]") +
                        "\n    y = torch.conv1d(x, w, b, 1, 4, 1, 5)\n",
                    1e-5,
                    "ios18",
                    threads}});
}

// A subsampling's first layers, a convolution, a relu and a depthwise
// convolution, which run a band of rows at a time: bands of different
// heights, a last band of a few rows, strides of 1 and 2, dilations,
// padding on some sides only, several input channels and two items, each
// at one and four threads as libtorch computes it whole.
TEST_F(MlProgramOps, AConvolutionThroughARelu) {
    // One pair of convolutions with a relu between them. The shapes must agree with the strides,
    // padding and dilations in the calls, as the declared types in the program are taken from
    // them.
    struct Layers {
        // Names the case in the test's output; the thread count is added to it.
        std::string what;
        // The input x, the first weight w1, the shape after the first convolution and the relu,
        // the second weight w2, and the final output.
        std::vector<std::int64_t> input, weight, plane, taps, output;
        // The two calls are left open after their last comma; the loop adds the weight, the
        // operand and the closing bracket. The reference text uses the same input names x, w1, w2,
        // b1 and b2.
        std::string first, second, reference;
    };
    // Builds a call up to the point where the operands follow. The padding is in the program's
    // order of top, bottom, left, right, and rest carries either a bias with its comma or nothing.
    const auto conv = [](const std::vector<std::int64_t>& strides, const std::vector<std::int64_t>& dilations,
                         const std::vector<std::int64_t>& pad, std::int64_t groups, const std::string& rest) {
        // The result ends in a comma and a space on purpose: it is no complete call until the loop
        // appends its "weight = w1, x = x)" or the matching end for the second layer.
        return "conv(" + rest + "dilations = " + opInts(dilations) + ", groups = " + i32(groups) +
               ", pad = " + opInts(pad) + ", pad_type = " + str("custom") + ", strides = " + opInts(strides) + ", ";
    };
    // Each plane follows from size + padding - span, divided by the stride and rounded down, plus
    // 1. In the first case 600 rows give (600 + 2 - 3) / 2 + 1 = 300 and then 150. In the second
    // the depthwise layer gives (150 + 3 - 3) / 2 + 1 = 76 rows, and its two taps dilated by 2
    // span three columns, so 75 become 75 + 1 - 3 + 1 = 73 + 1 = 74. In the third three taps
    // dilated by 2 span five rows, giving (400 - 5) / 2 + 1 = 198.
    const std::vector<Layers> cases{
        {"a 3x3 convolution of one channel, padded, both strided by 2 (three bands)",
         {1, 1, 600, 160},
         {64, 1, 3, 3},
         {1, 64, 300, 80},
         {64, 1, 3, 3},
         {1, 64, 150, 40},
         conv({2, 2}, {1, 1}, {1, 1, 1, 1}, 1, "bias = b1, "),
         conv({2, 2}, {1, 1}, {1, 1, 1, 1}, 64, "bias = b2, "),
         "    p = torch.relu(torch.conv2d(torch.constant_pad_nd(x, [1, 1, 1, 1], 0.0), w1, b1, 2))\n"
         "    y = torch.conv2d(torch.constant_pad_nd(p, [1, 1, 1, 1], 0.0), w2, b2, 2, 0, 1, 64)\n"},
        {"two items of two channels, uneven padding, taps dilated across (a last band of four rows)",
         {2, 2, 301, 150},
         {48, 2, 3, 3},
         {2, 48, 150, 75},
         {48, 1, 3, 2},
         {2, 48, 76, 74},
         conv({2, 2}, {1, 1}, {0, 1, 1, 0}, 1, ""),
         conv({2, 1}, {1, 2}, {2, 1, 0, 1}, 48, "bias = b2, "),
         "    p = torch.relu(torch.conv2d(torch.constant_pad_nd(x, [1, 0, 0, 1], 0.0), w1, None, 2))\n"
         "    y = torch.conv2d(torch.constant_pad_nd(p, [0, 1, 2, 1], 0.0), w2, b2, (2, 1), 0, (1, 2), 48)\n"},
        {"a dilated convolution without padding, then a depthwise one of stride 1 (bands overlapping)",
         {1, 1, 400, 130},
         {80, 1, 3, 3},
         {1, 80, 198, 64},
         {80, 1, 3, 3},
         {1, 80, 198, 64},
         conv({2, 2}, {2, 1}, {0, 0, 0, 0}, 1, "bias = b1, "),
         conv({1, 1}, {1, 1}, {1, 1, 1, 1}, 80, ""),
         "    p = torch.relu(torch.conv2d(x, w1, b1, 2, 0, (2, 1)))\n"
         "    y = torch.conv2d(torch.constant_pad_nd(p, [1, 1, 1, 1], 0.0), w2, None, 1, 0, 1, 80)\n"},
    };
    // Every case runs at both thread counts against the same reference text, so a result that
    // depends on how the work is divided fails at one of them.
    for (const auto& layers : cases)
        for (const int threads : {1, 4}) {
            // As many values as the first weight has output channels.
            const TestInput bias1{"b1", {layers.weight[0]}, "fp32", {}, -0.5, 0.5};
            // The second layer is depthwise, so the first dimension of its weight is the number of
            // channels it receives.
            const TestInput bias2{"b2", {layers.taps[0]}, "fp32", {}, -0.5, 0.5};
            // The weights are inputs and not constants. Their moderate range keeps the sums over
            // the taps small beside the tolerance of 1e-4.
            std::vector<TestInput> inputs{TestInput{"x", layers.input},
                                          TestInput{"w1", layers.weight, "fp32", {}, -0.4, 0.4},
                                          TestInput{"w2", layers.taps, "fp32", {}, -0.4, 0.4}};
            // A bias becomes an input just where the call names it: the first case uses both, the
            // second b2 alone and the third b1 alone. The search looks at the whole text of the
            // call, so "b1" and "b2" must not occur in it for another reason.
            if (layers.first.find("b1") != std::string::npos) inputs.push_back(bias1);
            if (layers.second.find("b2") != std::string::npos) inputs.push_back(bias2);
            // The relu reads c and the second convolution reads r, and y is the sole output, so
            // the case itself asks for neither intermediate plane. Listing one of them as an
            // output would make it a different test, as the plane would have to be delivered
            // whole.
            run({OpCase{layers.what + " at " + std::to_string(threads) + " threads",
                        inputs,
                        {{T("fp32", layers.plane) + " c", layers.first + "weight = w1, x = x)"},
                         {T("fp32", layers.plane) + " r", "relu(x = c)"},
                         {T("fp32", layers.output) + " y", layers.second + "weight = w2, x = r)"}},
                        {"y"},
                        layers.reference,
                        1e-4,
                        "ios18",
                        threads}});
        }
}

// Checks how padding enters a maximum, an average and a root of squares.
TEST_F(MlProgramOps, Pooling) {
    // The two spatial sizes differ, so that swapped height and width parameters give a wrong
    // shape.
    const TestInput x{"x", {1, 2, 5, 6}};
    // For max_pool the height needs (3 - 1) * 2 + 3 - 5 = 2 rows of padding and the width none;
    // the reference pads with -1e9 so that padding cannot win a maximum. In the averages a corner
    // window covers four real values: it divides by 4 when padding is left out and by 9 when it is
    // counted, which is what the call without the flag does. l2_pool is the root of a sum, so the
    // reference multiplies the mean of three squares by 3 again.
    run({
        OpCase{"max_pool same",
               {x},
               {{T("fp32", {1, 2, 3, 3}) + " y",
                 "max_pool(ceil_mode = " + flag(false) + ", kernel_sizes = " + opInts({3, 2}) +
                     ", pad_type = " + str("same") + ", strides = " + opInts({2, 2}) + ", x = x)"}},
               {"y"},
               "    p = torch.constant_pad_nd(x, [0, 0, 1, 1], -1e9)\n"
               "    y = torch.max_pool2d(p, [3, 2], [2, 2])\n"},
        OpCase{"avg_pool leaving padding out of the average",
               {x},
               {{T("fp32", {1, 2, 5, 6}) + " y",
                 "avg_pool(exclude_padding_from_average = " + flag(true) + ", kernel_sizes = " + opInts({3, 3}) +
                     ", pad = " + opInts({1, 1, 1, 1}) + ", pad_type = " + str("custom") +
                     ", strides = " + opInts({1, 1}) + ", x = x)"}},
               {"y"},
               "    y = torch.avg_pool2d(x, [3, 3], [1, 1], [1, 1], False, False)\n"},
        OpCase{"avg_pool counting padding",
               {x},
               {{T("fp32", {1, 2, 5, 6}) + " y",
                 "avg_pool(kernel_sizes = " + opInts({3, 3}) + ", pad = " + opInts({1, 1, 1, 1}) +
                     ", pad_type = " + str("custom") + ", strides = " + opInts({1, 1}) + ", x = x)"}},
               {"y"},
               "    y = torch.avg_pool2d(x, [3, 3], [1, 1], [1, 1], False, True)\n"},
        OpCase{"l2_pool 1-D",
               {TestInput{"x", {1, 2, 7}}},
               {{T("fp32", {1, 2, 3}) + " y", "l2_pool(kernel_sizes = " + opInts({3}) + ", pad_type = " + str("valid") +
                                                  ", strides = " + opInts({2}) + ", x = x)"}},
               {"y"},
               "    y = torch.sqrt(torch.avg_pool1d(x * x, [3], [2]) * 3.0)\n"},
    });
}

// Covers the normalizations over different axes, with the epsilon inside the square root in each
// reference. Several cases also compare with torch's own layer_norm, not just with the formula.
TEST_F(MlProgramOps, Normalization) {
    // Two items, three channels and four values: layer_norm takes its parameters along the last
    // axis, batch_norm and instance_norm along the channels.
    const TestInput x{"x", {2, 3, 4}};
    // One scale per value of the last axis; the -1 reverses a sign, so a scale that was skipped or
    // misplaced is visible.
    const std::string gamma = opFloats({4}, {1, 0.5, 2, -1});
    // Added after the scaling, again one per value of the last axis.
    const std::string beta = opFloats({4}, {0, 0.25, -0.5, 1});
    // Serves as gamma and as variance in batch_norm, so its values must stay positive. The
    // reference calls it s in both places.
    const std::string c3a = opFloats({3}, {0.5, 1, 2});
    // Serves as beta and as mean in batch_norm, where the reference calls it o: y = s * (x - o) /
    // sqrt(s + epsilon) + o.
    const std::string c3b = opFloats({3}, {0.1, 0.2, 0.3});
    // Binary fractions, the same values in the program and the reference.
    std::vector<double> gamma21Values, beta21Values;
    // Steps of 1/32 and 1/64 are exact in float32, so the reference can rebuild the values with
    // torch.arange without a rounding difference. They run from 0.5 to 1.125 and from -0.25 to
    // 0.0625.
    for (int i = 0; i < 21; ++i) {
        gamma21Values.push_back(0.5 + i / 32.0);
        beta21Values.push_back(-0.25 + i / 64.0);
    }
    const std::string gamma21 = opFloats({21}, gamma21Values);
    const std::string beta21 = opFloats({21}, beta21Values);
    // Four rows of 17 values, addressed below as row * 17 + column. The fourth row is left finite
    // as a check that one row's special values do not reach another.
    auto specialRows = randomValues(4 * 17, -2, 2, 9);
    // Row 0, column 3: a NaN among the first values of a row.
    specialRows[3] = std::nan("");
    // Row 1, column 16: the last value, which falls outside a first vector of sixteen.
    specialRows[17 + 16] = INFINITY;
    // Row 2 holds infinities of both signs, here and at column 9, so even the sum of the row is
    // NaN.
    specialRows[34 + 2] = -INFINITY;
    specialRows[34 + 9] = INFINITY;
    // The epsilon is left out in several calls, and their references use 1e-5. In the long rows
    // the variance of values spread over 1000 to 1002 is about 0.33, while neighbouring float32
    // numbers near 1001 squared lie 0.0625 apart, so the deviations have to be taken from the mean
    // before squaring. Over the middle axis each mean is taken across three values that do not lie
    // next to each other in memory.
    run({
        OpCase{"layer_norm over the last axis",
               {x},
               {{T("fp32", {2, 3, 4}) + " y", "layer_norm(axes = " + opInts({-1}) + ", beta = " + beta +
                                                  ", epsilon = " + f32(1e-5) + ", gamma = " + gamma + ", x = x)"}},
               {"y"},
               "    m = x.mean(-1, keepdim=True)\n    v = ((x - m) * (x - m)).mean(-1, keepdim=True)\n"
               "    y = (x - m) / torch.sqrt(v + 1e-5) * torch.tensor([1.0, 0.5, 2.0, -1.0]) + torch.tensor([0.0, "
               "0.25, -0.5, 1.0])\n",
               1e-4},
        // Against the library's own layer_norm: rows past whole vectors of
        // 16 and 8 values, with gamma and beta.
        OpCase{"layer_norm of rows past whole vectors, beside torch.layer_norm",
               {TestInput{"x", {2, 3, 21}}},
               {{T("fp32", {2, 3, 21}) + " y", "layer_norm(axes = " + opInts({-1}) + ", beta = " + beta21 +
                                                   ", gamma = " + gamma21 + ", x = x)"}},
               {"y"},
               "    y = torch.layer_norm(x, [21], 0.5 + torch.arange(21) / 32.0, -0.25 + torch.arange(21) / 64.0, "
               "1e-5, False)\n",
               1e-5},
        // Long rows far from zero: a variance taken as the mean square less
        // the squared mean would lose every digit here.
        OpCase{"layer_norm of long rows with a large mean, beside torch.layer_norm",
               {TestInput{"x", {3, 5000}, "fp32", {}, 1000, 1002}},
               {{T("fp32", {3, 5000}) + " y", "layer_norm(axes = " + opInts({-1}) + ", epsilon = " + f32(1e-6) +
                                                  ", x = x)"}},
               {"y"},
               "    y = torch.layer_norm(x, [5000], None, None, 1e-6, False)\n",
               1e-3},
        // A NaN or an infinity in a row: what the library gives for it (the
        // other rows untouched).
        OpCase{"layer_norm of rows holding a NaN or an infinity, beside torch.layer_norm",
               {TestInput{"x", {4, 17}, "fp32", specialRows}},
               {{T("fp32", {4, 17}) + " y", "layer_norm(axes = " + opInts({-1}) + ", x = x)"}},
               {"y"},
               "    y = torch.layer_norm(x, [17], None, None, 1e-5, False)\n",
               1e-5},
        OpCase{"layer_norm over a middle axis",
               {x},
               {{T("fp32", {2, 3, 4}) + " y", "layer_norm(axes = " + opInts({1}) + ", x = x)"}},
               {"y"},
               "    m = x.mean(1, keepdim=True)\n    v = ((x - m) * (x - m)).mean(1, keepdim=True)\n    y = (x - m) / "
               "torch.sqrt(v + 1e-5)\n",
               1e-4},
        OpCase{"batch_norm",
               {x},
               {{T("fp32", {2, 3, 4}) + " y", "batch_norm(beta = " + c3b + ", epsilon = " + f32(1e-3) + ", gamma = " +
                                                  c3a + ", mean = " + c3b + ", variance = " + c3a + ", x = x)"}},
               {"y"},
               "    s = torch.tensor([0.5, 1.0, 2.0]).reshape([1, 3, 1])\n    o = torch.tensor([0.1, 0.2, "
               "0.3]).reshape([1, 3, 1])\n"
               "    y = s * (x - o) / torch.sqrt(s + 1e-3) + o\n"},
    });
    // One item's batch norm, each channel's plane in one multiply-add of its
    // scale and shift: planes not a multiple of eight values, with and
    // without a scale and shift, at one thread and over four.
    struct Plane {
        // The number of threads the case is run with.
        int threads;
        // The number of values in one channel's plane.
        std::int64_t length;
    };
    // Both lengths leave a remainder after groups of eight: 37 leaves 5 and 65539 leaves 3.
    for (const auto& [threads, length] : {Plane{1, 37}, Plane{4, 65539}}) {
        // Scale and shift fold into y = a * x + b with a = gamma / sqrt(variance + epsilon) and b
        // = beta - mean * a. For the third channel a = 2 / sqrt(2.001), about 1.4139, and b = 0.3
        // - 0.3 * 1.4139, about -0.124. The second statement leaves out gamma, beta and epsilon,
        // so it stands for a scale of 1, a shift of 0 and an epsilon of 1e-5.
        OpCase one{"batch_norm of one item, planes of " + std::to_string(length) + ", at " + std::to_string(threads) +
                       " threads",
                   {TestInput{"x", {1, 3, length}}},
                   {{T("fp32", {1, 3, length}) + " y", "batch_norm(beta = " + c3b + ", epsilon = " + f32(1e-3) +
                                                           ", gamma = " + c3a + ", mean = " + c3b +
                                                           ", variance = " + c3a + ", x = x)"},
                    {T("fp32", {1, 3, length}) + " z", "batch_norm(mean = " + c3b + ", variance = " + c3a + ", x = x)"}},
                   {"y", "z"},
                   "    s = torch.tensor([0.5, 1.0, 2.0]).reshape([1, 3, 1])\n    o = torch.tensor([0.1, 0.2, "
                   "0.3]).reshape([1, 3, 1])\n"
                   "    y = s * (x - o) / torch.sqrt(s + 1e-3) + o\n    z = (x - o) / torch.sqrt(s + 1e-5)\n"};
        // Set by name so that the case keeps its default tolerance and opset.
        one.threads = threads;
        run({one});
    }
    // instance_norm takes its mean over the last axis for each item and channel, and has a scale
    // but no shift here. l2_norm divides by one norm over all three axes, the first included. For
    // local_response_norm the reference pads the squares with a zero channel at each side and adds
    // three shifted copies; channel 0 thus sums its own square and that of channel 1, and the
    // factor 0.0001 is divided by the window size of 3.
    run({
        OpCase{"instance_norm",
               {x},
               {{T("fp32", {2, 3, 4}) + " y", "instance_norm(gamma = " + c3a + ", x = x)"}},
               {"y"},
               "    m = x.mean(2, keepdim=True)\n    v = ((x - m) * (x - m)).mean(2, keepdim=True)\n"
               "    y = (x - m) / torch.sqrt(v + 1e-5) * torch.tensor([0.5, 1.0, 2.0]).reshape([1, 3, 1])\n",
               1e-4},
        OpCase{"l2_norm",
               {x},
               {{T("fp32", {2, 3, 4}) + " y", "l2_norm(x = x)"}},
               {"y"},
               "    y = x / torch.sqrt((x * x).sum([0, 1, 2], keepdim=True) + 1e-6)\n"},
        OpCase{"local_response_norm",
               {TestInput{"x", {1, 5, 3}}},
               {{T("fp32", {1, 5, 3}) + " y", "local_response_norm(size = " + i32(3) + ", x = x)"}},
               {"y"},
               "    q = torch.constant_pad_nd(x * x, [0, 0, 1, 1], 0.0)\n"
               "    y = x / torch.pow(1.0 + 0.0001 / 3.0 * (q[:, 0:5] + q[:, 1:6] + q[:, 2:7]), 0.75)\n"},
    });
}

// Checks reductions over one axis from a shared helper, then over all axes, then the positions of
// extremes.
TEST_F(MlProgramOps, Reductions) {
    // Positive values keep the logarithms of sums defined.
    const TestInput x{"x", {2, 3, 4}, "fp32", {}, 0.5, 2};
    // Reduces axis -2, which is axis 1 of the three, so the references can use x.sum(1) and the
    // like.
    const auto red = [&](std::string op, std::string ref) {
        // With keep_dims false the reduced axis disappears and {2, 3, 4} becomes {2, 4}.
        return OpCase{
            op,
            {x},
            {{T("fp32", {2, 4}) + " y", op + "(axes = " + opInts({-2}) + ", keep_dims = " + flag(false) + ", x = x)"}},
            {"y"},
            "    y = " + ref + "\n"};
    };
    // reduce_prod is written as a product of the three slices. Leaving axes out reduces over
    // everything, and keeping the dimensions then gives {1, 1, 1}. In the last case the row 1, 3,
    // 3, 0 has its maximum at positions 1 and 2 and must report 1; the row 2, 2, -1, -1 must
    // report 0 for the maximum and 2 for the minimum. The argmax call does not mention keep_dims
    // and its result has lost the axis.
    run({
        red("reduce_sum", "x.sum(1)"),
        red("reduce_mean", "x.mean(1)"),
        red("reduce_max", "x.max(1)[0]"),
        red("reduce_min", "x.min(1)[0]"),
        red("reduce_prod", "x[:, 0] * x[:, 1] * x[:, 2]"),
        red("reduce_sum_square", "(x * x).sum(1)"),
        red("reduce_l1_norm", "torch.abs(x).sum(1)"),
        red("reduce_l2_norm", "torch.sqrt((x * x).sum(1))"),
        red("reduce_log_sum", "torch.log(x.sum(1))"),
        red("reduce_log_sum_exp", "torch.log(torch.exp(x).sum(1))"),
        OpCase{"reduce over every axis keeping them",
               {x},
               {{T("fp32", {1, 1, 1}) + " y", "reduce_mean(keep_dims = " + flag(true) + ", x = x)"}},
               {"y"},
               "    y = x.mean().reshape([1, 1, 1])\n"},
        OpCase{"argmax and argmin pick the first of equals",
               {TestInput{"x", {2, 4}, "fp32", {1, 3, 3, 0, 2, 2, -1, -1}}},
               {{T("int32", {2}) + " hi", "reduce_argmax(axis = " + i32(-1) + ", x = x)"},
                {T("int32", {2, 1}) + " lo",
                 "reduce_argmin(axis = " + i32(1) + ", keep_dims = " + flag(true) + ", x = x)"}},
               {"hi", "lo"},
               "    hi = torch.tensor([1, 0]).int()\n    lo = torch.tensor([[3], [2]]).int()\n"},
    });
}

// Covers the operations that rearrange or select values without computing much. The reshape pair
// fixes different opsets because the meaning of a 0 in the target shape changed between them.
TEST_F(MlProgramOps, ShapesAndMovement) {
    // Twenty-four values in three unequal dimensions, so that a wrong axis cannot pass for the
    // right one.
    const TestInput x{"x", {2, 3, 4}};
    // A negative index counts from the end: on an axis of length 3 the -1 means 2, so the
    // reference uses [[0, 2], [2, 1]].
    const TestInput idx{"i", {2, 2}, "int32", {0, -1, 2, 1}};
    // For {-1, 0} on {2, 3, 4} the 0 aligned from the right takes 4 and leaves 6; aligned from the
    // left it would take 3 and leave 8. In slice_by_index the middle axis starts at -1, that is 4,
    // and steps by -2 towards 0 exclusive, giving 4 and 2; an end mask ignores the 0 given as the
    // first end. Program padding lists the earlier axis first, torch's the last one first. A
    // scatter that adds must count a repeated index twice, so both updates land on row 1.
    run({
        OpCase{"reshape: 0 copies the same dimension before iOS17",
               {x},
               {{T("fp32", {2, 6, 2}) + " y", "reshape(shape = " + opInts({0, 6, -1}) + ", x = x)"}},
               {"y"},
               "    y = x.reshape([2, 6, 2])\n",
               1e-6,
               "ios16"},
        OpCase{"reshape: 0 copies the dimension aligned from the right since iOS17",
               {x},
               {{T("fp32", {6, 4}) + " y", "reshape(shape = " + opInts({-1, 0}) + ", x = x)"}},
               {"y"},
               "    y = x.reshape([6, 4])\n",
               1e-6,
               "ios17"},
        OpCase{"expand_dims and squeeze",
               {TestInput{"x", {2, 1, 3}}},
               {{T("fp32", {1, 2, 1, 3, 1}) + " y", "expand_dims(axes = " + opInts({0, -1}) + ", x = x)"},
                {T("fp32", {2, 3}) + " z", "squeeze(axes = " + opInts({1}) + ", x = x)"},
                {T("fp32", {2, 3}) + " w", "squeeze(x = y)"},
                {T("fp32", {2, 1, 3}) + " v", "squeeze(axes = " + opInts({0}) + ", x = x)"}},
               {"y", "z", "w", "v"},
               "    y = x.reshape([1, 2, 1, 3, 1])\n    z = x.reshape([2, 3])\n    w = x.reshape([2, 3])\n    v = x\n"},
        OpCase{"transpose",
               {x},
               {{T("fp32", {4, 2, 3}) + " y", "transpose(perm = " + opInts({2, 0, -2}) + ", x = x)"}},
               {"y"},
               "    y = x.permute([2, 0, 1])\n"},
        OpCase{"concat, plain and interleaved",
               {TestInput{"a", {2, 2}}, TestInput{"b", {2, 2}}},
               {{T("fp32", {2, 4}) + " y",
                 "concat(axis = " + i32(-1) + ", interleave = " + flag(false) + ", values = (a, b))"},
                {T("fp32", {2, 4}) + " z",
                 "concat(axis = " + i32(1) + ", interleave = " + flag(true) + ", values = (a, b))"}},
               {"y", "z"},
               "    y = torch.cat([a, b], 1)\n    z = torch.stack([a[:, 0], b[:, 0], a[:, 1], b[:, 1]], 1)\n"},
        OpCase{"split into equal parts and by sizes",
               {x},
               {{T("fp32", {2, 3, 2}) + " p, " + T("fp32", {2, 3, 2}) + " q",
                 "split(axis = " + i32(-1) + ", num_splits = " + i32(2) + ", x = x)"},
                {T("fp32", {2, 1, 4}) + " r, " + T("fp32", {2, 2, 4}) + " s",
                 "split(axis = " + i32(1) + ", split_sizes = " + opInts({1, 2}) + ", x = x)"}},
               {"p", "q", "r", "s"},
               "    p = x[:, :, 0:2]\n    q = x[:, :, 2:4]\n    r = x[:, 0:1]\n    s = x[:, 1:3]\n"},
        OpCase{"stack",
               {TestInput{"a", {2, 3}}, TestInput{"b", {2, 3}}},
               {{T("fp32", {2, 2, 3}) + " y", "stack(axis = " + i32(1) + ", values = (a, b))"}},
               {"y"},
               "    y = torch.stack([a, b], 1)\n"},
        OpCase{
            "slice_by_index with negative indices, a negative stride and masks",
            {TestInput{"x", {3, 5, 6}}},
            {{T("fp32", {2, 2, 2}) + " y",
              "slice_by_index(begin = " + opInts({1, -1, 1}) + ", begin_mask = " + opBools({false, false, false}) +
                  ", end = " + opInts({0, 0, 5}) + ", end_mask = " + opBools({true, false, false}) +
                  ", stride = " + opInts({1, -2, 2}) + ", x = x)"},
             {T("fp32", {5}) + " z", "slice_by_index(begin = " + opInts({2, 0, -1}) + ", end = " + opInts({3, 5, 0}) +
                                         ", squeeze_mask = " + opBools({true, false, true}) + ", x = x)"}},
            {"y", "z"},
            "    y = torch.stack([x[1:3, 4, 1:5:2], x[1:3, 2, 1:5:2]], 1)\n    z = x[2, :, 5]\n"},
        OpCase{"slice_by_size",
               {x},
               {{T("fp32", {1, 2, 4}) + " y",
                 "slice_by_size(begin = " + opInts({1, -2, 0}) + ", size = " + opInts({-1, 2, -1}) + ", x = x)"}},
               {"y"},
               "    y = x[1:2, 1:3, :]\n"},
        OpCase{"gather with negative indices",
               {x, idx},
               {{T("fp32", {2, 2, 2, 4}) + " y", "gather(axis = " + i32(1) + ", indices = i, x = x)"}},
               {"y"},
               "    y = x[:, torch.tensor([[0, 2], [2, 1]])]\n"},
        OpCase{"gather with a batch dimension",
               {x, TestInput{"i", {2, 2}, "int32", {2, 0, 1, 1}}},
               {{T("fp32", {2, 2, 4}) + " y",
                 "gather(axis = " + i32(1) + ", batch_dims = " + i32(1) + ", indices = i, x = x)"}},
               {"y"},
               "    y = torch.stack([x[0, torch.tensor([2, 0])], x[1, torch.tensor([1, 1])]], 0)\n",
               1e-6,
               "ios17"},
        OpCase{"gather_along_axis",
               {TestInput{"x", {2, 3}}, TestInput{"i", {2, 2}, "int32", {0, 2, 1, 1}}},
               {{T("fp32", {2, 2}) + " y", "gather_along_axis(axis = " + i32(1) + ", indices = i, x = x)"}},
               {"y"},
               "    y = torch.gather(x, 1, i.long())\n"},
        OpCase{"gather_nd",
               {x, TestInput{"i", {2, 2}, "int32", {1, 2, 0, 0}}},
               {{T("fp32", {2, 4}) + " y", "gather_nd(indices = i, x = x)"}},
               {"y"},
               "    y = torch.stack([x[1, 2], x[0, 0]], 0)\n"},
        OpCase{"scatter replacing and adding",
               {TestInput{"d", {4, 2}}, TestInput{"u", {2, 2}}},
               {{T("fp32", {4, 2}) + " y", "scatter(axis = " + i32(0) + ", data = d, indices = " + opInts({3, 1}) +
                                               ", mode = " + str("update") + ", updates = u)"},
                {T("fp32", {4, 2}) + " z", "scatter(axis = " + i32(0) + ", data = d, indices = " + opInts({1, 1}) +
                                               ", mode = " + str("add") + ", updates = u)"}},
               {"y", "z"},
               "    y = torch.stack([d[0], u[1], d[2], u[0]], 0)\n    z = torch.stack([d[0], d[1] + u[0] + u[1], d[2], "
               "d[3]], 0)\n"},
        OpCase{"scatter_along_axis and scatter_nd",
               {TestInput{"d", {2, 3}}, TestInput{"u", {2, 1}}},
               {{T("fp32", {2, 3}) + " y", "scatter_along_axis(axis = " + i32(1) +
                                               ", data = d, indices = " + T("int32", {2, 1}) +
                                               "([[2], [0]]), mode = " + str("add") + ", updates = u)"},
                {T("fp32", {2, 3}) + " z", "scatter_nd(data = d, indices = " + T("int32", {2, 2}) +
                                               "([[0, 1], [1, 2]]), mode = " + str("update") +
                                               ", updates = " + opFloats({2}, {7, 9}) + ")"}},
               {"y", "z"},
               "    y = d.scatter_add(1, torch.tensor([[2], [0]]), u)\n"
               "    z = d.clone()\n    z[0, 1] = 7.0\n    z[1, 2] = 9.0\n"},
        OpCase{"tile",
               {TestInput{"x", {2, 3}}},
               {{T("fp32", {4, 3}) + " y", "tile(reps = " + opInts({2, 1}) + ", x = x)"}},
               {"y"},
               "    y = x.repeat([2, 1])\n"},
        OpCase{
            "pad: constant, reflect, replicate",
            {TestInput{"x", {1, 3, 4}}},
            {{T("fp32", {1, 4, 7}) + " a", "pad(constant_val = " + f32(1.5) + ", mode = " + str("constant") +
                                               ", pad = " + opInts({1, 0, 2, 1}) + ", x = x)"},
             {T("fp32", {1, 3, 7}) + " b", "pad(mode = " + str("reflect") + ", pad = " + opInts({2, 1}) + ", x = x)"},
             {T("fp32", {1, 5, 6}) + " c",
              "pad(mode = " + str("replicate") + ", pad = " + opInts({1, 1, 0, 2}) + ", x = x)"}},
            {"a", "b", "c"},
            "    a = torch.constant_pad_nd(x, [2, 1, 1, 0], 1.5)\n"
            "    b = torch.reflection_pad1d(x, [2, 1])\n"
            "    c = torch.replication_pad2d(x.unsqueeze(0), [0, 2, 1, 1]).squeeze(0)\n"},
        // Enough values to be cut into pieces over the threads.
        OpCase{"pad and softmax over many values",
               {TestInput{"x", {2, 64, 200}}},
               {{T("fp32", {2, 67, 203}) + " a", "pad(constant_val = " + f32(0.5) + ", mode = " + str("constant") +
                                                  ", pad = " + opInts({2, 1, 1, 2}) + ", x = x)"},
                {T("fp32", {2, 64, 200}) + " s", "softmax(axis = " + i32(-1) + ", x = x)"}},
               {"a", "s"},
               "    a = torch.constant_pad_nd(x, [1, 2, 2, 1], 0.5)\n    s = torch.softmax(x, -1)\n"},
        OpCase{"shape, flatten2d and reverse",
               {x},
               {{T("int32", {3}) + " s", "shape(x = x)"},
                {T("fp32", {6, 4}) + " f", "flatten2d(axis = " + i32(-1) + ", x = x)"},
                {T("fp32", {2, 3, 4}) + " r", "reverse(axes = " + opInts({0, 2}) + ", x = x)"}},
               {"s", "f", "r"},
               "    s = torch.tensor([2, 3, 4]).int()\n    f = x.reshape([6, 4])\n    r = x.flip([0, 2])\n"},
        OpCase{"sliding_windows",
               {TestInput{"x", {2, 7}}},
               {{T("fp32", {2, 3, 3}) + " y",
                 "sliding_windows(axis = " + i32(1) + ", size = " + i32(3) + ", stride = " + i32(2) + ", x = x)"}},
               {"y"},
               "    y = torch.stack([x[:, 0:3], x[:, 2:5], x[:, 4:7]], 1)\n"},
        OpCase{"depth_to_space, space_to_depth and pixel_shuffle",
               {TestInput{"x", {1, 8, 2, 3}}},
               {{T("fp32", {1, 2, 4, 6}) + " d", "depth_to_space(block_size = " + i32(2) + ", x = x)"},
                {T("fp32", {1, 8, 2, 3}) + " s", "space_to_depth(block_size = " + i32(2) + ", x = d)"},
                {T("fp32", {1, 2, 4, 6}) + " p", "pixel_shuffle(upscale_factor = " + i32(2) + ", x = x)"}},
               {"d", "s", "p"},
               "    d = x.reshape([1, 2, 2, 2, 2, 3]).permute([0, 3, 4, 1, 5, 2]).reshape([1, 2, 4, 6])\n    s = x\n"
               "    p = torch.pixel_shuffle(x, 2)\n"},
    });
}

// Checks tensors made from parameters and selections by order or condition. Most references are
// written out as numbers, which makes ties and end points explicit.
TEST_F(MlProgramOps, CreationAndSelection) {
    // Both ranges leave out their end: the next float would be exactly 2 and the next integer
    // exactly 1. Index 5 is past the four classes, so its one_hot column holds the off value
    // alone. A negative lower or upper in band_part keeps that whole side. An exclusive reverse
    // cumsum of 1, 2, 3, 4 is 9, 7, 4, 0, which the reference gets by subtracting x from the
    // inclusive one. In topk the row 0, 0, 4, -1, 0 gives 4 at index 2 and then the zeros at 0 and
    // 1, in index order.
    run({
        OpCase{
            "fill, range_1d and one_hot",
            {TestInput{"i", {3}, "int32", {0, 2, 5}}},
            {{T("fp32", {2, 3}) + " f", "fill(shape = " + opInts({2, 3}) + ", value = " + f32(0.5) + ")"},
             {T("fp32", {4}) + " r",
              "range_1d(end = " + f32(2) + ", start = " + f32(-1) + ", step = " + f32(0.75) + ")"},
             {T("int32", {3}) + " k", "range_1d(end = " + i32(1) + ", start = " + i32(7) + ", step = " + i32(-2) + ")"},
             {T("fp32", {4, 3}) + " o", "one_hot(axis = " + i32(0) + ", indices = i, off_value = " + f32(-1) +
                                            ", on_value = " + f32(2) + ", one_hot_vector_size = " + i32(4) + ")"}},
            {"f", "r", "k", "o"},
            "    f = torch.full([2, 3], 0.5)\n    r = torch.tensor([-1.0, -0.25, 0.5, 1.25])\n    k = torch.tensor([7, "
            "5, 3]).int()\n"
            "    o = torch.tensor([[2.0, -1.0, -1.0], [-1.0, -1.0, -1.0], [-1.0, 2.0, -1.0], [-1.0, -1.0, -1.0]])\n"},
        OpCase{"band_part",
               {TestInput{"x", {2, 4, 5}}},
               {{T("fp32", {2, 4, 5}) + " y", "band_part(lower = " + i32(1) + ", upper = " + i32(0) + ", x = x)"},
                {T("fp32", {2, 4, 5}) + " z", "band_part(lower = " + i32(-1) + ", upper = " + i32(2) + ", x = x)"}},
               {"y", "z"},
               "    y = torch.tril(x) - torch.tril(x, -2)\n    z = torch.triu(torch.tril(x, 2), -10)\n"},
        OpCase{"cumsum, exclusive and reverse",
               {TestInput{"x", {2, 4}}},
               {{T("fp32", {2, 4}) + " y", "cumsum(axis = " + i32(1) + ", x = x)"},
                {T("fp32", {2, 4}) + " z", "cumsum(axis = " + i32(-1) + ", exclusive = " + flag(true) +
                                               ", reverse = " + flag(true) + ", x = x)"}},
               {"y", "z"},
               "    y = torch.cumsum(x, 1)\n    z = torch.flip(torch.cumsum(torch.flip(x, [1]), 1), [1]) - x\n"},
        OpCase{"topk and argsort keep the lower index first among equals",
               {TestInput{"x", {2, 5}, "fp32", {1, 5, 3, 5, 2, 0, 0, 4, -1, 0}}},
               {{T("fp32", {2, 3}) + " v, " + T("int32", {2, 3}) + " i",
                 "topk(axis = " + i32(-1) + ", k = " + i32(3) + ", x = x)"},
                {T("fp32", {2, 2}) + " lv, " + T("int32", {2, 2}) + " li",
                 "topk(ascending = " + flag(true) + ", k = " + i32(2) + ", x = x)"},
                {T("int32", {2, 5}) + " a", "argsort(ascending = " + flag(true) + ", axis = " + i32(1) + ", x = x)"}},
               {"v", "i", "lv", "li", "a"},
               "    v = torch.tensor([[5.0, 5.0, 3.0], [4.0, 0.0, 0.0]])\n    i = torch.tensor([[1, 3, 2], [2, 0, "
               "1]]).int()\n"
               "    lv = torch.tensor([[1.0, 2.0], [-1.0, 0.0]])\n    li = torch.tensor([[0, 4], [3, 0]]).int()\n"
               "    a = torch.tensor([[0, 4, 2, 1, 3], [3, 0, 1, 4, 2]]).int()\n"},
        OpCase{"select broadcasting its condition",
               {TestInput{"c", {1, 3}, "fp32", {1, 0, 1}}, TestInput{"a", {2, 3}}, TestInput{"b", {2, 1}}},
               {{T("bool", {1, 3}) + " m", "cast(dtype = " + str("bool") + ", x = c)"},
                {T("fp32", {2, 3}) + " y", "select(a = a, b = b, cond = m)"}},
               {"y"},
               "    y = torch.where(c != 0, a, b)\n"},
    });
}

// Checks where an output pixel samples the input, which is the point where the resizing modes
// differ.
TEST_F(MlProgramOps, Resizing) {
    // Three rows by four columns, so that height and width scale by different ratios when corners
    // are aligned.
    const TestInput x{"x", {1, 2, 3, 4}};
    // With aligned corners output row i of 6 samples input row i * 2 / 5, so the first and last
    // rows coincide. On half-pixel centres it samples (i + 0.5) / 2 - 0.5, which is -0.25 for row
    // 0 and is held at the edge, then 0.25 for row 1. The strict resize to 5 by 7 samples every
    // half step on both axes, 2 / 4 and 3 / 6. The half-pixel case names its opset and has to give
    // the tolerance before it.
    run({
        OpCase{"upsample_nearest_neighbor",
               {x},
               {{T("fp32", {1, 2, 6, 8}) + " y", "upsample_nearest_neighbor(scale_factor_height = " + i32(2) +
                                                     ", scale_factor_width = " + i32(2) + ", x = x)"}},
               {"y"},
               "    y = torch.upsample_nearest2d(x, [6, 8])\n"},
        OpCase{"upsample_bilinear aligning corners",
               {x},
               {{T("fp32", {1, 2, 6, 8}) + " y", "upsample_bilinear(align_corners = " + flag(true) +
                                                     ", scale_factor_height = " + f32(2) +
                                                     ", scale_factor_width = " + f32(2) + ", x = x)"}},
               {"y"},
               "    y = torch.upsample_bilinear2d(x, [6, 8], True)\n"},
        OpCase{"upsample_bilinear on half-pixel centres",
               {x},
               {{T("fp32", {1, 2, 6, 8}) + " y",
                 "upsample_bilinear(align_corners = " + flag(false) + ", half_pixel_centers = " + flag(true) +
                     ", scale_factor_height = " + f32(2) + ", scale_factor_width = " + f32(2) + ", x = x)"}},
               {"y"},
               "    y = torch.upsample_bilinear2d(x, [6, 8], False)\n",
               1e-5,
               "ios16"},
        OpCase{"resize_bilinear with strict corners",
               {x},
               {{T("fp32", {1, 2, 5, 7}) + " y", "resize_bilinear(sampling_mode = " + str("STRICT_ALIGN_CORNERS") +
                                                     ", target_size_height = " + i32(5) +
                                                     ", target_size_width = " + i32(7) + ", x = x)"}},
               {"y"},
               "    y = torch.upsample_bilinear2d(x, [5, 7], True)\n"},
    });
}

// Compares the recurrent layers with loops written out in TorchScript. The loops spell out the
// order of the gates in the stacked weights, so they also document the layout that the program
// expects.
TEST_F(MlProgramOps, RecurrentLayers) {
    // The slice bounds and reshapes in the reference text are written for these two numbers, so
    // changing them here means editing the text too.
    const std::int64_t input = 3, hidden = 4;
    // Four blocks of four rows by three inputs, [16, 3], one block for each of input gate, forget
    // gate, output gate and cell.
    const auto wih = randomValues(4 * hidden * input, -0.5, 0.5, 21);
    // The same four blocks against the previous hidden state, [16, 4].
    const auto whh = randomValues(4 * hidden * hidden, -0.5, 0.5, 22);
    // One bias per row of the stacked weights, added once to the sum of both products.
    const auto b = randomValues(4 * hidden, -0.5, 0.5, 23);
    // Writes a weight for the reference, six decimals per value. The program's constant is made
    // from the same vector, so both sides describe one weight.
    const auto list = [](const std::vector<double>& v, const std::string& shape) {
        // Built by hand because std::to_string text without brackets inside is enough here: the
        // values are listed flat and the reshape gives them their rows.
        std::string text = "torch.tensor([";
        for (std::size_t i = 0; i < v.size(); ++i) text += (i ? ", " : "") + std::to_string(v[i]);
        return text + "]).reshape(" + shape + ")";
    };
    // The reference follows the equations with the gates in the program's
    // order: input, forget, output, cell.
    const std::string lstmReference = "    Wih = " + list(wih, "[16, 3]") + "\n    Whh = " + list(whh, "[16, 4]") +
                                      "\n    B = " + list(b, "[16]") +
                                      "\n    h = h0\n    c = c0\n    ys: List[Tensor] = []\n"
                                      "    for t in range(x.size(0)):\n"
                                      "        g = torch.matmul(x[t], Wih.t()) + torch.matmul(h, Whh.t()) + B\n"
                                      "        i = torch.sigmoid(g[:, 0:4])\n        f = torch.sigmoid(g[:, 4:8])\n"
                                      "        o = torch.sigmoid(g[:, 8:12])\n        z = torch.tanh(g[:, 12:16])\n"
                                      "        c = f * c + i * z\n        h = o * torch.tanh(c)\n        ys.append(h)\n"
                                      "    y = torch.stack(ys, 0)\n    hn = h\n    cn = c\n";
    // The initial states are inputs named h0 and c0, the names the reference uses. Asking for the
    // output sequence makes y hold every step, while hn and cn hold the state after the last one.
    const std::string lstmCall = "lstm(bias = " + opFloats({16}, b) + ", direction = " + str("forward") +
                                 ", initial_c = c0, initial_h = h0, output_sequence = " + flag(true) +
                                 ", weight_hh = " + opFloats({16, 4}, whh) + ", weight_ih = " + opFloats({16, 3}, wih) +
                                 ", x = x)";
    // Three blocks of four rows. By the slices in the reference, rows 0 to 3 are the reset gate, 4
    // to 7 the candidate state and 8 to 11 the update gate.
    const auto gwih = randomValues(3 * hidden * input, -0.5, 0.5, 24);
    // The recurrent weight in the same order of blocks, [12, 4].
    const auto gwhh = randomValues(3 * hidden * hidden, -0.5, 0.5, 25);
    // Twelve bias values, four for each block.
    const auto gb = randomValues(3 * hidden, -0.5, 0.5, 26);
    // The wider gru has a hidden width of 11, so its three blocks take 33 rows, cut at 11 and 22.
    const auto wwih = randomValues(33 * 3, -0.5, 0.5, 27);
    // Against the hidden state: 33 rows of 11 values, which is 8 and 3 over.
    const auto wwhh = randomValues(33 * 11, -0.5, 0.5, 28);
    const auto wb = randomValues(33, -0.5, 0.5, 29);
    // An rnn has no gates, so a single block of 11 rows is enough.
    const auto rwih = randomValues(11 * 3, -0.5, 0.5, 30);
    const auto rwhh = randomValues(11 * 11, -0.5, 0.5, 31);
    const auto rb = randomValues(11, -0.5, 0.5, 32);
    // The two gru references multiply the finished recurrent product by the reset gate r and
    // differ in the bias: in the first it is added outside, in the second it is part of hh, so r
    // scales it as well. In both, u weighs the old state against the candidate. The first gru does
    // not ask for the sequence, so y holds one step, the last. The reversed rnn starts at step 3
    // and puts each state in front, which leaves y in input order and makes hn the state after
    // step 0.
    run({
        OpCase{"lstm over a sequence",
               {TestInput{"x", {5, 2, 3}}, TestInput{"h0", {2, 4}}, TestInput{"c0", {2, 4}}},
               {{T("fp32", {5, 2, 4}) + " y, " + T("fp32", {2, 4}) + " hn, " + T("fp32", {2, 4}) + " cn", lstmCall}},
               {"y", "hn", "cn"},
               lstmReference},
        OpCase{"gru, reset before the recurrent product",
               {TestInput{"x", {3, 1, 3}}, TestInput{"h0", {1, 4}}},
               {{T("fp32", {1, 1, 4}) + " y, " + T("fp32", {1, 4}) + " hn",
                 "gru(bias = " + opFloats({12}, gb) + ", initial_h = h0, weight_hh = " + opFloats({12, 4}, gwhh) +
                     ", weight_ih = " + opFloats({12, 3}, gwih) + ", x = x)"}},
               {"y", "hn"},
               "    Wih = " + list(gwih, "[12, 3]") + "\n    Whh = " + list(gwhh, "[12, 4]") +
                   "\n    B = " + list(gb, "[12]") +
                   "\n    h = h0\n    for t in range(x.size(0)):\n"
                   "        xi = torch.matmul(x[t], Wih.t())\n        hh = torch.matmul(h, Whh.t())\n"
                   "        r = torch.sigmoid(xi[:, 0:4] + hh[:, 0:4] + B[0:4])\n"
                   "        u = torch.sigmoid(xi[:, 8:12] + hh[:, 8:12] + B[8:12])\n"
                   "        n = torch.tanh(xi[:, 4:8] + B[4:8] + r * hh[:, 4:8])\n"
                   "        h = (1.0 - u) * n + u * h\n"
                   "    y = h.unsqueeze(0)\n    hn = h\n"},
        // A streaming step's shape: one row over several steps, widths past
        // whole vector lanes (hidden 11), the reset applied after the
        // recurrent product.
        OpCase{"gru over a sequence, reset after the recurrent product",
               {TestInput{"x", {6, 1, 3}}, TestInput{"h0", {1, 11}}},
               {{T("fp32", {6, 1, 11}) + " y, " + T("fp32", {1, 11}) + " hn",
                 "gru(bias = " + opFloats({33}, wb) + ", initial_h = h0, output_sequence = " + flag(true) +
                     ", reset_after = " + flag(true) + ", weight_hh = " + opFloats({33, 11}, wwhh) +
                     ", weight_ih = " + opFloats({33, 3}, wwih) + ", x = x)"}},
               {"y", "hn"},
               "    Wih = " + list(wwih, "[33, 3]") + "\n    Whh = " + list(wwhh, "[33, 11]") +
                   "\n    B = " + list(wb, "[33]") +
                   "\n    h = h0\n    ys: List[Tensor] = []\n    for t in range(x.size(0)):\n"
                   "        xi = torch.matmul(x[t], Wih.t())\n        hh = torch.matmul(h, Whh.t()) + B\n"
                   "        r = torch.sigmoid(xi[:, 0:11] + hh[:, 0:11])\n"
                   "        u = torch.sigmoid(xi[:, 22:33] + hh[:, 22:33])\n"
                   "        n = torch.tanh(xi[:, 11:22] + r * hh[:, 11:22])\n"
                   "        h = (1.0 - u) * n + u * h\n        ys.append(h)\n"
                   "    y = torch.stack(ys, 0)\n    hn = h\n"},
        OpCase{"rnn over a sequence in reverse",
               {TestInput{"x", {4, 1, 3}}, TestInput{"h0", {1, 11}}},
               {{T("fp32", {4, 1, 11}) + " y, " + T("fp32", {1, 11}) + " hn",
                 "rnn(bias = " + opFloats({11}, rb) + ", direction = " + str("reverse") +
                     ", initial_h = h0, output_sequence = " + flag(true) + ", weight_hh = " + opFloats({11, 11}, rwhh) +
                     ", weight_ih = " + opFloats({11, 3}, rwih) + ", x = x)"}},
               {"y", "hn"},
               "    Wih = " + list(rwih, "[11, 3]") + "\n    Whh = " + list(rwhh, "[11, 11]") +
                   "\n    B = " + list(rb, "[11]") +
                   "\n    h = h0\n    ys: List[Tensor] = []\n    for t in range(x.size(0) - 1, -1, -1):\n"
                   "        h = torch.tanh(torch.matmul(x[t], Wih.t()) + torch.matmul(h, Whh.t()) + B)\n"
                   "        ys.insert(0, h)\n"
                   "    y = torch.stack(ys, 0)\n    hn = h\n"},
    });
}

// Compares attention with softmax(q k^T / sqrt(width) + mask) v written out, over shapes that lead
// to different ways of walking queries, keys and heads. The divisors in the references are the
// square roots of the key width, and must follow it if a shape is changed.
TEST_F(MlProgramOps, Attention) {
    // A boolean mask keeps the keys that are true, so m > -0.5 becomes masked_fill of m <= -0.5 in
    // the reference; a float mask is added to the scores. The divisor 2 belongs to a width of 4
    // and 6.5574 to 43. In the strided cases k is [1, 37, 2, 43], so a head's neighbouring
    // positions lie 2 * 43 = 86 values apart, and 88 in v. The mask of shape {1, 37} is broadcast
    // over both heads.
    run({
        OpCase{"scaled_dot_product_attention with a boolean and a float mask",
               {TestInput{"q", {1, 2, 3, 4}}, TestInput{"k", {1, 2, 5, 4}}, TestInput{"v", {1, 2, 5, 6}},
                TestInput{"m", {3, 5}, "fp32", {}, -1, 1}},
               {{T("bool", {3, 5}) + " keep", "greater(x = m, y = " + f32(-0.5) + ")"},
                {T("fp32", {1, 2, 3, 6}) + " a",
                 "scaled_dot_product_attention(attn_mask = keep, key = k, query = q, value = v)"},
                {T("fp32", {1, 2, 3, 6}) + " b",
                 "scaled_dot_product_attention(attn_mask = m, key = k, query = q, value = v)"}},
               {"a", "b"},
               "    s = torch.matmul(q, k.transpose(-1, -2)) / 2.0\n"
               "    a = torch.matmul(torch.softmax(s.masked_fill(m <= -0.5, -1e30), -1), v)\n"
               "    b = torch.matmul(torch.softmax(s + m, -1), v)\n"},
        // A decoder step: one query row against keys and values laid out
        // [batch, position, head, feature] and seen through a transpose
        // (rows of a head 80 apart), of widths past whole vector lanes.
        OpCase{"scaled_dot_product_attention of one query row over strided keys and values",
               {TestInput{"q", {1, 2, 1, 43}}, TestInput{"k", {1, 37, 2, 43}}, TestInput{"v", {1, 37, 2, 44}},
                TestInput{"m", {1, 37}, "fp32", {}, -1, 1}},
               {{T("fp32", {1, 2, 37, 43}) + " kt", "transpose(perm = " + opInts({0, 2, 1, 3}) + ", x = k)"},
                {T("fp32", {1, 2, 37, 44}) + " vt", "transpose(perm = " + opInts({0, 2, 1, 3}) + ", x = v)"},
                {T("fp32", {1, 2, 1, 44}) + " a",
                 "scaled_dot_product_attention(attn_mask = m, key = kt, query = q, value = vt)"}},
               {"a"},
               "    kt = k.permute(0, 2, 1, 3)\n"
               "    vt = v.permute(0, 2, 1, 3)\n"
               "    s = torch.matmul(q, kt.transpose(-1, -2)) / 6.557438524302\n"
               "    a = torch.matmul(torch.softmax(s + m, -1), vt)\n"},
        // The same keys and values against nine query rows: the keys laid
        // out from their strided rows, the values read where they lie.
        OpCase{"scaled_dot_product_attention of nine query rows over strided keys and values",
               {TestInput{"q", {1, 2, 9, 43}}, TestInput{"k", {1, 37, 2, 43}}, TestInput{"v", {1, 37, 2, 44}}},
               {{T("fp32", {1, 2, 37, 43}) + " kt", "transpose(perm = " + opInts({0, 2, 1, 3}) + ", x = k)"},
                {T("fp32", {1, 2, 37, 44}) + " vt", "transpose(perm = " + opInts({0, 2, 1, 3}) + ", x = v)"},
                {T("fp32", {1, 2, 9, 44}) + " a", "scaled_dot_product_attention(key = kt, query = q, value = vt)"}},
               {"a"},
               "    kt = k.permute(0, 2, 1, 3)\n"
               "    vt = v.permute(0, 2, 1, 3)\n"
               "    s = torch.matmul(q, kt.transpose(-1, -2)) / 6.557438524302\n"
               "    a = torch.matmul(torch.softmax(s, -1), vt)\n"},
    });
    // Many query rows: the scores' softmax in vector lanes, rows of 53
    // (past whole lanes), scores of some tens (most exponentials far below
    // one), one row masked whole (the library's answer, NaN), at one
    // thread and split over four.
    std::vector<double> keep(37 * 53);
    // The first 53 entries are query row 0, masked throughout. After that an entry is masked when
    // its index is a multiple of 11, because 7919 leaves 10 when divided by 11 and shares no
    // factor with it. Each later row therefore loses four or five of its 53 keys and keeps the
    // rest.
    for (std::size_t i = 0; i < keep.size(); ++i) keep[i] = i < 53 ? -1 : (i * 7919 % 11 == 0 ? -1 : 1);
    // One program computes the masked result a and the unmasked b from the same scores, so row 0
    // is NaN in a but finite in b. The reference fills with minus infinity, since a large finite
    // number would turn a fully masked row into equal weights instead of NaN.
    for (const int threads : {1, 4})
        run({OpCase{"scaled_dot_product_attention of many query rows at " + std::to_string(threads) + " threads",
                    {TestInput{"q", {1, 2, 37, 24}, "fp32", {}, -40, 40}, TestInput{"k", {1, 2, 53, 24}, "fp32", {}, -1, 1},
                     TestInput{"v", {1, 2, 53, 20}}, TestInput{"m", {37, 53}, "fp32", keep}},
                    {{T("bool", {37, 53}) + " visible", "greater(x = m, y = " + f32(0) + ")"},
                     {T("fp32", {1, 2, 37, 20}) + " a",
                      "scaled_dot_product_attention(attn_mask = visible, key = k, query = q, value = v)"},
                     {T("fp32", {1, 2, 37, 20}) + " b", "scaled_dot_product_attention(key = k, query = q, value = v)"}},
                    {"a", "b"},
                    "    s = torch.matmul(q, k.transpose(-1, -2)) / 4.898979485566356\n"
                    "    a = torch.matmul(torch.softmax(s.masked_fill(m <= 0, float('-inf')), -1), v)\n"
                    "    b = torch.matmul(torch.softmax(s, -1), v)\n",
                    1e-5,
                    "ios18",
                    threads}});
    // Heads wider than one chunk of the products' inner length (300 of 256).
    run({OpCase{"scaled_dot_product_attention of heads 300 wide",
                {TestInput{"q", {1, 1, 7, 300}, "fp32", {}, -0.5, 0.5}, TestInput{"k", {1, 1, 40, 300}},
                 TestInput{"v", {1, 1, 40, 32}}},
                {{T("fp32", {1, 1, 7, 32}) + " a", "scaled_dot_product_attention(key = k, query = q, value = v)"}},
                {"a"},
                "    a = torch.matmul(torch.softmax(torch.matmul(q, k.transpose(-1, -2)) / 17.320508075688775, -1), v)\n"}});
    // Two items of two heads each: each head's rows lie among the other
    // heads' of its own item, read as they are and as the usual transpose
    // and reshape put them back.
    run({OpCase{"scaled_dot_product_attention of two items of two heads, its heads put back side by side",
                {TestInput{"q", {2, 2, 9, 16}, "fp32", {}, -4, 4}, TestInput{"k", {2, 2, 40, 16}},
                 TestInput{"v", {2, 2, 40, 32}}},
                {{T("fp32", {2, 2, 9, 32}) + " a", "scaled_dot_product_attention(key = k, query = q, value = v)"},
                 {T("fp32", {2, 9, 2, 32}) + " at", "transpose(perm = " + opInts({0, 2, 1, 3}) + ", x = a)"},
                 {T("fp32", {2, 9, 64}) + " b", "reshape(shape = " + opInts({2, 9, 64}) + ", x = at)"}},
                {"a", "b"},
                "    a = torch.matmul(torch.softmax(torch.matmul(q, k.transpose(-1, -2)) / 4.0, -1), v)\n"
                "    b = a.permute(0, 2, 1, 3).reshape(2, 9, 64)\n"}});
    // Keys past one tile of scores (600: two of 256, then 88), a row's
    // visible keys only in a later tile, or only in the first, or one key at
    // the very end, or none at all (the library's answer, NaN), and scores
    // whose largest grows from tile to tile.
    std::vector<double> late(6 * 600);
    // Six query rows, each with its own pattern over the tiles 0 to 255, 256 to 511 and 512 to
    // 599.
    for (std::int64_t r = 0; r < 6; ++r)
        for (std::int64_t j = 0; j < 600; ++j) {
            // By row: 0 sees nothing before key 300, 1 sees nothing at all, 2 sees the last key
            // alone, 3 sees every key, 4 sees just the first tile, and 5 sees every seventh key
            // and so some in each tile.
            const bool visible = r == 0 ? j >= 300 : r == 1 ? false : r == 2 ? j == 599 : r == 3 ? true
                                 : r == 4 ? j < 256 : j % 7 == 0;
            // Stored as 1 or -1 because the input is float32; the program turns it into a boolean
            // by comparing with 0, and the reference masks where m <= 0.
            late[static_cast<std::size_t>(r * 600 + j)] = visible ? 1 : -1;
        }
    // Queries up to 8 in size against keys of width 16 spread the scores widely, so the running
    // maximum of a row can change when a later tile is read. The maximum and the sums must then be
    // carried across tiles for the weights of a row to add up to 1, and a tile without a visible
    // key must add nothing.
    run({OpCase{"scaled_dot_product_attention over keys in several tiles, rows masked tile by tile",
                {TestInput{"q", {1, 1, 6, 16}, "fp32", {}, -8, 8}, TestInput{"k", {1, 1, 600, 16}, "fp32", {}, -1, 1},
                 TestInput{"v", {1, 1, 600, 32}}, TestInput{"m", {6, 600}, "fp32", late}},
                {{T("bool", {6, 600}) + " visible", "greater(x = m, y = " + f32(0) + ")"},
                 {T("fp32", {1, 1, 6, 32}) + " a",
                  "scaled_dot_product_attention(attn_mask = visible, key = k, query = q, value = v)"}},
                {"a"},
                "    s = torch.matmul(q, k.transpose(-1, -2)) / 4.0\n"
                "    a = torch.matmul(torch.softmax(s.masked_fill(m <= 0, float('-inf')), -1), v)\n",
                1e-5}});
    // Query rows in blocks of two heights (151, then 150) over three heads:
    // each thread's pieces in turn share one block of scores, the last
    // piece of a head shorter than the others.
    std::vector<double> seen(301 * 40);
    // 104729 leaves 1 when divided by 13, so this masks the entries whose index is a multiple of
    // 13. A row of 40 keys loses three or four of them, and none is masked whole, so no NaN is
    // expected here.
    for (std::size_t i = 0; i < seen.size(); ++i) seen[i] = i * 104729 % 13 == 0 ? -1 : 1;
    // The mask has one row per query and is shared by the three heads, so a thread that moves to
    // another block or head has to go back to the right mask rows. Scores left over in a shared
    // buffer from a taller block would show as a difference in the shorter one.
    for (const int threads : {1, 4})
        run({OpCase{"scaled_dot_product_attention of query rows in blocks of two heights at " +
                        std::to_string(threads) + " threads",
                    {TestInput{"q", {1, 3, 301, 16}, "fp32", {}, -8, 8}, TestInput{"k", {1, 3, 40, 16}},
                     TestInput{"v", {1, 3, 40, 8}}, TestInput{"m", {301, 40}, "fp32", seen}},
                    {{T("bool", {301, 40}) + " visible", "greater(x = m, y = " + f32(0) + ")"},
                     {T("fp32", {1, 3, 301, 8}) + " a",
                      "scaled_dot_product_attention(attn_mask = visible, key = k, query = q, value = v)"}},
                    {"a"},
                    "    s = torch.matmul(q, k.transpose(-1, -2)) / 4.0\n"
                    "    a = torch.matmul(torch.softmax(s.masked_fill(m <= 0, float('-inf')), -1), v)\n",
                    1e-5,
                    "ios18",
                    threads}});
}
