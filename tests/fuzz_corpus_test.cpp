// SPDX-License-Identifier: MIT
// The fuzz targets' seed corpus, replayed through the same property checks
// without the fuzzer, so that the normal build (g++, no libFuzzer) keeps every
// input that once mattered passing. Inputs the fuzzer finds and that are
// worth keeping go into fuzz/corpus/<target>.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "../fuzz/config_reader.h"
#include "../fuzz/file_name.h"
#include "../fuzz/format_percent.h"
#include "../fuzz/numeric_value.h"
#include "../fuzz/tally.h"
#include "support/board.h"

namespace brelna::test {
namespace {

struct Target {
    const char* name;
    void (*check)(const std::uint8_t*, std::size_t);
};

class FuzzCorpus : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzCorpus, EveryInputKeepsItsProperties) {
    fuzz::throwOnFailure() = true;
    const std::filesystem::path dir = std::filesystem::path(BRELNA_SOURCE_DIR) / "fuzz" / "corpus" / GetParam().name;
    std::vector<std::filesystem::path> inputs;
    for (const auto& e : std::filesystem::directory_iterator(dir)) inputs.push_back(e.path());
    std::sort(inputs.begin(), inputs.end());
    ASSERT_FALSE(inputs.empty()) << "no corpus in " << dir;
    for (const auto& input : inputs) {
        const std::string bytes = readFile(input.string());
        try {
            GetParam().check(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        } catch (const fuzz::PropertyFailed& failed) {
            ADD_FAILURE() << input.filename().string() << ": " << failed.what();
        }
    }
}

// The case's name where a failure shows the parameter.
void PrintTo(const Target& target, std::ostream* os) { *os << target.name; }

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpus,
                         ::testing::Values(Target{"config_reader", fuzz::config_reader::check},
                                           Target{"file_name", fuzz::file_name::check},
                                           Target{"numeric_value", fuzz::numeric_value::check},
                                           Target{"tally", fuzz::tally::check},
                                           Target{"format_percent", fuzz::format_percent::check}),
                         [](const ::testing::TestParamInfo<Target>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace brelna::test
