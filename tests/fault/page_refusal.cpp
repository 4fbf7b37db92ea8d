// SPDX-License-Identifier: MIT
// An allocator for the end-to-end tests, loaded into the real program with
// LD_PRELOAD ahead of everything else: it refuses every request of a given
// size or more (a null pointer and ENOMEM, as an allocator short of memory
// does) and grants every smaller one, as a heap whose free space is cut into
// small pieces would. It stands in front of the C allocator's calls and
// hands what it grants to the next allocator (the C library's, or a
// sanitizer's), so that a sanitizer still checks every byte. It is
// configured only through its own environment variables, which the program
// never reads:
//
//   BRELNA_REFUSE_FROM   the size in bytes from which requests are refused
//   BRELNA_REFUSE_GRANT  k: the first k of those requests are granted all
//                        the same (the run's early, larger allocations)
//   BRELNA_REFUSE_LOG    a file to which each refused request is appended,
//                        one line each: the call ("malloc", "aligned"), the
//                        size and the alignment asked for (0 for none)
//
// The operator new of the C++ runtime asks malloc, and is refused with it;
// a sanitizer's own operator new is not. It is never linked into the
// program.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using MallocFn = void* (*)(std::size_t);
using CallocFn = void* (*)(std::size_t, std::size_t);
using ReallocFn = void* (*)(void*, std::size_t);
using FreeFn = void (*)(void*);
using AlignedFn = void* (*)(std::size_t, std::size_t);
using PosixMemalignFn = int (*)(void**, std::size_t, std::size_t);

MallocFn realMalloc = nullptr;
CallocFn realCalloc = nullptr;
ReallocFn realRealloc = nullptr;
FreeFn realFree = nullptr;
AlignedFn realAlignedAlloc = nullptr;
AlignedFn realMemalign = nullptr;
PosixMemalignFn realPosixMemalign = nullptr;

// What the loader's look-up of the next allocator allocates itself (dlsym
// asks calloc) comes from here: it is never given back.
constexpr std::size_t arenaSize = 64 * 1024;
alignas(64) char arena[arenaSize];
std::atomic<std::size_t> arenaUsed{0};

// Each piece has a header of 64 bytes that holds its size, so that realloc
// can move it.
void* fromArena(std::size_t n) {
    const std::size_t size = 64 + (n + 63) / 64 * 64;
    const std::size_t at = arenaUsed.fetch_add(size);
    if (at + size > arenaSize) return nullptr;
    std::memcpy(arena + at, &n, sizeof n);
    return arena + at + 64;
}

std::size_t arenaPieceSize(const void* p) {
    std::size_t n = 0;
    std::memcpy(&n, static_cast<const char*>(p) - 64, sizeof n);
    return n;
}

bool inArena(const void* p) {
    const char* c = static_cast<const char*>(p);
    return c >= arena && c < arena + arenaSize;
}

std::atomic<bool> resolving{false};

void resolve() {
    if (realFree != nullptr || resolving.exchange(true)) return;
    realMalloc = reinterpret_cast<MallocFn>(dlsym(RTLD_NEXT, "malloc"));
    realCalloc = reinterpret_cast<CallocFn>(dlsym(RTLD_NEXT, "calloc"));
    realRealloc = reinterpret_cast<ReallocFn>(dlsym(RTLD_NEXT, "realloc"));
    realAlignedAlloc = reinterpret_cast<AlignedFn>(dlsym(RTLD_NEXT, "aligned_alloc"));
    realMemalign = reinterpret_cast<AlignedFn>(dlsym(RTLD_NEXT, "memalign"));
    realPosixMemalign = reinterpret_cast<PosixMemalignFn>(dlsym(RTLD_NEXT, "posix_memalign"));
    realFree = reinterpret_cast<FreeFn>(dlsym(RTLD_NEXT, "free"));
}

struct Settings {
    bool loaded = false;
    std::size_t from = 0;  // 0: refuse nothing
    long grant = 0;
    int log = -1;
};
Settings settings;
std::atomic<long> large{0};

void load() {
    // A request made before the C library has its environment (a sanitizer's
    // runtime starts that early) is granted; the settings are read later.
    if (settings.loaded || environ == nullptr) return;
    settings.loaded = true;
    if (const char* from = std::getenv("BRELNA_REFUSE_FROM")) settings.from = std::strtoul(from, nullptr, 10);
    if (const char* grant = std::getenv("BRELNA_REFUSE_GRANT")) settings.grant = std::strtol(grant, nullptr, 10);
    if (const char* path = std::getenv("BRELNA_REFUSE_LOG"))
        settings.log =
            static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
}

[[gnu::constructor]] void loadEarly() {
    load();
    resolve();
}

// Whether a request of n bytes (aligned to `alignment`, 0 for the usual) is
// refused; a refusal is logged.
bool refused(const char* call, std::size_t n, std::size_t alignment) {
    load();
    if (settings.from == 0 || n < settings.from) return false;
    if (++large <= settings.grant) return false;
    if (settings.log >= 0) {
        char line[96];
        const int length = std::snprintf(line, sizeof line, "%s %zu %zu\n", call, n, alignment);
        if (length > 0) syscall(SYS_write, settings.log, line, static_cast<std::size_t>(length));
    }
    return true;
}

void* refuse() {
    errno = ENOMEM;
    return nullptr;
}

}  // namespace

extern "C" {

void* malloc(std::size_t n) {
    if (refused("malloc", n, 0)) return refuse();
    resolve();
    return realMalloc != nullptr ? realMalloc(n) : fromArena(n);
}

void* calloc(std::size_t count, std::size_t size) {
    const std::size_t n = size != 0 && count > static_cast<std::size_t>(-1) / size ? static_cast<std::size_t>(-1)
                                                                                 : count * size;
    if (refused("calloc", n, 0)) return refuse();
    resolve();
    return realCalloc != nullptr ? realCalloc(count, size) : fromArena(n);  // the arena is zeros
}

void* realloc(void* p, std::size_t n) {
    if (refused("realloc", n, 0)) return refuse();
    resolve();
    if (p != nullptr && inArena(p)) {
        void* moved = malloc(n);
        if (moved != nullptr) {
            const std::size_t old = arenaPieceSize(p);
            std::memcpy(moved, p, old < n ? old : n);
        }
        return moved;
    }
    return realRealloc(p, n);
}

void free(void* p) {
    if (p == nullptr || inArena(p)) return;
    resolve();
    realFree(p);
}

void* aligned_alloc(std::size_t alignment, std::size_t n) {
    if (refused("aligned", n, alignment)) return refuse();
    resolve();
    return realAlignedAlloc(alignment, n);
}

void* memalign(std::size_t alignment, std::size_t n) {
    if (refused("aligned", n, alignment)) return refuse();
    resolve();
    return realMemalign(alignment, n);
}

int posix_memalign(void** into, std::size_t alignment, std::size_t n) {
    if (refused("aligned", n, alignment)) return ENOMEM;
    resolve();
    return realPosixMemalign(into, alignment, n);
}

}  // extern "C"
