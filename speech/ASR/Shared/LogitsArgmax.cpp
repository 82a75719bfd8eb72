/*
 * Reads batch entry 0 of a logits array row by row, either copying the leading rows or finding the
 * best class of each. Both entry points get shape and strides from layoutOf, which rejects arrays
 * of too few dimensions, and then pull rows from a RowReader that settles on one of three read
 * paths when it is built. A returned row may point into the reader's single buffer, so it has to
 * be used before the next one is requested.
 */
#include "speech/ASR/Shared/LogitsArgmax.hpp"

#include <algorithm>
#include <string>

#include "platform/dsp/VectorOps.hpp"
#include "platform/ml/DataType.hpp"
#include "speech/Shared/ASRError.hpp"

namespace vd::speech {

namespace {

// Strides count elements, not bytes, as they are added to typed pointers. Rows may be padded: with
// width 4 and rowStride 8, row 2 starts at element 16.
struct Layout {
    std::int64_t rows = 0;
    std::int64_t width = 0;
    std::int64_t rowStride = 0;
    std::int64_t columnStride = 1;
};

Layout layoutOf(const vd::ml::MultiArray& logits, const char* operation) {
    if (logits.rank() < 3) {
        throw ASRError::processingFailed(std::string(operation) + ": logits need 3 dimensions, got " +
                                         std::to_string(logits.rank()));
    }
    Layout layout;
    layout.rows = logits.shape()[1];
    layout.width = logits.shape()[2];
    layout.rowStride = logits.strides()[1];
    layout.columnStride = logits.strides()[2];
    return layout;
}

// The rows of batch entry 0 as floats, one at a time. Float32 rows with
// unit column stride are read in place; others are widened into one row's
// buffer, reused, so that a large array is never copied whole (1,804 rows
// of 25,055 halves would take 180 MB).
class RowReader {
public:
    RowReader(const vd::ml::MultiArray& logits, const Layout& layout) : logits_(logits), layout_(layout) {
        // Leaves both pointers null and the buffer empty; row() makes the same width test first,
        // so it never reaches them.
        if (layout.width <= 0) return;
        if (logits.dataType() == vd::ml::DataType::float32 && layout.columnStride == 1) {
            direct_ = logits.dataAs<const float>();
            return;
        }
        buffer_.resize(static_cast<std::size_t>(layout.width));
        if (logits.dataType() == vd::ml::DataType::float16 && layout.columnStride == 1) {
            halves_ = logits.dataAs<const std::uint16_t>();
        } else {
            // Zeros keep the batch index, and any dimension after the third, at entry 0; row()
            // changes only positions 1 and 2.
            index_.assign(logits.rank(), 0);
        }
    }

    // Row I's values (width of them); null for rows of width 0.
    const float* row(std::int64_t i) {
        if (layout_.width <= 0) return nullptr;
        if (direct_ != nullptr) return direct_ + i * layout_.rowStride;
        if (halves_ != nullptr) {
            // The buffer is exactly one row wide, so its size is also the number of values to
            // widen, and any padding between rows is left out.
            vd::ml::halfToFloat(halves_ + i * layout_.rowStride, buffer_.data(), buffer_.size());
            return buffer_.data();
        }
        index_[1] = i;
        for (std::int64_t j = 0; j < layout_.width; ++j) {
            index_[2] = j;
            buffer_[static_cast<std::size_t>(j)] = static_cast<float>(logits_.get(index_));
        }
        return buffer_.data();
    }

private:
    // Both members are references, so the array and the layout must outlive the reader. The
    // callers keep the layout in a local declared before it.
    const vd::ml::MultiArray& logits_;
    const Layout& layout_;
    const float* direct_ = nullptr;
    const std::uint16_t* halves_ = nullptr;
    std::vector<float> buffer_;
    std::vector<std::int64_t> index_;
};

}  // namespace

std::vector<std::vector<float>> LogitsArgmax::leadingRows(const vd::ml::MultiArray& logits, std::int64_t count) {
    const Layout layout = layoutOf(logits, "leadingRows");
    const std::int64_t rows = std::min(layout.rows, count);
    std::vector<std::vector<float>> result;
    // Must come before the reserve: a negative count cast to size_t would become an enormous size.
    if (rows <= 0) return result;
    RowReader reader(logits, layout);
    result.reserve(static_cast<std::size_t>(rows));
    for (std::int64_t i = 0; i < rows; ++i) {
        const float* row = reader.row(i);
        if (row == nullptr) {
            result.emplace_back();
        } else {
            // Copies the row, because the next call to row() may overwrite the buffer it points
            // into.
            result.emplace_back(row, row + layout.width);
        }
    }
    return result;
}

std::vector<int> LogitsArgmax::argmaxPerFrame(const vd::ml::MultiArray& logits, std::int64_t frames) {
    const Layout layout = layoutOf(logits, "argmaxPerFrame");
    if (frames < 0 || frames > layout.rows) {
        throw ASRError::processingFailed("argmaxPerFrame: " + std::to_string(frames) + " rows asked of " +
                                         std::to_string(layout.rows));
    }
    std::vector<int> result;
    result.reserve(static_cast<std::size_t>(frames));
    RowReader reader(logits, layout);
    for (std::int64_t i = 0; i < frames; ++i) {
        const float* row = reader.row(i);
        // A row of width 0 has no largest value; reporting 0 keeps one result per frame, so
        // indices still line up with frames.
        result.push_back(
            row == nullptr ? 0 : static_cast<int>(vd::dsp::maxIndex(row, static_cast<std::size_t>(layout.width))));
    }
    return result;
}

}  // namespace vd::speech
