// SPDX-License-Identifier: MIT
#include "core/failure.h"

#include <algorithm>
#include <set>
#include <string_view>

#include <gtest/gtest.h>

namespace brelna {
namespace {

// The list of codes (failureCodes) holds every code that messageText gives
// a message for, neither more nor less: a code with a message missing from
// it would be a report that no recogniser of report lines knows.
TEST(FailureCodes, AreExactlyTheCodesWithAMessage) {
    const auto codes = failureCodes();
    std::set<std::string_view> messages;
    for (int number = 0; number <= 255; ++number) {
        const auto code = static_cast<FailureCode>(number);
        const bool listed = std::find(codes.begin(), codes.end(), code) != codes.end();
        EXPECT_EQ(listed, messageText(code) != "Unprintable error") << "code " << number;
        if (listed) {
            EXPECT_TRUE(messages.insert(messageText(code)).second) << "code " << number << ": a message twice";
        }
    }
    EXPECT_EQ(codes.size(), 20u);
    EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
}

}  // namespace
}  // namespace brelna
