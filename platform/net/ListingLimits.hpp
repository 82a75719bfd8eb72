#pragma once

// What one listing of a model repository may cost. A hub (or a proxy in
// front of it) may answer anything: endlessly nested folders, endless
// pages, huge paths. Real repositories hold some hundreds of files a few
// folders deep, so these bounds only stop hostile or broken listings.

#include <cstddef>

namespace vd::net::listing {

inline constexpr std::size_t maxFolderDepth = 64;
inline constexpr std::size_t maxEntries = 100'000;
inline constexpr std::size_t maxPages = 2'000;
// The bytes of one page (a real page of a thousand entries is a few
// hundred KB; the reply is refused as it passes this) and of all pages of
// one listing together.
inline constexpr std::size_t maxPageBytes = std::size_t(32) * 1024 * 1024;
inline constexpr std::size_t maxListingBytes = std::size_t(128) * 1024 * 1024;
// How much of a listed path a log line quotes.
inline constexpr std::size_t quotedPathBytes = 200;

}  // namespace vd::net::listing
