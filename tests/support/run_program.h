// Test support: running a program to its end with its output captured.
#pragma once

#include <string>
#include <vector>

namespace brelna::view::testing {

struct Finished {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs program with the arguments in directory dir, standard input from
// /dev/null (or inputFile), and waits for it to end.
Finished runProgram(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& dir, const std::string& inputFile = "/dev/null");

// A fresh empty directory under the system's temporary directory.
std::string makeTempDir();
void removeTree(const std::string& dir);

std::string readWhole(const std::string& path);
void writeWhole(const std::string& path, const std::string& bytes);

}  // namespace brelna::view::testing
