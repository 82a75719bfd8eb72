/*
 * Turns vocabulary terms into ids for the CTC head model by wrapping a BpeTokenizer read from a
 * model folder. The load without arguments picks the default folder and passes it to the load that
 * takes one, which checks for tokenizer.json, reads it and turns the reader's exceptions into the
 * class's own Error. The variants are built from the two single encoders, which differ only in the
 * last flag they pass.
 */
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"

#include <system_error>

#include "platform/paths/Paths.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"

namespace vd::speech {

namespace fs = std::filesystem;

CtcTokenizer::Error CtcTokenizer::Error::tokenizerNotFound(const fs::path& folder) {
    return Error(Code::tokenizerNotFound, "tokenizer.json not found at " + folder.string());
}

CtcTokenizer::Error CtcTokenizer::Error::missingFile(const std::string& name, const fs::path& folder) {
    return Error(Code::missingFile, "Missing required file '" + name + "' in " + folder.string());
}

CtcTokenizer::Error CtcTokenizer::Error::initializationFailed(const std::string& cause) {
    return Error(Code::initializationFailed, "Failed to initialize tokenizer: " + cause);
}

CtcTokenizer::Error CtcTokenizer::Error::applicationSupportNotFound() {
    return Error(Code::applicationSupportNotFound, "Application Support directory not found");
}

namespace {

// The folder of the 110M head model; not created here.
fs::path ctcModelDirectory() {
    // Checked first so that an unknown support directory gets its own error code instead of ending
    // as a tokenizer.json that is not found.
    if (vd::paths::applicationSupportDirectory().empty()) throw CtcTokenizer::Error::applicationSupportNotFound();
    return CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
}

}  // namespace

std::shared_ptr<const CtcTokenizer> CtcTokenizer::load() { return load(ctcModelDirectory()); }

std::shared_ptr<const CtcTokenizer> CtcTokenizer::load(const fs::path& folder) {
    std::error_code error;
    // The error_code overload gives false instead of throwing when the lookup itself fails, so an
    // unreadable folder also ends as tokenizerNotFound.
    if (!fs::exists(folder / "tokenizer.json", error)) throw Error::tokenizerNotFound(folder);
    try {
        return std::make_shared<const CtcTokenizer>(BpeTokenizer::load(folder));
    } catch (const std::exception& e) {
        throw Error::initializationFailed(e.what());
    }
}

std::vector<int> CtcTokenizer::encode(std::string_view text) const { return bpeTokenizer_->encode(text, false, true); }

std::vector<int> CtcTokenizer::encodeWithoutBoundary(std::string_view text) const {
    return bpeTokenizer_->encode(text, false, false);
}

std::vector<std::vector<int>> CtcTokenizer::encodeVariants(std::string_view text) const {
    auto withBoundary = encode(text);
    auto without = encodeWithoutBoundary(text);
    // Compared before either vector is moved from; equal encodings give one entry, so no sequence
    // is listed twice.
    if (withBoundary == without) return {std::move(withBoundary)};
    return {std::move(withBoundary), std::move(without)};
}

}  // namespace vd::speech
