// E-mail and web addresses read part by part, and the top-level domains
// checked against the public suffix list they were generated from.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text/Text.hpp"
#include "speech/TTS/PocketTTS/Sembrik/SembrikTextRewriter.hpp"
#include "speech/TTS/PocketTTS/Sembrik/SembrikTopLevelDomains.hpp"
#include "tests/speech/TTS/PocketTTS/Sembrik/SembrikTestSupport.hpp"

namespace {

using namespace vd::speech;
namespace rw = SembrikTextRewriter;

using test::kNone;
using test::ReaderCase;

// Takes the reader as a function pointer so that the e-mail and web tables share one path. The
// word is decoded to code points first because the readers work on UTF-32, and a refused word
// comes back in a form that compares equal to kNone.
std::string read(std::optional<std::u32string> (*reader)(std::u32string_view), std::string_view word) {
    return test::readingText(reader(vd::text::codePoints(word)));
}

TEST(SembrikAddresses, ReadsEmailAddressesPartByPart) {
    const ReaderCase cases[] = {
        {"john_doe+news@my-site.example.org.", "john underscore doe plus news at my dash site dot example dot org."},
        {"first.last@mail.co.uk,", "first dot last at mail dot co dot U-K,"},
        {"a..b@x.io", "a dot dot b at x dot I-O"},
        {"user@domain.c", "user at domain dot c"},
        {"user@my--host.com", "user at my dash dash host dot com"},
        {"x@y.com.", "x at y dot com."},
        {"x@y", kNone},
        {"x@y.", kNone},
        {"x@y.com/path", kNone},
        {"x@y.com!x", kNone},
        {"@x.com", kNone},
        {"a,b@x.com", kNone},
        {"josé@x.com", kNone},
        {"a@b@c.com", kNone},
    };
    for (const auto& c : cases) EXPECT_EQ(read(rw::emails, c.word), c.expected) << c.word;
}

// Unlike in e-mail hosts, short labels are spelled wherever they stand in the host, so
// "my-site2.io" starts with "M-Y". Letters and digits are parted, which turns "site2" into "site
// 2" and "v2" into "v 2". A final full stop is set aside before the last label is looked up:
// "e.g." is refused because "g" is no top-level domain.
TEST(SembrikAddresses, ReadsWebAddressesWithAKnownTopLevelDomain) {
    const ReaderCase cases[] = {
        {"example.com", "example dot com"},
        {"example.com.", "example dot com."},
        {"http://example.com.", "H-T-T-P colon slash slash example dot com."},
        {"https://example.com/docs", "H-T-T-P-S colon slash slash example dot com slash docs"},
        {"my-site2.io/docs-v2/x", "M-Y dash site 2 dot I-O slash docs dash v 2 slash x"},
        {"ab.uk", "A-B dot U-K"},
        {"www.site.de", "W-W-W dot site dot D-E"},
        {"münchen.de", "münchen dot D-E"},
        // Unknown top-level domains and non-ASCII last labels are no address.
        {"example.zzzz", kNone},
        {"example.ïo", kNone},
        {"e.g.", kNone},
        {"U.S.", kNone},
        // Case: all upper is read as written; mixed case needs "www" or a
        // scheme, so two capitalised words run together stay as they are.
        {"EXAMPLE.COM", "EXAMPLE dot COM"},
        {"Hello.World", kNone},
        {"hello.World", kNone},
        {"www.Example.Com", "W-W-W dot Example dot Com"},
        {"WwW.Example.Com", "WwW dot Example dot Com"},
        {"https://Example.Com", "H-T-T-P-S colon slash slash Example dot Com"},
        // What may follow the host.
        {"example.com:8080", kNone},
        {"example.com/a_b", kNone},
        {"example.com/a?b=c", kNone},
        {"example.com/a.b", kNone},
        {"example", kNone},
        {"https://", kNone},
        {"https://x", kNone},
    };
    for (const auto& c : cases) EXPECT_EQ(read(rw::urls, c.word), c.expected) << c.word;
}

// Two ASCII letters or digits are upper-cased and joined by a hyphen. "www" is the three-letter
// exception, in all lower or all upper case only. "éa" also has two characters but stays as it is
// because one is not ASCII.
TEST(SembrikAddresses, SpellsShortLabels) {
    const ReaderCase cases[] = {
        {"www", "W-W-W"}, {"WWW", "W-W-W"}, {"Www", "Www"}, {"ab", "A-B"}, {"Xy", "X-Y"},
        {"a1", "A-1"},    {"abc", "abc"},   {"a", "a"},     {"éa", "éa"},  {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vd::text::encodeUtf8(rw::spellShort(vd::text::codePoints(c.word))), c.expected) << c.word;
    }
}

TEST(SembrikTopLevelDomains, UpperCasesBeforeLookingUp) {
    EXPECT_TRUE(SembrikTopLevelDomains::contains(U"com"));
    EXPECT_TRUE(SembrikTopLevelDomains::contains(U"COM"));
    EXPECT_TRUE(SembrikTopLevelDomains::contains(U"Com"));
    EXPECT_TRUE(SembrikTopLevelDomains::contains(U"xn--p1ai"));
    // Full upper-casing: the dotless i becomes "I".
    EXPECT_TRUE(SembrikTopLevelDomains::contains(U"\u0131t"));
    // These are the Cyrillic letters of the domain found above as "xn--p1ai". Lookup only changes
    // case and does no IDNA conversion, so this form is absent.
    EXPECT_FALSE(SembrikTopLevelDomains::contains(U"\u0440\u0444"));
    EXPECT_FALSE(SembrikTopLevelDomains::contains(U""));
    EXPECT_FALSE(SembrikTopLevelDomains::contains(U"zzzz"));
    // Names reserved for tests and local networks are not public domains, so they must stay out of
    // the table however it is regenerated.
    for (const auto reserved : {U"test", U"example", U"invalid", U"localhost", U"local"}) {
        EXPECT_FALSE(SembrikTopLevelDomains::contains(reserved)) << vd::text::encodeUtf8(std::u32string(reserved));
    }
}

// The one-label entries of the list's ICANN section, ASCII ones upper-cased;
// internationalised ones only counted (their ASCII form needs IDNA).
struct SuffixList {
    std::set<std::string> ascii;
    std::size_t internationalised = 0;
};

// Returns nullopt only when the file cannot be opened. A file that opens but lacks the ICANN
// markers gives an empty list, which the caller's count of two-letter names then catches.
std::optional<SuffixList> readSuffixList(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    SuffixList list;
    bool icann = false;
    for (std::string line; std::getline(in, line);) {
        if (line.find("===BEGIN ICANN DOMAINS===") != std::string::npos) icann = true;
        // Stopping here leaves out the section of privately submitted suffixes that follows, whose
        // entries are not top-level domains.
        if (line.find("===END ICANN DOMAINS===") != std::string::npos) break;
        const std::string entry(vd::text::trimWhitespace(line));
        // Dropping entries with a dot keeps "uk" and skips "co.uk". The marker lines are comments
        // themselves, so they fall out here too. The empty test must come before entry[0] is read.
        if (!icann || entry.empty() || entry.starts_with("//") || entry.find('.') != std::string::npos ||
            entry[0] == '*' || entry[0] == '!') {
            continue;
        }
        if (!vd::text::isValidUtf8(entry)) continue;
        const bool isAscii = std::all_of(entry.begin(), entry.end(), [](char c) { return (c & 0x80) == 0; });
        if (isAscii) {
            std::string upper = entry;
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            list.ascii.insert(upper);
        } else {
            ++list.internationalised;
        }
    }
    return list;
}

TEST(SembrikTopLevelDomains, MatchesThePublicSuffixList) {
    const auto list = readSuffixList("/usr/share/publicsuffix/public_suffix_list.dat");
    // This has to be an ASSERT: the lines below dereference the optional, and an EXPECT would
    // carry on with an empty one.
    ASSERT_TRUE(list) << "the publicsuffix package is not installed (tools/packages.txt)";
    const auto& table = SembrikTopLevelDomains::all();
    EXPECT_EQ(table.size(), SembrikTopLevelDomains::list().size()) << "no duplicates";

    std::size_t twoLetter = 0;
    // Two-letter country codes get no tolerance: each one in the installed list must be in the
    // table, while the other names are held to the percentages below.
    for (const auto& domain : list->ascii) {
        if (domain.size() != 2) continue;
        ++twoLetter;
        EXPECT_TRUE(table.contains(domain)) << domain;
    }
    // Guards against an empty pass: with a truncated or unparsed list the loop above would check
    // nothing and still succeed.
    EXPECT_GT(twoLetter, 230u);
    for (const auto reserved : {"TEST", "EXAMPLE", "INVALID", "LOCALHOST", "LOCAL"}) {
        EXPECT_FALSE(table.contains(reserved)) << reserved;
    }

    // The table was generated from one release of the list; the installed
    // one may be a later release that added or retired a few names.
    std::size_t tableAscii = 0;
    std::size_t tableInternationalised = 0;
    std::size_t shared = 0;
    for (const auto& domain : table) {
        // Lookup upper-cases the word but not the table, so an entry with a lower-case letter
        // could not be found.
        EXPECT_TRUE(std::none_of(domain.begin(), domain.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
            << domain << " is not upper case";
        // The list writes these names in their own scripts and the table in ASCII form, so they
        // cannot be matched one by one. Only their numbers are compared, within 5%: for 150 listed
        // names the table may hold 143 to 157.
        if (domain.starts_with("XN--")) {
            ++tableInternationalised;
        } else {
            ++tableAscii;
            shared += list->ascii.contains(domain) ? 1 : 0;
        }
    }
    // Multiplying both sides avoids integer division. With 1000 listed names, 980 shared ones pass
    // (98000 >= 98000) and 979 fail. This direction limits names the table lacks; the next line
    // limits names that only the table has.
    EXPECT_GE(shared * 100, list->ascii.size() * 98) << "the list and the table differ by more than 2%";
    EXPECT_GE(shared * 100, tableAscii * 98);
    EXPECT_NEAR(static_cast<double>(tableInternationalised), static_cast<double>(list->internationalised),
                0.05 * static_cast<double>(list->internationalised));
}

}  // namespace
