/*
 * Implements the door state machine. Position is kept in thousandths of a percent, where 0 is open
 * and k_fullyClosed is closed. Advance moves the position by the elapsed milliseconds times the
 * speed, and changes state when an end is reached. Press first calls Advance, so travel up to the
 * press is counted in the old state, and then changes state. The text getters and Status read the
 * state without moving the door, so callers advance it first to get current values.
 */
#include "TavPiKelvoSimDoor.hh"

#include "TavSvnTag.hh"

static const Tav::SvnTag svntag(
    "@(#) $TavPath: dorvikcomm/apps/dorvikd-sim/TavPiKelvoSimDoor.cc 1 $");

namespace Tav {
namespace Pi {
namespace Kelvo {

SimDoor::SimDoor(const std::string& name, bool closedIsDoorClosed, bool closingClockwise,
                 int percentPerSecond, int64_t nowMs)
    : _name(name),
      _closedIsDoorClosed(closedIsDoorClosed),
      _closingClockwise(closingClockwise),
      _percentPerSecond(percentPerSecond > 0 ? percentPerSecond : 1),
      _state(e_closed),
      _lastMoveClosing(true),
      _position(k_fullyClosed),
      _lastMs(nowMs),
      _pressedMs(0),
      _everPressed(false)
{
}

bool SimDoor::Advance(int64_t nowMs)
{
    // A time that is not later leaves _lastMs unchanged, so the door's clock never runs backwards.
    if (nowMs <= _lastMs) {
        return false;
    }
    int64_t elapsed = nowMs - _lastMs;
    _lastMs = nowMs;
    // percent per second is exactly 1/1000 percent per millisecond.
    int64_t step = elapsed * _percentPerSecond;
    if (_state == e_opening) {
        // An overshoot is clamped to the end position, and the change of state is reported.
        if (step >= _position) {
            _position = 0;
            _state = e_open;
            return true;
        }
        _position -= static_cast<int32_t>(step);
    } else if (_state == e_closing) {
        // k_fullyClosed - _position is the distance left to travel; from 97500, a step of 2500 or
        // more ends fully closed.
        if (step >= k_fullyClosed - _position) {
            _position = k_fullyClosed;
            _state = e_closed;
            return true;
        }
        _position += static_cast<int32_t>(step);
    }
    return false;
}

void SimDoor::Press(int64_t nowMs)
{
    Advance(nowMs);
    // Once Advance has run, _lastMs is at least nowMs. The press time is therefore never earlier
    // than the last time the door saw.
    _pressedMs = nowMs > _lastMs ? nowMs : _lastMs;
    _everPressed = true;
    switch (_state) {
    case e_closed:
        _state = e_opening;
        _lastMoveClosing = false;
        break;
    case e_open:
        _state = e_closing;
        _lastMoveClosing = true;
        break;
    case e_opening:
    case e_closing:
        _state = e_stopped;
        break;
    // A stop followed by a press reverses direction: opening, press (stopped), press gives
    // closing.
    case e_stopped:
        _lastMoveClosing = !_lastMoveClosing;
        _state = _lastMoveClosing ? e_closing : e_opening;
        break;
    }
}

int SimDoor::PercentClosed() const
{
    if (_state == e_closed) {
        return 100;
    }
    if (_state == e_open) {
        return 0;
    }
    // Between the end positions the door is neither fully open nor closed,
    // whatever the rounding says.
    int percent = (_position + 500) / 1000;
    if (percent < 1) {
        percent = 1;
    }
    if (percent > 99) {
        percent = 99;
    }
    return percent;
}

const char* SimDoor::StateText(StateEnum state)
{
    switch (state) {
    case e_closed:
        return "closed";
    case e_opening:
        return "opening";
    case e_open:
        return "open";
    case e_closing:
        return "closing";
    case e_stopped:
        return "stopped";
    }
    return "unknown";
}

const char* SimDoor::ClosedSwitchText() const
{
    // The switch is made only while the door rests fully closed; a switch
    // wired the other way round reads the opposite.
    bool made = (_state == e_closed);
    // A closed door reads "closed" when the switch is wired with _closedIsDoorClosed true, and
    // "open" when it is false.
    return (made == _closedIsDoorClosed) ? "closed" : "open";
}

const char* SimDoor::ButtonText(int64_t nowMs) const
{
    // Without _everPressed, a door never pressed would read "pressed" whenever nowMs is under 500,
    // since _pressedMs starts at 0.
    if (_everPressed && nowMs >= _pressedMs && nowMs - _pressedMs < k_buttonPressMs) {
        return "pressed";
    }
    return "released";
}

const char* SimDoor::EncoderText() const
{
    if (_state != e_opening && _state != e_closing) {
        return "idle";
    }
    // Closing turns the way _closingClockwise says, and opening turns the other way.
    bool clockwise = (_state == e_closing) == _closingClockwise;
    return clockwise ? "clockwise" : "counterclockwise";
}

// Only the button text uses nowMs; the other fields reflect the last Advance or Press.
Json::Value SimDoor::Status(int64_t nowMs) const
{
    Json::Value status(Json::objectValue);
    status["name"] = _name;
    status["state"] = StateText(_state);
    status["closedSwitchState"] = ClosedSwitchText();
    status["buttonState"] = ButtonText(nowMs);
    status["percentClosed"] = PercentClosed();
    status["encoderState"] = EncoderText();
    return status;
}

}  // namespace Kelvo
}  // namespace Pi
}  // namespace Tav
