#include "textnorm/custom_rules.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "textnorm/common/strings.hpp"

namespace vd::textnorm::custom_rules {
namespace {

struct Rules {
    std::shared_mutex lock;
    std::vector<std::pair<std::string, std::string>> list;  // (spoken key, written), in insertion order
    // The list's size, kept under the write lock: the tagger runs on every
    // span of every sentence, and with no rules it need not lower-case.
    std::atomic<std::size_t> size{0};
};

Rules& CUSTOM_RULES() {
    static Rules rules;
    return rules;
}

}  // namespace

void add_rule(std::string_view spoken, std::string_view written) {
    // Lower-cased before the lock, so writers hold it only for the scan.
    std::string key = lower(spoken);
    Rules& rules = CUSTOM_RULES();
    std::unique_lock guard(rules.lock);
    for (auto& rule : rules.list) {
        if (rule.first == key) {
            rule.second.assign(written);
            return;
        }
    }
    rules.list.emplace_back(std::move(key), std::string(written));
    rules.size.store(rules.list.size(), std::memory_order_release);
}

bool remove_rule(std::string_view spoken) {
    const std::string key = lower(spoken);
    Rules& rules = CUSTOM_RULES();
    std::unique_lock guard(rules.lock);
    const bool removed = std::erase_if(rules.list, [&](const auto& rule) { return rule.first == key; }) > 0;
    rules.size.store(rules.list.size(), std::memory_order_release);
    return removed;
}

void clear_rules() {
    Rules& rules = CUSTOM_RULES();
    std::unique_lock guard(rules.lock);
    rules.list.clear();
    rules.size.store(0, std::memory_order_release);
}

std::size_t rule_count() {
    Rules& rules = CUSTOM_RULES();
    std::shared_lock guard(rules.lock);
    return rules.list.size();
}

std::optional<std::string> parse(std::string_view text) {
    Rules& rules = CUSTOM_RULES();
    if (rules.size.load(std::memory_order_acquire) == 0) return std::nullopt;
    const std::string lowered = lower(text);
    const std::string_view key = trim(lowered);
    std::shared_lock guard(rules.lock);
    for (const auto& rule : rules.list)
        if (rule.first == key) return rule.second;
    return std::nullopt;
}

}  // namespace vd::textnorm::custom_rules
