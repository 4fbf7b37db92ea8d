// SPDX-License-Identifier: MIT
// The work for each counted record: the numeric value of its 9-byte birth
// date, rounded to single precision, and the month it gives: once through
// the whole numeric value alone, and once as the tally does it, with the
// dates in a usual form (one or two digits at the start, then a character
// that ends the number, as in 03/15/70 or 1/5/70) taken first by the short
// path of stats/usual_date.h, so that the gain of that path shows.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

#include "core/arithmetic.h"
#include "stats/numeric_value.h"
#include "stats/tally.h"
#include "stats/usual_date.h"

namespace {

using namespace brelna;
using namespace std::string_view_literals;

// Texts in no usual form, whose month only the whole numeric value gives;
// none of them fails.
constexpr std::string_view unusual[] = {
    "13/01/70 "sv, "00/00/00 "sv, "  /  /   "sv, "\0\0\0\0\0\0\0\0\0"sv, "01 15 70 "sv,
    "05.12.70 "sv, "-3/15/70 "sv, "1E1/01/70"sv, "2.0000001"sv, "1.0000001"sv,
    "12%      "sv, " 4/01/70 "sv, "1 2/05/70"sv, "&H0C     "sv, "+7/01/70 "sv,
};

UserRecord recordOf(std::string_view text) {
    UserRecord r;
    std::memcpy(r.birthDate.data(), text.data(), birthDateSize);
    return r;
}

// 4096 records (a power of two, so that the benchmarks step round them with
// a mask, not a division): the usual forms in random order, or the unusual
// texts.
constexpr std::size_t recordCount = 4096;

std::vector<UserRecord> records(bool usualForms) {
    std::mt19937 rng(1970);
    std::vector<UserRecord> v;
    for (std::size_t i = 0; i < recordCount; ++i) {
        if (!usualForms) {
            v.push_back(recordOf(unusual[rng() % std::size(unusual)]));
            continue;
        }
        char text[32];
        auto below = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
        const unsigned m = 1 + below(12), d = 1 + below(28), y = below(100);
        switch (below(3)) {
        case 0: std::snprintf(text, sizeof text, "%02u/%02u/%02u ", m, d, y); break;
        case 1: std::snprintf(text, sizeof text, "%02u-%02u-%02u", m, d, y); text[8] = '\0'; break;
        default: std::snprintf(text, sizeof text, "%u/%u/%02u         ", m, d, y); break;
        }
        v.push_back(recordOf(std::string_view(text, birthDateSize)));
    }
    return v;
}

int generalMonth(const UserRecord& r) {
    const float v = toSingle(numericValue(std::string_view(r.birthDate.data(), r.birthDate.size())));
    for (int m = 1; m <= 12; ++m)
        if (v == static_cast<float>(m)) return m;
    return otherSlot;
}

template <int (*Month)(const UserRecord&)>
void run(benchmark::State& state, bool usualForms) {
    const std::vector<UserRecord> v = records(usualForms);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Month(v[i]));
        i = (i + 1) & (recordCount - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_GeneralRules_Usual(benchmark::State& s) { run<generalMonth>(s, true); }
void BM_GeneralRules_Unusual(benchmark::State& s) { run<generalMonth>(s, false); }

int usualOnly(const UserRecord& r) { return usualDateMonth(r.birthDate.data()); }
void BM_UsualDateMonth_Usual(benchmark::State& s) { run<usualOnly>(s, true); }

// One record through the whole decision, threshold included.
void tallyRecords(benchmark::State& state, bool usualForms) {
    const std::vector<UserRecord> v = records(usualForms);
    TallyState t;
    t.excludeLevel = "100";
    std::size_t i = 0;
    for (auto _ : state) {
        tallyRecord(t, v[i]);
        i = (i + 1) & (recordCount - 1);
    }
    benchmark::DoNotOptimize(t.tally.count);
    state.SetItemsProcessed(state.iterations());
}
void BM_TallyRecord_Usual(benchmark::State& s) { tallyRecords(s, true); }
void BM_TallyRecord_Unusual(benchmark::State& s) { tallyRecords(s, false); }

BENCHMARK(BM_GeneralRules_Usual);
BENCHMARK(BM_GeneralRules_Unusual);
BENCHMARK(BM_UsualDateMonth_Usual);
BENCHMARK(BM_TallyRecord_Usual);
BENCHMARK(BM_TallyRecord_Unusual);

}  // namespace
