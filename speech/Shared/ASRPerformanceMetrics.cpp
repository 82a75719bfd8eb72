#include "speech/Shared/ASRPerformanceMetrics.hpp"

#include <cstdio>

#include "platform/json/Json.hpp"

namespace vd::speech {
namespace {

std::string printf1(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

std::string ASRPerformanceMetrics::summary() const {
    std::string s = "Performance Metrics:\n";
    s += "- Preprocessor: " + printf1("%.3f", preprocessorTime) + "s\n";
    s += "- Encoder: " + printf1("%.3f", encoderTime) + "s\n";
    s += "- Decoder: " + printf1("%.3f", decoderTime) + "s\n";
    s += "- Total: " + printf1("%.3f", totalProcessingTime) + "s\n";
    s += "- RTFx: " + printf1("%.1f", rtfx) + "x real-time\n";
    s += "- Peak Memory: " + printf1("%.1f", peakMemoryMB) + " MB\n";
    s += "- GPU Utilization: " + (gpuUtilization ? printf1("%.1f%%", *gpuUtilization) : std::string("N/A"));
    return s;
}

void to_json(nlohmann::json& j, const ASRPerformanceMetrics& value) {
    j = nlohmann::json::object();
    vd::json::put(j, "preprocessorTime", value.preprocessorTime);
    vd::json::put(j, "encoderTime", value.encoderTime);
    vd::json::put(j, "decoderTime", value.decoderTime);
    vd::json::put(j, "totalProcessingTime", value.totalProcessingTime);
    vd::json::put(j, "rtfx", value.rtfx);
    vd::json::put(j, "peakMemoryMB", value.peakMemoryMB);
    vd::json::putOptional(j, "gpuUtilization", value.gpuUtilization);
}

void from_json(const nlohmann::json& j, ASRPerformanceMetrics& value) {
    vd::json::require(j, "preprocessorTime", value.preprocessorTime);
    vd::json::require(j, "encoderTime", value.encoderTime);
    vd::json::require(j, "decoderTime", value.decoderTime);
    vd::json::require(j, "totalProcessingTime", value.totalProcessingTime);
    vd::json::require(j, "rtfx", value.rtfx);
    vd::json::require(j, "peakMemoryMB", value.peakMemoryMB);
    vd::json::optional(j, "gpuUtilization", value.gpuUtilization);
}

}  // namespace vd::speech
