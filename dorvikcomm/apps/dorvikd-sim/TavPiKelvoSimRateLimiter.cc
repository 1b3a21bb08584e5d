/*
 * Counts events per sender in fixed one-minute windows kept in a map under one mutex.
 */
#include "TavPiKelvoSimRateLimiter.hh"

#include "TavSvnTag.hh"

static const Tav::SvnTag svntag(
    "@(#) $TavPath: dorvikcomm/apps/dorvikd-sim/TavPiKelvoSimRateLimiter.cc 1 $");

namespace Tav {
namespace Pi {
namespace Kelvo {

SimRateLimiter::SimRateLimiter(unsigned perMinute, size_t maxSenders)
    : _perMinute(perMinute > 0 ? perMinute : 1), _maxSenders(maxSenders > 0 ? maxSenders : 1)
{
}

bool SimRateLimiter::Allow(const Tav::Ipv4Address& sender, int64_t nowMs)
{
    std::lock_guard<std::mutex> guard(_mutex);
    auto it = _windows.find(sender);
    // An ended window is dropped, so this event starts a fresh one.
    if (it != _windows.end() && nowMs - it->second.startMs >= k_windowMs) {
        _windows.erase(it);
        it = _windows.end();
    }
    if (it == _windows.end()) {
        // Ended windows are swept only when the table is full.
        if (_windows.size() >= _maxSenders) {
            for (auto w = _windows.begin(); w != _windows.end();) {
                if (nowMs - w->second.startMs >= k_windowMs) {
                    w = _windows.erase(w);
                } else {
                    ++w;
                }
            }
            if (_windows.size() >= _maxSenders) {
                return false;
            }
        }
        _windows[sender] = Window{nowMs, 1};
        return true;
    }
    // With perMinute 3, the first event opens a window with count 1 and the next two raise it to
    // 3. A fourth is refused until 60000 ms after the window's start.
    if (it->second.count >= _perMinute) {
        return false;
    }
    ++it->second.count;
    return true;
}

}  // namespace Kelvo
}  // namespace Pi
}  // namespace Tav
