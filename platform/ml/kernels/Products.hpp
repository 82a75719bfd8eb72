#pragma once

// The compute kernels of the runtime module: the products (over panels,
// rows read in place and compressed weights), the row kernels of the
// softmax, the sigmoid, layer normalisation and depthwise convolution, their
// vector paths, and the split of work over the prediction's threads. They
// see only ATen tensors and raw rows, never a program or its values.

#include <ATen/ATen.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/VectorPath.hpp"

namespace vd::ml::mil {

// A tensor's sizes as a vector.
inline std::vector<std::int64_t> sizesOf(const at::Tensor& t) {
    return std::vector<std::int64_t>(t.sizes().begin(), t.sizes().end());
}

// A 2-D weight [rows, columns] kept in its compressed form, for the
// products that read it so (linear layers, matmuls against its transpose):
// integers of BITS bits (packed least significant bit first, two's
// complement when IS_SIGNED) that are either scaled (value = scale *
// (q - offset)) or indices into a palette, with one scale, offset or
// palette per block of a grid of GRID_ROWS x GRID_COLUMNS blocks. Values
// declared float16 are rounded to it, as the expansion would round them.
struct CompressedWeight {
    enum class Kind : std::uint8_t { scaled, palette };
    Kind kind = Kind::scaled;
    std::int64_t rows = 0, columns = 0;
    // The declared shape: [rows, columns], or that with trailing extents of
    // 1 (a pointwise convolution's [out, in, 1]).
    std::vector<std::int64_t> shape;
    at::Tensor bytes;  // uint8, the stored record (kept alive)
    int bits = 8;
    bool isSigned = true;
    std::int64_t gridRows = 1, gridColumns = 1;
    std::vector<float> scale, offset;  // per block (offset empty: none)
    std::vector<float> palette;        // per block, PALETTES entries each
    std::int64_t palettes = 0;
    bool roundToHalf = false;

