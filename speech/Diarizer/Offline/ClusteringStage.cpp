// The manager's second stage: global speakers from the prepared embeddings
// (agglomerative clustering refined by VBx under optional speaker counts),
// one centroid per speaker, every embedding assigned, and the timeline.

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "platform/dsp/VectorOps.hpp"
#include "speech/Diarizer/Clustering/AHCClustering.hpp"
#include "speech/Diarizer/Clustering/ConstrainedClusterAssignment.hpp"
#include "speech/Diarizer/Clustering/SpeakerCountConstraints.hpp"
#include "speech/Diarizer/Clustering/VBxClustering.hpp"
#include "speech/Diarizer/Offline/EmbeddingExport.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizerManager.hpp"
#include "speech/Diarizer/Offline/OfflineEmbeddingExtractor.hpp"
#include "speech/Diarizer/Offline/OfflineReconstruction.hpp"
#include "speech/Diarizer/Offline/PLDATransform.hpp"
#include "speech/Shared/NumberFormat.hpp"

namespace vd::speech {

namespace {

using Clock = std::chrono::steady_clock;
using Rows = std::vector<std::vector<double>>;

// Training uses only embeddings whose every component is finite; when none
// is, all of them.
std::vector<std::size_t> selectTrainingEmbeddings(const std::vector<TimedEmbedding>& timed) {
    // An embedding with a single NaN or infinite component is left out of training only; it still
    // gets a speaker later. The indices come out ascending, which cluster relies on when it
    // compares counts.
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < timed.size(); ++i) {
        const auto& e = timed[i].embedding256;
        if (std::all_of(e.begin(), e.end(), [](float v) { return std::isfinite(v); })) indices.push_back(i);
    }
    if (indices.empty()) {
        for (std::size_t i = 0; i < timed.size(); ++i) indices.push_back(i);
    }
    return indices;
}

// Averages the rows of each label. The map orders labels ascending, so a centroid's position is
// the rank of its label, not the label itself: labels {0, 2, 2} give two centroids, with label 2
// at position 1. A label list of another length gives no centroids.
Rows centroidsFromClusters(const Rows& embeddings, const std::vector<int>& clusters) {
    if (embeddings.empty() || clusters.size() != embeddings.size()) return {};
    std::map<int, std::pair<std::vector<double>, std::size_t>> sums;
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        auto& [sum, count] = sums[clusters[i]];
        // The first row of a label sets the centroid's length. A shorter row adds to the leading
        // components only but still counts fully in the divisor.
        if (sum.empty()) sum.assign(embeddings[i].size(), 0.0);
        vd::dsp::axpy(1.0, embeddings[i].data(), sum.data(), std::min(sum.size(), embeddings[i].size()));
        ++count;
    }
    Rows centroids;
    for (auto& [label, entry] : sums) {
        vd::dsp::scale(entry.first.data(), 1.0 / static_cast<double>(entry.second), entry.first.size());
        centroids.push_back(std::move(entry.first));
    }
    return centroids;
}

// Gives every row the same label, so the result is one centroid, the mean of all rows.
Rows fallbackCentroids(const Rows& embeddings) {
    if (embeddings.empty()) return {};
    return centroidsFromClusters(embeddings, std::vector<int>(embeddings.size(), 0));
}

// Unit copies of the rows (rows with no length stay as they are).
Rows unitRows(const Rows& rows) {
    Rows out = rows;
    for (auto& row : out) {
        // A zero row would divide by zero, so it is kept and scores 0 against everything.
        const double squares = vd::dsp::dot(row.data(), row.data(), row.size());
        if (squares > 0) vd::dsp::scale(row.data(), 1.0 / std::sqrt(squares), row.size());
    }
    return out;
}

// Cosine similarity, one row per embedding and one column per centroid. For (3, 4) and (0, 2) the
// unit vectors are (0.6, 0.8) and (0, 1), which score 0.8. Pairs of different lengths keep the
// initial 0.
Rows centroidScores(const Rows& embeddings, const Rows& centroids) {
    const Rows units = unitRows(centroids);
    const Rows vectors = unitRows(embeddings);
    Rows scores(vectors.size(), std::vector<double>(units.size(), 0.0));
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        for (std::size_t k = 0; k < units.size(); ++k) {
            if (!vectors[i].empty() && vectors[i].size() == units[k].size()) {
                scores[i][k] = vd::dsp::dot(vectors[i].data(), units[k].data(), units[k].size());
            }
        }
    }
    return scores;
}

