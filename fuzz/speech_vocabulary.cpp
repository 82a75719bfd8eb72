// A speech model's vocabulary file as downloaded beside the model: read by
// the batch recogniser (an array of pieces or a map from decimal ids), by
// a language's model set (the same forms, from its folder) and by the
// streaming recognisers' decoder (a map from decimal ids), which then turns
// ids back into text.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/support/FuzzSupport.hpp"
#include "platform/json/Json.hpp"
#include "speech/ASR/Parakeet/AsrModelsError.hpp"
#include "speech/ASR/Parakeet/ModelOutputIds.hpp"
#include "speech/ASR/Parakeet/ParakeetLanguageModels.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "speech/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "speech/Shared/AppLogger.hpp"

namespace {

using namespace vd::speech;
using vd::fuzz::fail;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vd::fuzz::prepareProcess();
    AppLogger::setMirrorsToConsole(false);
    const std::string text(vd::fuzz::asText(data, size));

    // The file as it lies in a language's model folder, read by both.
    const auto folder = vd::fuzz::freshFolder("vocabulary");
    vd::fuzz::writeFile(folder / "vocab.json", text);

    std::unordered_map<int, std::string> batch;
    bool batchRead = false;
    try {
        batch = AsrModels::parseVocabularyText(text, folder / "vocab.json");
        batchRead = true;
    } catch (const AsrModelsError& e) {
        vd::fuzz::checkMessage(e.what(), "a vocabulary error");
    } catch (const VocabularyIdError& e) {
        // An id past 32 bits, named with the file.
        vd::fuzz::checkMessage(e.what(), "a vocabulary error");
    } catch (const vd::json::JsonError& e) {
        // No JSON at all: the registry fetch tells the two apart.
        vd::fuzz::checkMessage(e.what(), "a decoding error");
    }

    // The same file in a language's model folder reads the same way.
    ParakeetLanguageModelSpec spec;
    spec.displayName = "Fuzz";
    spec.loggerCategory = "Fuzz";
    spec.vocabularyFile = "vocab.json";
    try {
        const auto language = parakeet_language::loadVocabulary(spec, folder);
        if (!batchRead || language != batch) fail("a language's vocabulary reads apart from the recogniser's");
    } catch (const AsrModelsError& e) {
        vd::fuzz::checkMessage(e.what(), "a vocabulary error");
        if (batchRead) fail("a vocabulary the recogniser reads is refused for a language");
    }

    try {
        const Tokenizer tokenizer(folder / "vocab.json");
        std::vector<std::int64_t> ids;
        for (const auto& [id, piece] : tokenizer.vocabulary()) {
            if (tokenizer.piece(id) != piece) fail("a piece is not found by its id");
            ids.push_back(id);
            if (ids.size() >= 512) break;
        }
        // Ids it lacks are skipped.
        ids.push_back(-1);
        ids.push_back(INT64_MAX);
        vd::fuzz::checkMessage(tokenizer.decode(ids), "decoded text");
    } catch (const std::runtime_error& e) {
        // Its own errors and the project's JSON errors, never the JSON
        // library's (whose messages quote raw bytes).
        vd::fuzz::checkMessage(e.what(), "a vocabulary error");
    }
    return 0;
}
