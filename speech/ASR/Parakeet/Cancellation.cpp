/*
 * Keeps one token slot per thread, which scopes fill and restore and the free functions poll; a
 * worker thread starts with an empty slot and needs its own scope.
 */
#include "speech/ASR/Parakeet/Cancellation.hpp"

namespace vd::speech {

namespace {
thread_local std::shared_ptr<const CancellationToken> currentToken;
}

CancellationScope::CancellationScope(std::shared_ptr<const CancellationToken> token)
    : previous_(std::move(currentToken))
{
    currentToken = std::move(token);
}

// Nested scopes must end in reverse order, on the thread that opened them, for the right token to
// return.
CancellationScope::~CancellationScope() { currentToken = std::move(previous_); }

std::shared_ptr<const CancellationToken> CancellationScope::current() { return currentToken; }

// A thread without a token counts as not cancelled.
bool isCancelled() noexcept { return currentToken && currentToken->isCancelled(); }

void checkCancellation()
{
    if (isCancelled()) throw CancellationError();
}

}  // namespace vd::speech
