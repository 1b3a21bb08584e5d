// Tav::Pi::Kelvo::SimRateLimiter: so many events per sender per minute.
//
// Each sender address gets a window of one minute from its first event;
// within it, at most the limit of events is allowed. The table of senders
// is bounded: when it is full, windows that have ended are dropped, and
// while it is still full a new sender is refused, so a flood of forged
// addresses costs memory no more than it costs the others their answers.
//
// Time is handed in by the caller (milliseconds of a monotonic clock).
// Thread-safe: one mutex guards the table.
#ifndef TAV_PI_KELVO_SIM_RATE_LIMITER_HH
#define TAV_PI_KELVO_SIM_RATE_LIMITER_HH

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "TavIpv4Address.hh"

namespace Tav {
namespace Pi {
namespace Kelvo {

class SimRateLimiter
{
public:
    static const int64_t k_windowMs = 60000;

    // perMinute >= 1; maxSenders >= 1.
    SimRateLimiter(unsigned perMinute, size_t maxSenders = 4096);

    // Counts one event from sender at nowMs; true when it is within the limit.
    bool Allow(const Tav::Ipv4Address& sender, int64_t nowMs);

private:
    struct Window
    {
        int64_t startMs;
        unsigned count;
    };

    unsigned _perMinute;
    size_t _maxSenders;
    std::map<Tav::Ipv4Address, Window> _windows;
    std::mutex _mutex;
};

}  // namespace Kelvo
}  // namespace Pi
}  // namespace Tav

#endif
