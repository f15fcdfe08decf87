// SPDX-License-Identifier: MIT
// The serial line to the BT2 module: a pty whose slave end stands for
// /dev/ttyAT2, so that the terminal settings of the code under test really
// act on the bytes (a line left in cooked mode echoes, translates 0x0D and
// swallows 0x11 and 0x13). A thread plays the module on the master end; it
// sleeps in poll between frames and reply deadlines.
#include "sim/logtext.h"
#include "sim/models/bt2module.h"
#include "sim/models/model.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <thread>

namespace sim {

namespace {

std::string modemBits(int bits)
{
    std::string text;
    const std::pair<int, const char*> NAMES[] = {{TIOCM_RTS, "RTS"}, {TIOCM_DTR, "DTR"}};
    for (auto [bit, name] : NAMES) {
        if ((bits & bit) != 0)
            text += std::string(text.empty() ? "" : " ") + name;
        bits &= ~bit;
    }
    if (bits != 0)
        text += format("%s0x%x", text.empty() ? "" : " ", bits);
    return text.empty() ? "none" : text;
}

class Bt2Line : public Device {
public:
    Bt2Line(const Board& board, int master) : board_(board), master_(master), peer_(board, master)
    {
        if (pipe2(stop_, O_CLOEXEC) != 0)
            stop_[0] = stop_[1] = -1;
        module_ = std::thread([this] { peer_.serve(stop_[0], &sent_); });
    }

    ~Bt2Line() override { stop(); }
    Bt2Line(const Bt2Line&) = delete;
    Bt2Line& operator=(const Bt2Line&) = delete;

    // The UART's modem lines are the model's; everything else (terminal
    // settings, flushes) goes to the pty.
    int ioctl(int fd, unsigned long request, unsigned long arg) override
    {
        void* user = userPointer(arg);
        switch (request) {
            case TIOCMGET: {
                int bits = lines_ | TIOCM_CTS | TIOCM_DSR;  // the module is powered and ready to take data
                memcpy(user, &bits, sizeof bits);
                return 0;
            }
            case TIOCMBIS:
            case TIOCMBIC:
            case TIOCMSET: {
                int bits = 0;
                memcpy(&bits, user, sizeof bits);
                const char* name = request == TIOCMBIS ? "TIOCMBIS" : request == TIOCMBIC ? "TIOCMBIC" : "TIOCMSET";
                board_.log("bt2", format("%s %s", name, modemBits(bits).c_str()));
                bits &= TIOCM_RTS | TIOCM_DTR;
                lines_ = request == TIOCMBIS ? lines_ | bits : request == TIOCMBIC ? lines_ & ~bits : bits;
                return 0;
            }
            case TIOCSERGETLSR: {
                unsigned status = TIOCSER_TEMT;
                memcpy(user, &status, sizeof status);
                return 0;
            }
            default:
                return ::ioctl(fd, request, arg);
        }
    }

    // Counts what the host sent, so that the module can take all of it
    // before the line goes away.
    ssize_t write(int fd, const void* buf, size_t count) override
    {
        ssize_t done = ::write(fd, buf, count);
        if (done > 0)
            sent_ += static_cast<size_t>(done);
        return done;
    }

    void closed() override
    {
        stop();
        board_.log("bt2", "close");
    }

private:
    void stop()
    {
        if (module_.joinable()) {
            ssize_t sent = ::write(stop_[1], "", 1);
            (void)sent;
            module_.join();
        }
        closeOnce(stop_[0]);
        closeOnce(stop_[1]);
        closeOnce(master_);
    }

