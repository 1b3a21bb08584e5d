/*
 * Tests SimDoor, a simulated garage door that moves on a millisecond clock the caller supplies.
 * Press(t) steps the opener cycle at time t; Advance(t) moves the door up to time t and returns
 * true only on the call that brings it to an end. Every test uses a door that needs 10 s for a
 * full travel, so each percentage below is elapsed milliseconds divided by 100. The switch, button
 * and encoder texts and the status object are all derived from the state and the two direction
 * flags.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TavPiKelvoResponseMessage.hh"
#include "TavPiKelvoSimDoor.hh"

using Tav::Pi::Kelvo::ResponseMessage;
using Tav::Pi::Kelvo::SimDoor;

namespace {

// A door of 10 % per second: a full travel takes 10 s.
SimDoor TenSecondDoor(bool closedIsDoorClosed = true, bool closingClockwise = true)
{
    return SimDoor("left", closedIsDoorClosed, closingClockwise, 10, 0);
}

}  // namespace

TEST(SimDoor, StartsClosedAndStill)
{
    SimDoor door = TenSecondDoor();
    EXPECT_EQ(SimDoor::e_closed, door.State());
    EXPECT_EQ(100, door.PercentClosed());
    EXPECT_STREQ("closed", door.ClosedSwitchText());
    EXPECT_STREQ("released", door.ButtonText(0));
    EXPECT_STREQ("idle", door.EncoderText());
    // A closed, still door does not change however much time passes.
    EXPECT_FALSE(door.Advance(60000));
    EXPECT_EQ(100, door.PercentClosed());
}

TEST(SimDoor, PressesFollowTheOpenerCycle)
{
    // Each row: press at this time, then the state expected right after.
    struct Step
    {
        int64_t atMs;
        SimDoor::StateEnum after;
        int percentClosed;
    };
    // Trace: opening from 0 to 4000 covers 40 %, giving 60; closing from 5000 to 7000 covers 20 %,
    // giving 80. A door that has just left closed already reads 99, not 100.
    const std::vector<Step> steps = {
        {0, SimDoor::e_opening, 99},      // closed: starts opening
        {4000, SimDoor::e_stopped, 60},   // moving: stops where it is
        {5000, SimDoor::e_closing, 60},   // stopped: goes back the way it came
        {7000, SimDoor::e_stopped, 80},   // stopped again after 2 s down
        {8000, SimDoor::e_opening, 80},   // and reverses once more
    };
    SimDoor door = TenSecondDoor();
    for (const Step& s : steps) {
        door.Press(s.atMs);
        EXPECT_EQ(s.after, door.State()) << "press at " << s.atMs;
        EXPECT_EQ(s.percentClosed, door.PercentClosed()) << "press at " << s.atMs;
    }
}

TEST(SimDoor, TravelsAtItsSpeedAndStopsAtTheEnds)
{
    SimDoor door = TenSecondDoor();
    door.Press(0);
    // 2500 ms is 25 %, so 75 remains.
    EXPECT_FALSE(door.Advance(2500));
    EXPECT_EQ(75, door.PercentClosed());
    EXPECT_EQ(SimDoor::e_opening, door.State());
    EXPECT_FALSE(door.Advance(9999));
    // At 9999 ms only 0.01 % is left, yet it reads 1: a moving door does not show an end value
    // before it gets there.
    EXPECT_EQ(1, door.PercentClosed());  // not open before it is
    EXPECT_TRUE(door.Advance(10000));
    EXPECT_EQ(SimDoor::e_open, door.State());
    EXPECT_EQ(0, door.PercentClosed());
    // Once the door is open, further time brings no change and Advance returns false.
    EXPECT_FALSE(door.Advance(20000));

    door.Press(30000);
    EXPECT_EQ(SimDoor::e_closing, door.State());
    EXPECT_FALSE(door.Advance(33000));
    // Closing from open from 30000 to 33000 covers 30 %.
    EXPECT_EQ(30, door.PercentClosed());
    // One late look covers the whole rest of the way.
    EXPECT_TRUE(door.Advance(90000));
    EXPECT_EQ(SimDoor::e_closed, door.State());
    EXPECT_EQ(100, door.PercentClosed());
}

TEST(SimDoor, IgnoresTimeGoingBackwards)
{
    SimDoor door = TenSecondDoor();
    door.Press(5000);
    door.Advance(7000);
    // Pressed at 5000 and advanced to 7000, the door has moved 20 %.
    EXPECT_EQ(80, door.PercentClosed());
    // A time earlier than the last one is ignored: no movement, and false.
    EXPECT_FALSE(door.Advance(6000));
    EXPECT_EQ(80, door.PercentClosed());
}

TEST(SimDoor, SwitchButtonAndEncoderFollowTheState)
{
    struct Case
    {
        bool closedIsDoorClosed;
        bool closingClockwise;
        const char* switchClosed;  // switch text while the door is closed
        const char* switchOther;   // ... while it is not
        const char* encoderOpening;
        const char* encoderClosing;
    };
    // With closedIsDoorClosed false the switch texts swap. The encoder turns the other way to the
    // closing direction while the door opens.
    const Case cases[] = {
        {true, true, "closed", "open", "counterclockwise", "clockwise"},
        {false, false, "open", "closed", "clockwise", "counterclockwise"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.closedIsDoorClosed);
        SimDoor door = TenSecondDoor(c.closedIsDoorClosed, c.closingClockwise);
        EXPECT_STREQ(c.switchClosed, door.ClosedSwitchText());
        door.Press(0);
        EXPECT_STREQ("pressed", door.ButtonText(0));
        // The button reads pressed only for less than k_buttonPressMs after a press.
        EXPECT_STREQ("released", door.ButtonText(SimDoor::k_buttonPressMs));
        EXPECT_STREQ(c.switchOther, door.ClosedSwitchText());
        EXPECT_STREQ(c.encoderOpening, door.EncoderText());
        // At 10000 the door is fully open, so the encoder is idle and the switch still reads "not
        // closed".
        door.Advance(10000);
        EXPECT_STREQ("idle", door.EncoderText());
        EXPECT_STREQ(c.switchOther, door.ClosedSwitchText());
        door.Press(11000);
        EXPECT_STREQ(c.encoderClosing, door.EncoderText());
        // A press while closing stops the door, and the encoder goes idle again.
        door.Press(12000);
        EXPECT_STREQ("idle", door.EncoderText());  // stopped
        EXPECT_STREQ(c.switchOther, door.ClosedSwitchText());
    }
}

TEST(SimDoor, StatusIsALoneDoorStatus)
{
    SimDoor door = TenSecondDoor();
    door.Press(1000);
    door.Advance(3000);
    // Pressed at 1000 and advanced to 3000, the door has moved 20 %, so it is at 80. Exactly six
    // members are present, percentClosed is stored as an integer, and the object alone is a valid
    // response.
    Json::Value status = door.Status(3000);
    EXPECT_EQ(6u, status.size());
    EXPECT_EQ("left", status["name"].asString());
    EXPECT_EQ("opening", status["state"].asString());
    EXPECT_EQ("open", status["closedSwitchState"].asString());
    EXPECT_EQ("released", status["buttonState"].asString());
    EXPECT_EQ(80, status["percentClosed"].asInt());
    EXPECT_TRUE(status["percentClosed"].isInt());
    EXPECT_EQ("counterclockwise", status["encoderState"].asString());
    EXPECT_TRUE(ResponseMessage(status).IsValid());
}

TEST(SimDoor, StateTextsAreTheFiveStates)
{
    EXPECT_STREQ("closed", SimDoor::StateText(SimDoor::e_closed));
    EXPECT_STREQ("opening", SimDoor::StateText(SimDoor::e_opening));
    EXPECT_STREQ("open", SimDoor::StateText(SimDoor::e_open));
    EXPECT_STREQ("closing", SimDoor::StateText(SimDoor::e_closing));
    EXPECT_STREQ("stopped", SimDoor::StateText(SimDoor::e_stopped));
}
