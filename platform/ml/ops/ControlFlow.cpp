// Control flow and lists: cond, while_loop and the list operations.

#include "platform/ml/ops/OpSupport.hpp"

#include <memory>

namespace vd::ml::mil::ops {

namespace {

// Runs branches, loops and list operations of a program as kernels that read their inputs from a
// KernelContext and set its outputs. Branches and loops hand control to the operation's nested
// blocks through runBlock and pass the blocks' results on as their own. A list travels between
// kernels as one RValue holding a shared vector, which listOf builds and listItems checks and
// opens. Kernels that change a list work on a copy and output a new one, so other holders of the
// old list see no change. Bad input ends in kernelFail.
void kCond(KernelContext& c) {
    const bool take = c.flag("pred");
    const auto& op = c.operation();
    if (op.blocks.size() != 2) kernelFail("needs a true and a false block");
    // Block 0 is the true branch and block 1 the false one; only the chosen block runs, with no
    // arguments.
    auto results = c.runBlock(take ? 0 : 1, {});
    if (results.size() != c.outputCount()) kernelFail("has a block of another number of results than the operation");
    for (std::size_t i = 0; i < results.size(); ++i) c.setOutput(i, std::move(results[i]));
}

// A loop that never ends would hold the caller for ever.
constexpr std::int64_t kMaxLoopIterations = 10'000'000;

void kWhileLoop(KernelContext& c) {
    const auto& op = c.operation();
    if (op.blocks.size() != 2) kernelFail("needs a condition and a body block");
    std::vector<RValue> vars;
    // The initial values are copied, as each pass replaces the whole vector with the body's
    // results. A condition false at the start returns them unchanged.
    for (const auto* v : c.values("loop_vars")) vars.push_back(*v);
    for (std::int64_t iteration = 0;; ++iteration) {
        if (iteration >= kMaxLoopIterations) kernelFail("ran more than ten million times");
        const auto condition = c.runBlock(0, vars);
        if (condition.size() != 1 || !condition[0].isTensor() || condition[0].tensor.numel() != 1)
            kernelFail("has a condition block without one flag");
        // Comparing with zero first lets a flag of another element type count as true for each
        // nonzero value.
        if (condition[0].tensor.ne(0).item<bool>() == false) break;
        vars = c.runBlock(1, vars);
    }
    // Checked once the loop has ended, since the body may return another number of values than it
    // was given.
    if (vars.size() != c.outputCount()) kernelFail("has another number of loop variables than results");
    for (std::size_t i = 0; i < vars.size(); ++i) c.setOutput(i, std::move(vars[i]));
}

RValue listOf(std::vector<RValue> items, ElementType element) {
    RValue value;
    value.kind = RValue::Kind::list;
    value.element = element;
    // Copies of this RValue share the one vector, so it must not be changed in place once it is
    // handed out.
    value.list = std::make_shared<std::vector<RValue>>(std::move(items));
    return value;
}

// The reference points into the value's shared vector and is valid only while something still
// holds that vector.
const std::vector<RValue>& listItems(const RValue& value) {
    if (value.kind != RValue::Kind::list || !value.list) kernelFail("needs a list");
    return *value.list;
}

// Negative indices don't count from the end: with size 3, 0 to 2 pass, and -1 and 3 fail.
std::int64_t listIndex(std::int64_t index, std::size_t size) {
    if (index < 0 || static_cast<std::size_t>(index) >= size) kernelFail("reads or writes outside its list");
    return index;
}

void kMakeList(KernelContext& c) {
    const std::int64_t length = c.integer("init_length", 1);
    if (length < 0 || length > (1 << 20)) kernelFail("has an invalid initial length");
    std::vector<RValue> items;
    if (c.has("elem_shape")) {
        const auto shape = createdShape(c.integers("elem_shape"));
        // Checks the elements of all entries together before allocating; a length of 0 is counted
        // as 1, so the shape itself is still checked.
        checkCreated(product(shape) * std::max<std::int64_t>(length, 1));
        const auto element = elementTypeNamed(c.text("dtype", std::string("fp32"))).value_or(ElementType::fp32);
        for (std::int64_t i = 0; i < length; ++i)
            items.push_back(RValue::of(at::zeros(shape, computeType(element)), element));
    } else {
        // Without a shape the entries are default RValues, to be filled by later writes.
        items.resize(static_cast<std::size_t>(length));
    }
    c.setOutput(0, listOf(std::move(items), c.outputElement(0)));
}

void kListLength(KernelContext& c) {
    c.output(at::scalar_tensor(static_cast<std::int64_t>(listItems(c.required("ls")).size()), at::kInt));
}

void kListRead(KernelContext& c) {
    const auto& items = listItems(c.required("ls"));
    c.setOutput(0, items[static_cast<std::size_t>(listIndex(c.integer("index"), items.size()))]);
}

void kListWrite(KernelContext& c) {
    // Plain auto copies the vector behind the returned reference; binding a reference here would
    // change the input list for its other holders.
    auto items = listItems(c.required("ls"));
    const std::int64_t index = c.integer("index");
    if (index < 0 || index > (1 << 20)) kernelFail("writes outside its list");
    // Writing past the end grows the list: index 5 on a list of 2 gives 6 entries, with 2 to 4
    // left as default RValues. The bound above keeps a stray index from allocating without limit.
    if (static_cast<std::size_t>(index) >= items.size()) items.resize(static_cast<std::size_t>(index) + 1);
    items[static_cast<std::size_t>(index)] = c.required("value");
    c.setOutput(0, listOf(std::move(items), c.outputElement(0)));
}

void kListGather(KernelContext& c) {
    const auto& items = listItems(c.required("ls"));
    std::vector<at::Tensor> picked;
    for (const auto index : c.integers("indices")) {
        const auto& item = items[static_cast<std::size_t>(listIndex(index, items.size()))];
        // Entries left by growth or by a list made without a shape may hold no tensor, and
        // stacking needs one for each index.
        if (!item.isTensor()) kernelFail("gathers an unset list element");
        picked.push_back(unpackedTensor(item));
    }
    if (picked.empty()) kernelFail("gathers nothing");
    // Stacks along a new first dimension in the order of the indices, repeats included: three
    // picks of shape [4] give [3, 4].
    c.output(at::stack(picked, 0));
}

void kListScatter(KernelContext& c) {
    auto items = listItems(c.required("ls"));
    const auto indices = c.integers("indices");
    const auto value = c.tensor("value");
    if (value.dim() < 1 || value.size(0) != static_cast<std::int64_t>(indices.size()))
        kernelFail("has another number of values than indices");
    // Slice i of the value goes to indices[i], so for a repeated index the last slice wins.
    // Indices {3, 0} on a list of 1 grow it to 4, then replace entry 0.
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const std::int64_t index = indices[i];
        if (index < 0 || index > (1 << 20)) kernelFail("writes outside its list");
        if (static_cast<std::size_t>(index) >= items.size()) items.resize(static_cast<std::size_t>(index) + 1);
        items[static_cast<std::size_t>(index)] =
            RValue::of(value.select(0, static_cast<std::int64_t>(i)), c.element("value"));
    }
    c.setOutput(0, listOf(std::move(items), c.outputElement(0)));
}

}  // namespace

// The kernels above have internal linkage, so other sources reach them only through this
// registration.
void addControlFlowKernels(const AddKernel& add) {
    add("cond", kCond, 15, false);
    add("while_loop", kWhileLoop, 15, false);
    add("make_list", kMakeList, 15, false);
    add("list_length", kListLength, 15, false);
    add("list_read", kListRead, 15, false);
    add("list_write", kListWrite, 15, false);
    add("list_gather", kListGather, 15, false);
    add("list_scatter", kListScatter, 15, false);
}

}  // namespace vd::ml::mil::ops
