#pragma once

// Text rules of the meetings client: lengths counted in
// user-perceived characters, UTF-8 checks and the user's locale ordering.
// Texts are UTF-8.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace vd::app::meetings::text {

// The first / the last COUNT user-perceived characters of TEXT (all of it
// when shorter).
std::string firstCharacters(std::string_view text, std::size_t count);
std::string lastCharacters(std::string_view text, std::size_t count);

bool isValidUtf8(std::string_view bytes);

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
