// SPDX-License-Identifier: MIT
#include "tests/fuzz/support/scripted_board.h"

#include "platform/sys.h"
#include "sim/models/model.h"
#include "unitctl/battery/batteryicon.h"
#include "unitctl/battery/lioncharge.h"
#include "unitctl/bluetooth/btprotocol.h"
#include "unitctl/events/usbwait.h"
#include "util/utilmirel.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/netlink.h>
#include <linux/watchdog.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// exit() comes here (--wrap), to go back to the target while a run is on.
extern "C" {
// NOLINTNEXTLINE(bugprone-reserved-identifier): the linker's name for the real exit
[[noreturn]] void __real_exit(int status);
}

namespace fuzz {
namespace {

// The kind stored with a descriptor decides which stream it reads, which ioctl handler answers and
// which name in the plan makes it fail. Uevent and File have no device model, so they are missing
// from KINDS and nameOf() names them itself.
enum class Kind { Mirelio, Watchdog, I2c, Fb, Keyb, Serial, Uevent, File };

// An open descriptor. Event bytes are not kept here but in run.plan, so two descriptors of the
// same stream kind drain one shared queue.
struct Open {
    Kind kind;
    std::string content;  // File: what is left to read
};

// Descriptors the tool is given; below FD_SETSIZE, clear of real ones.
constexpr int FIRST_FD = 700;
// Virtual time starts at a wall-clock second well after the tick's epoch.
constexpr uint64_t START_US = 1700000000ULL * 1000000;
// Reading the clock costs a little time, so a loop that only watches the
// clock still ends.
constexpr uint64_t CLOCK_READ_US = 10;
// The largest framebuffer a run maps.
constexpr uint32_t MAX_FB_MEMORY = 2u << 20;

// All state of one run. begin() replaces it as a whole; end() drops just the descriptors and
// mappings, so the clock, the struck faults and the written bytes can still be read afterwards.
struct Run {
    bool on = false;
    Plan plan;
    uint64_t nowUs = START_US;
    unsigned calls = 0;
    std::map<int, Open> fds;
    int nextFd = FIRST_FD;
    std::vector<uint8_t> written;
    // Each inner vector owns its bytes on the heap. Growing the outer vector moves the inner ones
    // without moving those bytes, so addresses handed out by mmap() stay valid.
    std::vector<std::vector<uint8_t>> mappings;
    std::vector<std::string> fileBacking;
    std::set<std::string> struck;  // the listener's faults that happened
    int listenerError = 0;         // pending on the listener until taken
};

Run run;
// Set while catchExit() is running its body and null otherwise; stop() may be called only while it
// is set.
jmp_buf* exitJump = nullptr;
int exitStatus = 0;

// Straight to the descriptor: a target may hold the tool's stdio streams.
[[noreturn]] void fault(const char* what)
{
    dprintf(STDERR_FILENO, "scripted board: %s\n", what);
    abort();
}

void count()
{
    // Calls outside a run are not counted. The budget itself is allowed: with 20000, call 20001
    // aborts.
    if (run.on && ++run.calls > CALL_BUDGET)
        fault("the tool spins on its devices");
}

[[noreturn]] void stop(int status);

// A run past its time limit either ends there, as a wait that may last for
// ever is stopped by its caller, or is a fault.
void advance(uint64_t us)
{
    // The clock moves before the check, so after a stopped run elapsedMs() includes the wait that
    // crossed the limit. Reaching the limit exactly is still allowed: with 5000 ms, 5000000 us
    // passes and 5000010 us does not.
    run.nowUs += us;
    if (run.nowUs - START_US <= uint64_t{run.plan.timeLimitMs} * 1000)
        return;
    // Stopping needs a place to jump back to, so outside catchExit() the limit is a fault even
    // when the plan asks for a stop.
    if (!run.plan.limitStops || exitJump == nullptr)
        fault("the tool waits beyond its bound");
    stop(STILL_WAITING);
}

// The widening comes before the multiplication: a due time of 5000000 ms is 5000000000 us, which
// does not fit in 32 bits.
uint64_t dueUs(const Event& event) { return START_US + uint64_t{event.due} * 1000; }

// Only the front event is looked at, so an event that is due earlier but queued behind a later one
// has to wait for it.
bool ready(const std::deque<Event>& stream) { return !stream.empty() && dueUs(stream.front()) <= run.nowUs; }

Open* find(int fd)
{
    auto it = run.fds.find(fd);
    return it == run.fds.end() ? nullptr : &it->second;
}

// How this board answers for each device model of the simulated board; the
// nodes are the models' own.
struct ModelKind {
    const char* model;
    Kind kind;
};
constexpr ModelKind KINDS[] = {
    {"mirelio", Kind::Mirelio}, {"watchdog", Kind::Watchdog}, {"i2c", Kind::I2c},
    {"fb", Kind::Fb},           {"keyb", Kind::Keyb},         {"bt2", Kind::Serial},
};

// The node of a model, as plans name a failing device.
const char* nameOf(Kind kind)
{
    // A model with several nodes goes by its first one, so a plan that names that node makes the
    // device fail through whichever node it was opened.
    for (const ModelKind& entry : KINDS)
        if (entry.kind == kind)
            return sim::findModel(entry.model)->nodes.front();
    return kind == Kind::Uevent ? "uevent" : "file";
}

// The kind of the device at `path`, if a model serves it.
bool nodeKind(const char* path, Kind& kind)
{
    const sim::Model* model = sim::modelAt(path);
    for (const ModelKind& entry : KINDS)
        if (model != nullptr && strcmp(entry.model, model->name) == 0) {
            kind = entry.kind;
            return true;
        }
    return false;
}

bool failing(Kind kind) { return run.plan.failing.count(nameOf(kind)) != 0; }

// True when the plan chose `fault`, which is then noted as struck.
bool strikes(const char* fault)
{
    if (run.plan.failing.count(fault) == 0)
        return false;
    run.struck.insert(fault);
    return true;
}

// The same for a fault that happens once in a run.
bool strikesOnce(const char* fault) { return run.struck.count(fault) == 0 && strikes(fault); }

// Whether `text` is one of the message's NUL-separated strings.
bool hasString(const std::vector<uint8_t>& message, const std::string& text)
{
    // The NUL is built by count because a literal "\0" would convert to an empty string. With one
    // put at both ends, the first and last strings match like the inner ones, and
    // "STATUS=connected" is not found inside "STATUS=connected2".
    const std::string nul(1, '\0');
    std::string strings = nul + std::string(message.begin(), message.end()) + nul;
    return strings.find(nul + text + nul) != std::string::npos;
}

// The gadget driver changes its attribute whether or not anyone hears its
// uevent: a lost one still shows there.
void announceLost(const Event& event)
{
    // Only a message from the kernel, sender 0, reflects a real change of the gadget; one from
    // another sender leaves the attribute as it is.
    if (event.sender != 0)
        return;
    if (hasString(event.bytes, "STATUS=connected"))
        run.plan.files[GADGET_CONNECTED] = "1\n";
    else if (hasString(event.bytes, "STATUS=suspended"))
        run.plan.files[GADGET_CONNECTED] = "0\n";
}

// The queue overflows when the first uevent is due; the kernel drops the
// message that does not fit and keeps an error for the listener.
void overrunWhenDue()
{
    // The order of the tests matters: strikesOnce() marks the fault as used, so asking it before
    // the uevent is due would spend the fault with nothing to lose.
    if (!ready(run.plan.uevents) || !strikesOnce(UEVENT_OVERRUN))
        return;
    announceLost(run.plan.uevents.front());
    run.plan.uevents.pop_front();
    run.listenerError = ENOBUFS;
}

// The listener's pending error, taken once.
int takeListenerError()
{
    // The overrun is brought up to date first, so a receive that was not preceded by a poll still
    // meets the error.
    overrunWhenDue();
    int error = run.listenerError;
    run.listenerError = 0;
    return error;
}

int newFd(Kind kind, std::string content = {})
{
    // Numbers are not reused within a run, so a descriptor kept after close() gets EBADF instead
    // of reaching a device opened later.
    int fd = run.nextFd++;
    run.fds[fd] = Open{kind, std::move(content)};
    return fd;
}

int failWith(int error)
{
    errno = error;
    return -1;
}

// Null means that the kind has no event queue: read() turns that into EINVAL, and the waits skip
// the descriptor.
std::deque<Event>* streamOf(Kind kind)
{
    switch (kind) {
        case Kind::Serial:
            return &run.plan.serial;
        case Kind::Keyb:
            return &run.plan.keys;
        case Kind::Uevent:
            return &run.plan.uevents;
        default:
            return nullptr;
    }
}

short reventsOf(int fd, short events)
{
    const Open* open = find(fd);
    if (open == nullptr)
        return 0;
    // A failing key or uevent device reports an error at once, so a wait on it returns without
    // moving the clock. The serial line is not included: its failure shows in ioctl().
    if ((open->kind == Kind::Keyb || open->kind == Kind::Uevent) && failing(open->kind))
        return POLLERR;
    std::deque<Event>* stream = streamOf(open->kind);
    if (stream == nullptr)
        return 0;
    short error = 0;
    if (open->kind == Kind::Uevent) {
        // This may drop the first uevent and leave an error pending, so it must run before the
        // error and the queue are examined. The error is only reported here; a receive or
        // getsockopt() takes it.
        overrunWhenDue();
        error = run.listenerError != 0 ? POLLERR : 0;
    }
    if (ready(*stream))
        return static_cast<short>(error | (events & POLLIN));
    if (error != 0)
        return error;
    // The hang-up shows once the queue is empty, so scripted bytes are delivered first. POLLIN
    // comes with it because read() then returns 0, the end of the line.
    if (open->kind == Kind::Serial && stream->empty() && run.plan.serialHangsUp)
        return static_cast<short>(POLLIN | POLLHUP);
    return 0;
}

// The earliest moment one of the descriptors gets input, if any.
bool nextDue(const int* fds, size_t n, uint64_t* due)
{
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
        const Open* open = find(fds[i]);
        std::deque<Event>* stream = open != nullptr ? streamOf(open->kind) : nullptr;
        if (stream == nullptr || stream->empty())
            continue;
        uint64_t at = dueUs(stream->front());
        // The first stream found sets *due whatever it held before; later ones can only lower it.
        // When no stream has events, *due is left untouched and the result is false.
        if (!any || at < *due)
            *due = at;
        any = true;
    }
    return any;
}

// Lets virtual time pass until input is due or `timeoutMs` is over
// (negative: no limit).
void waitFor(const int* fds, size_t n, long long timeoutMs)
{
    uint64_t due = 0;
    bool input = nextDue(fds, n, &due);
    if (timeoutMs < 0 && !input)
        fault("the tool waits for ever on devices that stay quiet");
    uint64_t limit = timeoutMs < 0 ? UINT64_MAX : run.nowUs + static_cast<uint64_t>(timeoutMs) * 1000;
    // The earlier of input and time-out wins: with a 100 ms time-out, an event 30 ms away moves
    // the clock 30 ms, and one 300 ms away moves it 100 ms. Without a limit, input is known to
    // exist by now.
    uint64_t until = input ? std::min(due, limit) : limit;
    // Input may already be overdue; without this test the unsigned subtraction would wrap to a
    // huge wait.
    if (until > run.nowUs)
        advance(until - run.nowUs);
}

ssize_t readStream(std::deque<Event>& stream, void* buf, size_t count)
{
    if (!ready(stream))
        return -1;
    Event& event = stream.front();
    size_t n = std::min(count, event.bytes.size());
    memcpy(buf, event.bytes.data(), n);
    // A short read leaves the rest at the front with the same due time, so it can be read at once:
    // 5 bytes read 3 at a time give 3, then 2. One read does not join two events.
    event.bytes.erase(event.bytes.begin(), event.bytes.begin() + static_cast<long>(n));
    if (event.bytes.empty())
        stream.pop_front();
    return static_cast<ssize_t>(n);
}

int mirelio(unsigned long request, unsigned long arg)
{
    if (request == MIRELIOC_POWERSTATUS) {
        uint32_t word = POWER_USB_IN_USE;
        if (!run.plan.powerWords.empty()) {
            word = run.plan.powerWords.front();
            // The last word stays queued and repeats: a plan with 4 and 0 answers 4 once and then
            // 0 from there on. Other requests succeed without using up a word.
            if (run.plan.powerWords.size() > 1)
                run.plan.powerWords.pop_front();
        }
        memcpy(reinterpret_cast<void*>(arg), &word, sizeof word);
    } else if (request == MIRELIOC_DIRECTREAD) {
        auto* access = reinterpret_cast<MirelDirectAccess*>(arg);
        // The register asked for plays no part; each direct read gets the same levels.
        access->value = run.plan.pioLevels;
    }
    return 0;
}

int i2c(unsigned long request, unsigned long arg)
{
    if (request != I2C_RDWR)
        return failWith(EINVAL);
    const auto* data = reinterpret_cast<const i2c_rdwr_ioctl_data*>(arg);
    for (uint32_t m = 0; m < data->nmsgs; ++m) {
        const i2c_msg& message = data->msgs[m];
        // Write messages, such as the one that selects a register, are accepted without effect.
        // Gauge bytes go to read messages in order, across calls: with one byte 0x12 left, a
        // 2-byte read gives 0x12 0xFF.
        if ((message.flags & I2C_M_RD) == 0)
            continue;
        for (uint16_t i = 0; i < message.len; ++i) {
            uint8_t byte = 0xFF;
            if (!run.plan.gauge.empty()) {
                byte = run.plan.gauge.front();
                run.plan.gauge.pop_front();
            }
            message.buf[i] = byte;
        }
    }
    // I2C_RDWR returns the number of messages transferred, not 0.
    return static_cast<int>(data->nmsgs);
}

int framebuffer(unsigned long request, unsigned long arg)
{
    if (request == FBIOGET_FSCREENINFO)
        memcpy(reinterpret_cast<void*>(arg), &run.plan.fix, sizeof run.plan.fix);
    else if (request == FBIOGET_VSCREENINFO)
        memcpy(reinterpret_cast<void*>(arg), &run.plan.var, sizeof run.plan.var);
    else
        return failWith(EINVAL);
    return 0;
}

int serial(unsigned long request, unsigned long arg)
{
    if (request == TIOCSERGETLSR)
        *reinterpret_cast<unsigned*>(arg) = 1;  // transmitter empty
    else if (request == TIOCMGET)
        *reinterpret_cast<int*>(arg) = 0;
    return 0;
}

void resetTool()
{
    // Descriptor numbers start again at FIRST_FD in each run, so one left over in the tool's
    // globals could match a new node of another kind. The screen pointer would refer to a mapping
    // that is gone.
    iMirelDev = -1;
    g_iWDFD = -1;
    iFD = -1;
    _g_fdfb = -1;
    _g_screen = nullptr;
    _g_size = 0;
    batteryMonitorReset();
}

void stop(int status)
{
    // exit() would flush stdout, but the jump bypasses it, so the buffered output is flushed here.
    fflush(stdout);
    // The status travels in a variable because longjmp() cannot deliver 0: setjmp() would return 1
    // instead.
    exitStatus = status;
    longjmp(*exitJump, 1);
}

}  // namespace

