// SPDX-License-Identifier: MIT
#include "sim/models/mirelio.h"

#include "sim/logtext.h"
#include "sim/models/bt2module.h"
#include "sim/models/model.h"
#include "util/utilmirel.h"

#include <array>
#include <cerrno>
#include <utility>

namespace sim {

namespace {

// One request the driver knows. The name is more than a label: it starts the log line, ends the
// "fail.mirelio." key and is what decode compares, so a renamed entry must be renamed there too.
struct Request {
    uint32_t code;
    const char* name;
};

// A request missing here is refused with ENOTTY before serve sees it. A new entry also needs a
// case in serve and, if it uses caller memory, one in recordSize.
constexpr Request REQUESTS[] = {
    {MIRELIOC_SETLED, "SETLED"},
    {MIRELIOC_GETLED, "GETLED"},
    {MIRELIOC_GETSWITCH, "GETSWITCH"},
    {MIRELIOC_DIRECTREAD, "DIRECTREAD"},
    {MIRELIOC_DIRECTWRITE, "DIRECTWRITE"},
    {MIRELIOC_MODULEPOWER, "MODULEPOWER"},
    {MIRELIOC_MODULERESET, "MODULERESET"},
    {MIRELIOC_BATTERY, "BATTERY"},
    {MIRELIOC_POWERSTATUS, "POWERSTATUS"},
    {MIRELIOC_SETRELAY, "SETRELAY"},
    {MIRELIOC_BATTERYCHARGE, "BATTERYCHARGE"},
    {MIRELIOC_BATTERYADC, "BATTERYADC"},
    {MIRELIOC_USBMODE, "USBMODE"},
};

// Every request can be refused ("fail.mirelio.NAME"), as a driver refuses
// one with EIO.
template <size_t... I>
constexpr std::array<Fault, sizeof...(I)> requestFaults(std::index_sequence<I...>)
{
    // Expands to one Fault per entry of REQUESTS at compile time, so the fault list cannot fall
    // out of step with the table.
    return {Fault{REQUESTS[I].name, "the board I/O request fails (EIO)"}...};
}
constexpr auto FAULTS = requestFaults(std::make_index_sequence<std::size(REQUESTS)>());

struct Controller {
    const char* name;
    uint32_t base;
};
constexpr Controller PIO_CONTROLLERS[] = {
    {"PIOA", PIOA_BASE}, {"PIOB", PIOB_BASE}, {"PIOC", PIOC_BASE}, {"PIOD", PIOD_BASE}};

// A null result means an unknown request, which ioctl logs by its number.
const char* requestName(unsigned long code)
{
    for (const Request& r : REQUESTS)
        if (r.code == code)
            return r.name;
    return nullptr;
}

// Gives 0xFF for width 1 and 0xFFFF for width 2. Width 4 is handled apart because shifting a
// 32-bit value by 32 bits is undefined.
uint32_t widthMask(uint32_t width) { return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }

// The PIO controller whose registers hold `address`, or none.
const Controller* pioController(uint32_t address)
{
    // The subtraction is unsigned, so an address below the base wraps to a huge number and one
    // comparison checks both ends of the 0x200-byte window.
    for (const Controller& controller : PIO_CONTROLLERS)
        if (address - controller.base < 0x200)
            return &controller;
    return nullptr;
}

// Sets `base` and `offset` only when it returns true; callers test the result first.
bool pioRegister(uint32_t address, uint32_t& base, uint32_t& offset)
{
    const Controller* controller = pioController(address);
    if (controller == nullptr)
        return false;
    base = controller->base;
    offset = address - base;
    return true;
}

std::string registerKey(uint32_t address) { return format("mirelio.reg.%08x", address); }

// Register writes: PIO set/clear registers drive the outputs, any other
// address simply keeps the value written.
void directWrite(State& state, uint32_t address, uint32_t value)
{
    uint32_t base = 0;
    uint32_t offset = 0;
    if (pioRegister(address, base, offset) && (offset == PIO_SODR || offset == PIO_CODR)) {
        // Only the bits set in `value` change. With outputs 0x20000000, writing 0x1 to the set
        // register gives 0x20000001; writing 0x20000000 to the clear register then leaves 0x1. The
        // new outputs are stored before bt2FollowPins runs, because it has only the state to go
        // by.
        uint32_t out = state.get(pioOutKey(base));
        state.setHex(pioOutKey(base), offset == PIO_SODR ? out | value : out & ~value);
        if (base == PIOB_BASE)
            bt2FollowPins(state);  // the BT2 module watches its PIO2 on this controller
        return;
    }
    state.setHex(registerKey(address), value);
}

uint32_t directRead(const State& state, uint32_t address)
{
    uint32_t base = 0;
    uint32_t offset = 0;
    // The level register is computed from the pins, so a value written to its address is stored
    // but does not show up here. Any other address, the set and clear registers included, is
    // looked up under its plain register key.
    if (pioRegister(address, base, offset) && offset == PIO_PDSR)
        return pioLevels(state, base);
    return state.get(registerKey(address));
}

class Mirelio : public Device {
public:
    explicit Mirelio(const Board& board) : board_(board) {}

