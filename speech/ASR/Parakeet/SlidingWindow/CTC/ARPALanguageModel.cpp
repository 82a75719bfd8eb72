/*
 * Loads a bigram model from ARPA text and scores words with it. ARPALineReader turns the file into
 * lines through one bounded buffer; load() sorts each line by the section it stands in, splits it
 * with fields() and stores natural-log entries in the two word maps. Lines it cannot use go to
 * skipMalformed() and loading carries on. score() then works on the filled maps alone and changes
 * nothing.
 */
#include "speech/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/text/Text.hpp"
#include "speech/Shared/AppLogger.hpp"

namespace vd::speech {

namespace fs = std::filesystem;

ARPAError ARPAError::cannotOpen(const fs::path& path) { return ARPAError("Cannot open ARPA file: " + path.string()); }

namespace {

// Allocated once and not destroyed, so it stays usable while other static objects are torn down at
// exit.
const AppLogger& logger() {
    static const AppLogger* instance = new AppLogger("ARPALanguageModel");
    return *instance;
}

// Lines of a file, read in chunks; a line longer than the limit is passed
// over (reported as oversized) without being kept whole in memory.
class ARPALineReader {
public:
    static constexpr std::size_t chunkSize = 65536;

    explicit ARPALineReader(const fs::path& path) {
        do {
            // A signal can interrupt the open, hence the retry; O_CLOEXEC keeps the descriptor out
            // of programs this process starts.
            descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        } while (descriptor_ < 0 && errno == EINTR);
        if (descriptor_ < 0) throw ARPAError::cannotOpen(path);
    }
    ~ARPALineReader() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    // A copy would close the same descriptor a second time.
    ARPALineReader(const ARPALineReader&) = delete;
    ARPALineReader& operator=(const ARPALineReader&) = delete;

    // The next line (without its line feed), or none at the end.
    // OVERSIZED is set for a line beyond the limit; LINE then holds its
    // start.
    bool next(std::string& line, bool& oversized, const vd::exec::CancelToken& cancel) {
        oversized = false;
        while (true) {
            // The search resumes at scanned_, so a line that spans many chunks is not searched
            // again from its start after each read.
            const auto feed = buffer_.find('\n', std::max(head_, scanned_));
            if (feed != std::string::npos) {
                // This line feed ends a line being passed over: the caller gets its saved start,
                // and the bytes before the feed are dropped.
                if (skipping_) {
                    skipping_ = false;
                    oversized = true;
                    line = std::move(skippedStart_);
                } else {
                    line.assign(buffer_, head_, feed - head_);
                }
                head_ = feed + 1;
                scanned_ = head_;
                return true;
            }
            if (eof_) {
                const bool rest = head_ < buffer_.size();
                if (skipping_) {
                    skipping_ = false;
                    oversized = true;
                    line = std::move(skippedStart_);
                } else if (rest) {
                    line.assign(buffer_, head_, std::string::npos);
                }
                buffer_.clear();
                head_ = scanned_ = 0;
                // True for a last line without a line feed. A file that ends in a line feed yields
                // no extra empty line, and further calls keep returning false.
                return oversized || rest;
            }
            // Lines already handed out leave the buffer before it grows.
            buffer_.erase(0, head_);
            head_ = 0;
            // Checked before each read, so the buffer holds at most the limit plus one chunk. The
            // first 256 bytes are saved for the warning.
            if (!skipping_ && buffer_.size() > ARPALanguageModel::maxLineBytes) {
                skipping_ = true;
                skippedStart_ = buffer_.substr(0, 256);
            }
            // While skipping, nothing is kept between reads, so the length of the line no longer
            // costs memory.
            if (skipping_) buffer_.clear();
            scanned_ = buffer_.size();
            // Cancellation is noticed once per chunk; lines already buffered are still handed out
            // first.
            cancel.throwIfCancelled();
            readChunk();
        }
    }

private:
    void readChunk() {
        char chunk[chunkSize];
        ssize_t count = 0;
        do {
            count = ::read(descriptor_, chunk, sizeof chunk);
        } while (count < 0 && errno == EINTR);
        // A read error ends the file like its end does.
        if (count <= 0) {
            eof_ = true;
            return;
        }
        buffer_.append(chunk, static_cast<std::size_t>(count));
    }

