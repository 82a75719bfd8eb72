/* A C11 caller of the shared library: built pedantic, it checks that the
 * header is plain C and that the library's answers arrive as documented. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "textnorm/textnorm.h"

/* Failed checks are counted instead of ending the run, so one run reports them all; main turns the
   count into the exit status. */
static int failures = 0;

/* Takes over answer and frees it on every path, so a caller passes the library's result straight
   in and must not use it afterwards. A NULL wanted means the answer itself must be NULL, which is
   a different result from "". */
static void expect(const char* what, char* answer, const char* wanted) {
    if (wanted == NULL) {
        if (answer != NULL) {
            fprintf(stderr, "%s: wanted NULL, got \"%s\"\n", what, answer);
            ++failures;
        }
    } else if (answer == NULL || strcmp(answer, wanted) != 0) {
        /* The conditionals keep a null pointer away from %s and leave NULL unquoted, so it can't
           be mistaken for the text "NULL". */
        fprintf(stderr, "%s: wanted \"%s\", got %s%s%s\n", what, wanted, answer ? "\"" : "", answer ? answer : "NULL",
                answer ? "\"" : "");
        ++failures;
    }
    nemo_free_string(answer);
}

int main(void) {
    const char* version = nemo_version();
    expect("normalize", nemo_normalize("five dollars and fifty cents"), "$5.50");
    expect("normalize empty", nemo_normalize(""), "");
    expect("normalize invalid", nemo_normalize("\xFF"), NULL);
    expect("normalize null", nemo_normalize(NULL), NULL);
    expect("sentence", nemo_normalize_sentence("wait!really"), "wait! really");
    expect("sentence period", nemo_normalize_sentence("the period of time"), "the . of time");
    expect("options", nemo_normalize_sentence_with_options("seven forty seven", 1, 0u, 0), "747");
    expect("tn", nemo_tn_normalize("  plain  "), "plain");
    expect("grammar language code", nemo_tn_fst("23", "EN"), NULL);
    expect("grammar null code", nemo_tn_fst("23", NULL), NULL);
    expect("tn sentence", nemo_tn_normalize_sentence("a``b``"), "a\"b\"");

    nemo_add_rule("Hello World", "HW");
    /* The rule was added as "Hello World", so this match must ignore both letter case and the
       outer spaces. */
    expect("rule", nemo_normalize("  HELLO WORLD  "), "HW");
    if (nemo_rule_count() != 1u) {
        fprintf(stderr, "rule count: wanted 1\n");
        ++failures;
    }
    /* The order matters: the first call removes the rule and the second must find nothing left. */
    if (nemo_remove_rule("hello world") != 1 || nemo_remove_rule("hello world") != 0) {
        fprintf(stderr, "remove rule: wanted 1 then 0\n");
        ++failures;
    }
    nemo_clear_rules();
    nemo_free_string(NULL);

    /* The second test compares pointers, not text: both calls must return the same string. */
    if (strcmp(version, "0.3.0") != 0 || nemo_version() != version) {
        fprintf(stderr, "version: wanted one constant \"0.3.0\"\n");
        ++failures;
    }
    if (failures == 0) puts("ok");
    return failures == 0 ? 0 : 1;
}
