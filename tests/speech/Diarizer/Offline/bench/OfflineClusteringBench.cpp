// Clustering, PLDA and VBx of the offline diarizer for the windows and
// embeddings one hour of meeting yields, with an instant PLDA model, as a
// fraction of real time on this machine. Optionally writes the
// unit-normalised training embeddings (row-major float64) so a peer can
// cluster the very same data. With --linkage it only reads such a file,
// times the centroid linkage over it once and prints the seconds, so a
// script can take turns with the peer round by round:
//
//   diarizer_offline_bench [--dump FILE] [--minutes N]
//   diarizer_offline_bench --linkage FILE

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "platform/exec/Elapsed.hpp"
#include "platform/ml/Model.hpp"
#include "shims/CentroidLinkage/CentroidLinkage.h"
#include "speech/Diarizer/Clustering/AHCClustering.hpp"
#include "speech/Diarizer/Clustering/VBxClustering.hpp"
#include "speech/Diarizer/Offline/PLDATransform.hpp"
#include "speech/Diarizer/Core/DiarizerTypes.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizerConfig.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizerManager.hpp"
#include "speech/Shared/AppLogger.hpp"

namespace {

using namespace vd::speech;
using Clock = std::chrono::steady_clock;

// A PLDA model that costs next to nothing: pairs of embedding values summed.
class InstantRho : public vd::ml::Model {
public:
    const vd::ml::ModelDescription& description() const override { return description_; }
    const vd::ml::ModelConfiguration& configuration() const override { return configuration_; }
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& inputs,
                                              const vd::ml::PredictionOptions& = {}) override {
        // The input must hold an array named "embeddings" with 256 values per row; it is used
        // without further checks.
        const vd::ml::MultiArray in = *inputs.featureValue("embeddings")->multiArrayValue();
        const std::int64_t rows = in.shape()[0];
        vd::ml::MultiArray out({rows, 128}, vd::ml::DataType::float32);
        float* o = out.dataAs<float>();
        for (std::int64_t r = 0; r < rows; ++r) {
            for (std::int64_t d = 0; d < 128; ++d) {
                // Writes straight into the row-major buffer: row 1, d = 3 fills o[131] with the
                // sum of input values 6 and 7 of that row.
                o[r * 128 + d] = static_cast<float>(in.get({r, 2 * d}) + in.get({r, 2 * d + 1}));
            }
        }
        return vd::ml::DictionaryFeatureProvider({{"rho", vd::ml::FeatureValue(out)}});
    }

private:
    // Left at its default, so this model declares no input or output shapes.
    vd::ml::ModelDescription description_;
    vd::ml::ModelConfiguration configuration_;
};

using vd::exec::secondsSince;

// Values per row in the embeddings file. It has to agree with the 256 that main() uses when it
// writes the dump, because the file carries no header.
constexpr std::size_t kDimension = 256;

// Times the centroid linkage over the unit embeddings FILE holds; prints the
// seconds alone on a line.
int timeLinkage(const char* file) {
    // A file that cannot be opened simply gives no values and ends in the row check below.
    std::ifstream in(file, std::ios::binary);
    std::vector<double> unit;
    double value = 0;
    while (in.read(reinterpret_cast<char*>(&value), sizeof value)) unit.push_back(value);
    const std::size_t n = unit.size() / kDimension;
    // Linkage needs at least two points. This test also protects the size below, where n - 1 would
    // wrap around for n = 0.
    if (n < 2 || unit.size() % kDimension != 0) {
        std::fprintf(stderr, "%s: not rows of %zu float64 values\n", file, kDimension);
        return 1;
    }
    // Joining n points takes n - 1 merges, and each is described by four doubles.
    std::vector<double> linkage(4 * (n - 1));
    // Reading the file stays outside the measured span.
    const auto start = Clock::now();
    const auto status =
        fastcluster_compute_centroid_linkage(unit.data(), n, kDimension, linkage.data(), linkage.size());
    const double seconds = secondsSince(start);
    if (status != CENTROID_LINKAGE_OK) {
        std::fprintf(stderr, "centroid linkage failed: %u\n", static_cast<unsigned>(status));
        return 1;
    }
    std::printf("%.6f\n", seconds);
    return 0;
}

}  // namespace

