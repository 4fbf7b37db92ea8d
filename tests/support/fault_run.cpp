// SPDX-License-Identifier: MIT
#include "support/fault_run.h"

#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/run.h"

namespace brelna::test {
namespace {

// A path without a slash gives ".", the working directory, and "build/brelna" gives "build". A
// slash at index 0 gives "", so appending "/tests/..." still names a path from the root.
std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The AddressSanitizer runtime this test process runs with, if any.
std::string sanitizerRuntime() {
    std::string found;
    // The callback has to be a plain C function pointer, so the lambda captures nothing and hands
    // its result back through data. It returns 0 because any other value would end the walk over
    // the loaded libraries.
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (name.find("libasan.so") != std::string::npos) *static_cast<std::string*>(data) = name;
            return 0;
        },
        &found);
    return found;
}

}  // namespace

std::string faultShimPath() {
    // The shim is looked for relative to the program under test, so both must come from the same
    // build tree.
    const std::string path = directoryOf(binaryPath()) + "/tests/fault/libbrelna_fault_shim.so";
    if (::access(path.c_str(), R_OK) != 0)
        throw std::runtime_error("the fault shim " + path +
                                 " is missing from the build (target brelna_fault_shim, tests/fault); "
                                 "every test that injects faults needs it");
    return path;
}

std::string faultPreload() {
    const std::string shim = faultShimPath();
    const std::string runtime = sanitizerRuntime();
    return runtime.empty() ? shim : runtime + ":" + shim;
}

std::vector<std::string> preloadAhead(const std::string& library) {
    const std::string runtime = sanitizerRuntime();
    if (runtime.empty()) return {"LD_PRELOAD=" + library};
    const char* options = std::getenv("ASAN_OPTIONS");
    // Options already set are kept, with ours added after a colon: "detect_leaks=0" becomes
    // "detect_leaks=0:verify_asan_link_order=0". Replacing them would change how the run is
    // checked.
    return {"LD_PRELOAD=" + library + ":" + runtime,
            "ASAN_OPTIONS=" + std::string(options != nullptr && *options != '\0' ? std::string(options) + ":" : "") +
                "verify_asan_link_order=0"};
}

std::vector<std::string> faultEnvironment(const Fault& fault, const std::string& logPath) {
    std::vector<std::string> env{"LD_PRELOAD=" + faultPreload()};
    if (!fault.op.empty()) {
        env.push_back("BRELNA_FAULT_OP=" + fault.op);
        env.push_back("BRELNA_FAULT_NTH=" + std::to_string(fault.nth));
        // Exactly one of the two is set, so fault.error is ignored for a short count.
        if (fault.shortCount)
            env.push_back("BRELNA_FAULT_SHORT=1");
        else
            env.push_back("BRELNA_FAULT_ERRNO=" + fault.error);
    }
    if (!logPath.empty()) env.push_back("BRELNA_FAULT_LOG=" + logPath);
    return env;
}

std::vector<ShimCall> readShimLog(const std::string& path) {
    std::vector<ShimCall> calls;
    // A log that cannot be opened gives an empty list, not an exception.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        ShimCall c;
        std::string k, fd, detail;
        // Five fields end at a tab and the sixth takes the rest of the line, so a tab inside the
        // full path is kept. An empty sixth field makes getline fail, which is why an unknown path
        // has to be written as "-".
        if (!std::getline(fields, c.op, '\t') || !std::getline(fields, k, '\t') || !std::getline(fields, fd, '\t') ||
            !std::getline(fields, c.name, '\t') || !std::getline(fields, detail, '\t') || !std::getline(fields, c.path))
            throw std::runtime_error("a malformed line in the shim's log: " + line);
        c.k = std::stol(k);
        c.fd = std::stoi(fd);
        c.detail = std::stol(detail);
        calls.push_back(c);
    }
    return calls;
}

}  // namespace brelna::test
