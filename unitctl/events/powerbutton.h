// SPDX-License-Identifier: MIT
// Power button on the key device "/dev/keyb": one byte per key event, and
// the one-second hold that asks for power-off.
#pragma once

#include <cstdint>
#include <ctime>

constexpr const char* KEYB_DEVICE = "/dev/keyb";
constexpr uint8_t KEY_POWER_PRESSED = 4;
constexpr uint8_t KEY_POWER_RELEASED = 20;

// Hold state: the deadline counts while `pressed`; `held` stays once the
// button was down past its deadline, even when its release is read before
// the wait next looks. Times are on the monotonic clock, so that setting
// the wall clock neither cuts a press short nor draws a hold out.
struct ButtonHold {
    bool pressed;
    bool held;
    struct timespec deadline;
};

// Opens the key device read-only; ends the process through `die` when it
// cannot.
int keybOpen();

// Applies one key code received at `now`: 4 (re)starts the one-second
// hold, 20 ends it (a hold already past its deadline still counts), other
// codes change nothing.
void buttonKey(ButtonHold* hold, uint8_t code, struct timespec now);

// Reads one key byte and applies it; a read that yields nothing is ignored.
void buttonRead(ButtonHold* hold, int fd);

// While the button is down, reads the codes that queued since the device
// was last seen with nothing queued (at `watched`), up to a bound, until it
// is released. When each code came is not known: a release counts from
// `watched` and a press from now, the times least likely to make a short
// press a hold.
void buttonCatchUp(ButtonHold* hold, int fd, struct timespec watched);

// The key device watched through the pauses of other work (a battery
// service), so that a press and its release count from when they came
// wherever that work falls: each pause reads every code as it comes, those
// that queued during the work between two pauses (a bus transfer) at once.
// What queues after the last pause is for buttonCatchUp, from `quiet`.
struct KeyWatch {
    ButtonHold* hold;
    int fd;
    struct timespec quiet;  // when the device was last seen with nothing queued
    bool lost;              // it reported an error: the wait's own poll will tell
};

// Spends `microseconds` watching (a GaugePauseWatch, with a KeyWatch).
void keyWatchPause(void* watch, uint32_t microseconds);

// True when the button is still down strictly after its deadline, or was.
bool buttonHeldPast(const ButtonHold* hold, struct timespec now);

// On an idle tick: true when the button has been held for the second.
bool buttonHeld(const ButtonHold* hold);

// Watches the power button alone: 254 ("power off") once it is held for a
// second, 249 on a key device error, 250 when poll fails.
int32_t wait_powroff();
