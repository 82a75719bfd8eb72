#pragma once

// Where the service's credentials may travel: bearer tokens, socket tokens
// and pre-signed upload addresses go over https only, or over plain http to
// this machine (a local development server), never in the clear across a
// network.

#include "platform/net/Url.hpp"

namespace vd::app {

// True for an https address, and for an http address whose host is this
// machine.
bool mayCarryCredentials(const vd::net::Url& url);

}  // namespace vd::app
