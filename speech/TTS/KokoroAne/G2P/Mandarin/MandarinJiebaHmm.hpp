#pragma once

// Runs of Han characters split into words by jieba's character-tagging
// hidden Markov model: each character begins, continues or ends a word or is
// a word alone, and the most probable tagging wins (Viterbi). The model's
// three log-probability tables are read from "jieba_hmm_start.bin",
// "jieba_hmm_trans.bin" and "jieba_hmm_emit.bin": little-endian floats, the
// emission file in 20-byte records of a scalar and four floats.

#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vd::speech {

enum class JiebaHmmState : std::uint8_t { begin = 0, middle = 1, end = 2, single = 3 };

class MandarinJiebaHmmTables {
public:
    using Row = std::array<double, 4>;
    using Emissions = std::unordered_map<std::uint32_t, Row>;

    // The emission value of every state for a character without an entry.
    static constexpr double unknownCharLogProb = -3.14e38;

    class LoadError : public std::runtime_error {
    public:
        enum class Code { truncated, wrongSize };
        LoadError(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}
        Code code() const { return code_; }

    private:
        Code code_;
    };

    struct Encoded {
        std::string start;
        std::string trans;
        std::string emit;
    };

    MandarinJiebaHmmTables(Row start, std::array<Row, 4> trans, Emissions emit);
    // The three files' bytes; throws LoadError and builds nothing on a wrong
    // size or a record for no Unicode scalar.
    MandarinJiebaHmmTables(std::string_view startData, std::string_view transData, std::string_view emitData);
    // The three files of DIRECTORY, read in turn; file errors pass on.
    static MandarinJiebaHmmTables load(const std::filesystem::path& directory);

    // The tables in the files' layout, narrowed to single precision, the
    // emission records in ascending scalar order.
    Encoded encoded() const;

    const Row& start() const { return start_; }
    const std::array<Row, 4>& trans() const { return trans_; }
    const Emissions& emit() const { return emit_; }

private:
    Row start_{};
    std::array<Row, 4> trans_{};
    Emissions emit_;
};

class MandarinJiebaHmm {
public:
    explicit MandarinJiebaHmm(MandarinJiebaHmmTables tables) : tables_(std::move(tables)) {}

    // The words of TEXT, in order; joined they give TEXT back.
    std::vector<std::string> segment(std::string_view text) const;

    const MandarinJiebaHmmTables& tables() const { return tables_; }

private:
    MandarinJiebaHmmTables tables_;
};

}  // namespace vd::speech
