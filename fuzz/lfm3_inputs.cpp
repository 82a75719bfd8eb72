// The audio language model's files as downloaded: its tokenizer.json, its
// backbone pack manifest (assets/config.json), then a text encoded with the
// tokenizer (its bytes also serve as ids to decode). Parts in that order.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/support/FuzzSupport.hpp"
#include "platform/json/FastJson.hpp"
#include "platform/json/Json.hpp"
#include "platform/text/Regex.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioError.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioPackConfig.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioTokenizer.hpp"

namespace {

using vd::speech::LFM3AudioError;

// Loads the manifest and tests what load must already have ensured: a hidden size of 2048 and at
// least one stage. The call plans are derived only from a manifest that loaded, and each must
// cover a positive number of rows and a positive span. A refusal may come as any of the three
// caught types; another type escapes and ends the run.
void readManifest(const std::filesystem::path& path) {
    try {
        const auto config = vd::speech::LFM3AudioPackConfig::load(path);
        if (config.hiddenSize != 2048 || config.stages.empty()) vd::fuzz::fail("an unchecked manifest was accepted");
        for (const auto& plan : config.callPlans()) {
            if (plan.q <= 0 || plan.span <= 0) vd::fuzz::fail("a call plan of no rows or no span");
        }
    } catch (const LFM3AudioError& e) {
        vd::fuzz::checkMessage(e.what(), "a manifest error");
    } catch (const vd::json::JsonError& e) {
        vd::fuzz::checkMessage(e.what(), "a manifest JSON error");
    } catch (const std::filesystem::filesystem_error& e) {
        vd::fuzz::checkMessage(e.what(), "a manifest read error");
    }
}

// Builds one tokenizer and uses it in both directions: text to ids and back, then made-up ids to
// text.
void useTokenizer(const std::filesystem::path& path, std::string_view text) {
    auto options = vd::speech::LFM3AudioTokenizer::Options::defaults();
    options.matchTimeLimit = 200;
    try {
        vd::speech::LFM3AudioTokenizer tokenizer(path, options);
        std::vector<std::int32_t> ids;
        // The inner try keeps a refused text from ending the test: ids then stays empty and the
        // decoding below still runs.
        try {
            ids = tokenizer.encode(text);
        } catch (const LFM3AudioError& e) {
            vd::fuzz::checkMessage(e.what(), "an encoding error");
        }
        for (const bool skip : {true, false}) {
            if (!vd::fuzz::isUtf8(tokenizer.decode(ids, skip))) vd::fuzz::fail("decoding gave broken UTF-8");
        }
        std::vector<std::int32_t> raw;
        // Spreads the bytes over ids both below zero and far apart: byte 0 gives -1000, 7 gives
        // -83, 8 gives 48 and 255 gives 32405. The loop variable is unsigned so that bytes from
        // 128 up do not turn negative first.
        for (const unsigned char c : text) raw.push_back(static_cast<std::int32_t>(c) * 131 - 1000);
        if (!vd::fuzz::isUtf8(tokenizer.decode(raw, false))) vd::fuzz::fail("decoding gave broken UTF-8");
    } catch (const LFM3AudioError& e) {
        vd::fuzz::checkMessage(e.what(), "a tokenizer error");
    } catch (const vd::json::FastJsonError& e) {
        vd::fuzz::checkMessage(e.what(), "a tokenizer JSON error");
    } catch (const vd::text::RegexError& e) {
        vd::fuzz::checkMessage(e.what(), "a pattern error");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vd::fuzz::prepareProcess();
    const auto parts = vd::fuzz::splitParts(vd::fuzz::asText(data, size));
    const auto folder = vd::fuzz::freshFolder("lfm3");
    vd::fuzz::writeFile(folder / "tokenizer.json", parts[0]);
    if (parts.size() > 1) {
        vd::fuzz::writeFile(folder / "config.json", parts[1]);
        readManifest(folder / "config.json");
    }
    // The fixed text stands in only when there are fewer than three parts; a third part that is
    // present but empty is used as it is.
    useTokenizer(folder / "tokenizer.json", parts.size() > 2 ? parts[2] : std::string_view("Hello <|im_end|> world"));
    return 0;
}
