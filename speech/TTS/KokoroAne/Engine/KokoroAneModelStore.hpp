#pragma once

// Everything one Kokoro language variant and model version loads: the seven
// stage models of the legacy chain or the v3 pipeline, the phoneme
// vocabulary and the dadez packs. Files come through the downloads first.
//
// Calls are serialised on the store's own lock and block their caller. The
// load is one shared flight: callers that arrive while it runs wait for the
// same outcome, and a failed load leaves nothing behind, so the next call
// starts again. cleanup() cancels a load in flight and drops what was
// loaded.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/TTS/KokoroAne/KokoroAneTypes.hpp"
#include "speech/TTS/KokoroAne/Pipeline/KokoroAnePauses.hpp"
#include "speech/TTS/KokoroAne/Pipeline/KokoroAneSynthesis.hpp"
#include "speech/TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.hpp"
#include "speech/TTS/KokoroAne/Pipeline/KokoroAneVocab.hpp"

namespace vd::speech {

class KokoroAneModelStore final : public KokoroAneStageModels {
public:
    // DIRECTORY: the models root; none is the TTS cache's "Models" folder.
    KokoroAneModelStore(std::optional<std::filesystem::path> directory, KokoroAneComputeUnits computeUnits,
                        KokoroAneVariant variant, KokoroAneVersion version);
    ~KokoroAneModelStore() override;
    KokoroAneModelStore(const KokoroAneModelStore&) = delete;
    KokoroAneModelStore& operator=(const KokoroAneModelStore&) = delete;

    KokoroAneVersion version() const { return version_; }
    KokoroAneVariant variant() const { return variant_; }
    const std::optional<std::filesystem::path>& directory() const { return directory_; }
    const KokoroAneComputeUnits& computeUnits() const { return computeUnits_; }

    // The vocabulary and, for legacy, all seven stage models or, for v3,
    // the pipeline are in place. Voices never enter the test.
    bool isLoaded() const;

    // Fetches and loads the variant's models, vocabulary and default dadez
    // once. A legacy load whose default dadez fails stays loaded; the
    // caller sees the dadez error. CANCEL (or cleanup()) stops the load
    // with vd::exec::CancelledError and nothing is kept.
    void loadIfNeeded(const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // KokoroAneError modelNotLoaded with the stage's bundle name when absent.
    std::shared_ptr<vd::ml::Model> model(KokoroAneStage stage) const override;
    // KokoroAneError modelNotLoaded "vocab.json" when absent.
    std::shared_ptr<const KokoroAneVocab> vocabulary() const;
    // The folder the models were loaded from, once loaded.
    std::optional<std::filesystem::path> repoDirectory() const;

    // The dadez's pack, fetched and loaded on first use and kept.
    // KokoroAneError modelNotLoaded "dadez pack (repo not initialized)"
    // before any load; the downloads' and the pack's errors otherwise.
    std::shared_ptr<const KokoroAneDadezPack> dadezPack(const std::string& dadez,
                                                        const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // One piece through the v3 pipeline. KokoroAneError modelNotLoaded
    // "ANE-v3" without one; KokoroAneV3Error invalidInput before the run
    // for inputs outside what the models take; the run's errors unchanged.
    KokoroAneSynthesisResult synthesizeV3(const std::vector<std::int32_t>& inputIds, const std::vector<float>& styleS,
                                          const std::vector<float>& styleTimbre, float speed,
                                          const std::vector<KokoroAnePauses::Span>& pauses,
                                          const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // Cancels a load in flight and drops models, pipeline, vocabulary,
    // voices and the repository folder; the store can load again.
    void cleanup();

    // The checks synthesizeV3 makes before the run: 2…512 ids in 0…177,
    // 256 finite style values and a speed Float16 can carry.
    static void validateV3Input(const std::vector<std::int32_t>& inputIds, const std::vector<float>& style,
                                float speed);
    // The v3 routings the pipeline supports: the default and the two
    // ANE-tail presets; KokoroAneError inputProcessingFailed otherwise.
    static void validateV3Routing(const KokoroAneComputeUnits& units);
    // Whether a v3 load asks for the fast vocoder: the tail on CPU and GPU.
    static bool v3FastVocoder(const KokoroAneComputeUnits& units);
    // The v3 run's per-model milliseconds gathered into the stage timings.
    static KokoroAneStageTimings v3Timings(const std::map<std::string, double>& perModel);

private:
    struct State;
    void loadModels(const vd::exec::CancelToken& cancel);
    void loadLegacy(const vd::exec::CancelToken& cancel);
    void loadV3(const vd::exec::CancelToken& cancel);

    const std::optional<std::filesystem::path> directory_;
    const KokoroAneComputeUnits computeUnits_;
    const KokoroAneVariant variant_;
    const KokoroAneVersion version_;
    std::unique_ptr<State> state_;
};

}  // namespace vd::speech
