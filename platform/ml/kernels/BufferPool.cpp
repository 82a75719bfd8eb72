#include "platform/ml/kernels/BufferPool.hpp"

#include <c10/core/Allocator.h>
#include <c10/core/CPUAllocator.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include <sys/mman.h>

namespace vd::ml::detail {

namespace {

// Smaller tensors come from the C library's heap. Above a page the pool
// keeps them too: a tensor made on a helper thread comes from that
// thread's own heap in the C library, which gives the top of it back to
// the system once it is freed, so its pages were faulted in again at
// every prediction (a Whisper-base-shaped encoder at four threads, 40
// pages a prediction, 11 with these pooled).
constexpr std::size_t kPooledBytes = std::size_t{4} << 10;
constexpr std::size_t kPage = 4096;
// ATen's own alignment for CPU tensors.
constexpr std::size_t kAlignment = 64;
// The largest block, as a multiple of the bytes asked for, that serves a
// tensor where a block of its own would grow the pool past what its
// predictions have held at once.
constexpr std::size_t kOversized = 4;

// In front of every buffer the allocator hands out, so that freeing it
// needs nothing but its address.
struct alignas(kAlignment) Header {
    BufferPool* pool = nullptr;  // null: from the C library
    std::size_t bytes = 0;       // usable bytes after the header
    std::uint64_t takenIn = 0;   // the pool's prediction count when last taken
};
static_assert(sizeof(Header) == kAlignment);

void* headerData(Header* header) { return header + 1; }
Header* headerOf(void* data) { return static_cast<Header*>(data) - 1; }

Header* systemBlock(std::size_t bytes) {
    void* base = nullptr;
    if (::posix_memalign(&base, kAlignment, sizeof(Header) + bytes) != 0 || !base) throw std::bad_alloc();
    auto* header = new (base) Header;
    header->bytes = bytes;
    return header;
}

// A pool's blocks are mappings of their own, so that one given back leaves
// the process at once: from the C library, whose threshold for mapping a
// large buffer rises to the largest one freed, a block smaller than a block
// freed before it came from a heap that keeps what is freed inside it.
Header* poolBlock(std::size_t bytes) {
    void* base = ::mmap(nullptr, kPage + bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) throw std::bad_alloc();
    auto* header = new (base) Header;
    header->bytes = bytes;
    return header;
}

void freePoolBlock(Header* block) { ::munmap(block, kPage + block->bytes); }

thread_local BufferPool* currentPool = nullptr;

// The most any pool has held at once since it was last read (for tests).
std::atomic<std::size_t> largestHeld{0};
void noteHeld(std::size_t bytes) {
    std::size_t seen = largestHeld.load(std::memory_order_relaxed);
    while (bytes > seen && !largestHeld.compare_exchange_weak(seen, bytes, std::memory_order_relaxed)) {
    }
}

}  // namespace

class BufferPool {
public:
    void* take(std::size_t requested) {
        const std::size_t bytes = (requested + kPage - 1) / kPage * kPage;
        Header* block = nullptr;
        std::vector<Header*> released;
        {
            std::lock_guard lock(mutex_);
            // The smallest free block that fits, unless it is half as large
            // again: then a block of the size asked for is made, so that a
            // small tensor does not hold a block a larger one will want.
            // But not where the pool would then hold more than predictions
            // have had taken at once: a prediction whose first steps make its
            // largest tensors (a speech encoder's subsampling) would keep
            // those blocks free through all its later steps and make blocks
            // of their sizes besides, a third of its pool for nothing. Then a
            // larger free block serves, up to four times the size asked for.
            const auto found = free_.lower_bound(bytes);
            const bool near = found != free_.end() && found->first <= bytes + bytes / 2;
            const bool withinHeld = found != free_.end() && found->first / kOversized <= bytes &&
                                    heldBytes_ + bytes > std::max(takenPeak_, previousTakenPeak_);
            if (near || withinHeld) {
                block = found->second;
                free_.erase(found);
                freeBytes_ -= block->bytes;
                noteTaken(block->bytes);
                noteHeld(heldBytes_);
            } else {
                // A fresh block that would take the pool past what its
                // predictions have had out at once goes where free blocks
                // too small for it were: those go back first, the largest
                // first. Kept, they are the pool's slack at its fullest
                // moment (a speech encoder's bands of a few sizes beside its
                // planes, a third of its pool); a later step that wants one
                // again takes a larger block or makes it anew.
                const std::size_t most = std::max(takenPeak_, previousTakenPeak_);
                for (auto it = free_.lower_bound(bytes); heldBytes_ + bytes > most && it != free_.begin();) {
                    --it;
                    released.push_back(it->second);
                    freeBytes_ -= it->first;
                    heldBytes_ -= it->first;
                    it = free_.erase(it);
                }
            }
            ++references_;
        }
        for (auto* unused : released) freePoolBlock(unused);
        if (!block) {
            try {
                block = poolBlock(bytes);
            } catch (...) {
                release();
                throw;
            }
            block->pool = this;
            std::lock_guard lock(mutex_);
            heldBytes_ += block->bytes;
            noteHeld(heldBytes_);
            noteTaken(block->bytes);
        }
        block->takenIn = predictions_.load(std::memory_order_relaxed);
        return headerData(block);
    }

