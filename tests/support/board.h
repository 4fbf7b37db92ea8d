// SPDX-License-Identifier: MIT
// Test support for end-to-end runs of brelna: a board in a fresh temporary
// directory, a builder of configurations and user files, and the bulletins
// such boards give, written out here by hand (17 lines: the display codes,
// the title bar, the column heads, a row per month, the bottom of the frame
// and the footer), never by the program's own code. With it come the rest of what such a test needs, each in
// a header of its own: temporary directories (temp_dirs.h), files read and
// written whole (files.h), running the program (run.h), its report lines
// read back (report_line.h), a second process holding a lock (lock_holder.h),
// texts (text.h) and user records (user_record.h: User, userFile).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/board_name.h"
#include "support/files.h"
#include "support/lock_holder.h"
#include "support/report_line.h"
#include "support/run.h"
#include "support/temp_dirs.h"
#include "support/text.h"
#include "support/user_record.h"

namespace brelna::test {

// Five configuration lines joined by CR LF, with a CR LF after the last;
// line 1 is testBoardName.
std::string config(std::string_view userPrefix, std::string_view bulletinPrefix,
                   std::string_view excludeLevel);

// A board: BRELNA.CFG (or the configuration file under the name given),
// USERS.DAT with the given users, bulletin prefix BDAY and exclusion level
// 100, all in the directory.
void writeBoard(const TempDir& dir, const std::vector<User>& users, std::string_view configuration = "BRELNA.CFG");

// The banner as written to a redirected standard output.
std::string plainBanner();

// Checks (with gtest) that the run ended as a failed run ends: exit status
// 0, no signal, nothing on standard error, and on standard output the
// banner and then the one report line of this message, nothing else.
void expectStoppedWith(const RunResult& r, const std::string& message);

// The bulletin of the worked example, the test board of 250 counted users,
// 10 of them with no month: tests/fixtures/worked_example.BBS, which
// tests/fixtures/make_worked_example.py spells out piece by piece.
std::string workedExampleBulletin();

// A month row of the bulletin, built here piece by piece and not by the
// program: the frame's colour codes and blocks, month 1 to 12, the count and
// percentage fields as printed, and the number of bar cells out of 38.
std::string bulletinRow(int month, std::string_view count, std::string_view percent, int bar);

// The bulletin with its lines that do not depend on the counts (the first
// three and the last two, taken from the worked example's) around the given
// month rows.
std::string bulletinWithRows(const std::array<std::string, 12>& rows);

// The bulletin when one user is counted in each of the given months (one to
// three of them) and none elsewhere: 100, 50 or 33.33 percent each, with the
// bars that the figures give for them: a bar is its share divided by the
// scale (the largest share over 38, in binary32), rounded down, so 38, 38
// and 37 cells (33.33 over its scale 0.877192974 falls just short of 38).
std::string bulletinOfOneUserIn(const std::vector<int>& months);

}  // namespace brelna::test
