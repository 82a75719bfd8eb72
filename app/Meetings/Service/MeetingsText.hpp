#pragma once

// The meetings client's ordering of names in the user's locale. Texts are
// UTF-8.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace vd::app::meetings::text {

// How two names are ordered for the user, in the current locale.
enum class Order {
    // Case-insensitive, runs of digits by their value ("Week 2" < "Week 10").
    standard,
    // Case-insensitive only.
    caseInsensitive,
};

// One ordering, set up once for a whole sort.
class Collation {
public:
    explicit Collation(Order order);
    ~Collation();
    Collation(const Collation&) = delete;
    Collation& operator=(const Collation&) = delete;

    // Negative, zero or positive as A sorts before, with or after B.
    int compare(std::string_view a, std::string_view b) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::app::meetings::text
