// SPDX-License-Identifier: MIT
// Simulated backend of the OS door: paths of the board's device nodes go to
// device models, sysfs and procfs to the board directory, all else to libc
// (the clock and the sleeps are in clock.cpp).
#include "platform/sys.h"
#include "sim/clock.h"
#include "sim/device.h"
#include "sim/models/model.h"
#include "sim/models/uevent.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

namespace {

std::mutex tableLock;

std::map<int, std::unique_ptr<Device>>& openModels()
{
    static std::map<int, std::unique_ptr<Device>> table;
    return table;
}

Device* modelOf(int fd)
{
    std::lock_guard<std::mutex> guard(tableLock);
    auto it = openModels().find(fd);
    return it == openModels().end() ? nullptr : it->second.get();
}

// Serves descriptor `fd` (when the open gave one) by `model` until it closes.
int adopt(int fd, std::unique_ptr<Device> model)
{
    if (fd >= 0 && model) {
        std::lock_guard<std::mutex> guard(tableLock);
        openModels()[fd] = std::move(model);
    }
    return fd;
}

// The board of this process. Without one the tool stops at its first device
// access, as a fatal set-up failure: answering as if hardware were there
// would mislead the script that runs it.
Board& liveBoard()
{
    Board& board = Board::current();
    if (!board.ready()) {
        (void)fprintf(stderr, "%s: %s\n", program_invocation_short_name, board.missing().c_str());
        exit(248);
    }
    return board;
}

bool onBoard(const char* path)
{
    std::string p(path);
    return p.rfind("/dev/", 0) == 0 || p.rfind("/sys/", 0) == 0 || p.rfind("/proc/", 0) == 0;
}

}  // namespace

// Where a plain node of the board lies on the development machine.
std::string hostPath(const char* path) { return onBoard(path) ? Board::current().path(path) : std::string(path); }

}  // namespace sim

