#pragma once

// Everything one Kokoro language variant and model version loads: the seven
// stage models of the legacy chain or the v3 pipeline, the phoneme
// vocabulary and the dadez packs, and the language front end of a
// non-English variant (Mandarin, Japanese, French, or the Spanish
// exception lexicon), built on first request and kept until cleanup().
// Files come through the downloads first.
//
// Calls are serialised on the store's own lock and block their caller. The
// load is one shared flight: callers that arrive while it runs wait for the
// same outcome, and a failed load leaves nothing behind, so the next call
// starts again. cleanup() cancels a load in flight and drops what was
// loaded.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"
#include "speech/TTS/KokoroAne/KokoroAneTypes.hpp"
#include "speech/TTS/KokoroAne/Pipeline/KokoroAnePauses.hpp"
#include "speech/TTS/KokoroAne/Pipeline/KokoroAneSynthesis.hpp"
#include "speech/TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.hpp"
#include "speech/TTS/KokoroAne/Pipeline/KokoroAneVocab.hpp"

namespace vd::speech {

class FrenchG2P;
class JapaneseG2P;
class MandarinG2pwModel;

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

    // The Mandarin front end, built once from the dictionaries (fetched
    // when missing), the segmenter tables and the polyphone model when they
    // can be had, and the current custom lexicon. KokoroAneError
    // inputProcessingFailed "Mandarin G2P requested on a non-mandarin
    // store" and modelNotLoaded "Mandarin G2P (repo not initialized)"
    // before any download; the downloads' and readers' errors otherwise,
    // keeping nothing.
    MandarinG2P mandarinG2PPipeline(const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // The Japanese front end over the dictionary, fetched and checked first;
    // needs no model load. inputProcessingFailed on another variant.
    std::shared_ptr<JapaneseG2P> japaneseG2PPipeline(const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // The French front end over the French lexicon, asking the byte-level
    // model for words the lexicon lacks. inputProcessingFailed on another
    // variant; the lexicon's download and reading errors otherwise.
    std::shared_ptr<FrenchG2P> frenchG2PPipeline(const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // The Spanish exception lexicon; the empty one, after a warning, when it
    // cannot be had, and then not asked for again until 300 s have passed.
    KokoroAneLexicon spanishLexicon(const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // Kept across cleanup(); replaces the built Mandarin front end's too.
    void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);
    MandarinCustomLexicon mandarinCustomLexicon() const;

    // The polyphone model of the Mandarin repository REPO_DIRECTORY, or none
    // when its files cannot be had or it does not load (a warning then).
    std::shared_ptr<MandarinG2pwModel> loadG2pwIfAvailable(
        const std::filesystem::path& repoDirectory, const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // The clock the Spanish retry pause is read from; steady time unless
    // a caller hands another.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    void setClock(Clock clock);
    static constexpr std::chrono::seconds spanishLexiconRetryPause{300};

    // Cancels a load in flight and drops models, pipeline, vocabulary,
    // voices, the repository folder and the language front ends (the
    // Mandarin custom lexicon stays); the store can load again.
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