    static void closeOnce(int& fd)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    const Board board_;
    int master_;
    Bt2Peer peer_;
    int stop_[2] = {-1, -1};
    int lines_ = TIOCM_RTS | TIOCM_DTR;  // raised by the driver on open
    std::atomic<size_t> sent_{0};        // by the host, through the slave
    std::thread module_;
};

}  // namespace

Bt2Peer::Bt2Peer(const Board& board, int line) : board_(board), line_(line) {}

void Bt2Peer::serve(int stop, const std::atomic<size_t>* sent)
{
    for (;;) {
        pollfd watch[2] = {{line_, POLLIN, 0}, {stop, POLLIN, 0}};
        int ready = ::poll(watch, stop >= 0 ? 2 : 1, msUntilNextReply());
        if (ready < 0 && errno != EINTR)
            break;
        if (watch[1].revents != 0) {
            if (sent != nullptr)
                takeTheRest(*sent);
            break;
        }
        if ((watch[0].revents & POLLIN) != 0) {
            if (!receive())
                break;
        } else if ((watch[0].revents & (POLLHUP | POLLERR)) != 0) {
            break;  // the line is gone
        }
        sendDueReplies();
    }
    if (!input_.empty())
        board_.log("bt2", "> " + hexBytes(input_) + " (incomplete)");
    for (const PendingReply& reply : pending_)
        board_.log("bt2", "< " + hexBytes(reply.bytes) + " (not sent: line closed)");
}

// The host is closing the line: what it wrote last may still be on its way
// through the pty. The module takes it, as the real one would take the bytes
// on the wire, up to what the host sent (a line that is not raw may have
// added bytes, never removed any).
void Bt2Peer::takeTheRest(const std::atomic<size_t>& sent)
{
    auto end = Clock::now() + std::chrono::seconds(1);
    while (received_ < sent.load()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd watch{line_, POLLIN, 0};
        if (left <= 0 || ::poll(&watch, 1, static_cast<int>(left)) != 1 || (watch.revents & POLLIN) == 0)
            return;
        receive();
    }
}

int Bt2Peer::msUntilNextReply() const
{
    if (pending_.empty())
        return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(pending_.front().due - Clock::now());
    return static_cast<int>(std::max<long long>(left.count(), 0));
}

bool Bt2Peer::receive()
{
    uint8_t chunk[256];
    ssize_t got = ::read(line_, chunk, sizeof chunk);
    if (got == 0)
        return false;
    if (got < 0)
        return true;  // nothing after all, or a passing error: the line stays
    received_ += static_cast<size_t>(got);
    input_.insert(input_.end(), chunk, chunk + got);
    for (size_t length = bt2FrameLength(input_); length > 0; length = bt2FrameLength(input_)) {
        Bytes frame(input_.begin(), input_.begin() + static_cast<long>(length));
        input_.erase(input_.begin(), input_.begin() + static_cast<long>(length));
        handle(frame);
    }
    return true;
}

void Bt2Peer::handle(const Bytes& frame)
{
    Bt2Answer answer;
    board_.update([&](State& state) { answer = bt2Answer(state, frame); });
    board_.log("bt2", "> " + hexBytes(frame) + (answer.replies ? "" : " (no reply: " + answer.note + ")"));
    if (answer.replies)
        pending_.push_back({Clock::now() + std::chrono::milliseconds(answer.delayMs), answer.reply});
}

void Bt2Peer::sendDueReplies()
{
    while (!pending_.empty() && pending_.front().due <= Clock::now()) {
        const Bytes& reply = pending_.front().bytes;
        board_.log("bt2", "< " + hexBytes(reply));
        size_t sent = 0;
        while (sent < reply.size()) {
            ssize_t done = ::write(line_, reply.data() + sent, reply.size() - sent);
            if (done <= 0 && errno != EINTR)
                break;
            sent += done > 0 ? static_cast<size_t>(done) : 0;
        }
        pending_.pop_front();
    }
}

int openBt2Line(const Board& board, int flags, std::unique_ptr<Device>& model)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[64];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        int error = errno;
        if (master >= 0)
            ::close(master);
        return failWith(error);
    }
    int slave = ::open(name, flags);
    if (slave < 0) {
        int error = errno;
        ::close(master);
        return failWith(error);
    }
    board.update(bt2FollowPins);
    board.log("bt2", "open");
    model = std::make_unique<Bt2Line>(board, master);
    return slave;
}

