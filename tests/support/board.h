// Test support for end-to-end runs of brelna: a board in a fresh temporary
// directory, a builder of configurations and user files, and the bulletins
// the layout gives. With it come the rest of what such a test needs, each in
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

// The bulletin that the worked example board gives (250 counted users, 10 of
// them with no month), spelled out piece by piece from the layout and kept
// as a fixture file.
std::string workedExampleBulletin();

// A month row of the bulletin as the layout spells it, built here piece by
// piece and not by the program: month 1 to 12, the count and percentage
// fields as printed, and the number of bar cells.
std::string bulletinRow(int month, std::string_view count, std::string_view percent, int bar);

// The bulletin with the fixed lines of the layout (taken from the worked
// example) around the given month rows.
std::string bulletinWithRows(const std::array<std::string, 12>& rows);

// The bulletin when one user is counted in each of the given months (one to
// three of them) and none elsewhere: 100, 50 or 33.33 percent each, with the
// bars that the layout's figures give for them (38, 38 and 37 cells).
std::string bulletinOfOneUserIn(const std::vector<int>& months);

}  // namespace brelna::test
