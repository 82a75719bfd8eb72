// The operations of Core ML programs, computed with ATen in float32.

#include "platform/ml/MilRuntime.hpp"
#include "platform/ml/TorchThreads.hpp"

#include "platform/ml/BufferPool.hpp"
#include "platform/ml/MilBlob.hpp"

#include <ATen/CPUGeneratorImpl.h>
#include <ATen/ExpandUtils.h>
#include <ATen/Parallel.h>
#include <c10/core/InferenceMode.h>

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <functional>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <unordered_map>

namespace vd::ml::mil {

// ---- values -----------------------------------------------------------------------

at::ScalarType computeType(ElementType type) noexcept {
    // Every float width computes as float32, so a float16 program is worked out wider than it
    // declares. uint32 joins the 64-bit types because its upper half does not fit int32:
    // 3000000000 would turn negative. Whatever is not listed, the narrow integers among them,
    // computes as int32.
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

// Makes a tensor value in the compute type of ELEMENT. Kernels can therefore work in whatever type
// suits them and leave the last conversion to this step.
RValue RValue::of(at::Tensor tensor, ElementType element) {
    RValue value;
    value.kind = Kind::tensor;
    value.element = element;
    const auto wanted = computeType(element);
    // When the type already fits, the handle is moved and no numbers are copied, so the value
    // shares memory with the tensor it came from. Code that must not see later writes to that
    // memory has to clone first, as kReadState does.
    value.tensor = tensor.scalar_type() == wanted ? std::move(tensor) : tensor.to(wanted);
    return value;
}

// Keeps the tensor in the width it has, so its type may differ from the compute type of ELEMENT.
// Readers must go through unpackedTensor, which widens float16, or test for the stored width
// themselves, as kWriteState and the weight products do.
RValue RValue::asStored(at::Tensor tensor, ElementType element) {
    RValue value;
    value.kind = Kind::tensor;
    value.element = element;
    value.tensor = std::move(tensor);
    return value;
}

// The form decides where the shape is written down. A packed value's tensor holds record bytes, so
// its own sizes say nothing of the elements: a [2, 4] weight of 4-bit fields is 4 bytes. A
// compressed value is asked first because outputCompressed leaves its tensor undefined.
std::vector<std::int64_t> RValue::sizes() const {
    if (compressed) return compressed->shape;
    if (isPacked()) return packedShape;
    return std::vector<std::int64_t>(tensor.sizes().begin(), tensor.sizes().end());
}

// The single way from any kept form (compressed, packed, float16 or plain) to a tensor that
// kernels can compute with. A plain tensor comes back as the same handle, not a copy, so a caller
// that writes into the result would change the value it was read from.
at::Tensor unpackedTensor(const RValue& value) {
    if (value.compressed) return value.compressed->widened();
    if (!value.isPacked()) return value.tensor.scalar_type() == at::kHalf ? widenedWeight(value.tensor) : value.tensor;
    const auto bytes = value.tensor.contiguous();
    std::int64_t count = 1;
    for (const auto e : value.packedShape) count *= e;
    at::Tensor out;
    // Eight-bit fields are whole bytes, so a change of view is enough: the byte 0xFF reads as -1
    // when signed and as 255 when not. Narrower fields have to be taken apart bit by bit.
    if (value.packedBits == 8) {
        out = (value.packedSigned ? bytes.view(at::kChar) : bytes).to(at::kInt);
    } else {
        const auto fields = unpackBits(bytes.data_ptr<std::uint8_t>(), static_cast<std::uint64_t>(bytes.numel()), count,
                                       value.packedBits, value.packedSigned);
        // Extra fields are refused as well as missing ones, since the reshape below needs exactly
        // the count that the shape asks for.
        if (static_cast<std::int64_t>(fields.size()) != count) kernelFail("has packed data shorter than its shape");
        out = at::tensor(fields, at::kInt);
    }
    return out.reshape(value.packedShape).to(computeType(value.element));
}

// Ends the kernel by throwing, and callers count on that: paletteBits and samplingGrid finish with
// this call and have no return after it. The messages are predicates without a subject ("needs its
// input ..."), so a new one should read the same way.
void kernelFail(const std::string& what) { throw KernelError{what}; }

// Guards an allocation whose size comes from a program's values, before the memory is asked for.
// It takes a count already held in 64 bits; where the count is itself a product of given extents,
// createdShape multiplies in 128 bits first so that it cannot wrap.
void checkCreated(std::int64_t elements) {
    if (elements < 0 || elements > kMaxCreatedElements)
        kernelFail("would create a tensor of " + std::to_string(elements) + " elements");
}

namespace {

std::vector<std::int64_t> sizesOf(const at::Tensor& t) {
    return std::vector<std::int64_t>(t.sizes().begin(), t.sizes().end());
}

// Builds the tensor of a literal written in the program text. Float types narrow from double to
// float32 at once; the others go through int64, which also turns nonzero into true for booleans.
at::Tensor hostTensor(const Value& literal) {
    const auto type = computeType(literal.type.element);
    const auto& shape = literal.shape;
    if (type == at::kFloat) {
        std::vector<float> data(literal.floats.begin(), literal.floats.end());
        return at::tensor(data, at::kFloat).reshape(shape);
    }
    std::vector<std::int64_t> data = literal.ints;
    // An integer or boolean literal may have arrived with its values in the float list; they are
    // truncated toward zero. A literal with both lists empty stays empty and fits only a shape
    // with a zero extent.
    if (data.empty() && !literal.floats.empty())
        for (const double d : literal.floats) data.push_back(static_cast<std::int64_t>(d));
    auto tensor = at::tensor(data, at::kLong).reshape(shape);
    return type == at::kLong ? tensor : tensor.to(type);
}

}  // namespace

// Keeps a small tensor's numbers in plain vectors beside it, so that KernelContext::integers and
// numbers can answer for shapes, axes and flags without touching a tensor at each prediction.
// Above 4096 elements, or for packed and compressed values, nothing is kept and those readers take
// their slower path.
void addHostCopies(RValue& value) {
    if (!value.isTensor() || value.isPacked() || value.compressed || value.tensor.numel() > 4096) return;
    const auto contiguous = value.tensor.contiguous();
    if (contiguous.scalar_type() == at::kFloat) {
        const float* p = contiguous.data_ptr<float>();
        value.hostFloats = std::make_shared<const std::vector<double>>(p, p + contiguous.numel());
        std::vector<std::int64_t> ints;
        for (std::int64_t i = 0; i < contiguous.numel(); ++i) {
            // The integer copy exists only if every element is a finite whole number. One 2.5
            // clears the list, the size test after the loop then fails, and integers goes on to
            // the check that words the refusal. The bound of 9e18 sits just under 2^63, so the
            // cast to int64 is defined for everything that passes.
            if (!std::isfinite(p[i]) || std::floor(p[i]) != p[i] || std::fabs(p[i]) > 9e18) {
                ints.clear();
                break;
            }
            ints.push_back(static_cast<std::int64_t>(p[i]));
        }
        if (static_cast<std::int64_t>(ints.size()) == contiguous.numel())
            value.hostInts = std::make_shared<const std::vector<std::int64_t>>(std::move(ints));
    } else {
        const auto longs = contiguous.to(at::kLong);
        const std::int64_t* p = longs.data_ptr<std::int64_t>();
        value.hostInts = std::make_shared<const std::vector<std::int64_t>>(p, p + longs.numel());
        std::vector<double> doubles(p, p + longs.numel());
        value.hostFloats = std::make_shared<const std::vector<double>>(std::move(doubles));
    }
}

// Turns a literal of any form into a runtime value. Blob literals are left to READBLOB, and a list
// calls this function again for each item, so nested lists work and every item gets its own host
// copies. The final addHostCopies passes over strings and lists, which are not tensors.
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

// ---- context conveniences ---------------------------------------------------------

const RValue* KernelContext::value(std::string_view name) const {
    const auto bound = values(name);
    return bound.empty() ? nullptr : bound.front();
}

const RValue& KernelContext::required(std::string_view name) const {
    const auto* found = value(name);
    if (!found) kernelFail("needs its input \"" + std::string(name) + "\"");
    return *found;
}

// Gives the input ready to compute with, whatever form it is kept in. For a large compressed
// weight that means expanding the whole of it, which is why the weight-reading kernels look at
// required() first and take this path last.
at::Tensor KernelContext::tensor(std::string_view name) const {
    const auto& found = required(name);
    if (!found.isTensor()) kernelFail("needs a tensor for \"" + std::string(name) + "\"");
    return unpackedTensor(found);
}

// Only absence gives nothing. An input that is present but is a list or a text still fails, so a
// wrong program is not mistaken for one that left the input out.
std::optional<at::Tensor> KernelContext::optionalTensor(std::string_view name) const {
    const auto* found = value(name);
    if (!found) return std::nullopt;
    if (!found->isTensor()) kernelFail("needs a tensor for \"" + std::string(name) + "\"");
    return unpackedTensor(*found);
}

// Reads an input that binds several values. An empty binding is refused, which lets kConcat and
// kStack use the first tensor without testing for it.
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
    // KIND is the word the message uses, "integers" or "numbers", so both readers share the same
    // two checks.
    if (!found.isTensor()) kernelFail(std::string("needs ") + kind + " for \"" + std::string(name) + "\"");
    auto source = unpackedTensor(found);
    if (source.numel() > (std::int64_t{1} << 24)) kernelFail("has too many values in \"" + std::string(name) + "\"");
    return source;
}

// The common rule of the one-value readers. An absent input gives the fallback, or fails where
// there is none; a present one must hold exactly one value, in whatever shape: a scalar and a [1]
// are equally good. READ is the vector reader that does the conversion.
template <typename T>
T single(const KernelContext& c, std::string_view name, const std::optional<T>& fallback,
         std::vector<T> (KernelContext::*read)(std::string_view) const) {
    if (!c.has(name)) {
        if (fallback) return *fallback;
        kernelFail("needs its input \"" + std::string(name) + "\"");
    }
    const auto all = (c.*read)(name);
    // Three values for a single parameter are an error in the program, so they are refused and not
    // cut down to the first.
    if (all.size() != 1) kernelFail("needs one value for \"" + std::string(name) + "\"");
    return all.front();
}

}  // namespace

// Whole numbers of an input: from the host copy where addHostCopies made one, else by converting
// the tensor. The result is flat, without the tensor's shape.
std::vector<std::int64_t> KernelContext::integers(std::string_view name) const {
    const auto& found = required(name);
    if (found.hostInts) return *found.hostInts;
    const auto source = parameterTensor(found, name, "integers");
    const auto longs = source.to(at::kLong).contiguous().reshape({-1});
    // A float source is converted to int64 and back and must come out unchanged: 2.5 becomes 2,
    // then 2.0, which differs, so it fails where a cast alone would quietly truncate. Integer
    // sources skip the test, since float32 could not hold them exactly beyond 2^24.
    if (source.scalar_type() == at::kFloat && !at::equal(longs.to(at::kFloat), source.contiguous().reshape({-1})))
        kernelFail("needs whole numbers for \"" + std::string(name) + "\"");
    const std::int64_t* p = longs.data_ptr<std::int64_t>();
    return std::vector<std::int64_t>(p, p + longs.numel());
}

std::optional<std::vector<std::int64_t>> KernelContext::optionalIntegers(std::string_view name) const {
    if (!has(name)) return std::nullopt;
    return integers(name);
}

// The counterpart of integers in double. Integer inputs are accepted here too, so a program may
// write an epsilon or a scale as a whole number.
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

// Flags are read as one integer, so a boolean tensor and a 0 or 1 both serve, and any nonzero
// value counts as true.
bool KernelContext::flag(std::string_view name, std::optional<bool> fallback) const {
    if (!has(name)) {
        if (fallback) return *fallback;
        kernelFail("needs its input \"" + std::string(name) + "\"");
    }
    return integer(name) != 0;
}

std::string KernelContext::text(std::string_view name, std::optional<std::string> fallback) const {
    const auto* found = value(name);
    if (!found) {
        if (fallback) return *fallback;
        kernelFail("needs its input \"" + std::string(name) + "\"");
    }
    if (found->kind != RValue::Kind::strings || found->strings.size() != 1)
        kernelFail("needs a text for \"" + std::string(name) + "\"");
    return found->strings.front();
}

// Wraps a result in the compute type of the output's declared element. Kernels rely on this: arg
// reductions hand over int64 positions and kFill a double tensor, and the conversion to the
// declared type happens here.
void KernelContext::output(at::Tensor tensor, std::size_t index) {
    setOutput(index, RValue::of(std::move(tensor), outputElement(index)));
}

// ---- threads and products -----------------------------------------------------------

namespace {

// Set on a thread while it runs a piece of split work: work inside a piece
// is not split again.
thread_local bool inPiece = false;

// The most threads that took pieces of one split since the last look.
std::atomic<int> widestSplit{0};

// One split: its pieces go to whoever asks next, the caller first among
// them. Helpers hold it, as they may wake after the caller is done.
struct Split {
    // COUNT elements are cut into USED pieces of SHARE elements, the last one shorter. With a
    // count of 100 and a share of 30 there are 4 pieces and the last covers 90 to 100.
    std::int64_t count = 0, share = 0, used = 0;
    // Points at the caller's own function object, so it is good only while the caller waits in
    // splitWork. A helper that arrives later still does not touch it, since it finds no piece left
    // to take.
    const std::function<void(std::int64_t, std::int64_t)>* body = nullptr;
    // The prediction's pool, which the helpers' tensors come from too.
    vd::ml::detail::BufferPool* pool = nullptr;
    // Once the split is in openSplits this is changed only under openMutex, which makes a plain
    // int enough.
    int helpersWanted = 0;  // helpers launched for it that have not come yet
    // The number of the next piece to hand out. It runs past USED, because each thread that finds
    // nothing left has added one as well; only values below USED mean work.
    std::atomic<std::int64_t> next{0};
    // Pieces finished, those skipped after a failure included. The caller may leave only when this
    // reaches USED.
    std::atomic<std::int64_t> done{0};
    // Threads that took at least one piece, which splitWork reports through widestSplit.
    std::atomic<int> working{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex mutex;
    std::condition_variable finished;

    // Takes pieces until none is left; true when this thread took any.
    void work() {
        // Makes the thread count itself in WORKING once, however many pieces it goes on to take.
        bool took = false;
        for (std::int64_t piece = next.fetch_add(1); piece < used; piece = next.fetch_add(1)) {
            if (!took) working.fetch_add(1);
            took = true;
            // After a failure the remaining pieces are still taken and counted, only not run.
            // Leaving the loop instead would keep DONE below USED, and the caller would wait for
            // ever.
            if (!failed.load()) {
                try {
                    const std::int64_t begin = piece * share;
                    (*body)(begin, std::min(count, begin + share));
                } catch (...) {
                    std::lock_guard lock(mutex);
                    // The first exception is kept and later ones are dropped. The flag and the
                    // pointer change under one lock, so two pieces failing together cannot both
                    // store theirs.
                    if (!failed.exchange(true)) failure = std::current_exception();
                }
            }
            // fetch_add gives the value before the addition, so exactly one thread, the one that
            // finishes last, sees USED here. It takes the mutex before notifying so that the
            // signal cannot fall between the caller's test of DONE and its going to sleep.
            if (done.fetch_add(1) + 1 == used) {
                std::lock_guard lock(mutex);
                finished.notify_all();
            }
        }
    }
};

// The splits under way, each until its caller has finished it. A helper
// from libtorch's pool takes one of them here, under this lock, rather
// than through what the pool hands it: the task it runs captures nothing,
// so the pool's queue carries no data of ours, and the hand-off of every
// split to its helpers is one this module's lock orders.
std::mutex openMutex;
// Holds an entry for each caller with a split in progress, as several predictions may run at once.
// Work inside a piece adds none, because kernelThreads answers 1 there.
std::vector<std::shared_ptr<Split>> openSplits;

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
// Every holder's last look at a split comes before the split's memory
// goes, through the split's reference count, which ThreadSanitizer does
// not follow here (it reports the holder that frees it racing with the
// others' last reads): stated to it by hand.
void letGo(Split* split) { __tsan_release(split); }
void beforeFreeing(Split* split) { __tsan_acquire(split); }
#else
void letGo(Split*) {}
void beforeFreeing(Split*) {}
#endif

// The deleter runs on whichever thread lets go of the last reference, a helper as well as the
// caller, so the sanitizer's note is attached to the deletion itself.
std::shared_ptr<Split> makeSplit() {
    return std::shared_ptr<Split>(new Split, [](Split* split) {
        beforeFreeing(split);
        delete split;
    });
}

// The task each launched helper runs. It takes the first open split that still wants helpers,
// works on it until its pieces are gone, and ends. It may serve a split other than the one it was
// launched for, which is harmless because every caller also works through its own pieces.
void helpOpenSplit() {
    std::shared_ptr<Split> split;
    {
        // The reference is copied while the lock is held, so the split stays alive for this thread
        // even if its caller removes the list's entry straight afterwards.
        std::lock_guard lock(openMutex);
        for (const auto& open : openSplits)
            if (open->helpersWanted > 0) {
                --open->helpersWanted;
                split = open;
                break;
            }
        // A helper that wakes late may find its own split finished: it
        // helps whichever is still open.
        if (!split && !openSplits.empty()) split = openSplits.front();
    }
    if (!split) return;
    vd::ml::detail::LentPool lent(split->pool);
    // Inference mode and the flag below are kept per thread, so a helper has to set its own; the
    // caller's settings do not reach it. Work() catches what the body throws, so the flag is
    // cleared again whatever happens in a piece.
    c10::InferenceMode inference;
    inPiece = true;
    split->work();
    inPiece = false;
    letGo(split.get());
}

}  // namespace

thread_local int productThreads = 0;  // 0: as many as libtorch's kernels use

// The number of threads that work may be spread over from here. Inside a piece or an OpenMP region
// the answer is 1, so nested work runs whole and does not multiply the threads. Otherwise a
// ProductThreadScope on this thread decides, and without one OpenMP's own limit does.
int kernelThreads() {
    if (inPiece || omp_in_parallel()) return 1;
    return productThreads > 0 ? productThreads : std::max(1, omp_get_max_threads());
}

// Sets the thread count for the calling thread until the scope ends, then restores what was there,
// so scopes nest. Counts below 1 are raised to 1, since 0 is the mark for no scope at all.
ProductThreadScope::ProductThreadScope(int threads) : saved_(productThreads) { productThreads = std::max(1, threads); }
ProductThreadScope::~ProductThreadScope() { productThreads = saved_; }

// Reads and resets in one atomic step, so a split that finishes at the same moment is counted in
// this answer or in the next and is not lost.
int widestSplitSinceLastAsked() { return widestSplit.exchange(0); }

// Runs BODY over [0, COUNT) in half-open ranges and returns once all of them are finished. Several
// threads may call BODY at once, so it must write only what belongs to its own range. GRAIN is the
// number of elements worth handing over, and the first exception from a piece is thrown again here
// on the caller.
void splitWork(std::int64_t count, std::int64_t grain, const std::function<void(std::int64_t, std::int64_t)>& body) {
    if (count <= 0) return;
    grain = std::max<std::int64_t>(grain, 1);
    const int threads = kernelThreads();
    // The most pieces the grain allows, rounded up: 1000 elements with a grain of 300 give 4.
    const std::int64_t most = (count + grain - 1) / grain;
    // Work that is not worth splitting is one plain call. The in-piece flag stays unset on this
    // path, so products inside BODY may still split themselves; a single large attention head
    // gains its threads that way.
    if (threads <= 1 || most <= 1) {
        body(0, count);
        return;
    }
    // Four pieces a thread where the grain allows, handed out to whoever
    // asks next: the caller starts at once, and helpers from libtorch's
    // pool join as they wake. A helper the system holds back (a busy
    // machine) finds the pieces taken and nothing to wait for, where an
    // OpenMP team would make every product wait for its slowest member.
    // Where a piece runs never changes what it computes.
    auto split = makeSplit();
    split->count = count;
    // The target is the smaller of that limit and four pieces a thread, and the share is rounded
    // up to cover the count. With 1000 elements, a grain of 10 and 4 threads that is 16 pieces of
    // 63 elements, the last holding 55.
    split->share = (count + std::min<std::int64_t>(most, std::int64_t{4} * threads) - 1) /
                   std::min<std::int64_t>(most, std::int64_t{4} * threads);
    // Counted again from the rounded share, as fewer pieces may do: 10 elements aimed at 8 pieces
    // get a share of 2, which needs only 5. Keeping 8 would hand out ranges that begin past the
    // end.
    split->used = (count + split->share - 1) / split->share;
    split->body = &body;
    // The caller is one of the threads and takes a piece itself, hence one less in both counts.
    // More helpers than the inter-op pool has threads could not run at once anyway.
    const std::int64_t helpers =
        std::min<std::int64_t>({threads - 1, split->used - 1, std::max(1, at::get_num_interop_threads())});
    // Helpers make their tensors from the prediction's pool, as the caller.
    split->pool = vd::ml::detail::currentBufferPool();
    split->helpersWanted = static_cast<int>(helpers);
    {
        std::lock_guard lock(openMutex);
        openSplits.push_back(split);
    }
    // Launched only after the split is in the list and its wanted count is set. A helper that
    // started earlier would find nothing to join and end at once.
    for (std::int64_t i = 0; i < helpers; ++i) at::launch(&helpOpenSplit);
    {
        // The caller works like a helper and does not depend on one: if none wakes, it takes every
        // piece here.
        c10::InferenceMode inference;
        inPiece = true;
        split->work();
        inPiece = false;
    }
    {
        // No piece is left to take: helpers coming now find nothing here.
        std::lock_guard lock(openMutex);
        openSplits.erase(std::find(openSplits.begin(), openSplits.end(), split));
    }
    {
        std::unique_lock lock(split->mutex);
        // BODY and whatever it refers to live in the caller's frames, so returning while a helper
        // is still inside a piece would leave it with dangling references. The condition is tested
        // before sleeping, which covers pieces that were all finished already.
        split->finished.wait(lock, [&] { return split->done.load() >= split->used; });
    }
    // Raises the shared maximum without a lock. A failed exchange loads the current value into
    // SEEN, and the loop ends as soon as another thread has recorded at least as many.
    for (int seen = widestSplit.load();
         split->working.load() > seen && !widestSplit.compare_exchange_weak(seen, split->working.load());) {
    }
    // The failure is read before this thread's last look is stated: a
    // helper may free the split as soon as it is.
    const auto failure = split->failure;
    letGo(split.get());
    if (failure) std::rethrow_exception(failure);
}

namespace {

// Products smaller than this run in one piece: splitting costs more than it
// saves.
constexpr double kSplitWork = 1 << 22;
// Convolutions with less work than this go to libtorch's kernel.
constexpr double kSplitConvolution = 1 << 23;

}  // namespace

// A [m, k] times B [k, n], plus BIAS as one row of n values added to every output row. Small or
// non-float products go to libtorch in one call, operands that can be read where they lie go to
// the in-place kernel, and the rest is cut into tiles over the threads. The caller makes sure the
// inner sizes agree.
at::Tensor matrixProduct(const at::Tensor& a, const at::Tensor& b, const at::Tensor* bias) {
    const std::int64_t m = a.size(0), k = a.size(1), n = b.size(1);
    // Counted in double so that large extents cannot overflow. The limit is 2^22 multiplications:
    // 128 x 128 x 256 is exactly that and no longer counts as small.
    if (static_cast<double>(m) * n * k < kSplitWork || a.scalar_type() != at::kFloat) {
        auto out = at::mm(a, b);
        if (bias) out.add_(*bias);
        return out;
    }
    // Our own kernel where it can read both operands as they lie: OpenBLAS
    // packs both again at every call.
    if (readsInPlace(a, b)) return inPlaceProduct(a, b, bias);
    const auto tiles = productTiles(m, n);
    // Left uninitialised on purpose. Each run writes through a view of its own block of this
    // tensor, so there is nothing to clear before and nothing to join afterwards.
    auto out = at::empty({m, n}, a.options());
    splitWork(tiles.count(), 1, [&](std::int64_t begin, std::int64_t end) {
        eachTileRun(tiles, m, n, k, begin, end, n, [&](std::int64_t r, std::int64_t height, std::int64_t c,
                                                        std::int64_t width) {
            auto part = out.narrow(0, r, height).narrow(1, c, width);
            if (bias) {
                // The bias first, then the product added to it: no pass of
                // its own over the output, and none to clear it.
                part.copy_(bias->narrow(0, c, width).expand({height, width}));
                at::addmm_out(part, part, a.narrow(0, r, height), b.narrow(1, c, width));
            } else {
                at::mm_out(part, a.narrow(0, r, height), b.narrow(1, c, width));
            }
        });
    });
    return out;
}

// Matrix product with at::matmul's broadcasting of leading dimensions, spread over this module's
// threads where that pays. Cases it does not handle itself (vectors, other types, mismatched
// sizes, small work) are passed to at::matmul, so their results and errors are libtorch's.
at::Tensor batchedMatmul(const at::Tensor& a, const at::Tensor& b) {
    if (a.dim() < 2 || b.dim() < 2 || a.scalar_type() != at::kFloat || b.scalar_type() != at::kFloat)
        return at::matmul(a, b);
    if (a.dim() == 2 && b.dim() == 2) return matrixProduct(a, b);
    const std::int64_t m = a.size(-2), k = a.size(-1), n = b.size(-1);
    if (b.size(-2) != k) return at::matmul(a, b);  // let ATen word the mismatch
    const auto batchA = a.sizes().slice(0, a.dim() - 2);
    const auto batchB = b.sizes().slice(0, b.dim() - 2);
    const auto batch = at::infer_size(batchA, batchB);
    std::int64_t count = 1;
    for (const auto e : batch) count *= e;
    const int threads = kernelThreads();
    // With one shared right-hand matrix the batch is just more rows: [8, 10, k] becomes 80 rows
    // and a single product. Without any rows this is skipped, because a reshape cannot infer its
    // -1 from nothing; such input ends at at::matmul below.
    if (b.dim() == 2 && count * m >= 1) {
        // One right-hand matrix: a single product over the stacked rows.
        const auto rows = a.reshape({-1, k});
        return matrixProduct(rows, b).reshape([&] {
            auto shape = sizesOf(a);
            shape.back() = n;
            return shape;
        }());
    }
    // Here the limit applies to the batch as a whole, since whole matrices are handed out. One
    // thread or one matrix leaves nothing to share.
    if (threads <= 1 || static_cast<double>(count) * m * n * k < kSplitWork || count < 2) return at::matmul(a, b);
    std::vector<std::int64_t> shapeA(batch.begin(), batch.end()), shapeB(batch.begin(), batch.end());
    shapeA.push_back(m);
    shapeA.push_back(k);
    shapeB.push_back(k);
    shapeB.push_back(n);
    // Both sides are brought to the common batch and flattened to one index: [3, 1, m, k] with [1,
    // 4, k, n] gives 12 pairs. Expanding costs nothing, but the reshape copies where a repeated
    // dimension cannot be viewed flat.
    const auto lhs = a.expand(shapeA).reshape({count, m, k});
    const auto rhs = b.expand(shapeB).reshape({count, k, n});
    auto out = at::empty({count, m, n}, a.options());
    // Each matrix of the batch is one unit of work and writes its own slice of the output, so the
    // threads do not meet.
    splitWork(count, 1, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i) {
            auto part = out.select(0, i);
            at::mm_out(part, lhs.select(0, i), rhs.select(0, i));
        }
    });
    std::vector<std::int64_t> shape(batch.begin(), batch.end());
    shape.push_back(m);
    shape.push_back(n);
    return out.reshape(shape);
}

