// Stopping a run part way: the work of one thread answers to a stop token while a StopScope
// lives there, and gives up the workbook in hand by throwing RunStopped. Reports are never
// shown for a stopped workbook: whatever failed after the stop failed because of it.
#pragma once

#include <stop_token>

namespace tl {

// Thrown where stopped work gives up. Not an error: nothing reports it, and every guard that
// catches everything passes it on.
struct RunStopped {};

// While one lives, the thread's work answers to `token`. Scopes nest; the newest one counts.
class StopScope {
public:
    explicit StopScope(std::stop_token token);
    ~StopScope();
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

private:
    std::stop_token token_;
    StopScope* previous_;
};

// The token of the thread's newest scope; one that never stops without a scope.
std::stop_token CurrentStopToken();
bool StopRequested();
// Throws RunStopped when the thread's work is to stop.
void ThrowIfStopped();

} // namespace tl
