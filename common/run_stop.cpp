/*
 * Keeps a per-thread stack of StopScope objects linked through previous_, with the top's token
 * cached. Scopes must end in reverse order of creation, as stack objects do, and without a scope
 * the default token never stops.
 */
#include "run_stop.h"

namespace tl {

namespace {
thread_local StopScope* newestScope = nullptr;
thread_local std::stop_token newestToken;
} // namespace

StopScope::StopScope(std::stop_token token) : token_(std::move(token)), previous_(newestScope) {
    newestScope = this;
    newestToken = token_;
}

StopScope::~StopScope() {
    newestScope = previous_;
    newestToken = previous_ ? previous_->token_ : std::stop_token();
}

std::stop_token CurrentStopToken() {
    return newestToken;
}

bool StopRequested() {
    return newestToken.stop_requested();
}

void ThrowIfStopped() {
    if (newestToken.stop_requested())
        throw RunStopped{};
}

} // namespace tl
