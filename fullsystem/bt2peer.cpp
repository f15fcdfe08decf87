// SPDX-License-Identifier: MIT
// bt2peer BOARD SOCKET: the simulated BT2 module at the far end of the
// emulated board's serial line. QEMU serves the UART's far end on the Unix
// socket SOCKET; the module's settings, faults, pins and traffic log are
// those of the simulated board in BOARD (devboard sets and shows them; the
// board line of machine.sh brings the emulated board's PIO outputs there).
// Runs until the emulator closes the line.
#include "sim/board.h"
#include "sim/models/bt2module.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The emulator may still be starting: its socket is tried for a while.
int connectLine(const char* path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof address.sun_path) {
        fprintf(stderr, "bt2peer: socket path too long: %s\n", path);
        return -1;
    }
    strcpy(address.sun_path, path);
    for (int tries = 0; tries < 600; ++tries) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return fd;
        close(fd);
        usleep(50000);
    }
    fprintf(stderr, "bt2peer: cannot connect to %s: %s\n", path, strerror(errno));
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: bt2peer BOARD SOCKET\n");
        return 1;
    }
    sim::Board board(argv[1]);
    if (!board.ready()) {
        fprintf(stderr, "bt2peer: %s\n", board.missing().c_str());
        return 1;
    }
    int line = connectLine(argv[2]);
    if (line < 0)
        return 1;
    board.update(sim::bt2FollowPins);
    board.log("bt2", "open");
    sim::Bt2Peer(board, line).serve(-1);
    board.log("bt2", "close");
    close(line);
    return 0;
}