void begin(Plan plan)
{
    run = Run{};
    run.plan = std::move(plan);
    // Only the page that the driver reports is there to map.
    run.plan.fix.smem_len = std::min(run.plan.fix.smem_len, MAX_FB_MEMORY);
    resetTool();
    // Switched on last, so that nothing done during the reset counts against the new run's call
    // budget or clock.
    run.on = true;
}

void end()
{
    run.on = false;
    run.fds.clear();
    run.mappings.clear();
}

uint32_t elapsedMs() { return static_cast<uint32_t>((run.nowUs - START_US) / 1000); }

const std::set<std::string>& struck() { return run.struck; }

const Plan& planNow() { return run.plan; }

const std::vector<uint8_t>& serialWritten() { return run.written; }

int catchExit(int (*body)(void*), void* context)
{
    jmp_buf jump;
    // The buffer lives in this frame, so both ways out must clear the pointer or a later exit()
    // would jump into a dead frame. Calls must not nest: the inner one leaves the pointer null for
    // the rest of the outer body.
    exitJump = &jump;
    if (setjmp(jump) != 0) {  // NOLINT(cert-err52-cpp): exit() must come back here
        exitJump = nullptr;
        return exitStatus;
    }
    int result = body(context);
    exitJump = nullptr;
    return result;
}

}  // namespace fuzz

