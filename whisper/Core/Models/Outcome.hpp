#pragma once

// The outcome of one item of a batch: a value, or the error that item
// raised. Batch operations report failures this way instead of throwing.

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace vd::whisper {

template <typename Value>
class Outcome {
public:
    static Outcome success(Value value) {
        Outcome outcome;
        outcome.value_ = std::move(value);
        return outcome;
    }
    static Outcome failure(std::exception_ptr error) {
        Outcome outcome;
        outcome.error_ = std::move(error);
        return outcome;
    }

    bool isSuccess() const noexcept { return value_.has_value(); }
    const Value& value() const& { return *value_; }
    Value& value() & { return *value_; }
    const std::exception_ptr& error() const noexcept { return error_; }
    // The value, or the error rethrown.
    const Value& get() const {
        if (!value_) std::rethrow_exception(error_);
        return *value_;
    }
    // The error's message; empty for a success.
    std::string errorMessage() const {
        if (!error_) return {};
        try {
            std::rethrow_exception(error_);
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
            return "unknown error";
        }
    }

private:
    Outcome() = default;
    std::optional<Value> value_;
    std::exception_ptr error_;
};

}  // namespace vd::whisper
