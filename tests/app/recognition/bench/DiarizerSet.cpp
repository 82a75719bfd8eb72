/*
 * Builds four small TorchScript networks in code and writes them, with the parameter and revision
 * files beside them, as the diarizer's model folder. Each writer fills a map of named tensors,
 * saves it with a forward script to model.pt and then writes metadata giving the input and output
 * shapes. The script reaches a tensor as self.<key>, so a key renamed in the map must be renamed
 * in the script too. The writers share one seed counter, so the order in which they run, and the
 * order of tensors inside them, decides the weights.
 */
#include "tests/app/recognition/bench/DiarizerSet.hpp"

#include "speech/Shared/Download/ModelCache.hpp"
#include "speech/Shared/Download/ModelRegistry.hpp"
#include "speech/Shared/Download/Repo.hpp"
#include "tests/speech/Diarizer/Offline/TinyDiarizerModels.hpp"
#include "tests/support/TinyModels.hpp"

#include <cmath>
#include <fstream>
#include <map>
#include <string>

namespace vd::bench {

namespace {

namespace fs = std::filesystem;
using vd::ml::test::saveModuleWithTensors;
using vd::ml::test::TensorSpec;
using vd::ml::test::writeMetadata;

// Never reset and not locked: a second install in the same process gets other weights, and a
// tensor added early shifts the seed of those after it.
std::uint64_t seed = 1;

// A weight of SHAPE, He-scaled for FAN_IN inputs (halved: random residual
// stacks grow otherwise), or a bias.
TensorSpec weight(const std::vector<std::int64_t>& shape, double fanIn) {
    // For example, a fan-in of 128 gives 0.5 * sqrt(2 / 128) = 0.0625.
    TensorSpec spec;
    spec.shape = shape;
    spec.seed = seed++;
    spec.scale = 0.5 * std::sqrt(2.0 / fanIn);
    return spec;
}
TensorSpec bias(std::int64_t n) {
    TensorSpec spec;
    spec.shape = {n};
    spec.seed = seed++;
    spec.scale = 0.01;
    return spec;
}

// The declared 589 frames follow from the kernel sizes. 160000 samples become 15975 after the
// first convolution and 5325 after its pooling, then 5321 and 1773, then 1769 and 589. Changing a
// kernel, hop or pool changes that count, and the metadata below and the embedding's weights input
// must follow.
void writeSegmentation(const fs::path& bundle) {
    std::map<std::string, TensorSpec> t;
    t["s0"] = weight({80, 1, 251}, 251);
    t["s0b"] = bias(80);
    t["s1"] = weight({60, 80, 5}, 400);
    t["s1b"] = bias(60);
    t["s2"] = weight({60, 60, 5}, 300);
    t["s2b"] = bias(60);
    std::string params;
    for (int layer = 0; layer < 4; ++layer) {
        // The first layer reads the 60 convolution channels, the later ones both directions of the
        // layer before, 2 * 128 = 256.
        const std::int64_t in = layer == 0 ? 60 : 256;
        for (int direction = 0; direction < 2; ++direction) {
            const std::string p = "l" + std::to_string(layer) + "d" + std::to_string(direction);
            // 512 rows are the four LSTM gates of 128 units stacked in one matrix.
            t[p + "ih"] = weight({512, in}, static_cast<double>(in));
            t[p + "hh"] = weight({512, 128}, 128);
            t[p + "bi"] = bias(512);
            t[p + "bh"] = bias(512);
            // torch.lstm takes its weights as one flat list and tells them apart by position
            // alone: layer by layer, forward then backward, and input, hidden and the two biases
            // within each. The list starts self.l0d0ih, self.l0d0hh, self.l0d0bi, self.l0d0bh,
            // self.l0d1ih.
            for (const char* n : {"ih", "hh", "bi", "bh"}) params += (params.empty() ? "self." : ", self.") + p + n;
        }
    }
    t["f0"] = weight({128, 256}, 256);
    t["f0b"] = bias(128);
    t["f1"] = weight({128, 128}, 128);
    t["f1b"] = bias(128);
    t["c"] = weight({7, 128}, 128);
    t["cb"] = bias(7);
    // The network runs in full, but its scores count for only a tenth and the squared distance of
    // the frame's mean magnitude from each class centre decides. At a level of 0.1 the penalties
    // are 20 for class 0, 0 for class 1 and 80 for class 2; the centres at 9 cost over 150000, so
    // those four classes do not win at ordinary audio levels.
    saveModuleWithTensors(bundle / "model.pt",
                          R"(
def forward(self, audio: Tensor) -> Dict[str, Tensor]:
    n = audio.size(0)
    x = torch.abs(torch.conv1d(audio, self.s0, self.s0b, [10]))
    x = torch.leaky_relu(torch.max_pool1d(x, [3], [3]), 0.01)
    x = torch.leaky_relu(torch.max_pool1d(torch.conv1d(x, self.s1, self.s1b), [3], [3]), 0.01)
    x = torch.leaky_relu(torch.max_pool1d(torch.conv1d(x, self.s2, self.s2b), [3], [3]), 0.01)
    x = x.transpose(1, 2)
    zeros = torch.zeros([8, n, 128])
    y, h, c = torch.lstm(x, [zeros, zeros], [)" +
                              params + R"(], True, 4, 0.0, False, True, True)
    y = torch.leaky_relu(torch.linear(y, self.f0, self.f0b), 0.01)
    y = torch.leaky_relu(torch.linear(y, self.f1, self.f1b), 0.01)
    scores = torch.linear(y, self.c, self.cb)
    level = torch.adaptive_avg_pool1d(audio.abs(), [scores.size(1)]).reshape([n, scores.size(1), 1])
    centres = torch.tensor([0.0, 0.1, 0.3, 9.0, 9.0, 9.0, 9.0])
    d = level - centres.reshape([1, 1, 7])
    return {"segments": torch.log_softmax(scores * 0.1 - d * d * 2000.0, 2)}
)",
                          t);
    writeMetadata(bundle, R"({"inputs": [{"name": "audio", "dataType": "float32", "shape": [-1, 1, 160000]}],
                  "outputs": [{"name": "segments", "dataType": "float32", "shape": [-1, 589, 7]}]})");
}

// 160000 samples give (160000 - 400) / 160 + 1 = 998 whole frames. The script flattens its input
// into one signal, so it takes a single window, not a batch.
void writeFbank(const fs::path& bundle) {
    // A real spectrum (a Hann window, cosine and sine rows) and triangular
    // bands, so the features are those of the audio.
    std::map<std::string, TensorSpec> t;
    TensorSpec basis;
    basis.shape = {400, 514};
    for (int n = 0; n < 400; ++n) {
        const double window = 0.5 - 0.5 * std::cos(2 * M_PI * n / 400);
        for (int k = 0; k < 514; ++k) {
            // Columns k and k + 257 hold the cosine and sine of the same frequency, which the
            // script squares and adds into one power. Dividing by 512 with 400 samples acts as a
            // 512-point transform of a zero-padded frame.
            const double angle = 2 * M_PI * (k % 257) * n / 512;
            basis.values.push_back(window * (k < 257 ? std::cos(angle) : std::sin(angle)));
        }
    }
    t["basis"] = basis;
    TensorSpec bands;
    bands.shape = {257, 80};
    bands.values.assign(257 * 80, 0.0);
    for (int b = 0; b < 80; ++b)
        for (int k = 0; k < 257; ++k)
            bands.values[static_cast<std::size_t>(k * 80 + b)] =
                std::max(0.0, 1.0 - std::fabs(k - 3.2 * (b + 1)) / 3.2);
    t["bands"] = bands;
    // The small constant added before the logarithm keeps a silent frame, whose power is zero,
    // finite.
    saveModuleWithTensors(bundle / "model.pt", R"(
def forward(self, audio: Tensor) -> Dict[str, Tensor]:
    frames = audio.reshape([-1]).unfold(0, 400, 160)
    spectrum = torch.matmul(frames - frames.mean(1, True), self.basis)
    power = spectrum[:, 0:257] * spectrum[:, 0:257] + spectrum[:, 257:514] * spectrum[:, 257:514]
    features = torch.log(torch.matmul(power, self.bands) + 0.000001)
    return {"fbank_features": features.transpose(0, 1).reshape([1, 1, 80, features.size(0)])}
)",
                          t);
    writeMetadata(bundle, R"({"inputs": [{"name": "audio", "dataType": "float32", "shape": [1, 1, 160000]}],
                  "outputs": [{"name": "fbank_features", "dataType": "float32", "shape": [1, 1, 80, 998]}]})");
}

