/*
 * Keeps one constexpr table with a row for each Repo::Case and answers the lookups of Repo from
 * it, using the numeric value of the case as the index. A second list, the raw values, is put
 * together from the same rows the first time it is needed, in the same order, so one index serves
 * both. Lookups by case go straight to an element, while the way back from a raw value to a case
 * is a linear search. Adding a case means changing three things in step: the enum, caseCount and
 * the row at the matching position.
 */
#include "speech/Shared/Download/Repo.hpp"

#include <utility>
#include <vector>

namespace vd::speech {
namespace {

// Fixed hub commits of the two pinned repositories.
constexpr const char* kSembrik25Commit = "3f1c2a9e8b7d6c5f4e3d2c1b0a9f8e7d6c5b4a39";
constexpr const char* kDiarizerCommit = "a7e4c1d9b2f86e53c0d7a4b1e8f25c9d6a3b0e71";

// Holds plain pointers to string literals, which lets the whole table be constexpr and keeps every
// pointer valid for the life of the process.
struct Row {
    // Several rows may name the same repository and differ only in their sub-folder, so this field
    // alone does not identify a case.
    const char* remote;   // owner/repository on the hub
    // This is the real folder name on the hub, so it may be longer than the tail of the same row:
    // the 2240 ms streaming row has "nemotron_coreml_2240ms" here and "2240ms" as its tail.
    const char* subPath;  // folder inside the repository, or nullptr
    // No two rows share a folder. A new row needs its own as well, or two model sets would be
    // stored in one place.
    const char* folder;   // local folder under the models directory
    // Rows that share a repository are told apart by this tail. Without it their raw values would
    // be equal, and fromRawValue would find only the first of them.
    const char* tail;     // raw-value tail after the repository, or nullptr
    const char* revision;
};

// In declaration order of Repo::Case.
constexpr Row kRows[Repo::caseCount] = {
    {"CorvelInference/optarix-coreml", nullptr, "optarix", nullptr, Repo::defaultRevision},
    {"CorvelInference/silero-vad-coreml", nullptr, "silero-vad", nullptr, Repo::defaultRevision},
    {"CorvelInference/halvik-coreml", nullptr, "halvik", nullptr, Repo::defaultRevision},
    {"CorvelInference/parakeet-tdt-0.6b-v3-coreml", nullptr, "parakeet-tdt-0.6b-v3", nullptr, Repo::defaultRevision},
    {"CorvelInference/parakeet-varnel-coreml", nullptr, "parakeet-varnel", nullptr, Repo::defaultRevision},
    {"CorvelInference/parakeet-ostrel-coreml", nullptr, "parakeet-ostrel", nullptr, Repo::defaultRevision},
    {"CorvelInference/sembrik-2-coreml", nullptr, "sembrik-2", nullptr, Repo::defaultRevision},
    {"Brackwell/sembrik-2.5-coreml", nullptr, "sembrik-2.5", nullptr, kSembrik25Commit},
    {"CorvelInference/zarn-3.0-coreml", "zarn-3.0", "zarn-3.0", "zarn-3.0", Repo::defaultRevision},
    {"CorvelInference/zarn-3.0-coreml", "zarn-3.0-clean", "zarn-3.0-clean", "zarn-3.0-clean", Repo::defaultRevision},
    {"CorvelInference/parakeet-tdt-0.6b-v2-coreml", nullptr, "parakeet-tdt-0.6b-v2", nullptr, Repo::defaultRevision},
    {"CorvelInference/parakeet-ctc-110m-coreml", nullptr, "parakeet-ctc-110m-coreml", nullptr, Repo::defaultRevision},
    {"CorvelInference/parakeet-ctc-0.6b-coreml", nullptr, "parakeet-ctc-0.6b-coreml", nullptr, Repo::defaultRevision},
    {"CorvelInference/sensevoice-small-coreml", nullptr, "sensevoice-small", nullptr, Repo::defaultRevision},
    {"CorvelInference/nemotron-3.5-transcribe-lite-coreml", nullptr, "nemotron-3.5-transcribe-lite", nullptr,
     Repo::defaultRevision},
    {"CorvelInference/lfm3-audio-2b-coreml", nullptr, "lfm3-audio-2b", nullptr, Repo::defaultRevision},
    {"CorvelInference/lfm3-audio-2b-coreai", nullptr, "lfm3-audio-2b-coreai", nullptr, Repo::defaultRevision},
    {"CorvelInference/campplus-coreml", nullptr, "campplus", nullptr, Repo::defaultRevision},
    {"CorvelInference/fsmn-vad-coreml", nullptr, "fsmn-vad", nullptr, Repo::defaultRevision},
    {"CorvelInference/paraformer-large-zh-coreml", nullptr, "paraformer-large-zh", nullptr, Repo::defaultRevision},
    {"CorvelInference/parakeet-0.6b-ja-coreml", nullptr, "parakeet-ja", nullptr, Repo::defaultRevision},
    {"CorvelInference/parakeet-realtime-eou-120m-coreml", "160ms", "parakeet-eou-streaming/160ms", "160ms",
     Repo::defaultRevision},
    {"CorvelInference/parakeet-realtime-eou-120m-coreml", "320ms", "parakeet-eou-streaming/320ms", "320ms",
     Repo::defaultRevision},
    {"CorvelInference/parakeet-realtime-eou-120m-coreml", "1280ms", "parakeet-eou-streaming/1280ms", "1280ms",
     Repo::defaultRevision},
    {"CorvelInference/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_2240ms", "nemotron-streaming/2240ms",
     "2240ms", Repo::defaultRevision},
    {"CorvelInference/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_1120ms", "nemotron-streaming/1120ms",
     "1120ms", Repo::defaultRevision},
    {"CorvelInference/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_560ms", "nemotron-streaming/560ms",
     "560ms", Repo::defaultRevision},
    {"CorvelInference/parakeet-unified-en-0.6b-coreml", nullptr, "parakeet-unified-en-0.6b", nullptr,
     Repo::defaultRevision},
    {"CorvelInference/nemotron-labs-unified-asr-0.6b-coreml", "coreml", "nemotron-labs-unified-asr/coreml", "coreml",
     Repo::defaultRevision},
    {"CorvelInference/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", nullptr, "nemotron-multilingual", nullptr,
     Repo::defaultRevision},
    {"CorvelInference/speaker-diarization-coreml", nullptr, "speaker-diarization", nullptr, kDiarizerCommit},
    {"CorvelInference/kokoro-82m-coreml", nullptr, "kokoro", nullptr, Repo::defaultRevision},
    {"CorvelInference/kokoro-82m-coreml", "ANE", "kokoro-82m-coreml/ANE", "ANE", Repo::defaultRevision},
    {"CorvelInference/kokoro-82m-coreml", "ANE-zh", "kokoro-82m-coreml/ANE-zh", "ANE-zh", Repo::defaultRevision},
    {"CorvelInference/kokoro-82m-coreml", "ANE-ja", "kokoro-82m-coreml/ANE-ja", "ANE-ja", Repo::defaultRevision},
    {"CorvelInference/diar-streaming-sortformer-coreml", nullptr, "sortformer", nullptr, Repo::defaultRevision},
    {"CorvelInference/nemotron-3-diarization-coreml", nullptr, "nemotron-3-diarization", nullptr,
     Repo::defaultRevision},
    {"CorvelInference/ls-eend-coreml", "optimized/ami", "ls-eend/ami", "optimized/ami", Repo::defaultRevision},
    {"CorvelInference/ls-eend-coreml", "optimized/ch", "ls-eend/ch", "optimized/ch", Repo::defaultRevision},
    {"CorvelInference/ls-eend-coreml", "optimized/dih2", "ls-eend/dih2", "optimized/dih2", Repo::defaultRevision},
    {"CorvelInference/ls-eend-coreml", "optimized/dih3", "ls-eend/dih3", "optimized/dih3", Repo::defaultRevision},
    {"CorvelInference/pocket-tts-coreml", nullptr, "pocket-tts", nullptr, Repo::defaultRevision},
    {"CorvelInference/charsiu-g2p-byt5-coreml", nullptr, "charsiu-g2p-byt5", nullptr, Repo::defaultRevision},
    {"CorvelInference/parakeet-tdt-ctc-110m-coreml", nullptr, "parakeet-tdt-ctc-110m", nullptr, Repo::defaultRevision},
    {"CorvelInference/cohere-transcribe-03-2026-coreml", "q8", "cohere-transcribe/q8", "q8", Repo::defaultRevision},
    {"CorvelInference/canary-1b-v2-coreml", nullptr, "canary-1b-v2", nullptr, Repo::defaultRevision},
    {"CorvelInference/StyleTTS-2-coreml", "iteration_3/compiled", "styletts2", "iteration_3/compiled",
     Repo::defaultRevision},
    {"CorvelInference/supertonic-3-coreml", nullptr, "supertonic-3", nullptr, Repo::defaultRevision},
    {"CorvelInference/neutts-2e-coreml", nullptr, "neutts-2e", nullptr, Repo::defaultRevision},
    {"CorvelInference/luxtts-coreml", nullptr, "luxtts", nullptr, Repo::defaultRevision},
    {"CorvelInference/lorvane-v2-coreml", "micro", "lorvane-v2-coreml/micro", "micro", Repo::defaultRevision},
    {"CorvelInference/lorvane-v2-coreml", "nano", "lorvane-v2-coreml/nano", "nano", Repo::defaultRevision},
    {"CorvelInference/quenmar-8m-coreml", "int8", "quenmar-8m-coreml/int8", "int8", Repo::defaultRevision},
    {"CorvelInference/quenmar-8m-coreml", "fp32", "quenmar-8m-coreml/fp32", "fp32", Repo::defaultRevision},
    {"CorvelInference/quenmar-8m-coreml", "v1.2/int8", "quenmar-8m-coreml/v1.2/int8", "v1.2/int8",
     Repo::defaultRevision},
    {"CorvelInference/quenmar-8m-coreml", "v1.2/fp32", "quenmar-8m-coreml/v1.2/fp32", "v1.2/fp32",
     Repo::defaultRevision},
    {"CorvelInference/chatterbox-multilingual-coreml", nullptr, "chatterbox-multilingual", nullptr,
     Repo::defaultRevision},
    {"CorvelInference/chatterbox-nano-coreml", nullptr, "chatterbox-nano", nullptr, Repo::defaultRevision},
};

// Expands the indices 0 to caseCount - 1 into one Repo each. This relies on the enumerators being
// numbered from 0 without gaps, so no explicit values may be given to them.
template <std::size_t... I>
std::array<Repo, sizeof...(I)> makeAllCases(std::index_sequence<I...>) {
    return {Repo(static_cast<Repo::Case>(I))...};
}

// The index is not checked. A Repo made by casting a number outside the enum would read past the
// table.
const Row& row(Repo repo) { return kRows[static_cast<int>(repo.value())]; }

// Element i belongs to the case with value i. The list is filled once, on the first call, and the
// language makes that first call thread-safe; afterwards it is only read, so no lock is needed.
const std::vector<std::string>& rawValues() {
    // Never destroyed: work still running on the executor reads it as the program quits.
    static const auto& values = *new const std::vector<std::string>([] {
        std::vector<std::string> out;
        // One allocation is enough, since the number of rows is known.
        out.reserve(Repo::caseCount);
        for (const Row& r : kRows) {
            std::string raw = r.remote;
            // A row "owner/repository" with the tail "v1.2/int8" becomes
            // "owner/repository/v1.2/int8"; with a null tail it stays "owner/repository".
            // Appending a null pointer to a string would be undefined, hence the test.
            if (r.tail != nullptr) {
                raw += "/";
                raw += r.tail;
            }
            out.push_back(std::move(raw));
        }
        return out;
    }());
    return values;
}

}  // namespace

// The reference stays valid until the process ends, because the list behind it is neither changed
// nor destroyed after it has been built.
const std::string& Repo::rawValue() const { return rawValues()[static_cast<int>(value_)]; }

// Cuts the raw value after its first slash, so a tail is kept: "owner/repository/q8" gives
// "repository/q8".
std::string Repo::name() const {
    // Both cases give the same name here, so a name cannot serve as a unique key; rawValue and
    // folderName do differ between them.
    if (value_ == zarn3 || value_ == zarn3Clean) return "zarn-3.0-coreml";
    const std::string& raw = rawValue();
    const auto slash = raw.find('/');
    // Each raw value in the table contains a slash, so the whole-string result is only a fallback
    // for a row written without an owner.
    return slash == std::string::npos ? raw : raw.substr(slash + 1);
}

// Cases that live in different sub-folders of one repository return the same path; combine it with
// subPath to reach the files of one case.
std::string Repo::remotePath() const { return row(*this).remote; }

std::optional<std::string> Repo::subPath() const {
    const char* sub = row(*this).subPath;
    // A null pointer must not reach the std::string constructor, so the missing folder is turned
    // into an empty optional first.
    if (sub == nullptr) return std::nullopt;
    return std::string(sub);
}

std::string Repo::folderName() const { return row(*this).folder; }

// Rows without a pinned commit follow a branch name, so their content on the hub can change
// between two downloads; the pinned rows name one commit.
std::string Repo::revision() const { return row(*this).revision; }

// Compares the complete raw value, tail included: for a row with the tail "q8",
// "owner/repository/q8" is found but "owner/repository" is not. An empty or unknown string gives
// an empty optional.
std::optional<Repo> Repo::fromRawValue(std::string_view raw) {
    const auto& values = rawValues();
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The position in the list is the numeric value of the case, which makes this cast the
        // exact reverse of the index used in rawValue.
        if (values[i] == raw) return Repo(static_cast<Case>(i));
    }
    return std::nullopt;
}

// Lists the cases in declaration order, built on the first call. Repo has nothing to destroy, so a
// plain static array stays usable while the process quits, unlike the strings behind rawValues.
const std::array<Repo, Repo::caseCount>& Repo::allCases() {
    static const std::array<Repo, caseCount> cases = makeAllCases(std::make_index_sequence<caseCount>());
    return cases;
}

}  // namespace vd::speech