namespace {

// ---- helpers ------------------------------------------------------------------------

std::int64_t normalizeAxis(std::int64_t axis, std::int64_t rank) {
    // Axes may count from the end: -1 in rank 4 is 3. A scalar is treated as having one axis, so 0
    // is accepted for rank 0.
    const std::int64_t normalized = axis < 0 ? axis + rank : axis;
    if (normalized < 0 || normalized >= std::max<std::int64_t>(rank, 1))
        kernelFail("has axis " + std::to_string(axis) + " outside a tensor of rank " + std::to_string(rank));
    return normalized;
}

// The result is ascending and without repeats: {-1, 0, 3} in rank 4 gives {0, 3}. Callers depend
// on the order, walking forwards to insert dimensions and backwards to remove them. One that must
// refuse repeats compares the lengths, as kExpandDims does.
std::vector<std::int64_t> normalizeAxes(const std::vector<std::int64_t>& axes, std::int64_t rank) {
    std::vector<std::int64_t> out;
    for (const auto axis : axes) out.push_back(normalizeAxis(axis, rank));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// A float32 tensor comes back as the same handle, so the result may share memory with the input
// and must not be written to.
at::Tensor asFloat(const at::Tensor& t) { return t.scalar_type() == at::kFloat ? t : t.to(at::kFloat); }

// A weight a compression operation expands has the width its program
// declares: computed in float32, then rounded to a float16 (or bfloat16)
// declaration, as the program's own weight would be. Later operations then
// see the weight the program means, not a wider one.
void outputDeclared(KernelContext& c, at::Tensor t, std::size_t index = 0) {
    const auto element = c.outputElement(index);
    // The trip through the narrow type leaves a float32 tensor with the rounded values: 0.1
    // declared as float16 becomes about 0.0999756. Integer and boolean results, masks among them,
    // pass unchanged.
    if (t.is_floating_point()) {
        if (element == ElementType::fp16) t = t.to(at::kHalf).to(at::kFloat);
        else if (element == ElementType::bf16) t = t.to(at::kBFloat16).to(at::kFloat);
    }
    c.output(std::move(t), index);
}

// Whether VALUE is a float16 tensor as stored (neither packed nor
// compressed), and input NAME as such where it is one (for a reader that
// widens only what it takes), else as c.tensor gives it.
bool isStoredHalf(const RValue& value) {
    return value.isTensor() && !value.isPacked() && !value.compressed && value.tensor.scalar_type() == at::kHalf;
}

at::Tensor tensorKeepingHalf(KernelContext& c, std::string_view name) {
    const auto& value = c.required(name);
    return isStoredHalf(value) ? value.tensor : c.tensor(name);
}

at::Tensor asIndex(const at::Tensor& t) { return t.scalar_type() == at::kLong ? t : t.to(at::kLong); }

// An empty list gives 1, which is right for a scalar's single element. The multiplication is plain
// 64-bit, so a shape taken from program values should go through createdShape first.
std::int64_t product(const std::vector<std::int64_t>& values) {
    std::int64_t p = 1;
    for (const auto v : values) p *= v;
    return p;
}

// Reads a shape given by values, refusing negative or huge ones.
std::vector<std::int64_t> createdShape(const std::vector<std::int64_t>& shape) {
    // Counted wide (saturating at 2^128), so the refusal names the real
    // count however large; an empty extent anywhere makes it empty.
    unsigned __int128 count = 1;
    const unsigned __int128 saturated = ~static_cast<unsigned __int128>(0);
    bool empty = false;
    for (const auto extent : shape) {
        if (extent < 0) kernelFail("has a negative size in a shape");
        empty = empty || extent == 0;
        const auto e = static_cast<unsigned __int128>(extent);
        // Tested by division before multiplying, because the product itself would wrap. Once
        // saturated the count stays there until an extent of 0 makes it 0.
        count = e != 0 && count > saturated / e ? saturated : count * e;
    }
    if (!empty && count > static_cast<unsigned __int128>(kMaxCreatedElements)) {
        // The digits are made by hand, as std::to_string has no 128-bit form.
        std::string digits;
        for (auto rest = count; rest != 0; rest /= 10)
            digits.insert(digits.begin(), static_cast<char>('0' + rest % 10));
        kernelFail("would create a tensor of " + std::string(count == saturated ? "more than " : "") + digits +
                   " elements");
    }
    // Handing the shape back lets a caller check and use it in one expression. Others, such as
    // kTile and kPad, call this for the check alone.
    return shape;
}

// ---- elementwise --------------------------------------------------------------------

// Elementwise work over a float32 tensor of more elements than this is
// split over the prediction's threads, in pieces of whole blocks of
// kElementBlock elements: a block lies in the same vector lanes of
// libtorch's loops as in one pass over the whole, and only the last piece
// has the whole's tail, so every element is computed as it would be at one
// thread.
constexpr std::int64_t kSplitElements = std::int64_t{1} << 18;
// A piece starts at a multiple of this many elements, so its vector lanes line up with those of a
// single pass over the tensor.
constexpr std::int64_t kElementBlock = 64;

// OUT = F(X...) piece by piece, for contiguous OUT and operands of its
// shape or single values; false (nothing done) otherwise.
bool elementsInPieces(at::Tensor& out, const std::vector<at::Tensor>& operands,
                      const std::function<void(at::Tensor&, const std::vector<at::Tensor>&)>& f) {
    // Answers false before OUT has been touched, so the caller can run the whole step itself.
    // Below 2^18 (262144) elements that is what happens.
    const std::int64_t count = out.numel();
    // Where libtorch has the prediction's threads it splits the step
    // itself, as before.
    if (count < kSplitElements || !out.is_contiguous() || out.scalar_type() != at::kFloat || omp_get_max_threads() > 1)
        return false;
    // Operands are reduced to one dimension so that a range means the same elements in each.
    // Single values become scalars and broadcast into every piece; another shape or a strided
    // layout would make flat positions disagree, and ends the attempt.
    std::vector<at::Tensor> flat;
    for (const auto& t : operands) {
        if (t.numel() == 1) flat.push_back(t.reshape({}));
        else if (t.sizes() == out.sizes() && t.is_contiguous()) flat.push_back(t.reshape({count}));
        else return false;
    }
    auto whole = out.view({count});
    // Rounded up: 300000 elements make 4688 blocks. The grain of 1024 blocks asks for about 2^16
    // elements in a piece, so this example allows at most 5 pieces.
    const std::int64_t blocks = (count + kElementBlock - 1) / kElementBlock;
    splitWork(blocks, (std::int64_t{1} << 16) / kElementBlock, [&](std::int64_t begin, std::int64_t end) {
        // The last block usually runs over the end, 4688 blocks reaching 300032 in that example,
        // so the range is cut back to the count.
        const std::int64_t from = begin * kElementBlock, to = std::min(count, end * kElementBlock);
        auto part = whole.narrow(0, from, to - from);
        std::vector<at::Tensor> pieces;
        for (const auto& t : flat) pieces.push_back(t.dim() == 0 ? t : t.narrow(0, from, to - from));
        // A helper's libtorch would split its piece again, at boundaries
        // of its own.
        vd::ml::detail::PredictionThreadScope alone(1);
        f(part, pieces);
    });
    return true;
}

// F(X) of a float32 X, split over the threads where it is large.
at::Tensor unaryInPieces(const at::Tensor& x, const std::function<void(at::Tensor&, const at::Tensor&)>& f) {
    // F must compute every element from that element alone, since it may be handed the whole
    // tensor or one piece after another. It must also write all of its output, which starts
    // uninitialised and in row order.
    auto out = at::empty_like(x, at::MemoryFormat::Contiguous);
    if (!x.is_contiguous() ||
        !elementsInPieces(out, {x}, [&](at::Tensor& part, const std::vector<at::Tensor>& in) { f(part, in[0]); }))
        f(out, x);
    return out;
}


// For functions whose result is not a whole number even when the input is: integers are widened
// first, so sqrt of an int32 tensor is computed in float32.
template <at::Tensor (*F)(const at::Tensor&)>
void unaryFloat(KernelContext& c) {
    c.output(F(asFloat(c.tensor("x"))));
}

// For functions that keep whole numbers whole, such as abs, sign and floor. Integers are not taken
// through float32, where values above 2^24 would lose digits.
template <at::Tensor (*F)(const at::Tensor&)>
void unaryKeepType(KernelContext& c) {
    c.output(F(c.tensor("x")));
}

void kSquare(KernelContext& c) {
    const auto x = c.tensor("x");
    c.output(x * x);
}

void kExp2(KernelContext& c) { c.output(at::exp2(asFloat(c.tensor("x")))); }

// The epsilon is added to the input before the logarithm. The tiny default disappears in rounding
// for ordinary values and matters only at or next to zero.
void kLog(KernelContext& c) { c.output(at::log(asFloat(c.tensor("x")) + c.number("epsilon", 1e-45))); }

// The epsilon goes in under the root: with the default an input of 0 gives about 1e6, not
// infinity.
void kRsqrt(KernelContext& c) { c.output(at::rsqrt(asFloat(c.tensor("x")) + c.number("epsilon", 1e-12))); }

// The epsilon is added to the input, so with the default 0 gives 10000, and ordinary values are
// shifted slightly too: 1 gives about 0.9999.
void kInverse(KernelContext& c) { c.output(at::reciprocal(asFloat(c.tensor("x")) + c.number("epsilon", 1e-4))); }

void kClip(KernelContext& c) { c.output(at::clamp(asFloat(c.tensor("x")), c.number("alpha"), c.number("beta"))); }

// Raises everything below alpha to alpha and keeps the input's type. kThresholdedRelu differs:
// there a value below alpha becomes 0.
void kThreshold(KernelContext& c) {
    const auto x = c.tensor("x");
    c.output(at::clamp_min(x, c.number("alpha")));
}

void kLogicalNot(KernelContext& c) { c.output(at::logical_not(c.tensor("x"))); }

// Converts to the type named by dtype, while the tensor itself stays in that type's compute type.
// The narrowing is therefore imitated: floats are rounded to the named width and integers are
// clamped to the named range.
void kCast(KernelContext& c) {
    const auto x = c.tensor("x");
    const std::string dtype = c.text("dtype");
    const auto element = elementTypeNamed(dtype);
    if (!element) kernelFail("cannot cast to " + dtype);
    at::Tensor out;
    if (*element == ElementType::boolean) {
        out = x.ne(0);
    } else if (isFloat(*element)) {
        // Computed in float32, but with the values of the type cast to.
        out = asFloat(x);
        if (*element == ElementType::fp16) out = out.to(at::kHalf).to(at::kFloat);
        else if (*element == ElementType::bf16) out = out.to(at::kBFloat16).to(at::kFloat);
    } else {
        // A float loses its fraction toward zero, so -2.7 becomes -2. NaN, which has no integer
        // value, is made 0 before that; the limits below then take care of the size.
        out = x.scalar_type() == at::kFloat ? at::trunc(at::nan_to_num(x, 0.0)) : x;
        const int bits = bitWidth(*element);
        if (bits < 32) {
            // The range follows from the width: 8 bits give -128 to 127 signed and 0 to 255
            // unsigned. Values outside stop at the end of the range and do not wrap, so 300 cast
            // to uint8 is 255.
            const double low = isSignedInteger(*element) ? -std::ldexp(1.0, bits - 1) : 0;
            const double high = isSignedInteger(*element) ? std::ldexp(1.0, bits - 1) - 1 : std::ldexp(1.0, bits) - 1;
            out = at::clamp(out.to(at::kDouble), low, high);
        } else if (out.scalar_type() == at::kFloat) {
            // Done in double because 2147483647 has no float32 form; it would round up to
            // 2147483648 and let through a value that int32 cannot hold.
            out = at::clamp(out.to(at::kDouble), -2147483648.0, 2147483647.0);
        }
    }
    // Uses the element named by the cast itself, where KernelContext::output would take the one
    // declared for the result.
    c.setOutput(0, RValue::of(out, *element));
}

// Binary operations with NumPy broadcasting.
template <int Op>
void binary(KernelContext& c) {
    // OP is the operation's number, tied to the binary<...> entries in the table at the end: 0 to
    // 2 add, subtract and multiply, 3 to 8 the other arithmetic, 9 to 14 comparisons, 15 to 17
    // logic. A change of numbering has to be made in both places.
    auto x = c.tensor("x");
    auto y = c.tensor("y");
    // Both operands must have one type before ATen sees them. A float on either side makes both
    // float32; two different integer or boolean types meet in int64.
    if (x.scalar_type() != y.scalar_type()) {
        // Mixed float and integer operands: compute in float.
        if (x.scalar_type() == at::kFloat || y.scalar_type() == at::kFloat) {
            x = asFloat(x);
            y = asFloat(y);
        } else {
            x = asIndex(x);
            y = asIndex(y);
        }
    }
    at::Tensor out;
    const bool integral = x.scalar_type() != at::kFloat && x.scalar_type() != at::kBool;
    if (Op <= 2 && x.scalar_type() == at::kFloat && y.scalar_type() == at::kFloat) {
        // The result in row order even when an operand is laid out
        // otherwise (a transpose's view): ATen would give it the operand's
        // layout, and every later step of a residual chain would then walk
        // strided memory (an encoder's adds ran several times slower) and
        // copy before each normalization. Large ones split over the
        // threads.
        out = at::empty(at::infer_size(x.sizes(), y.sizes()), x.options());
        const auto apply = [](at::Tensor& o, const std::vector<at::Tensor>& in) {
            switch (Op) {
                case 0: at::add_out(o, in[0], in[1]); break;
                case 1: at::sub_out(o, in[0], in[1]); break;
                default: at::mul_out(o, in[0], in[1]); break;
            }
        };
        // Falls back to one pass over everything when the operands broadcast by more than a single
        // value, are strided or are small. Both ways fill the same preallocated output.
        if (!elementsInPieces(out, {x, y}, apply)) apply(out, {x, y});
        c.output(out);
        return;
    }
    switch (Op) {
        case 0: out = at::add(x, y); break;
        case 1: out = at::sub(x, y); break;
        case 2: out = at::mul(x, y); break;
        // Whole numbers divide toward zero here, -7 / 2 being -3, while the floor division below
        // gives -4.
        case 3: out = integral ? at::div(x, y, "trunc") : at::div(x, y); break;
        case 4: out = at::div(x, y, "floor"); break;
        // The remainder takes the divisor's sign, which matches the floor division: -7 mod 3 is 2.
        case 5: out = at::remainder(x, y); break;
        // Integer powers are worked out in double, exact up to 2^53, and brought back to the
        // declared type by the output.
        case 6: out = integral ? at::pow(x.to(at::kDouble), y.to(at::kDouble)) : at::pow(x, y); break;
        case 7: out = at::maximum(x, y); break;
        case 8: out = at::minimum(x, y); break;
        case 9: out = at::eq(x, y); break;
        case 10: out = at::ne(x, y); break;
        case 11: out = at::lt(x, y); break;
        case 12: out = at::le(x, y); break;
        case 13: out = at::gt(x, y); break;
        case 14: out = at::ge(x, y); break;
        case 15: out = at::logical_and(x, y); break;
        case 16: out = at::logical_or(x, y); break;
        case 17: out = at::logical_xor(x, y); break;
    }
    c.output(out);
}

// ---- activations ------------------------------------------------------------------

void kRelu(KernelContext& c) { c.output(at::relu(c.tensor("x"))); }
void kRelu6(KernelContext& c) { c.output(at::clamp(c.tensor("x"), 0.0, 6.0)); }
// The sigmoid (or silu) of X in our own vector lanes, sixteen or eight,
// where X is float32 in one run (libtorch's exponential in eight lanes took
// a conformer window's silu 13 ms a prediction), else libtorch's. Ours splits over the
// prediction's threads in pieces of at least 2^16 values (about 20 µs of
// one thread) whether or not libtorch has threads of its own: it computes
// each value alone, so the split never changes one. A conformer window's
// silu after each feed-forward expansion, 150 rows of 2048, had run whole
// on the caller while the other threads waited.
void logistic(KernelContext& c, bool timesInput) {
    const auto x = asFloat(c.tensor("x"));
    if (!(wideFormRuns() || narrowFormRuns()) || x.scalar_type() != at::kFloat || !x.is_contiguous()) {
        c.output(unaryInPieces(x, [timesInput](at::Tensor& o, const at::Tensor& x) {
            if (timesInput) at::silu_out(o, x);
            else at::sigmoid_out(o, x);
        }));
        return;
    }
    const std::int64_t count = x.numel();
    auto out = at::empty_like(x, at::MemoryFormat::Contiguous);
    const float* in = x.data_ptr<float>();
    float* o = out.data_ptr<float>();
    // Work is counted in 64-element blocks with a grain of 1024, so a piece starts on a block
    // boundary and is worth handing over. The last range is cut back to the tensor's real length.
    splitWork((count + kElementBlock - 1) / kElementBlock, (std::int64_t{1} << 16) / kElementBlock,
              [&](std::int64_t begin, std::int64_t end) {
                  const std::int64_t from = begin * kElementBlock, to = std::min(count, end * kElementBlock);
                  logisticValues(in + from, o + from, to - from, timesInput);
              });
    c.output(out);
}

void kSigmoid(KernelContext& c) { logistic(c, false); }
void kSilu(KernelContext& c) { logistic(c, true); }
// The last two arguments are beta and the threshold: above 20 the result is the input itself,
// where the exact value differs by less than 3e-9 and the exponential might overflow.
void kSoftplus(KernelContext& c) { c.output(at::softplus(asFloat(c.tensor("x")), 1, 20)); }
void kSoftsign(KernelContext& c) {
    const auto x = asFloat(c.tensor("x"));
    c.output(x / (1 + at::abs(x)));
}

void kGelu(KernelContext& c) {
    const auto x = asFloat(c.tensor("x"));
    // Without a mode the exact form is used. The sigmoid approximation is x times sigmoid(1.702
    // x), computed whole, while the other two are split over the threads when large.
    const std::string mode = c.text("mode", std::string("EXACT"));
    if (mode == "EXACT")
        c.output(unaryInPieces(x, [](at::Tensor& o, const at::Tensor& in) { at::gelu_out(o, in); }));
    else if (mode == "TANH_APPROXIMATION")
        c.output(unaryInPieces(x, [](at::Tensor& o, const at::Tensor& in) { at::gelu_out(o, in, "tanh"); }));
    else if (mode == "SIGMOID_APPROXIMATION") c.output(x * at::sigmoid(1.702 * x));
    else kernelFail("has an unknown gelu mode " + mode);
}

void kSoftmax(KernelContext& c) {
    const auto x = asFloat(c.tensor("x"));
    c.output(at::softmax(x, normalizeAxis(c.integer("axis", -1), x.dim())));
}

void kLeakyRelu(KernelContext& c) { c.output(at::leaky_relu(asFloat(c.tensor("x")), c.number("alpha", 0.01))); }

void kElu(KernelContext& c) { c.output(at::elu(asFloat(c.tensor("x")), c.number("alpha", 1.0))); }

// A per-channel parameter shaped to broadcast over axis 1 of X.
at::Tensor channelShaped(const at::Tensor& parameter, const at::Tensor& x) {
    // 64 values for an input of [N, 64, H, W] become [1, 64, 1, 1], so each meets its own channel.
    // An input without a channel axis takes the parameter as given.
    if (x.dim() < 2) return parameter;
    std::vector<std::int64_t> shape(static_cast<std::size_t>(x.dim()), 1);
    shape[1] = parameter.numel();
    return asFloat(parameter).reshape(shape);
}

void kPrelu(KernelContext& c) {
    const auto x = asFloat(c.tensor("x"));
    const auto alpha = channelShaped(c.tensor("alpha"), x);
    c.output(at::where(x >= 0, x, x * alpha));
}

// A leaky relu with a ceiling: negative inputs are multiplied by alpha, then everything above beta
// is cut to beta. Neither parameter has a default.
void kClampedRelu(KernelContext& c) {
    const auto x = asFloat(c.tensor("x"));
    const double alpha = c.number("alpha");
    const double beta = c.number("beta");
    c.output(at::clamp_max(at::where(x >= 0, x, x * alpha), beta));
}

void kThresholdedRelu(KernelContext& c) {
    const auto x = asFloat(c.tensor("x"));
    c.output(at::where(x >= c.number("alpha", 1.0), x, at::zeros_like(x)));
}

void kLinearActivation(KernelContext& c) {
    c.output(asFloat(c.tensor("x")) * c.number("alpha", 1.0) + c.number("beta", 0.0));
}

// Beta scales the input and alpha the result, alpha * tanh(beta * x). With both at 1 it is the
// plain tanh.
void kScaledTanh(KernelContext& c) {
    c.output(at::tanh(asFloat(c.tensor("x")) * c.number("beta", 1.0)) * c.number("alpha", 1.0));
}

// A straight line cut off at 0 and 1. With the defaults 0.2 and 0.5 it reaches 0 at -2.5 and 1 at
// 2.5.
void kSigmoidHard(KernelContext& c) {
    c.output(at::clamp(asFloat(c.tensor("x")) * c.number("alpha", 0.2) + c.number("beta", 0.5), 0.0, 1.0));
}

// Alpha and beta are given per channel, alpha * log(1 + exp(beta * x)). Beta is multiplied in
// beforehand because the library call takes only one number for it, so its threshold of 20 applies
// to beta * x.
void kSoftplusParametric(KernelContext& c) {
    const auto x = asFloat(c.tensor("x"));
    const auto alpha = channelShaped(c.tensor("alpha"), x);
    const auto beta = channelShaped(c.tensor("beta"), x);
    c.output(alpha * at::softplus(beta * x, 1, 20));
}

// ---- linear algebra -------------------------------------------------------------

// A weight as it is kept: float16 when the program stores it so (see the
// planner), else in its compute type.
at::Tensor storedWeight(KernelContext& c, std::string_view name) {
    const auto& value = c.required(name);
    if (value.isTensor() && !value.isPacked() && value.tensor.scalar_type() == at::kHalf) return value.tensor;
    return asFloat(c.tensor(name));
}

// A linear layer's bias when the product can add it itself: one value per
// output column (undefined otherwise, or when there is none).
at::Tensor productBias(KernelContext& c, std::int64_t columns) {
    const auto bias = c.optionalTensor("bias");
    // A bias of another form, such as a single value for all columns, is left out here on purpose;
    // kLinear sees the undefined result and adds it after the product with ordinary broadcasting.
    if (!bias || bias->dim() != 1 || bias->size(0) != columns) return {};
    return asFloat(*bias).contiguous();
}

// X [.., k] times a weight kept compressed or laid out as panels
// (+ BIAS): the product the weight's form takes.
at::Tensor laidOutProduct(const at::Tensor& rows, const RValue& weight, const at::Tensor* bias = nullptr) {
    return weight.compressed ? weightProduct(rows, *weight.compressed, bias) : panelProduct(rows, *weight.panels, bias);
}

// The [rows, columns] of a weight kept compressed or as panels.
std::pair<std::int64_t, std::int64_t> laidOutShape(const RValue& weight) {
    if (weight.compressed) return {weight.compressed->rows, weight.compressed->columns};
    return {weight.panels->rows, weight.panels->columns};
}

// X [.., in] times the transpose of a weight [out, in], plus a bias. All leading dimensions are
// folded into rows, one product runs over them and the shape is put back with OUT as its last
// extent. A weight kept compressed or as panels is read in that form; a float16 or float32 one
// goes through the weight product.
void kLinear(KernelContext& c) {
    const auto x = asFloat(c.tensor("x"));
    if (const auto& stored = c.required("weight"); stored.compressed || stored.panels) {
        const auto [out, in] = laidOutShape(stored);
        if (x.dim() < 1 || x.size(-1) != in) kernelFail("has a weight of another width than its input");
        auto shape = sizesOf(x);
        shape.back() = out;
        const auto rows = x.reshape({-1, in});
        // A multiplication and an addition for each weight and row: 10 rows against 2048 x 512
        // count 20971520 operations.
        c.addWork(2.0 * static_cast<double>(rows.size(0)) * static_cast<double>(in * out));
        const auto bias = productBias(c, out);
        auto result = laidOutProduct(rows, stored, bias.defined() ? &bias : nullptr);
        // Reached when the bias is there but is not one value per output, which the product itself
        // cannot add.
        if (!bias.defined() && c.has("bias")) result.add_(asFloat(c.tensor("bias")));
        c.output(result.reshape(shape));
        return;
    }
    const auto weight = storedWeight(c, "weight");
    const auto bias = c.optionalTensor("bias");
    if (weight.dim() != 2 || x.dim() < 1 || x.size(-1) != weight.size(1))
        kernelFail("has a weight of another width than its input");
    // The weight's rows are the outputs and its columns the inputs, so a row of X meets every row
    // of the weight.
    const std::int64_t in = weight.size(1);
    const std::int64_t out = weight.size(0);
    auto shape = sizesOf(x);
    shape.back() = out;
    const auto rows = x.reshape({-1, in});
    c.addWork(2.0 * static_cast<double>(rows.size(0)) * in * out);
    const auto fused = productBias(c, out);
    auto result = weightProduct(rows, weight.contiguous(), fused.defined() ? &fused : nullptr);
    if (bias && !fused.defined()) result.add_(asFloat(*bias));
    c.output(result.reshape(shape));
}

// Picks a product by how the right-hand side is kept: compressed or panels first, then a 2-D
// weight read as stored, then the general batched product. The order matters, because
// c.tensor("y") in the last path would expand a compressed weight in full at each prediction.
void kMatmul(KernelContext& c) {
    auto x = c.tensor("x");
    const auto& right = c.required("y");
    if ((right.compressed || right.panels) && c.flag("transpose_y", false)) {
        // Kept compressed or as panels only against its transpose (the
        // planner's rule).
        auto lhs = asFloat(x);
        if (c.flag("transpose_x", false) && lhs.dim() >= 2) lhs = lhs.transpose(-1, -2);
        const auto [out, in] = laidOutShape(right);
        if (lhs.dim() < 1 || lhs.size(-1) != in) kernelFail("has operands whose inner dimensions differ");
        auto shape = sizesOf(lhs);
        shape.back() = out;
        const auto rows = lhs.reshape({-1, in});
        c.addWork(2.0 * static_cast<double>(rows.size(0)) * static_cast<double>(in * out));
        c.output(laidOutProduct(rows, right).reshape(shape));
        return;
    }
    // Few rows means at most four counted over all leading dimensions, as the test on the element
    // count shows: [1, 3, 512] has three. A float16 weight takes this path for any number of rows.
    if (right.isTensor() && !right.isPacked() && right.tensor.dim() == 2 && x.dim() >= 1 &&
        (right.tensor.scalar_type() == at::kHalf ||
         (right.tensor.scalar_type() == at::kFloat && x.scalar_type() == at::kFloat && x.numel() <= 4 * x.size(-1)))) {
        // A 2-D right-hand side kept as stored (a float16 weight), or a few
        // rows against a float32 one: through the weight product.
        auto lhs = asFloat(x);
        if (c.flag("transpose_x", false) && lhs.dim() >= 2) lhs = lhs.transpose(-1, -2);
        const bool transposed = c.flag("transpose_y", false);
        const auto& y = right.tensor;
        // K is the size both sides share and N the number of result columns. Against a transposed
        // Y they lie the other way round in its shape.
        const std::int64_t k = transposed ? y.size(1) : y.size(0), n = transposed ? y.size(0) : y.size(1);
        if (lhs.size(-1) != k) kernelFail("has operands whose inner dimensions differ");
        auto shape = sizesOf(lhs);
        const auto rows = lhs.reshape({-1, k});
        c.addWork(2.0 * static_cast<double>(rows.size(0)) * static_cast<double>(k) * static_cast<double>(n));
        at::Tensor result;
        // A transposed Y already has the layout of a weight, one row per output, and is read
        // directly. A float16 Y that is not transposed is widened again at each prediction, so the
        // loaded program keeps only the narrow copy.
        if (transposed) result = weightProduct(rows, y.contiguous());
        else if (y.scalar_type() == at::kHalf) result = matrixProduct(rows, widenedWeight(y));  // not at load
        else result = fewRowProduct(rows, y);  // a few rows against a float32 [k, n], read as it lies
        shape.back() = n;
        c.output(result.reshape(shape));
        return;
    }
    auto y = c.tensor("y");
    if (c.flag("transpose_x", false) && x.dim() >= 2) x = x.transpose(-1, -2);
    if (c.flag("transpose_y", false) && y.dim() >= 2) y = y.transpose(-1, -2);
    // One float operand makes the product a float one. Afterwards a non-float X means that both
    // sides are whole numbers.
    if (x.scalar_type() == at::kFloat || y.scalar_type() == at::kFloat) {
        x = asFloat(x);
        y = asFloat(y);
    }
    if (x.dim() >= 1 && y.dim() >= 1) {
        // Counts the rows of X, its elements divided by its last extent, times the shared size and
        // the columns of Y. A one-dimensional Y is a single column.
        const double k = static_cast<double>(x.size(-1));
        c.addWork(2.0 * k * static_cast<double>(x.numel() / std::max<std::int64_t>(x.size(-1), 1)) *
                  static_cast<double>(y.dim() >= 2 ? y.size(-1) : 1));
    }
    // Integer products are summed in int64, so that partial sums of int32 operands do not wrap
    // before the output converts them.
    if (x.scalar_type() != at::kFloat) {
        c.output(at::matmul(x.to(at::kLong), y.to(at::kLong)));
        return;
    }
    c.output(batchedMatmul(x, y));
}

// All operands are made float32, as einsum needs a single type. Integer inputs above 2^24
// therefore lose digits here.
void kEinsum(KernelContext& c) {
    const auto values = c.tensors("values");
    std::vector<at::Tensor> operands;
    for (const auto& v : values) operands.push_back(asFloat(v));
    const std::string equation = c.text("equation");
    c.output(at::einsum(equation, operands));
}

// ---- convolution ----------------------------------------------------------------

struct Padding {
    // One entry for each spatial dimension, outermost first, for the two ends of that dimension.
    // Uneven ends are normal, from a custom pad or from "same" with an odd total.
    std::vector<std::int64_t> before, after;
};

Padding convolutionPadding(KernelContext& c, const at::Tensor& x, const std::vector<std::int64_t>& kernel,
                           const std::vector<std::int64_t>& strides, const std::vector<std::int64_t>& dilations) {
    const std::size_t spatial = kernel.size();
    Padding padding{std::vector<std::int64_t>(spatial, 0), std::vector<std::int64_t>(spatial, 0)};
    const std::string type = c.text("pad_type", std::string("valid"));
    if (type == "valid") return padding;
    if (type == "custom") {
        // The pad is written in pairs, before and after, dimension by dimension: [1, 2, 0, 0] puts
        // one row above and two below and leaves the columns alone.
        const auto pad = c.optionalIntegers("pad").value_or(std::vector<std::int64_t>(spatial * 2, 0));
        if (pad.size() != spatial * 2) kernelFail("has a pad of another length than its spatial dimensions");
        for (std::size_t d = 0; d < spatial; ++d) {
            padding.before[d] = pad[2 * d];
            padding.after[d] = pad[2 * d + 1];
        }
        return padding;
    }
    if (type != "same" && type != "same_lower") kernelFail("has an unknown pad_type " + type);
    for (std::size_t d = 0; d < spatial; ++d) {
        const std::int64_t in = x.size(static_cast<std::int64_t>(d) + 2);
        const std::int64_t stride = strides[d];
        // "Same" gives ceil(in / stride) outputs and pads just enough to reach them. Input 10,
        // kernel 3 and stride 2 give 5 outputs and a total of 1: "same" puts the odd one after,
        // "same_lower" before.
        const std::int64_t out = (in + stride - 1) / stride;
        const std::int64_t total =
            std::max<std::int64_t>(0, (out - 1) * stride + (kernel[d] - 1) * dilations[d] + 1 - in);
        const std::int64_t small = total / 2;
        padding.before[d] = type == "same" ? small : total - small;
        padding.after[d] = total - padding.before[d];
    }
    return padding;
}

std::vector<std::int64_t> spatialParameter(KernelContext& c, std::string_view name, std::size_t spatial,
                                           std::int64_t fallback) {
    // Reads one value for each spatial dimension or repeats the fallback. Values below 1 are
    // refused here, which protects the later divisions by a stride and the extents computed from a
    // dilation.
    auto values = c.optionalIntegers(name).value_or(std::vector<std::int64_t>(spatial, fallback));
    if (values.size() != spatial)
        kernelFail("has " + std::string(name) + " of another length than its spatial dimensions");
    for (const auto v : values)
        if (v < 1) kernelFail("has " + std::string(name) + " below 1");
    return values;
}

// Pads the spatial dimensions of X (after N and C), ATen's list being
// last-dimension first.
at::Tensor padSpatial(const at::Tensor& x, const Padding& padding, double value) {
    // A padding of {4, 5} for the last dimension and {2, 3} for the one before it is handed on as
    // {4, 5, 2, 3}. Where every pad is 0 the input itself comes back, without a copy.
    std::vector<std::int64_t> pad;
    bool any = false;
    for (std::size_t d = padding.before.size(); d-- > 0;) {
        pad.push_back(padding.before[d]);
        pad.push_back(padding.after[d]);
        any = any || padding.before[d] != 0 || padding.after[d] != 0;
    }
    return any ? at::constant_pad_nd(x, pad, value) : x;
}

// A pointwise convolution (every kernel extent, stride and dilation 1, one
// group, no padding) of a compressed weight: the weight product over the
// positions.
bool pointwise(KernelContext& c, const CompressedWeight& weight, std::int64_t spatial) {
    // Kernel extents need no test, because compressedOf keeps only weights whose trailing extents
    // are 1. Only the parameters remain, and an absent one already has the value wanted.
    if (static_cast<std::int64_t>(weight.shape.size()) != spatial + 2 || c.integer("groups", 1) != 1) return false;
    for (const char* name : {"strides", "dilations"})
        if (const auto values = c.optionalIntegers(name))
            for (const auto v : *values)
                if (v != 1) return false;
    const std::string type = c.text("pad_type", std::string("valid"));
    if (type == "custom")
        if (const auto pad = c.optionalIntegers("pad"))
            for (const auto v : *pad)
                if (v != 0) return false;
    // Both "same" modes qualify: with a kernel and stride of 1 the total they compute is 0, so
    // they pad nothing.
    return type == "valid" || type == "custom" || type == "same" || type == "same_lower";
}

// The unfolded (im2col) matrix of a 1-D convolution's input X [N, C, L]:
// row c * K + tap of item n holds X[n, c, t * STRIDE + tap * DILATION -
// BEFORE] for each of the LENGTH outputs t, zero where that falls in the
// padding. Split over the rows; every value is a copy, so the split never
// changes it. libtorch's unfolding ran on one thread, after a padded copy.
at::Tensor unfoldedRows(const at::Tensor& x, std::int64_t k, std::int64_t stride, std::int64_t dilation,
                        std::int64_t before, std::int64_t length) {
    const auto input = x.contiguous();
    const std::int64_t items = input.size(0), channels = input.size(1), width = input.size(2);
    auto out = at::empty({items, channels * k, length}, input.options());
    const float* in = input.data_ptr<float>();
    float* o = out.data_ptr<float>();
    // The grain is the number of rows that hold about 2^15 values: 32 rows for a length of 1000,
    // and at least one when a single row is longer than that.
    splitWork(items * channels * k, std::max<std::int64_t>(1, (std::int64_t{1} << 15) / std::max<std::int64_t>(length, 1)),
              [&](std::int64_t begin, std::int64_t end) {
                  for (std::int64_t row = begin; row < end; ++row) {
                      // Rows run over items, then channels, then taps. Dividing by K therefore
                      // gives item * channels + channel, which is the plane's position in the
                      // contiguous input.
                      const std::int64_t tap = row % k, plane = row / k;
                      const float* source = in + plane * width;
                      float* target = o + row * length;
                      // Where tap TAP reads for output 0, negative inside the leading padding.
                      // With width 10, stride 2 and one zero on each side, tap 0 of 3 has offset
                      // -1: output 0 is padding, and outputs 1 to 4 read positions 1, 3, 5 and 7.
                      const std::int64_t offset = tap * dilation - before;
                      // The outputs whose input lies inside [0, WIDTH).
                      const std::int64_t first = offset >= 0 ? 0 : (-offset + stride - 1) / stride;
                      // One past the last output whose source lies inside the input. Offset 1 in
                      // the same example gives (10 - 1 - 1) / 2 + 1 = 5, so output 4 reads
                      // position 9, the last one. A tap that starts beyond the input has none.
                      const std::int64_t last = width - offset <= 0
                                                    ? 0
                                                    : std::min(length, (width - offset - 1) / stride + 1);
                      std::int64_t t = 0;
                      // Capped at LENGTH, as the padding may be longer than the whole output row.
                      for (; t < std::min(first, length); ++t) target[t] = 0;
                      if (stride == 1) {
                          // With stride 1 the inside part is one unbroken run of the input. The
                          // test matters because an empty run would otherwise give a negative
                          // length, which turns into a huge unsigned size.
                          if (last > t) std::memcpy(target + t, source + t + offset, sizeof(float) * (last - t));
                          t = std::max(t, last);
                      } else {
                          for (; t < last; ++t) target[t] = source[t * stride + offset];
                      }
                      for (; t < length; ++t) target[t] = 0;
                  }
              });
    return out;
}

// Convolution of [N, C, S..] with a weight [out, C / groups, K..], by the first route that fits. A
// pointwise compressed weight becomes a weight product; large ungrouped 1-D and 2-D work is
// unfolded into a matrix product; 1-D depthwise filters of stride and dilation 1 run in their own
// kernel; everything else goes to libtorch. The checks before the routes hold for the last three.
void kConv(KernelContext& c) {
    if (const auto& stored = c.required("weight"); stored.compressed) {
        const auto x = asFloat(c.tensor("x"));
        const auto& weight = *stored.compressed;
        if (x.dim() >= 3 && x.size(1) == weight.columns && pointwise(c, weight, x.dim() - 2)) {
            // [N, C, S...] as rows of positions against the weight.
            const std::int64_t n = x.size(0), positions = x.numel() / std::max<std::int64_t>(n * x.size(1), 1);
            // Channels are moved last, so that each position is one row of C values, the form the
            // weight product takes. The result comes back as positions by outputs and is turned
            // round again below.
            const auto rows = x.reshape({n, weight.columns, positions}).transpose(1, 2).reshape({-1, weight.columns});
            c.addWork(2.0 * static_cast<double>(rows.size(0)) * static_cast<double>(weight.columns * weight.rows));
            auto out = weightProduct(rows, weight).reshape({n, positions, weight.rows}).transpose(1, 2);
            auto shape = sizesOf(x);
            shape[1] = weight.rows;
            out = out.reshape(shape);
            if (const auto bias = c.optionalTensor("bias")) {
                std::vector<std::int64_t> view(shape.size(), 1);
                view[1] = weight.rows;
                out = out + asFloat(*bias).reshape(view);
            }
            c.output(out);
            return;
        }
    }
    const auto x = asFloat(c.tensor("x"));
    const auto weight = asFloat(c.tensor("weight"));
    if (x.dim() < 3 || x.dim() > 5 || weight.dim() != x.dim()) kernelFail("needs 1 to 3 spatial dimensions");
    const std::size_t spatial = static_cast<std::size_t>(x.dim() - 2);
    const std::vector<std::int64_t> kernel(weight.sizes().begin() + 2, weight.sizes().end());
    const auto strides = spatialParameter(c, "strides", spatial, 1);
    const auto dilations = spatialParameter(c, "dilations", spatial, 1);
    const std::int64_t groups = c.integer("groups", 1);
    // Each group sees its share of the input channels: 64 channels in 4 groups need a weight whose
    // second extent is 16.
    if (groups < 1 || x.size(1) % groups != 0 || weight.size(1) * groups != x.size(1))
        kernelFail("has groups that do not divide its channels");
    const auto padding = convolutionPadding(c, x, kernel, strides, dilations);
    // Padded only where a path reads the padded input whole.
    at::Tensor paddedInput;
    // Pads at the first call and keeps the result, so several uses in one route pay for it once.
    const auto padded = [&]() -> const at::Tensor& {
        if (!paddedInput.defined()) paddedInput = padSpatial(x, padding, 0.0);
        return paddedInput;
    };
    c10::optional<at::Tensor> bias;
    if (auto b = c.optionalTensor("bias")) bias = asFloat(*b);
    std::vector<std::int64_t> extents;
    double outputs = static_cast<double>(x.size(0) * weight.size(0));
    for (std::size_t d = 0; d < spatial; ++d) {
        const std::int64_t in = x.size(static_cast<std::int64_t>(d) + 2) + padding.before[d] + padding.after[d];
        // The output extent by the usual formula: 12 padded inputs, kernel 3 and stride 2 give (12
        // - 2 - 1) / 2 + 1 = 5. It is 0 or less when the kernel does not fit, which the fast
        // routes test for before they rely on it.
        extents.push_back((in - dilations[d] * (kernel[d] - 1) - 1) / strides[d] + 1);
        outputs *= static_cast<double>(std::max<std::int64_t>(extents.back(), 0));
    }
    // The multiplications behind one output value, input channels of a group times kernel size.
    // Multiplied by the number of outputs it decides whether the work is worth splitting.
    const double inner = static_cast<double>(weight[0].numel());
    if (groups == 1 && spatial <= 2 && outputs * inner >= kSplitConvolution && extents.back() > 0 &&
        extents.front() > 0) {
        // Unfolded (im2col) into one matrix per item, then the split
        // product of the weight with it.
        // A pointwise kernel's unfolded matrix is its input as it lies.
        bool single = true;
        // Dilation plays no part for a kernel of one element, so only kernel and stride are looked
        // at.
        for (std::size_t d = 0; d < spatial; ++d) single = single && kernel[d] == 1 && strides[d] == 1;
        single = single && padded().is_contiguous();
        const auto columns =
            single        ? padded().reshape({padded().size(0), padded().size(1), -1})
            : spatial == 1 ? unfoldedRows(x, kernel[0], strides[0], dilations[0], padding.before[0], extents[0])
                           : at::im2col(padded(), kernel, dilations, {0, 0}, strides);
        // One row per output channel, holding its whole kernel over all input channels, in the
        // same order as the rows of the unfolded input. The product then gives output channels by
        // positions.
        const auto rows = weight.reshape({weight.size(0), -1}).contiguous();
        std::vector<at::Tensor> items;
        // One product for each item of the batch, each splitting itself over the threads, so the
        // loop stays on the caller.
        for (std::int64_t n = 0; n < x.size(0); ++n) items.push_back(matrixProduct(rows, columns.select(0, n)));
        auto shape = std::vector<std::int64_t>{x.size(0), weight.size(0)};
        shape.insert(shape.end(), extents.begin(), extents.end());
        // A single item only gains a dimension; stacking would copy the whole output for nothing.
        auto out = (items.size() == 1 ? items.front().unsqueeze(0) : at::stack(items)).reshape(shape);
        if (bias) {
            std::vector<std::int64_t> view(shape.size(), 1);
            view[1] = weight.size(0);
            out.add_(bias->reshape(view));
        }
        c.addWork(2.0 * outputs * inner);
        c.output(out);
        return;
    }
    // One filter of one channel for every input channel. Negative pads, which crop the input, are
    // left to the general route, because padSpatial knows how to apply them.
    if (spatial == 1 && groups == x.size(1) && weight.size(0) == groups && weight.size(1) == 1 && strides[0] == 1 &&
        dilations[0] == 1 && extents[0] > 0 && padding.before[0] >= 0 && padding.after[0] >= 0) {
        // A depthwise 1-D convolution (a conformer's): each channel's taps
        // run along its positions in vector lanes, a channel a piece.
        // libtorch's kernel spent most of its time setting up for so
        // little arithmetic.
        const auto input = x.contiguous();
        const auto taps = weight.reshape({groups, kernel[0]}).contiguous();
        const std::int64_t items = x.size(0), length = extents[0], width = input.size(2), k = kernel[0];
        auto out = at::empty({items, groups, length}, x.options());
        // Without a bias the tensor stays undefined and the kernel gets a null pointer below.
        const at::Tensor biasValues = bias ? bias->reshape({groups}).contiguous() : at::Tensor();
        const float* in = input.data_ptr<float>();
        const float* w = taps.data_ptr<float>();
        const float* b = biasValues.defined() ? biasValues.data_ptr<float>() : nullptr;
        float* o = out.data_ptr<float>();
        // Each channel of each item is one unit. The grain gathers enough of them for about 2^14
        // multiplications: 150 positions with 31 taps are 4650, so three channels make a piece.
        splitWork(items * groups, std::max<std::int64_t>(1, (std::int64_t{1} << 14) / std::max<std::int64_t>(length * k, 1)),
                  [&](std::int64_t begin, std::int64_t end) {
                      depthwiseRows(in, begin, end, groups, width, padding.before[0], padding.after[0], w, k, b, o);
                  });
        c.addWork(2.0 * static_cast<double>(out.numel()) * static_cast<double>(k));
        c.output(out);
        return;
    }
    // The padding has been applied already, so the call is given zeros. The library's own argument
    // is one number for both ends of a dimension and could not express an uneven pad.
    const auto out = at::convolution(padded(), weight, bias, strides, std::vector<std::int64_t>(spatial, 0), dilations,
                                     false, std::vector<std::int64_t>(spatial, 0), groups);
    c.addWork(2.0 * static_cast<double>(out.numel()) * static_cast<double>(weight[0].numel()));
    c.output(out);
}

// Computes the complete transposed convolution without padding first, then cuts each spatial
// dimension to the extent asked for. That handles uneven pads and explicit output shapes with one
// mechanism.
void kConvTranspose(KernelContext& c) {
    const auto x = asFloat(c.tensor("x"));
    const auto weight = asFloat(c.tensor("weight"));
    if (x.dim() < 3 || x.dim() > 5 || weight.dim() != x.dim()) kernelFail("needs 1 to 3 spatial dimensions");
    const std::size_t spatial = static_cast<std::size_t>(x.dim() - 2);
    const std::vector<std::int64_t> kernel(weight.sizes().begin() + 2, weight.sizes().end());
    const auto strides = spatialParameter(c, "strides", spatial, 1);
    const auto dilations = spatialParameter(c, "dilations", spatial, 1);
    const std::int64_t groups = c.integer("groups", 1);
    // The weight's leading dimension is the input's channels here, the other way round from an
    // ordinary convolution.
    if (groups < 1 || weight.size(0) != x.size(1)) kernelFail("has a weight of other channels than its input");
    c10::optional<at::Tensor> bias;
    if (auto b = c.optionalTensor("bias")) bias = asFloat(*b);
    auto full = at::convolution(x, weight, bias, strides, std::vector<std::int64_t>(spatial, 0), dilations, true,
                                std::vector<std::int64_t>(spatial, 0), groups);
    // Each input value is spread over one kernel of every output channel in its group, so the work
    // follows the input's size and not the output's.
    c.addWork(2.0 * static_cast<double>(x.numel()) * static_cast<double>(weight[0].numel()));
    const std::string type = c.text("pad_type", std::string("valid"));
    std::vector<std::int64_t> target(spatial), before(spatial, 0);
    const auto pad = c.optionalIntegers("pad").value_or(std::vector<std::int64_t>(spatial * 2, 0));
    if (pad.size() != spatial * 2) kernelFail("has a pad of another length than its spatial dimensions");
    const auto outputShape = c.optionalIntegers("output_shape");
    // The full length is (in - 1) * stride + dilation * (kernel - 1) + 1: 5 inputs, stride 2 and
    // kernel 3 give 11. "Same" wants 5 * 2 = 10 and drops the odd one at the end, while a pad of 1
    // and 1 keeps 9 starting at 1.
    for (std::size_t d = 0; d < spatial; ++d) {
        const std::int64_t length = full.size(static_cast<std::int64_t>(d) + 2);
        if (outputShape && outputShape->size() >= spatial) {
            // Read from the end, so the shape may be given with or without the batch and channel
            // extents in front.
            target[d] = (*outputShape)[outputShape->size() - spatial + d];
            before[d] = type == "custom" ? pad[2 * d] : 0;
        } else if (type == "same" || type == "same_lower") {
            target[d] = x.size(static_cast<std::int64_t>(d) + 2) * strides[d];
            const std::int64_t total = std::max<std::int64_t>(0, length - target[d]);
            before[d] = type == "same" ? total / 2 : total - total / 2;
        } else {
            before[d] = pad[2 * d];
            target[d] = length - pad[2 * d] - pad[2 * d + 1];
        }
        if (target[d] < 0 || before[d] < 0) kernelFail("has padding larger than its output");
    }
    for (std::size_t d = 0; d < spatial; ++d) {
        const auto dim = static_cast<std::int64_t>(d) + 2;
        // What is left of the full result after the start is cut away. If the target is longer
        // than that, the missing positions at the end are filled with zeros: 11 available for a
        // target of 12 adds one.
        const std::int64_t available = full.size(dim) - before[d];
        if (available >= target[d]) {
            full = full.narrow(dim, before[d], target[d]);
        } else {
            auto shape = sizesOf(full);
            shape[static_cast<std::size_t>(dim)] = target[d] - std::max<std::int64_t>(available, 0);
            std::vector<at::Tensor> parts{full.narrow(dim, before[d], std::max<std::int64_t>(available, 0)),
                                          at::zeros(shape, full.options())};
            full = at::cat(parts, dim);
        }
    }
    c.output(full);
}

// ---- pooling ----------------------------------------------------------------------

template <int Kind>  // 0 average, 1 max, 2 l2
void pool(KernelContext& c) {
    // KIND is fixed by the table: 0 averages, 1 takes the maximum, 2 the root of the sum of
    // squares. Padding is put into the input explicitly, so uneven pads work and the library pools
    // with none of its own.
    const auto x = asFloat(c.tensor("x"));
    if (x.dim() < 3 || x.dim() > 5) kernelFail("needs 1 to 3 spatial dimensions");
    const std::size_t spatial = static_cast<std::size_t>(x.dim() - 2);
    const auto kernel = spatialParameter(c, "kernel_sizes", spatial, 1);
    const auto strides = spatialParameter(c, "strides", spatial, 1);
    const bool ceil = c.flag("ceil_mode", false);
    const auto padding = convolutionPadding(c, x, kernel, strides, std::vector<std::int64_t>(spatial, 1));
    const std::vector<std::int64_t> zero(spatial, 0);
    // Averages times the window's size give sums, which the average and the l2 form both start
    // from.
    const double windowSize = static_cast<double>(product(kernel));
    const auto averagePool = [&](const at::Tensor& t) {
        if (spatial == 1) return at::avg_pool1d(t, kernel, strides, zero, ceil, true);
        if (spatial == 2) return at::avg_pool2d(t, kernel, strides, zero, ceil, true);
        return at::avg_pool3d(t, kernel, strides, zero, ceil, true);
    };
    if (Kind == 1) {
        // Filled with minus infinity, so a padded position cannot win over a real value. Zeros
        // would replace the maximum wherever a window at the edge holds only negative numbers.
        const auto padded = padSpatial(x, padding, -std::numeric_limits<double>::infinity());
        if (spatial == 1) c.output(at::max_pool1d(padded, kernel, strides, zero, {1}, ceil));
        else if (spatial == 2) c.output(at::max_pool2d(padded, kernel, strides, zero, {1, 1}, ceil));
        else c.output(at::max_pool3d(padded, kernel, strides, zero, {1, 1, 1}, ceil));
        return;
    }
    if (Kind == 2) {
        // The average of the squares times the window is their sum: a window holding 3 and 4 gives
        // sqrt(25) = 5.
        c.output(at::sqrt(averagePool(padSpatial(x * x, padding, 0.0)) * windowSize));
        return;
    }
    const auto sums = averagePool(padSpatial(x, padding, 0.0)) * windowSize;
    if (c.flag("exclude_padding_from_average", false)) {
        // Pooling a plane of ones, padded with zeros, counts the real elements under each window.
        // A window of 3 with one padded position counts 2, and the sum is then divided by 2. One
        // channel is enough, as it broadcasts over the others.
        auto ones = at::ones_like(x.select(1, 0).unsqueeze(1));
        const auto counts = averagePool(padSpatial(ones, padding, 0.0)) * windowSize;
        c.output(sums / counts);
    } else {
        c.output(sums / windowSize);
    }
}

// ---- normalization --------------------------------------------------------------

// Row kernels split over the threads in pieces of at least this many
// values: a smaller piece costs more to hand over than it saves (a
// conformer window's layer_norm of 150 rows of 512 took longer split in
// three than on one thread).
constexpr std::int64_t kRowsPiece = std::int64_t{1} << 17;

// Normalises over the given axes, or over all of them when none are given, then applies gamma and
// beta. When the axes are the last ones the input is a stack of rows for the split row kernel;
// other sets of axes go through general tensor operations with the same formula.
void kLayerNorm(KernelContext& c) {
    const auto x = asFloat(c.tensor("x"));
    const std::int64_t rank = x.dim();
    std::vector<std::int64_t> axes;
    if (c.has("axes")) axes = normalizeAxes(c.integers("axes"), rank);
    else
        for (std::int64_t d = 0; d < rank; ++d) axes.push_back(d);
    const double epsilon = c.number("epsilon", 1e-5);
    auto gamma = c.optionalTensor("gamma");
    auto beta = c.optionalTensor("beta");
    // True when the axes are exactly the last ones: {2, 3} in rank 4 compares with 4 - 2 and 4 -
    // 1. This needs them sorted and without repeats, as normalizeAxes leaves them.
    bool trailing = !axes.empty();
    for (std::size_t i = 0; i < axes.size(); ++i)
        trailing = trailing && axes[i] == rank - static_cast<std::int64_t>(axes.size() - i);
    std::vector<std::int64_t> normalized;
    for (const auto axis : axes) normalized.push_back(x.size(axis));
    if (trailing) {
        c10::optional<at::Tensor> g, b;
        if (gamma) g = asFloat(*gamma).reshape(normalized).contiguous();
        if (beta) b = asFloat(*beta).reshape(normalized).contiguous();
        const std::int64_t n = product(normalized);
        // Empty input has no rows to count, and N of 0 would be divided by twice below.
        if (n == 0 || x.numel() == 0) {
            c.output(at::layer_norm(x, normalized, g, b, epsilon));
            return;
        }
        // Rows of our own kernel, split over the threads: libtorch's runs
        // on one thread where the interpreter splits the work, and over a
        // piece of the rows it sums otherwise than over all of them.
        const auto input = x.contiguous();
        auto out = at::empty(input.sizes(), input.options());
        const float* in = input.data_ptr<float>();
        const float* gp = g ? g->data_ptr<float>() : nullptr;
        const float* bp = b ? b->data_ptr<float>() : nullptr;
        float* o = out.data_ptr<float>();
        const std::int64_t rows = input.numel() / n;
        const auto eps = static_cast<float>(epsilon);
        // For rows of 512 values a piece holds at least 256 rows, so 150 rows run whole on the
        // caller.
        splitWork(rows, std::max<std::int64_t>(1, kRowsPiece / n), [&](std::int64_t begin, std::int64_t end) {
            layerNormRows(in + begin * n, end - begin, n, gp, bp, eps, o + begin * n);
        });
        c.output(out);
        return;
    }
    const auto mean = x.mean(axes, true);
    // The variance divides by the number of elements, not by one less, and the epsilon is added to
    // it under the root. A constant slice then gives 0 and not a division by zero.
    const auto variance = (x - mean).pow(2).mean(axes, true);
    auto out = (x - mean) / at::sqrt(variance + epsilon);
    // Gamma and beta keep their extents on the normalised axes and have 1 elsewhere: axis 1 of [8,
    // 64, 10] gives [1, 64, 1].
    std::vector<std::int64_t> shape(static_cast<std::size_t>(rank), 1);
    for (const auto axis : axes) shape[static_cast<std::size_t>(axis)] = x.size(axis);
    if (gamma) out = out * asFloat(*gamma).reshape(shape);
    if (beta) out = out + asFloat(*beta).reshape(shape);
    c.output(out);
}

void kBatchNorm(KernelContext& c) {
    const auto x = asFloat(c.tensor("x"));
    if (x.dim() < 2) kernelFail("needs a channel dimension");
    const auto mean = asFloat(c.tensor("mean")).reshape({-1});
    const auto variance = asFloat(c.tensor("variance")).reshape({-1});
    c10::optional<at::Tensor> gamma, beta;
    if (auto g = c.optionalTensor("gamma")) gamma = asFloat(*g).reshape({-1});
    if (auto b = c.optionalTensor("beta")) beta = asFloat(*b).reshape({-1});
    // The first flag turns training off, so the stored mean and variance are used and nothing is
    // updated; the momentum of 0 then has no effect.
    c.output(at::batch_norm(x, gamma, beta, mean, variance, false, 0.0, c.number("epsilon", 1e-5), false));
}

// Normalises each channel of each item by its own mean and variance over the spatial dimensions,
// in contrast to kBatchNorm, which is handed both. Gamma and beta have one value per channel.
void kInstanceNorm(KernelContext& c) {
    const auto x = asFloat(c.tensor("x"));
    if (x.dim() < 3) kernelFail("needs spatial dimensions");
    std::vector<std::int64_t> axes;
    for (std::int64_t d = 2; d < x.dim(); ++d) axes.push_back(d);
    const auto mean = x.mean(axes, true);
    const auto variance = (x - mean).pow(2).mean(axes, true);
    auto out = (x - mean) / at::sqrt(variance + c.number("epsilon", 1e-5));
    if (auto g = c.optionalTensor("gamma")) out = out * channelShaped(*g, x);
    if (auto b = c.optionalTensor("beta")) out = out + channelShaped(*b, x);
    c.output(out);
}

void kL2Norm(KernelContext& c) {
    const auto x = asFloat(c.tensor("x"));
    std::vector<std::int64_t> axes;
    // The norm is taken over the last three dimensions together, or over all of them when there
    // are fewer. One norm therefore covers channels, height and width of an item.
    for (std::int64_t d = std::max<std::int64_t>(0, x.dim() - 3); d < x.dim(); ++d) axes.push_back(d);
    c.output(x / at::sqrt((x * x).sum(axes, true) + c.number("epsilon", 1e-6)));
}

void kLocalResponseNorm(KernelContext& c) {
    const auto x = asFloat(c.tensor("x"));
    if (x.dim() < 3) kernelFail("needs a channel dimension and a spatial one");
    const std::int64_t size = c.integer("size");
    if (size < 1) kernelFail("has a size below 1");
    const double alpha = c.number("alpha", 1e-4);
    const double beta = c.number("beta", 0.75);
    const double k = c.number("k", 1.0);
    // Sums of squares over SIZE neighbouring channels.
    auto squares = (x * x).reshape({x.size(0), 1, x.size(1), -1});
    // Channels now stand where the height would be. Padding size / 2 before and (size - 1) / 2
    // after keeps their number: a size of 5 pads 2 and 2, a size of 4 pads 2 and 1.
    squares = at::constant_pad_nd(squares, {0, 0, size / 2, (size - 1) / 2}, 0.0);
    // The average over a window of SIZE channels by one position, times SIZE, is the sum.
    auto sums = at::avg_pool2d(squares, {size, 1}, {1, 1}) * static_cast<double>(size);
    sums = sums.reshape(x.sizes());
    c.output(x / at::pow(k + alpha / static_cast<double>(size) * sums, beta));
}

// ---- reductions -----------------------------------------------------------------

std::vector<std::int64_t> reductionAxes(KernelContext& c, const at::Tensor& x) {
    // Absent axes and an empty list mean the same thing, a reduction over everything.
    std::vector<std::int64_t> axes;
    if (c.has("axes")) axes = normalizeAxes(c.integers("axes"), x.dim());
    if (axes.empty())
        for (std::int64_t d = 0; d < x.dim(); ++d) axes.push_back(d);
    return axes;
}

template <int Kind>
void reduce(KernelContext& c) {
    auto x = c.tensor("x");
    const auto axes = reductionAxes(c, x);
    const bool keep = c.flag("keep_dims", false);
    // Sums and products of whole numbers are taken in int64, so that a long int32 tensor does not
    // wrap on the way.
    const bool integral = x.scalar_type() != at::kFloat;
    at::Tensor out;
    if (x.dim() == 0) {
        out = x;
    } else {
        switch (Kind) {
            case 0: out = integral ? x.to(at::kLong).sum(axes, keep) : x.sum(axes, keep); break;
            case 1: out = asFloat(x).mean(axes, keep); break;
            case 2: out = at::amax(x, axes, keep); break;
            case 3: out = at::amin(x, axes, keep); break;
            case 4: {
                out = integral ? x.to(at::kLong) : x;
                // The library's product takes one axis at a time. Going from the last to the first
                // keeps the remaining axis numbers right while dimensions disappear.
                for (auto it = axes.rbegin(); it != axes.rend(); ++it) out = out.prod(*it, keep);
                break;
            }
            case 5: out = (asFloat(x) * asFloat(x)).sum(axes, keep); break;
            case 6: out = at::abs(asFloat(x)).sum(axes, keep); break;
            case 7: out = at::sqrt((asFloat(x) * asFloat(x)).sum(axes, keep)); break;
            // The logarithm of the plain sum. The next case sums exponentials, and uses the
            // library's function for it because exp alone would overflow float32 from about 89
            // upwards.
            case 8: out = at::log(asFloat(x).sum(axes, keep)); break;
            case 9: out = at::logsumexp(asFloat(x), axes, keep); break;
        }
    }
    c.output(out);
}

template <bool Max>
void argReduce(KernelContext& c) {
    const auto x = c.tensor("x");
    // A scalar has one element, at position 0, and no axis to normalise.
    if (x.dim() == 0) {
        c.output(at::zeros({}, at::kInt));
        return;
    }
    const std::int64_t axis = normalizeAxis(c.integer("axis", -1), x.dim());
    const bool keep = c.flag("keep_dims", false);
    c.output(Max ? at::argmax(x, axis, keep) : at::argmin(x, axis, keep));
}

// ---- shapes and movement --------------------------------------------------------

void kReshape(KernelContext& c) {
    const auto x = c.tensor("x");
    auto shape = c.integers("shape");
    const std::int64_t rank = x.dim();
    const std::int64_t k = static_cast<std::int64_t>(shape.size());
    int inferred = -1;
    for (std::int64_t i = 0; i < k; ++i) {
        auto& extent = shape[static_cast<std::size_t>(i)];
        if (extent == 0) {
            // From opset 17 a 0 takes the extent at the same place counted from the right: [2, 3,
            // 4] with the shape [6, 0] becomes [6, 4]. Before that it takes the extent at the same
            // index, which makes sense only for equal ranks.
            if (c.opset() >= 17) {
                const std::int64_t source = rank - k + i;
                extent = source >= 0 ? x.size(source) : 1;
            } else {
                if (k != rank) kernelFail("has a 0 in its shape for another rank");
                extent = x.size(i);
            }
        } else if (extent == -1) {
            if (inferred >= 0) kernelFail("has two -1 in its shape");
            inferred = static_cast<int>(i);
        } else if (extent < 0) {
            kernelFail("has a negative size in its shape");
        }
    }
    if (inferred >= 0) {
        // The -1 is what the other extents leave over: 24 elements with [2, -1, 3] give 4. If the
        // others multiply to 0 there is no single answer, so that is refused before the division.
        std::int64_t known = 1;
        for (std::int64_t i = 0; i < k; ++i)
            if (i != inferred) known *= shape[static_cast<std::size_t>(i)];
        if (known == 0 || x.numel() % known != 0) kernelFail("cannot infer the -1 of its shape");
        shape[static_cast<std::size_t>(inferred)] = x.numel() / known;
    }
    // Checked here so that the kernel words the refusal itself, before the library would throw an
    // error of its own kind.
    if (product(shape) != x.numel()) kernelFail("asks another number of elements than its input holds");
    c.output(x.reshape(shape));
}

void kExpandDims(KernelContext& c) {
    auto x = c.tensor("x");
    const auto axes = c.integers("axes");
    // The axes refer to the result, so the rank they are checked against includes the new ones.
    // Inserting in ascending order puts each at its final place: [3, 4] with axes {0, 2} gives [1,
    // 3, 1, 4].
    const std::int64_t rank = x.dim() + static_cast<std::int64_t>(axes.size());
    auto normalized = normalizeAxes(axes, rank);
    // normalizeAxes drops repeats, so a shorter list reveals one, including a pair such as -1 and
    // the last axis.
    if (normalized.size() != axes.size()) kernelFail("repeats an axis");
    for (const auto axis : normalized) x = x.unsqueeze(axis);
    c.output(x);
}

void kSqueeze(KernelContext& c) {
    auto x = c.tensor("x");
    if (!c.has("axes")) {
        c.output(x.squeeze());
        return;
    }
    auto axes = normalizeAxes(c.integers("axes"), x.dim());
    // From the last axis to the first, so that removing one does not renumber those still to come.
    // A named axis whose extent is not 1 is left in place.
    for (auto it = axes.rbegin(); it != axes.rend(); ++it)
        if (x.size(*it) == 1) x = x.squeeze(*it);
    c.output(x);
}

void kTranspose(KernelContext& c) {
    const auto x = c.tensor("x");
    const auto perm = c.integers("perm");
    if (static_cast<std::int64_t>(perm.size()) != x.dim()) kernelFail("has a permutation of another rank");
    std::vector<std::int64_t> normalized;
    for (const auto p : perm) normalized.push_back(normalizeAxis(p, x.dim()));
    // Sorted, a permutation must read 0, 1, 2 and so on; a repeated axis breaks the sequence.
    auto sorted = normalized;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < sorted.size(); ++i)
        if (sorted[i] != static_cast<std::int64_t>(i)) kernelFail("has no permutation");
    // Only the strides change and no numbers move. Later kernels may therefore meet strided
    // memory, which is why many of them ask for a contiguous tensor first.
    c.output(x.permute(normalized));
}

void kConcat(KernelContext& c) {
    auto values = c.tensors("values");
    const std::int64_t rank = values.front().dim();
    const std::int64_t axis = normalizeAxis(c.integer("axis"), rank);
    // One float tensor makes them all float32, since the joined result can have only one type.
    bool anyFloat = false;
    for (const auto& v : values) anyFloat = anyFloat || v.scalar_type() == at::kFloat;
    for (auto& v : values) {
        if (v.dim() != rank) kernelFail("joins tensors of different ranks");
        if (anyFloat) v = asFloat(v);
    }
    if (c.flag("interleave", false)) {
        // Interleaving takes one slice from each input in turn: {1, 2, 3} and {4, 5, 6} give 1, 4,
        // 2, 5, 3, 6. Stacking needs equal shapes, which plain joining does not.
        c.output(at::stack(values, axis + 1).flatten(axis, axis + 1));
        return;
    }
    c.output(at::cat(values, axis));
}

// The parts come from explicit sizes or from an even division, and must match the number of
// results and fill the axis exactly. Each result is a view into X where no conversion is needed,
// so splitting copies nothing.
void kSplit(KernelContext& c) {
    const auto x = c.tensor("x");
    const std::int64_t axis = normalizeAxis(c.integer("axis"), x.dim());
    const std::size_t parts = c.outputCount();
    std::vector<std::int64_t> sizes;
    if (c.has("split_sizes")) {
        sizes = c.integers("split_sizes");
    } else {
        const std::int64_t count = c.integer("num_splits", static_cast<std::int64_t>(parts));
        if (count < 1 || x.size(axis) % count != 0) kernelFail("cannot split its axis into equal parts");
        sizes.assign(static_cast<std::size_t>(count), x.size(axis) / count);
    }
    if (sizes.size() != parts) kernelFail("has another number of parts than results");
    std::int64_t sum = 0;
    for (const auto s : sizes) {
        if (s < 0) kernelFail("has a negative part size");
        sum += s;
    }
    if (sum != x.size(axis)) kernelFail("has part sizes that do not add up to its axis");
    std::int64_t start = 0;
    for (std::size_t i = 0; i < parts; ++i) {
        c.output(x.narrow(axis, start, sizes[i]), i);
        start += sizes[i];
    }
}

void kStack(KernelContext& c) {
    auto values = c.tensors("values");
    // The new axis is counted in the result, which has one dimension more than the inputs: -1 puts
    // it last.
    const std::int64_t axis = normalizeAxis(c.integer("axis"), values.front().dim() + 1);
    c.output(at::stack(values, axis));
}

// One dimension's slice: begin, length of the result and step, Python's
// rules (negative indices count from the end, out-of-range clamped).
struct DimSlice {
    std::int64_t begin = 0, length = 0, step = 1;
    bool squeeze = false;
};

// Works out begin, length and step for each dimension from the operation's lists and masks.
// kSliceByIndex and kSliceUpdate share it, so that reading and writing select the same elements. A
// mask replaces the given bound by the end of the dimension.
std::vector<DimSlice> sliceRanges(KernelContext& c, const at::Tensor& x) {
    const std::int64_t rank = x.dim();
    const auto begin = c.integers("begin");
    const auto end = c.integers("end");
    const auto stride =
        c.optionalIntegers("stride").value_or(std::vector<std::int64_t>(static_cast<std::size_t>(rank), 1));
    const auto flags = [&](std::string_view name) {
        std::vector<bool> out(static_cast<std::size_t>(rank), false);
        if (c.has(name)) {
            const auto values = c.integers(name);
            if (static_cast<std::int64_t>(values.size()) != rank) kernelFail("has a mask of another rank");
            for (std::size_t i = 0; i < values.size(); ++i) out[i] = values[i] != 0;
        }
        return out;
    };
    const auto beginMask = flags("begin_mask");
    const auto endMask = flags("end_mask");
    const auto squeezeMask = flags("squeeze_mask");
    if (static_cast<std::int64_t>(begin.size()) != rank || static_cast<std::int64_t>(end.size()) != rank ||
        static_cast<std::int64_t>(stride.size()) != rank)
        kernelFail("has begin, end or stride of another rank than its input");
    std::vector<DimSlice> slices(static_cast<std::size_t>(rank));
    for (std::int64_t d = 0; d < rank; ++d) {
        const auto i = static_cast<std::size_t>(d);
        const std::int64_t size = x.size(d);
        const std::int64_t step = stride[i];
        if (step == 0) kernelFail("has a stride of 0");
        auto& slice = slices[i];
        slice.step = step;
        // A squeezed dimension takes one element, and its end and mask bits are not looked at. An
        // index outside is refused here, as clamping would silently pick another element.
        if (squeezeMask[i]) {
            std::int64_t index = begin[i] < 0 ? begin[i] + size : begin[i];
            if (index < 0 || index >= size) kernelFail("takes an element outside its input");
            slice.begin = index;
            slice.length = 1;
            slice.squeeze = true;
            continue;
        }
        std::int64_t start, stop;
        if (step > 0) {
            start = beginMask[i] ? 0 : begin[i];
            stop = endMask[i] ? size : end[i];
            if (start < 0) start += size;
            if (stop < 0) stop += size;
            start = std::clamp<std::int64_t>(start, 0, size);
            stop = std::clamp<std::int64_t>(stop, 0, size);
            // Rounded up, and 0 for an empty range: from 1 to 10 by 3 is (9 + 2) / 3 = 3 elements,
            // at 1, 4 and 7.
            slice.length = stop > start ? (stop - start + step - 1) / step : 0;
        } else {
            start = beginMask[i] ? size - 1 : begin[i];
            // Walking down, the position before the first element is -1, but a given -1 means the
            // last element. The mask therefore uses -size - 1, which the addition below turns into
            // -1, so that element 0 is included.
            stop = endMask[i] ? -size - 1 : end[i];
            if (start < 0) start += size;
            if (stop < 0) stop += size;
            start = std::clamp<std::int64_t>(start, -1, size - 1);
            stop = std::clamp<std::int64_t>(stop, -1, size - 1);
            // With 5 elements, both masks and a step of -2, start is 4 and stop is -1: (5 + 2 - 1)
            // / 2 = 3 elements, at 4, 2 and 0.
            slice.length = start > stop ? (start - stop + (-step) - 1) / (-step) : 0;
        }
        slice.begin = start;
    }
    return slices;
}

// The selected part of X; a view for positive steps.
at::Tensor applySlices(at::Tensor x, const std::vector<DimSlice>& slices, bool squeeze) {
    // From the last dimension to the first, so that squeezing one does not shift the numbers of
    // those still to be sliced.
    for (std::int64_t d = static_cast<std::int64_t>(slices.size()) - 1; d >= 0; --d) {
        const auto& s = slices[static_cast<std::size_t>(d)];
        if (s.length == 0) {
            x = x.narrow(d, 0, 0);
        } else if (s.step > 0) {
            // The end is put just after the last selected element, so the slice gives exactly
            // LENGTH of them whatever the step.
            x = x.slice(d, s.begin, s.begin + (s.length - 1) * s.step + 1, s.step);
        } else {
            const std::int64_t size = x.size(d);
            // The library's slices take only positive steps, so the dimension is reversed and
            // walked forwards. Element 4 of 5 becomes position 0, and a step of -2 then reads 4, 2
            // and 0. Reversing copies, so writing into this result would not reach X.
            const std::int64_t first = size - 1 - s.begin;
            x = x.flip(d).slice(d, first, first + (s.length - 1) * (-s.step) + 1, -s.step);
        }
        if (squeeze && s.squeeze) x = x.squeeze(d);
    }
    return x;
}

void kSliceByIndex(KernelContext& c) {
    // A float16 value (a weight, or a state read as stored) is sliced as it
    // is, and only the slice widened.
    const auto x = tensorKeepingHalf(c, "x");
    c.output(applySlices(x, sliceRanges(c, x), true));
}

void kSliceBySize(KernelContext& c) {
    auto x = c.tensor("x");
    const auto begin = c.integers("begin");
    const auto size = c.integers("size");
    if (static_cast<std::int64_t>(begin.size()) != x.dim() || static_cast<std::int64_t>(size.size()) != x.dim())
        kernelFail("has begin or size of another rank than its input");
    for (std::int64_t d = 0; d < x.dim(); ++d) {
        const auto i = static_cast<std::size_t>(d);
        std::int64_t start = begin[i] < 0 ? begin[i] + x.size(d) : begin[i];
        // A negative size means everything from the start to the end of the dimension. Unlike
        // slicing by index, a range that leaves the input is refused and not clamped.
        std::int64_t length = size[i] < 0 ? x.size(d) - start : size[i];
        if (start < 0 || length < 0 || start + length > x.size(d)) kernelFail("takes a slice outside its input");
        x = x.narrow(d, start, length);
    }
    c.output(x);
}

// Indices made safe: negative ones count from the end; with VALIDATE an
// index outside refuses the prediction, otherwise it is clamped.
at::Tensor safeIndices(const at::Tensor& indices, std::int64_t size, bool validate) {
    auto index = asIndex(indices);
    // In an axis of 5, -1 becomes 4. Unvalidated, 7 is then clamped to 4, and -7, still negative
    // at -2 after the addition, to 0.
    index = at::where(index < 0, index + size, index);
    if (validate && index.numel() > 0 &&
        (index.min().item<std::int64_t>() < 0 || index.max().item<std::int64_t>() >= size))
        kernelFail("has an index outside its input");
    // An empty axis has no element to clamp to; only an empty list of indices is acceptable there.
    if (size == 0) {
        if (index.numel() > 0) kernelFail("indexes an empty axis");
        return index;
    }
    return index.clamp(0, size - 1);
}

void kGather(KernelContext& c) {
    // A float16 table (an embedding) is read as stored: only the rows
    // gathered are widened, by the output.
    const auto x = tensorKeepingHalf(c, "x");
    const auto indices = c.tensor("indices");
    const std::int64_t axis = normalizeAxis(c.integer("axis", 0), x.dim());
    const std::int64_t batchDims = c.integer("batch_dims", 0);
    const bool validate = c.flag("validate_indices", false);
    // The batch dimensions must lie before the gathered axis and exist in the indices too.
    if (batchDims < 0 || batchDims > axis || batchDims > indices.dim()) kernelFail("has invalid batch_dims");
    const auto index = safeIndices(indices, x.size(axis), validate);
    if (batchDims == 0) {
        // The indices are flattened for one selection, and their shape then takes the place of the
        // axis: [100, 16] with indices [2, 3] on axis 0 gives [2, 3, 16].
        auto out = x.index_select(axis, index.reshape({-1}));
        std::vector<std::int64_t> shape(x.sizes().begin(), x.sizes().begin() + axis);
        shape.insert(shape.end(), index.sizes().begin(), index.sizes().end());
        shape.insert(shape.end(), x.sizes().begin() + axis + 1, x.sizes().end());
        c.output(out.reshape(shape));
        return;
    }
    const std::vector<std::int64_t> batch(x.sizes().begin(), x.sizes().begin() + batchDims);
    for (std::int64_t d = 0; d < batchDims; ++d)
        if (indices.size(d) != x.size(d)) kernelFail("has batch dimensions that differ");
    // The batch dimensions are folded into one, and each batch then makes its own selection with
    // its own indices. Their shape is put back after stacking.
    const std::int64_t count = product(batch);
    const auto xs = x.reshape([&] {
        std::vector<std::int64_t> s{count};
        s.insert(s.end(), x.sizes().begin() + batchDims, x.sizes().end());
        return s;
    }());
    const auto is = index.reshape([&] {
        std::vector<std::int64_t> s{count};
        s.insert(s.end(), index.sizes().begin() + batchDims, index.sizes().end());
        return s;
    }());
    std::vector<at::Tensor> parts;
    for (std::int64_t b = 0; b < count; ++b) {
        const auto xb = xs.select(0, b);
        const auto ib = is.select(0, b);
        const std::int64_t local = axis - batchDims;
        auto out = xb.index_select(local, ib.reshape({-1}));
        std::vector<std::int64_t> shape(xb.sizes().begin(), xb.sizes().begin() + local);
        shape.insert(shape.end(), ib.sizes().begin(), ib.sizes().end());
        shape.insert(shape.end(), xb.sizes().begin() + local + 1, xb.sizes().end());
        parts.push_back(out.reshape(shape));
    }
    auto stacked = at::stack(parts, 0);
    std::vector<std::int64_t> shape = batch;
    shape.insert(shape.end(), stacked.sizes().begin() + 1, stacked.sizes().end());
    c.output(stacked.reshape(shape));
}

// Picks element by element: the result has the shape of the indices, and each index replaces only
// the coordinate along the axis. kGather in contrast takes whole slices.
void kGatherAlongAxis(KernelContext& c) {
    const auto x = c.tensor("x");
    const std::int64_t axis = normalizeAxis(c.integer("axis", 0), x.dim());
    const auto index = safeIndices(c.tensor("indices"), x.size(axis), c.flag("validate_indices", false));
    if (index.dim() != x.dim()) kernelFail("has indices of another rank than its input");
    c.output(at::gather(x, axis, index));
}

// Linear positions into the first K dimensions of DATA for indices
// [..., K]; also checks them.
at::Tensor linearPositions(const at::Tensor& data, const at::Tensor& indices, std::int64_t from, bool validate) {
    const std::int64_t k = indices.size(-1);
    if (k > data.dim() - from) kernelFail("has index tuples longer than its input's rank");
    auto index = asIndex(indices);
    at::Tensor linear = at::zeros(index.sizes().slice(0, index.dim() - 1), index.options());
    for (std::int64_t j = 0; j < k; ++j) {
        const std::int64_t size = data.size(from + j);
        const auto part = safeIndices(index.select(-1, j), size, validate);
        // Builds the row-major position one coordinate at a time: the tuple (1, 2) in dimensions
        // [3, 4] gives 1 * 4 + 2 = 6. Each coordinate is clamped or checked in its own dimension
        // first, so a bad one cannot land in a neighbouring row.
        linear = linear * size + part;
    }
    return linear;
}

// Each tuple of K indices picks one slice. The batch and the indexed dimensions are folded into a
// single leading one, tuples become positions in it, and one selection fetches everything.
void kGatherNd(KernelContext& c) {
    const auto x = c.tensor("x");
    const auto indices = c.tensor("indices");
    const std::int64_t batchDims = c.integer("batch_dims", 0);
    const bool validate = c.flag("validate_indices", false);
    if (indices.dim() < 1 || batchDims < 0 || batchDims >= indices.dim() || batchDims > x.dim())
        kernelFail("has invalid indices or batch_dims");
    const std::int64_t k = indices.size(-1);
    if (batchDims + k > x.dim()) kernelFail("has index tuples longer than its input's rank");
    std::vector<std::int64_t> batch(x.sizes().begin(), x.sizes().begin() + batchDims);
    const std::int64_t count = product(batch);
    std::int64_t inner = 1;
    for (std::int64_t d = batchDims; d < batchDims + k; ++d) inner *= x.size(d);
    std::vector<std::int64_t> rest(x.sizes().begin() + batchDims + k, x.sizes().end());
    std::vector<std::int64_t> flatShape{count * inner};
    flatShape.insert(flatShape.end(), rest.begin(), rest.end());
    const auto flat = x.reshape(flatShape);
    auto linear = linearPositions(x, indices, batchDims, validate);  // [batch..., n...]
    // Each batch starts INNER rows after the one before. With x [2, 5, 3], one batch dimension and
    // tuples of one index, index 2 in batch 1 is row 7 of 10.
    auto offsets = at::arange(count, linear.options()) * inner;
    std::vector<std::int64_t> offsetShape = batch;
    // Extents of 1 after the batch dimensions let each batch's offset spread over all of its
    // tuples.
    offsetShape.resize(static_cast<std::size_t>(linear.dim()), 1);
    linear = linear + offsets.reshape(offsetShape);
    auto out = flat.index_select(0, linear.reshape({-1}));
    std::vector<std::int64_t> shape(indices.sizes().begin(), indices.sizes().end() - 1);
    shape.insert(shape.end(), rest.begin(), rest.end());
    c.output(out.reshape(shape));
}

// Applies MODE of updates at INDEX along dimension 0 of a copy of DATA.
at::Tensor scatterRows(const at::Tensor& data, const at::Tensor& index, const at::Tensor& updates,
                       const std::string& mode) {
    // Works on a copy, because the input value may still be read by other operations or share a
    // weight's memory. Updates are brought to the data's type first.
    auto out = data.clone();
    auto values = updates.to(data.scalar_type());
    if (mode == "update") return out.index_copy_(0, index, values);
    if (mode == "add") return out.index_add_(0, index, values);
    // Subtraction adds the negated updates, so several updates of one index accumulate just as
    // they do for "add".
    if (mode == "sub") return out.index_add_(0, index, -values);
    if (mode == "mul") return out.index_reduce_(0, index, values, "prod");
    if (mode == "div") return out.index_reduce_(0, index, 1 / asFloat(values), "prod");
    if (mode == "max") return out.index_reduce_(0, index, values, "amax");
    if (mode == "min") return out.index_reduce_(0, index, values, "amin");
    kernelFail("has an unknown mode " + mode);
}

void kScatter(KernelContext& c) {
    const auto data = c.tensor("data");
    const std::int64_t axis = normalizeAxis(c.integer("axis", 0), data.dim());
    const auto index =
        safeIndices(c.tensor("indices"), data.size(axis), c.flag("validate_indices", false)).reshape({-1});
    const auto updates = c.tensor("updates");
    const std::string mode = c.text("mode", std::string("add"));
    // The axis is brought to the front for data and updates alike, the rows there are updated, and
    // the axis goes back at the end. One row-wise routine then serves every axis.
    auto moved = data.movedim(axis, 0);
    auto movedUpdates = updates.movedim(axis, 0);
    if (movedUpdates.size(0) != index.size(0)) kernelFail("has updates of another count than its indices");
    c.output(scatterRows(moved, index, movedUpdates.reshape(moved.sizes().vec().size() == 0 ? std::vector<std::int64_t>{} : [&] {
        auto s = moved.sizes().vec();
        s[0] = index.size(0);
        return s;
    }()), mode).movedim(0, axis));
}

// The element-wise counterpart of kScatter: the indices have an entry for each update and replace
// only the coordinate along the axis. The library's out-of-place forms leave the input untouched.
void kScatterAlongAxis(KernelContext& c) {
    const auto data = c.tensor("data");
    const std::int64_t axis = normalizeAxis(c.integer("axis", 0), data.dim());
    const auto index = safeIndices(c.tensor("indices"), data.size(axis), c.flag("validate_indices", false));
    const auto updates = c.tensor("updates").to(data.scalar_type());
    const std::string mode = c.text("mode", std::string("add"));
    if (mode == "update") c.output(data.scatter(axis, index, updates));
    else if (mode == "add") c.output(data.scatter_add(axis, index, updates));
    else if (mode == "sub") c.output(data.scatter_add(axis, index, -updates));
    else if (mode == "mul") c.output(data.scatter_reduce(axis, index, updates, "prod"));
    else if (mode == "div") c.output(asFloat(data).scatter_reduce(axis, index, 1 / asFloat(updates), "prod"));
    else if (mode == "max") c.output(data.scatter_reduce(axis, index, updates, "amax"));
    else if (mode == "min") c.output(data.scatter_reduce(axis, index, updates, "amin"));
    else kernelFail("has an unknown mode " + mode);
}

void kScatterNd(KernelContext& c) {
    const auto data = c.tensor("data");
    const auto indices = c.tensor("indices");
    if (indices.dim() < 1) kernelFail("needs index tuples");
    const std::int64_t k = indices.size(-1);
    // Tuples become row numbers once the first K dimensions are folded into one: data [3, 4, 5]
    // with tuples of two becomes 12 rows of 5, and each update is one such row.
    const auto linear = linearPositions(data, indices, 0, c.flag("validate_indices", false)).reshape({-1});
    std::int64_t inner = 1;
    for (std::int64_t d = 0; d < k; ++d) inner *= data.size(d);
    std::vector<std::int64_t> rows{inner};
    rows.insert(rows.end(), data.sizes().begin() + k, data.sizes().end());
    std::vector<std::int64_t> updateRows{linear.size(0)};
    updateRows.insert(updateRows.end(), data.sizes().begin() + k, data.sizes().end());
    const auto updates = c.tensor("updates");
    // Compared by element count, so updates may come in any shape that holds the right number;
    // they are reshaped to rows afterwards.
    if (updates.numel() != product(updateRows)) kernelFail("has updates of another size than its indices select");
    const auto out =
        scatterRows(data.reshape(rows), linear, updates.reshape(updateRows), c.text("mode", std::string("add")));
    c.output(out.reshape(data.sizes()));
}

void kTile(KernelContext& c) {
    const auto x = c.tensor("x");
    const auto reps = c.integers("reps");
    if (static_cast<std::int64_t>(reps.size()) != x.dim()) kernelFail("has reps of another rank than its input");
    std::vector<std::int64_t> shape;
    for (std::int64_t d = 0; d < x.dim(); ++d) shape.push_back(x.size(d) * reps[static_cast<std::size_t>(d)]);
    // Called for its check alone, before repeat() asks for the memory.
    createdShape(shape);
    c.output(x.repeat(reps));
}

void kPad(KernelContext& c) {
    auto x = c.tensor("x");
    const auto pad = c.integers("pad");
    if (pad.size() % 2 || static_cast<std::int64_t>(pad.size() / 2) > x.dim()) kernelFail("has an invalid pad");
    // The pad covers the last N dimensions in their own order: [1, 1, 0, 2] on [2, 3, 4] gives [2,
    // 5, 6]. The size is checked before anything is allocated.
    const std::int64_t n = static_cast<std::int64_t>(pad.size() / 2);
    const std::string mode = c.text("mode", std::string("constant"));
    std::vector<std::int64_t> shape = sizesOf(x);
    for (std::int64_t i = 0; i < n; ++i)
        shape[static_cast<std::size_t>(x.dim() - n + i)] += pad[2 * i] + pad[2 * i + 1];
    createdShape(shape);
    if (mode == "constant") {
        std::vector<std::int64_t> atenPad;
        // The library wants the pairs from the last dimension backwards, so their order is turned
        // round while each pair keeps its own.
        for (std::int64_t i = n - 1; i >= 0; --i) {
            atenPad.push_back(pad[static_cast<std::size_t>(2 * i)]);
            atenPad.push_back(pad[static_cast<std::size_t>(2 * i + 1)]);
        }
        c.output(at::constant_pad_nd(x, atenPad, c.number("constant_val", 0.0)));
        return;
    }
    if (mode != "reflect" && mode != "replicate") kernelFail("has an unknown pad mode " + mode);
    x = asFloat(x);
    // Both modes pad each dimension on its own.
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t before = pad[static_cast<std::size_t>(2 * i)];
        const std::int64_t after = pad[static_cast<std::size_t>(2 * i + 1)];
        if (before == 0 && after == 0) continue;
        if (before < 0 || after < 0) kernelFail("has a negative pad");
        const std::int64_t dim = x.dim() - n + i;
        // A reflection does not repeat the edge element, so it can reach at most size - 1 back:
        // {1, 2, 3} padded by 2 in front is 3, 2, 1, 2, 3.
        if (mode == "reflect" && (before >= x.size(dim) || after >= x.size(dim)))
            kernelFail("reflects more than its input holds");
        // The library function pads only the last of three dimensions. The one wanted is moved
        // there and the others are folded together, and both steps are undone afterwards.
        auto moved = x.movedim(dim, -1);
        const auto movedShape = sizesOf(moved);
        auto flat = moved.reshape({1, -1, movedShape.back()});
        flat = mode == "reflect" ? at::reflection_pad1d(flat, {before, after})
                                 : at::replication_pad1d(flat, {before, after});
        auto newShape = movedShape;
        newShape.back() = flat.size(-1);
        x = flat.reshape(newShape).movedim(-1, dim);
    }
    c.output(x);
}

