// States and attention: read_state, write_state, slice_update and scaled dot-product attention.

#include "platform/ml/ops/OpSupport.hpp"

#include <ATen/ExpandUtils.h>

#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace vd::ml::mil::ops {

namespace {

void kReadState(KernelContext& c) {
    const auto& state = c.required("input");
    if (state.kind != RValue::Kind::state) kernelFail("reads something that is not a state");
    // The value read is the state's value at this point: a copy, unless
    // the plan knows no write can show through a shared tensor. (A float16
    // state converts, which copies anyway.)
    const auto& stored = c.stateTensor(state.state);
    const auto element = c.outputElement(0);
    const bool converts = stored.scalar_type() != computeType(element);
    if (converts && c.stateReadStored()) {
        c.setOutput(0, RValue::asStored(stored, element));
        return;
    }
    c.setOutput(0, RValue::of(converts || c.stateReadShares() ? stored : stored.clone(), element));
}

void kWriteState(KernelContext& c) {
    const auto& state = c.required("input");
    if (state.kind != RValue::Kind::state) kernelFail("writes something that is not a state");
    auto& stored = c.stateTensor(state.state);
    // A value that is the state's own memory (updated in place, or read
    // as stored) is written already; looked at before anything widens it.
    if (const auto& raw = c.required("data");
        raw.isTensor() && !raw.isPacked() && !raw.compressed && raw.tensor.defined() &&
        raw.tensor.sizes() == stored.sizes() &&
        (raw.tensor.is_same(stored) ||
         (raw.tensor.data_ptr() == stored.data_ptr() && raw.tensor.strides() == stored.strides())))
        return;
    const auto data = c.tensor("data");
    if (data.sizes() != stored.sizes()) kernelFail("writes a value of another shape than its state");
    stored.copy_(data);
}

void kSliceUpdate(KernelContext& c) {
    const auto& source = c.required("x");
    if (!source.isTensor()) kernelFail("needs a tensor for \"x\"");
    // The input may be updated in place when nothing reads it afterwards
    // (the state chains of a key/value cache).
    auto x = source.isPacked() ? unpackedTensor(source) : c.mayReuse("x") ? source.tensor : source.tensor.clone();
    const auto slices = sliceRanges(c, x);
    auto update = c.tensor("update").to(x.scalar_type());
    bool positive = true;
    for (const auto& s : slices) positive = positive && s.step > 0;
    // The update has the slice's shape, squeezed dimensions left out.
    std::vector<std::int64_t> shape;
    for (const auto& s : slices) shape.push_back(s.length);
    if (update.numel() != product(shape)) kernelFail("has an update of another size than its slice");
    update = update.reshape(shape);
    if (positive) {
        applySlices(x, slices, false).copy_(update);
    } else {
        std::vector<c10::optional<at::Tensor>> indices;
        for (std::size_t d = 0; d < slices.size(); ++d) {
            const auto& s = slices[d];
            std::vector<std::int64_t> view(slices.size(), 1);
            view[d] = s.length;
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

void kScaledDotProductAttention(KernelContext& c) {
    const auto q = asFloat(c.tensor("query"));
    const auto k = asFloat(c.tensor("key"));
    const auto v = asFloat(c.tensor("value"));
    if (q.dim() < 2 || k.dim() < 2 || v.dim() < 2) kernelFail("needs query, key and value of rank 2 or more");
    const double scale = 1.0 / std::sqrt(static_cast<double>(q.size(-1)));
    auto mask = c.optionalTensor("attn_mask");
    const std::int64_t l = q.size(-2), e = q.size(-1), s = k.size(-2), ev = v.size(-1);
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
    const auto flat = [&](const at::Tensor& t, std::int64_t rows, std::int64_t columns) {
        auto shape = batch;
        shape.push_back(rows);
        shape.push_back(columns);
        return t.expand(shape).reshape({heads, rows, columns});
    };
    const auto qs = flat(q, l, e), ks = flat(k, s, e), vs = flat(v, s, ev);
    std::optional<at::Tensor> masks;
    if (mask) {
        auto m = *mask;
        while (m.dim() < 2) m = m.unsqueeze(0);
        masks = flat(m, l, s);
    }
    c.addWork(2.0 * static_cast<double>(heads * l * s) * static_cast<double>(e + ev));
    // Each head in blocks of up to 256 query rows (by the shape alone): the
    // pieces of the split.
    const std::int64_t blocks = (l + 255) / 256, height = (l + blocks - 1) / blocks;
    // A decoder step's one query row reads its keys and values where they
    // are (a matrix product spent most of the step packing them).
    const bool fewRows = l <= 4 && qs.stride(2) == 1 && ks.stride(2) == 1 && vs.stride(2) == 1;
    // More rows run on the panel products' kernel: each head's keys laid
    // out as panels once, in a split of their own before the blocks, and its
    // values by each piece that needs them (OpenBLAS packed both for every
    // block, and the values read where they lay were copied out for every
    // block). Keys laid out by each piece were laid out again for every
    // piece of a head, and pieces grow fewer blocks as a split runs out: 3 %
    // of a Whisper-base-shaped encoder's processor time at four threads. The
    // softmax leaves its rows unscaled there, and each output row is scaled
    // instead: 64 values a row where the scores have as many as the keys.
    const bool panels = !fewRows && panelProductsRun() && vs.stride(2) == 1 && s > 0 && e > 0;
    // On the vector paths a block's keys are taken a tile at a time
    // (attentionRows), its scores never written out as whole rows.
    const bool tiled = panels && panelPath() != VectorPath::portable;
    // Attention's output is most often put back as [items, rows, heads,
    // values] by a transpose, and made whole by a reshape (a copy of 3 MB
    // a layer for a 1500-frame encoder): the tiles write each head's rows
    // among the other heads' of its item, and the output is that seen in
    // the declared order, which the transpose then finds whole.
    const std::int64_t lastHeads = batch.empty() ? 1 : batch.back();
    const bool interleaved = tiled && l > 0 && heads > 0 && lastHeads > 0;
    at::Tensor out, rowsByHead;
    if (interleaved) rowsByHead = at::empty({heads / lastHeads, l, lastHeads, ev}, q.options());
    else out = at::empty({heads, l, ev}, q.options());
    std::vector<std::shared_ptr<const WeightPanels>> laid(static_cast<std::size_t>(panels ? heads : 0));
    if (panels)
        splitWork(heads, 1, [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t h = begin; h < end; ++h) laid[static_cast<std::size_t>(h)] = panelsOf(ks.select(0, h));
        });
    // The scores of query row R of head H, masked: for the rows the tiles
    // leave to the library (a NaN or an infinity among their scores, or
    // all of them masked).
    const auto maskRows = [&](at::Tensor scores, std::int64_t h, std::int64_t r, std::int64_t rows) {
        if (!masks) return;
        const auto m = masks->select(0, h).narrow(0, r, rows);
        if (m.scalar_type() == at::kBool) scores.masked_fill_(m.logical_not(), -std::numeric_limits<float>::infinity());
        else scores.add_(asFloat(m));
    };
    splitWork(heads * blocks, 1, [&](std::int64_t begin, std::int64_t end) {
        // A piece's values, laid out as it comes to each head: laid out for
        // every head at once beside the keys, they were fresh pages at every
        // prediction.
        std::int64_t valuesHead = -1;
        std::shared_ptr<const WeightPanels> values;
        std::vector<float> inverse, largest;
        std::vector<std::uint8_t> unusual;
        bool known = false;  // the scores' largest taken by their product
        // One block of scores for all the pieces this thread takes here in
        // turn: made for every piece, each came from the pool, where the
        // block one piece gave back may go to a piece on another core, and
        // the scores' product took 5 to 7 % more processor time at four
        // threads than it does so. The tiles need none.
        const auto block = tiled ? at::Tensor() : at::empty({std::min(height, l), s}, q.options());
        for (std::int64_t piece = begin; piece < end; ++piece) {
            const std::int64_t h = piece / blocks, r = piece % blocks * height, rows = std::min(height, l - r);
            const auto qh = qs.select(0, h), kh = ks.select(0, h), vh = vs.select(0, h);
            // Where the piece's output rows go, and how far apart.
            float* const rowsAt = interleaved ? rowsByHead.data_ptr<float>() +
                                                    ((h / lastHeads * l + r) * lastHeads + h % lastHeads) * ev
                                              : nullptr;
            const std::int64_t rowsLd = lastHeads * ev;
            auto part = interleaved ? at::Tensor() : out.select(0, h).narrow(0, r, rows);
            // The values' rows read where they lie by the tiles of eight
            // lanes: laid out as panels by each thread's run of pieces, they
            // were laid out again for every run of a head's pieces (3 ms of
            // an encoder's processor time at one thread, 8 ms at four).
            const bool valuesInPlace = tiled && vh.stride(0) >= ev && attentionReadsValuesInPlace(ev);
            if (panels && !valuesInPlace && valuesHead != h) {
                values = panelsOfColumns(vh.data_ptr<float>(), s, vh.stride(0), ev);
                valuesHead = h;
            }
            if (tiled) {
                AttentionValues weighed;
                weighed.columns = ev;
                if (valuesInPlace) {
                    weighed.rows = vh.data_ptr<float>();
                    weighed.ld = vh.stride(0);
                } else weighed.panels = values.get();
                at::Tensor maskBlock;
                AttentionMask mask;
                if (masks) {
                    const auto m = masks->select(0, h).narrow(0, r, rows);
                    maskBlock = m.scalar_type() == at::kBool ? m.contiguous() : asFloat(m).contiguous();
                    if (maskBlock.scalar_type() == at::kBool) mask.keep = maskBlock.data_ptr<bool>();
                    else mask.add = maskBlock.data_ptr<float>();
                    mask.ld = s;
                }
                unusual.resize(static_cast<std::size_t>(rows));
                // Rows of queries of unit stride, as the kernel reads them.
                const auto qr = qh.stride(1) == 1 ? qh.narrow(0, r, rows) : qh.narrow(0, r, rows).contiguous();
                attentionRows(qr.data_ptr<float>(), rows, qr.stride(0), static_cast<float>(scale),
                              *laid[static_cast<std::size_t>(h)], weighed, masks ? &mask : nullptr, rowsAt, rowsLd,
                              unusual.data());
                for (std::int64_t row = 0; row < rows; ++row) {
                    if (!unusual[static_cast<std::size_t>(row)]) continue;
                    auto scores = at::matmul(qr.narrow(0, row, 1).mul(scale), kh.t());
                    maskRows(scores, h, r + row, 1);
                    at::from_blob(rowsAt + row * rowsLd, {1, ev}, q.options())
                        .copy_(at::matmul(at::_softmax(scores, -1, false), vh));
                }
                continue;
            }
            auto scores = block.narrow(0, 0, rows);
            if (fewRows) {
                fewRowScores(qh.data_ptr<float>() + r * qh.stride(0), rows, qh.stride(0), kh.data_ptr<float>(),
                             kh.stride(0), s, e, static_cast<float>(scale), scores.data_ptr<float>());
            } else if (panels) {
                const auto& keys = laid[static_cast<std::size_t>(h)];
                const auto scaled = qh.narrow(0, r, rows).mul(scale).contiguous();
                // Without a mask the softmax reads the scores as the product
                // makes them, so the product takes each row's largest as
                // it stores the row, still in the cache: the block of
                // scores (1.5 MB for 1500 keys) is not read once more for it.
                ProductFinish finish;
                known = !masks && productFinishRuns();
                if (known) {
                    largest.assign(static_cast<std::size_t>(8 * rows), -std::numeric_limits<float>::infinity());
                    finish.largest = largest.data();
                }
                productInto(scaled.data_ptr<float>(), rows, e, *keys, scores.data_ptr<float>(), s,
                            known ? &finish : nullptr);
            } else {
                // The scale applied by the product itself.
                at::addmm_out(scores, scores, qh.narrow(0, r, rows), kh.t(), 0.0, scale);
            }
            maskRows(scores, h, r, rows);
            inverse.resize(static_cast<std::size_t>(rows));
            softmaxRows(scores.data_ptr<float>(), rows, s, s, panels ? inverse.data() : nullptr,
                        known ? largest.data() : nullptr);
            if (fewRows)
                fewRowValues(scores.data_ptr<float>(), rows, s, vh.data_ptr<float>(), vh.stride(0), ev,
                             part.data_ptr<float>(), ev);
            else if (panels) {
                float* o = part.data_ptr<float>();
                productInto(scores.data_ptr<float>(), rows, s, *values, o, ev);
                for (std::int64_t row = 0; row < rows; ++row)
                    for (std::int64_t j = 0; j < ev; ++j) o[row * ev + j] *= inverse[static_cast<std::size_t>(row)];
            } else at::mm_out(part, scores, vh);
        }
    });
    auto shape = batch;
    shape.push_back(l);
    shape.push_back(ev);
    c.output(interleaved ? rowsByHead.permute({0, 2, 1, 3}).view(shape) : out.reshape(shape));
}

// The scores (each query row against each key) and the values they weigh:
// per query row and key, the query's and the value's widths.
std::optional<Work> attentionWork(const WorkShapes& shapes) {
    const auto q = shapes.argument("query"), k = shapes.argument("key"), v = shapes.argument("value");
    if (!q || !k || !v || q->size() < 2 || k->size() < 2 || v->empty()) return std::nullopt;
    return Work{2.0 * extentProduct(*q, 0) / static_cast<double>(q->back()) * static_cast<double>((*k)[k->size() - 2]) *
                static_cast<double>(q->back() + v->back())};
}

}  // namespace

void addAttentionKernels(const AddKernel& add) {
    add("read_state", kReadState, 18, false);
    add("write_state", kWriteState, 18, false);
    add("slice_update", kSliceUpdate, 18);
    add.product("scaled_dot_product_attention", kScaledDotProductAttention, attentionWork, 18);
}

}  // namespace vd::ml::mil::ops