    int descriptor_ = -1;
    std::string buffer_;
    // Where the lines not yet handed out begin, and how far the search for
    // the next line feed has come.
    std::size_t head_ = 0;
    std::size_t scanned_ = 0;
    bool eof_ = false;
    bool skipping_ = false;
    std::string skippedStart_;
};

// Fields separated by runs of tabs and spaces.
std::vector<std::string_view> fields(std::string_view line) {
    // The views point into the given line and are valid only as long as its text is. A line of
    // blanks gives no fields.
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        const auto start = line.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) break;
        const auto end = line.find_first_of(" \t", start);
        out.push_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        at = end == std::string_view::npos ? line.size() : end;
    }
    return out;
}

// Infinities and NaN are refused along with text that is no number, since one of them would spoil
// the sums built on it.
std::optional<float> finiteNumber(std::string_view field) {
    const auto value = vd::text::parseFloat(field);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

void skipMalformed(std::string_view line) {
    // The line may be invalid UTF-8, so it goes through code points and back before it is logged.
    const std::string readable = vd::text::encodeUtf8(vd::text::codePoints(line));
    logger().warning("Skipping malformed ARPA line: " + vd::text::excerpt(readable, 200));
}

}  // namespace

ARPALanguageModel ARPALanguageModel::load(const fs::path& file, const vd::exec::CancelToken& cancel) {
    ARPALineReader reader(file);
    ARPALanguageModel model;
    std::string section;
    std::string raw;
    bool oversized = false;
    while (reader.next(raw, oversized, cancel)) {
        if (oversized || !vd::text::isValidUtf8(raw)) {
            skipMalformed(raw);
            continue;
        }
        const std::string_view line = vd::text::trimWhitespace(raw);
        if (line.empty() || line.starts_with("\\data\\")) continue;
        // Must come before the general backslash test, which would take this line for a section
        // name.
        if (line == "\\end\\") break;
        if (line.starts_with("\\")) {
            // Any other backslash line opens a section. Under "\3-grams:" neither branch below
            // applies, so its entries are not stored.
            section = std::string(line);
            continue;
        }
        // The counts are not used; without this test "ngram" would be reported as a bad number.
        if (line.starts_with("ngram ")) continue;

        const auto parts = fields(line);
        // The trimmed line is not empty, so a first field exists.
        const auto probability = finiteNumber(parts.front());
        if (!probability) {
            skipMalformed(line);
            continue;
        }
        // A missing or unusable backoff counts as 0 and does not cost the line its entry.
        const auto backoffAt = [&](std::size_t index) {
            const auto value = index < parts.size() ? finiteNumber(parts[index]) : std::nullopt;
            return value.value_or(0.0f) * log10ToNat;
        };
        if (section == "\\1-grams:" && parts.size() >= 2) {
            // The line "-1.0 <s> -0.5" is stored as about -2.303 and -1.151. A repeated word takes
            // the values of its last line.
            model.unigrams.insert_or_assign(std::string(parts[1]), Entry{*probability * log10ToNat, backoffAt(2)});
        } else if (section == "\\2-grams:" && parts.size() >= 3) {
            // Keyed by the previous word, then by the word: "-0.1 the cat" becomes
            // bigrams["the"]["cat"] with about -0.230.
            auto& next = model.bigrams[std::string(parts[1])];
            next.insert_or_assign(std::string(parts[2]), Entry{*probability * log10ToNat, backoffAt(3)});
        }
    }
    return model;
}

// With the header's sample file, "cat" after "the" scores -0.230 from the bigram. "the" after
// "<s>" has no bigram, so it scores -1.151 + -0.691 = -1.842. An unknown previous word adds no
// backoff.
float ARPALanguageModel::score(std::string_view word, std::optional<std::string_view> prev) const {
    float backoff = 0.0f;
    if (prev) {
        if (const auto context = bigrams.find(*prev); context != bigrams.end()) {
            if (const auto found = context->second.find(word); found != context->second.end()) {
                return found->second.logProb;
            }
        }
        if (const auto unigram = unigrams.find(*prev); unigram != unigrams.end()) {
            backoff = unigram->second.backoff;
        }
    }
    const auto unigram = unigrams.find(word);
    return backoff + (unigram != unigrams.end() ? unigram->second.logProb : unkLogProb);
}

}  // namespace vd::speech