void kShape(KernelContext& c) {
    const auto x = c.tensor("x");
    c.output(at::tensor(sizesOf(x), at::kLong).to(at::kInt));
}

// Dimensions before the axis become the rows and the rest the columns: [2, 3, 4] gives [2, 12] for
// axis 1 and [24, 1] for axis 3, which is allowed although it is one past the last.
void kFlatten2d(KernelContext& c) {
    const auto x = c.tensor("x");
    const std::int64_t axis = c.integer("axis", 1);
    const std::int64_t a = axis < 0 ? axis + x.dim() : axis;
    if (a < 0 || a > x.dim()) kernelFail("has an axis outside its input");
    std::int64_t first = 1;
    for (std::int64_t d = 0; d < a; ++d) first *= x.size(d);
    // The second extent is computed and not left to a -1, which cannot be inferred when the tensor
    // is empty.
    c.output(x.reshape({first, first == 0 ? 0 : x.numel() / std::max<std::int64_t>(first, 1)}));
}

void kReverse(KernelContext& c) {
    const auto x = c.tensor("x");
    std::vector<std::int64_t> axes;
    if (c.has("axes")) axes = normalizeAxes(c.integers("axes"), x.dim());
    else
        for (std::int64_t d = 0; d < x.dim(); ++d) axes.push_back(d);
    c.output(axes.empty() ? x : x.flip(axes));
}