// Picks the best scoring centroid for each embedding, independently of the others. With no
// centroids every embedding gets 0, so the result has one label per embedding in either case.
std::vector<int> assignEmbeddings(const Rows& embeddings, const Rows& centroids) {
    if (embeddings.empty()) return {};
    if (centroids.empty()) return std::vector<int>(embeddings.size(), 0);
    std::vector<int> labels;
    labels.reserve(embeddings.size());
    for (const auto& row : centroidScores(embeddings, centroids)) {
        int best = 0;
        double bestScore = -std::numeric_limits<double>::infinity();
        for (std::size_t k = 0; k < row.size(); ++k) {
            // The strict comparison gives a tie to the lower index. A NaN score never compares
            // greater, so an embedding whose scores are all NaN ends up at 0.
            if (row[k] > bestScore) {
                bestScore = row[k];
                best = static_cast<int>(k);
            }
        }
        labels.push_back(best);
    }
    return labels;
}

// Turns the flat assignment list into a table of chunk by local speaker that holds centroid
// positions. A slot that no usable embedding fills keeps -2, and negative counts in the
// segmentation give an empty table.
std::vector<std::vector<int>> buildChunkAssignments(const SegmentationOutput& segmentation,
                                                    const std::vector<TimedEmbedding>& timed,
                                                    const std::vector<int>& assignments, std::size_t clusterCount) {
    std::vector<std::vector<int>> chunks(
        static_cast<std::size_t>(std::max<std::int64_t>(segmentation.numChunks, 0)),
        std::vector<int>(static_cast<std::size_t>(std::max<std::int64_t>(segmentation.numSpeakers, 0)), -2));
    for (std::size_t i = 0; i < std::min(timed.size(), assignments.size()); ++i) {
        const std::int64_t chunk = timed[i].chunkIndex;
        const std::int64_t speaker = timed[i].speakerIndex;
        const int cluster = assignments[i];
        // Entries with a chunk, speaker or cluster out of range are skipped rather than written.
        // If two embeddings name the same slot, the later one stays.
        if (chunk < 0 || static_cast<std::size_t>(chunk) >= chunks.size()) continue;
        auto& row = chunks[static_cast<std::size_t>(chunk)];
        if (speaker < 0 || static_cast<std::size_t>(speaker) >= row.size()) continue;
        if (cluster < 0 || static_cast<std::size_t>(cluster) >= clusterCount) continue;
        row[static_cast<std::size_t>(speaker)] = cluster;
    }
    return chunks;
}

