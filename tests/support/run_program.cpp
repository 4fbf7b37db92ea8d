/*
 * Small helpers around runWith and freshDirectory that keep no state between calls: a test makes a
 * directory, fills it, runs a program there and reads back the files.
 */
#include "support/run_program.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/board.h"
#include "support/temp_dirs.h"

namespace brelna::test {

Finished runProgram(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& dir, const std::string& inputFile) {
    RunOptions options;
    options.program = program;
    options.args = arguments;
    options.input = inputFile;
    // A guard against a hang only, below the tests' own time limits.
    options.deadlineSeconds = 110;
    const RunResult r = runWith(dir, options);
    // The signal and hung fields are dropped: a program killed at the deadline shows as status -1,
    // and runWith has by then failed the test.
    return Finished{r.status, r.output, r.errors};
}

std::string makeTempDir() { return freshDirectory("brelna-view"); }

void removeTree(const std::string& dir) {
    std::error_code ignored;
    // Errors land in the ignored code instead of being thrown, so a missing directory does no
    // harm.
    std::filesystem::remove_all(dir, ignored);
}

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeWhole(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace brelna::test
