// SPDX-License-Identifier: MIT
#include "host/report_channel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "host/retry.h"

namespace brelna::host {

namespace {

int channel = -1;

// The descriptor a text names: digits alone, 3 or more, of a size a
// descriptor can have.
int descriptorNamed(const char* text) {
    if (text == nullptr || *text == '\0') return -1;
    long n = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return -1;
        n = n * 10 + (*p - '0');
        if (n > 0x7FFFFFFF) return -1;
    }
    return n >= 3 ? static_cast<int>(n) : -1;
}

}  // namespace

void openReportChannel() {
    channel = -1;
    const int fd = descriptorNamed(std::getenv(reportChannelVariable));
    if (fd < 0) return;
    // Open, and for writing: the access mode of its open file description.
    const int flags = retrying([&] { return ::fcntl(fd, F_GETFL); });
    if (flags < 0) return;
    const int access = flags & O_ACCMODE;
    if (access == O_WRONLY || access == O_RDWR) channel = fd;
}

bool hasReportChannel() { return channel >= 0; }

void writeReportChannel(std::string_view bytes) {
    if (channel >= 0) writeAll(channel, bytes);
}

}  // namespace brelna::host
