// SPDX-License-Identifier: MIT
#include "sim/board.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace sim {

namespace {

// Holds the process-wide board behind a function, so the pointer is built on first use; it stays
// null until current() or use() fills it.
std::unique_ptr<Board>& currentBoard()
{
    static std::unique_ptr<Board> board;
    return board;
}

// A file that is missing or cannot be opened gives an empty string, so a board without a state or
// log file reads as one with no entries.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reports a failed board operation on standard error, as the program that
// met it, with the system's reason.
void report(const char* what, const std::string& path)
{
    (void)fprintf(stderr, "%s: cannot %s %s: %s\n", program_invocation_short_name, what, path.c_str(), strerror(errno));
}

// A path that already exists counts as success, which lets init() run again over an existing
// board.
bool makeDir(const std::string& path)
{
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST)
        return true;
    report("create", path);
    return false;
}

bool makeDirs(const std::string& path)
{
    // The search starts at index 1 so that a leading slash never yields an empty path: "/tmp/a/b"
    // makes "/tmp", then "/tmp/a", and the last call makes the whole path.
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        if (!makeDir(path.substr(0, at)))
            return false;
    return makeDir(path);
}

bool writeAll(int fd, const std::string& text)
{
    // write() may take only part of the text: if it takes 4 of 10 bytes, the next round offers the
    // 6 from offset 4. Empty text succeeds without a write, which clearLog() relies on.
    for (size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Readers see the old text or the new one, never a part.
bool writeAtomically(const std::string& path, const std::string& text)
{
    // The temporary file stands in the same directory as its target, so the rename stays within
    // one file system and replaces the target in one step.
    std::string temp = path + ".new";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        report("write", temp);
        return false;
    }
    bool written = writeAll(fd, text);
    // close() may overwrite errno, so the reason for a failed write is kept here and put back
    // before report() reads it.
    int error = errno;
    // An error may surface only at close; it counts as a failed write, but does not hide an
    // earlier one.
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        errno = error;
        report("write", temp);
        ::unlink(temp.c_str());
        return false;
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        report("replace", path);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// Holds the board's lock for one state transaction.
class Lock {
public:
    // Each Lock opens the file anew, and flock belongs to that open file, so two threads of one
    // process exclude each other just as two processes do. The lock has its own file because every
    // state change replaces the state file by rename.
    explicit Lock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        int result = -1;
        if (fd_ >= 0)
            while ((result = flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
            }
        if (result != 0)
            report("lock", path);
        held_ = result == 0;
    }
    ~Lock()
    {
        // Closing the descriptor releases the lock.
        if (fd_ >= 0)
            ::close(fd_);
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    bool held() const { return held_; }

private:
    int fd_;
    bool held_ = false;
};

// Requires at least one digit from `from` to the end, so a bare "-" or "0x" is refused.
bool isDigits(const std::string& text, size_t from, int base)
{
    if (from >= text.size())
        return false;
    for (size_t i = from; i < text.size(); ++i)
        if (base == 16 ? isxdigit(static_cast<unsigned char>(text[i])) == 0
                       : isdigit(static_cast<unsigned char>(text[i])) == 0)
            return false;
    return true;
}

}  // namespace

std::string format(const char* fmt, ...)
{
    // Text beyond 511 characters is cut off.
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

bool parseNumber(const std::string& text, uint32_t& value)
{
    bool negative = !text.empty() && text[0] == '-';
    size_t at = negative ? 1 : 0;
    bool hex = text.compare(at, 2, "0x") == 0 || text.compare(at, 2, "0X") == 0;
    if (hex)
        at += 2;
    // The digit check keeps out the spaces and second signs that strtoll would accept. Ten digits
    // at most, leading zeros included, keep the result well inside long long.
    if (!isDigits(text, at, hex ? 16 : 10) || text.size() - at > 10)
        return false;
    long long parsed = strtoll(text.c_str() + at, nullptr, hex ? 16 : 10);
    if (negative)
        parsed = -parsed;
    if (parsed < INT32_MIN || parsed > UINT32_MAX)
        return false;
    // Negative numbers wrap to their 32-bit pattern: "-1" becomes 0xFFFFFFFF, and a cast to
    // int32_t gives -1 again.
    value = static_cast<uint32_t>(parsed);
    return true;
}

bool validKey(const std::string& key)
{
    if (key.empty())
        return false;
    // The casts matter because the character tests are undefined for negative char values.
    for (char c : key)
        if (c == '=' || isspace(static_cast<unsigned char>(c)) != 0 || iscntrl(static_cast<unsigned char>(c)) != 0)
            return false;
    return true;
}

bool validValue(const std::string& value) { return value.find_first_of("\r\n") == std::string::npos; }

State State::parse(const std::string& text)
{
    State state;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The first "=" splits the line, so "a=b=c" gives key "a" and value "b=c". Lines without a
        // key are dropped, and the last of several equal keys wins.
        size_t eq = line.find('=');
        if (eq != std::string::npos && eq > 0)
            state.values_[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return state;
}

// The map keeps keys sorted, so equal states give identical text.
std::string State::serialize() const
{
    std::string text;
    for (const auto& [key, value] : values_)
        text += key + "=" + value + "\n";
    return text;
}

uint32_t State::get(const std::string& key, uint32_t fallback) const
{
    auto it = values_.find(key);
    uint32_t value = 0;
    // A value that is present but not a number also gives the fallback.
    return it != values_.end() && parseNumber(it->second, value) ? value : fallback;
}

std::string State::text(const std::string& key, const std::string& fallback) const
{
    auto it = values_.find(key);
    return it == values_.end() ? fallback : it->second;
}

void State::set(const std::string& key, uint32_t value) { values_[key] = std::to_string(value); }
void State::setHex(const std::string& key, uint32_t value) { values_[key] = format("0x%08x", value); }
void State::setText(const std::string& key, const std::string& value) { values_[key] = value; }
void State::erase(const std::string& key) { values_.erase(key); }

// Only stores the path; init() is what touches the disk.
Board::Board(std::string dir) : dir_(std::move(dir)) {}

Board& Board::current()
{
    auto& board = currentBoard();
    if (!board) {
        const char* dir = getenv("UNITCTL_BOARD");
        // An empty variable counts as unset. The choice is made once, so later changes to the
        // environment have no effect.
        board = std::make_unique<Board>(dir != nullptr && *dir != '\0' ? dir : "board");
    }
    return *board;
}

// Destroys the previous Board, so references obtained from current() before this call must not be
// used afterwards.
void Board::use(const std::string& dir) { currentBoard() = std::make_unique<Board>(dir); }

// Takes paths with or without a leading slash: on board "board", "/dev/keyb" and "dev/keyb" both
// give "board/dev/keyb".
std::string Board::path(const std::string& relative) const
{
    if (!relative.empty() && relative.front() == '/')
        return dir_ + relative;
    return dir_ + "/" + relative;
}

bool Board::init() const
{
    if (!makeDirs(dir_) || !makeDir(path("dev")) || !makeDirs(path("sys/devices/platform/at91_udc/gadget")) ||
        !makeDirs(path("proc/tty/driver")))
        return false;
    if (mkfifo(path("dev/keyb").c_str(), 0644) != 0 && errno != EEXIST) {
        report("create", path("dev/keyb"));
        return false;
    }
    // Starting from an empty State means a repeated init() discards all earlier keys, fault
    // switches included.
    State state;
    state.setHex("mirelio.power_status", 0);
    state.set("mirelio.usb_mode", 1);
    // The state comes last: a board is ready once it is there.
    return writeAtomically(path("sys/devices/platform/at91_udc/gadget/connected"), "0\n") && clearLog() &&
           writeAtomically(path("state"), state.serialize());
}

bool Board::ready() const
{
    struct stat st {};
    return stat(path("state").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Board::missing() const { return "no board in " + dir_ + " (make one with: devboard init)"; }

State Board::read() const
{
    Lock lock(path("lock"));
    return State::parse(slurp(path("state")));
}

// The lock spans reading, changing and writing, so no other update() is lost in between. `change`
// must not call read() or update() on the same board: they would wait for the lock this call
// holds.
bool Board::update(const std::function<void(State&)>& change) const
{
    Lock lock(path("lock"));
    if (!lock.held())
        return false;
    State state = State::parse(slurp(path("state")));
    change(state);
    return writeAtomically(path("state"), state.serialize());
}

bool Board::writeFile(const std::string& relative, const std::string& text) const
{
    return writeAtomically(path(relative), text);
}

void Board::log(const std::string& device, const std::string& text) const
{
    std::string line = device + " " + text + "\n";
    // O_APPEND puts each write at the current end of the file, so processes can log without taking
    // the board's lock.
    int fd = ::open(path("log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // The whole line goes out in one write, so that lines from different writers are not mixed.
    ssize_t written = ::write(fd, line.data(), line.size());
    (void)written;
    ::close(fd);
}

std::vector<std::string> Board::traffic() const
{
    std::vector<std::string> lines;
    std::istringstream text(slurp(path("log")));
    std::string line;
    while (std::getline(text, line))
        lines.push_back(line);
    return lines;
}

bool Board::clearLog() const { return writeAtomically(path("log"), ""); }

}  // namespace sim
