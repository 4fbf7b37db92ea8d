// SPDX-License-Identifier: MIT
#include "host/open_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/open_file_table.h"
#include "host/record_locks.h"
#include "host/retry.h"

namespace brelna::host {
namespace {

// At most one file is open at a time in a run; a few slots leave room.
std::array<OpenFile, 4> table;

}  // namespace

OpenFile& openFile(Handle h) { return table.at(static_cast<std::size_t>(h)); }

Handle addOpenFile(int fd, FileKind kind, bool writable, const std::shared_ptr<const FileConcern>& concern,
                   std::source_location where) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (!table[i].inUse) {
            OpenFile& f = table[i];
            f.inUse = true;
            f.fd = fd;
            f.kind = kind;
            f.writable = writable;
            f.neverWaits = false;
            f.truncatePending = false;
            f.probeBeforeTruncate = false;
            f.position = 0;
            f.buffered = 0;
            f.concern = concern;
            return static_cast<Handle>(i);
        }
    }
    ::close(fd);
    raiseRefused(Operation::TakeHandle, {ErrnoClass::NoHandle, 0}, kind, {}, concern, where);
}

int closeOpenFile(OpenFile& f) {
    const int fd = f.fd;
    f = OpenFile{};
    return ::close(fd) == 0 ? 0 : errno;
}

void refuseOnOpenFile(OpenFile& f, Operation op, const Refusal& refusal, std::source_location where, bool closing) {
    // Kept apart: closing the file gives up its slot, and the concern with it.
    const std::shared_ptr<const FileConcern> concern = f.concern;
    const FileKind kind = f.kind;
    if (isDeviceReport(refusal.errnoClass) && !closing) {
        f.buffered = 0;
        f.truncatePending = false;
    } else {
        closeOpenFile(f);
    }
    raiseRefused(op, refusal, kind, {}, concern, where);
}

bool isDiskFile(Handle h) { return openFile(h).kind == FileKind::Disk; }

void truncateAtFirstFlush(Handle h, TruncationProbe probe) {
    OpenFile& f = openFile(h);
    f.truncatePending = true;
    f.probeBeforeTruncate = probe == TruncationProbe::WholeFile;
}

std::int64_t fileLength(Handle h, std::source_location where) {
    OpenFile& f = openFile(h);
    if (f.kind == FileKind::Stream) return 0;
    struct stat st {};
    if (retrying([&] { return ::fstat(f.fd, &st); }) != 0)
        refuseOnOpenFile(f, Operation::Read, refusalOf(errno), where, false);
    return S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
}

namespace {

// Hands the buffer to the file: the truncation first while it is pending, then
// the bytes at the current position. The bytes of a failed write are lost;
// the file keeps what reached it. A flush made by closing the file is part
// of the close, and its failure is told as closing.
void flush(OpenFile& f, std::source_location where, bool closing) {
    const Operation op = closing ? Operation::CloseWritten : Operation::Write;
    if (f.truncatePending) {
        // Truncating changes every byte of the old content: where the stage
        // asks, a record lock that another process holds anywhere in it
        // refuses it, and the old content stays whole.
        if (f.probeBeforeTruncate && f.kind == FileKind::Disk) {
            if (const int error = recordLockConflict(f.fd, 0, wholeFile, true))
                refuseOnOpenFile(f, op, lockProbeRefusal(error), where, closing);
        }
        if (retrying([&] { return ::ftruncate(f.fd, 0); }) != 0)
            refuseOnOpenFile(f, op, refusalOf(errno), where, closing);
        f.truncatePending = false;
        f.written = true;
    }
    if (f.buffered == 0) return;
    if (f.kind == FileKind::Disk) {
        if (const int error = recordLockConflict(f.fd, f.position, f.buffered, true))
            refuseOnOpenFile(f, op, lockProbeRefusal(error), where, closing);
    }
    ssize_t done = retrying([&] { return ::write(f.fd, f.buffer.data(), f.buffered); });
    // A FIFO or a device that has no room now: nothing of the buffer was taken.
    if (done < 0 && f.neverWaits && wouldWait(errno)) done = 0;
    if (done < 0) refuseOnOpenFile(f, op, refusalOf(errno), where, closing);
    f.written = true;
    f.position += done;
    // A write taken only in part: the file keeps what it took and is closed.
    if (static_cast<std::size_t>(done) < f.buffered)
        refuseOnOpenFile(f, op, {ErrnoClass::WrittenInPart, 0}, where, closing);
    f.buffered = 0;
}

}  // namespace

void writeBuffered(Handle h, std::string_view bytes, std::source_location where) {
    OpenFile& f = openFile(h);
    for (char c : bytes) {
        if (f.buffered == bufferSize) flush(f, where, false);
        f.buffer[f.buffered++] = c;
    }
}

void closeFile(Handle& h, std::source_location where) {
    if (h == noHandle) return;
    OpenFile& f = openFile(h);
    // Cleared first: whether the close succeeds or fails, the slot is given
    // up, and the caller's handle must not name it again.
    h = noHandle;
    if (!f.inUse) return;
    const FileKind kind = f.kind;
    const std::shared_ptr<const FileConcern> concern = f.concern;
    if (f.writable) flush(f, where, true);
    const Operation op = f.written ? Operation::CloseWritten : Operation::Close;
    const int error = closeOpenFile(f);
    // An interrupted close has closed the descriptor all the same.
    if (error != 0 && error != EINTR) raiseRefused(op, refusalOf(error), kind, {}, concern, where);
}

bool anyOpen() {
    for (const OpenFile& f : table)
        if (f.inUse) return true;
    return false;
}

void requireAllClosed(std::source_location where) {
    for (const OpenFile& f : table)
        if (f.inUse) reraise(failureAt(FailureCode::InternalError, placeOf(where), Action::ProgramFault, f.concern));
}

void closeFirstOpen(std::source_location where) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].inUse) {
            Handle h = static_cast<Handle>(i);
            closeFile(h, where);
            return;
        }
    }
}

}  // namespace brelna::host
