// Lorvane's IPA road over hostile text: any bytes cut into chunks of at
// most 240 characters, each mapped to symbol ids that lie in the table with
// a blank between them, and a pause from the seven lengths after it.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "fuzz/support/FuzzSupport.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/TTS/Lorvane/LorvaneConstants.hpp"
#include "speech/TTS/Lorvane/Pipeline/LorvaneSymbols.hpp"
#include "speech/TTS/Shared/PhonemeChunker.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vd::speech;
    vd::fuzz::prepareProcess();
    const std::string ipa(vd::fuzz::asText(data, size));
    static const std::set<int> pauses = {6720, 5760, 5280, 3840, 3120, 2160, 1920};
    for (const auto& chunk : PhonemeChunker::chunk(ipa, LorvaneConstants::maxPhonemeChunkChars)) {
        if (vd::unicode::characters(chunk).size() > 240) vd::fuzz::fail("a chunk of more than 240 characters");
        const auto ids = LorvaneSymbols::intersperse(LorvaneSymbols::sequence(chunk));
        if (ids.size() % 2 != 1) vd::fuzz::fail("blanks that do not frame the symbols");
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (i % 2 == 0 && ids[i] != 0) vd::fuzz::fail("a symbol where a blank belongs");
            if (ids[i] < 0 || ids[i] > 177 || ids[i] == 174) vd::fuzz::fail("an id outside the table");
        }
        if (!pauses.contains(LorvaneConstants::pauseSamples(chunk))) vd::fuzz::fail("a pause of another length");
    }
    return 0;
}
