#pragma once

// Transfers stop through the project's one cancellation token.

#include "platform/exec/CancelToken.hpp"

namespace vd::net {

using CancelToken = vd::exec::CancelToken;

}  // namespace vd::net