    // Looks up the name, serves the request inside one state update and logs the result. serve
    // appends arguments and values to `text` as it goes, so the log line of a failed request still
    // tells what was asked.
    int ioctl(int, unsigned long request, unsigned long arg) override
    {
        const char* name = requestName(request);
        if (name == nullptr) {
            board_.log("mirelio", format("ioctl 0x%08lx -> -1", request));
            return failWith(ENOTTY);
        }
        std::string text = name;
        int result = 0;
        int error = 0;
        board_.update([&](State& state) {
            if (!state.flag(std::string("fail.mirelio.") + name)) {
                result = serve(state, static_cast<uint32_t>(request), arg, text);
                // Taken right after serve, before the end of the update or the logging can change
                // errno. It means something only when `result` is not 0, and the last line sets it
                // again for the caller.
                error = errno;
                return;
            }
            // A refused request is still decoded for the log, but on copies:
            // neither the board nor the caller's memory changes.
            State scratch = state;
            // Must be at least as large as the largest size that recordSize returns.
            uint8_t record[12] = {};
            size_t size = recordSize(static_cast<uint32_t>(request));
            if (size > 0)
                memcpy(record, userPointer(arg), size);
            // A request with a record gets the address of the local copy in place of `arg`; a
            // value form gets `arg` itself. The return value is dropped, because a refused request
            // reports EIO even if its arguments are invalid too.
            serve(scratch, static_cast<uint32_t>(request), size > 0 ? reinterpret_cast<unsigned long>(record) : arg,
                  text);
            result = failWith(EIO);
            error = EIO;
        });
        board_.log("mirelio", text + (result == 0 ? " -> 0" : " -> -1"));
        return result == 0 ? 0 : failWith(error);
    }

private:
    // Bytes of caller memory a request reads or writes; 0 for value forms.
    static size_t recordSize(uint32_t request)
    {
        // These sizes must cover all that serve touches for the request, since a refused request
        // runs on a copy of just this many bytes.
        switch (request) {
            case MIRELIOC_DIRECTWRITE:
            case MIRELIOC_DIRECTREAD:
                return sizeof(MirelDirectAccess);
            case MIRELIOC_MODULEPOWER:
            case MIRELIOC_MODULERESET:
                return sizeof(MirelModuleControl);
            case MIRELIOC_POWERSTATUS:
            case MIRELIOC_GETLED:
            case MIRELIOC_GETSWITCH:
            case MIRELIOC_BATTERYCHARGE:
            case MIRELIOC_BATTERYADC:
                return 4;
            default:
                return 0;
        }
    }

