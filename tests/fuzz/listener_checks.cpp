// SPDX-License-Identifier: MIT
#include "tests/fuzz/listener_checks.h"

#include "unitctl/events/usbwait.h"
#include "unitctl/exitstatus.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace fuzz {
namespace {

constexpr const char* RECEIVE_ERROR = "Error receiving data on socket\n";
constexpr const char* LISTENER_ERROR = "Error on uevent\n";
constexpr const char* KEY_ERROR = "Error on /dev/keyb\n";
constexpr const char* GADGET_FOUND = "expected uevent found\n";
constexpr const char* HEADER_FOUND = "Expected event found\n";
constexpr const char* DISK_WAIT = "wait for add@/block/sda\n";

// The gadget waits: their status when the state comes, and the attribute's
// value in that state.
struct GadgetWait {
    const char* command;
    int found;
    int settled;
};
constexpr GadgetWait GADGET_WAITS[] = {
    {"usbconnect", STATUS_CONNECTED, 1},
    {"usbdisconnect", STATUS_DISCONNECTED, 0},
};

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whether `status` is one of the wait's own, or an end that any wait may
// meet: no board I/O device, a fatal set-up failure, the run's time limit.
bool mayGive(int status, std::initializer_list<int> own)
{
    for (int end : {STATUS_NO_BOARD_IO, STATUS_FATAL, STILL_WAITING})
        if (status == end)
            return true;
    return std::find(own.begin(), own.end(), status) != own.end();
}

bool struck(const RunOutcome& outcome, const char* fault) { return outcome.struck.count(fault) != 0; }

bool overrun(const RunOutcome& outcome)
{
    return struck(outcome, UEVENT_OVERRUN) || struck(outcome, UEVENT_RECEIVE_OVERRUN);
}

// An error of the listener that is not an overrun: a failing listener, or
// a receive that fails with ENOMEM.
bool plainError(const std::set<std::string>& failing)
{
    return failing.count("uevent") != 0 || failing.count(UEVENT_RECEIVE_FAILS) != 0;
}

// Whether the gadget attribute, as the board serves it now, reads `value`.
bool attributeReads(const Plan& board, int value)
{
    auto file = board.files.find(GADGET_CONNECTED);
    if (board.absent.count(GADGET_CONNECTED) != 0 || file == board.files.end() || file->second.empty())
        return false;
    return strtol(file->second.c_str(), nullptr, 10) == value;
}

const char* gadgetViolation(const GadgetWait& wait, const std::set<std::string>& failing, const RunOutcome& outcome)
{
    const int status = outcome.status;
    if (!mayGive(status, {wait.found, STATUS_DEVICE_ERROR, STATUS_POLL_FAILED, STATUS_POWER_OFF}))
        return "a status that the gadget wait does not give";
    if (struck(outcome, UEVENT_POLL_FAILS))
        return status == STATUS_POLL_FAILED && endsWith(outcome.err, std::string("Error:: ") + strerror(ENOMEM) + "\n")
                   ? nullptr
                   : "a failed poll must end the gadget wait with 250 and the system's error text";
    if (struck(outcome, UEVENT_RECEIVE_FAILS))
        return status == STATUS_DEVICE_ERROR && endsWith(outcome.out, RECEIVE_ERROR)
                   ? nullptr
                   : "a failed receive must end the gadget wait with 249";
    if (status == wait.found && !has(outcome.out, GADGET_FOUND) && !attributeReads(outcome.board, wait.settled))
        return "the gadget wait ends with its state found, but neither a uevent nor the attribute says so";
    if (overrun(outcome) && !plainError(failing) &&
        (has(outcome.out, LISTENER_ERROR) || has(outcome.out, RECEIVE_ERROR)))
        return "an overrun ends the gadget wait as an error of the listener";
    // The overrun lost the uevent of the awaited state, which the attribute
    // shows; only an error of the key device in the same wake-up comes first.
    if (struck(outcome, UEVENT_OVERRUN) && attributeReads(outcome.board, wait.settled) && status != wait.found &&
        !endsWith(outcome.out, KEY_ERROR))
        return "an overrun that lost the awaited uevent must end the gadget wait with its state found";
    return nullptr;
}

// The drive check's two header waits: the first for the USB device, the
// second, after it, for its disk.
const char* driveViolation(const std::set<std::string>& failing, const RunOutcome& outcome)
{
    const int status = outcome.status;
    if (!mayGive(status, {STATUS_NO_DRIVE, STATUS_DRIVE_FOUND}))
        return "a status that the drive check does not give";
    // Both faults strike in the first wait, which then gives up.
    if (struck(outcome, UEVENT_POLL_FAILS))
        return status == STATUS_NO_DRIVE && !has(outcome.out, RECEIVE_ERROR) && !has(outcome.out, DISK_WAIT)
                   ? nullptr
                   : "a failed poll must end the wait for the USB device silently, with no drive";
    if (struck(outcome, UEVENT_RECEIVE_FAILS))
        return status == STATUS_NO_DRIVE && has(outcome.out, RECEIVE_ERROR) && !has(outcome.out, HEADER_FOUND)
                   ? nullptr
                   : "a failed receive must end the wait for the USB device, with no drive";
    if (overrun(outcome) && !plainError(failing) && has(outcome.out, RECEIVE_ERROR))
        return "an overrun ends a header wait as an error of the listener";
    return nullptr;
}

}  // namespace

const char* listenerViolation(const std::string& command, const std::set<std::string>& failing,
                              const RunOutcome& outcome)
{
    for (const GadgetWait& wait : GADGET_WAITS)
        if (command == wait.command)
            return gadgetViolation(wait, failing, outcome);
    return command == "usbdrive" ? driveViolation(failing, outcome) : nullptr;
}

}  // namespace fuzz
