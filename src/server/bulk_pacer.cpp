#include "server/bulk_pacer.h"

#include <algorithm>

namespace velkar::server {

BulkPacer::Clock::duration BulkPacer::Wait(Clock::time_point now)
{
    const Clock::duration since = now - lastWait_;
    lastWait_ = now;
    if (now - lastPost_ > quiet_) {
        credit_ = burst_;  // nothing to yield to
        return {};
    }
    credit_ = std::min<Clock::duration>(
        burst_, credit_ + std::chrono::duration_cast<Clock::duration>(since * share_));
    if (credit_ >= Clock::duration::zero()) {
        return {};
    }
    // The debt is paid back at the share's pace.
    return std::chrono::duration_cast<Clock::duration>(-credit_ / share_);
}

}  // namespace velkar::server
