#pragma once

// The registry of the eleven selectable streaming recogniser variants:
// stable key, display name, model repository, engine family, chunk
// geometry, and a factory for the recogniser (models not yet loaded).
//
// Every row's recogniser is built here, from its own folder's type.

#include "platform/ml/Model.hpp"
#include "speech/ASR/Parakeet/Streaming/EOU/StreamingChunkSize.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"
#include "speech/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "speech/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "speech/Shared/Download/Repo.hpp"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace vd::speech {

namespace unified {

class StreamingModelVariant {
public:
    enum Case : int {
        parakeetEou160ms,
        parakeetEou320ms,
        parakeetEou1280ms,
        nemotron2240ms,
        nemotron1120ms,
        nemotron560ms,
        parakeetUnified2080ms,
        parakeetUnified1120ms,
        parakeetUnified320ms,
        parakeetUnified640ms,
        parakeetUnifiedOffline15s,
    };

    enum class EngineFamily { parakeetEou, nemotron, parakeetUnified };

    constexpr StreamingModelVariant(Case value) : value_(value) {}
    constexpr operator Case() const { return value_; }

    std::string_view rawValue() const;
    std::string_view displayName() const;
    Repo repo() const;
    EngineFamily engineFamily() const;
    std::optional<StreamingChunkSize> eouChunkSize() const;
    std::optional<NemotronChunkSize> nemotronChunkSize() const;
    // The four streaming unified rows only.
    std::optional<UnifiedConfig> unifiedConfig() const;

    // Exact, case-sensitive match of the whole key.
    static std::optional<StreamingModelVariant> fromRawValue(std::string_view raw);
    static const std::array<StreamingModelVariant, 11>& allCases();

    // A new recogniser for this variant; call loadModels() on it next.
    std::unique_ptr<StreamingAsrManager> createManager(
        const std::optional<vd::ml::ModelConfiguration>& configuration = std::nullopt) const;

    friend constexpr bool operator==(StreamingModelVariant a, StreamingModelVariant b) { return a.value_ == b.value_; }
    friend constexpr bool operator==(StreamingModelVariant a, Case b) { return a.value_ == b; }

private:
    Case value_;
};

std::string_view rawValue(StreamingModelVariant::EngineFamily family);
std::optional<StreamingModelVariant::EngineFamily> engineFamilyFromRawValue(std::string_view raw);

}  // namespace unified
}  // namespace vd::speech
