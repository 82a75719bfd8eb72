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

VD_JSON_FIELDS(ASRPerformanceMetrics, json::field("preprocessorTime", &ASRPerformanceMetrics::preprocessorTime),
               json::field("encoderTime", &ASRPerformanceMetrics::encoderTime),
               json::field("decoderTime", &ASRPerformanceMetrics::decoderTime),
               json::field("totalProcessingTime", &ASRPerformanceMetrics::totalProcessingTime),
               json::field("rtfx", &ASRPerformanceMetrics::rtfx),
               json::field("peakMemoryMB", &ASRPerformanceMetrics::peakMemoryMB),
               json::field("gpuUtilization", &ASRPerformanceMetrics::gpuUtilization))

}  // namespace vd::speech
