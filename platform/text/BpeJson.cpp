/*
 * Walks a parsed JSON array once and hands each usable pair, in either of its two spellings, to
 * MergeRanks::addReplacing, so array order becomes rank order and a skipped element uses up no
 * rank.
 */
#include "platform/text/BpeJson.hpp"

#include "platform/json/FastJson.hpp"

namespace vd::text::bpe {

void addReplacingRules(const vd::json::FastJsonValue& merges, MergeRanks& ranks) {
    using Kind = vd::json::FastJsonValue::Kind;
    if (merges.kind() != Kind::array) return;
    ranks.reserve(merges.size());
    merges.forEachElement([&](const vd::json::FastJsonValue& entry) {
        if (const auto text = entry.string()) {
            const auto space = text->find(' ');
            // The second search turns away "a b c", which could be split in two ways.
            if (space != std::string_view::npos && text->find(' ', space + 1) == std::string_view::npos)
                ranks.addReplacing(text->substr(0, space), text->substr(space + 1));
        } else if (entry.kind() == Kind::array && entry.size() == 2) {
            const auto left = entry.at(0)->string();
            const auto right = entry.at(1)->string();
            if (left && right) ranks.addReplacing(*left, *right);
        }
        return true;
    });
}

}  // namespace vd::text::bpe
