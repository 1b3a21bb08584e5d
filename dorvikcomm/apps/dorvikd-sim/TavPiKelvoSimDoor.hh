// Tav::Pi::Kelvo::SimDoor: one virtual garage door of dorvikd-sim.
//
// A small state machine (closed, opening, open, closing, stopped) driven by
// presses of the door's wall button and by the passing of time, as a real
// door behind an opener would be: a press starts a still door moving, stops a
// moving one, and sends a stopped one back the way it came. The position
// moves at a fixed speed; the closed switch, the button and the encoder
// report texts that follow from the state.
//
// Time is handed in by the caller as milliseconds of a monotonic clock, so
// the machine is deterministic. Not synchronised: the owner serialises access.
#ifndef TAV_PI_KELVO_SIM_DOOR_HH
#define TAV_PI_KELVO_SIM_DOOR_HH

#include <cstdint>
#include <string>

#include <json/json.h>

namespace Tav {
namespace Pi {
namespace Kelvo {

class SimDoor
{
public:
    enum StateEnum
    {
        e_closed,
        e_opening,
        e_open,
        e_closing,
        e_stopped
    };

    // How long the button reads "pressed" after a press.
    static const int64_t k_buttonPressMs = 500;

    // percentPerSecond > 0: the speed of travel. The door starts closed at
    // time nowMs.
    SimDoor(const std::string& name, bool closedIsDoorClosed, bool closingClockwise,
            int percentPerSecond, int64_t nowMs);

    // Moves the door on to nowMs (earlier times are ignored). True when the
    // state changed (the door reached its end position).
    bool Advance(int64_t nowMs);
    // A press of the wall button at nowMs; advances to nowMs first. The
    // state always changes.
    void Press(int64_t nowMs);

    const std::string& Name() const { return _name; }
    StateEnum State() const { return _state; }
    // 100 when closed, 0 when open, 1 to 99 in between.
    int PercentClosed() const;

    static const char* StateText(StateEnum state);
    const char* ClosedSwitchText() const;
    const char* ButtonText(int64_t nowMs) const;
    const char* EncoderText() const;

    // The door status of a status response: name, state, closedSwitchState,
    // buttonState, percentClosed, encoderState (as of the last Advance).
    Json::Value Status(int64_t nowMs) const;

private:
    static const int32_t k_fullyClosed = 100000;  // position unit: 1/1000 percent

    std::string _name;
    bool _closedIsDoorClosed;
    bool _closingClockwise;
    int _percentPerSecond;
    StateEnum _state;
    // Direction of the last movement, to reverse after a stop.
    bool _lastMoveClosing;
    int32_t _position;
    int64_t _lastMs;
    int64_t _pressedMs;
    bool _everPressed;
};

}  // namespace Kelvo
}  // namespace Pi
}  // namespace Tav

#endif