void kReverseSequence(KernelContext& c) {
    const auto x = c.tensor("x");
    const auto lengths = c.integers("lengths");
    const std::int64_t seqAxis = normalizeAxis(c.integer("seq_axis", 0), x.dim());
    const std::int64_t batchAxis = normalizeAxis(c.integer("batch_axis", 0), x.dim());
    if (seqAxis == batchAxis) kernelFail("has the same sequence and batch axis");
    if (static_cast<std::int64_t>(lengths.size()) != x.size(batchAxis))
        kernelFail("has lengths of another count than its batch");
    // The output starts as a copy, so what lies beyond each sequence's length stays where it was:
    // 1, 2, 3, 4 with a length of 3 becomes 3, 2, 1, 4.
    auto out = x.clone();
    for (std::int64_t b = 0; b < x.size(batchAxis); ++b) {
        const std::int64_t length = std::clamp<std::int64_t>(lengths[static_cast<std::size_t>(b)], 0, x.size(seqAxis));
        if (length == 0) continue;
        auto source = x.select(batchAxis, b);
        auto target = out.select(batchAxis, b);
        // Selecting one batch removes that dimension, so a sequence axis behind it moves down by
        // one.
        const std::int64_t seq = seqAxis > batchAxis ? seqAxis - 1 : seqAxis;
        target.narrow(seq, 0, length).copy_(source.narrow(seq, 0, length).flip(seq));
    }
    c.output(out);
}