    static int serve(State& state, uint32_t request, unsigned long arg, std::string& text)
    {
        // For value forms such as USBMODE this is no real pointer; only the cases with a record
        // may dereference it.
        auto* user = static_cast<uint8_t*>(userPointer(arg));
        switch (request) {
            case MIRELIOC_DIRECTWRITE:
            case MIRELIOC_DIRECTREAD:
                return access(state, request, user, text);
            case MIRELIOC_MODULEPOWER:
            case MIRELIOC_MODULERESET: {
                // The module number is byte 0 and the value is bytes 4 to 7; the bytes between are
                // ignored.
                uint32_t module = user[0];
                auto value = static_cast<int32_t>(le32(user + 4));
                text += format(" module=%u value=%d", module, value);
                // Both requests share the record and differ only in the key: power for module 11
                // goes to "mirelio.module.11.power".
                state.set(format("mirelio.module.%u.%s", module, request == MIRELIOC_MODULEPOWER ? "power" : "reset"),
                          static_cast<uint32_t>(value));
                return 0;
            }
            case MIRELIOC_POWERSTATUS:
                return store(state.get("mirelio.power_status"), user, text);
            case MIRELIOC_GETLED:
                return store(state.get("mirelio.led"), user, text);
            case MIRELIOC_GETSWITCH:
                return store(state.get("mirelio.switch"), user, text);
            case MIRELIOC_BATTERYCHARGE:
                return store(state.get("mirelio.battery_charge"), user, text);
            case MIRELIOC_BATTERYADC:
                return store(state.get("mirelio.battery_adc"), user, text);
            case MIRELIOC_USBMODE:
                // Added to the log text before the check, so a refused mode is still visible in
                // the log. The state keeps its former mode then.
                text += format(" %lu", arg);
                if (arg != MIREL_USB_DEVICE && arg != MIREL_USB_HOST)
                    return failWith(EINVAL);
                state.set("mirelio.usb_mode", static_cast<uint32_t>(arg));
                return 0;
            case MIRELIOC_BATTERY:
                text += format(" 0x%02lx", arg);
                state.setHex("mirelio.charger", static_cast<uint32_t>(arg));
                return 0;
            case MIRELIOC_SETLED:
                text += format(" %lu", arg);
                state.set("mirelio.led", static_cast<uint32_t>(arg));
                return 0;
            case MIRELIOC_SETRELAY:
                text += format(" %lu", arg);
                state.set("mirelio.relay", static_cast<uint32_t>(arg));
                return 0;
            default:
                // Not reached while each entry of REQUESTS has its case above, as ioctl turns away
                // unknown codes.
                return failWith(ENOTTY);
        }
    }

    // Common end of the requests that read one 32-bit word: the caller must supply four bytes. It
    // does not fail.
    static int store(uint32_t value, uint8_t* user, std::string& text)
    {
        putLe32(user, value);
        text += format(" 0x%08x", value);
        return 0;
    }

    // The record holds the address in bytes 0 to 3, the value in bytes 4 to 7 and the width in
    // byte 8. A read fills in only the value.
    static int access(State& state, uint32_t request, uint8_t* record, std::string& text)
    {
        uint32_t address = le32(record);
        uint32_t width = record[8];
        if (request == MIRELIOC_DIRECTWRITE) {
            uint32_t value = le32(record + 4);
            // The log shows the value as passed in, while the register gets it cut to the width:
            // 0x1234 with width 1 is logged as 0x00001234 and written as 0x34.
            text += format(" address=0x%08x value=0x%08x width=%u", address, value, width);
            if (width != 1 && width != 2 && width != 4)
                return failWith(EINVAL);
            directWrite(state, address, value & widthMask(width));
            return 0;
        }
        text += format(" address=0x%08x width=%u", address, width);
        if (width != 1 && width != 2 && width != 4)
            return failWith(EINVAL);
        // The whole stored word is fetched and then cut: 0xAABBCCDD reads as 0xCCDD with width 2.
        // With mirelio.read_high set, all four bytes are returned whatever the width.
        uint32_t value = directRead(state, address);
        // Fault switch: a driver that leaves the bytes above the width set.
        if (!state.flag("mirelio.read_high"))
            value &= widthMask(width);
        putLe32(record + 4, value);
        text += format(" value=0x%08x", value);
        return 0;
    }

