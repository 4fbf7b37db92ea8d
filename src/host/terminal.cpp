// SPDX-License-Identifier: MIT
#include "host/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "host/retry.h"

namespace brelna::host {

void holdClosedStandardDescriptors() {
    // One look at all three, which waits for nothing: a closed one is invalid.
    pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    if (retrying([&] { return ::poll(standard, 3, 0); }) < 0) return;
    for (const pollfd& p : standard) {
        if ((p.revents & POLLNVAL) == 0) continue;
        // The lowest free number: p.fd itself, as every lower one is open by now.
        const int held = retrying([&] { return ::open("/dev/null", (p.fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY); });
        if (held >= 0 && held != p.fd) {
            ::dup2(held, p.fd);
            ::close(held);
        }
    }
}

void writeStandardOutput(std::string_view bytes) { writeAll(1, bytes); }

bool standardOutputIsTerminal() { return ::isatty(1) == 1; }

bool runsAtConsole() { return ::isatty(0) == 1 && ::isatty(1) == 1; }

void waitForKey() {
    // A short pause, so that a key still bouncing from before the prompt is
    // discarded with the rest of the type-ahead.
    const timespec pause{0, 50'000'000};
    ::nanosleep(&pause, nullptr);
    retrying([] { return ::tcflush(0, TCIFLUSH); });
    termios saved{};
    const bool haveSettings = retrying([&] { return ::tcgetattr(0, &saved); }) == 0;
    if (haveSettings) {
        termios raw = saved;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
        raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        retrying([&] { return ::tcsetattr(0, TCSANOW, &raw); });
    }
    char key = 0;
    retrying([&] { return ::read(0, &key, 1); });
    if (haveSettings) retrying([&] { return ::tcsetattr(0, TCSANOW, &saved); });
}

}  // namespace brelna::host
