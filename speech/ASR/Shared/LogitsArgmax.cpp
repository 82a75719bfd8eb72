#include "speech/ASR/Shared/LogitsArgmax.hpp"

#include <algorithm>
#include <string>

#include "platform/dsp/VectorOps.hpp"
#include "platform/ml/DataType.hpp"
#include "speech/ASR/Parakeet/ASRTypes.hpp"

namespace vd::speech {

namespace {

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

// ROWS rows of the array as one float buffer, row i at i × width. Float32
// rows with unit column stride are not copied; everything else is widened
// into SCRATCH once.
const float* rowsAsFloats(const vd::ml::MultiArray& logits, const Layout& layout, std::int64_t rows,
                          std::vector<float>& scratch, std::int64_t& stride) {
    if (rows <= 0 || layout.width <= 0) {
        stride = 0;
        return nullptr;
    }
    if (logits.dataType() == vd::ml::DataType::float32 && layout.columnStride == 1) {
        stride = layout.rowStride;
        return logits.dataAs<const float>();
    }
    stride = layout.width;
    scratch.resize(static_cast<std::size_t>(rows * layout.width));
    if (logits.dataType() == vd::ml::DataType::float16 && layout.columnStride == 1) {
        const auto* halves = logits.dataAs<const std::uint16_t>();
        for (std::int64_t i = 0; i < rows; ++i) {
            vd::ml::halfToFloat(halves + i * layout.rowStride, scratch.data() + i * layout.width,
                                static_cast<std::size_t>(layout.width));
        }
        return scratch.data();
    }
    std::vector<std::int64_t> index(logits.rank(), 0);
    for (std::int64_t i = 0; i < rows; ++i) {
        index[1] = i;
        for (std::int64_t j = 0; j < layout.width; ++j) {
            index[2] = j;
            scratch[static_cast<std::size_t>(i * layout.width + j)] = static_cast<float>(logits.get(index));
        }
    }
    return scratch.data();
}

}  // namespace

std::vector<std::vector<float>> LogitsArgmax::leadingRows(const vd::ml::MultiArray& logits, std::int64_t count) {
    const Layout layout = layoutOf(logits, "leadingRows");
    const std::int64_t rows = std::min(layout.rows, count);
    std::vector<std::vector<float>> result;
    if (rows <= 0) return result;
    std::vector<float> scratch;
    std::int64_t stride = 0;
    const float* data = rowsAsFloats(logits, layout, rows, scratch, stride);
    result.reserve(static_cast<std::size_t>(rows));
    for (std::int64_t i = 0; i < rows; ++i) {
        if (data == nullptr) {
            result.emplace_back();
        } else {
            const float* row = data + i * stride;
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
    std::vector<float> scratch;
    std::int64_t stride = 0;
    const float* data = rowsAsFloats(logits, layout, frames, scratch, stride);
    for (std::int64_t i = 0; i < frames; ++i) {
        result.push_back(data == nullptr ? 0
                                         : static_cast<int>(vd::dsp::maxIndex(data + i * stride,
                                                                              static_cast<std::size_t>(layout.width))));
    }
    return result;
}

}  // namespace vd::speech
