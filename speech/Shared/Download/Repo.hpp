#pragma once

// The closed catalogue of model repositories the speech package can fetch.
// Every case answers where its files live on the model hub (repository and
// optional sub-folder), at which revision, and which folder under the local
// models directory receives them. Pure data: no state, no I/O.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vd::speech {

class Repo {
public:
    enum Case : int {
        optarix,
        vad,
        halvik,
        parakeetV3,
        parakeetVarnel,
        parakeetOstrel,
        sembrik2,
        sembrik25,
        zarn3,
        zarn3Clean,
        parakeetV2,
        parakeetCtc110m,
        parakeetCtc06b,
        senseDadezSmall,
        nemotron35TranscribeLite,
        lfm3Audio,
        lfm3AudioCoreAI,
        campPlus,
        fsmnVad,
        paraformerLargeZh,
        parakeetJa,
        parakeetEou160,
        parakeetEou320,
        parakeetEou1280,
        nemotronStreaming2240,
        nemotronStreaming1120,
        nemotronStreaming560,
        parakeetUnified,
        nemotronUnified,
        nemotronMultilingual,
        diarizer,
        kokoro,
        kokoroAne,
        kokoroAneZh,
        kokoroAneJa,
        sortformer,
        nemotron3Diarization,
        lseendAmi,
        lseendCallHome,
        lseendDihard2,
        lseendDihard3,
        pocketTts,
        multilingualG2p,
        parakeetTdtCtc110m,
        cohereTranscribeCoreml,
        canary1bV2,
        styletts2,
        supertonic3,
        neuTts,
        luxtts,
        lorvaneMicro,
        lorvaneNano,
        quenmarInt8,
        quenmarFp32,
        quenmarV12Int8,
        quenmarV12Fp32,
        chatterbox,
        chatterboxNano,
    };
    static constexpr std::size_t caseCount = 58;
    // The revision of every repository that is not pinned to a commit.
    static constexpr const char* defaultRevision = "main";

    constexpr Repo(Case value) : value_(value) {}
    constexpr operator Case() const { return value_; }
    constexpr Case value() const { return value_; }

    // Hub repository, then "/" and the sub-path tail for rows that have one.
    const std::string& rawValue() const;
    // The raw value without its owner part (zarn3 rows: the repository alone).
    std::string name() const;
    // "owner/repository" on the hub; never with a sub-path.
    std::string remotePath() const;
    // The folder inside the hub repository that holds this set, if any.
    std::optional<std::string> subPath() const;
    // Relative folder (one or two components) under the models directory.
    std::string folderName() const;
    // "main", or the pinned commit of the two pinned rows.
    std::string revision() const;

    // Exact, case-sensitive match against the raw values.
    static std::optional<Repo> fromRawValue(std::string_view raw);
    static const std::array<Repo, caseCount>& allCases();

    friend constexpr bool operator==(Repo a, Repo b) { return a.value_ == b.value_; }
    friend constexpr bool operator==(Repo a, Case b) { return a.value_ == b; }

private:
    Case value_;
};

}  // namespace vd::speech

template <>
struct std::hash<vd::speech::Repo> {
    std::size_t operator()(vd::speech::Repo repo) const noexcept { return static_cast<std::size_t>(repo.value()); }
};
