// SPDX-License-Identifier: MIT
#include "stats/tally.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/failure.h"
#include "support/failure_of.h"

namespace brelna {
namespace {

using namespace std::string_view_literals;
using test::failureOf;

// The EXPECT reports a text of the wrong length but does not stop the test, so the loop is bounded
// by both sizes: a short text is never read past its end, and the bytes it lacks stay 0. Cases
// that hold NUL bytes need the sv suffix, because a view made from a plain literal would end at
// the first NUL.
UserRecord makeRecord(std::string_view birthDate, std::int16_t level = 0) {
    EXPECT_EQ(birthDate.size(), birthDateSize) << "a birth date is 9 bytes";
    UserRecord r;
    for (std::size_t i = 0; i < birthDateSize && i < birthDate.size(); ++i) r.birthDate[i] = birthDate[i];
    r.level = level;
    return r;
}

// The slot that tallyRecord counts one record of that birth date in.
std::size_t countedSlot(std::string_view birthDate) {
    // Level 0 is below the threshold of 100, so the record is always counted and its birth date
    // alone decides the slot.
    TallyState state;
    state.excludeLevel = "100";
    state.tally.total = 1;
    tallyRecord(state, makeRecord(birthDate));
    for (std::size_t slot = 0; slot < state.tally.count.size(); ++slot)
        if (state.tally.count[slot] == 1) return slot;
    // Stands for "in no slot". It cannot be mistaken for a real one, since tallyRecord lowers the
    // total for an excluded record and never raises count[0].
    return 0;
}

TEST(TallyRecord, CountsTheMonthFromTheNumberAtTheStartOfTheBirthDate) {
    // The two near-whole values differ because binary32 steps are about 0.00000024 just above 2
    // but about 0.00000012 just above 1. An excess of 0.0000001 is therefore less than half a step
    // at 2 and vanishes, while at 1 it rounds up to a whole step and the value is no longer a
    // month.
    const std::pair<std::string_view, std::size_t> cases[] = {
        {"03/15/70 "sv, 3},
        {"12-25-70\0"sv, 12},
        {"1/5/70   "sv, 1},
        {"13/01/70 "sv, 13},   // day first
        {"00/00/00 "sv, 13},
        {"  /  /   "sv, 13},
        {"\0\0\0\0\0\0\0\0\0"sv, 13},
        {"01 15 70 "sv, 13},   // blanks inside a number are ignored: 11570
        {"05.12.70 "sv, 13},   // 5.12
        {"-3/15/70 "sv, 13},
        {"1E1/01/70"sv, 10},   // exponent
        {"2.0000001"sv, 2},    // rounds to 2 in single precision
        {"1.0000001"sv, 13},   // rounds to 1.00000012
        {"12%      "sv, 12},   // a type suffix
    };
    for (const auto& [text, month] : cases)
        EXPECT_EQ(countedSlot(text), month) << '"' << text << '"';
}

TEST(TallyRecord, ExcludesLevelsAtOrAboveTheThreshold) {
    struct Case {
        std::string_view excludeLevel;
        std::int16_t level;
        bool excluded;
    };
    // The level is compared as a double with the unrounded threshold, so 10.5 keeps level 10 and
    // excludes 11. A text without a number, such as "none", gives 0: level 0 is excluded and -5 is
    // counted. A threshold of 32768 lies above every 16-bit level and excludes nobody, while
    // -32768 excludes everybody.
    const Case cases[] = {
        {"100", 100, true},    {"100", 99, false},    {"100", 32767, true},
        {"10.5", 10, false},   {"10.5", 11, true},
        {"", 0, true},         {"", -1, false},       {"none", 0, true}, {"none", -5, false},
        {"32768", 32767, false},
        {"-32768", -32768, true}, {"-32768", 32767, true},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh state, because a threshold once taken is kept and a later
        // excludeLevel would not be looked at.
        TallyState state;
        state.excludeLevel = c.excludeLevel;
        state.tally.total = 1;
        tallyRecord(state, makeRecord("03/15/70 ", c.level));
        const std::string where = "threshold \"" + std::string(c.excludeLevel) +
                                  "\", level " + std::to_string(c.level);
        EXPECT_EQ(state.tally.total, c.excluded ? 0 : 1) << where;
        EXPECT_EQ(state.tally.count[3], c.excluded ? 0 : 1) << where;
    }
}

TEST(TallyRecord, CountsEveryRecordUnderOneSlotAndKeepsTheThreshold) {
    TallyState state;
    state.excludeLevel = "50";
    const UserRecord records[] = {
        makeRecord("03/15/70 ", 10), makeRecord("03/01/71 ", 49), makeRecord("99/99/99 ", 0),
        makeRecord("12-25-70\0"sv, 50), makeRecord("1E39     ", 50), makeRecord("11/11/11 ", -1),
    };
    // tallyRecord only ever lowers the total, so the caller sets it to the number of records
    // first. Of these 6, the two at level 50 are excluded, leaving 4: two in March, one in
    // November and one in the other slot. The "1E39" record would fail if it were counted.
    state.tally.total = std::size(records);
    for (const UserRecord& r : records) tallyRecord(state, r);
    EXPECT_EQ(state.tally.total, 4);
    EXPECT_EQ(state.tally.count[3], 2);
    EXPECT_EQ(state.tally.count[11], 1);
    EXPECT_EQ(state.tally.count[12], 0);
    EXPECT_EQ(state.tally.count[otherSlot], 1);
    EXPECT_EQ(state.threshold, 50.0);
}

struct FigureCase {
    std::vector<std::pair<int, std::int64_t>> counts;  // month (13: the other slot), count
    std::int64_t total;
    std::vector<std::pair<int, float>> percent;         // months not named: 0
    float scale;
    std::vector<std::pair<int, int>> barLength;         // months not named: 0
};

// The argument's type picks between the two overloads: 8.33333302f fills percentages and 37 fills
// bar lengths. A double argument would be ambiguous.
std::vector<std::pair<int, float>> everyMonth(float value) {
    std::vector<std::pair<int, float>> v;
    for (int m = 1; m <= 12; ++m) v.emplace_back(m, value);
    return v;
}

std::vector<std::pair<int, int>> everyMonth(int value) {
    std::vector<std::pair<int, int>> v;
    for (int m = 1; m <= 12; ++m) v.emplace_back(m, value);
    return v;
}

std::vector<std::pair<int, std::int64_t>> oneEachMonth() {
    std::vector<std::pair<int, std::int64_t>> v;
    for (int m = 1; m <= 12; ++m) v.emplace_back(m, 1);
    return v;
}

// The rounding of the scale to single precision decides whether the longest bar gets 37 or 38
// cells. With 50 of 51 users in one month, 98.0392151 / 38 rounds up to 2.57997942; dividing by
// that gives just under 38, and floor leaves 37. With a lone user, 100 / 38 rounds down to
// 2.63157892, the quotient is just over 38, and the bar is 38.
TEST(ComputeFigures, GivesThePercentagesTheScaleAndTheBars) {
    // The binary32 values, written with nine significant digits.
    const FigureCase cases[] = {
        {{{1, 1}}, 1, {{1, 100.0f}}, 2.63157892f, {{1, 38}}},
        {{{1, 1}, {2, 1}}, 2, {{1, 50.0f}, {2, 50.0f}}, 1.31578946f, {{1, 38}, {2, 38}}},
        {oneEachMonth(), 12, everyMonth(8.33333302f), 0.219298244f, everyMonth(37)},
        {{{1, 1}, {2, 2}}, 3, {{1, 33.3333321f}, {2, 66.6666641f}}, 1.75438595f, {{1, 18}, {2, 37}}},
        {{{1, 1}, {2, 4}}, 5, {{1, 20.0f}, {2, 80.0f}}, 2.10526323f, {{1, 9}, {2, 37}}},
        {{{1, 37}, {2, 1}}, 38, {{1, 97.3684235f}, {2, 2.63157892f}}, 2.56232691f, {{1, 38}, {2, 1}}},
        {{{1, 50}, {2, 1}}, 51, {{1, 98.0392151f}, {2, 1.96078432f}}, 2.57997942f, {{1, 37}, {2, 0}}},
        {{{1, 1}, {otherSlot, 2}}, 3, {{1, 33.3333321f}}, 0.877192974f, {{1, 37}}},
    };
    int row = 0;
    for (const FigureCase& c : cases) {
        ++row;
        MonthTally tally;
        for (const auto& [month, n] : c.counts) tally.count[static_cast<std::size_t>(month)] = n;
        tally.total = c.total;
        computeFigures(tally);

        // The sparse lists are spread over arrays indexed by month, so that months a case does not
        // name are checked to be 0 as well.
        std::array<float, 13> percent{};
        for (const auto& [month, p] : c.percent) percent[static_cast<std::size_t>(month)] = p;
        std::array<int, 13> bars{};
        for (const auto& [month, b] : c.barLength) bars[static_cast<std::size_t>(month)] = b;
        // Taken from the expected percentages, not from the tally, so that it checks maxPercent
        // independently.
        float maxPercent = 0;
        for (std::size_t m = 1; m <= 12; ++m) {
            EXPECT_EQ(tally.percent[m], percent[m]) << "row " << row << ", month " << m;
            EXPECT_EQ(tally.barLength[m], bars[m]) << "row " << row << ", month " << m;
            if (percent[m] > maxPercent) maxPercent = percent[m];
        }
        EXPECT_EQ(tally.maxPercent, maxPercent) << "row " << row;
        // Compared exactly, since a difference in the last bit of the scale can change a bar by a
        // whole cell.
        EXPECT_EQ(tally.scale, c.scale) << "row " << row;
    }
}

TEST(ComputeFigures, NothingToShowIsOverflow) {
    MonthTally empty;  // no records, or every record excluded
    EXPECT_EQ(failureOf([&] { computeFigures(empty); }), FailureCode::Overflow);

    // Here the total is 3, so every percentage is a valid 0 / 3 and the scale is 0 / 38. The
    // failure comes only at the first bar, which divides 0 by a scale of 0.
    MonthTally allOther;  // counted users, none of them in a month
    allOther.count[otherSlot] = 3;
    allOther.total = 3;
    EXPECT_EQ(failureOf([&] { computeFigures(allOther); }), FailureCode::Overflow);
    EXPECT_EQ(allOther.maxPercent, 0.0f);  // the percentages were made; the bars failed
}

// Levels 99 and 100 stand on either side of the threshold. tallyRecord returns for an excluded
// record before generalMonth evaluates the text, so the same birth date that raises at 99 merely
// lowers the total at 100.
TEST(TallyRecord, ABirthDateFailsOnlyWhenTheRecordIsCounted) {
    const std::pair<std::string_view, FailureCode> cases[] = {
        {"1E39     ", FailureCode::Overflow},      // beyond single precision
        {"9E999    ", FailureCode::Overflow},      // beyond double precision
        {"1.5%     ", FailureCode::TypeMismatch},  // a suffix that the value does not fit
    };
    for (const auto& [text, code] : cases) {
        TallyState counted;
        counted.excludeLevel = "100";
        counted.tally.total = 1;
        EXPECT_EQ(failureOf([&] { tallyRecord(counted, makeRecord(text, 99)); }), code) << text;

        TallyState excluded;
        excluded.excludeLevel = "100";
        excluded.tally.total = 1;
        EXPECT_EQ(failureOf([&] { tallyRecord(excluded, makeRecord(text, 100)); }), std::nullopt)
            << text;
        EXPECT_EQ(excluded.tally.total, 0) << text;
    }
}

TEST(TallyRecord, TheThresholdTextFailsAtTheFirstRecord) {
    const std::pair<std::string_view, FailureCode> cases[] = {
        {"1E400", FailureCode::Overflow},
        {"12.5%", FailureCode::TypeMismatch},
    };
    for (const auto& [text, code] : cases) {
        TallyState state;
        state.excludeLevel = text;
        state.tally.total = 1;
        // The lowest possible level and a good birth date leave the threshold text as the only
        // cause of failure. It is evaluated before the level is compared, so nothing has been
        // counted when it raises.
        EXPECT_EQ(failureOf([&] { tallyRecord(state, makeRecord("03/15/70 ", -32768)); }), code)
            << text;
        EXPECT_EQ(state.tally.count[3], 0) << text;
    }
}

// What a failure concerns, as the stage hands it in: line 4 for the
// threshold, the user file and the record for a birth date, and nothing but
// the figures for the figures.
TEST(TallyRecord, AFailureCarriesWhatItConcerns) {
    const auto lineFour = std::make_shared<const FileConcern>(FileConcern{Subject::Configuration, 4, "1E400", "/b/BRELNA.CFG"});
    const auto users = std::make_shared<const FileConcern>(FileConcern{Subject::UserFile, 2, "", "/b/USERS.DAT"});
    // Gives the whole FatalError, not just its code, so that the file, record and action can be
    // checked. Any other exception passes through and fails the test.
    const auto failureIn = [](auto&& action) -> std::optional<FatalError> {
        try {
            action();
        } catch (const FatalError& e) {
            return e;
        }
        return std::nullopt;
    };
    TallyState threshold;
    threshold.excludeLevel = "1E400";
    threshold.excludeLevelLine = lineFour;
    const auto t = failureIn([&] { tallyRecord(threshold, makeRecord("03/15/70 "), {users, 1}); });
    ASSERT_TRUE(t);
    EXPECT_EQ(t->action, Action::Number);
    // Compares pointers, not contents: the failure must share the very concern that was handed in.
    EXPECT_EQ(t->file, lineFour);
    EXPECT_EQ(t->record, 0u);

    for (const std::string_view date : {"1.5%     "sv, "1E39     "sv}) {  // the value, then single precision
        TallyState state;
        state.excludeLevel = "100";
        state.excludeLevelLine = lineFour;
        // A good record first takes the threshold, so the next call can fail only on its birth
        // date. Its number, 7, does not follow 1, which shows that the failure carries the number
        // handed in and not a running count.
        tallyRecord(state, makeRecord("03/15/70 "), {users, 1});
        const auto b = failureIn([&] { tallyRecord(state, makeRecord(date), {users, 7}); });
        ASSERT_TRUE(b) << date;
        EXPECT_EQ(b->action, Action::Number) << date;
        EXPECT_EQ(b->file, users) << date;
        EXPECT_EQ(b->record, 7u) << date;
    }

    // The total of 0 makes the first percentage fail. The second call fails at the same division,
    // so the two results differ only in the file passed.
    MonthTally empty;
    const auto f = failureIn([&] { computeFigures(empty); });
    ASSERT_TRUE(f);
    EXPECT_EQ(f->action, Action::Figures);
    EXPECT_EQ(f->file, nullptr);
    EXPECT_EQ(f->record, 0u);
    // Of counts from a file, the figures concern that file.
    const auto g = failureIn([&] { computeFigures(empty, users); });
    ASSERT_TRUE(g);
    EXPECT_EQ(g->action, Action::Figures);
    EXPECT_EQ(g->file, users);
}

}  // namespace
}  // namespace brelna
