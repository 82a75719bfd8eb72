#pragma once

// Cooperative cancellation for recognition work. A token is shared between
// the caller and every thread working for it; long operations check the
// token installed on their thread between steps and stop with
// CancellationError once it is cancelled.

#include "speech/Shared/Download/DownloadTypes.hpp"

#include <atomic>
#include <memory>

namespace vd::speech {

// CancellationError is the speech package's one cancellation error.

class CancellationToken {
public:
    CancellationToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    // A token that is also cancelled whenever `parent` is.
    explicit CancellationToken(std::shared_ptr<const CancellationToken> parent)
        : flag_(std::make_shared<std::atomic<bool>>(false)), parent_(std::move(parent))
    {
    }
    void cancel() const noexcept { flag_->store(true, std::memory_order_relaxed); }
    bool isCancelled() const noexcept
    {
        return flag_->load(std::memory_order_relaxed) || (parent_ && parent_->isCancelled());
    }
    friend bool operator==(const CancellationToken& a, const CancellationToken& b) { return a.flag_ == b.flag_; }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
    std::shared_ptr<const CancellationToken> parent_;
};

// Installs a token on the current thread for the life of the scope (the
// previous one comes back afterwards).
class CancellationScope {
public:
    explicit CancellationScope(std::shared_ptr<const CancellationToken> token);
    ~CancellationScope();
    CancellationScope(const CancellationScope&) = delete;
    CancellationScope& operator=(const CancellationScope&) = delete;

    // The token of the current thread, or null.
    static std::shared_ptr<const CancellationToken> current();

private:
    std::shared_ptr<const CancellationToken> previous_;
};

// True when the current thread's token is cancelled.
bool isCancelled() noexcept;
// Throws CancellationError when the current thread's token is cancelled.
void checkCancellation();

}  // namespace vd::speech
