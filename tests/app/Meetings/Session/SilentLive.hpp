#pragma once

// A live transcription that hears nothing and is drained at once: for the
// session's tests about what a recording files, not what it hears.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/Meetings/Transcription/TranscriptionInterfaces.hpp"

namespace vd::test {

struct SilentLive : vd::app::LiveTranscription {
    void prepare(const std::string&) override {}
    void pushMicFrame(const std::vector<float>&) override {}
    void pushSystemFrame(const std::vector<float>&) override {}
    void flush() override {}
    void whenDrained(std::function<void()> done) override { done(); }
    std::map<std::string, std::vector<float>> speakerEmbeddings() override { return {}; }
};

}  // namespace vd::test
