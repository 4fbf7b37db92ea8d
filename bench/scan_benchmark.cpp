// The whole run on user files of 2^14, 2^17 and 2,097,151 records (the
// largest there can be, 2 GiB), against `cat FILE > /dev/null` on the same
// file in the same run, with the file in the page cache. Prints the median of
// each and the peak resident memory of the program.
//
//   scan_benchmark [--runs N] [--records N,N,...] [--brelna PATH] [--dir DIR] [--keep yes]
//
// The files are made in a fresh directory under DIR (default $TMPDIR or /tmp)
// and removed at the end, unless --keep yes leaves them for a closer look.
// The goal: on the largest file a run takes at most half the time of cat,
// and at every size its peak resident memory is at most 16 MiB.
#include <fcntl.h>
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
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

constexpr std::size_t recordSize = 1024;
constexpr std::size_t birthDateOffset = 355;
constexpr std::size_t levelOffset = 408;
constexpr std::uint64_t largestFile = 2097151;
constexpr double rssGoalKiB = 16 * 1024;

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

// Birth dates that a board holds: mostly the usual forms, some odd ones.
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

// A user file of `records` records: the two fields amid other user data,
// levels below and above the threshold of 100. Written a MiB at a time and
// flushed to the disk, so that no write-back runs while the runs are timed.
void makeUserFile(const std::string& path, std::uint64_t records, std::uint64_t seed) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail("creating " + path);
    Random rng{seed * 0x9E3779B97F4A7C15u + 1};
    constexpr std::size_t perChunk = 1024;
    std::vector<char> chunk(perChunk * recordSize);
    for (std::uint64_t done = 0; done < records;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(perChunk, records - done));
        for (std::size_t i = 0; i < n; ++i) {
            char* r = chunk.data() + i * recordSize;
            // Other user data: a name, a password, counters.
            const std::uint64_t word = rng.next();
            for (std::size_t k = 0; k < recordSize; k += 8) std::memcpy(r + k, &word, 8);
            std::snprintf(r, 32, "USER %llu", static_cast<unsigned long long>(done + i));
            const auto level = static_cast<std::int16_t>(rng.below(200));
            birthDate(rng, r + birthDateOffset, level >= 100);
            r[levelOffset] = static_cast<char>(level & 0xFF);
            r[levelOffset + 1] = static_cast<char>((level >> 8) & 0xFF);
        }
        writeAll(fd, chunk.data(), n * recordSize);
        done += n;
    }
    if (::fdatasync(fd) != 0) fail("flushing " + path);
    ::close(fd);
}

void writeText(const std::string& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail("creating " + path);
    writeAll(fd, text.data(), text.size());
    ::close(fd);
}

// Reads the whole file, so that it lies in the page cache.
void warm(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("opening " + path);
    std::vector<char> buffer(1 << 20);
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
}

double now() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Timed {
    double seconds = 0;
    long maxRssKiB = 0;
    int status = 0;
};

