// SPDX-License-Identifier: MIT
// The whole run on the largest user file there can be (2,097,151 records,
// 2 GiB), against `cat FILE > /dev/null` on the same file, in turns, in three
// states of the page cache:
//
//   large pieces  the file written 16 MiB at a time, its pages in the cache
//   1 KiB pieces  a new file written 1 KiB at a time, as a board writes its
//                 records, its pages in the cache
//   dropped       the first file, its pages dropped (POSIX_FADV_DONTNEED)
//                 before every run of either program: the disk is the limit
//
// Each program runs on 1, 2, 4 and 8 of the CPUs this process may use (the
// program starts one thread per CPU it may run on, at most 8) and on all of
// them, as a board runs it. Then warm runs on files of 2^18 and 2^20 records
// show what each record adds. Prints medians, the spread and the peak resident memory.
//
//   scan_benchmark [--runs N] [--dropped-runs N] [--brelna PATH] [--dir DIR] [--keep yes]
//
// cat is the yardstick because it reads the file once, in large pieces, and
// does nothing with the bytes: what the run adds over it is the cost of
// deciding the records. Read the ratios to cat, the peak memory (the scan
// holds one block per thread, whatever the file's size) and whether the
// cost per record stays the same from 2^18 records to the largest file.
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "support/user_record.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

constexpr std::size_t recordSize = brelna::test::userRecordBytes;
constexpr std::uint64_t largestFile = 2097151;
constexpr double rssGoalKiB = 8 * 1024;

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + (errno != 0 ? std::string(": ") + std::strerror(errno) : ""));
}

// A small fast generator, so that 2 GiB are made in a few seconds.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
};

// Birth dates that a board holds: mostly in a usual form (03/15/70,
// 12-25-70, 1/5/70: one or two digits, then a character that ends the
// number), some odd ones.
// The texts that stop a run stand only in records whose level excludes them.
constexpr std::string_view oddDates[] = {
    "13/01/70 "sv, "00/00/00 "sv, "  /  /   "sv, "\0\0\0\0\0\0\0\0\0"sv, "01 15 70 "sv,
    "05.12.70 "sv, "-3/15/70 "sv, "1E1/01/70"sv, "2.0000001"sv, "1.0000001"sv,
    "12%      "sv, " 4/01/70 "sv, "1 2/05/70"sv, "         "sv,
};
constexpr std::string_view failingDates[] = {"1E39     "sv, "1.5%     "sv, "9E999    "sv};

void birthDate(Random& rng, char* into, bool excluded) {
    const unsigned kind = rng.below(100);
    char text[32];
    const unsigned month = 1 + rng.below(12), day = 1 + rng.below(28), year = rng.below(100);
    std::string_view chosen;
    if (kind < 45) {
        std::snprintf(text, sizeof text, "%02u/%02u/%02u ", month, day, year);
    } else if (kind < 70) {
        std::snprintf(text, sizeof text, "%02u-%02u-%02u", month, day, year);
        text[8] = '\0';
    } else if (kind < 90) {
        std::snprintf(text, sizeof text, "%u/%u/%02u         ", month, day, year);
    } else if (kind < 98 || !excluded) {
        chosen = oddDates[rng.below(std::size(oddDates))];
    } else {
        chosen = failingDates[rng.below(std::size(failingDates))];
    }
    if (chosen.empty()) chosen = std::string_view(text, 9);
    std::memcpy(into, chosen.data(), 9);
}

void writeAll(int fd, const char* bytes, std::size_t n) {
    while (n > 0) {
        const ssize_t put = ::write(fd, bytes, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) fail("writing the user file");
        bytes += put;
        n -= static_cast<std::size_t>(put);
    }
}

std::string brelnaPath = BRELNA_BINARY;

