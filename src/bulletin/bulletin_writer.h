// The bulletin stage: the bulletin file named from the configuration,
// written whole.
#pragma once

#include "config/settings.h"
#include "stats/tally.h"

namespace brelna {

// Writes bulletinPrefix + ".BBS" whole.
void writeBulletin(const ReportSettings& settings, const MonthTally& tally);

}  // namespace brelna
