// SPDX-License-Identifier: MIT
#include "support/board.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace brelna::test {

std::string config(std::string_view userPrefix, std::string_view bulletinPrefix,
                   std::string_view excludeLevel) {
    std::string c(testBoardName);
    c += "\r\n";
    c += userPrefix;
    c += "\r\n";
    c += bulletinPrefix;
    c += "\r\n";
    c += excludeLevel;
    c += "\r\nend\r\n";
    return c;
}

// The last parameter is the configuration file's name, not its contents. No bulletin is written; a
// test that needs an old one adds it.
void writeBoard(const TempDir& dir, const std::vector<User>& users, std::string_view configuration) {
    writeFile(dir.at(configuration), config("", "BDAY", "100"));
    writeFile(dir.at("USERS.DAT"), userFile(users));
}

std::string plainBanner() { return "Brelna v1.0\r\nBirth-month census for the board's bulletin\r\n"; }

void expectStoppedWith(const RunResult& r, const std::string& message) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(reportedMessages(r.output), std::vector<std::string>{message}) << r.output;
    // The address comes from the output itself, so this pins all the text around it but not its
    // value.
    EXPECT_EQ(r.output, plainBanner() + "\r\n" + message + " in module BRELNA10 at address " +
                            reportedPlace(r.output) + "\r\n");
}

std::string workedExampleBulletin() {
    return readFile(std::string(BRELNA_SOURCE_DIR) + "/tests/fixtures/worked_example.BBS");
}

std::string bulletinWithRows(const std::array<std::string, 12>& rows) {
    const std::vector<std::string> fixed = splitLines(workedExampleBulletin());
    std::string text = fixed[0] + fixed[1] + fixed[2];
    for (const std::string& row : rows) text += row;
    return text + fixed[15] + fixed[16];
}

// Months must be distinct and from 1 to 12, as they index the rows directly. For {1, 3, 12}, rows
// 0, 2 and 11 get 33.33 and a bar of 37.
std::string bulletinOfOneUserIn(const std::vector<int>& months) {
    struct Share {
        const char* percent;
        int bar;
    };
    static const Share shares[] = {{"100.00", 38}, {" 50.00", 38}, {" 33.33", 37}};
    // Checked before the lookup, since size() - 1 would wrap around for an empty list.
    if (months.empty() || months.size() > 3) throw std::logic_error("one to three months");
    const Share share = shares[months.size() - 1];
    std::array<std::string, 12> rows;
    for (int m = 1; m <= 12; ++m) rows[static_cast<std::size_t>(m - 1)] = bulletinRow(m, "     0", "  0.00", 0);
    for (int m : months) rows[static_cast<std::size_t>(m - 1)] = bulletinRow(m, "     1", share.percent, share.bar);
    return bulletinWithRows(rows);
}

// Count and percent go in unpadded, so callers pass them at full width, six characters each.
std::string bulletinRow(int month, std::string_view count, std::string_view percent, int bar) {
    static const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    auto c = [](int code, int n = 1) { return std::string(static_cast<std::size_t>(n), static_cast<char>(code)); };
    std::string row = "@X0F" + c(219) + "@X07" + c(219) + "@X11" + c(219);
    row += "@X10" + c(179) + "@X1B" + "   " + names[month - 1] + "   " + "@X19" + c(179);
    row += "@X10" + c(179) + "@X1B" + std::string(count) + " @X19" + c(179);
    // Blanks fill the bar to 38 columns, so bar must lie between 0 and 38: 37 gives 37 blocks and
    // one blank.
    row += "@X10" + c(179) + " @X1B" + std::string(percent) + " @X1A" + c(223, bar) + c(' ', 38 - bar) +
           " @X19" + c(179);
    row += "@X11" + c(219) + "@X07" + c(219) + "@X08" + c(219) + "\r\n";
    return row;
}

}  // namespace brelna::test
