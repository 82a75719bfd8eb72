// Work split over the prediction's threads, and the matrix products that split their tiles so.

#include "platform/ml/kernels/Products.hpp"
#include "platform/ml/kernels/TorchThreads.hpp"
#include "platform/ml/kernels/BufferPool.hpp"
#include "platform/sys/Scheduling.hpp"

#include <ATen/ExpandUtils.h>
#include <c10/core/InferenceMode.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <omp.h>
#include <ATen/Parallel.h>

#include <sched.h>

namespace vd::ml::mil {

void kernelFail(const std::string& what) { throw KernelError{what}; }

namespace {

// Set on a thread while it runs a piece of split work: work inside a piece
// is not split again.
thread_local bool inPiece = false;

// The most threads that took pieces of one split since the last look.
std::atomic<int> widestSplit{0};

// The most shares a split is cut into (one a thread that takes part).
constexpr int kMostShares = 32;
// Each piece takes this share of what is left of its share: a quarter, as a
// sixteenth of the whole at four threads.
constexpr std::int64_t kShareDivisor = 4;

// The share of a split this thread took last time it took part in one:
// it asks for the same share of the next, so that the rows it wrote in one
// step (a product's row groups, an elementwise step's run of elements) are
// the rows it reads in the next, still in its core's caches. -1: none yet.
thread_local int usualShare = -1;

// One split: its work is cut into one share for each thread expected to
// take part, in order, and each thread takes pieces from the front of its
// own share; a thread whose share is used up takes pieces from the back of
// the share with the most left, so a thread the system holds back, or one
// that never comes, leaves its work to the others. Helpers hold it, as
// they may wake after the caller is done.
struct Split {
    // Units of work, the fewest a piece takes (but the last of a share),
    // and the share of what is left in a share that a piece takes: pieces
    // shrink as the work runs out, so the threads finish together rather
    // than waiting for whoever took the last large piece.
    std::int64_t count = 0, grain = 1, divisor = 1;
    const std::function<void(std::int64_t, std::int64_t)>* body = nullptr;
    // The prediction's pool, which the helpers' tensors come from too.
    vd::ml::detail::BufferPool* pool = nullptr;
    int helpersWanted = 0;  // helpers it still wants (woken or lingering) that have not come yet
    // A share's pieces not yet taken, [front, back), as one word: the
    // owner takes from the front and the others from the back.
    struct alignas(64) Share {
        std::atomic<std::uint64_t> range{0};
    };
    int shares = 1;
    Share share[kMostShares];
    std::atomic<std::uint32_t> claimed{0};  // the shares a thread has taken as its own
    std::atomic<std::int64_t> wideNext{0};  // one share: the next unit to take
    std::atomic<std::int64_t> done{0};      // units finished
    std::atomic<int> working{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex mutex;
    std::condition_variable finished;

    static std::uint64_t rangeOf(std::int64_t front, std::int64_t back) {
        return static_cast<std::uint64_t>(front) | static_cast<std::uint64_t>(back) << 32;
    }
    static std::int64_t frontOf(std::uint64_t range) { return static_cast<std::int64_t>(range & 0xffffffffu); }
    static std::int64_t backOf(std::uint64_t range) { return static_cast<std::int64_t>(range >> 32); }

    // Cuts COUNT units into SHARES (at most kMostShares) shares; called
    // before any thread sees the split. Counts past what a share's word
    // holds stay in one share.
    void cut(int wantedShares) {
        shares = count < (std::int64_t{1} << 31) ? std::clamp(wantedShares, 1, kMostShares) : 1;
        if (shares == 1) {
            share[0].range.store(rangeOf(0, 0));
            wideNext.store(0);
            return;
        }
        for (int i = 0; i < shares; ++i)
            share[i].range.store(rangeOf(count * i / shares, count * (i + 1) / shares), std::memory_order_relaxed);
    }

    // The share this thread takes as its own: PREFERRED if that is free,
    // else the first free one from FROM on (a helper leaves the first to
    // the caller); -1 if every share is taken (it then takes only from the
    // backs of the others).
    int claim(int preferred, int from) {
        if (shares == 1) return 0;
        std::uint32_t seen = claimed.load(std::memory_order_relaxed);
        for (;;) {
            int pick = -1;
            if (preferred >= 0 && preferred < shares && !(seen & (1u << preferred))) pick = preferred;
            for (int i = 0; pick < 0 && i < shares; ++i)
                if (const int at = (from + i) % shares; !(seen & (1u << at))) pick = at;
            if (pick < 0) return -1;
            if (claimed.compare_exchange_weak(seen, seen | (1u << pick), std::memory_order_relaxed)) return pick;
        }
    }

    // How many of LEFT units the next piece takes: a BY-th of them, and no
    // fewer than the grain.
    std::int64_t pieceOf(std::int64_t left, std::int64_t by) const {
        return std::max(grain, (left + by - 1) / by);
    }

    // The next piece, [BEGIN, END), from share OWN (-1: none) or else from
    // the back of another; false when none is left.
    bool take(int own, std::int64_t& begin, std::int64_t& end) {
        if (shares == 1) {
            std::int64_t at = wideNext.load(std::memory_order_relaxed);
            for (;;) {
                if (at >= count) return false;
                const std::int64_t size = pieceOf(count - at, divisor);
                const std::int64_t to = std::min(count, at + size);
                if (wideNext.compare_exchange_weak(at, to)) {
                    begin = at;
                    end = to;
                    return true;
                }
            }
        }
        if (own >= 0) {
            auto& range = share[own].range;
            std::uint64_t seen = range.load(std::memory_order_relaxed);
            for (;;) {
                const std::int64_t front = frontOf(seen), back = backOf(seen);
                if (front >= back) break;
                const std::int64_t size = pieceOf(back - front, kShareDivisor);
                const std::int64_t to = std::min(back, front + size);
                if (range.compare_exchange_weak(seen, rangeOf(to, back))) {
                    begin = front;
                    end = to;
                    return true;
                }
            }
        }
        for (;;) {
            int most = -1;
            std::int64_t left = 0;
            std::uint64_t seen = 0;
            for (int i = 0; i < shares; ++i) {
                const std::uint64_t r = share[i].range.load(std::memory_order_relaxed);
                if (backOf(r) - frontOf(r) > left) {
                    left = backOf(r) - frontOf(r);
                    most = i;
                    seen = r;
                }
            }
            if (most < 0) return false;
            const std::int64_t front = frontOf(seen), back = backOf(seen);
            const std::int64_t size = pieceOf(back - front, kShareDivisor);
            const std::int64_t from = std::max(front, back - size);
            if (share[most].range.compare_exchange_strong(seen, rangeOf(front, from))) {
                begin = from;
                end = back;
                return true;
            }
        }
    }

    bool finishedAll() const { return done.load() >= count; }

    // Takes pieces until none is left. A helper (FREED given) counts itself
    // there as soon as it finds nothing more to take, before its last piece
    // is counted done: the caller may start its next split the moment it
    // is, and would otherwise wake another thread for this one's place.
    void work(std::atomic<int>* freed = nullptr) {
        bool took = false;
        std::int64_t begin = 0, end = 0;
        // A helper keeps the share it found (it had none, or another thread
        // had its usual one), but not for a split of fewer shares than usual.
        const int own = freed ? claim(usualShare, 1) : claim(0, 0);
        if (freed && own >= 0 && usualShare < shares) usualShare = own;
        bool have = take(own, begin, end);
        if (!have && freed) freed->fetch_add(1);
        while (have) {
            if (!took) working.fetch_add(1);
            took = true;
            if (!failed.load()) {
                try {
                    (*body)(begin, end);
                } catch (...) {
                    std::lock_guard lock(mutex);
                    if (!failed.exchange(true)) failure = std::current_exception();
                }
            }
            std::int64_t nextBegin = 0, nextEnd = 0;
            have = take(own, nextBegin, nextEnd);
            if (!have && freed) freed->fetch_add(1);
            if (done.fetch_add(end - begin) + (end - begin) == count) {
                std::lock_guard lock(mutex);
                finished.notify_all();
            }
            begin = nextBegin;
            end = nextEnd;
        }
    }
};

// The splits under way, each until its caller has finished it. A helper
// from libtorch's pool takes one of them here, under this lock, rather
// than through what the pool hands it: the task it runs captures nothing,
// so the pool's queue carries no data of ours, and the hand-off of every
// split to its helpers is one this module's lock orders.
std::mutex openMutex;
std::vector<std::shared_ptr<Split>> openSplits;
// The helpers still wanted by the open splits, and the helpers waiting a
// moment for one after their own split ended; both changed under
// openMutex, read without it by the waiting helpers.
std::atomic<int> helpersWantedInAll{0};
int lingering = 0;
// Helpers done with their split that have not yet looked for the next
// (raised as they find nothing more to take, lowered under openMutex).
std::atomic<int> returning{0};

// How long a helper whose split has ended waits for the next one before it
// sleeps. A prediction's products come one after another, with a few tens
// of microseconds of other steps between them, and a helper woken from
// sleep for every split came when most pieces were taken (at four threads
// a conformer window kept under two cores busy). In interleaved
// predictions at four threads on four cores of a loaded machine (AMD EPYC
// Zen 3, load 17 to 68) the Parakeet-shaped window took 0.88 to 0.93 of
// its time without the wait and the Whisper-base-shaped encoder 0.95 to
// 0.98.
constexpr auto kLinger = std::chrono::microseconds(300);

// One turn of a short wait (a helper's for the next split, the caller's for
// a split's last pieces). It keeps the core: a yield hands it to any other
// program's thread that shares the core for that thread's whole time slice
// (milliseconds), so on cores that other work keeps busy a helper came back
// after the splits it waited for had been done without it, and the caller
// after its split's last piece had long ended. With one spinning process on
// each of the four cores, 5 s of speech took 1.9 s to text through the
// program where it takes 0.35 s on cores of its own. The waits are bounded
// (kLinger, kCallerLooks), and a thread the system wakes still takes the
// core from a waiter as from any running thread.
inline void waitATurn() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

// The time slice a thread that takes pieces of splits asks of the system's
// scheduler. Where another program's thread shares a core, the scheduler
// lets whichever runs keep the core for its whole slice (2.8 ms here), and a
// helper woken for a split, or a caller whose split's last piece has ended,
// waited about that long for it (3.8 ms on average for a woken helper, one
// spinning process on each of four cores): longer than the split. A shorter
// slice does not change any thread's share of the core, only how soon a
// woken one gets its turn and how long one that holds a piece others wait
// for is held back. Asked once a thread, never longer than the thread has.
constexpr std::uint64_t kSliceNanoseconds = 300'000;

thread_local bool sliceAsked = false;

// Asks the short slice for this thread, keeping its policy, its nice value
// and a slice already shorter; a kernel that has no slices of the thread's
// choosing ignores it, and one that refuses leaves the thread as it was.
void askShortSlice() {
    if (sliceAsked) return;
    sliceAsked = true;
    vd::sys::ThreadScheduling attributes;
    if (!vd::sys::readThreadScheduling(attributes)) return;
    if (attributes.policy != SCHED_OTHER && attributes.policy != SCHED_BATCH) return;
    if (attributes.runtime != 0 && attributes.runtime <= kSliceNanoseconds) return;
    attributes.runtime = kSliceNanoseconds;
    (void)vd::sys::writeThreadScheduling(attributes);
}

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

std::shared_ptr<Split> makeSplit() {
    return std::shared_ptr<Split>(new Split, [](Split* split) {
        beforeFreeing(split);
        delete split;
    });
}

// An open split that still wants a helper, that helper's place taken;
// null if none does. Called under openMutex.
std::shared_ptr<Split> takeWantedSplit() {
    for (const auto& open : openSplits)
        if (open->helpersWanted > 0) {
            --open->helpersWanted;
            helpersWantedInAll.fetch_sub(1, std::memory_order_relaxed);
            return open;
        }
    return nullptr;
}

void helpOpenSplit() {
    askShortSlice();
    std::shared_ptr<Split> split;
    {
        std::lock_guard lock(openMutex);
        split = takeWantedSplit();
        // A helper that wakes late may find its own split finished. It
        // does not join another that has all the helpers it wants: those
        // are on their way, and with this one more threads would work than
        // its prediction chose.
    }
    while (split) {
        {
            vd::ml::detail::LentPool lent(split->pool);
            c10::InferenceMode inference;
            inPiece = true;
            split->work(&returning);
            inPiece = false;
        }
        letGo(split.get());
        split.reset();
        // A moment's wait for the next split that wants a helper, which
        // counts this one among those it need not wake: every lingering
        // helper leaves under openMutex, after a last look.
        {
            std::lock_guard lock(openMutex);
            returning.fetch_sub(1);
            split = takeWantedSplit();
            if (split) continue;
            ++lingering;
        }
        const auto until = std::chrono::steady_clock::now() + kLinger;
        for (;;) {
            const bool late = std::chrono::steady_clock::now() >= until;
            if (late || helpersWantedInAll.load(std::memory_order_relaxed) > 0) {
                std::lock_guard lock(openMutex);
                split = takeWantedSplit();
                if (split || late) {
                    --lingering;
                    break;
                }
            }
            waitATurn();
        }
    }
}

}  // namespace

thread_local int productThreads = 0;  // 0: as many as libtorch's kernels use

int kernelThreads() {
    if (inPiece || omp_in_parallel()) return 1;
    return productThreads > 0 ? productThreads : std::max(1, omp_get_max_threads());
}

ProductThreadScope::ProductThreadScope(int threads) : saved_(productThreads) { productThreads = std::max(1, threads); }
ProductThreadScope::~ProductThreadScope() { productThreads = saved_; }

int widestSplitSinceLastAsked() { return widestSplit.exchange(0); }

namespace {

// How long the caller of a split whose last pieces other threads still
// run looks for their end before it sleeps: those pieces are short (a
// product's last pieces are its smallest), and a caller put to sleep for
// them was woken tens of microseconds after the end, at every split.
constexpr auto kCallerLooks = std::chrono::microseconds(200);

// splitWork, helped by up to the thread count less one; WAKE: helpers
// asleep may be woken for it, else only those waiting after a split of
// their own come.
void runSplit(std::int64_t count, std::int64_t grain, const std::function<void(std::int64_t, std::int64_t)>& body,
              bool wake) {
    if (count <= 0) return;
    grain = std::max<std::int64_t>(grain, 1);
    const int threads = kernelThreads();
    const std::int64_t most = (count + grain - 1) / grain;
    if (threads <= 1 || most <= 1) {
        body(0, count);
        return;
    }
    // Pieces handed out to whoever asks next: the caller starts at once,
    // and helpers from libtorch's pool join as they wake. A helper the
    // system holds back (a busy machine) finds its share taken by the
    // others and nothing to wait for, where an OpenMP team would make every
    // product wait for its slowest member. The first pieces of a share are a
    // quarter of it (a sixteenth of the work at four threads), and each
    // takes that part of what is left, down to the grain: a thread that
    // takes the last piece holds the others back by a small piece only.
    // Where a piece runs never changes what it computes.
    auto split = makeSplit();
    split->count = count;
    split->grain = grain;
    split->divisor = std::int64_t{4} * threads;
    split->body = &body;
    const std::int64_t helpers =
        std::min<std::int64_t>({threads - 1, most - 1, std::max(1, at::get_num_interop_threads())});
    // Helpers make their tensors from the prediction's pool, as the caller.
    split->pool = vd::ml::detail::currentBufferPool();
    std::int64_t toWake = 0, wanted = 0;
    {
        std::lock_guard lock(openMutex);
        // Helpers still waiting after a split of their own come without
        // being woken; they may take another split's place first, which
        // leaves this one fewer helpers, never more. (Read here, under the
        // lock: once it is open, helpers count its wants down.)
        wanted = wake ? helpers : std::min<std::int64_t>(helpers, lingering);
        if (wanted > 0) {
            split->helpersWanted = static_cast<int>(wanted);
            split->cut(static_cast<int>(wanted) + 1);
            openSplits.push_back(split);
            helpersWantedInAll.fetch_add(split->helpersWanted, std::memory_order_relaxed);
        }
        toWake = wake ? std::max<std::int64_t>(0, helpers - lingering - returning.load()) : 0;
    }
    if (wanted == 0) {
        body(0, count);
        return;
    }
    askShortSlice();
    for (std::int64_t i = 0; i < toWake; ++i) at::launch(&helpOpenSplit);
    {
        c10::InferenceMode inference;
        inPiece = true;
        split->work();
        inPiece = false;
    }
    {
        // No piece is left to take: helpers coming now find nothing here.
        std::lock_guard lock(openMutex);
        openSplits.erase(std::find(openSplits.begin(), openSplits.end(), split));
        helpersWantedInAll.fetch_sub(split->helpersWanted, std::memory_order_relaxed);
        split->helpersWanted = 0;
    }
    if (!split->finishedAll()) {
        const auto until = std::chrono::steady_clock::now() + kCallerLooks;
        while (!split->finishedAll() && std::chrono::steady_clock::now() < until) waitATurn();
        std::unique_lock lock(split->mutex);
        split->finished.wait(lock, [&] { return split->finishedAll(); });
    }
    for (int seen = widestSplit.load();
         split->working.load() > seen && !widestSplit.compare_exchange_weak(seen, split->working.load());) {
    }
    // The failure is read before this thread's last look is stated: a
    // helper may free the split as soon as it is.
    const auto failure = split->failure;
    letGo(split.get());
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

void splitWork(std::int64_t count, std::int64_t grain, const std::function<void(std::int64_t, std::int64_t)>& body) {
    runSplit(count, grain, body, true);
}

void splitWork(std::int64_t count, std::int64_t grain, std::int64_t waitingGrain,
               const std::function<void(std::int64_t, std::int64_t)>& body) {
    if (count <= std::max<std::int64_t>(grain, 1) && waitingGrain < grain) runSplit(count, waitingGrain, body, false);
    else runSplit(count, grain, body, true);
}

void splitAmongWaiting(std::int64_t count, std::int64_t grain,
                       const std::function<void(std::int64_t, std::int64_t)>& body) {
    runSplit(count, grain, body, false);
}

namespace {

// Products smaller than this run in one piece: splitting costs more than it
// saves.
constexpr double kSplitWork = 1 << 22;

}  // namespace

at::Tensor matrixProduct(const at::Tensor& a, const at::Tensor& b, const at::Tensor* bias) {
    const std::int64_t m = a.size(0), k = a.size(1), n = b.size(1);
    if (static_cast<double>(m) * n * k < kSplitWork || a.scalar_type() != at::kFloat) {
        auto out = at::mm(a, b);
        if (bias) out.add_(*bias);
        return out;
    }
    // Our own kernel where it can read both operands as they lie: OpenBLAS
    // packs both again at every call.
    if (readsInPlace(a, b)) return inPlaceProduct(a, b, bias);
    const auto tiles = productTiles(m, n);
    auto out = at::empty({m, n}, a.options());
    splitWork(tiles.count(), 1, [&](std::int64_t begin, std::int64_t end) {
        eachTileRun(tiles, m, n, begin, end,
                    [&](std::int64_t r, std::int64_t height, std::int64_t c, std::int64_t width) {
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
    if (b.dim() == 2 && count * m >= 1) {
        // One right-hand matrix: a single product over the stacked rows.
        const auto rows = a.reshape({-1, k});
        return matrixProduct(rows, b).reshape([&] {
            auto shape = sizesOf(a);
            shape.back() = n;
            return shape;
        }());
    }
    if (threads <= 1 || static_cast<double>(count) * m * n * k < kSplitWork || count < 2) return at::matmul(a, b);
    std::vector<std::int64_t> shapeA(batch.begin(), batch.end()), shapeB(batch.begin(), batch.end());
    shapeA.push_back(m);
    shapeA.push_back(k);
    shapeB.push_back(k);
    shapeB.push_back(n);
    const auto lhs = a.expand(shapeA).reshape({count, m, k});
    const auto rhs = b.expand(shapeB).reshape({count, k, n});
    auto out = at::empty({count, m, n}, a.options());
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

}  // namespace vd::ml::mil