void writeEmbedding(const fs::path& bundle) {
    std::map<std::string, TensorSpec> t;
    t["stem"] = weight({32, 1, 3, 3}, 9);
    t["stemb"] = bias(32);
    // The script text grows in step with the tensors, so both come from the same loop and index.
    std::string body = "    x = torch.relu(torch.conv2d(x, self.stem, self.stemb, [1, 1], [1, 1]))\n";
    const int blocks[] = {3, 4, 6, 3};
    std::int64_t in = 32;
    int index = 0;
    for (int stage = 0; stage < 4; ++stage) {
        const std::int64_t out = 32 << stage;
        for (int block = 0; block < blocks[stage]; ++block, ++index) {
            // The first block of stages 1 to 3 halves both axes: 80 bands by 998 frames end as 10
            // by 125.
            const int stride = stage > 0 && block == 0 ? 2 : 1;
            const std::string b = "b" + std::to_string(index), s = std::to_string(stride);
            t[b + "a"] = weight({out, in, 3, 3}, static_cast<double>(in * 9));
            t[b + "ab"] = bias(out);
            t[b + "c"] = weight({out, out, 3, 3}, static_cast<double>(out * 9));
            t[b + "cb"] = bias(out);
            body += "    y = torch.relu(torch.conv2d(x, self." + b + "a, self." + b + "ab, [" + s + ", " + s +
                    "], [1, 1]))\n";
            body += "    y = torch.conv2d(y, self." + b + "c, self." + b + "cb, [1, 1], [1, 1])\n";
            // The sum x + y needs equal shapes, so a block that changes stride or channels also
            // projects its input with a 1x1 convolution. The first stage keeps 32 channels at
            // stride 1 and needs none.
            if (stride != 1 || in != out) {
                t[b + "s"] = weight({out, in, 1, 1}, static_cast<double>(in));
                t[b + "sb"] = bias(out);
                body += "    x = torch.conv2d(x, self." + b + "s, self." + b + "sb, [" + s + ", " + s + "])\n";
            }
            body += "    x = torch.relu(x + y)\n";
            in = out;
        }
    }
    // 256 channels * 10 bands = 2560 rows, and mean and spread joined make 5120.
    t["proj"] = weight({256, 5120}, 5120);
    t["projb"] = bias(256);
    // The 589 weights are spread over 125 frames by nearest lower index, so frame 124 reads weight
    // 584. The clamps keep all-zero weights from dividing by zero.
    saveModuleWithTensors(bundle / "model.pt", R"(
def forward(self, fbank_features: Tensor, weights: Tensor) -> Dict[str, Tensor]:
    x = fbank_features.reshape([1, 1, 80, -1])
)" + body + R"(
    x = x.reshape([1, 2560, -1])
    f = x.size(2)
    w = weights.reshape([-1])
    index = torch.floor(torch.arange(f) * (w.size(0) / f)).long()
    wf = w.index_select(0, index).reshape([1, 1, f])
    total = torch.clamp(wf.sum(), min=0.000001)
    mean = (x * wf).sum(2) / total
    spread = torch.sqrt(torch.clamp(((x - mean.unsqueeze(2)) ** 2 * wf).sum(2) / total, min=0.000001))
    return {"embedding": torch.linear(torch.cat([mean, spread], 1), self.proj, self.projb)}
)",
                          t);
    writeMetadata(bundle, R"({"inputs": [{"name": "fbank_features", "dataType": "float32", "shape": [1, 1, 80, 998]},
                             {"name": "weights", "dataType": "float32", "shape": [1, 589]}],
                  "outputs": [{"name": "embedding", "dataType": "float32", "shape": [1, 256]}]})");
}

