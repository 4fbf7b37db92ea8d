// SPDX-License-Identifier: MIT
// The built programs as the end-to-end tests of brelna-run hand them to a
// run of the board's owner or of another user: copies that every user can
// reach wherever the checkout lies (test::reachableCopy, one per program in
// each test process), since the wrapper is handed the program by its path.
#pragma once

#include <string>

namespace brelna::test {
std::string reachableCopy(const std::string& program);  // support/run.h, which only the tests may include
}  // namespace brelna::test

namespace brelna::nightly::reachable {

inline const std::string brelna = test::reachableCopy(BRELNA_BINARY);
inline const std::string wrapper = test::reachableCopy(BRELNA_RUN_BINARY);
inline const std::string printIds = test::reachableCopy(PRINT_IDS_BINARY);

}  // namespace brelna::nightly::reachable
