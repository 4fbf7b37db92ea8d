// SPDX-License-Identifier: MIT
#include "stats/usual_date.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "core/arithmetic.h"
#include "core/failure.h"
#include "stats/numeric_value.h"
#include "stats/tally.h"
#include "support/text.h"

namespace brelna {
namespace {

using namespace std::string_view_literals;
using test::shown;

// The month by the general rules alone: the numeric value, rounded to single
// precision, compared with 1..12; or the failure that stops the run.
struct Decision {
    std::optional<FailureCode> failure;
    int month = 0;
};

Decision generalMonth(std::string_view text) {
    Decision d;
    try {
        const float v = toSingle(numericValue(text));
        d.month = 13;
        for (int m = 1; m <= 12; ++m)
            if (v == static_cast<float>(m)) {
                d.month = m;
                break;
            }
    } catch (const FatalError& e) {
        d.failure = e.code;
    }
    return d;
}

// The month that the tally counts a record of that birth date under, as the
// program decides it (the usual forms first), or the failure that stops it.
Decision tallyMonth(std::string_view text) {
    UserRecord r;
    for (std::size_t i = 0; i < birthDateSize; ++i) r.birthDate[i] = text[i];
    TallyState state;
    state.excludeLevel = "100";
    state.tally.total = 1;
    Decision d;
    try {
        tallyRecord(state, r);
    } catch (const FatalError& e) {
        d.failure = e.code;
        return d;
    }
    for (int m = 1; m <= otherSlot; ++m)
        if (state.tally.count[static_cast<std::size_t>(m)] == 1) d.month = m;
    return d;
}

TEST(UsualDateMonth, DecidesTheUsualFormsAndLeavesTheRestToTheGeneralRules) {
    const std::pair<std::string_view, int> cases[] = {
        {"03/15/70 "sv, 3},  {"12-25-70\0"sv, 12}, {"1/5/70   "sv, 1},  {"13/01/70 "sv, 13},
        {"00/00/00 "sv, 13}, {"0/1/70   "sv, 13},  {"99/99/99 "sv, 13}, {"7\0\0\0\0\0\0\0\0"sv, 7},
        {"10!      "sv, 10}, {"11#      "sv, 11},  {"9+5      "sv, 9},  {"4\xB3" "1/70   "sv, 4},
        // Not a usual form: the general rules decide.
        {"1 2/05/70"sv, 0},  // a blank inside a number is ignored: 12
        {"1\t2/05/70"sv, 0}, {"1\r2/05/70"sv, 0}, {"1\n2/05/70"sv, 0},
        {"1./05/70 "sv, 0},  // a point: a fraction may follow
        {"05.12.70 "sv, 0},  {"1E1/01/70"sv, 0},  {"1e1/01/70"sv, 0},  {"1D1/01/70"sv, 0},
        {"1d1/01/70"sv, 0},  {"12E      "sv, 0},  {"12%      "sv, 0},  {"1&       "sv, 0},
        {"123/4/70 "sv, 0},  {" 3/15/70 "sv, 0},  {"-3/15/70 "sv, 0},  {"+3/15/70 "sv, 0},
        {"&H1F     "sv, 0},  {".5       "sv, 0},  {"/3/15/70 "sv, 0},  {"\0" "3/15/70 "sv, 0},
    };
    for (const auto& [text, month] : cases) {
        ASSERT_EQ(text.size(), birthDateSize) << shown(text);
        EXPECT_EQ(usualDateMonth(text.data()), month) << shown(text);
        const Decision general = generalMonth(text);
        ASSERT_FALSE(general.failure) << shown(text);
        if (month != 0) {
            EXPECT_EQ(general.month, month) << shown(text);
        }
        EXPECT_EQ(tallyMonth(text).month, general.month) << shown(text);
    }
}

// Nine bytes drawn from the characters that the rules treat specially, from
// the usual forms with a byte or two changed, and from all 256 byte values.
std::string randomText(std::mt19937_64& rng) {
    static constexpr std::string_view special = "0123456789 \t\r\n.EeDd+-%&!#/\0\xFF"sv;
    static constexpr std::string_view digits = "0123456789"sv;
    static constexpr std::string_view templates[] = {"03/15/70 "sv, "12-25-70\0"sv, "1/5/70   "sv,
                                                      "13/01/70 "sv, "1E1/01/70"sv, "12%      "sv};
    auto pick = [&](std::string_view from) { return from[rng() % from.size()]; };
    auto anyByte = [&] { return static_cast<char>(rng() & 0xFF); };
    std::string t(birthDateSize, ' ');
    switch (rng() % 4) {
    case 0:
        for (char& c : t) c = anyByte();
        break;
    case 1:
        for (char& c : t) c = pick(special);
        break;
    case 2:
        t = std::string(templates[rng() % std::size(templates)]);
        for (int k = static_cast<int>(rng() % 3); k > 0; --k)
            t[rng() % 4] = rng() % 4 == 0 ? anyByte() : pick(special);
        break;
    default:
        // A digit or two, then anything: the start that the usual forms test.
        t[0] = pick(digits);
        t[1] = rng() % 2 ? pick(digits) : pick(special);
        for (std::size_t i = 2; i < t.size(); ++i) t[i] = rng() % 8 == 0 ? anyByte() : pick(special);
        break;
    }
    return t;
}

TEST(UsualDateMonth, AgreesWithTheGeneralRulesOnMillionsOfTexts) {
    std::mt19937_64 rng(20240611);
    constexpr int texts = 3'000'000;
    int decidedFast = 0;
    for (int i = 0; i < texts; ++i) {
        const std::string text = randomText(rng);
        const Decision general = generalMonth(text);
        if (const int fast = usualDateMonth(text.data())) {
            ++decidedFast;
            ASSERT_FALSE(general.failure) << shown(text);
            ASSERT_EQ(fast, general.month) << shown(text);
        }
        // The tally takes the fast way where it can: the same month, or the same failure.
        const Decision counted = tallyMonth(text);
        ASSERT_EQ(counted.failure, general.failure) << shown(text);
        if (!general.failure) {
            ASSERT_EQ(counted.month, general.month) << shown(text);
        }
    }
    // The set reaches both ways: a generator that missed the usual forms
    // would prove nothing.
    EXPECT_GT(decidedFast, texts / 10);
    EXPECT_LT(decidedFast, texts - texts / 10);
}

}  // namespace
}  // namespace brelna