void kSlidingWindows(KernelContext& c) {
    const auto x = c.tensor("x");
    const std::int64_t axis = normalizeAxis(c.integer("axis"), x.dim());
    const std::int64_t size = c.integer("size");
    const std::int64_t stride = c.integer("stride", 1);
    if (size < 1 || stride < 1 || size > x.size(axis)) kernelFail("has a window that does not fit its input");
    // The library puts the window dimension last; it belongs directly after the axis it came from.
    // [10, 8] with a size of 3 and a stride of 2 on axis 0 gives [4, 3, 8]. Overlapping windows
    // share memory, so the result must not be written to in place.
    c.output(x.unfold(axis, size, stride).movedim(-1, axis + 1));
}

void kDepthToSpace(KernelContext& c) {
    const auto x = c.tensor("x");
    const std::int64_t block = c.integer("block_size");
    if (x.dim() != 4 || block < 1 || x.size(1) % (block * block)) kernelFail("cannot move its channels into space");
    const std::int64_t n = x.size(0), ch = x.size(1) / (block * block), h = x.size(2), w = x.size(3);
    // The two block dimensions are split off in front of the channels, so a block's values lie CH
    // channels apart in the input. Pixel shuffle expects them next to each other for each output
    // channel, which makes the two operations differ as soon as there is more than one output
    // channel.
    c.output(x.reshape({n, block, block, ch, h, w}).permute({0, 3, 4, 1, 5, 2}).reshape({n, ch, h * block, w * block}));
}

void kSpaceToDepth(KernelContext& c) {
    const auto x = c.tensor("x");
    const std::int64_t block = c.integer("block_size");
    if (x.dim() != 4 || block < 1 || x.size(2) % block || x.size(3) % block)
        kernelFail("cannot move space into channels");
    const std::int64_t n = x.size(0), ch = x.size(1), h = x.size(2) / block, w = x.size(3) / block;
    // The exact inverse of kDepthToSpace: the offsets inside a block end up in front of the
    // channels.
    c.output(x.reshape({n, ch, h, block, w, block}).permute({0, 3, 5, 1, 2, 4}).reshape({n, ch * block * block, h, w}));
}

void kPixelShuffle(KernelContext& c) {
    const auto x = c.tensor("x");
    const std::int64_t factor = c.integer("upscale_factor");
    if (x.dim() < 3 || factor < 1 || x.size(-3) % (factor * factor)) kernelFail("cannot shuffle its channels");
    c.output(at::pixel_shuffle(x, factor));
}

void kPixelUnshuffle(KernelContext& c) {
    const auto x = c.tensor("x");
    const std::int64_t factor = c.integer("downscale_factor");
    if (x.dim() < 3 || factor < 1 || x.size(-1) % factor || x.size(-2) % factor)
        kernelFail("cannot unshuffle its space");
    c.output(at::pixel_unshuffle(x, factor));
}

void kSpaceToBatch(KernelContext& c) {
    const auto x = c.tensor("x");
    const auto block = c.integers("block_shape");
    const auto paddings = c.integers("paddings");
    if (x.dim() != 4 || block.size() != 2 || paddings.size() != 4 || block[0] < 1 || block[1] < 1)
        kernelFail("needs a 4-D input, two block sizes and four paddings");
    // The paddings are given as top, bottom, left and right, and the library wants the last
    // dimension first.
    const auto padded = at::constant_pad_nd(x, {paddings[2], paddings[3], paddings[0], paddings[1]}, 0.0);
    const std::int64_t n = padded.size(0), ch = padded.size(1), h = padded.size(2), w = padded.size(3);
    if (h % block[0] || w % block[1]) kernelFail("has a padded space the blocks do not divide");
    // Each offset inside a block becomes its own batch entry, row offset slowest and original item
    // fastest: [1, 1, 4, 4] with blocks of 2 x 2 becomes [4, 1, 2, 2].
    c.output(padded.reshape({n, ch, h / block[0], block[0], w / block[1], block[1]})
                 .permute({3, 5, 0, 1, 2, 4})
                 .reshape({block[0] * block[1] * n, ch, h / block[0], w / block[1]}));
}

void kBatchToSpace(KernelContext& c) {
    const auto x = c.tensor("x");
    const auto block = c.integers("block_shape");
    const auto crops = c.integers("crops");
    if (x.dim() != 4 || block.size() != 2 || crops.size() != 4 || block[0] < 1 || block[1] < 1 ||
        x.size(0) % (block[0] * block[1]))
        kernelFail("needs a 4-D input, two block sizes that divide its batch and four crops");
    const std::int64_t n = x.size(0) / (block[0] * block[1]), ch = x.size(1), h = x.size(2), w = x.size(3);
    // Undoes the layout of kSpaceToBatch by weaving the block offsets back between the positions.
    // The crops, again top, bottom, left and right, are taken only afterwards, from the full-size
    // result.
    auto out = x.reshape({block[0], block[1], n, ch, h, w})
                   .permute({2, 3, 4, 0, 5, 1})
                   .reshape({n, ch, h * block[0], w * block[1]});
    const std::int64_t height = out.size(2) - crops[0] - crops[1];
    const std::int64_t width = out.size(3) - crops[2] - crops[3];
    if (crops[0] < 0 || crops[2] < 0 || height < 0 || width < 0) kernelFail("crops more than its output holds");
    c.output(out.narrow(2, crops[0], height).narrow(3, crops[2], width));
}

void kReshapeLike(KernelContext& c) {
    const auto x = c.tensor("x");
    const auto references = c.tensors("ref_tensors");
    const auto begins = c.integers("begins");
    const auto ends = c.integers("ends");
    const auto endMasks = c.integers("end_masks");
    if (begins.size() != references.size() || ends.size() != references.size() || endMasks.size() != references.size())
        kernelFail("has begins, ends or end_masks of another count than its references");
    std::vector<std::int64_t> shape;
    // The new shape is put together from a range of dimensions of each reference in turn: [2, 3]
    // with the range 0 to 1 and [4, 5] with 1 to 2 give [2, 5]. A set mask bit runs the range to
    // the reference's last dimension.
    for (std::size_t i = 0; i < references.size(); ++i) {
        const std::int64_t rank = references[i].dim();
        std::int64_t begin = begins[i] < 0 ? begins[i] + rank : begins[i];
        std::int64_t end = endMasks[i] ? rank : (ends[i] < 0 ? ends[i] + rank : ends[i]);
        begin = std::clamp<std::int64_t>(begin, 0, rank);
        end = std::clamp<std::int64_t>(end, 0, rank);
        for (std::int64_t d = begin; d < end; ++d) shape.push_back(references[i].size(d));
    }
    if (product(shape) != x.numel()) kernelFail("asks another number of elements than its input holds");
    c.output(x.reshape(shape));
}

// Passes on the value itself, so lists, states and compressed weights go through in the form they
// have.
void kIdentity(KernelContext& c) { c.setOutput(0, c.required("x")); }

void kFillLike(KernelContext& c) {
    const auto reference = c.tensor("ref_tensor");
    checkCreated(reference.numel());
    c.output(at::full(reference.sizes(), c.number("value", 0.0), at::kFloat));
}

// ---- creation -------------------------------------------------------------------

void kFill(KernelContext& c) {
    const auto shape = createdShape(c.integers("shape"));
    // Filled in double, so that a large whole number meant for an integer output arrives exactly;
    // float32 would round it above 2^24.
    c.output(at::full(shape, c.number("value", 0.0), at::kDouble));
}