    void give(Header* block) {
        {
            std::lock_guard lock(mutex_);
            takenBytes_ -= block->bytes;
            if (detached_) {
                heldBytes_ -= block->bytes;
                freePoolBlock(block);
            } else {
                free_.emplace(block->bytes, block);
                freeBytes_ += block->bytes;
            }
        }
        release();
    }

    void beginPrediction() {
        std::lock_guard lock(mutex_);
        ++running_;
    }

    // The end of a prediction: blocks it did not take go back to the system.
    // Blocks of one size are taken in another order from one prediction to
    // the next where threads make them side by side, so a prediction may
    // leave one that the next takes again: a block goes back only once the
    // prediction before this one did not take it either. With predictions
    // side by side (a model without state serves several threads) it goes
    // back once as many more as still run have ended without taking it: one
    // ending does not take back the blocks another is about to take again,
    // and blocks no prediction takes any more do not stay while others keep
    // running.
    void endPrediction() {
        std::vector<Header*> unused;
        {
            std::lock_guard lock(mutex_);
            if (running_ > 0) --running_;
            const std::uint64_t now = predictions_.load(std::memory_order_relaxed);
            const auto running = static_cast<std::uint64_t>(running_);
            for (auto it = free_.begin(); it != free_.end();) {
                if (it->second->takenIn + running + 1 < now) {
                    unused.push_back(it->second);
                    freeBytes_ -= it->second->bytes;
                    heldBytes_ -= it->second->bytes;
                    it = free_.erase(it);
                } else {
                    ++it;
                }
            }
            predictions_.fetch_add(1, std::memory_order_relaxed);
            previousTakenPeak_ = takenPeak_;
            takenPeak_ = takenBytes_;
        }
        for (auto* block : unused) freePoolBlock(block);
    }

    // The model goes: its free blocks now, the others when they come back.
    void detach() {
        std::vector<Header*> blocks;
        {
            std::lock_guard lock(mutex_);
            detached_ = true;
            for (const auto& [bytes, block] : free_) {
                blocks.push_back(block);
                heldBytes_ -= bytes;
            }
            free_.clear();
            freeBytes_ = 0;
        }
        for (auto* block : blocks) freePoolBlock(block);
        release();
    }

    PoolFigures figures() const {
        std::lock_guard lock(mutex_);
        return {heldBytes_, freeBytes_};
    }

private:
    // Under the lock.
    void noteTaken(std::size_t bytes) {
        takenBytes_ += bytes;
        takenPeak_ = std::max(takenPeak_, takenBytes_);
    }

    void release() {
        bool last = false;
        {
            std::lock_guard lock(mutex_);
            last = --references_ == 0;
        }
        if (last) delete this;
    }

    mutable std::mutex mutex_;
    std::multimap<std::size_t, Header*> free_;
    std::size_t heldBytes_ = 0, freeBytes_ = 0;
    // Bytes of blocks out now, and the most out at once in the prediction
    // under way and in the one before it.
    std::size_t takenBytes_ = 0, takenPeak_ = 0, previousTakenPeak_ = 0;
    std::size_t references_ = 1;  // the model's, then one per block out
    int running_ = 0;             // predictions under way
    bool detached_ = false;
    std::atomic<std::uint64_t> predictions_{0};
};

namespace {

void releaseBuffer(void* data) {
    if (!data) return;
    Header* header = headerOf(data);
    if (header->pool) header->pool->give(header);
    else std::free(header);
}

class PoolingAllocator final : public c10::Allocator {
public:
    c10::DataPtr allocate(std::size_t bytes) const override {
        void* data = nullptr;
        if (currentPool && bytes >= kPooledBytes) data = currentPool->take(bytes);
        else data = headerData(systemBlock(bytes));
        return {data, data, &releaseBuffer, c10::Device(c10::DeviceType::CPU)};
    }
    c10::DeleterFnPtr raw_deleter() const override { return &releaseBuffer; }
};

}  // namespace

std::shared_ptr<BufferPool> makeBufferPool() {
    return std::shared_ptr<BufferPool>(new BufferPool, [](BufferPool* pool) { pool->detach(); });
}

PooledPrediction::PooledPrediction(const std::shared_ptr<BufferPool>& pool) : previous_(currentPool), pool_(pool) {
    currentPool = pool_.get();
    if (pool_) pool_->beginPrediction();
}

PooledPrediction::~PooledPrediction() {
    currentPool = previous_;
    if (pool_) pool_->endPrediction();
}

PoolFigures poolFigures(const BufferPool& pool) { return pool.figures(); }

BufferPool* currentBufferPool() { return currentPool; }

LentPool::LentPool(BufferPool* pool) : previous_(currentPool) { currentPool = pool; }
LentPool::~LentPool() { currentPool = previous_; }

void installPoolingAllocator() {
    static PoolingAllocator allocator;
    static std::once_flag once;
    // Above the priority of ATen's own allocator, so it stays in place.
    std::call_once(once, [] { c10::SetCPUAllocator(&allocator, 10); });
}

}  // namespace vd::ml::detail

// The most bytes any model's pool has held at once since the last call,
// which starts the count again; for tests.
extern "C" __attribute__((visibility("default"))) std::size_t vd_ml_take_largest_pool() {
    return vd::ml::detail::largestHeld.exchange(0, std::memory_order_relaxed);
}