namespace sys {

using sim::Board;

int open(const char* path, int flags, mode_t mode)
{
    Board& board = sim::liveBoard();
    if (sim::onBoard(path) && sim::isAbsent(board, path))
        return sim::failWith(ENOENT);
    const sim::Model* served = sim::modelAt(path);
    if (served == nullptr)
        return ::open(sim::hostPath(path).c_str(), flags, mode);
    std::unique_ptr<sim::Device> model;
    int fd = served->open(board, flags, model);
    return sim::adopt(fd, std::move(model));
}

int close(int fd)
{
    std::unique_ptr<sim::Device> model;
    {
        std::lock_guard<std::mutex> guard(sim::tableLock);
        auto it = sim::openModels().find(fd);
        if (it != sim::openModels().end()) {
            model = std::move(it->second);
            sim::openModels().erase(it);
        }
    }
    if (model)
        model->closed();
    return ::close(fd);
}

ssize_t read(int fd, void* buf, size_t count)
{
    sim::Device* model = sim::modelOf(fd);
    return model ? model->read(fd, buf, count) : ::read(fd, buf, count);
}

ssize_t write(int fd, const void* buf, size_t count)
{
    sim::Device* model = sim::modelOf(fd);
    return model ? model->write(fd, buf, count) : ::write(fd, buf, count);
}

int ioctl(int fd, unsigned long request, unsigned long arg)
{
    sim::Device* model = sim::modelOf(fd);
    return model ? model->ioctl(fd, request, arg) : ::ioctl(fd, request, arg);
}

namespace {

constexpr int64_t US_PER_MS = 1000;
constexpr int64_t NEVER = INT64_MAX;

// The models' own poll bits for `fds` (into `added`), and the nearest time
// at which one of them has more to report (NEVER: none). True when some
// model has a bit now.
bool modelEvents(const struct pollfd* fds, nfds_t nfds, std::vector<short>& added, int64_t& due)
{
    bool pending = false;
    due = NEVER;
    for (nfds_t i = 0; i < nfds; ++i) {
        sim::Device* model = sim::modelOf(fds[i].fd);
        added[i] = model ? model->pollEvents() : short{0};
        pending = pending || added[i] != 0;
        int64_t at = model ? model->dueUs() : -1;
        if (at >= 0 && at < due)
            due = at;
    }
    return pending;
}

int merged(struct pollfd* fds, nfds_t nfds, const std::vector<short>& added, int ready)
{
    for (nfds_t i = 0; ready >= 0 && i < nfds; ++i) {
        if (added[i] != 0 && fds[i].revents == 0)
            ++ready;
        fds[i].revents = static_cast<short>(fds[i].revents | added[i]);
    }
    return ready;
}

}  // namespace

// A model's events come due at their time (a scheduled key code) even
// while the poll sleeps: the sleep is cut there and the models asked
// again. In virtual time a sleep with nothing ready moves the clock on.
// With log.poll set, every poll that times out is recorded ("poll timeout
// 100"), so that tests count idle ticks instead of timing them.
int poll(struct pollfd* fds, nfds_t nfds, int timeout)
{
    std::vector<short> added(nfds, 0);
    int64_t end = timeout < 0 ? NEVER : sim::toolClockUs() + timeout * US_PER_MS;
    for (;;) {
        int64_t due = NEVER;
        bool pending = modelEvents(fds, nfds, added, due);
        int64_t now = sim::toolClockUs();
        int64_t until = std::min(end, due);
        if (pending || until <= now) {
            int ready = merged(fds, nfds, added, ::poll(fds, nfds, 0));
            if (ready == 0 && timeout > 0 && Board::current().read().flag("log.poll"))
                Board::current().log("poll", sim::format("timeout %d", timeout));
            return ready;
        }
        int ready = 0;
        if (sim::virtualTime() && until != NEVER) {
            ready = ::poll(fds, nfds, 0);
            if (ready == 0)
                sim::advanceVirtual(until - now);
        } else {
            int wait = until == NEVER ? -1 : static_cast<int>((until - now + US_PER_MS - 1) / US_PER_MS);
            ready = ::poll(fds, nfds, wait);
        }
        if (ready != 0)
            return merged(fds, nfds, added, ready);
    }
}

int socket(int domain, int type, int protocol)
{
    if (domain != PF_NETLINK)
        return ::socket(domain, type, protocol);
    // The board's kernel offers its uevent family and nothing else.
    if (protocol != NETLINK_KOBJECT_UEVENT)
        return sim::failWith(EPROTONOSUPPORT);
    std::unique_ptr<sim::Device> model;
    int fd = sim::openUeventSocket(sim::liveBoard(), type, model);
    return sim::adopt(fd, std::move(model));
}

int bind(int fd, const struct sockaddr* addr, socklen_t len)
{
    sim::Device* model = sim::modelOf(fd);
    return model ? model->bind(fd, addr, len) : ::bind(fd, addr, len);
}

ssize_t recv(int fd, void* buf, size_t len, int flags) { return recvfrom(fd, buf, len, flags, nullptr, nullptr); }

ssize_t recvfrom(int fd, void* buf, size_t len, int flags, struct sockaddr* from, socklen_t* fromlen)
{
    sim::Device* model = sim::modelOf(fd);
    return model ? model->recvfrom(fd, buf, len, flags, from, fromlen) : ::recvfrom(fd, buf, len, flags, from, fromlen);
}
int setsockopt(int fd, int level, int name, const void* value, socklen_t length)
{
    sim::Device* model = sim::modelOf(fd);
    return model ? model->setsockopt(fd, level, name, value, length) : ::setsockopt(fd, level, name, value, length);
}
int getsockopt(int fd, int level, int name, void* value, socklen_t* length)
{
    sim::Device* model = sim::modelOf(fd);
    return model ? model->getsockopt(fd, level, name, value, length) : ::getsockopt(fd, level, name, value, length);
}
void* mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset)
{
    sim::Device* model = sim::modelOf(fd);
    if (model != nullptr && !model->mappable(len, offset)) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    return ::mmap(addr, len, prot, flags, fd, offset);
}
int munmap(void* addr, size_t len) { return ::munmap(addr, len); }

FILE* fopen(const char* path, const char* mode)
{
    if (sim::onBoard(path) && sim::isAbsent(sim::liveBoard(), path)) {
        errno = ENOENT;
        return nullptr;
    }
    return ::fopen(sim::hostPath(path).c_str(), mode);
}

int tcgetattr(int fd, struct termios* t) { return ::tcgetattr(fd, t); }
int tcsetattr(int fd, int action, const struct termios* t) { return ::tcsetattr(fd, action, t); }
int tcdrain(int fd) { return ::tcdrain(fd); }

}  // namespace sys