// A user file of `records` records: the two fields amid other user data,
// levels below and above the threshold of 100, written `piece` bytes at a
// time (a multiple of a record) and flushed to the disk, so that no
// write-back runs while the runs are timed and the pages can be dropped.
void makeUserFile(const std::string& path, std::uint64_t records, std::uint64_t seed, std::size_t piece) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail("creating " + path);
    Random rng{seed * 0x9E3779B97F4A7C15u + 1};
    // Mapped, not allocated, so that all of it goes back at the end: the
    // programs run by this process would count what it keeps.
    constexpr std::size_t perChunk = 16384;
    const std::size_t chunkBytes = perChunk * recordSize;
    void* mapped = ::mmap(nullptr, chunkBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) fail("mapping a buffer");
    const std::span<char> chunk(static_cast<char*>(mapped), chunkBytes);
    for (std::uint64_t done = 0; done < records;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(perChunk, records - done));
        for (std::size_t i = 0; i < n; ++i) {
            char* r = chunk.data() + i * recordSize;
            // Other user data: a name, a password, counters.
            const std::uint64_t word = rng.next();
            for (std::size_t k = 0; k < recordSize; k += 8) std::memcpy(r + k, &word, 8);
            std::snprintf(r, 32, "USER %llu", static_cast<unsigned long long>(done + i));
            const auto level = static_cast<std::int16_t>(rng.below(200));
            char date[brelna::test::birthDateBytes];
            birthDate(rng, date, level >= 100);
            brelna::test::putUser(r, std::string_view(date, sizeof date), level);
        }
        for (std::size_t at = 0; at < n * recordSize; at += piece)
            writeAll(fd, chunk.data() + at, std::min(piece, n * recordSize - at));
        done += n;
    }
    ::munmap(mapped, chunkBytes);
    if (::fdatasync(fd) != 0) fail("flushing " + path);
    ::close(fd);
}

void writeText(const std::string& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail("creating " + path);
    writeAll(fd, text.data(), text.size());
    ::close(fd);
}

double now() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Drops the file's pages from the page cache; they are clean (written and
// flushed), so all of them go.
void drop(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("opening " + path);
    const int error = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    if (error != 0) {
        errno = error;
        fail("dropping the pages of " + path);
    }
}

struct Timed {
    double seconds = 0;
    long maxRssKiB = 0;
    int status = 0;
};

// Runs a program with standard input from /dev/null and standard output
// (and error) to /dev/null, in `dir`, on the CPUs of `cpus` (all of this
// process's when empty); the wall time from the fork to the end of wait4,
// and the child's peak resident memory. That peak also counts what the
// child shared with this process before exec, so this process keeps its own
// memory small: its buffers are gone before the runs.
Timed timedRun(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
               const std::optional<cpu_set_t>& cpus) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Timed t;
    const double start = now();
    const pid_t pid = ::fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(126);
        if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
        if (cpus && ::sched_setaffinity(0, sizeof *cpus, &*cpus) != 0) ::_exit(126);
        ::execvp(program.c_str(), argv.data());
        ::_exit(127);
    }
    rusage usage{};
    int status = 0;
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) fail("wait4");
    }
    t.seconds = now() - start;
    t.maxRssKiB = usage.ru_maxrss;
    t.status = status;
    return t;
}

bool succeeded(const Timed& t) { return WIFEXITED(t.status) && WEXITSTATUS(t.status) == 0; }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The run must have written the bulletin, 17 lines of 2181 bytes.
void checkBulletin(const std::string& dir, const Timed& t) {
    struct stat st {};
    const std::string bulletin = dir + "/BDAY.BBS";
    if (!succeeded(t) || ::stat(bulletin.c_str(), &st) != 0 || st.st_size != 2181) {
        errno = 0;
        fail("the run in " + dir + " wrote no bulletin");
    }
    ::unlink(bulletin.c_str());
}

// A board: BRELNA.CFG naming DATA\USERS.DAT under it.
struct Board {
    std::string dir;
    std::string userFile;
};

Board makeBoard(const fs::path& base, const std::string& name, std::uint64_t records, std::size_t piece) {
    Board b;
    b.dir = (base / name).string();
    fs::create_directories(fs::path(b.dir) / "DATA");
    b.userFile = b.dir + "/DATA/USERS.DAT";
    std::printf("making %s: %llu records written %zu bytes at a time...\n", name.c_str(),
                static_cast<unsigned long long>(records), piece);
    std::fflush(stdout);
    makeUserFile(b.userFile, records, records, piece);
    // Line 2 names the user file's directory; line 4 is the threshold.
    writeText(b.dir + "/BRELNA.CFG", "Brelna benchmark\r\nDATA\\\r\nBDAY\r\n100\r\nend\r\n");
    return b;
}

