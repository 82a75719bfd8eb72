/*
 * Locates the G2P files, turns that location into a registry key and holds the array helpers used
 * around each prediction. Both g2pFolder and registryKey start from modelsRoot, so a model's key
 * and the folder it loads from follow the same choice of root. In a decoding loop int32Row packs
 * the token ids for the model and lastPositionArgmax reads the next id from its output. Nothing
 * here keeps state between calls.
 */
#include "speech/TTS/G2P/G2PSupport.hpp"

#include <cstdlib>
#include <limits>
#include <system_error>

#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/Download/Repo.hpp"
#include "speech/TTS/Shared/TtsCacheDirectory.hpp"

namespace vd::speech::G2PSupport {

namespace fs = std::filesystem;

fs::path modelsRoot(const std::optional<fs::path>& directory) {
    if (directory) return *directory;
    return TtsCacheDirectory::ensure() / "Models";
}

fs::path g2pFolder(const std::optional<fs::path>& directory) {
    return modelsRoot(directory) / Repo(Repo::kokoro).folderName();
}

std::string registryKey(const std::optional<fs::path>& directory) {
    fs::path root;
    try {
        // A default root that cannot be made gives the empty key instead of an error, so a lookup
        // still succeeds. The failure comes up again on loading, when g2pFolder calls modelsRoot
        // anew.
        root = modelsRoot(directory);
    } catch (const std::exception&) {
        return {};
    }
    std::error_code error;
    // weakly_canonical follows links in the part of the path that exists and only normalises the
    // rest, so a folder not yet made still gets a key.
    fs::path resolved = fs::weakly_canonical(root, error);
    if (error) {
        const fs::path absolute = fs::absolute(root, error);
        resolved = (error ? root : absolute).lexically_normal();
    }
    // The length test in the loop keeps the root "/" from being stripped to the empty key, which
    // stands for failure.
    std::string key = resolved.string();
    // "/a/b/" and "/a/b" name one folder.
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

bool runningInCI() { return std::getenv("CI") != nullptr; }

std::string logSubsystem() { return AppLogger::defaultSubsystem() + ".tts"; }

std::optional<std::int32_t> lastPositionArgmax(const vd::ml::MultiArray& logits, std::int64_t n) {
    const auto& shape = logits.shape();
    if (shape.size() != 3 || shape[0] < 1 || n < 1 || shape[1] < n) return std::nullopt;
    const std::int64_t vocabulary = shape[2];
    if (vocabulary > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    // The output may hold more rows than tokens: with shape [1, 128, V] and n = 3, row 2 is read.
    const std::int64_t row = n - 1;
    std::int32_t best = 0;
    // Scores must be strictly greater to win, which keeps the lowest index on a tie. A NaN never
    // wins, so a row of nothing but NaN gives 0.
    double bestScore = -std::numeric_limits<double>::infinity();
    const auto& strides = logits.strides();
    if (logits.dataType() == vd::ml::DataType::float32) {
        // The row and each step go through the strides, as the array's elements need not lie
        // packed. Other element types take the slower get below.
        const float* base = logits.dataAs<float>() + row * strides[1];
        for (std::int64_t v = 0; v < vocabulary; ++v) {
            const double score = base[v * strides[2]];
            if (score > bestScore) {
                bestScore = score;
                best = static_cast<std::int32_t>(v);
            }
        }
        return best;
    }
    for (std::int64_t v = 0; v < vocabulary; ++v) {
        const double score = logits.get({0, row, v});
        if (score > bestScore) {
            bestScore = score;
            best = static_cast<std::int32_t>(v);
        }
    }
    return best;
}

vd::ml::MultiArray int32Row(const std::vector<std::int32_t>& values) {
    vd::ml::MultiArray array({1, static_cast<std::int64_t>(values.size())}, vd::ml::DataType::int32);
    auto* data = array.dataAs<std::int32_t>();
    for (std::size_t i = 0; i < values.size(); ++i) data[i] = values[i];
    return array;
}

}  // namespace vd::speech::G2PSupport
