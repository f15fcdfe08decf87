// SPDX-License-Identifier: MIT
#include "sim/models/uevent.h"

#include "sim/models/model.h"

#include <dirent.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <fstream>

namespace sim {

namespace {

// Emulates the kernel's uevent broadcasts with AF_UNIX datagram sockets, whose files in one board
// directory serve as the table of port ids. Binding turns a netlink address into such a file, a
// broadcast walks the directory and sends to each group member, and a receive turns the sender's
// file name back into a port id. Faults and pending errors sit in the board state, so a listener
// looks there before it touches its real queue. A bound file has to be unlinked by whoever bound
// it; leftovers are cleared when a later probe or send is refused.
constexpr uint32_t UEVENT_GROUP = 1;
constexpr size_t NETLINK_ADDRESS_SIZE = 12;  // family, pad, port id, groups
constexpr const char* PENDING_ERROR = "uevent.error";
constexpr const char* RECEIVE_ERROR = "uevent.recv_error";
constexpr const char* GADGET_ATTRIBUTE = "/sys/devices/platform/at91_udc/gadget/connected";

std::string listenerDir(const Board& board) { return board.path("uevent"); }

// The leading dot is the whole record of group membership: port 812 is "812" as a member and
// ".812" otherwise, and broadcastUevent passes over dotted names.
std::string portPath(const Board& board, uint32_t portId, bool inGroup)
{
    return listenerDir(board) + (inGroup ? "/" : "/.") + std::to_string(portId);
}

// The path must fit with its closing NUL, so with the 108 bytes of Linux's sun_path, 107
// characters pass and 108 are refused. `length` counts that NUL too.
bool unixAddress(const std::string& path, sockaddr_un& address, socklen_t& length)
{
    if (path.size() >= sizeof address.sun_path)
        return false;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

// True when a socket is bound at `path`. The file of a socket whose process
// ended is removed, as the kernel frees the port of a process that exits.
bool portTaken(const std::string& path)
{
    sockaddr_un address;
    socklen_t length = 0;
    if (!unixAddress(path, address, length))
        return false;
    // Connecting a datagram socket sends nothing, so a live listener does not notice the probe.
    int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    bool live = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    // Saved at once, because close may change errno before it is examined.
    int error = errno;
    ::close(probe);
    // Only a refused connection shows that the file has no socket behind it. After other errors,
    // such as a missing file or denied access, nothing is removed.
    if (!live && error == ECONNREFUSED)
        ::unlink(path.c_str());
    return live;
}

// Gives the socket its port id and hands the file's path back in `bound`. That is set on success
// alone, so a caller with an empty path has nothing to unlink.
int bindPort(const Board& board, int fd, uint32_t portId, bool inGroup, std::string& bound)
{
    // The result is not needed: the directory usually exists already, and if it could not be made,
    // the bind below fails and reports it.
    mkdir(listenerDir(board).c_str(), 0755);
    // Both spellings are probed, since a port id is unique whether or not its holder joined the
    // group.
    if (portTaken(portPath(board, portId, true)) || portTaken(portPath(board, portId, false)))
        return failWith(EADDRINUSE);
    std::string path = portPath(board, portId, inGroup);
    sockaddr_un address;
    socklen_t length = 0;
    if (!unixAddress(path, address, length))
        return failWith(ENAMETOOLONG);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
        return -1;
    bound = path;
    return 0;
}

// Port id of the sender of a received datagram: an unnamed sender is the kernel.
uint32_t senderPort(const sockaddr_un& address, socklen_t length)
{
    // An unnamed sender's address holds just the family, which leaves a path length of 0. The test
    // also keeps the subtraction from wrapping around.
    size_t pathLength = length > offsetof(sockaddr_un, sun_path) ? length - offsetof(sockaddr_un, sun_path) : 0;
    if (pathLength == 0 || address.sun_path[0] == '\0')
        return 0;
    // strnlen bounds the read, as the path need not end in a NUL within the reported length.
    std::string path(address.sun_path, strnlen(address.sun_path, pathLength));
    std::string name = path.substr(path.rfind('/') + 1);
    if (!name.empty() && name.front() == '.')
        name.erase(0, 1);
    char* end = nullptr;
    unsigned long port = strtoul(name.c_str(), &end, 10);
    // A path ending in "/.812" gives 812. A name that is not a plain number gives UINT32_MAX
    // rather than 0, so a stray socket is not taken for the kernel.
    return !name.empty() && *end == '\0' && port <= UINT32_MAX ? static_cast<uint32_t>(port) : UINT32_MAX;
}

class UeventSocket : public Device {
public:
    explicit UeventSocket(const Board& board) : board_(board) {}

    int bind(int fd, const sockaddr* addr, socklen_t len) override
    {
        if (addr == nullptr || len < NETLINK_ADDRESS_SIZE)
            return failWith(EINVAL);
        // The record in the byte order of the machine, as the kernel reads it.
        uint16_t family = 0;
        uint32_t portId = 0;
        uint32_t groups = 0;
        memcpy(&family, reinterpret_cast<const uint8_t*>(addr), sizeof family);
        memcpy(&portId, reinterpret_cast<const uint8_t*>(addr) + 4, sizeof portId);
        memcpy(&groups, reinterpret_cast<const uint8_t*>(addr) + 8, sizeof groups);
        int result = 0;
        // A non-empty bound_ means this socket already has its port, so a second bind is refused.
        if (family != AF_NETLINK || !bound_.empty())
            result = failWith(EINVAL);
        else if (board_.read().flag("fail.uevent.BIND"))
            result = failWith(EPERM);
        else
            result = bindPort(board_, fd, portId == 0 ? static_cast<uint32_t>(getpid()) : portId,
                              (groups & UEVENT_GROUP) != 0, bound_);
        // The log and the gadget write may change errno, so the bind's own error is kept here and
        // put back before returning.
        int error = errno;
        board_.log("uevent", format("bind port=%u groups=0x%x -> %d", portId, groups, result));
        if (result == 0)
            raceTheBind();
        errno = error;
        return result;
    }

    // The kernel takes a pending error before any queued message.
    ssize_t recvfrom(int fd, void* buf, size_t len, int flags, sockaddr* from, socklen_t* fromlen) override
    {
        if (int error = takeError("receive"); error != 0)
            return failWith(error);
        if (State state = board_.read(); state.flag("fail.uevent.RECV")) {
            int error = static_cast<int>(state.get(RECEIVE_ERROR, ENOBUFS));
            char dropped = 0;
            // Reading one byte takes the whole datagram off the queue, because the rest of a
            // datagram is discarded. MSG_DONTWAIT keeps an empty queue from blocking; the receive
            // fails either way.
            ssize_t gone = ::recv(fd, &dropped, 1, flags | MSG_DONTWAIT);
            std::string what = error == ENOBUFS ? "ENOBUFS" : format("error %d", error);
            board_.log("uevent", (gone >= 0 ? "receive dropped -> " : "receive -> ") + what);
            return failWith(error);
        }
        sockaddr_un sender;
        socklen_t senderLength = sizeof sender;
        ssize_t got = ::recvfrom(fd, buf, len, flags, reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (got >= 0 && from != nullptr && fromlen != nullptr) {
            uint8_t address[NETLINK_ADDRESS_SIZE] = {};
            uint16_t family = AF_NETLINK;
            uint32_t portId = senderPort(sender, senderLength);
            uint32_t group = UEVENT_GROUP;
            memcpy(address, &family, sizeof family);
            memcpy(address + 4, &portId, sizeof portId);
            memcpy(address + 8, &group, sizeof group);
            // Copies no more than the caller has room for, yet reports the full 12 bytes, so a
            // caller can tell that its address was cut short.
            memcpy(from, address, std::min<size_t>(*fromlen, sizeof address));
            *fromlen = sizeof address;
        }
        return got;
    }

    // The receive buffer is noted, not applied: the board's tool runs as root,
    // so the forced size is granted unless fail.uevent.RCVBUFFORCE says no.
    int setsockopt(int fd, int level, int name, const void* value, socklen_t length) override
    {
        // Other options, and sizes not passed as an int, go to the real socket. Past this test,
        // `value` can be read as one int.
        if (level != SOL_SOCKET || (name != SO_RCVBUF && name != SO_RCVBUFFORCE) || length != sizeof(int))
            return ::setsockopt(fd, level, name, value, length);
        const char* option = name == SO_RCVBUF ? "SO_RCVBUF" : "SO_RCVBUFFORCE";
        int result = 0;
        if (name == SO_RCVBUFFORCE && board_.read().flag("fail.uevent.RCVBUFFORCE"))
            result = failWith(EPERM);
        int size = 0;
        memcpy(&size, value, sizeof size);
        board_.log("uevent", format("%s %d -> %d", option, size, result));
        if (result != 0)
            errno = EPERM;
        return result;
    }

    int getsockopt(int fd, int level, int name, void* value, socklen_t* length) override
    {
        if (level != SOL_SOCKET || name != SO_ERROR || length == nullptr || *length < sizeof(int))
            return ::getsockopt(fd, level, name, value, length);
        // Answered from the board state, not from the AF_UNIX socket beneath. The call itself
        // succeeds, with 0 in `value` when nothing is pending.
        int error = takeError("SO_ERROR");
        memcpy(value, &error, sizeof error);
        *length = sizeof error;
        return 0;
    }

    // Looks without taking, so repeated polls keep reporting POLLERR. sys::poll merges this into
    // revents and does not wait while it is set.
    short pollEvents() override { return board_.read().get(PENDING_ERROR) != 0 ? POLLERR : 0; }

    // Runs before the descriptor is closed and frees the port id for the next bind. A socket that
    // was not bound leaves no file and no log line.
    void closed() override
    {
        if (bound_.empty())
            return;
        ::unlink(bound_.c_str());
        board_.log("uevent", "close " + bound_.substr(bound_.rfind('/') + 1));
    }

private:
    // uevent.error: the error that the socket has pending (ENOBUFS after an
    // overrun), taken once by a receive or by SO_ERROR, as the kernel does.
    int takeError(const char* how) const
    {
        int error = 0;
        // Reading and erasing share one update, so the error is not handed out twice. The key is
        // one for the board: the first listener to take it clears it for the others.
        board_.update([&](State& state) {
            error = static_cast<int>(state.get(PENDING_ERROR));
            state.erase(PENDING_ERROR);
        });
        if (error != 0)
            board_.log("uevent", format("%s -> error %d", how, error));
        return error;
    }

    // uevent.race_gadget: the host came or went just before the bind, so its uevent
    // reached nobody; only the gadget attribute shows it.
    void raceTheBind() const
    {
        std::string value = board_.read().text("uevent.race_gadget");
        if (value.empty())
            return;
        std::ofstream(board_.path(GADGET_ATTRIBUTE)) << value << "\n";
        board_.log("uevent", "gadget connected=" + value + " before the bind");
    }

    const Board& board_;
    // Path of the socket file, empty until a bind succeeds.
    std::string bound_;
};

}  // namespace

int openUeventSocket(const Board& board, int type, std::unique_ptr<Device>& model)
{
    int flags = type & (SOCK_NONBLOCK | SOCK_CLOEXEC);
    // The flag bits share `type` with the socket kind and must be masked off before comparing. Raw
    // and datagram requests both end up as a datagram socket.
    int kind = type & ~(SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (kind != SOCK_DGRAM && kind != SOCK_RAW)
        return failWith(ESOCKTNOSUPPORT);
    if (board.read().flag("fail.uevent.SOCKET"))
        return failWith(EACCES);
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | flags, 0);
    if (fd >= 0)
        model = std::make_unique<UeventSocket>(board);
    return fd;
}

// Header "add@/x" with the entry "ACTION=add" gives 6 + 1 + 10 + 1 = 18 bytes. Without entries it
// is the header and its NUL.
std::string ueventMessage(const std::string& header, const std::vector<std::string>& entries)
{
    std::string message = header;
    message.push_back('\0');
    for (const std::string& entry : entries) {
        message += entry;
        message.push_back('\0');
    }
    return message;
}

int broadcastUevent(const Board& board, const std::string& message, uint32_t portId)
{
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    std::string own;
    // A process sender is bound outside the group, so its dotted file is skipped by the loop
    // below. A kernel sender stays unbound, which senderPort reads as port 0.
    if (portId != 0 && bindPort(board, fd, portId, false, own) != 0) {
        int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    // A listener that does not read its queue holds the sender up for a
    // second at most; its message is then lost, as on a netlink overrun.
    timeval limit = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    int reached = 0;
    // No directory means that nobody has bound yet, and the result is 0 listeners, not an error.
    if (DIR* dir = opendir(listenerDir(board).c_str())) {
        while (const dirent* entry = readdir(dir)) {
            // Skips "." and ".." as well as sockets outside the group.
            if (entry->d_name[0] == '.')
                continue;
            std::string path = listenerDir(board) + "/" + entry->d_name;
            sockaddr_un address;
            socklen_t length = 0;
            if (!unixAddress(path, address, length))
                continue;
            ssize_t sent =
                ::sendto(fd, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&address), length);
            // A refused send means the listener's process is gone, so its file is removed. A
            // time-out leaves the file, as that listener still exists.
            if (sent == static_cast<ssize_t>(message.size()))
                ++reached;
            else if (errno == ECONNREFUSED)
                ::unlink(path.c_str());
        }
        closedir(dir);
    }
    ::close(fd);
    if (!own.empty())
        ::unlink(own.c_str());
    std::string header = message.substr(0, message.find('\0'));
    board.log("uevent", format("send %s from=%u -> %d", header.c_str(), portId, reached));
    return reached;
}

namespace {

// knownFault accepts just the names listed here, so a new "fail.uevent" flag in the code needs its
// entry too.
constexpr Fault FAULTS[] = {
    {"SOCKET", "creating a uevent socket fails"},
    {"BIND", "binding it fails"},
    {"RECV", "each receive drops a message and fails (ENOBUFS, or the errno in uevent.recv_error)"},
    {"RCVBUFFORCE", "the forced receive buffer size is refused"},
};
constexpr StateKey KEYS[] = {
    {"recv_error", "the errno of a receive that fail.uevent.RECV fails"},
    {"error", "an errno pending on every listener (105: ENOBUFS, a queue overrun) until taken"},
    {"race_gadget", "VALUE: a listener's bind first sets the gadget's connected attribute to VALUE"},
};

}  // namespace

// The netlink family: sockets, no device node.
extern const Model ueventModel = {
    .name = "uevent",
    .help = "the kernel's uevent netlink family",
    .faults = FAULTS,
    .keys = KEYS,
};

}  // namespace sim
