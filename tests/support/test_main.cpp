// SPDX-License-Identifier: MIT
// The main of every test program. A test that skips is a failure when
// BRELNA_TEST_NO_SKIP=1 (as CI sets it): there, a test that cannot run must
// not pass for one that did. Otherwise each skip is appended, with its
// reason, to the file that BRELNA_TEST_SKIP_LOG names, so that the test
// command can list them all at the end.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && std::strcmp(value, "1") == 0;
}

std::string skipReasons(const testing::TestResult& result) {
    std::string reasons;
    for (int i = 0; i < result.total_part_count(); ++i) {
        const testing::TestPartResult& part = result.GetTestPartResult(i);
        if (!part.skipped()) continue;
        if (!reasons.empty()) reasons += "; ";
        reasons += part.message();
    }
    for (char& c : reasons)
        if (c == '\n' || c == '\r') c = ' ';
    return reasons;
}

// A skip made a failure before the printer sees the test's end is printed as one.
struct SkipWatch : testing::EmptyTestEventListener {
    bool forbidden = set("BRELNA_TEST_NO_SKIP");
    const char* log = std::getenv("BRELNA_TEST_SKIP_LOG");

    void OnTestEnd(const testing::TestInfo& test) override {
        const testing::TestResult& result = *test.result();
        if (!result.Skipped()) return;
        const std::string name = std::string(test.test_suite_name()) + "." + test.name();
        if (forbidden) {
            ADD_FAILURE() << name << " skipped where every test must run (BRELNA_TEST_NO_SKIP=1): "
                          << skipReasons(result);
            return;
        }
        if (log == nullptr || *log == '\0') return;
        const std::string line = name + ": " + skipReasons(result) + "\n";
        const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return;
        // One write per line: tests running side by side append whole lines.
        [[maybe_unused]] const ssize_t put = ::write(fd, line.data(), line.size());
        ::close(fd);
    }
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // The ends of tests reach the listeners in reverse order: this one
    // comes after the printer so that it sees each end first.
    testing::UnitTest::GetInstance()->listeners().Append(new SkipWatch);
    return RUN_ALL_TESTS();
}
