#pragma once

// The form-option classifier's error; what() is its description.

#include <stdexcept>
#include <string>

namespace vd::speech {

class OptarixError : public std::runtime_error {
public:
    enum class Code { invalidOptionCount, emptyOption, invalidModel, invalidOutput, emptyContext };

    // "OPTARIX requires 2–32 options; received <count>."
    static OptarixError invalidOptionCount(long long count);
    // "OPTARIX option <index> is empty." (zero-based position)
    static OptarixError emptyOption(long long index);
    // "Invalid OPTARIX model: " and MESSAGE.
    static OptarixError invalidModel(const std::string& message);
    // "Invalid OPTARIX output: " and MESSAGE.
    static OptarixError invalidOutput(const std::string& message);
    // "OPTARIX requires a nonempty context."
    static OptarixError emptyContext();

    Code code() const noexcept { return code_; }
    // The count or index of the cases that carry one.
    long long number() const noexcept { return number_; }
    // The message of the cases that carry one.
    const std::string& message() const noexcept { return message_; }

    // The same case with equal payloads.
    friend bool operator==(const OptarixError& a, const OptarixError& b) {
        return a.code_ == b.code_ && a.number_ == b.number_ && a.message_ == b.message_;
    }

private:
    OptarixError(Code code, const std::string& description, long long number, std::string message)
        : std::runtime_error(description), code_(code), number_(number), message_(std::move(message)) {}
    Code code_;
    long long number_;
    std::string message_;
};

}  // namespace vd::speech
