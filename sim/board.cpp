// SPDX-License-Identifier: MIT
#include "sim/board.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace sim {

namespace {

std::unique_ptr<Board>& currentBoard()
{
    static std::unique_ptr<Board> board;
    return board;
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void makeDirs(const std::string& path)
{
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0755);
    mkdir(path.c_str(), 0755);
}

void writeAtomically(const std::string& path, const std::string& text)
{
    std::string temp = path + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
    }
    rename(temp.c_str(), path.c_str());
}

// Holds the board's lock for one state transaction.
class Lock {
public:
    explicit Lock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        if (fd_ >= 0)
            while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~Lock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    int fd_;
};

}  // namespace

std::string format(const char* fmt, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

State State::parse(const std::string& text)
{
    State state;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos && eq > 0)
            state.values_[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return state;
}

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
    if (it == values_.end() || it->second.empty())
        return fallback;
    return static_cast<uint32_t>(strtoll(it->second.c_str(), nullptr, 0));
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

Board::Board(std::string dir) : dir_(std::move(dir)) {}

Board& Board::current()
{
    auto& board = currentBoard();
    if (!board) {
        const char* dir = getenv("UNITCTL_BOARD");
        board = std::make_unique<Board>(dir != nullptr && *dir != '\0' ? dir : "board");
    }
    return *board;
}

void Board::use(const std::string& dir) { currentBoard() = std::make_unique<Board>(dir); }

std::string Board::path(const std::string& relative) const
{
    if (!relative.empty() && relative.front() == '/')
        return dir_ + relative;
    return dir_ + "/" + relative;
}

void Board::init() const
{
    makeDirs(dir_);
    makeDirs(path("dev"));
    mkfifo(path("dev/keyb").c_str(), 0644);
    makeDirs(path("sys/devices/platform/at91_udc/gadget"));
    makeDirs(path("proc/tty/driver"));
    writeAtomically(path("sys/devices/platform/at91_udc/gadget/connected"), "0\n");
    State state;
    state.setHex("power_status", 0);
    state.set("usb_mode", 1);
    writeAtomically(path("state"), state.serialize());
    clearLog();
}

State Board::read() const
{
    Lock lock(path("lock"));
    return State::parse(slurp(path("state")));
}

void Board::update(const std::function<void(State&)>& change) const
{
    Lock lock(path("lock"));
    State state = State::parse(slurp(path("state")));
    change(state);
    writeAtomically(path("state"), state.serialize());
}

void Board::log(const std::string& device, const std::string& text) const
{
    std::string line = device + " " + text + "\n";
    int fd = ::open(path("log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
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

void Board::clearLog() const { writeAtomically(path("log"), ""); }

}  // namespace sim
