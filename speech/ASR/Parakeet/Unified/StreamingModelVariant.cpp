#include "speech/ASR/Parakeet/Unified/StreamingModelVariant.hpp"

#include "speech/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "speech/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "speech/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"

namespace vd::speech::unified {

namespace {

using Family = StreamingModelVariant::EngineFamily;

struct Row {
    StreamingModelVariant::Case variant;
    std::string_view raw;
    std::string_view display;
    Repo::Case repo;
    Family family;
    std::int64_t chunkFrames;
    std::int64_t rightFrames;
};

constexpr std::array<Row, 11> kRows = {{
    {StreamingModelVariant::parakeetEou160ms, "parakeet-eou-160ms", "Parakeet EOU 120M (160ms)", Repo::parakeetEou160,
     Family::parakeetEou, 0, 0},
    {StreamingModelVariant::parakeetEou320ms, "parakeet-eou-320ms", "Parakeet EOU 120M (320ms)", Repo::parakeetEou320,
     Family::parakeetEou, 0, 0},
    {StreamingModelVariant::parakeetEou1280ms, "parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)",
     Repo::parakeetEou1280, Family::parakeetEou, 0, 0},
    {StreamingModelVariant::nemotron2240ms, "nemotron-2240ms", "Nemotron 0.6B (2240ms)", Repo::nemotronStreaming2240,
     Family::nemotron, 0, 0},
    {StreamingModelVariant::nemotron1120ms, "nemotron-1120ms", "Nemotron 0.6B (1120ms)", Repo::nemotronStreaming1120,
     Family::nemotron, 0, 0},
    {StreamingModelVariant::nemotron560ms, "nemotron-560ms", "Nemotron 0.6B (560ms)", Repo::nemotronStreaming560,
     Family::nemotron, 0, 0},
    {StreamingModelVariant::parakeetUnified2080ms, "parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)",
     Repo::parakeetUnified, Family::parakeetUnified, 13, 13},
    {StreamingModelVariant::parakeetUnified1120ms, "parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)",
     Repo::parakeetUnified, Family::parakeetUnified, 7, 7},
    {StreamingModelVariant::parakeetUnified320ms, "parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)",
     Repo::parakeetUnified, Family::parakeetUnified, 2, 2},
    {StreamingModelVariant::parakeetUnified640ms, "parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)",
     Repo::parakeetUnified, Family::parakeetUnified, 7, 1},
    {StreamingModelVariant::parakeetUnifiedOffline15s, "parakeet-unified-offline-15s",
     "Parakeet Unified 0.6B (offline 15s batch)", Repo::parakeetUnified, Family::parakeetUnified, 13, 13},
}};

const Row& row(StreamingModelVariant variant) { return kRows[static_cast<std::size_t>(static_cast<int>(variant))]; }

UnifiedConfig unifiedRowConfig(std::int64_t chunkFrames, std::int64_t rightFrames) {
    return UnifiedConfig{.chunkFrames = chunkFrames, .rightFrames = rightFrames, .blankIdx = 1024};
}

}  // namespace

std::string_view StreamingModelVariant::rawValue() const { return row(*this).raw; }
std::string_view StreamingModelVariant::displayName() const { return row(*this).display; }
Repo StreamingModelVariant::repo() const { return Repo(row(*this).repo); }
StreamingModelVariant::EngineFamily StreamingModelVariant::engineFamily() const { return row(*this).family; }

std::optional<StreamingChunkSize> StreamingModelVariant::eouChunkSize() const {
    switch (value_) {
        case parakeetEou160ms: return StreamingChunkSize::ms160;
        case parakeetEou320ms: return StreamingChunkSize::ms320;
        case parakeetEou1280ms: return StreamingChunkSize::ms1280;
        default: return std::nullopt;
    }
}

std::optional<NemotronChunkSize> StreamingModelVariant::nemotronChunkSize() const {
    switch (value_) {
        case nemotron2240ms: return NemotronChunkSize::ms2240;
        case nemotron1120ms: return NemotronChunkSize::ms1120;
        case nemotron560ms: return NemotronChunkSize::ms560;
        default: return std::nullopt;
    }
}

std::optional<UnifiedConfig> StreamingModelVariant::unifiedConfig() const {
    switch (value_) {
        case parakeetUnified2080ms:
        case parakeetUnified1120ms:
        case parakeetUnified320ms:
        case parakeetUnified640ms: return unifiedRowConfig(row(*this).chunkFrames, row(*this).rightFrames);
        default: return std::nullopt;
    }
}

std::optional<StreamingModelVariant> StreamingModelVariant::fromRawValue(std::string_view raw) {
    for (const auto& entry : kRows) {
        if (entry.raw == raw) return StreamingModelVariant(entry.variant);
    }
    return std::nullopt;
}

const std::array<StreamingModelVariant, 11>& StreamingModelVariant::allCases() {
    static const std::array<StreamingModelVariant, 11> all = {
        parakeetEou160ms,     parakeetEou320ms,     parakeetEou1280ms,        nemotron2240ms,
        nemotron1120ms,       nemotron560ms,        parakeetUnified2080ms,    parakeetUnified1120ms,
        parakeetUnified320ms, parakeetUnified640ms, parakeetUnifiedOffline15s};
    return all;
}

std::unique_ptr<StreamingAsrManager> StreamingModelVariant::createManager(
    const std::optional<vd::ml::ModelConfiguration>& configuration) const {
    const vd::ml::ModelConfiguration modelConfiguration = configuration ? *configuration : vd::ml::ModelConfiguration();
    if (const auto chunk = eouChunkSize()) {
        return std::make_unique<StreamingEouAsrManager>(modelConfiguration, *chunk, 1280, false);
    }
    if (const auto chunk = nemotronChunkSize()) {
        return std::make_unique<StreamingNemotronAsrManager>(modelConfiguration, *chunk);
    }
    if (const auto config = unifiedConfig()) {
        return std::make_unique<StreamingUnifiedAsrManager>(modelConfiguration, *config, UnifiedEncoderPrecision::int8);
    }
    return std::make_unique<UnifiedAsrManager>(modelConfiguration, unifiedRowConfig(13, 13),
                                               UnifiedEncoderPrecision::int8);
}

std::string_view rawValue(StreamingModelVariant::EngineFamily family) {
    switch (family) {
        case StreamingModelVariant::EngineFamily::parakeetEou: return "parakeet-eou";
        case StreamingModelVariant::EngineFamily::nemotron: return "nemotron";
        case StreamingModelVariant::EngineFamily::parakeetUnified: return "parakeet-unified";
    }
    return "";
}

std::optional<StreamingModelVariant::EngineFamily> engineFamilyFromRawValue(std::string_view raw) {
    for (const auto family :
         {StreamingModelVariant::EngineFamily::parakeetEou, StreamingModelVariant::EngineFamily::nemotron,
          StreamingModelVariant::EngineFamily::parakeetUnified}) {
        if (rawValue(family) == raw) return family;
    }
    return std::nullopt;
}

}  // namespace vd::speech::unified