// The first n CPUs of this process's own set.
cpu_set_t firstCpus(const cpu_set_t& all, int n) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < n; ++c) {
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &set);
            ++taken;
        }
    }
    return set;
}

struct Row {
    std::string state;
    const Board* board = nullptr;
    bool dropped = false;
    int cpus = 0;  // 0: all of this process's
    std::optional<cpu_set_t> mask;
    std::vector<double> cat, brelna;
    long peakRssKiB = 0;
};

void timeRow(Row& row) {
    if (row.dropped) drop(row.board->userFile);
    const Timed c = timedRun("cat", {row.board->userFile}, "", row.mask);
    if (!succeeded(c)) {
        errno = 0;
        fail("cat failed on " + row.board->userFile);
    }
    row.cat.push_back(c.seconds);
    if (row.dropped) drop(row.board->userFile);
    const Timed t = timedRun(brelnaPath, {}, row.board->dir, row.mask);
    checkBulletin(row.board->dir, t);
    row.brelna.push_back(t.seconds);
    row.peakRssKiB = std::max(row.peakRssKiB, t.maxRssKiB);
}

std::string spread(const std::vector<double>& v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f-%.0f", *std::min_element(v.begin(), v.end()) * 1e3,
                  *std::max_element(v.begin(), v.end()) * 1e3);
    return text;
}

