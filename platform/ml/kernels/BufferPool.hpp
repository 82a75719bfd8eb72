#pragma once

// Internal to the runtime module: the buffers a loaded model's predictions
// compute in. A prediction of an encoder makes hundreds of intermediate
// tensors of a few to a hundred megabytes (attention scores, feed-forward
// activations); from the C library each is a fresh mapping whose pages are
// faulted in again at every prediction, which cost a third of an encoder's
// time. So each model keeps a pool: while one of its predictions runs on a
// thread, every large tensor that thread makes comes from the pool, and
// goes back to it when the tensor goes. The next prediction of the same
// shapes finds its blocks there, already in memory. A block neither of the
// last two predictions took is given back to the system, so a model whose
// shapes change does not hoard the blocks of shapes it no longer runs.
// Where a fresh block would grow the pool past the most its predictions
// had out at once, a free block up to four times the size asked for serves
// instead: a prediction's later, smaller tensors take the blocks its first,
// largest ones gave back.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vd::ml::detail {

class BufferPool;

// One model's pool; the model holds it, and every block out of it holds it
// too (a tensor may outlive its model).
std::shared_ptr<BufferPool> makeBufferPool();

// While alive, large tensors made on this thread come from POOL (null:
// from the system). At its end, the blocks of the pool that this
// prediction did not take are released.
class PooledPrediction {
public:
    explicit PooledPrediction(const std::shared_ptr<BufferPool>& pool);
    ~PooledPrediction();
    PooledPrediction(const PooledPrediction&) = delete;
    PooledPrediction& operator=(const PooledPrediction&) = delete;

private:
    BufferPool* previous_;
    std::shared_ptr<BufferPool> pool_;
};

// The pool of the prediction running on this thread (null: none), and a
// scope lending it to a thread that computes a piece of that prediction.
BufferPool* currentBufferPool();
class LentPool {
public:
    explicit LentPool(BufferPool* pool);
    ~LentPool();
    LentPool(const LentPool&) = delete;
    LentPool& operator=(const LentPool&) = delete;

private:
    BufferPool* previous_;
};

// Bytes the pool holds now, in blocks handed out and free; for tests.
struct PoolFigures {
    std::size_t heldBytes = 0;
    std::size_t freeBytes = 0;
};
PoolFigures poolFigures(const BufferPool& pool);

// Puts the pooling allocator in place of ATen's CPU allocator (once).
void installPoolingAllocator();

}  // namespace vd::ml::detail