void writePldaRho(const fs::path& bundle) {
    std::map<std::string, TensorSpec> t;
    t["lda"] = weight({128, 256}, 256);
    t["ldab"] = bias(128);
    saveModuleWithTensors(bundle / "model.pt", R"(
def forward(self, embeddings: Tensor) -> Dict[str, Tensor]:
    return {"rho": torch.linear(embeddings, self.lda, self.ldab)}
)",
                          t);
    writeMetadata(bundle, R"({"inputs": [{"name": "embeddings", "dataType": "float32", "shape": [-1, 256]}],
                  "outputs": [{"name": "rho", "dataType": "float32", "shape": [-1, 128]}]})");
}

}  // namespace

void installDiarizerSet(const fs::path& root) {
    const speech::Repo repo = speech::Repo::diarizer;
    const fs::path folder = root / repo.folderName();
    writeSegmentation(folder / "Segmentation.mlmodelc");
    writeFbank(folder / "FBank.mlmodelc");
    writeEmbedding(folder / "Embedding.mlmodelc");
    writePldaRho(folder / "PldaRho.mlmodelc");
    // The 128 ones match the width of the rho output.
    speech::test::writeFiles(folder,
                             {{"plda-parameters.json", speech::test::pldaParametersJson(std::vector<float>(128, 1.0f))},
                              {std::string(speech::ModelCache::revisionMarkerName),
                               speech::ModelRegistry::mapRevision(repo.remotePath(), repo.revision())}});
}

}  // namespace vd::bench