// Clamps instead of casting directly, since a plain cast would wrap: 4294967299 would become 3,
// while here it becomes 2147483647. An unset value stays unset.
std::optional<int> narrow(const std::optional<std::int64_t>& value) {
    if (!value) return std::nullopt;
    return static_cast<int>(
        std::clamp<std::int64_t>(*value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

// Tries three sources in turn: the centroids of a result adjusted to the speaker counts, then
// means weighted by gamma, then plain means over the initial clusters. The rows of
// trainingEmbeddings, gamma and initialClusters must describe the same embeddings in the same
// order.
std::vector<std::vector<double>> OfflineDiarizerManager::centroidsFor(const Rows& trainingEmbeddings,
                                                                      const VBxOutput& vbx,
                                                                      const std::vector<int>& initialClusters) const {
    if (trainingEmbeddings.empty()) return {};
    if (vbx.wasAdjusted && !vbx.centroids.empty()) return vbx.centroids;
    if (!vbx.gamma.empty() && !vbx.pi.empty()) {
        Rows centroids;
        const std::size_t dimension = trainingEmbeddings.front().size();
        const std::size_t rows = std::min(trainingEmbeddings.size(), vbx.gamma.size());
        for (std::size_t k = 0; k < vbx.pi.size(); ++k) {
            // Inactive speakers are dropped and the rest close up, so if column 1 of three is
            // skipped, column 2 becomes centroid 1. Later assignments refer to these positions,
            // not to the columns of gamma. The negated test also drops a NaN weight.
            if (!(vbx.pi[k] > VBxOutput::activeClusterEpsilon)) continue;
            std::vector<double> centroid(dimension, 0.0);
            double weights = 0.0;
            for (std::size_t j = 0; j < rows; ++j) {
                // A gamma row too short for this speaker contributes nothing.
                const double w = k < vbx.gamma[j].size() ? vbx.gamma[j][k] : 0.0;
                if (!(w > 0.0)) continue;
                vd::dsp::axpy(w, trainingEmbeddings[j].data(), centroid.data(),
                              std::min(dimension, trainingEmbeddings[j].size()));
                weights += w;
            }
            // Values 4 and 1 with weights 0.5 and 0.25 sum to 2.25, and dividing by 0.75 gives 3.
            // A speaker with no weight keeps a zero centroid.
            if (weights > 0.0) vd::dsp::scale(centroid.data(), 1.0 / weights, dimension);
            centroids.push_back(std::move(centroid));
        }
        if (!centroids.empty()) return centroids;
    }
    return centroidsFromClusters(trainingEmbeddings, initialClusters);
}

// Needs loaded models and at least one embedding, and throws otherwise. Speakers are learned from
// the training rows, but every embedding is then assigned to one, and the reconstruction works
// from those assignments.
DiarizationResult OfflineDiarizerManager::cluster(const PreparedDiarization& prepared) const {
    if (!models_) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    const OfflineDiarizerModels& models = *models_;
    const auto stageStart = Clock::now();
    const PLDATransform plda(models.pldaRhoModel, models.pldaPsi);
    const auto& timed = prepared.timedEmbeddings;
    if (timed.empty()) throw OfflineDiarizationError::noSpeechDetected();

    // Row i of features and rho belongs to timed[i]; the assignments below depend on this order.
    Rows features, rho;
    features.reserve(timed.size());
    rho.reserve(timed.size());
    for (const auto& e : timed) {
        features.emplace_back(e.embedding256.begin(), e.embedding256.end());
        rho.push_back(e.rho128);
    }

    const auto clusteringStart = Clock::now();
    const std::vector<std::size_t> training = selectTrainingEmbeddings(timed);
    // Usually every embedding trains: then the rows are the same ones, not
    // copies of them.
    Rows trainingSubset, trainingRhoSubset;
    // Since the indices are ascending and unique, equal counts mean the same rows in the same
    // order. This also holds when no embedding is finite and all of them are used.
    const bool trainsOnAll = training.size() == timed.size();
    if (!trainsOnAll) {
        for (const std::size_t i : training) {
            trainingSubset.push_back(features[i]);
            trainingRhoSubset.push_back(rho[i]);
        }
    }
    // These references point into local containers, so features and rho must stay unchanged while
    // training runs.
    const Rows& trainingEmbeddings = trainsOnAll ? features : trainingSubset;
    const Rows& trainingRho = trainsOnAll ? rho : trainingRhoSubset;
    logger_.debug("Clustering will use " + std::to_string(trainingEmbeddings.size()) + "/" +
                  std::to_string(timed.size()) + " embeddings (NaN filtered)");

    const auto& settings = config_.clustering;
    std::vector<int> initialClusters;
    // Clustering runs from two rows up; a single embedding is directly speaker 0.
    if (trainingEmbeddings.size() >= 2) {
        initialClusters = AHCClustering().cluster(trainingEmbeddings, settings.threshold);
    } else if (trainingEmbeddings.size() == 1) {
        initialClusters = {0};
    }

    VBxOutput vbx;
    if (!trainingRho.empty() && !initialClusters.empty()) {
        std::optional<SpeakerCountConstraints> bounds;
        // With no speaker count configured, bounds stays empty. Otherwise the limits are resolved
        // against the number of training rows, not of all embeddings.
        if (settings.minSpeakers || settings.maxSpeakers || settings.numSpeakers) {
            bounds = SpeakerCountConstraints::resolve(trainingEmbeddings.size(), narrow(settings.numSpeakers),
                                                      narrow(settings.minSpeakers), narrow(settings.maxSpeakers));
        }
        VBxClustering::Settings vbxSettings = VBxClustering::Settings::defaults();
        // The cap keeps a large 64-bit setting within int. The iteration limit and tolerance come
        // from the vbx settings, while fa and fb come from the clustering settings.
        vbxSettings.maxIterations = static_cast<int>(std::min<std::int64_t>(config_.vbx.maxIterations, 1 << 30));
        vbxSettings.convergenceTolerance = config_.vbx.convergenceTolerance;
        vbxSettings.fa = settings.warmStartFa;
        vbxSettings.fb = settings.warmStartFb;
        const VBxClustering refiner(vbxSettings, plda.phiParameters());
        // Refinement starts from the initial clusters and works on rho, while the constraints get
        // the training embeddings, the same vectors the centroids are compared with later.
        vbx = VBxClustering::applyConstraints(refiner.refine(trainingRho, initialClusters), trainingEmbeddings, bounds);
    } else {
        // Without refinement the initial labels stand as the only hard clustering, and the count
        // is the highest label plus one: {0, 2, 1} gives 3. gamma and pi stay unset, so
        // centroidsFor averages by the initial labels.
        vbx.hardClusters = {initialClusters};
        vbx.numClusters =
            initialClusters.empty() ? 0 : *std::max_element(initialClusters.begin(), initialClusters.end()) + 1;
    }

    Rows centroids = centroidsFor(trainingEmbeddings, vbx, initialClusters);
    // The fallback averages all embeddings, not just the training rows, so that the assignment has
    // one centroid to work with.
    if (centroids.empty()) centroids = fallbackCentroids(features);

    std::vector<int> assignments;
    // Constrained assignment is passed over when the speaker counts adjusted the result, and with
    // a single centroid there is nothing to choose between. It needs the chunk index of each score
    // row, hence the parallel list.
    if (settings.constrainedAssignment && !vbx.wasAdjusted && centroids.size() >= 2) {
        std::vector<std::int64_t> chunkIndices;
        chunkIndices.reserve(timed.size());
        for (const auto& e : timed) chunkIndices.push_back(e.chunkIndex);
        assignments = ConstrainedClusterAssignment::assign(centroidScores(features, centroids), chunkIndices);
    } else {
        assignments = assignEmbeddings(features, centroids);
    }
    const auto chunkAssignments = buildChunkAssignments(prepared.segmentation, timed, assignments, centroids.size());
    // Taken before the timeline is built, so reconstruction and export count as post-processing
    // below.
    const double clusteringSeconds = std::chrono::duration<double>(Clock::now() - clusteringStart).count();

    if (!assignments.empty()) {
        // Counts embeddings per centroid position for the log; a centroid that received none does
        // not appear.
        std::map<int, int> histogram;
        for (const int a : assignments) ++histogram[a];
        std::string text;
        for (const auto& [position, count] : histogram) {
            text += (text.empty() ? "" : ", ") + std::to_string(position) + ": " + std::to_string(count);
        }
        logger_.debug("Clustering completed in " + formatDouble(clusteringSeconds) + "s with " +
                      std::to_string(centroids.size()) + " centroids (assignment histogram: [" + text + "])");
    } else {
        logger_.debug("Clustering completed in " + formatDouble(clusteringSeconds) + "s with no assignments");
    }

    // Stays empty unless re-embedding is enabled and there are both centroids and an audio source;
    // buildSegments then receives an empty callable.
    OfflineReconstruction::SpanEmbedder reembed;
    if (config_.zeroVoteReembed.enabled && !centroids.empty() && prepared.audioSource) {
        auto extractor =
            std::make_shared<OfflineEmbeddingExtractor>(models.fbankModel, models.embeddingModel, plda, config_);
        auto source = prepared.audioSource;
        // The shared extractor is captured by value, so it outlives this block and copies of the
        // callable use the same one.
        reembed = [extractor, source](double start, double end) -> std::optional<std::vector<float>> {
            try {
                return extractor->embedSpan(*source, start, end);
            } catch (const std::exception&) {
                // A span that cannot be embedded yields no value, so one failure does not end the
                // whole diarization.
                return std::nullopt;
            }
        };
    }
    const OfflineReconstruction reconstruction(config_);
    DiarizationResult result;
    result.segments = reconstruction.buildSegments(prepared.segmentation, chunkAssignments, centroids, reembed);
    // Must follow buildSegments, since the database is built from the finished segments.
    result.speakerDatabase = reconstruction.buildSpeakerDatabase(result.segments);

    if (config_.exportSettings.embeddingsPath) {
        // assignments holds positions in centroids, in the order of timed, for the export here and
        // the public embeddings below.
        exportEmbeddings(timed, assignments, *config_.exportSettings.embeddingsPath, logger_);
    }
    if (config_.exposeChunkEmbeddings) result.chunkEmbeddings = buildPublicChunkEmbeddings(timed, assignments, logger_);

    const double stageSeconds = std::chrono::duration<double>(Clock::now() - stageStart).count();
    PipelineTimings timings;
    timings.modelCompilationSeconds = models.compilationDuration;
    timings.audioLoadingSeconds = prepared.audioLoadingSeconds;
    timings.segmentationSeconds = prepared.segmentationSeconds;
    timings.embeddingExtractionSeconds = prepared.embeddingExtractionSeconds;
    timings.speakerClusteringSeconds = clusteringSeconds;
    // What is left of both stages' wall time after the measured steps. With 10 s of preparation, 3
    // s here, and 4, 5 and 2 s measured, 2 s remain. Steps that overlap in time can sum to more
    // than the wall time, and the negative remainder is then reported as 0.
    const double remainder = prepared.prepareWallSeconds + stageSeconds - prepared.segmentationSeconds -
                             prepared.embeddingExtractionSeconds - clusteringSeconds;
    timings.postProcessingSeconds = remainder > 0.0 ? remainder : 0.0;
    timings.totalInferenceSeconds =
        clusteringSeconds + prepared.segmentationSeconds + prepared.embeddingExtractionSeconds;
    // Unless the remainder was cut to 0, this equals the wall time of both stages plus audio
    // loading and model compilation. The inference total above leaves out loading, compilation and
    // post-processing.
    timings.totalProcessingSeconds = clusteringSeconds + prepared.audioLoadingSeconds + models.compilationDuration +
                                     prepared.segmentationSeconds + prepared.embeddingExtractionSeconds +
                                     timings.postProcessingSeconds;
    result.timings = timings;
    return result;
}

}  // namespace vd::speech
