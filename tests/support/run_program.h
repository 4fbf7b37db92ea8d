// Running any program to its end with its output captured, for the tests
// of the viewer and of the wrapper, and the files of their tests.
#pragma once

#include <string>
#include <vector>

namespace brelna::test {

struct Finished {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs program with the arguments in directory dir, standard input from
// /dev/null (or inputFile), and waits for it to end.
Finished runProgram(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& dir, const std::string& inputFile = "/dev/null");

// A fresh empty directory (freshDirectory).
std::string makeTempDir();
void removeTree(const std::string& dir);

// The bytes of a file, "" when it cannot be read; a file written whole.
std::string readWhole(const std::string& path);
void writeWhole(const std::string& path, const std::string& bytes);

}  // namespace brelna::test
