// The C entry points: arguments checked and converted, the drivers called,
// answers handed out as C strings. Nothing thrown inside ever unwinds into
// a C caller: a failure there (memory exhaustion, a fault in a tagger) ends
// the process with one line on standard error, as a C library must.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/Text.hpp"
#include "textnorm/custom_rules.hpp"
#include "textnorm/fst/driver.hpp"
#include "textnorm/lib.hpp"
#include "textnorm/textnorm.h"

namespace {

[[noreturn]] void fail(const char* entry, const char* what) noexcept {
    std::fprintf(stderr, "textnorm: %s failed: %s\n", entry, what);
    std::fflush(stderr);
    std::abort();
}

template <typename F>
auto guarded(const char* entry, F&& body) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (const std::exception& error) {
        fail(entry, error.what());
    } catch (...) {
        fail(entry, "unknown error");
    }
}

// TEXT as a view when it is not NULL and is valid UTF-8.
std::optional<std::string_view> input(const char* text) {
    if (text == nullptr) return std::nullopt;
    const std::string_view view(text);
    if (!vd::text::isValidUtf8(view)) return std::nullopt;
    return view;
}

// ANSWER as a library-owned C string; NULL when it holds a NUL byte, which
// a C caller would read as the end.
char* output(const std::string& answer) {
    if (answer.find('\0') != std::string::npos) return nullptr;
    char* out = static_cast<char*>(std::malloc(answer.size() + 1));
    if (out == nullptr) throw std::bad_alloc();
    std::memcpy(out, answer.data(), answer.size() + 1);
    return out;
}

template <typename Driver>
char* run(const char* entry, const char* text, Driver&& driver) noexcept {
    return guarded(entry, [&]() -> char* {
        const auto view = input(text);
        if (!view) return nullptr;
        return output(driver(*view));
    });
}

}  // namespace

extern "C" {

char* nemo_normalize(const char* text) {
    return run("nemo_normalize", text, [](std::string_view t) { return vd::textnorm::normalize_inner(t); });
}

char* nemo_normalize_sentence(const char* text) {
    return run("nemo_normalize_sentence", text,
               [](std::string_view t) { return vd::textnorm::normalize_sentence_inner(t, 16, false, false); });
}

char* nemo_normalize_sentence_with_options(const char* text, int aviation, uint32_t max_span, int keep_second) {
    return run("nemo_normalize_sentence_with_options", text, [&](std::string_view t) {
        return vd::textnorm::normalize_sentence_inner(t, max_span == 0 ? 16 : max_span, aviation != 0,
                                                      keep_second != 0);
    });
}

char* nemo_tn_normalize(const char* text) {
    return run("nemo_tn_normalize", text, [](std::string_view t) { return vd::textnorm::tn_normalize(t); });
}

char* nemo_tn_normalize_sentence(const char* text) {
    return run("nemo_tn_normalize_sentence", text,
               [](std::string_view t) { return vd::textnorm::tn_normalize_sentence_with_max_span(t, 16); });
}

char* nemo_tn_fst(const char* text, const char* language) {
    return guarded("nemo_tn_fst", [&]() -> char* {
        const auto view = input(text);
        const auto code = input(language);
        if (!view || !code) return nullptr;
        const auto entry = vd::textnorm::fst::languageEntry(*code);
        if (entry == nullptr) return nullptr;
        const auto answer = entry(*view);
        return answer ? output(*answer) : nullptr;
    });
}

void nemo_add_rule(const char* spoken, const char* written) {
    guarded("nemo_add_rule", [&] {
        const auto s = input(spoken);
        const auto w = input(written);
        if (s && w) vd::textnorm::custom_rules::add_rule(*s, *w);
    });
}

int nemo_remove_rule(const char* spoken) {
    return guarded("nemo_remove_rule", [&] {
        const auto s = input(spoken);
        return s && vd::textnorm::custom_rules::remove_rule(*s) ? 1 : 0;
    });
}

void nemo_clear_rules(void) {
    guarded("nemo_clear_rules", [] { vd::textnorm::custom_rules::clear_rules(); });
}

uint64_t nemo_rule_count(void) {
    return guarded("nemo_rule_count", [] { return static_cast<uint64_t>(vd::textnorm::custom_rules::rule_count()); });
}

void nemo_free_string(char* text) { std::free(text); }

const char* nemo_version(void) {
    static const char kVersion[] = "0.3.0";
    return kVersion;
}

}  // extern "C"