using fuzz::Kind;
using fuzz::run;

namespace sys {

int open(const char* path, int, mode_t)
{
    fuzz::count();
    // Absence goes first, so it hides a model's node as well as a scripted file. A failing node
    // still opens; its failure comes with later requests.
    if (run.plan.absent.count(path) != 0)
        return fuzz::failWith(ENOENT);
    if (Kind kind{}; fuzz::nodeKind(path, kind))
        return fuzz::newFd(kind);
    auto file = run.plan.files.find(path);
    if (file == run.plan.files.end())
        return fuzz::failWith(ENOENT);
    // The descriptor gets a copy of the text, so a later change of the attribute is seen only
    // after opening the file again.
    return fuzz::newFd(Kind::File, file->second);
}

int close(int fd)
{
    fuzz::count();
    const fuzz::Open* open = fuzz::find(fd);
    if (open == nullptr)
        return fuzz::failWith(EBADF);
    // A listener's pending error goes with its socket.
    if (open->kind == Kind::Uevent)
        run.listenerError = 0;
    run.fds.erase(fd);
    return 0;
}

ssize_t read(int fd, void* buf, size_t count)
{
    fuzz::count();
    fuzz::Open* open = fuzz::find(fd);
    if (open == nullptr)
        return fuzz::failWith(EBADF);
    if (open->kind == Kind::File) {
        size_t n = std::min(count, open->content.size());
        memcpy(buf, open->content.data(), n);
        open->content.erase(0, n);
        return static_cast<ssize_t>(n);
    }
    std::deque<fuzz::Event>* stream = fuzz::streamOf(open->kind);
    if (stream == nullptr)
        return fuzz::failWith(EINVAL);
    ssize_t got = fuzz::readStream(*stream, buf, count);
    if (got >= 0)
        return got;
    if (open->kind == Kind::Serial && stream->empty() && run.plan.serialHangsUp)
        return 0;
    // Reads do not block or move the clock; the caller has to wait in poll(), select() or a sleep
    // for the next event to become due.
    return fuzz::failWith(EAGAIN);
}

ssize_t write(int fd, const void* buf, size_t count)
{
    fuzz::count();
    fuzz::Open* open = fuzz::find(fd);
    if (open == nullptr)
        return fuzz::failWith(EBADF);
    if (open->kind == Kind::Serial) {
        const auto* bytes = static_cast<const uint8_t*>(buf);
        run.written.insert(run.written.end(), bytes, bytes + count);
    }
    return static_cast<ssize_t>(count);
}

int ioctl(int fd, unsigned long request, unsigned long arg)
{
    fuzz::count();
    fuzz::Open* open = fuzz::find(fd);
    if (open == nullptr)
        return fuzz::failWith(EBADF);
    // Tested before the dispatch, so a failing device uses up none of its scripted power words or
    // gauge bytes.
    if (fuzz::failing(open->kind))
        return fuzz::failWith(open->kind == Kind::I2c ? EREMOTEIO : EIO);
    switch (open->kind) {
        case Kind::Mirelio:
            return fuzz::mirelio(request, arg);
        case Kind::I2c:
            return fuzz::i2c(request, arg);
        case Kind::Fb:
            return fuzz::framebuffer(request, arg);
        case Kind::Serial:
            return fuzz::serial(request, arg);
        case Kind::Watchdog:
            return 0;
        default:
            return fuzz::failWith(ENOTTY);
    }
}

int poll(struct pollfd* fds, nfds_t nfds, int timeout)
{
    fuzz::count();
    std::vector<int> watched;
    bool listener = false;
    for (nfds_t i = 0; i < nfds; ++i) {
        watched.push_back(fds[i].fd);
        const fuzz::Open* open = fuzz::find(fds[i].fd);
        listener = listener || (open != nullptr && open->kind == Kind::Uevent);
    }
    if (listener && fuzz::strikes(fuzz::UEVENT_POLL_FAILS))
        return fuzz::failWith(ENOMEM);
    // The first pass looks at the present moment. If nothing is ready, the clock moves to the next
    // input or the time-out and the second pass looks again; 0 from that one means the time-out
    // was reached.
    for (int pass = 0; pass < 2; ++pass) {
        int ready = 0;
        for (nfds_t i = 0; i < nfds; ++i) {
            fds[i].revents = fuzz::reventsOf(fds[i].fd, fds[i].events);
            ready += fds[i].revents != 0 ? 1 : 0;
        }
        if (ready > 0 || pass == 1)
            return ready;
        fuzz::waitFor(watched.data(), watched.size(), timeout);
    }
    return 0;
}

int select(int nfds, fd_set* readfds, fd_set*, fd_set*, struct timeval* timeout)
{
    fuzz::count();
    std::vector<int> watched;
    for (int fd = 0; fd < nfds; ++fd)
        if (readfds != nullptr && FD_ISSET(fd, readfds))
            watched.push_back(fd);
    auto readyCount = [&] {
        int ready = 0;
        for (int fd : watched)
            ready += fuzz::reventsOf(fd, POLLIN) != 0 ? 1 : 0;
        return ready;
    };
    int ready = readyCount();
    if (ready == 0) {
        // No timeout becomes -1, a wait without limit. The rest is cut to whole milliseconds: 2 s
        // and 500000 us give 2500, while 500 us alone gives 0.
        long long ms = timeout == nullptr ? -1 : timeout->tv_sec * 1000LL + timeout->tv_usec / 1000;
        uint64_t before = run.nowUs;
        fuzz::waitFor(watched.data(), watched.size(), ms);
        if (timeout != nullptr) {
            // The time left is written back, as Linux does: a 1000 ms wait that ends after 300 ms
            // leaves 0 s and 700000 us.
            long long left = std::max(0LL, ms * 1000 - static_cast<long long>(run.nowUs - before));
            timeout->tv_sec = static_cast<time_t>(left / 1000000);
            timeout->tv_usec = static_cast<suseconds_t>(left % 1000000);
        }
        ready = readyCount();
    }
    if (readfds != nullptr) {
        // The caller's set is both input and result, so it is rebuilt from the copy in watched.
        // Asking reventsOf() again gives the same answers as the count, since it takes no input
        // and the clock has not moved.
        FD_ZERO(readfds);
        for (int fd : watched)
            if (fuzz::reventsOf(fd, POLLIN) != 0)
                FD_SET(fd, readfds);
    }
    return ready;
}

int socket(int domain, int, int)
{
    fuzz::count();
    if (domain != PF_NETLINK || run.plan.absent.count("uevent") != 0)
        return fuzz::failWith(EPERM);
    return fuzz::newFd(Kind::Uevent);
}

int bind(int fd, const struct sockaddr*, socklen_t)
{
    fuzz::count();
    if (fuzz::find(fd) == nullptr)
        return fuzz::failWith(EBADF);
    // The bind has its own name in the plan: a listener that fails as "uevent" still binds, and
    // its errors come from the later calls.
    return run.plan.failing.count("uevent.bind") != 0 ? fuzz::failWith(EADDRINUSE) : 0;
}

ssize_t recvfrom(int fd, void* buf, size_t len, int, struct sockaddr* from, socklen_t* fromlen)
{
    fuzz::count();
    const fuzz::Open* open = fuzz::find(fd);
    if (open == nullptr || open->kind != Kind::Uevent)
        return fuzz::failWith(EBADF);
    if (fuzz::failing(Kind::Uevent))
        return fuzz::failWith(EIO);
    // The kernel gives a pending error before any queued message.
    if (int error = fuzz::takeListenerError(); error != 0)
        return fuzz::failWith(error);
    if (!fuzz::ready(run.plan.uevents))
        return fuzz::failWith(EAGAIN);
    // These faults come after the readiness test, so a receive on an empty queue does not spend
    // them. With both chosen, the first receive of a due uevent gives ENOBUFS, the second ENOMEM
    // and the third the message.
    if (fuzz::strikesOnce(fuzz::UEVENT_RECEIVE_OVERRUN))
        return fuzz::failWith(ENOBUFS);
    if (fuzz::strikesOnce(fuzz::UEVENT_RECEIVE_FAILS))
        return fuzz::failWith(ENOMEM);
    fuzz::Event event = std::move(run.plan.uevents.front());
    run.plan.uevents.pop_front();
    // A message is taken whole, as with a datagram: whatever does not fit in the buffer is lost,
    // unlike the rest of a stream event in readStream().
    size_t n = std::min(len, event.bytes.size());
    memcpy(buf, event.bytes.data(), n);
    if (from != nullptr && fromlen != nullptr) {
        sockaddr_nl sender{};
        sender.nl_family = AF_NETLINK;
        sender.nl_pid = event.sender;
        socklen_t size = std::min<socklen_t>(*fromlen, sizeof sender);
        memcpy(from, &sender, size);
        *fromlen = sizeof sender;
    }
    return static_cast<ssize_t>(n);
}

ssize_t recv(int fd, void* buf, size_t len, int flags) { return recvfrom(fd, buf, len, flags, nullptr, nullptr); }

int setsockopt(int fd, int level, int name, const void*, socklen_t)
{
    fuzz::count();
    const fuzz::Open* open = fuzz::find(fd);
    if (open == nullptr)
        return fuzz::failWith(EBADF);
    // Only the forced size can be refused; the plain SO_RCVBUF and other options succeed, so a
    // caller's fallback works.
    bool forced = open->kind == Kind::Uevent && level == SOL_SOCKET && name == SO_RCVBUFFORCE;
    return forced && fuzz::strikes(fuzz::UEVENT_BUFFER_REFUSED) ? fuzz::failWith(EPERM) : 0;
}

// A failing listener stays failing: its error is not an overrun that taking
// it clears, so the waits end on it. An overrun's error is taken once.
int getsockopt(int fd, int, int, void* value, socklen_t* length)
{
    fuzz::count();
    const fuzz::Open* open = fuzz::find(fd);
    if (open == nullptr)
        return fuzz::failWith(EBADF);
    if (value == nullptr || length == nullptr || *length < sizeof(int))
        return fuzz::failWith(EINVAL);
    int error = 0;
    // The level and option are not looked at: each query is answered as SO_ERROR, and so takes an
    // overrun's pending error.
    if (open->kind == Kind::Uevent)
        error = fuzz::failing(Kind::Uevent) ? EIO : fuzz::takeListenerError();
    memcpy(value, &error, sizeof error);
    *length = sizeof error;
    return 0;
}

void* mmap(void*, size_t len, int, int, int fd, off_t offset)
{
    fuzz::count();
    const fuzz::Open* open = fuzz::find(fd);
    if (open == nullptr || open->kind != Kind::Fb || offset != 0) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    // The driver maps no more than its video memory, rounded to pages.
    size_t page = 4096;
    // Rounds up to whole pages: 38400 bytes become 40960, so a length of 40960 is mapped and 40961
    // is refused. With no video memory the result is 0 and every length is refused.
    size_t memory = (size_t{run.plan.fix.smem_len} + page - 1) / page * page;
    if (len == 0 || len > memory) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    run.mappings.emplace_back(len);
    return run.mappings.back().data();
}

int munmap(void* addr, size_t)
{
    fuzz::count();
    auto& maps = run.mappings;
    // A mapping is found by its start address and released whole; the length is ignored, and an
    // address inside a mapping gives EINVAL.
    auto it = std::find_if(maps.begin(), maps.end(), [addr](const auto& m) { return m.data() == addr; });
    if (it == maps.end())
        return fuzz::failWith(EINVAL);
    maps.erase(it);
    return 0;
}

FILE* fopen(const char* path, const char* mode)
{
    fuzz::count();
    auto file = run.plan.files.find(path);
    if (run.plan.absent.count(path) != 0 || file == run.plan.files.end()) {
        errno = ENOENT;
        return nullptr;
    }
    // fmemopen() may refuse a size of 0, so an empty file is served by /dev/null, which reads as
    // end of file at once.
    if (file->second.empty())
        return ::fopen("/dev/null", mode);
    run.fileBacking.push_back(file->second);
    std::string& backing = run.fileBacking.back();
    return fmemopen(backing.data(), backing.size(), mode[0] == 'r' ? "r" : mode);
}

int tcgetattr(int fd, struct termios* t)
{
    fuzz::count();
    if (fuzz::find(fd) == nullptr)
        return fuzz::failWith(EBADF);
    *t = termios{};
    return 0;
}

int tcsetattr(int fd, int, const struct termios*)
{
    fuzz::count();
    return fuzz::find(fd) != nullptr ? 0 : fuzz::failWith(EBADF);
}

int tcdrain(int fd)
{
    fuzz::count();
    return fuzz::find(fd) != nullptr ? 0 : fuzz::failWith(EBADF);
}

int gettimeofday(struct timeval* tv, void* tz)
{
    if (!run.on)
        return ::gettimeofday(tv, static_cast<struct timezone*>(tz));
    fuzz::count();
    // Each reading costs 10 us and one call of the budget, so 20000 readings cover 200 ms; a loop
    // that watches the clock for longer without sleeping ends in the fault of count().
    fuzz::advance(fuzz::CLOCK_READ_US);
    tv->tv_sec = static_cast<time_t>(run.nowUs / 1000000);
    tv->tv_usec = static_cast<suseconds_t>(run.nowUs % 1000000);
    return 0;
}

int clock_gettime(clockid_t clock, struct timespec* ts)
{
    if (!run.on)
        return ::clock_gettime(clock, ts);
    fuzz::count();
    // The clock id is ignored during a run: monotonic and real time give the same value and both
    // start at START_US.
    fuzz::advance(fuzz::CLOCK_READ_US);
    ts->tv_sec = static_cast<time_t>(run.nowUs / 1000000);
    ts->tv_nsec = static_cast<long>(run.nowUs % 1000000 * 1000);
    return 0;
}

int nanosleep(const struct timespec* req, struct timespec* rem)
{
    if (!run.on)
        return ::nanosleep(req, rem);
    fuzz::count();
    // Nanoseconds are cut to whole microseconds, so 1500 ns count as 1 us. The sleep is not
    // interrupted, so rem stays untouched, but past the time limit the call does not return.
    fuzz::advance(static_cast<uint64_t>(req->tv_sec) * 1000000 + static_cast<uint64_t>(req->tv_nsec) / 1000);
    return 0;
}

int usleep(useconds_t usec)
{
    if (!run.on)
        return ::usleep(usec);
    fuzz::count();
    fuzz::advance(usec);
    return 0;
}

}  // namespace sys

extern "C" {

// NOLINTNEXTLINE(bugprone-reserved-identifier): the linker's name for the wrapper (--wrap=exit)
void __wrap_exit(int status)
{
    // What decides is whether catchExit() is active, not whether a run is on: an exit() between
    // begin() and catchExit() really ends the process.
    if (fuzz::exitJump == nullptr)
        __real_exit(status);
    fuzz::stop(status);
}

}  // extern "C"