void kRange1d(KernelContext& c) {
    const double start = c.number("start");
    const double end = c.number("end");
    const double step = c.number("step");
    if (step == 0 || !std::isfinite(start) || !std::isfinite(end) || !std::isfinite(step))
        kernelFail("has an invalid range");
    // Rounded up, as the end is not included: 0 to 10 by 3 gives 4 values, 0, 3, 6 and 9. A step
    // that points away from the end gives none.
    const double count = std::max(0.0, std::ceil((end - start) / step));
    // Capped before the cast, because a double beyond the int64 range has no defined conversion.
    // The cap is still far more than checkCreated lets through.
    checkCreated(static_cast<std::int64_t>(std::min(count, 1e18)));
    const auto index = at::arange(static_cast<std::int64_t>(count), at::kDouble);
    // Each value is computed from its index. Adding the step again and again would gather rounding
    // errors.
    c.output(index * step + start);
}

void kOneHot(KernelContext& c) {
    const auto indices = asIndex(c.tensor("indices"));
    const std::int64_t depth = c.integer("one_hot_vector_size");
    if (depth < 0) kernelFail("has a negative vector size");
    checkCreated(indices.numel() * std::max<std::int64_t>(depth, 1));
    const std::int64_t axis = normalizeAxis(c.integer("axis", -1), indices.dim() + 1);
    const double on = c.number("on_value", 1.0);
    const double off = c.number("off_value", 0.0);
    // An index outside [0, depth) gives a row with only the off value; negative ones do not count
    // from the end here. They are replaced by 0 for the library call, which refuses them, and
    // their row is then multiplied away.
    const auto valid = (indices >= 0) & (indices < depth);
    const auto safe = at::where(valid, indices, at::zeros_like(indices));
    auto hot = at::one_hot(safe, depth).to(at::kDouble) * valid.unsqueeze(-1).to(at::kDouble);
    // Maps 1 to the on value and 0 to the off value: with 5 and 2 the products 3 and 0 become 5
    // and 2.
    hot = hot * (on - off) + off;
    c.output(hot.movedim(-1, axis));
}

void kBandPart(KernelContext& c) {
    const auto x = c.tensor("x");
    if (x.dim() < 2) kernelFail("needs two dimensions");
    const std::int64_t lower = c.integer("lower", -1);
    const std::int64_t upper = c.integer("upper", -1);
    const std::int64_t m = x.size(-2), n = x.size(-1);
    const auto rows = at::arange(m, at::kLong).unsqueeze(1);
    const auto cols = at::arange(n, at::kLong).unsqueeze(0);
    auto keep = at::ones({m, n}, at::kBool);
    // An element stays if it is at most LOWER below and at most UPPER above the diagonal; a
    // negative limit sets no bound on its side. Lower 0 with upper -1 keeps the upper triangle.
    if (lower >= 0) keep = keep & ((rows - cols) <= lower);
    if (upper >= 0) keep = keep & ((cols - rows) <= upper);
    c.output(at::where(keep, x, at::zeros_like(x)));
}

void kCumsum(KernelContext& c) {
    auto x = c.tensor("x");
    const std::int64_t axis = normalizeAxis(c.integer("axis", 0), x.dim());
    const bool reverse = c.flag("reverse", false);
    const bool exclusive = c.flag("exclusive", false);
    // Reversing before and after lets one forward sum serve both directions: 1, 2, 3 gives 1, 3, 6
    // forwards and 6, 5, 3 in reverse.
    if (reverse) x = x.flip(axis);
    auto out = at::cumsum(x, axis);
    // An exclusive sum leaves out the element itself: 1, 3, 6 minus 1, 2, 3 is 0, 1, 3. This comes
    // before the second flip, while X and the sums still run the same way.
    if (exclusive) out = out - x;
    if (reverse) out = out.flip(axis);
    c.output(out);
}

// Values and indices of the K largest (smallest) along AXIS; ties keep the
// lower index first.
std::pair<at::Tensor, at::Tensor> sortedSelection(const at::Tensor& x, std::int64_t k, std::int64_t axis,
                                                  bool ascending) {
    // One element needs no sort. The index keeps its dimension so that it can gather the value,
    // and both results have the shape a longer selection would have.
    if (k == 1) {
        const auto index = ascending ? at::argmin(x, axis, true) : at::argmax(x, axis, true);
        return {at::gather(x, axis, index), index};
    }
    auto [values, indices] = at::sort(x, true, axis, !ascending);
    return {values.narrow(axis, 0, k), indices.narrow(axis, 0, k)};
}

void kTopk(KernelContext& c) {
    const auto x = c.tensor("x");
    const std::int64_t axis = normalizeAxis(c.integer("axis", -1), x.dim());
    const std::int64_t k = c.integer("k", 1);
    // Zero is allowed and gives empty results.
    if (k < 0 || k > x.size(axis)) kernelFail("asks for more elements than its axis holds");
    const bool ascending = c.flag("ascending", false);
    auto [values, indices] = sortedSelection(x, k, axis, ascending);
    if (!c.flag("sort", true)) {
        // Unsorted: keep the selected elements in index order.
        auto [order, position] = at::sort(indices, false, axis, false);
        values = at::gather(values, axis, position);
        indices = order;
    }
    c.output(values, 0);
    // The positions are written only where the operation declares a second result.
    if (c.outputCount() > 1) c.output(indices, 1);
}

void kArgsort(KernelContext& c) {
    const auto x = c.tensor("x");
    const std::int64_t axis = normalizeAxis(c.integer("axis", -1), x.dim());
    // The stable sort leaves equal values in their original order, so the positions are the same
    // on every run.
    c.output(std::get<1>(at::sort(x, true, axis, !c.flag("ascending", false))));
}

void kNonZero(KernelContext& c) { c.output(at::nonzero(c.tensor("x"))); }

void kSelect(KernelContext& c) {
    // The condition may be of a numeric type as well: everything but 0 selects from A.
    const auto condition = c.tensor("cond").ne(0);
    auto a = c.tensor("a");
    auto b = c.tensor("b");
    if (a.scalar_type() != b.scalar_type()) {
        a = asFloat(a);
        b = asFloat(b);
    }
    c.output(at::where(condition, a, b));
}

// ---- resizing ---------------------------------------------------------------------

// Samples X along DIM at the source coordinates SOURCE (one per output
// position), linearly or by the nearest element.
at::Tensor resample(const at::Tensor& x, std::int64_t dim, const std::vector<double>& source, bool linear) {
    const std::int64_t in = x.size(dim);
    if (in == 0) kernelFail("resizes an empty axis");
    std::vector<std::int64_t> first, second;
    std::vector<float> weight;
    for (const double s : source) {
        // Positions outside the input are moved to its edge, which repeats the border element. The
        // half-pixel grid needs this: its first coordinate is -0.25 when a size is doubled.
        const double clamped = std::clamp(s, 0.0, static_cast<double>(in - 1));
        if (linear) {
            const auto i0 = static_cast<std::int64_t>(std::floor(clamped));
            // At the last element both neighbours are the same one, so the blend stays inside the
            // input. Elsewhere 2.25 takes elements 2 and 3, weighted 0.75 and 0.25.
            const std::int64_t i1 = std::min(i0 + 1, in - 1);
            first.push_back(i0);
            second.push_back(i1);
            weight.push_back(static_cast<float>(clamped - static_cast<double>(i0)));
        } else {
            // Nearest here means the element at or before the coordinate: 1.9 takes element 1.
            first.push_back(std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(clamped)), in - 1));
        }
    }
    const auto a = x.index_select(dim, at::tensor(first, at::kLong));
    if (!linear) return a;
    const auto b = x.index_select(dim, at::tensor(second, at::kLong));
    std::vector<std::int64_t> shape(static_cast<std::size_t>(x.dim()), 1);
    // The weights get extent 1 on every other dimension, so one blend serves the whole tensor.
    shape[static_cast<std::size_t>(dim)] = static_cast<std::int64_t>(weight.size());
    const auto w = at::tensor(weight, at::kFloat).reshape(shape);
    return a * (1 - w) + b * w;
}

enum class Grid { alignCorners, strictAlignCorners, halfPixel, asymmetric, defaultMode };

// Gives, for every output position, the place in the input to sample. The modes differ in what
// they line up: end elements, pixel centres or the left edges. Coordinates may lie outside the
// input, and resample clamps them.
std::vector<double> gridCoordinates(std::int64_t in, std::int64_t out, Grid grid) {
    std::vector<double> coords;
    for (std::int64_t i = 0; i < out; ++i) {
        const double d = static_cast<double>(i);
        switch (grid) {
            case Grid::strictAlignCorners:
                // First meets first and last meets last: from 4 to 8 the step is 3 / 7. A single
                // output takes the first element.
                coords.push_back(out > 1 ? d * static_cast<double>(in - 1) / static_cast<double>(out - 1) : 0.0);
                break;
            case Grid::alignCorners:
                // The same as the strict form except for a single output, which takes the middle:
                // 2 for an input of 5.
                coords.push_back(out > 1 ? d * static_cast<double>(in - 1) / static_cast<double>(out - 1)
                                         : static_cast<double>(in - 1) / 2.0);
                break;
            case Grid::halfPixel:
                // Lines up pixel centres. From 4 to 8 the coordinates are -0.25, 0.25, 0.75 and so
                // on.
                coords.push_back((d + 0.5) * static_cast<double>(in) / static_cast<double>(out) - 0.5);
                break;
            case Grid::asymmetric: coords.push_back(d * static_cast<double>(in) / static_cast<double>(out)); break;
            // The step works out to in / out, 0.5 when going from 4 to 8, with the first positions
            // aligned.
            case Grid::defaultMode:
                coords.push_back(
                    out > 1 ? d * (static_cast<double>(in) - static_cast<double>(in) / static_cast<double>(out)) /
                                  static_cast<double>(out - 1)
                            : 0.0);
                break;
        }
    }
    return coords;
}

// Resizes rows first and columns second, which gives the same blend as doing both at once since
// each direction has its own weights. The final shape is checked before the first pass allocates.
at::Tensor resizeLastTwo(const at::Tensor& x, std::int64_t height, std::int64_t width, bool linear, Grid grid) {
    if (x.dim() < 2) kernelFail("needs two dimensions to resize");
    std::vector<std::int64_t> shape = sizesOf(x);
    shape[shape.size() - 2] = height;
    shape[shape.size() - 1] = width;
    createdShape(shape);
    auto out = resample(asFloat(x), x.dim() - 2, gridCoordinates(x.size(-2), height, grid), linear);
    return resample(out, x.dim() - 1, gridCoordinates(x.size(-1), width, grid), linear);
}

void kUpsampleNearest(KernelContext& c) {
    const auto x = c.tensor("x");
    if (x.dim() < 2) kernelFail("needs two dimensions to resize");
    const double sh = c.number("scale_factor_height", 1.0);
    const double sw = c.number("scale_factor_width", 1.0);
    if (!(sh > 0) || !(sw > 0)) kernelFail("has a scale that is not positive");
    const auto h = static_cast<std::int64_t>(std::floor(static_cast<double>(x.size(-2)) * sh));
    const auto w = static_cast<std::int64_t>(std::floor(static_cast<double>(x.size(-1)) * sw));
    std::vector<std::int64_t> shape = sizesOf(x);
    shape[shape.size() - 2] = h;
    shape[shape.size() - 1] = w;
    createdShape(shape);
    std::vector<double> rows, cols;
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
    // Its default depends on the other flag: pixel centres are used when the corners are not
    // aligned, unless the program says otherwise. Aligned corners win if both are set.
    const bool half = c.flag("half_pixel_centers", !align);
    const Grid grid = align ? Grid::strictAlignCorners : half ? Grid::halfPixel : Grid::asymmetric;
    c.output(resizeLastTwo(x, static_cast<std::int64_t>(std::floor(static_cast<double>(x.size(-2)) * sh)),
                           static_cast<std::int64_t>(std::floor(static_cast<double>(x.size(-1)) * sw)), true, grid));
}

// Maps the program's mode names to grids. Two names lead to the half-pixel grid, and an unknown
// one is refused so that it cannot sample at the wrong places unnoticed.
Grid samplingGrid(const std::string& mode) {
    if (mode == "STRICT_ALIGN_CORNERS") return Grid::strictAlignCorners;
    if (mode == "ALIGN_CORNERS") return Grid::alignCorners;
    if (mode == "DEFAULT") return Grid::defaultMode;
    if (mode == "OFFSET_CORNERS" || mode == "UNALIGN_CORNERS") return Grid::halfPixel;
    kernelFail("has an unknown sampling mode " + mode);
}

void kResizeNearest(KernelContext& c) {
    const auto x = c.tensor("x");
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
    if (dims < 0 || dims > x.dim() || static_cast<std::int64_t>(shape.size()) < dims)
        kernelFail("has invalid resized_dims");
    const bool linear = c.text("interpolation_mode", std::string("LINEAR")) == "LINEAR";
    const Grid grid = linear ? samplingGrid(c.text("sampling_mode", std::string("DEFAULT"))) : Grid::asymmetric;
    std::vector<std::int64_t> outShape = sizesOf(x);
    for (std::int64_t i = 0; i < dims; ++i) {
        // The targets are the last RESIZED_DIMS entries of the shape and belong to the last
        // dimensions of X. An entry of 0 or less leaves its dimension as it is.
        const std::int64_t target = shape[shape.size() - static_cast<std::size_t>(dims) + static_cast<std::size_t>(i)];
        if (target > 0) outShape[static_cast<std::size_t>(x.dim() - dims + i)] = target;
    }
    createdShape(outShape);
    for (std::int64_t i = 0; i < dims; ++i) {
        const std::int64_t dim = x.dim() - dims + i;
        const std::int64_t target = outShape[static_cast<std::size_t>(dim)];
        // An unchanged extent is passed over, which saves a copy for each such dimension.
        if (target == x.size(dim)) continue;
        x = resample(x, dim, gridCoordinates(x.size(dim), target, grid), linear);
    }
    c.output(x);
}

// ---- quantization ---------------------------------------------------------------

// A per-axis parameter shaped to broadcast along AXIS of a tensor of RANK.
at::Tensor alongAxis(const at::Tensor& parameter, std::int64_t rank, std::optional<std::int64_t> axis) {
    // A single value applies to everything and becomes a scalar. Eight values along axis 1 of a
    // rank 4 tensor become [1, 8, 1, 1]. Several values without an axis fail in the reshape.
    if (parameter.dim() == 0 || parameter.numel() == 1 || !axis) return parameter.reshape({});
    std::vector<std::int64_t> shape(static_cast<std::size_t>(rank), 1);
    shape[static_cast<std::size_t>(*axis)] = parameter.numel();
    return parameter.reshape(shape);
}

void kDequantize(KernelContext& c) {
    const auto x = c.tensor("input");
    std::optional<std::int64_t> axis;
    if (c.has("axis")) axis = normalizeAxis(c.integer("axis"), x.dim());
    const auto scale = alongAxis(asFloat(c.tensor("scale")), x.dim(), axis);
    auto zero = c.optionalTensor("zero_point");
    auto centred = asFloat(x);
    // The zero point is taken off before scaling, in float32, so the subtraction cannot wrap as it
    // might in the narrow integer type.
    if (zero) centred = centred - alongAxis(asFloat(*zero), x.dim(), axis);
    c.output(centred * scale);
}

void kQuantize(KernelContext& c) {
    const auto x = asFloat(c.tensor("input"));
    std::optional<std::int64_t> axis;
    if (c.has("axis")) axis = normalizeAxis(c.integer("axis"), x.dim());
    const auto scale = alongAxis(asFloat(c.tensor("scale")), x.dim(), axis);
    // Rounds halves to the even neighbour, then shifts and clamps: 0.27 with a scale of 0.1 and a
    // zero point of 10 gives 13.
    auto q = at::round(x / scale);
    if (auto zero = c.optionalTensor("zero_point")) q = q + alongAxis(asFloat(*zero), x.dim(), axis);
    const std::string type = c.text("output_dtype");
    if (type == "int8") q = at::clamp(q, -128, 127);
    else if (type == "uint8") q = at::clamp(q, 0, 255);
    else kernelFail("cannot quantize to " + type);
    c.output(q);
}

// ---- compression (evaluated once, at load) --------------------------------------
//
// Large compressed weights arrive packed (their record's bytes) and are
// expanded straight into their float32 tensor, element by element over the
// load's threads, so a weight is never held as wide integers on the way.

// Element I of packed integers.
class PackedElements {
public:
    // Holds only a pointer to the packed bytes, so the tensor they belong to must outlive this
    // object. SIGN_ is the top bit of a field and MASK_ all of its bits: 4 bits give 8 and 15.
    PackedElements(const std::uint8_t* data, std::int64_t bytes, int bits, bool isSigned)
        : data_(data),
          bytes_(bytes),
          bits_(bits),
          signed_(isSigned),
          mask_((1u << bits) - 1u),
          sign_(1u << (bits - 1)) {}
    explicit PackedElements(const RValue& value)
        : PackedElements(value.tensor.data_ptr<std::uint8_t>(), value.tensor.numel(), value.packedBits,
                         value.packedSigned) {}

