// The three jieba segmenter tables (start, transition and emission files)
// over hostile bytes: they load or fail with a bounded UTF-8 LoadError and
// nothing built; loaded tables written back load to the same bytes; and the
// segmenter splits any text into words that join to give it back.
//
// Parts: start bytes; transition bytes; emission bytes; the text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/FuzzSupport.hpp"
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmm.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vd::speech;
    vd::fuzz::prepareProcess();
    const auto parts = vd::fuzz::splitParts(vd::fuzz::asText(data, size));
    const auto part = [&](std::size_t i) { return i < parts.size() ? parts[i] : std::string_view(); };
    try {
        const MandarinJiebaHmmTables tables(part(0), part(1), part(2));
        const auto bytes = tables.encoded();
        const MandarinJiebaHmmTables again(bytes.start, bytes.trans, bytes.emit);
        const auto twice = again.encoded();
        if (twice.start != bytes.start || twice.trans != bytes.trans || twice.emit != bytes.emit)
            vd::fuzz::fail("tables written back read differently");
        const MandarinJiebaHmm hmm(tables);
        const auto text = parts.size() > 3 ? part(3) : std::string_view("我们在野生动物园玩");
        std::string joined;
        for (const auto& word : hmm.segment(text)) {
            if (word.empty()) vd::fuzz::fail("an empty word");
            joined += word;
        }
        if (joined != text) vd::fuzz::fail("the words do not join to the text");
    } catch (const MandarinJiebaHmmTables::LoadError& e) {
        vd::fuzz::checkMessage(e.what(), "table error");
    }
    return 0;
}
