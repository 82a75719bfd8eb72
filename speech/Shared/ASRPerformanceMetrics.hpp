#pragma once

// The timing record a transcription can carry.

#include "platform/json/JsonFwd.hpp"

#include <optional>
#include <string>

namespace vd::speech {

struct ASRPerformanceMetrics {
    double preprocessorTime = 0;     // seconds
    double encoderTime = 0;          // seconds
    double decoderTime = 0;          // seconds
    double totalProcessingTime = 0;  // seconds
    float rtfx = 0;                  // multiple of real time
    float peakMemoryMB = 0;
    std::optional<float> gpuUtilization;  // percent

    // Eight lines: "Performance Metrics:", then one "- Name: value" line per
    // field; "N/A" for an absent GPU utilisation.
    std::string summary() const;

    bool operator==(const ASRPerformanceMetrics&) const = default;
};

// JSON by the field names; gpuUtilization is left out when absent and the
// other six keys are required.
VD_JSON_RECORD(ASRPerformanceMetrics);

}  // namespace vd::speech