namespace {

const char* opcodeName(uint32_t opcode)
{
    switch (opcode) {
        case 0x99:
        case 0x01:
            return "host mode";
        case 0x50:
            return "run mode";
        case 0x03:
            return "disconnect";
        case 0x14:
            return "read serial settings";
        case 0x15:
            return "set serial settings";
        case 0x1C:
            return "read name";
        case 0x1D:
            return "set name";
        case 0x41:
            return "read article";
        case 0x42:
            return "read MAC";
        case 0xC1:
            return "set data mode";
        case 0xC3:
            return "set link timeout";
        case 0xC5:
            return "set inquiry scan";
        case 0xC7:
            return "set page scan";
        case 0xD2:
            return "read power";
        case 0xD3:
            return "set power";
        default:
            return nullptr;
    }
}

// "> C5 04 08 00 00 11": the host's frame; "< C5 01 01": the module's reply
// (opcode, length, status, data).
std::string decode(const std::string& text)
{
    if (text.size() < 4 || (text[0] != '>' && text[0] != '<'))
        return text;
    size_t paren = text.find(" (");
    std::string note = paren == std::string::npos ? "" : text.substr(paren);
    std::vector<std::string> w = logWords(text.substr(2, paren == std::string::npos ? paren : paren - 2));
    uint32_t opcode = 0;
    if (w.empty() || !parseNumber("0x" + w[0], opcode) || opcodeName(opcode) == nullptr)
        return text;
    bool reply = text[0] == '<';
    std::string out = format("%s %s (%02X)", reply ? "<" : ">", opcodeName(opcode), opcode);
    size_t data = reply ? 3 : 2;
    if (reply && w.size() >= 3)
        out += w[2] == "01" ? " ok" : " status " + w[2];
    if (opcode != 0x99 && w.size() > data) {
        out += ":";
        for (size_t i = data; i < w.size(); ++i)
            out += " " + w[i];
    }
    return out + note;
}

constexpr const char* NODES[] = {"/dev/ttyAT2"};
// Its misbehaviour is in its state keys (fault.*, set by devboard bt2fault):
// they need a value, not a switch.
constexpr StateKey KEYS[] = {
    {"mode", "run or host"},
    {"name", "the module's name, hex bytes"},
    {"mac", "its address, hex bytes"},
    {"article", "its type text, hex bytes"},
    {"power", "transmit power in dBm"},
    {"speed", "the serial speed code"},
    {"link_timeout", "link supervision time-out, slots of 0.625 ms"},
    {"page_scan.interval", "page scan interval, slots"},
    {"page_scan.window", "page scan window, slots"},
    {"inquiry_scan.interval", "inquiry scan interval, slots"},
    {"inquiry_scan.window", "inquiry scan window, slots"},
    {"data_mode", "1 throughput, 2 latency"},
    {"fault.silent", "1: no reply at all"},
    {"fault.slow", "MS: every reply MS milliseconds late"},
    {"fault.short", "N: replies cut to their first N bytes"},
    {"fault.opcode", "X: replies carry opcode X"},
    {"fault.status", "X: replies carry status X"},
    {"fault.length", "X: replies carry length byte X"},
    {"fault.pio3_high", "1: PIO3 stays high, the module never gets ready"},
    {"fault.only", "X: the faults hit only the replies to opcode X (0x01: the host-mode request)"},
};

}  // namespace

// The serial line and the module at its far end.
extern const Model bt2Model = {
    .name = "bt2",
    .help = "the BT2 Bluetooth module on serial line /dev/ttyAT2",
    .nodes = NODES,
    .open = openBt2Line,
    .keys = KEYS,
    .decode = decode,
};

}  // namespace sim