    // To be asked before reading, because operator[] takes the position on trust.
    bool holds(std::int64_t count) const {
        return static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(bits_) <=
               static_cast<std::uint64_t>(bytes_) * 8;
    }
    std::int32_t operator[](std::int64_t i) const {
        if (bits_ == 8) return signed_ ? static_cast<std::int8_t>(data_[i]) : data_[i];
        // Fields follow each other from the lowest bit up, across byte borders: with 6 bits,
        // element 1 starts at bit 6 and takes two bits of byte 0 and four of byte 1. A field of up
        // to 8 bits touches at most two bytes.
        const std::uint64_t bit = static_cast<std::uint64_t>(i) * static_cast<std::uint64_t>(bits_);
        const std::uint64_t byte = bit / 8;
        std::uint32_t word = data_[byte];
        // The second byte is read only where there is one, so the last field does not reach past
        // the data.
        if (static_cast<std::int64_t>(byte) + 1 < bytes_) word |= static_cast<std::uint32_t>(data_[byte + 1]) << 8;
        std::uint32_t value = (word >> (bit % 8)) & mask_;
        // Extends the sign by setting every bit above the field: the 4-bit pattern 1110 is 14, and
        // becomes -2.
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
    // Prepares, for each dimension, what each index along it adds to the cell number, so a lookup
    // is a sum without divisions. Shape [4, 6] on a grid of [2, 3] has blocks of 2 x 2, and
    // element (2, 5) lies in cell 3 + 2 = 5. Cells are numbered in row-major order, as the scales
    // and palettes are stored.
    BlockGrid(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& groups) : shape_(shape) {
        if (groups.size() != shape.size()) kernelFail("has blocks of another rank than its data");
        offsets_.resize(shape.size());
        std::int64_t stride = 1;
        for (std::size_t d = shape.size(); d-- > 0;) {
            const std::int64_t g = groups[d];
            if (g < 1 || shape[d] % g) kernelFail("has blocks that do not divide its data");
            const std::int64_t block = shape[d] / g;
            offsets_[d].resize(static_cast<std::size_t>(shape[d]));
            for (std::int64_t i = 0; i < shape[d]; ++i) offsets_[d][static_cast<std::size_t>(i)] = (i / block) * stride;
            stride *= g;
        }
        inner_ = shape.empty() ? 1 : shape.back();
        rows_ = 1;
        for (std::size_t d = 0; d + 1 < shape.size(); ++d) rows_ *= shape[d];
        // A scalar has no last dimension; it counts as one row of one element in cell 0.
        if (shape.empty()) last_ = {0};
    }
    std::int64_t rows() const { return rows_; }
    std::int64_t inner() const { return inner_; }
    const std::vector<std::int64_t>& lastOffsets() const { return shape_.empty() ? last_ : offsets_.back(); }
    // The part of the cell number that a whole row shares. The row number is taken apart from the
    // innermost of the leading dimensions outwards. The shape must not be empty here, which
    // forEach sees to.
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
        // Rows are handed out in groups of about 65536 elements. VISIT runs on several threads at
        // once, but meets each element only once, so writing to that element's own place needs no
        // lock.
        splitWork(rows_, std::max<std::int64_t>(1, 65536 / std::max<std::int64_t>(inner_, 1)),
                  [&](std::int64_t begin, std::int64_t end) {
                      for (std::int64_t row = begin; row < end; ++row) {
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
    checkCreated(count);
    // Checked for the whole tensor once, so that the loop can read fields without a test for each.
    if (!indices.holds(count)) kernelFail("has fewer packed indices than its shape needs");
    const BlockGrid grid(shape, groups);
    const auto table = asFloat(lut).contiguous();
    const float* entries = table.data_ptr<float>();
    auto out = at::empty(shape, at::kFloat);
    float* o = out.data_ptr<float>();
    // Set from several threads, hence atomic. The loop only notes a bad index, and the refusal
    // comes after it, once.
    std::atomic<bool> outside{false};
    grid.forEach([&](std::int64_t k, std::int64_t cell) {
        const auto index = static_cast<std::uint32_t>(indices[k]);
        // As an unsigned number a negative index becomes very large, so this one comparison
        // catches both ends.
        if (index >= static_cast<std::uint32_t>(palettes)) {
            outside = true;
            return;
        }
        // The table holds the palettes one after another, cell by cell: entry 5 of cell 2 with 16
        // entries each is element 37.
        o[k] = entries[cell * palettes + index];
    });
    if (outside) kernelFail("has an index beyond its palette");
    return out;
}

// Expands an integer weight to (q - zero) * scale. Packed 8-bit data is turned straight into
// float32 over the threads; other forms go through whole tensors with the same formula.
void kConstexprAffineDequantize(KernelContext& c) {
    const auto& stored = c.required("quantized_data");
    if (stored.isPacked() && stored.packedBits == 8) {
        const auto& shape = stored.packedShape;
        const std::int64_t rank = static_cast<std::int64_t>(shape.size());
        std::optional<std::int64_t> axis;
        if (c.has("axis")) axis = normalizeAxis(c.integer("axis"), std::max<std::int64_t>(rank, 1));
        const auto scale = asFloat(c.tensor("scale")).contiguous().reshape({-1});
        const auto zero = asFloat(c.tensor("zero_point")).contiguous().reshape({-1});
        // The grid has one cell for each index of the axis if the scale or the zero point varies
        // along it, and a single cell otherwise.
        std::vector<std::int64_t> groups(shape.size(), 1);
        if (axis && (scale.numel() > 1 || zero.numel() > 1))
            groups[static_cast<std::size_t>(*axis)] = shape[static_cast<std::size_t>(*axis)];
        std::int64_t cells = 1;
        for (const auto g : groups) cells *= g;
        // Each of the two may be one value or one for each cell, independently of the other.
        // Anything else would be read past its end in the loop.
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
    // A uint8 input is computed as int32, one number for each byte, so it is narrowed back to
    // bytes before the fields are taken out.
    const auto data = bytes.to(at::kInt).contiguous();
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(data.numel()));
    const int* p = data.data_ptr<int>();
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(p[i]);
    if (static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(bits) > raw.size() * 8)
        kernelFail("has fewer packed bytes than its shape needs");
    std::vector<std::int32_t> fields(static_cast<std::size_t>(count));
    std::uint64_t bit = 0;
    for (std::int64_t i = 0; i < count; ++i, bit += static_cast<std::uint64_t>(bits)) {
        std::uint32_t word = raw[bit / 8];
        if (bit / 8 + 1 < raw.size()) word |= static_cast<std::uint32_t>(raw[bit / 8 + 1]) << 8;
        // The wanted field is shifted down and the neighbours' bits are masked off. These fields
        // are unsigned, so no sign is extended.
        fields[static_cast<std::size_t>(i)] = static_cast<std::int32_t>((word >> (bit % 8)) & ((1u << bits) - 1u));
    }
    return at::tensor(fields, at::kInt);
}

// Finds the field width from the size of the palette, 16 entries meaning 4 bits. Other sizes are
// refused, as no width would address exactly that many entries.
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
        // Adds one dimension at a time by broadcasting: multiplying by the group count makes room
        // for the next digit. Element (2, 5) of [4, 6] in groups of [2, 3] gets 1 * 3 + 2 = 5, the
        // numbering BlockGrid uses.
        index = index * g + along;
    }
    return index.expand(shape);
}

// Looks up every index in the palette of its group. The table is [groups.., palettes, vector];
// with a vector longer than 1 each index stands for several neighbouring elements along
// VECTORAXIS, so the result grows there.
at::Tensor lutToDense(const at::Tensor& indices, const at::Tensor& lut, std::optional<std::int64_t> vectorAxis) {
    const std::int64_t rank = indices.dim();
    if (lut.dim() != rank + 2) kernelFail("has a look-up table of another rank than its indices plus two");
    const std::vector<std::int64_t> shape = sizesOf(indices);
    std::vector<std::int64_t> groups(lut.sizes().begin(), lut.sizes().begin() + rank);
    const std::int64_t palettes = lut.size(rank);
    const std::int64_t vector = lut.size(rank + 1);
    const auto group = groupIndex(shape, groups);
    const auto index = asIndex(indices);
    // A position past one palette would fall into the next group's entries, a wrong value without
    // an error, so the range is tested beforehand.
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
    // The vector's elements go directly behind the axis and are merged into it: indices [2, 3]
    // with vectors of 4 on axis 0 become [2, 4, 3] and then [8, 3].
    withVector = withVector.movedim(-1, axis + 1);
    auto outShape = shape;
    outShape[static_cast<std::size_t>(axis)] *= vector;
    return withVector.reshape(outShape);
}

// A packed 2-D weight and its per-block parameters kept as they are, for
// the products to read (see CompressedWeight); nothing when the shape or
// the blocks do not fit that form.
std::shared_ptr<CompressedWeight> compressedOf(KernelContext& c, const RValue& data, const at::Tensor& blocks) {
    // Answers null for whatever the products cannot read, and the caller then expands the weight
    // instead. Only data that is too short for its shape is an error.
    const auto& shape = data.packedShape;
    if (shape.size() < 2 || blocks.dim() < 2 || data.tensor.scalar_type() != at::kByte) return nullptr;
    // Trailing extents of 1 (a pointwise convolution's kernel) in the data
    // and in the blocks.
    for (std::size_t d = 2; d < shape.size(); ++d)
        if (shape[d] != 1) return nullptr;
    const auto rank = static_cast<std::int64_t>(shape.size());
    // Scales have the rank of the data; a look-up table has two dimensions more, for the entries
    // and the vector.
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
    // Shares the record's bytes with the packed value and copies nothing, so the weight stays at
    // its stored size.
    weight->bytes = data.tensor;
    weight->bits = data.packedBits;
    weight->isSigned = data.packedSigned;
    weight->gridRows = gridRows;
    weight->gridColumns = gridColumns;
    // A weight declared float16 has to give float16 values when its elements are worked out, just
    // as outputDeclared rounds an expanded one.
    weight->roundToHalf = element == ElementType::fp16;
    const PackedElements values(data);
    if (!values.holds(shape[0] * shape[1])) kernelFail("has fewer values than its shape needs");
    return weight;
}

// Leaves the value's tensor undefined, so a reader has to look at the compressed form first, as
// RValue::sizes and unpackedTensor do.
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

// Expands palette indices, trying the cheapest form first: keep a 2-D weight compressed, then
// expand packed indices directly, then fall back to whole index tensors. Before opset 18 there is
// one palette for everything, and the shape is a separate input.
void kConstexprLutToDense(KernelContext& c) {
    const auto lut = c.tensor("lut");
    const auto& indices = c.required("indices");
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
        // A direct expansion gives one value for each index. Vector palettes change the shape and
        // go on to lutToDense.
        if (lut.size(rank + 1) == 1) {
            const std::vector<std::int64_t> groups(lut.sizes().begin(), lut.sizes().begin() + rank);
            outputDeclared(c, expandPalette(PackedElements(indices), indices.packedShape, groups, lut, lut.size(rank)));
            return;
        }
    }
    if (c.opset() < 18 && indices.isPacked() && indices.packedBits == 8) {
        const auto shape = c.integers("shape");
        // In the older form the data is a run of bytes that holds narrower fields, and their width
        // follows from the size of the palette. That is why the fields are read with this width
        // and not with the 8 bits of the packed value.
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
    // The same older form when the bytes came as an ordinary tensor. The palette size is an exact
    // power of two, so no field can point past the table.
    const auto fields = unpackFields(c.tensor("indices"), count, bits);
    outputDeclared(c, lut.reshape({-1}).index_select(0, fields.to(at::kLong)).reshape(shape));
}

at::Tensor sparseToDense(const at::Tensor& values, const at::Tensor& mask) {
    const auto bits = mask.ne(0);
    const std::int64_t set = bits.sum().item<std::int64_t>();
    // The number of values must match the set bits exactly. Too few would run out during the
    // scatter, and too many would mean that data and mask do not belong together.
    if (set != values.numel())
        kernelFail("has " + std::to_string(values.numel()) + " values for " + std::to_string(set) + " set mask bits");
    auto out = at::zeros(bits.sizes(), values.options());
    // Values fill the set positions in row order, with zeros elsewhere: mask 0 1 1 0 with 7 and 9
    // gives 0 7 9 0.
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
    // The older mask is packed with one bit for each element, lowest bit first.
    const auto bits = unpackFields(c.tensor("mask"), count, 1).reshape(shape);
    outputDeclared(c, sparseToDense(values, bits));
}

// DATA with every dimension's blocks scaled (and shifted) by the matching
// element of SCALE (and OFFSET).
at::Tensor blockwise(const at::Tensor& data, const at::Tensor& scale, const std::optional<at::Tensor>& offset) {
    // Each dimension is split into blocks and positions inside a block, so ordinary broadcasting
    // does the matching: data [4, 6] with a scale of [2, 3] becomes [2, 2, 3, 2] against [2, 1, 3,
    // 1].
    const std::int64_t rank = data.dim();
    if (scale.dim() != rank || (offset && offset->dim() != rank))
        kernelFail("has scale or offset of another rank than its data");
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

// Computes scale * (data - offset) for each block. Packed data of a suitable shape is kept
// compressed for the products to read; other packed data is expanded over the threads, and
// unpacked data goes through blockwise.
void kConstexprBlockwiseShiftScale(KernelContext& c) {
    const auto& data = c.required("data");
    if (data.isPacked() && c.opset() >= 18) {
        const auto scale = c.tensor("scale");
        const auto offset = c.optionalTensor("offset");
        if (scale.dim() == static_cast<std::int64_t>(data.packedShape.size()) &&
            (!offset || offset->sizes() == scale.sizes())) {
            // A null answer is not a failure: control goes on to the expansion below.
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
        const std::vector<std::int64_t> groups(scale.sizes().begin(), scale.sizes().end());
        std::optional<at::Tensor> offset;
        if (auto o = c.optionalTensor("offset")) {
            if (o->sizes() != scale.sizes()) kernelFail("has an offset of another shape than its scale");
            offset = asFloat(*o).contiguous();
        }
        std::int64_t count = 1;
        for (const auto e : shape) count *= e;
        const PackedElements values(data);
        // Makes the unchecked reads in the loop below legitimate.
        if (!values.holds(count)) kernelFail("has fewer values than its shape needs");
        auto out = at::empty(shape, at::kFloat);
        float* o = out.data_ptr<float>();
        const float* s = scale.data_ptr<float>();
        const float* z = offset ? offset->data_ptr<float>() : nullptr;
        BlockGrid(shape, groups).forEach([&](std::int64_t k, std::int64_t cell) {
            // Scale and offset have one entry for each cell, in the order in which BlockGrid
            // numbers them. Without an offset nothing is subtracted.
            o[k] = s[cell] * (static_cast<float>(values[k]) - (z ? z[cell] : 0.0f));
        });
        outputDeclared(c, out);
        return;
    }
    outputDeclared(c, blockwise(c.tensor("data"), c.tensor("scale"), c.optionalTensor("offset")));
}

// A mask repeated VECTOR times along AXIS.
at::Tensor repeatMask(const at::Tensor& mask, std::int64_t vector, std::int64_t axis) {
    return mask.repeat_interleave(vector, axis);
}

// Expands a sparse set of palette indices and gives the result in sparse form again, as a mask and
// its values. The look-up works on dense indices, so the unset places hold index 0 for a while and
// are masked out at the end.
void kConstexprLutToSparse(KernelContext& c) {
    const auto mask = c.tensor("indices_mask").ne(0);
    const auto stored = c.tensor("indices_nonzero_data");
    const auto lut = c.tensor("lut");
    std::optional<std::int64_t> axis;
    if (c.has("vector_axis")) axis = c.integer("vector_axis");
    const auto denseIndices = sparseToDense(asIndex(stored), mask);
    const auto dense = lutToDense(denseIndices, lut, axis);
    const std::int64_t vector = lut.size(lut.dim() - 1);
    // One index stands for VECTOR elements, so its mask bit has to cover them all. The axis is
    // certain to be there, because lutToDense has already refused vector palettes without one.
    const auto outMask = vector > 1 ? repeatMask(mask, vector, normalizeAxis(*axis, mask.dim())) : mask;
    outputDeclared(c, outMask, 0);
    outputDeclared(c, dense.masked_select(outMask), 1);
}

// Goes through the dense form as well, since a value's block depends on its position in the whole
// tensor. The mask passes through unchanged and picks the scaled values out again.
void kConstexprSparseBlockwiseShiftScale(KernelContext& c) {
    const auto mask = c.tensor("data_mask").ne(0);
    const auto dense = sparseToDense(asFloat(c.tensor("nonzero_data")), mask);
    const auto scaled = blockwise(dense, c.tensor("scale"), c.optionalTensor("offset"));
    outputDeclared(c, mask, 0);
    outputDeclared(c, scaled.masked_select(mask), 1);
}

// ---- recurrent ------------------------------------------------------------------

at::Tensor activate(const at::Tensor& x, const std::string& name) {
    if (name == "sigmoid") return at::sigmoid(x);
    if (name == "tanh") return at::tanh(x);
    if (name == "relu") return at::relu(x);
    if (name == "linear") return x;
    if (name == "scaled_tanh") return at::tanh(x);
    if (name == "hard_sigmoid") return at::clamp(x * 0.2 + 0.5, 0.0, 1.0);
    kernelFail("has an unknown activation " + name);
}

// A recurrent layer's weight [rows, columns] as the planner left it: a
// float16 record or a compressed weight kept as stored (the products read
// them in place, so a loaded program stays near its file's size), else
// float32.
class RecurrentWeight {
public:
    RecurrentWeight() = default;
    RecurrentWeight(KernelContext& c, std::string_view name) {
        const auto& value = c.required(name);
        if (!value.isTensor()) kernelFail("needs a tensor for \"" + std::string(name) + "\"");
        // Only a 2-D compressed weight is kept that way. One with trailing extents of 1 falls
        // through to the expansion, since its shape would not match the [rows, columns] that the
        // layers check.
        if (value.compressed && value.compressed->shape.size() == 2) {
            compressed_ = value.compressed;
            sizes_ = compressed_->shape;
        } else if (isStoredHalf(value)) {
            tensor_ = value.tensor.contiguous();
        } else {
            tensor_ = asFloat(unpackedTensor(value));
        }
        // The compressed form has set its sizes above and leaves the tensor undefined.
        if (tensor_.defined()) sizes_.assign(tensor_.sizes().begin(), tensor_.sizes().end());
    }

    at::IntArrayRef sizes() const { return sizes_; }
    std::int64_t size(std::int64_t d) const { return sizes_.at(static_cast<std::size_t>(d)); }
    std::int64_t dim() const { return static_cast<std::int64_t>(sizes_.size()); }
    // Read in the width it is stored in (float16 or compressed).
    bool stored() const { return compressed_ || tensor_.scalar_type() == at::kHalf; }
    const at::Tensor& tensor() const { return tensor_; }
    const CompressedWeight* compressed() const { return compressed_.get(); }

    // X [rows, columns] times the weight's transpose. A float32 weight goes
    // through the general product as it always has; a stored one through
    // the weight product, which reads it in place.
    at::Tensor timesTranspose(const at::Tensor& x) const {
        if (compressed_) return weightProduct(x, *compressed_);
        if (stored()) return weightProduct(x, tensor_);
        return matrixProduct(x, tensor_.t());
    }

private:
    at::Tensor tensor_;
    std::shared_ptr<const CompressedWeight> compressed_;
    std::vector<std::int64_t> sizes_;
};

// One pass over the sequence with its own weights. For an LSTM the weights are [4H, I] and [4H,
// H], the bias has 4H values and the peephole 3H.
struct Direction {
    RecurrentWeight weightIh, weightHh;
    at::Tensor bias, peephole;
    bool reverse = false;
};

// A step's recurrent product, H [batch, hidden] times the recurrent weight
// [gates, hidden] transposed, prepared once for all the steps of a call. A
// few rows (batch 1 is the streaming case) go through the matrix-vector
// kernel, which reads the weight in its own layout, row by row: a general
// product would pack the whole weight again for every step, which for one
// row is most of the step. A float16 or compressed weight always goes
// through the weight product, which reads it as stored (larger batches
// widen it a tile at a time); larger batches of a float32 weight keep one
// transposed copy for the general product.
class RecurrentProduct {
public:
    RecurrentProduct(RecurrentWeight weight, std::int64_t batch) : weight_(std::move(weight)) {
        // A stored weight is read as it lies at every step, so there is nothing to prepare.
        if (weight_.stored()) return;
        if (batch <= kVectorBatch) rows_ = weight_.tensor().contiguous();
        else transposed_ = weight_.tensor().t().contiguous();
    }

    at::Tensor operator()(const at::Tensor& h) const {
        if (weight_.stored()) return weight_.timesTranspose(h);
        return rows_.defined() ? weightProduct(h, rows_) : matrixProduct(h, transposed_);
    }

private:
    // The most rows the matrix-vector kernel takes at once.
    static constexpr std::int64_t kVectorBatch = 4;
    RecurrentWeight weight_;
    at::Tensor rows_, transposed_;
};

// Runs an LSTM over [sequence, batch, features], once or in both directions. The input's
// projection is computed for all steps in one product, and the loop then adds the recurrent
// product of each step and applies the gates. Each direction keeps its own state, and the results
// are joined at the end.
void kLstm(KernelContext& c) {
    const auto x = asFloat(c.tensor("x"));
    if (x.dim() != 3) kernelFail("needs an input of [sequence, batch, features]");
    const std::int64_t steps = x.size(0), batch = x.size(1);
    const std::string direction = c.text("direction", std::string("forward"));
    const bool both = direction == "bidirectional";
    if (!both && direction != "forward" && direction != "reverse") kernelFail("has an unknown direction " + direction);
    const RecurrentWeight weightIh(c, "weight_ih");
    if (weightIh.dim() != 2) kernelFail("has an input weight of another shape than [4H, I]");
    // The weight's rows are the four gates one after another. The check that follows multiplies
    // back, so a row count that is not a multiple of 4 is refused.
    const std::int64_t hidden = weightIh.size(0) / 4;
    if (weightIh.dim() != 2 || weightIh.size(0) != 4 * hidden || weightIh.size(1) != x.size(2))
        kernelFail("has an input weight of another shape than [4H, I]");
    // An absent bias or peephole becomes zeros, which lets the loop run one formula without asking
    // which of them are there.
    const auto defaults = [&](const std::string& name, std::int64_t size) {
        if (auto t = c.optionalTensor(name)) return asFloat(*t).reshape({-1});
        return at::zeros({size}, at::kFloat);
    };
    std::vector<Direction> directions;
    directions.push_back({weightIh, RecurrentWeight(c, "weight_hh"), defaults("bias", 4 * hidden),
                          defaults("peephole", 3 * hidden), direction == "reverse"});
    if (both)
        directions.push_back({RecurrentWeight(c, "weight_ih_back"), RecurrentWeight(c, "weight_hh_back"),
                              defaults("bias_back", 4 * hidden), defaults("peephole_back", 3 * hidden), true});
    const std::int64_t d = static_cast<std::int64_t>(directions.size());
    // The starting states of both directions lie side by side, forward first, and each pass below
    // narrows to its own half.
    const auto initialH = asFloat(c.tensor("initial_h")).reshape({batch, d * hidden});
    const auto initialC = asFloat(c.tensor("initial_c")).reshape({batch, d * hidden});
    const bool sequence = c.flag("output_sequence", false);
    const std::string recurrent = c.text("recurrent_activation", std::string("sigmoid"));
    const std::string cellActivation = c.text("cell_activation", std::string("tanh"));
    const std::string activation = c.text("activation", std::string("tanh"));
    const std::optional<double> clip = c.has("clip") ? std::optional<double>(c.number("clip")) : std::nullopt;

    std::vector<at::Tensor> outputs, lastH, lastC;
    for (std::int64_t k = 0; k < d; ++k) {
        const auto& dir = directions[static_cast<std::size_t>(k)];
        if (dir.weightHh.sizes() != at::IntArrayRef({4 * hidden, hidden}) || dir.bias.numel() != 4 * hidden ||
            dir.peephole.numel() != 3 * hidden || dir.weightIh.sizes() != weightIh.sizes())
            kernelFail("has weights of inconsistent shapes");
        // Every step's input projection at once.
        const auto projected =
            (dir.weightIh.timesTranspose(x.reshape({-1, x.size(2)})) + dir.bias).reshape({steps, batch, 4 * hidden});
        const RecurrentProduct recurrentProduct(dir.weightHh, batch);
        // The peephole's three parts belong to the input, forget and output gates, in that order.
        const auto pi = dir.peephole.narrow(0, 0, hidden);
        const auto pf = dir.peephole.narrow(0, hidden, hidden);
        const auto po = dir.peephole.narrow(0, 2 * hidden, hidden);
        auto h = initialH.narrow(1, k * hidden, hidden);
        auto cell = initialC.narrow(1, k * hidden, hidden);
        std::vector<at::Tensor> ys(static_cast<std::size_t>(steps));
        c.addWork(2.0 * static_cast<double>(steps * batch) * 4.0 * hidden * (x.size(2) + hidden));
        for (std::int64_t s = 0; s < steps; ++s) {
            // A reverse pass reads from the last step to the first but stores each result at the
            // step it read, so the output lines up with the input.
            const std::int64_t t = dir.reverse ? steps - 1 - s : s;
            const auto gates = projected.select(0, t) + recurrentProduct(h);
            // The four quarters are the input gate, the forget gate, the output gate and the
            // candidate for the cell.
            auto i = gates.narrow(1, 0, hidden);
            auto f = gates.narrow(1, hidden, hidden);
            auto o = gates.narrow(1, 2 * hidden, hidden);
            auto g = gates.narrow(1, 3 * hidden, hidden);
            // Only the candidate is limited, before its activation; the gates are not.
            if (clip) g = at::clamp(g, -*clip, *clip);
            i = activate(i + pi * cell, recurrent);
            f = activate(f + pf * cell, recurrent);
            g = activate(g, cellActivation);
            // The input and forget gates have looked at the previous cell through the peephole,
            // but the output gate looks at the new one. The cell therefore has to be updated
            // between them, and moving this line changes the result.
            cell = f * cell + i * g;
            o = activate(o + po * cell, recurrent);
            h = o * activate(cell, activation);
            ys[static_cast<std::size_t>(t)] = h;
        }
        // Without the whole sequence, the state after the last step processed is given as a
        // sequence of one. For a reverse pass that is the state at the input's first step.
        outputs.push_back(sequence ? at::stack(ys, 0) : h.unsqueeze(0));
        lastH.push_back(h);
        lastC.push_back(cell);
    }
    // The two directions are joined along the features, which are dimension 2 of the sequence
    // output and dimension 1 of the final states.
    c.output(d == 1 ? outputs[0] : at::cat(outputs, 2), 0);
    if (c.outputCount() > 1) c.output(d == 1 ? lastH[0] : at::cat(lastH, 1), 1);
    if (c.outputCount() > 2) c.output(d == 1 ? lastC[0] : at::cat(lastC, 1), 2);
}

// Runs a GRU in one direction over [sequence, batch, features], with the same scheme as the LSTM:
// the input projected for all steps at once, then a loop for the recurrent part. The weights' rows
// are three gates of H each.
void kGru(KernelContext& c) {
    const auto x = asFloat(c.tensor("x"));
    if (x.dim() != 3) kernelFail("needs an input of [sequence, batch, features]");
    const std::int64_t steps = x.size(0), batch = x.size(1);
    const RecurrentWeight weightIh(c, "weight_ih");
    const RecurrentWeight weightHh(c, "weight_hh");
    if (weightIh.dim() != 2) kernelFail("has weights of another shape than [3H, I] and [3H, H]");
    const std::int64_t hidden = weightIh.size(0) / 3;
    if (weightIh.dim() != 2 || weightIh.size(0) != 3 * hidden || weightIh.size(1) != x.size(2) ||
        weightHh.sizes() != at::IntArrayRef({3 * hidden, hidden}))
        kernelFail("has weights of another shape than [3H, I] and [3H, H]");
    const auto bias =
        c.optionalTensor("bias") ? asFloat(*c.optionalTensor("bias")).reshape({-1}) : at::zeros({3 * hidden});
    const auto inputBias = c.optionalTensor("input_bias") ? asFloat(*c.optionalTensor("input_bias")).reshape({-1})
                                                          : at::zeros({3 * hidden});
    if (bias.numel() != 3 * hidden || inputBias.numel() != 3 * hidden) kernelFail("has a bias of another size than 3H");
    const std::string direction = c.text("direction", std::string("forward"));
    if (direction != "forward" && direction != "reverse") kernelFail("has an unsupported direction " + direction);
    const bool reverse = direction == "reverse";
    const bool sequence = c.flag("output_sequence", false);
    const bool resetAfter = c.flag("reset_after", false);
    const std::string recurrent = c.text("recurrent_activation", std::string("sigmoid"));
    const std::string activation = c.text("activation", std::string("tanh"));
    // Gates in the order reset, new, update.
    const auto projected =
        (weightIh.timesTranspose(x.reshape({-1, x.size(2)})) + inputBias).reshape({steps, batch, 3 * hidden});
    const RecurrentProduct recurrentProduct(weightHh, batch);
    auto h = asFloat(c.tensor("initial_h")).reshape({batch, hidden});
    std::vector<at::Tensor> ys(static_cast<std::size_t>(steps));
    c.addWork(2.0 * static_cast<double>(steps * batch) * 3.0 * hidden * (x.size(2) + hidden));
    for (std::int64_t s = 0; s < steps; ++s) {
        const std::int64_t t = reverse ? steps - 1 - s : s;
        const auto xs = projected.select(0, t);
        const auto hs = recurrentProduct(h);
        const auto r =
            activate(xs.narrow(1, 0, hidden) + hs.narrow(1, 0, hidden) + bias.narrow(0, 0, hidden), recurrent);
        const auto z = activate(
            xs.narrow(1, 2 * hidden, hidden) + hs.narrow(1, 2 * hidden, hidden) + bias.narrow(0, 2 * hidden, hidden),
            recurrent);
        at::Tensor n;
        if (resetAfter)
            n = activate(
                xs.narrow(1, hidden, hidden) + r * (hs.narrow(1, hidden, hidden) + bias.narrow(0, hidden, hidden)),
                activation);
        else
            n = activate(
                xs.narrow(1, hidden, hidden) + bias.narrow(0, hidden, hidden) + r * hs.narrow(1, hidden, hidden),
                activation);
        // The update gate says how much of the old state stays: 1 keeps it entirely and 0 replaces
        // it with the new candidate.
        h = (1 - z) * n + z * h;
        ys[static_cast<std::size_t>(t)] = h;
    }
    c.output(sequence ? at::stack(ys, 0) : h.unsqueeze(0), 0);
    if (c.outputCount() > 1) c.output(h, 1);
}

// The plain recurrent layer, h = activation(W x + b + R h), with a single block of H rows and no
// gates. Steps, direction and outputs are handled as in kGru.
void kRnn(KernelContext& c) {
    const auto x = asFloat(c.tensor("x"));
    if (x.dim() != 3) kernelFail("needs an input of [sequence, batch, features]");
    const std::int64_t steps = x.size(0), batch = x.size(1);
    const RecurrentWeight weightIh(c, "weight_ih");
    const RecurrentWeight weightHh(c, "weight_hh");
    if (weightIh.dim() != 2) kernelFail("has weights of another shape than [H, I] and [H, H]");
    const std::int64_t hidden = weightIh.size(0);
    if (weightIh.dim() != 2 || weightIh.size(1) != x.size(2) || weightHh.sizes() != at::IntArrayRef({hidden, hidden}))
        kernelFail("has weights of another shape than [H, I] and [H, H]");
    const auto bias = c.optionalTensor("bias") ? asFloat(*c.optionalTensor("bias")).reshape({-1}) : at::zeros({hidden});
    const std::string direction = c.text("direction", std::string("forward"));
    if (direction != "forward" && direction != "reverse") kernelFail("has an unsupported direction " + direction);
    const bool reverse = direction == "reverse";
    const bool sequence = c.flag("output_sequence", false);
    const std::string activation = c.text("activation", std::string("tanh"));
    const auto projected = (weightIh.timesTranspose(x.reshape({-1, x.size(2)})) + bias).reshape({steps, batch, hidden});
    const RecurrentProduct recurrentProduct(weightHh, batch);
    auto h = asFloat(c.tensor("initial_h")).reshape({batch, hidden});
    std::vector<at::Tensor> ys(static_cast<std::size_t>(steps));
    for (std::int64_t s = 0; s < steps; ++s) {
        // The step is also the place where the result is stored, so a reverse pass still gives its
        // outputs in the input's order.
        const std::int64_t t = reverse ? steps - 1 - s : s;
        h = activate(projected.select(0, t) + recurrentProduct(h), activation);
        ys[static_cast<std::size_t>(t)] = h;
    }
    c.output(sequence ? at::stack(ys, 0) : h.unsqueeze(0), 0);
    if (c.outputCount() > 1) c.output(h, 1);
}

// ---- control flow and lists -----------------------------------------------------

void kCond(KernelContext& c) {
    const bool take = c.flag("pred");
    const auto& op = c.operation();
    if (op.blocks.size() != 2) kernelFail("needs a true and a false block");
    // Only the chosen block runs; the other one's operations cost nothing and cannot fail. Block 0
    // is taken when the predicate is true.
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
    // Copies the values' handles, not their numbers. The loop's variables are then replaced as a
    // whole after each pass.
    for (const auto* v : c.values("loop_vars")) vars.push_back(*v);
    for (std::int64_t iteration = 0;; ++iteration) {
        if (iteration >= kMaxLoopIterations) kernelFail("ran more than ten million times");
        // The condition runs before the body, so a loop may end without a single pass, and its
        // results are then the starting values.
        const auto condition = c.runBlock(0, vars);
        if (condition.size() != 1 || !condition[0].isTensor() || condition[0].tensor.numel() != 1)
            kernelFail("has a condition block without one flag");
        if (condition[0].tensor.ne(0).item<bool>() == false) break;
        // The body receives the current variables and gives the next ones in the same order. Their
        // number is compared with the operation's results once the loop is over.
        vars = c.runBlock(1, vars);
    }
    if (vars.size() != c.outputCount()) kernelFail("has another number of loop variables than results");
    for (std::size_t i = 0; i < vars.size(); ++i) c.setOutput(i, std::move(vars[i]));
}

RValue listOf(std::vector<RValue> items, ElementType element) {
    RValue value;
    value.kind = RValue::Kind::list;
    value.element = element;
    value.list = std::make_shared<std::vector<RValue>>(std::move(items));
    return value;
}

const std::vector<RValue>& listItems(const RValue& value) {
    // An input of another kind, or a list that was not created, is refused here, so the list
    // kernels can use the reference without testing it.
    if (value.kind != RValue::Kind::list || !value.list) kernelFail("needs a list");
    return *value.list;
}

// List positions do not count from the end: a negative one is refused like one past the last.
std::int64_t listIndex(std::int64_t index, std::size_t size) {
    if (index < 0 || static_cast<std::size_t>(index) >= size) kernelFail("reads or writes outside its list");
    return index;
}

// With an element shape the list starts filled with zeros; without one its items are unset until
// written. The length is limited to 2^20, and with a shape the elements of all items together are
// checked too.
void kMakeList(KernelContext& c) {
    const std::int64_t length = c.integer("init_length", 1);
    if (length < 0 || length > (1 << 20)) kernelFail("has an invalid initial length");
    std::vector<RValue> items;
    if (c.has("elem_shape")) {
        const auto shape = createdShape(c.integers("elem_shape"));
        checkCreated(product(shape) * std::max<std::int64_t>(length, 1));
        const auto element = elementTypeNamed(c.text("dtype", std::string("fp32"))).value_or(ElementType::fp32);
        for (std::int64_t i = 0; i < length; ++i)
            items.push_back(RValue::of(at::zeros(shape, computeType(element)), element));
    } else {
        items.resize(static_cast<std::size_t>(length));
    }
    c.setOutput(0, listOf(std::move(items), c.outputElement(0)));
}

void kListLength(KernelContext& c) {
    c.output(at::scalar_tensor(static_cast<std::int64_t>(listItems(c.required("ls")).size()), at::kInt));
}

void kListRead(KernelContext& c) {
    const auto& items = listItems(c.required("ls"));
    // Hands over the item as it is stored, so the value shares its tensor with the list.
    c.setOutput(0, items[static_cast<std::size_t>(listIndex(c.integer("index"), items.size()))]);
}

void kListWrite(KernelContext& c) {
    // Copies the list, though not the tensors in it, so the value that came in keeps its old
    // items. Other operations may still hold that list.
    auto items = listItems(c.required("ls"));
    const std::int64_t index = c.integer("index");
    if (index < 0 || index > (1 << 20)) kernelFail("writes outside its list");
    // Writing past the end lengthens the list to fit, and the items in between stay unset. The
    // limit above keeps a wild index from asking for a huge list.
    if (static_cast<std::size_t>(index) >= items.size()) items.resize(static_cast<std::size_t>(index) + 1);
    items[static_cast<std::size_t>(index)] = c.required("value");
    c.setOutput(0, listOf(std::move(items), c.outputElement(0)));
}

void kListGather(KernelContext& c) {
    const auto& items = listItems(c.required("ls"));
    std::vector<at::Tensor> picked;
    for (const auto index : c.integers("indices")) {
        const auto& item = items[static_cast<std::size_t>(listIndex(index, items.size()))];
        // An item that was never written has no tensor to stack.
        if (!item.isTensor()) kernelFail("gathers an unset list element");
        picked.push_back(unpackedTensor(item));
    }
    if (picked.empty()) kernelFail("gathers nothing");
    c.output(at::stack(picked, 0));
}

void kListScatter(KernelContext& c) {
    auto items = listItems(c.required("ls"));
    const auto indices = c.integers("indices");
    const auto value = c.tensor("value");
    if (value.dim() < 1 || value.size(0) != static_cast<std::int64_t>(indices.size()))
        kernelFail("has another number of values than indices");
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const std::int64_t index = indices[i];
        if (index < 0 || index > (1 << 20)) kernelFail("writes outside its list");
        if (static_cast<std::size_t>(index) >= items.size()) items.resize(static_cast<std::size_t>(index) + 1);
        // Each row becomes a view of the given tensor where the type already fits, so the items
        // may share one block of memory.
        items[static_cast<std::size_t>(index)] =
            RValue::of(value.select(0, static_cast<std::int64_t>(i)), c.element("value"));
    }
    c.setOutput(0, listOf(std::move(items), c.outputElement(0)));
}

// ---- random ---------------------------------------------------------------------

at::Generator generatorFor(KernelContext& c) {
    // Each call makes its own generator, so a fixed seed gives the same numbers every time and
    // libtorch's global generator is not disturbed. A seed of -1, or none at all, draws one from
    // the system.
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
    auto out = at::empty(shape, at::kFloat);
    out.uniform_(c.number("low", 0.0), c.number("high", 1.0), generator);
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
    // Counts the draws for all rows, the product of the leading extents times SIZE, before any are
    // made.
    checkCreated(x.numel() / std::max<std::int64_t>(x.size(-1), 1) * size);
    const std::string mode = c.text("mode", std::string("logits"));
    // The sampler needs probabilities. In any mode other than "logits" the input is taken to hold
    // them already.
    const auto probabilities = mode == "logits" ? at::softmax(x, -1) : x;
    auto generator = generatorFor(c);
    const auto flat = probabilities.reshape({-1, x.size(-1)});
    // Draws with replacement, so one category may come up several times and SIZE may exceed the
    // number of categories.
    auto drawn = at::multinomial(flat, size, true, generator);
    auto shape = sizesOf(x);
    shape.back() = size;
    c.output(drawn.reshape(shape));
}

// ---- states and attention -------------------------------------------------------

void kReadState(KernelContext& c) {
    const auto& state = c.required("input");
    if (state.kind != RValue::Kind::state) kernelFail("reads something that is not a state");
    // The value read is the state's value at this point: a copy, unless
    // the plan knows no write can show through a shared tensor. (A float16
    // state converts, which copies anyway.)
    const auto& stored = c.stateTensor(state.state);
    const auto element = c.outputElement(0);
    const bool converts = stored.scalar_type() != computeType(element);
    // The stored width is handed on when the plan says the reader can take it. The value then
    // shares the state's memory, which kWriteState later recognises.
    if (converts && c.stateReadStored()) {
        c.setOutput(0, RValue::asStored(stored, element));
        return;
    }
    // A conversion makes a new tensor by itself. Otherwise the value is cloned, unless sharing is
    // known to be harmless, because a later write to the state would change a value already read.
    c.setOutput(0, RValue::of(converts || c.stateReadShares() ? stored : stored.clone(), element));
}

void kWriteState(KernelContext& c) {
    const auto& state = c.required("input");
    if (state.kind != RValue::Kind::state) kernelFail("writes something that is not a state");
    auto& stored = c.stateTensor(state.state);
    // A value that is the state's own memory (updated in place, or read
    // as stored) is written already; looked at before anything widens it.
    if (const auto& raw = c.required("data"); raw.isTensor() && !raw.isPacked() && !raw.compressed &&
                                              raw.tensor.defined() && raw.tensor.sizes() == stored.sizes() &&
                                              (raw.tensor.is_same(stored) ||
                                               (raw.tensor.data_ptr() == stored.data_ptr() &&
                                                raw.tensor.strides() == stored.strides())))
        return;
    // Not the state's own memory, so the numbers are copied in. copy_ converts to the state's
    // width: a float16 state receives rounded values.
    const auto data = c.tensor("data");
    if (data.sizes() != stored.sizes()) kernelFail("writes a value of another shape than its state");
    stored.copy_(data);
}

// Replaces a slice of X by the update and gives the whole tensor. The slice follows the same rules
// as slice_by_index. X is changed in place where the plan allows it and copied otherwise, so other
// readers of the input do not see the change.
void kSliceUpdate(KernelContext& c) {
    const auto& source = c.required("x");
    if (!source.isTensor()) kernelFail("needs a tensor for \"x\"");
    // The input may be updated in place when nothing reads it afterwards
    // (the state chains of a key/value cache).
    auto x = source.isPacked() ? unpackedTensor(source) : c.mayReuse("x") ? source.tensor : source.tensor.clone();
    const auto slices = sliceRanges(c, x);
    // Brought to the width of X, so a float16 state takes a float32 update without being widened
    // itself.
    auto update = c.tensor("update").to(x.scalar_type());
    bool positive = true;
    for (const auto& s : slices) positive = positive && s.step > 0;
    // The update has the slice's shape, squeezed dimensions left out.
    std::vector<std::int64_t> shape;
    for (const auto& s : slices) shape.push_back(s.length);
    if (update.numel() != product(shape)) kernelFail("has an update of another size than its slice");
    // A squeezed dimension returns with an extent of 1, which the element count does not notice,
    // so the update broadcasts onto the slice correctly.
    update = update.reshape(shape);
    if (positive) {
        // With positive steps the slice is a view, and copying into it writes X itself. The
        // squeeze is left out so that the dimensions match the update's shape.
        applySlices(x, slices, false).copy_(update);
    } else {
        std::vector<c10::optional<at::Tensor>> indices;
        for (std::size_t d = 0; d < slices.size(); ++d) {
            const auto& s = slices[d];
            std::vector<std::int64_t> view(slices.size(), 1);
            view[d] = s.length;
            // A reversed slice is a copy, so writing there would be lost. The positions are
            // written out for each dimension instead, 4, 2, 0 for a begin of 4 and a step of -2,
            // and shaped so that together they address the whole block.
            indices.emplace_back(at::arange(s.length, at::kLong).mul(s.step).add(s.begin).reshape(view));
        }
        c10::List<c10::optional<at::Tensor>> list;
        for (auto& i : indices) list.push_back(i);
        x.index_put_(list, update);
    }
    if (c.stateUpdateStored() && x.scalar_type() != computeType(c.outputElement(0))) {
        // Still the stored state's width: its one reader writes it back.
        c.setOutput(0, RValue::asStored(x, c.outputElement(0)));
        return;
    }
    c.output(x);
}

// Computes softmax(Q K^T / sqrt(e) + mask) V for each head. All leading dimensions are flattened
// into one count of heads, each head's query rows are cut into blocks, and the blocks are the
// pieces the threads take. Three routes make the products: a few rows, panels, or libtorch; mask
// and softmax are the same for all.
void kScaledDotProductAttention(KernelContext& c) {
    const auto q = asFloat(c.tensor("query"));
    const auto k = asFloat(c.tensor("key"));
    const auto v = asFloat(c.tensor("value"));
    if (q.dim() < 2 || k.dim() < 2 || v.dim() < 2) kernelFail("needs query, key and value of rank 2 or more");
    const double scale = 1.0 / std::sqrt(static_cast<double>(q.size(-1)));
    auto mask = c.optionalTensor("attn_mask");
    const std::int64_t l = q.size(-2), e = q.size(-1), s = k.size(-2), ev = v.size(-1);
    // Each key must be as wide as a query, and there must be one value row for every key.
    if (k.size(-1) != e || v.size(-2) != s) kernelFail("has keys or values of another size than its query");
    // The batch dimensions of all four broadcast together; each head is one
    // piece: its scores, their softmax and its values, as a whole.
    std::vector<std::int64_t> batch(q.sizes().begin(), q.sizes().end() - 2);
    batch = at::infer_size(batch, std::vector<std::int64_t>(k.sizes().begin(), k.sizes().end() - 2));
    batch = at::infer_size(batch, std::vector<std::int64_t>(v.sizes().begin(), v.sizes().end() - 2));
    if (mask && mask->dim() > 2)
        batch = at::infer_size(batch, std::vector<std::int64_t>(mask->sizes().begin(), mask->sizes().end() - 2));
    std::int64_t heads = 1;
    for (const auto extent : batch) heads *= extent;
    // Spreads a tensor over the common batch and flattens it. Tensors that already have the full
    // batch are usually only viewed; a broadcast one is copied for each head.
    const auto flat = [&](const at::Tensor& t, std::int64_t rows, std::int64_t columns) {
        auto shape = batch;
        shape.push_back(rows);
        shape.push_back(columns);
        return t.expand(shape).reshape({heads, rows, columns});
    };
    const auto qs = flat(q, l, e), ks = flat(k, s, e), vs = flat(v, s, ev);
    std::optional<at::Tensor> masks;
    if (mask) {
        // A mask with fewer than two dimensions gets leading ones, so that a single row of keys
        // serves every query row.
        auto m = *mask;
        while (m.dim() < 2) m = m.unsqueeze(0);
        masks = flat(m, l, s);
    }
    // Two products for each head: the scores cost L * S * E multiplications and the values L * S *
    // EV.
    c.addWork(2.0 * static_cast<double>(heads * l * s) * static_cast<double>(e + ev));
    auto out = at::empty({heads, l, ev}, q.options());
    // Each head in blocks of up to 256 query rows (by the shape alone), so
    // that a block's scores stay in the cache between the product that
    // makes them, their softmax (in place) and the product with the values.
    const std::int64_t blocks = (l + 255) / 256, height = (l + blocks - 1) / blocks;
    // A decoder step's one query row reads its keys and values where they
    // are (a matrix product spent most of the step packing them).
    const bool fewRows = l <= 4 && qs.stride(2) == 1 && ks.stride(2) == 1 && vs.stride(2) == 1;
    // More rows run on the panel products' kernel: each head's keys laid
    // out as panels once, by the piece that first needs them, and its
    // values read where they lie (OpenBLAS packed both for every block).
    const bool panels = !fewRows && panelProductsRun() && vs.stride(2) == 1 && s > 0 && e > 0;
    splitWork(heads * blocks, 1, [&](std::int64_t begin, std::int64_t end) {
        // Blocks of one head are numbered one after another, so a thread that takes several of
        // them lays out the keys once. The layout is local to the piece, so threads share nothing
        // and need no lock.
        std::int64_t laidHead = -1;
        std::shared_ptr<const WeightPanels> keys;
        for (std::int64_t piece = begin; piece < end; ++piece) {
            // A piece number is head * blocks + block. With 600 query rows there are 3 blocks of
            // 200; 257 rows make blocks of 129 and 128.
            const std::int64_t h = piece / blocks, r = piece % blocks * height, rows = std::min(height, l - r);
            // The scores start uninitialised. Each route overwrites them completely; in the
            // library's product a beta of 0 means that the old contents are ignored.
            auto scores = at::empty({rows, s}, q.options());
            const auto qh = qs.select(0, h), kh = ks.select(0, h), vh = vs.select(0, h);
            if (fewRows) {
                fewRowScores(qh.data_ptr<float>() + r * qh.stride(0), rows, qh.stride(0), kh.data_ptr<float>(),
                             kh.stride(0), s, e, static_cast<float>(scale), scores.data_ptr<float>());
            } else if (panels) {
                if (laidHead != h) {
                    keys = panelsOf(kh);
                    laidHead = h;
                }
                // The query rows scaled first: the scale is a power of two
                // for the usual widths, where this is exact.
                const auto scaled = qh.narrow(0, r, rows).mul(scale).contiguous();
                productInto(scaled.data_ptr<float>(), rows, e, *keys, scores.data_ptr<float>(), s);
            } else {
                // The scale applied by the product itself.
                at::addmm_out(scores, scores, qh.narrow(0, r, rows), kh.t(), 0.0, scale);
            }
            if (masks) {
                // A boolean mask says where a query may look: false becomes minus infinity, which
                // the softmax turns into 0. A numeric mask is added to the scores as it is.
                const auto m = masks->select(0, h).narrow(0, r, rows);
                if (m.scalar_type() == at::kBool)
                    scores.masked_fill_(m.logical_not(), -std::numeric_limits<float>::infinity());
                else scores.add_(asFloat(m));
            }
            // Works in place, one row for each query, so the product that follows reads the
            // weights from the same memory.
            softmaxRows(scores.data_ptr<float>(), rows, s, s);
            auto part = out.select(0, h).narrow(0, r, rows);
            if (fewRows)
                fewRowValues(scores.data_ptr<float>(), rows, s, vh.data_ptr<float>(), vh.stride(0), ev,
                             part.data_ptr<float>(), ev);
            else if (panels)
                productInto(scores.data_ptr<float>(), rows, s, s, vh.data_ptr<float>(), vh.stride(0), ev,
                            part.data_ptr<float>(), ev);
            else at::mm_out(part, scores, vh);
        }
    });
    auto shape = batch;
    shape.push_back(l);
    shape.push_back(ev);
    c.output(out.reshape(shape));
}

// ---- the table ------------------------------------------------------------------

struct Entry {
    const char* name;
    KernelInfo info;
};

// Builds the list of operations at the first call and keeps it until the process ends; it is not
// freed, so pointers from findKernel stay good even while other statics are destroyed. The keys
// are views of the names, which works because each name is a string literal.
const std::unordered_map<std::string_view, KernelInfo>& table() {
    static const auto* map = [] {
        auto* m = new std::unordered_map<std::string_view, KernelInfo>();
        // The defaults are opset 15, foldable and not expanding. Control flow, lists, random draws
        // and the reading and writing of states are entered as not foldable. Expanding marks
        // operations whose result can hold many more elements than their inputs, such as tile, pad
        // and fill.
        const auto add = [&](const char* name, Kernel kernel, int minOpset = 15, bool foldable = true,
                             bool expanding = false) {
            // A name without an argument list throws when the table is first built, so a kernel
            // added without one shows up with the first look-up and not only when a program uses
            // it.
            const auto* arguments = acceptedArguments(name);
            // Every kernel lists the arguments it takes.
            if (!arguments) throw std::logic_error(std::string("no argument list for ") + name);
            (*m)[name] = KernelInfo{kernel, minOpset, foldable, expanding, arguments};
        };
        add("abs", unaryKeepType<at::abs>);
        add("acos", unaryFloat<at::acos>);
        add("asin", unaryFloat<at::asin>);
        add("atan", unaryFloat<at::atan>);
        add("atanh", unaryFloat<at::atanh>);
        add("ceil", unaryKeepType<at::ceil>);
        add("cos", unaryFloat<at::cos>);
        add("cosh", unaryFloat<at::cosh>);
        add("erf", unaryFloat<at::erf>);
        add("exp", unaryFloat<at::exp>);
        add("exp2", kExp2);
        add("floor", unaryKeepType<at::floor>);
        add("round", unaryKeepType<at::round>);
        add("sign", unaryKeepType<at::sign>);
        add("sin", unaryFloat<at::sin>);
        add("sinh", unaryFloat<at::sinh>);
        add("sqrt", unaryFloat<at::sqrt>);
        add("square", kSquare);
        add("tan", unaryFloat<at::tan>);
        add("tanh", unaryFloat<at::tanh>);
        add("log", kLog);
        add("rsqrt", kRsqrt);
        add("inverse", kInverse);
        add("clip", kClip);
        add("threshold", kThreshold);
        add("logical_not", kLogicalNot);
        add("cast", kCast);
        // The numbers select the cases inside binary, so each name here must keep the number of
        // its case there.
        add("add", binary<0>);
        add("sub", binary<1>);
        add("mul", binary<2>);
        add("real_div", binary<3>);
        add("floor_div", binary<4>);
        add("mod", binary<5>);
        add("pow", binary<6>);
        add("maximum", binary<7>);
        add("minimum", binary<8>);
        add("equal", binary<9>);
        add("not_equal", binary<10>);
        add("less", binary<11>);
        add("less_equal", binary<12>);
        add("greater", binary<13>);
        add("greater_equal", binary<14>);
        add("logical_and", binary<15>);
        add("logical_or", binary<16>);
        add("logical_xor", binary<17>);
        add("relu", kRelu);
        add("relu6", kRelu6);
        add("sigmoid", kSigmoid);
        add("silu", kSilu);
        add("softplus", kSoftplus);
        add("softsign", kSoftsign);
        add("gelu", kGelu);
        add("softmax", kSoftmax);
        add("leaky_relu", kLeakyRelu);
        add("elu", kElu);
        add("prelu", kPrelu);
        add("clamped_relu", kClampedRelu);
        add("thresholded_relu", kThresholdedRelu);
        add("linear_activation", kLinearActivation);
        add("scaled_tanh", kScaledTanh);
        add("sigmoid_hard", kSigmoidHard);
        add("softplus_parametric", kSoftplusParametric);
        add("linear", kLinear);
        add("matmul", kMatmul);
        add("einsum", kEinsum);
        add("conv", kConv);
        // Entered as expanding, unlike the ordinary convolution, as its output grows with the
        // strides.
        add("conv_transpose", kConvTranspose, 15, true, true);
        add("avg_pool", pool<0>);
        add("max_pool", pool<1>);
        add("l2_pool", pool<2>);
        add("layer_norm", kLayerNorm);
        add("batch_norm", kBatchNorm);
        add("instance_norm", kInstanceNorm);
        add("l2_norm", kL2Norm);
        add("local_response_norm", kLocalResponseNorm);
        add("reduce_sum", reduce<0>);
        add("reduce_mean", reduce<1>);
        add("reduce_max", reduce<2>);
        add("reduce_min", reduce<3>);
        add("reduce_prod", reduce<4>);
        add("reduce_sum_square", reduce<5>);
        add("reduce_l1_norm", reduce<6>);
        add("reduce_l2_norm", reduce<7>);
        add("reduce_log_sum", reduce<8>);
        add("reduce_log_sum_exp", reduce<9>);
        add("reduce_argmax", argReduce<true>);
        add("reduce_argmin", argReduce<false>);
        add("reshape", kReshape);
        add("expand_dims", kExpandDims);
        add("squeeze", kSqueeze);
        add("transpose", kTranspose);
        add("concat", kConcat);
        add("split", kSplit);
        add("stack", kStack);
        add("slice_by_index", kSliceByIndex);
        add("slice_by_size", kSliceBySize);
        add("gather", kGather);
        add("gather_along_axis", kGatherAlongAxis);
        add("gather_nd", kGatherNd);
        add("scatter", kScatter);
        add("scatter_along_axis", kScatterAlongAxis);
        add("scatter_nd", kScatterNd);
        add("tile", kTile, 15, true, true);
        add("pad", kPad, 15, true, true);
        add("shape", kShape);
        add("flatten2d", kFlatten2d);
        add("reverse", kReverse);
        add("reverse_sequence", kReverseSequence);
        add("sliding_windows", kSlidingWindows, 15, true, true);
        add("depth_to_space", kDepthToSpace);
        add("space_to_depth", kSpaceToDepth);
        add("pixel_shuffle", kPixelShuffle);
        add("pixel_unshuffle", kPixelUnshuffle, 16);
        add("space_to_batch", kSpaceToBatch);
        add("batch_to_space", kBatchToSpace);
        add("reshape_like", kReshapeLike, 16);
        add("identity", kIdentity);
        add("fill_like", kFillLike, 16, true, true);
        add("fill", kFill, 15, true, true);
        add("range_1d", kRange1d, 15, true, true);
        add("one_hot", kOneHot, 15, true, true);
        add("band_part", kBandPart);
        add("cumsum", kCumsum);
        add("topk", kTopk);
        add("argsort", kArgsort);
        add("non_zero", kNonZero);
        add("select", kSelect);
        add("upsample_nearest_neighbor", kUpsampleNearest, 15, true, true);
        add("upsample_bilinear", kUpsampleBilinear, 15, true, true);
        add("resize_nearest_neighbor", kResizeNearest, 15, true, true);
        add("resize_bilinear", kResizeBilinear, 15, true, true);
        add("resize", kResize, 17, true, true);
        add("quantize", kQuantize, 17);
        add("dequantize", kDequantize, 17);
        add("constexpr_affine_dequantize", kConstexprAffineDequantize, 16);
        add("constexpr_cast", kConstexprCast, 16);
        add("constexpr_lut_to_dense", kConstexprLutToDense, 16, true, true);
        add("constexpr_sparse_to_dense", kConstexprSparseToDense, 16, true, true);
        add("constexpr_blockwise_shift_scale", kConstexprBlockwiseShiftScale, 18);
        add("constexpr_lut_to_sparse", kConstexprLutToSparse, 18, true, true);
        add("constexpr_sparse_blockwise_shift_scale", kConstexprSparseBlockwiseShiftScale, 18);
        add("lstm", kLstm);
        add("gru", kGru);
        add("rnn", kRnn);
        // These run blocks, hold lists or draw numbers, and are entered with foldable off down to
        // the state reads and writes.
        add("cond", kCond, 15, false);
        add("while_loop", kWhileLoop, 15, false);
        add("make_list", kMakeList, 15, false);
        add("list_length", kListLength, 15, false);
        add("list_read", kListRead, 15, false);
        add("list_write", kListWrite, 15, false);
        add("list_gather", kListGather, 15, false);
        add("list_scatter", kListScatter, 15, false);
        add("random_normal", kRandomNormal, 15, false);
        add("random_uniform", kRandomUniform, 15, false);
        add("random_bernoulli", kRandomBernoulli, 15, false);
        add("random_categorical", kRandomCategorical, 15, false);
        add("read_state", kReadState, 18, false);
        add("write_state", kWriteState, 18, false);
        add("slice_update", kSliceUpdate, 18);
        add("scaled_dot_product_attention", kScaledDotProductAttention, 18);
        return m;
    }();
    return *map;
}

}  // namespace

// Gives null both for an unknown operation and for one that needs a later opset than the
// program's. An opset of 0 or less asks about the name alone. The pointer leads into the static
// table, so the caller may keep it.
const KernelInfo* findKernel(std::string_view type, int opset) {
    const auto& kernels = table();
    const auto found = kernels.find(type);
    if (found == kernels.end()) return nullptr;
    if (opset > 0 && opset < found->second.minOpset) return nullptr;
    return &found->second;
}

}  // namespace vd::ml::mil
