/*
 * The text normalizer's C interface.
 *
 * Strings in are UTF-8 and NUL-terminated; they are read during the call
 * only. Strings out are newly allocated, NUL-terminated UTF-8 owned by the
 * library: read them, then hand each back exactly once to
 * nemo_free_string. NULL means no result (a NULL argument, text that is
 * not valid UTF-8, an answer that cannot be a C string). Flags are ints,
 * any non-zero value meaning on. Every function may be called from any
 * thread, also at the same time as the others.
 */
#ifndef VD_TEXTNORM_TEXTNORM_H
#define VD_TEXTNORM_TEXTNORM_H

#include <stdint.h>

#if defined(__GNUC__)
#define NEMO_EXPORT __attribute__((visibility("default")))
#else
#define NEMO_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Spoken to written, the whole text as one expression ("five dollars and
 * fifty cents" gives "$5.50"). */
NEMO_EXPORT char* nemo_normalize(const char* text);
/* Spoken to written, a sentence: spans of up to 16 tokens are rewritten,
 * and a whole spoken number however long it is ("seven hundred and twenty
 * six" gives "726"). */
NEMO_EXPORT char* nemo_normalize_sentence(const char* text);
/* As nemo_normalize_sentence, with AVIATION (number words read as groups
 * of digits), MAX_SPAN tokens per span (0 meaning 16) and KEEP_SECOND (the
 * lone word "second" is no ordinal). */
NEMO_EXPORT char* nemo_normalize_sentence_with_options(const char* text, int aviation, uint32_t max_span,
                                                       int keep_second);
/* Written to spoken (English), one expression. */
NEMO_EXPORT char* nemo_tn_normalize(const char* text);
/* Written to spoken (English), a sentence. */
NEMO_EXPORT char* nemo_tn_normalize_sentence(const char* text);

/* Written to spoken by the compiled grammars of one language: LANGUAGE is
 * exactly "de", "en", "es", "fr", "hi", "ja" or "zh" (NULL for any other
 * code). A text the grammars do not read comes back as it was. NULL also
 * when one of the language's grammar files is missing or damaged (one
 * error line in the system log names it). */
NEMO_EXPORT char* nemo_tn_fst(const char* text, const char* language);

/* Custom rules of the spoken-to-written side: SPOKEN (matched whole,
 * without regard to case) is written as WRITTEN. Adding a spoken text that
 * has a rule replaces its written form. */
NEMO_EXPORT void nemo_add_rule(const char* spoken, const char* written);
/* 1 when a rule was removed, else 0. */
NEMO_EXPORT int nemo_remove_rule(const char* spoken);
NEMO_EXPORT void nemo_clear_rules(void);
NEMO_EXPORT uint64_t nemo_rule_count(void);

/* Releases a string this library returned; NULL is ignored. */
NEMO_EXPORT void nemo_free_string(char* text);
/* "0.3.0", a constant never released. */
NEMO_EXPORT const char* nemo_version(void);

#ifdef __cplusplus
}
#endif

#endif
