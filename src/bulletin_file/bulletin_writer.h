// The bulletin stage: the bulletin file named from the configuration,
// written whole through the file layer's 512-byte buffer, truncated to
// length 0 at its first flush, every line ended by CR LF.
#pragma once

#include "config/settings.h"
#include "stats/tally.h"

namespace brelna {

// Writes bulletinPrefix + ".BBS" whole.
void writeBulletin(const Settings& settings, const MonthTally& tally);

}  // namespace brelna