    const Board& board_;
};

}  // namespace

// Outputs and outside levels have separate keys, so a write by the SoC side cannot overwrite what
// a module drives, and the other way round.
std::string pioOutKey(uint32_t base) { return format("mirelio.pio.%08x.out", base); }
std::string pioInKey(uint32_t base) { return format("mirelio.pio.%08x.in", base); }

// A pin is high when either side drives it high. Clearing an output therefore does not make the
// pin read low while its bit in the ".in" key is set. The I2C line selector uses these levels too.
uint32_t pioLevels(const State& state, uint32_t base) { return state.get(pioOutKey(base)) | state.get(pioInKey(base)); }

int openMirelio(const Board& board, int flags, std::unique_ptr<Device>& model)
{
    return openRequestNode<Mirelio>(board, flags, model);
}

namespace {

// "PIOB set" for the registers that the tools use, else the address.
std::string pioRegisterName(uint32_t address)
{
    const Controller* controller = pioController(address);
    if (controller == nullptr)
        return format("register 0x%08x", address);
    uint32_t offset = address - controller->base;
    const char* what = offset == PIO_SODR ? "set" : offset == PIO_CODR ? "clear" : offset == PIO_PDSR ? "levels" : "";
    // An empty `what` stands for a register without a name here, shown as controller and offset,
    // such as "PIOA+0x010". Three digits are enough because the offset is below 0x200.
    return *what != '\0' ? format("%s %s", controller->name, what) : format("%s+0x%03x", controller->name, offset);
}

// "DIRECTWRITE address=0xfffff634 value=0x20000000 width=4 -> 0" reads
// "PIOB set <- 0x20000000".
std::string decode(const std::string& text)
{
    std::string body;
    std::string failed = logOutcome(text, body);
    std::vector<std::string> w = logWords(body);
    // Refers into `w` or `body`, so both must stay unchanged while `name` is in use.
    const std::string& name = w.empty() ? body : w[0];
    // The default: a request that matches no case below, such as SETLED or the power of another
    // module, is shown as it was logged.
    std::string what = body;
    if (name == "DIRECTWRITE")
        what = format("%s <- 0x%08x", pioRegisterName(logField(body, "address")).c_str(), logField(body, "value"));
    else if (name == "DIRECTREAD")
        what = format("%s -> 0x%08x", pioRegisterName(logField(body, "address")).c_str(), logField(body, "value"));
    else if (name == "MODULEPOWER" && logField(body, "module") == USB_PORT_MODULE)
        what = std::string("USB port power ") + (logField(body, "value") != 0 ? "on" : "off");
    else if (name == "USBMODE" && w.size() == 2)
        what = "USB line to " + std::string(w[1] == "1" ? "device" : w[1] == "2" ? "host" : w[1]) + " mode";
    else if (name == "BATTERY" && w.size() == 2)
        what = "charger mask " + w[1];
    else if (name == "POWERSTATUS" && w.size() == 2)
        what = "power status -> " + w[1];
    // The outcome is added to whichever reading was chosen, so a failure stays visible in the
    // decoded form.
    return what + failed;
}

constexpr const char* NODES[] = {"/dev/mirelio"};

// Names are given without the "mirelio." prefix that the code puts in front. N and AAAAAAAA stand
// for a decimal module number and an eight-digit hex address, as the format strings above write
// them.
constexpr StateKey KEYS[] = {
    {"power_status", "the power status word (bits 0-1 charge state, bit 2 USB line in use)"},
    {"usb_mode", "the USB line's mode: 1 device, 2 host"},
    {"charger", "the charger mask last set"},
    {"battery_charge", "what the charge request reads"},
    {"battery_adc", "what the battery ADC request reads"},
    {"led", "the LEDs"},
    {"switch", "what the switch request reads"},
    {"relay", "the relay"},
    {"module.N.power", "module N's power (11: the USB host port)"},
    {"module.N.reset", "module N's reset line"},
    {"pio.AAAAAAAA.out", "outputs of the PIO controller at AAAAAAAA that the SoC drives"},
    {"pio.AAAAAAAA.in", "levels of its pins driven from outside (a module's pin)"},
    {"reg.AAAAAAAA", "any other register, as last written"},
    {"read_high", "1: register reads leave the bytes above the width set"},
};

}  // namespace

extern const Model mirelioModel = {
    .name = "mirelio",
    .help = "board I/O: PIO registers, USB line, module power, charger, power status",
    .nodes = NODES,
    .open = openMirelio,
    .faults = FAULTS,
    .keys = KEYS,
    .decode = decode,
};

}  // namespace sim