std::string loadAverage() {
    double l[3];
    if (::getloadavg(l, 3) != 3) return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", l[0], l[1], l[2]);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 7;
    int droppedRuns = 3;
    const char* tmp = std::getenv("TMPDIR");
    std::string parent = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    fs::path base;
    bool keep = false;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            if (i + 1 >= argc)
                throw std::runtime_error("usage: scan_benchmark [--runs N] [--dropped-runs N] "
                                         "[--brelna PATH] [--dir DIR] [--keep yes]");
            const std::string value = argv[++i];
            if (a == "--runs") runs = std::max(1, std::stoi(value));
            else if (a == "--dropped-runs") droppedRuns = std::max(1, std::stoi(value));
            else if (a == "--brelna") brelnaPath = fs::absolute(value).string();
            else if (a == "--dir") parent = value;
            else if (a == "--keep") keep = value == "yes";
            else throw std::runtime_error("unknown option " + a);
        }

        cpu_set_t all;
        if (::sched_getaffinity(0, sizeof all, &all) != 0) fail("sched_getaffinity");
        const int cpuCount = CPU_COUNT(&all);

        std::string pattern = parent + "/brelnabenchXXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) fail("making a directory under " + parent);
        base = pattern;
        const std::vector<std::uint64_t> smaller = {1u << 18, 1u << 20};
        std::uint64_t bytesNeeded = 2 * largestFile * recordSize;
        for (const std::uint64_t n : smaller) bytesNeeded += n * recordSize;
        struct statvfs vfs {};
        if (::statvfs(base.c_str(), &vfs) == 0 &&
            static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize < bytesNeeded + (64u << 20)) {
            errno = 0;
            fail("not enough free space under " + parent + " for " + std::to_string(bytesNeeded >> 20) + " MiB");
        }

        const Board large = makeBoard(base, "LARGE", largestFile, std::size_t{16} << 20);
        const Board small = makeBoard(base, "SMALL", largestFile, recordSize);
        std::vector<Board> sizes;
        for (const std::uint64_t n : smaller)
            sizes.push_back(makeBoard(base, "R" + std::to_string(n), n, std::size_t{16} << 20));

        std::vector<Row> rows;
        for (const auto& [state, board, dropped] :
             {std::tuple{"large pieces", &large, false}, std::tuple{"1 KiB pieces", &small, false},
              std::tuple{"dropped", &large, true}}) {
            for (const int n : {1, 2, 4, 8, 0}) {
                if (n > cpuCount) continue;
                Row row;
                row.state = state;
                row.board = board;
                row.dropped = dropped;
                row.cpus = n;
                if (n > 0) row.mask = firstCpus(all, n);
                rows.push_back(row);
            }
        }

        // Into the page cache, and one untimed run of each board. The new
        // file of 1 KiB pieces keeps its pages as its writes left them.
        for (const Board* b : {&large, &small}) {
            checkBulletin(b->dir, timedRun(brelnaPath, {}, b->dir, std::nullopt));
            timedRun("cat", {b->userFile}, "", std::nullopt);
        }
        const std::string loadBefore = loadAverage();

        // In turns, so that both programs see the same state of the machine.
        for (int r = 0; r < runs; ++r)
            for (Row& row : rows)
                if (!row.dropped || r < droppedRuns) timeRow(row);
        // The dropped state last leaves the large file out of the cache: read it back.
        timedRun("cat", {large.userFile}, "", std::nullopt);

        // The cost per record, warm, on all CPUs.
        std::vector<std::vector<double>> perSize(sizes.size() + 1);
        for (const Board& b : sizes) checkBulletin(b.dir, timedRun(brelnaPath, {}, b.dir, std::nullopt));
        for (int r = 0; r < runs; ++r) {
            for (std::size_t i = 0; i < sizes.size(); ++i) {
                const Timed t = timedRun(brelnaPath, {}, sizes[i].dir, std::nullopt);
                checkBulletin(sizes[i].dir, t);
                perSize[i].push_back(t.seconds);
            }
            const Timed t = timedRun(brelnaPath, {}, large.dir, std::nullopt);
            checkBulletin(large.dir, t);
            perSize.back().push_back(t.seconds);
        }

        std::printf("\n%llu records (2 GiB); %d runs each in turns (%d with the pages dropped); "
                    "medians, spread min-max in ms;\n%d CPUs here; load average %s before, %s after\n\n",
                    static_cast<unsigned long long>(largestFile), runs, droppedRuns, cpuCount,
                    loadBefore.c_str(), loadAverage().c_str());
        std::printf("%-13s %5s  %9s %11s  %9s %11s  %6s  %8s\n", "page cache", "CPUs", "cat ms", "spread",
                    "brelna ms", "spread", "ratio", "peak RSS");
        bool met = true;
        for (const Row& row : rows) {
            const double c = median(row.cat), t = median(row.brelna), ratio = t / c;
            const std::string cpus = row.cpus == 0 ? "all" : std::to_string(row.cpus);
            std::printf("%-13s %5s  %9.1f %11s  %9.1f %11s  %6.2f  %4.1f MiB\n", row.state.c_str(), cpus.c_str(),
                        c * 1e3, spread(row.cat).c_str(), t * 1e3, spread(row.brelna).c_str(), ratio,
                        static_cast<double>(row.peakRssKiB) / 1024);
            if (static_cast<double>(row.peakRssKiB) > rssGoalKiB) met = false;
            if (row.cpus == 0 && !row.dropped && ratio > 0.25) met = false;
            if ((row.cpus == 1 || row.dropped) && ratio > 1.1) met = false;
        }
        std::printf("\nwarm, all CPUs, by size:\n%10s  %10s  %24s\n", "records", "brelna ms",
                    "ns per record added");
        std::vector<std::uint64_t> counts = smaller;
        counts.push_back(largestFile);
        std::vector<double> slopes;
        for (std::size_t i = 0; i < counts.size(); ++i) {
            const double t = median(perSize[i]);
            if (i == 0) {
                std::printf("%10llu  %10.1f\n", static_cast<unsigned long long>(counts[i]), t * 1e3);
                continue;
            }
            slopes.push_back((t - median(perSize[i - 1])) * 1e9 / static_cast<double>(counts[i] - counts[i - 1]));
            std::printf("%10llu  %10.1f  %24.1f\n", static_cast<unsigned long long>(counts[i]), t * 1e3,
                        slopes.back());
        }
        // Linear: each record added costs the same, within 30%, from the
        // smallest size to the largest.
        const double linear = slopes.back() / slopes.front();
        if (linear > 1.3 || linear < 1 / 1.3) met = false;
        std::printf("\ngoal (warm on all CPUs at most 0.25 x cat; dropped, and on 1 CPU, at most 1.1 x cat; "
                    "peak RSS at most 8 MiB; linear): %s\n",
                    met ? "met" : "NOT met");
        if (keep) {
            std::printf("the boards are kept in %s\n", base.c_str());
        } else {
            fs::remove_all(base);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scan_benchmark: %s\n", e.what());
        if (!base.empty()) {
            std::error_code ignored;
            fs::remove_all(base, ignored);
        }
        return 1;
    }
}