// Builds a synthetic meeting, then times PLDA, the linkage, AHC and VBx one by one before running
// the manager's whole clustering stage on the same data. The order matters, as VBx refines the AHC
// labels and the manager is given embeddings that already carry their rho vectors.
int main(int argc, char** argv) {
    std::string dump;
    double minutes = 60.0;
    // Arguments are read as flag and value pairs, so a flag in last place without a value is
    // ignored, and an unknown flag is skipped together with its value. --linkage returns at once,
    // so none of the synthetic data is built.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--linkage") == 0) return timeLinkage(argv[i + 1]);
        if (std::strcmp(argv[i], "--dump") == 0) dump = argv[i + 1];
        if (std::strcmp(argv[i], "--minutes") == 0) minutes = std::atof(argv[i + 1]);
    }
    // Set before the stages run, so that messages below error level do not mix with the printed
    // report.
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    const double audioSeconds = minutes * 60.0;

    // One window every 2 s; in each, two of six voices talk in turns of
    // about 20 s, with a third voice overlapping now and then.
    const OfflineDiarizerConfig config = OfflineDiarizerConfig::defaults();
    // An hour is 3600 s and gives 1800 windows; a fraction of a window is cut off.
    const auto windows = static_cast<std::int64_t>(audioSeconds / 2.0);
    const std::int64_t frames = 589;
    // The fixed seed repeats the same data from run to run with one standard library. Another
    // library may turn the same seed into different normal values, so a comparison elsewhere
    // should use the dumped file.
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.35f);
    std::vector<std::vector<float>> voices(6, std::vector<float>(256));
    for (auto& voice : voices) {
        // Voices spread three times as widely as the noise added to each embedding later, which
        // keeps embeddings of one voice close together.
        for (float& v : voice) v = noise(rng) * 3.0f;
    }

    PreparedDiarization prepared;
    prepared.segmentation.numChunks = windows;
    prepared.segmentation.numFrames = frames;
    prepared.segmentation.numSpeakers = 3;
    prepared.segmentation.frameDuration = 10.0 / static_cast<double>(frames);
    for (std::int64_t w = 0; w < windows; ++w) {
        LocalSpeakerActivity activity(static_cast<std::size_t>(frames), 3);
        // Windows 0, 7, 14 and so on have three speakers. In an hour that is 258 of 1800 windows,
        // so 3600 + 258 = 3858 embeddings.
        const int speakers = (w % 7 == 0) ? 3 : 2;
        for (int s = 0; s < speakers; ++s) {
            // Splits the window into adjoining half-open ranges without gap or overlap. Two
            // speakers get frames 0 to 293 and 294 to 588.
            const auto first = static_cast<std::size_t>(s * frames / speakers);
            const auto last = static_cast<std::size_t>((s + 1) * frames / speakers);
            for (std::size_t f = first; f < last; ++f) activity.set(f, static_cast<std::size_t>(s));
            TimedEmbedding e;
            e.chunkIndex = w;
            e.speakerIndex = s;
            e.startFrame = static_cast<std::int64_t>(first);
            // The end frame is inclusive, while endTime below is computed from the exclusive bound
            // and so marks the end of that last frame.
            e.endFrame = static_cast<std::int64_t>(last) - 1;
            e.startTime =
                2.0 * static_cast<double>(w) + prepared.segmentation.frameDuration * static_cast<double>(first);
            e.endTime = 2.0 * static_cast<double>(w) + prepared.segmentation.frameDuration * static_cast<double>(last);
            // The division by ten moves each speaker slot on to the next voice after ten windows,
            // or 20 s. Windows 0 to 9 use voices 0 and 2, plus voice 1 for a third speaker (4 + 3
            // = 7, modulo 6); windows 10 to 19 use 1, 3 and 2.
            const std::size_t voice = static_cast<std::size_t>((w / 10 + s * 2 + (s == 2 ? 3 : 0)) % 6);
            // Assigning copies the voice, so the noise changes this embedding and not the voice
            // itself.
            e.embedding256 = voices[voice];
            for (float& v : e.embedding256) v += noise(rng);
            prepared.timedEmbeddings.push_back(std::move(e));
        }
        prepared.segmentation.activity.push_back(std::move(activity));
        prepared.segmentation.chunkOffsets.push_back(2.0 * static_cast<double>(w));
    }

    OfflineDiarizerModels models;
    // Just the PLDA parts are filled in, since the bench calls only the clustering stage, with
    // segmentation and embeddings already prepared. The 128 psi values match the width of a rho
    // vector.
    models.pldaRhoModel = std::make_shared<InstantRho>();
    models.pldaPsi.assign(128, 2.0);

    auto start = Clock::now();
    // Gathering the embeddings happens after the clock starts, so the PLDA time includes this
    // copy.
    std::vector<std::vector<float>> raw;
    for (const auto& e : prepared.timedEmbeddings) raw.push_back(e.embedding256);
    const auto rho = PLDATransform(models.pldaRhoModel, models.pldaPsi).transform(raw);
    const double pldaSeconds = secondsSince(start);
    // Entry i of rho belongs to embedding i. This has to be done before the manager clusters the
    // prepared data.
    for (std::size_t i = 0; i < rho.size(); ++i) prepared.timedEmbeddings[i].rho128 = rho[i];

    std::vector<std::vector<double>> features;
    for (const auto& e : prepared.timedEmbeddings) features.emplace_back(e.embedding256.begin(), e.embedding256.end());

    const std::size_t n = features.size();
    // Row-major copy scaled to length one per row, for the linkage call and the dump. AHC below
    // receives the unscaled features instead.
    std::vector<double> unit(n * 256);
    for (std::size_t i = 0; i < n; ++i) {
        double sum = 0;
        for (const double v : features[i]) sum += v * v;
        for (std::size_t d = 0; d < 256; ++d) unit[i * 256 + d] = features[i][d] / std::sqrt(sum);
    }
    // For 3858 embeddings this is 4 * 3857 = 15428 doubles. The buffer is kept until the end
    // because the dump takes the merge heights from it.
    std::vector<double> linkage(4 * (n - 1));
    start = Clock::now();
    fastcluster_compute_centroid_linkage(unit.data(), n, 256, linkage.data(), linkage.size());
    const double linkageSeconds = secondsSince(start);

    start = Clock::now();
    const std::vector<int> labels = AHCClustering().cluster(features, config.clustering.threshold);
    const double ahcSeconds = secondsSince(start);

    VBxClustering::Settings settings = VBxClustering::Settings::defaults();
    start = Clock::now();
    // Starts from the AHC labels, so rho and labels must be in the same order.
    const VBxOutput vbx = VBxClustering(settings, models.pldaPsi).refine(rho, labels);
    const double vbxSeconds = secondsSince(start);

    OfflineDiarizerManager manager(config);
    manager.initialize(models);
    start = Clock::now();
    const DiarizationResult result = manager.cluster(prepared);
    const double stageSeconds = secondsSince(start);

    int speakers = 0;
    // Labels count from 0, so the largest one plus 1 is the number of clusters.
    for (const int label : labels) speakers = std::max(speakers, label + 1);
    std::printf("offline clustering for %.0f min of meeting: %lld windows, %zu embeddings\n", minutes,
                static_cast<long long>(windows), n);
    std::printf("  PLDA (instant model)      %8.3f s\n", pldaSeconds);
    std::printf("  centroid linkage          %8.3f s\n", linkageSeconds);
    std::printf("  AHC (linkage + cut)       %8.3f s  -> %d clusters\n", ahcSeconds, speakers);
    std::printf("  VBx                       %8.3f s  -> %d active of %d, %zu iterations\n", vbxSeconds,
                vbx.activeClusterCount(), vbx.numClusters, vbx.elbos.size());
    std::printf("  whole clustering stage    %8.3f s  -> %zu segments\n", stageSeconds, result.segments.size());
    // Adds PLDA and the whole stage only. The linkage, AHC and VBx figures are separate runs over
    // the same embeddings and stay out of the sum. For an hour of audio, 1% is 36 s.
    std::printf("  PLDA + stage: %.4f%% of real time (target 1%%)\n",
                100.0 * (pldaSeconds + stageSeconds) / audioSeconds);

    if (!dump.empty()) {
        std::ofstream out(dump, std::ios::binary | std::ios::trunc);
        // Raw doubles in the machine's byte order without a header, the layout timeLinkage() reads
        // back.
        out.write(reinterpret_cast<const char*>(unit.data()),
                  static_cast<std::streamsize>(unit.size() * sizeof(double)));
        // The third of the four values of each merge is its height. They go to a second file, in
        // merge order, so that a peer's linkage can be compared with this one.
        std::ofstream heights(dump + ".heights", std::ios::binary | std::ios::trunc);
        // Written as i + 1 < n because n - 1 would wrap around for an unsigned n of 0.
        for (std::size_t i = 0; i + 1 < n; ++i)
            heights.write(reinterpret_cast<const char*>(&linkage[4 * i + 2]), sizeof(double));
        std::printf("  wrote %zu x 256 unit embeddings to %s\n", n, dump.c_str());
    }
    return 0;
}
