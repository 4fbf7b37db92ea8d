// SPDX-License-Identifier: MIT
// The bulletin stage: the bulletin file named from the configuration
// (bulletin_file.h, with the rules of writing it), written whole, every
// line ended by CR LF.
#pragma once

#include "config/settings.h"
#include "stats/tally.h"

namespace brelna {

// Writes bulletinPrefix + ".BBS" whole.
void writeBulletin(const Settings& settings, const MonthTally& tally);

}  // namespace brelna