// Runs a program with standard input from /dev/null and standard output
// (and error) to /dev/null, in `dir`; the wall time from the fork to the
// end of wait4, and the child's peak resident memory. That peak also counts
// what the child shared with this process before exec, so this process
// keeps its own memory small: its buffers are gone before the runs.
Timed timedRun(const std::string& program, const std::vector<std::string>& args, const std::string& dir) {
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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Board {
    std::uint64_t records = 0;
    std::string dir;       // the board: BRELNA.CFG, and the bulletin after a run
    std::string userFile;  // DATA/USERS.DAT under it
    std::vector<double> cat, brelna;
    long peakRssKiB = 0;
};

// The run must have written the bulletin, 17 lines of 2181 bytes.
void checkBulletin(const Board& b, const Timed& t) {
    struct stat st {};
    const std::string bulletin = b.dir + "/BDAY.BBS";
    if (!WIFEXITED(t.status) || WEXITSTATUS(t.status) != 0 || ::stat(bulletin.c_str(), &st) != 0 ||
        st.st_size != 2181) {
        errno = 0;
        fail("the run on " + std::to_string(b.records) + " records wrote no bulletin");
    }
    ::unlink(bulletin.c_str());
}

std::vector<std::uint64_t> parseList(const std::string& text) {
    std::vector<std::uint64_t> v;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::uint64_t n = std::stoull(text.substr(at, comma - at));
        if (n > largestFile) throw std::runtime_error("at most 2097151 records");
        v.push_back(n);
        at = comma + 1;
    }
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 7;
    std::vector<std::uint64_t> sizes = {1u << 14, 1u << 17, largestFile};
    std::string brelna = BRELNA_BINARY;
    const char* tmp = std::getenv("TMPDIR");
    std::string parent = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    fs::path base;
    bool keep = false;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            if (i + 1 >= argc)
                throw std::runtime_error("usage: scan_benchmark [--runs N] [--records N,N,...] "
                                         "[--brelna PATH] [--dir DIR] [--keep yes]");
            const std::string value = argv[++i];
            if (a == "--runs") runs = std::max(1, std::stoi(value));
            else if (a == "--records") sizes = parseList(value);
            else if (a == "--brelna") brelna = fs::absolute(value).string();
            else if (a == "--dir") parent = value;
            else if (a == "--keep") keep = value == "yes";
            else throw std::runtime_error("unknown option " + a);
        }

        std::string pattern = parent + "/brelnabenchXXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) fail("making a directory under " + parent);
        base = pattern;

        std::uint64_t bytesNeeded = 0;
        for (const std::uint64_t n : sizes) bytesNeeded += n * recordSize;
        struct statvfs vfs {};
        if (::statvfs(base.c_str(), &vfs) == 0 &&
            static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize < bytesNeeded + (64u << 20)) {
            errno = 0;
            fail("not enough free space under " + parent + " for " +
                 std::to_string(bytesNeeded >> 20) + " MiB");
        }

        std::vector<Board> boards;
        for (const std::uint64_t n : sizes) {
            Board b;
            b.records = n;
            b.dir = (base / ("B" + std::to_string(n))).string();
            fs::create_directories(fs::path(b.dir) / "DATA");
            b.userFile = b.dir + "/DATA/USERS.DAT";
            std::printf("making %llu records (%llu MiB)...\n", static_cast<unsigned long long>(n),
                        static_cast<unsigned long long>((n * recordSize) >> 20));
            std::fflush(stdout);
            makeUserFile(b.userFile, n, n);
            // Line 2 names the user file's directory; line 4 is the threshold.
            writeText(b.dir + "/BRELNA.CFG", "Brelna benchmark\r\nDATA\\\r\nBDAY\r\n100\r\nend\r\n");
            boards.push_back(std::move(b));
        }

        // Into the page cache, and one untimed run of each.
        for (Board& b : boards) {
            warm(b.userFile);
            warm(b.userFile);
            timedRun("cat", {b.userFile}, "");
            checkBulletin(b, timedRun(brelna, {}, b.dir));
        }

        // In turns, so that both see the same state of the machine.
        for (int r = 0; r < runs; ++r) {
            for (Board& b : boards) {
                const Timed c = timedRun("cat", {b.userFile}, "");
                if (!WIFEXITED(c.status) || WEXITSTATUS(c.status) != 0) {
                    errno = 0;
                    fail("cat failed on " + b.userFile);
                }
                b.cat.push_back(c.seconds);
                const Timed t = timedRun(brelna, {}, b.dir);
                checkBulletin(b, t);
                b.brelna.push_back(t.seconds);
                b.peakRssKiB = std::max(b.peakRssKiB, t.maxRssKiB);
            }
        }

        std::printf("\n%d runs each, medians; file in the page cache; peak RSS is the largest of all runs\n\n",
                    runs);
        std::printf("%10s  %12s  %14s  %10s  %16s\n", "records", "cat median", "brelna median", "brelna/cat",
                    "brelna peak RSS");
        bool met = true;
        for (const Board& b : boards) {
            const double c = median(b.cat), t = median(b.brelna);
            std::printf("%10llu  %10.2f ms  %12.2f ms  %10.2f  %12.1f MiB\n",
                        static_cast<unsigned long long>(b.records), c * 1e3, t * 1e3, t / c,
                        static_cast<double>(b.peakRssKiB) / 1024);
            if (static_cast<double>(b.peakRssKiB) > rssGoalKiB) met = false;
            if (b.records == largestFile && t > c / 2) met = false;
        }
        std::printf("\ngoal (largest file: brelna at most half of cat; peak RSS at most 16 MiB): %s\n",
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
