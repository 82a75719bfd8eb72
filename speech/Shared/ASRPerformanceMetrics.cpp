/*
 * Renders the timing record as readable text and binds its fields to their JSON keys.
 */
#include "speech/Shared/ASRPerformanceMetrics.hpp"

#include <cstdio>

#include "platform/text/CFormat.hpp"
#include "platform/json/Json.hpp"

namespace vd::speech {
std::string ASRPerformanceMetrics::summary() const {
    std::string s = "Performance Metrics:\n";
    s += "- Preprocessor: " + vd::text::formatC("%.3f", preprocessorTime) + "s\n";
    s += "- Encoder: " + vd::text::formatC("%.3f", encoderTime) + "s\n";
    s += "- Decoder: " + vd::text::formatC("%.3f", decoderTime) + "s\n";
    s += "- Total: " + vd::text::formatC("%.3f", totalProcessingTime) + "s\n";
    // The factor is printed as stored, not worked out again from the times above, so whoever fills
    // the record must keep them consistent.
    s += "- RTFx: " + vd::text::formatC("%.1f", rtfx) + "x real-time\n";
    s += "- Peak Memory: " + vd::text::formatC("%.1f", peakMemoryMB) + " MB\n";
    // "%%" prints one percent sign, so 42.5 becomes "42.5%". The text ends without a newline.
    s += "- GPU Utilization: " + (gpuUtilization ? vd::text::formatC("%.1f%%", *gpuUtilization) : std::string("N/A"));
    return s;
}

// The key strings are separate from the member names: a member can be renamed freely, but changing
// a required key makes records written earlier unreadable.
VD_JSON_FIELDS(ASRPerformanceMetrics, json::field("preprocessorTime", &ASRPerformanceMetrics::preprocessorTime),
               json::field("encoderTime", &ASRPerformanceMetrics::encoderTime),
               json::field("decoderTime", &ASRPerformanceMetrics::decoderTime),
               json::field("totalProcessingTime", &ASRPerformanceMetrics::totalProcessingTime),
               json::field("rtfx", &ASRPerformanceMetrics::rtfx),
               json::field("peakMemoryMB", &ASRPerformanceMetrics::peakMemoryMB),
               json::field("gpuUtilization", &ASRPerformanceMetrics::gpuUtilization))

}  // namespace vd::speech
