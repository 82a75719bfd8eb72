/*
 * Turns speaker embeddings into rho rows by running them through the model in batches, and
 * compares two such rows by their cosine. The list form of transform checks the sizes, makes one
 * warmup prediction and cuts the input into consecutive batches; transformBatch copies a batch
 * into one float32 array, has predict run the model, and cuts the flat output back into rows. A
 * single embedding takes the same path as a list of one. The methods keep no results between
 * calls, but the model and the memory optimizer are shared by copies.
 */
#include "speech/Diarizer/Offline/PLDATransform.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/exec/CancelToken.hpp"
#include "speech/Diarizer/Offline/ModelArrays.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "speech/Shared/MLMultiArrayExtensions.hpp"
#include "speech/Shared/ZeroCopyFeatureProvider.hpp"

namespace vd::speech {

PLDATransform::PLDATransform(std::shared_ptr<vd::ml::Model> pldaRhoModel, std::vector<double> psi)
    : model_(std::move(pldaRhoModel)),
      psi_(std::move(psi)),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()),
      logger_("OfflinePLDA") {}

std::vector<std::vector<double>> PLDATransform::transform(const std::vector<std::vector<float>>& embeddings) const {
    if (embeddings.empty()) return {};
    // The whole list is checked before the first prediction, so one wrong size fails the call
    // without any batch having run.
    for (const auto& embedding : embeddings) {
        if (embedding.size() != embeddingDimension) {
            throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                                "-dim embeddings, got " +
                                                                std::to_string(embedding.size()));
        }
    }
    std::vector<std::vector<double>> rows;
    rows.reserve(embeddings.size());
    try {
        // Runs on each call that has embeddings. Its result is not needed, so a failure is logged
        // and the real batches still get their turn; an error there does reach the caller.
        performWarmup();
    } catch (const std::exception& e) {
        logger_.debug(std::string("PLDA warmup skipped due to error: ") + e.what());
    }
    const std::span<const std::vector<float>> all(embeddings);
    // The last batch takes what is left: 70 embeddings run as 32, 32 and 6. Batches run one after
    // another and are appended in turn, which keeps the rows in input order.
    for (std::size_t start = 0; start < all.size(); start += maxBatchSize) {
        vd::exec::checkCurrent();
        auto batch = transformBatch(all.subspan(start, std::min(maxBatchSize, all.size() - start)));
        std::move(batch.begin(), batch.end(), std::back_inserter(rows));
    }
    return rows;
}

std::vector<double> PLDATransform::transform(const std::vector<float>& embedding) const {
    if (embedding.size() != embeddingDimension) {
        throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                            "-dim embedding, got " + std::to_string(embedding.size()));
    }
    auto rows = transform(std::vector<std::vector<float>>{embedding});
    return rows.empty() ? std::vector<double>{} : std::move(rows.front());
}

std::vector<std::vector<double>> PLDATransform::transformBatch(std::span<const std::vector<float>> batch) const {
    if (batch.empty()) return {};
    // transform already cuts its input to this limit; the check keeps the rule for any other call
    // made from within the class.
    if (batch.size() > maxBatchSize) {
        throw OfflineDiarizationError::invalidBatchSize(
            "PldaRho batch size must be <= " + std::to_string(maxBatchSize) + ", got " + std::to_string(batch.size()));
    }
    const auto rows = static_cast<std::int64_t>(batch.size());
    vd::ml::MultiArray input = memoryOptimizer_->createAlignedArray(
        {rows, static_cast<std::int64_t>(embeddingDimension)}, vd::ml::DataType::float32);
    // The offset counts values, not bytes: embedding 2 is written from element 2 × 256 = 512.
    for (std::int64_t r = 0; r < rows; ++r) {
        memoryOptimizer_->optimizedCopy(batch[static_cast<std::size_t>(r)], input,
                                        r * static_cast<std::int64_t>(embeddingDimension));
    }
    const std::vector<float> values = offline::readFloats(predict(input));
    const std::size_t needed = batch.size() * rhoDimension;
    // Checked before the rows are cut, because the iterators below would otherwise run past the
    // end. A longer output is accepted and its tail ignored.
    if (values.size() < needed) {
        throw OfflineDiarizationError::processingFailed("PldaRho output holds " + std::to_string(values.size()) +
                                                        " values, expected " + std::to_string(needed));
    }
    std::vector<std::vector<double>> out(batch.size());
    for (std::size_t r = 0; r < batch.size(); ++r) {
        // Row r takes values r × 128 up to (r + 1) × 128, so row 1 is 128 ..< 256; assign widens
        // each float to double.
        out[r].assign(values.begin() + static_cast<std::ptrdiff_t>(r * rhoDimension),
                      values.begin() + static_cast<std::ptrdiff_t>((r + 1) * rhoDimension));
    }
    return out;
}

vd::ml::MultiArray PLDATransform::predict(const vd::ml::MultiArray& input) const {
    const ZeroCopyDiarizerFeatureProvider provider({{"embeddings", vd::ml::FeatureValue(input)}});
    prefetchToNeuralEngine(input);
    const auto output = model_->predict(provider, vd::ml::PredictionOptions());
    const auto rho = output.multiArray("rho");
    if (!rho) throw OfflineDiarizationError::processingFailed("PldaRho model did not produce rho output");
    return *rho;
}

void PLDATransform::performWarmup() const {
    vd::ml::MultiArray buffer = memoryOptimizer_->getPooledBuffer(
        "offline_plda_warmup_embedding_" + std::to_string(embeddingDimension),
        {1, static_cast<std::int64_t>(embeddingDimension)}, vd::ml::DataType::float32);
    // Zeros make the warmup input independent of whatever the pooled buffer held before.
    vd::ml::fill(buffer, 0.0);
    predict(buffer);
}

double PLDATransform::score(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != rhoDimension || b.size() != a.size()) return 0.0;
    double dot = 0.0, aa = 0.0, bb = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    // The roots are taken separately because the product aa × bb could overflow or underflow where
    // the two norms do not. Vectors starting (1, 0) and (1, 1), zeros after, give 1 ÷ (1 × 1.414),
    // about 0.707. A NaN denominator fails the comparison below and also yields 0.
    const double denominator = std::sqrt(aa) * std::sqrt(bb);
    return denominator > 0.0 ? dot / denominator : 0.0;
}

}  // namespace vd::speech