    // Rows [FIRST, FIRST + COUNT) widened into OUT ([count, columns]).
    void widenRows(std::int64_t first, std::int64_t count, float* out) const;
    // The whole weight, widened.
    at::Tensor widened() const;
};

// A constant weight [rows, columns] laid out once for products of many
// input rows: its rows in panels of kWidth (the last padded with zeros),
// each panel [columns, kWidth], in the weight's own width (float16 or
// float32). The panels replace the weight's stored layout in memory.
struct WeightPanels {
    static constexpr std::int64_t kWidth = 32;
    std::int64_t rows = 0, columns = 0;
    bool half = false;
    at::Tensor data;  // [count(), columns, kWidth]: float, half, or 8-bit fields
    // 8-bit fields scaled by blocks (a compressed weight): each value is
    // scale * (q - offset), rounded to float16 where the weight declares
    // it, with the scale and offset of the element's block of
    // BLOCK_COLUMNS columns, per panel row: [count(), blocks, kWidth].
    bool quantized = false, isSigned = true, roundToHalf = false;
    std::int64_t blockColumns = 0;
    std::vector<float> scale, offset;  // offset empty: none
    std::int64_t count() const noexcept { return (rows + kWidth - 1) / kWidth; }
};

// The refusal of a kernel: an operation's inputs that it cannot compute.
struct KernelError {
    std::string what;
};
[[noreturn]] void kernelFail(const std::string& what);

// The intra-op threads of the running prediction, for kernels that split
// their own work (matrix products over OpenBLAS's single thread); 1 inside
// a piece of such work.
int kernelThreads();
// The threads the interpreter's own splits use on this thread while alive
// (libtorch's kernels keep their own count, set apart).
class ProductThreadScope {
public:
    explicit ProductThreadScope(int threads);
    ~ProductThreadScope();
    ProductThreadScope(const ProductThreadScope&) = delete;
    ProductThreadScope& operator=(const ProductThreadScope&) = delete;

private:
    int saved_;
};
// Runs BODY(begin, end) over pieces of [0, COUNT) (no piece smaller than
// GRAIN), taken in turn by the caller and by up to the prediction's thread
// count less one helpers from libtorch's inter-op pool; each piece runs in
// inference mode, as the prediction does. The first exception of a piece
// is rethrown once every piece has ended.
void splitWork(std::int64_t count, std::int64_t grain, const std::function<void(std::int64_t, std::int64_t)>& body);
// As splitWork, for work too short to be worth waking a helper from its
// sleep: only helpers waiting a moment after a split of their own take
// pieces of it; with none waiting, the caller runs it all.
void splitAmongWaiting(std::int64_t count, std::int64_t grain,
                       const std::function<void(std::int64_t, std::int64_t)>& body);
// As splitWork where COUNT is more than GRAIN; work of one piece of GRAIN
// or less is split among the waiting helpers (splitAmongWaiting) in pieces
// of at least WAITING_GRAIN. A row or elementwise step between two products
// is too short to wake a helper for, and long enough to share with the
// helpers still waiting after the product before.
void splitWork(std::int64_t count, std::int64_t grain, std::int64_t waitingGrain,
               const std::function<void(std::int64_t, std::int64_t)>& body);
// The most threads that took pieces of one splitWork since the last call
// (tests read it through the module's vd_ml_widest_split).
int widestSplitSinceLastAsked();
// The tiles a product's [M, N] output is computed in, chosen from the
// shape alone, never from the thread count: OpenBLAS sums in another order
// for another number of rows or columns, and a result that moved with the
// threads (which follow the machine's load) could change a recogniser's
// text. Up to 512 rows a tile, and columns cut so that there are about
// sixteen tiles, none much narrower than 128 columns: enough pieces for
// the threads, each large enough that OpenBLAS packs each operand few
// times (a tile's rows are packed again for every column tile, its columns
// for every row tile). Where the columns make fewer than eight tiles, rows
// are cut down to about 128 a tile.
struct ProductTiles {
    std::int64_t rowTiles = 1, rows = 0, columnTiles = 1, columns = 0;
    std::int64_t count() const { return rowTiles * columnTiles; }
};
ProductTiles productTiles(std::int64_t m, std::int64_t n);
// Calls EACH(r, height, c, width) for each of the tiles [BEGIN, END) of an
// [M, N] product, one call a tile whatever the split. OpenBLAS sums an
// element along K in an order that depends on the call's extent (on an AMD
// Zen processor, with its Haswell kernels, a 512 by 1024 product and the
// same product in column tiles of any width, or row tiles of most heights,
// differ in a few percent of their elements, at one thread): tiles merged
// into one call where a piece holds several of them gave another result
// at one thread (the whole product, one call) than at four.
void eachTileRun(const ProductTiles& tiles, std::int64_t m, std::int64_t n, std::int64_t begin, std::int64_t end,
                 const std::function<void(std::int64_t, std::int64_t, std::int64_t, std::int64_t)>& each);
// A @ B (+ BIAS, float32 [N], added to each row) for 2-D A [M, K] and B
// [K, N], split over the prediction's threads when large.
at::Tensor matrixProduct(const at::Tensor& a, const at::Tensor& b, const at::Tensor* bias = nullptr);
// X [rows, k] (float32) times the transpose of WEIGHT [n, k] (+ BIAS), a
// float32 or float16 weight read as it is kept: rows one to four through a
// matrix-vector kernel that reads the weight once, more through tiles of
// the weight widened one at a time.
at::Tensor weightProduct(const at::Tensor& x, const at::Tensor& weight, const at::Tensor* bias = nullptr);
// The same for a compressed weight: one to four rows decode the weight as
// they go, more widen it a tile at a time.
at::Tensor weightProduct(const at::Tensor& x, const CompressedWeight& weight, const at::Tensor* bias = nullptr);
// X [rows, k] (float32, rows one to four) times Y [k, n] as it lies (a
// matmul's untransposed float32 or float16 right-hand side): Y read once,
// in bands of its rows fixed by the shape and split over the prediction's
// threads (OpenBLAS's matrix-vector product runs on one thread here).
at::Tensor fewRowProduct(const at::Tensor& x, const at::Tensor& y);
// Attention of one head for a few query rows (a decoder step): the keys
// and values are read where they are, where a matrix product would first
// pack them whole for one row. SCORES [rows, s] = SCALE times Q [rows, e]
// (rows LDQ apart) by the transpose of K [s, e] (rows LDK apart).
void fewRowScores(const float* q, std::int64_t rows, std::int64_t ldq, const float* k, std::int64_t ldk, std::int64_t s,
                  std::int64_t e, float scale, float* scores);
// OUT [rows, ev] (rows LDO apart) = P [rows, s] by V [s, ev] (rows LDV apart).
void fewRowValues(const float* p, std::int64_t rows, std::int64_t s, const float* v, std::int64_t ldv, std::int64_t ev,
                  float* out, std::int64_t ldo);
// The sigmoid of COUNT float32 values from X into Y, or (TIMES_INPUT) each
// value times its sigmoid (silu), in sixteen vector lanes or eight (each
// value the same in both): false (nothing done) on the portable path, where
// libtorch's serves.
bool logisticValues(const float* x, float* y, std::int64_t count, bool timesInput);
// The same over ROWS rows of WIDTH values, X's LDX apart and Y's LDY apart.
bool logisticRows(const float* x, std::int64_t ldx, float* y, std::int64_t ldy, std::int64_t rows, std::int64_t width,
                  bool timesInput);
// The softmax of each of ROWS rows of S values (LD apart), in place. With
// INVERSE ([rows]), each row is left as its exponentials (less its
// largest value) and the inverse of their sum goes to INVERSE, for a caller
// that scales what it makes of the row instead (attention scales its
// output row of values, a few values where the row has many); a row the
// library computes whole (one holding an infinity or a NaN, or on the
// portable path) is its softmax, with an inverse of 1.
// LARGEST ([rows, 8]), where given, holds each row's largest values in
// eight lanes, as a product that made the rows took them
// (ProductFinish::largest).
void softmaxRows(float* x, std::int64_t rows, std::int64_t s, std::int64_t ld, float* inverse = nullptr,
                 const float* largest = nullptr);
// Rows [FIRST, END) of X ([rows, WIDTH]) into Y: each value times its
// row's SCALE plus its SHIFT, in one fused multiply-add, so every vector
// form gives the same bits.
void scaleShiftRows(const float* x, std::int64_t first, std::int64_t end, std::int64_t width, const float* scale,
                    const float* shift, float* y);
// Columns [J0, J1) of X [ROWS, *] (rows LDX apart) as rows of OUT (LDO
// apart): OUT[j * LDO + i] = X[i * LDX + j], a copy, so every vector form
// gives the same values. X and OUT do not overlap.
void transposeColumns(const float* x, std::int64_t rows, std::int64_t ldx, std::int64_t j0, std::int64_t j1, float* out,
                      std::int64_t ldo);
// Layer normalisation of ROWS contiguous rows of N float32 values from X
// into OUT: each row's mean and variance, then (x - mean) / sqrt(variance
// + EPSILON), times GAMMA [N] and plus BETA [N] where given. Each row is
// computed alone, in an order fixed by N, so rows split over threads give
// the same bits as in one call.
void layerNormRows(const float* x, std::int64_t rows, std::int64_t n, const float* gamma, const float* beta,
                   float epsilon, float* out);
// Rows [FIRST, END) of a depthwise 1-D convolution of stride and dilation
// 1: row r of X ([rows, WIDTH], channel r % CHANNELS) with BEFORE and AFTER
// zeros around it, against that channel's K TAPS ([channels, K]), plus its
// BIAS ([channels]) where given, into row r of Y ([rows, WIDTH + BEFORE +
// AFTER - K + 1]). Each output sums its products in tap order, in every
// vector form.
void depthwiseRows(const float* x, std::int64_t first, std::int64_t end, std::int64_t channels, std::int64_t width,
                   std::int64_t before, std::int64_t after, const float* taps, std::int64_t k, const float* bias,
                   float* y);
// The vector path the kernels take is the process's (vectorPath() and
// vectorPathIncludes(), VectorPath.hpp): sixteen lanes (AVX-512F), eight
// with fused multiply-adds and float16 conversion (AVX2, FMA and F16C), or
// none. A kernel with a sixteen-lane form asks whether the path includes
// VectorPath::avx512, one with an eight-lane form whether it includes
// VectorPath::avx2.
//
// Whether this processor runs the panel products (the path includes
// VectorPath::avx2); without, weights are not laid out as panels.
bool panelProductsRun();
// The path of the kernels whose every path gives the same bits (the panel
// products, the depthwise rows, the softmax and the sigmoid): the process's
// own, or a narrower one while a test asks for it (limitPanelPath(WIDEST),
// which VectorPath::avx512 lifts), to check those bits. The portable path of
// the softmax and the sigmoid is libtorch's.
void limitPanelPath(VectorPath widest);
VectorPath panelPath();
// WEIGHT ([n, k], float16 or float32) as panels; nothing for another type
// or rank.
std::shared_ptr<const WeightPanels> panelsOf(const at::Tensor& weight);
// A float32 matrix B [k, n] (rows LD apart) as the panels of a product's
// right-hand side (the panels of its transpose, [n, k]), for products that
// read it many times (attention's values, against each block of query
// rows): productInto with them gives the bits of productInto with B as it
// lies.
std::shared_ptr<const WeightPanels> panelsOfColumns(const float* b, std::int64_t k, std::int64_t ld, std::int64_t n);
// A compressed weight's 8-bit fields scaled by blocks as panels; nothing
// for another form.
std::shared_ptr<const WeightPanels> panelsOf(const CompressedWeight& weight);
// What a panel product does to its output as each piece of it is finished
// (a row group against one panel, still in the cache), for the operations a
// program runs on the product next and that nothing else reads before them:
// the silu, then a scale by one number, then the add of a value of the
// product's shape. Each rounds as the operation run alone on the whole
// product would (the silu is computed each value alone; a multiply, then an
// add), so the values are the same as theirs.
struct ProductFinish {
    enum class Activation : std::uint8_t { none, silu };
    Activation activation = Activation::none;
    bool scaled = false;
    float scale = 1.0f;
    const float* addend = nullptr;  // [rows, n], rows ADDEND_LD apart; nothing: no add
    std::int64_t addendLd = 0;
    // Instead (with none of the above): the output laid out by heads of
    // HEAD_COLUMNS columns (a multiple of 32), [n / headColumns, rows,
    // headColumns], as a reshape into heads and a transpose would leave it
    // (an attention's queries, keys and values), rather than [rows, n].
    std::int64_t headColumns = 0;
    // Besides (laid out by rows): the largest values of each output row
    // taken into eight lanes of LARGEST [rows, 8], which the caller sets to
    // minus infinity first (a NaN in a lane where the row holds one), for a
    // softmax of the product's rows; the row's largest is the largest of
    // its lanes. For a product that runs on the calling thread alone
    // (inside a piece of other work, or at one thread).
    float* largest = nullptr;
    // Instead (with none of the above, laid out by rows): a gated linear
    // unit of the product's two halves of columns (n a multiple of 64), the
    // output [rows, n / 2] = (first half + GATE_BIAS) * sigmoid(second half
    // + GATE_BIAS), each step rounded as alone (the bias added after the
    // sums, as a convolution's is), so the doubled width is never written
    // out and read back. GATE_BIAS is [n], or nothing.
    bool gated = false;
    const float* gateBias = nullptr;
};
// While one lives, the panel products called from this thread that read
// the same rows (the same pointer, row length and inner length) reuse the
// row groups the products before packed, rather than packing them again:
// for the products of one value that nothing changes between them (an
// attention's queries, keys and values of one input).
class SharedProductInput {
public:
    SharedProductInput();
    ~SharedProductInput();
    SharedProductInput(const SharedProductInput&) = delete;
    SharedProductInput& operator=(const SharedProductInput&) = delete;

private:
    std::uint64_t outer_;
};
// Whether the panel products can finish their outputs so on this vector
// path (the silu's own form has vector lanes only).
bool productFinishRuns();
// The products that finished their outputs so in this process.
std::int64_t productsFinished();
// The row groups the eight-lane panel products packed in this process.
std::int64_t rowGroupsPacked();
// X [rows, k] times the transpose of the panels' weight (+ BIAS, [n]),
// split over the prediction's threads: each output element is the bias
// plus its products in order along k, so results are the same at every
// thread count. FINISH (given productFinishRuns) is applied to each piece
// of the output as it is made.
at::Tensor panelProduct(const at::Tensor& x, const WeightPanels& weight, const at::Tensor* bias = nullptr,
                        const ProductFinish* finish = nullptr);
// The gated linear unit of X [rows, k] times the transpose of the panels'
// weight [n, k] (see ProductFinish::gated), [rows, n / 2], given
// productFinishRuns and n a multiple of 64: the same bits as the product, its
// bias added (a convolution's), or its sums started from the bias
// (BIAS_SUMMED: a linear layer's, as panelProduct does), the sigmoid of its
// second half and the multiply, run apart.
at::Tensor gatedPanelProduct(const at::Tensor& x, const WeightPanels& weight, const at::Tensor* bias = nullptr,
                             bool biasSummed = false);
// X [rows, K] times the transpose of a weight [N, K] kept in its stored
// form, through the panel products' kernel (where they run): WIDEN(first,
// count, into) gives rows [first, first + count) as float32, [count, K].
// Like panelProduct, the same bits at every thread count.
using WeightRows = std::function<void(std::int64_t, std::int64_t, float*)>;
at::Tensor rowsProduct(const at::Tensor& x, std::int64_t n, std::int64_t k, const at::Tensor* bias,
                       const WeightRows& widen);
// gatedPanelProduct of a weight [N, K] kept in its stored form (WIDEN as
// for rowsProduct), given panelProductsRun and productFinishRuns.
at::Tensor gatedRowsProduct(const at::Tensor& x, std::int64_t n, std::int64_t k, const at::Tensor* bias,
                            const WeightRows& widen);
// Whether the product of A and B can run with B read where it lies (both
// float32 with rows of unit stride, and the panel products run here).
bool readsInPlace(const at::Tensor& a, const at::Tensor& b);
// A [m, k] by B [k, n] (+ BIAS [n]) through the panel products' kernel,
// B read where it lies, 32 of its columns at a time (given readsInPlace).
at::Tensor inPlaceProduct(const at::Tensor& a, const at::Tensor& b, const at::Tensor* bias = nullptr);
// Y [m, n] (rows LDY apart) = A [m, k] (rows LDA apart) times the
// transpose of the panels' weight [n, k], or times B [k, n] (rows LDB
// apart) as it lies: the panel products' kernel on raw rows (split over
// the threads, or on the calling thread inside a piece of other work).
void productInto(const float* a, std::int64_t m, std::int64_t lda, const WeightPanels& b, float* y, std::int64_t ldy,
                 const ProductFinish* finish = nullptr);
void productInto(const float* a, std::int64_t m, std::int64_t lda, std::int64_t k, const float* b, std::int64_t ldb,
                 std::int64_t n, float* y, std::int64_t ldy);
// Attention of one head for many query rows: OUT [rows, ev] (rows LDO
// apart) = softmax(SCALE Q KEYS^T + mask) VALUES, Q [rows, e] (rows LDQ
// apart, each value times SCALE as a multiply of Q alone rounds it), KEYS
// the panels of the keys [s, e] (panelsOf) and VALUES the values [s, ev]:
// their panels (panelsOfColumns), or where attentionReadsValuesInPlace(ev)
// their rows as they lie. The keys are taken in
// tiles of 256, so a tile's scores stay in the cache from the product that
// makes them through their exponentials to the product with the values:
// each row keeps its largest score so far and the sum of its exponentials,
// and its output row is scaled down wherever a tile brings a larger score.
// MASK, where given, is added to the scores (ADD) or keeps those whose
// KEEP is true and makes the others minus infinity, [rows, s], rows LD
// apart. A row whose scores hold a NaN or an infinity, or are all masked,
// is left to the caller (the library's softmax answers it): UNUSUAL [rows]
// is set to 1 for it and 0 for every other. The order of every sum is fixed
// by the shape, and the same code runs in every vector form, so the
// results have the same bits in each. On the calling thread; given
// panelPath() is not portable.
struct AttentionMask {
    const float* add = nullptr;
    const bool* keep = nullptr;
    std::int64_t ld = 0;
};
struct AttentionValues {
    std::int64_t columns = 0;                   // ev
    const WeightPanels* panels = nullptr;       // or:
    const float* rows = nullptr;                // [s, ev], rows LD apart
    std::int64_t ld = 0;
};
bool attentionReadsValuesInPlace(std::int64_t ev);
void attentionRows(const float* q, std::int64_t rows, std::int64_t ldq, float scale, const WeightPanels& keys,
                   const AttentionValues& values, const AttentionMask* mask, float* out, std::int64_t ldo,
                   std::uint8_t* unusual);
// The scores relative attention takes from its positions, [.., t, t]:
// OUT[i, j] = QUERIES[i, :] . POSITIONS[:, t - 1 - i + j], QUERIES [.., t, e]
// (float32) and POSITIONS [.., e, 2t - 1] (float32 or float16) of the same
// items. The product of the two whole, shifted by its row (padded by one
// column, read as [2t, t] from its second row on, then as [t, 2t - 1] and
// its first t columns kept), is these values; of its 2t - 1 columns a row
// keeps t, and only those are computed. Each sum is its products in order
// along e, so the bits are the same at any thread count and on every path.
// ADDENDS (float32, up to two, each broadcast to the output's shape) are
// added to each value in turn as it is stored, as adds after the product
// would add them.
at::Tensor shiftedPositionsProduct(const at::Tensor& queries, const at::Tensor& positions,
                                   const std::vector<at::Tensor>& addends = {});
// A float16 tensor widened to float32 (any other returned as it is).
at::Tensor widenedWeight(const at::Tensor& weight);
// Batched NumPy-style matmul (broadcast batch dimensions), split over the
// threads by batch when large.
at::Tensor batchedMatmul(const at::Tensor& a, const at::Tensor& b);

}  // namespace vd::ml::mil
