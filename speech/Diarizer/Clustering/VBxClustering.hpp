#pragma once

// VBx refinement: variational Bayes over the PLDA features of the training
// embeddings, warm-started from agglomerative labels. A mixture of speaker
// models with a Gaussian prior whose diagonal covariance is the PLDA
// between-speaker variance, and no transitions between frames.

#include <optional>
#include <vector>

#include "speech/Diarizer/Clustering/Signposter.hpp"
#include "speech/Diarizer/Clustering/SpeakerCountConstraints.hpp"
#include "speech/Diarizer/Clustering/VBxOutput.hpp"
#include "speech/Shared/AppLogger.hpp"

namespace vd::speech {

class VBxClustering {
public:
    struct Settings {
        int maxIterations = 20;
        double convergenceTolerance = 0.0001;
        // Scaling of the embedding statistics.
        double fa = 0.07;
        // Speaker regularisation.
        double fb = 0.8;
        // Softmax sharpening of the initial one-hot responsibilities.
        double initSmoothing = 7.0;

        static Settings defaults() { return {}; }
    };

    // PSI: the prior variances, one per feature dimension (identity when
    // the length does not match the features).
    VBxClustering(Settings settings, std::vector<double> psi, AppLogger logger = AppLogger("OfflineVBx"),
                  Signposter signposter = Signposter::diarization());

    // Refines INITIAL_CLUSTERS (one label per row) over RHO_FEATURES (rows
    // of the first row's length). Never throws: unusable input gives the
    // empty output, and an inference that cannot run keeps the initial
    // labels with uniform weights.
    VBxOutput refine(const std::vector<std::vector<double>>& rhoFeatures,
                     const std::vector<int>& initialClusters) const;

    // OUTPUT unchanged when its speaker count lies within CONSTRAINTS (or
    // there are none); otherwise the training embeddings re-clustered by
    // k-means to the nearest bound, keeping the VBx posteriors.
    static VBxOutput applyConstraints(const VBxOutput& output,
                                      const std::vector<std::vector<double>>& trainingEmbeddings,
                                      const std::optional<SpeakerCountConstraints>& constraints);

private:
    Settings settings_;
    std::vector<double> psi_;
    AppLogger logger_;
    Signposter signposter_;
};

}  // namespace vd::speech
