#pragma once

// Projects 256-value speaker embeddings to 128-value PLDA "rho" features
// with the PldaRho model ("embeddings" [batch, 256] in, "rho" [batch, 128]
// out, batches of at most 32) and carries the PLDA between-speaker
// variances that VBx uses as its prior. Copies share the model.

#include <memory>
#include <span>
#include <vector>

#include "platform/ml/Model.hpp"
#include "speech/Shared/ANEMemoryOptimizer.hpp"
#include "speech/Shared/AppLogger.hpp"

namespace vd::speech {

class PLDATransform {
public:
    static constexpr std::size_t embeddingDimension = 256;
    static constexpr std::size_t rhoDimension = 128;
    static constexpr std::size_t maxBatchSize = 32;

    PLDATransform(std::shared_ptr<vd::ml::Model> pldaRhoModel, std::vector<double> psi);

    const std::vector<double>& phiParameters() const { return psi_; }

    // One row of 128 values per embedding, in input order. Every embedding
    // must hold 256 values (invalidConfiguration before anything runs).
    // Checks the calling thread's cancel token before each batch.
    std::vector<std::vector<double>> transform(const std::vector<std::vector<float>>& embeddings) const;
    std::vector<double> transform(const std::vector<float>& embedding) const;

    // Cosine of two 128-value vectors; 0 for other lengths or a zero norm.
    static double score(const std::vector<double>& a, const std::vector<double>& b);

private:
    std::vector<std::vector<double>> transformBatch(std::span<const std::vector<float>> batch) const;
    vd::ml::MultiArray predict(const vd::ml::MultiArray& input) const;
    void performWarmup() const;

    std::shared_ptr<vd::ml::Model> model_;
    std::vector<double> psi_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    AppLogger logger_;
};

}  // namespace vd::speech
