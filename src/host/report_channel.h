// SPDX-License-Identifier: MIT
// The wrapper's report channel: a descriptor that the caller names in the
// environment (BRELNA_REPORT_FD) and on which the run copies what each
// failure concerns. Looked at once, at the start of the run; a name that is
// not a descriptor this run may write to is no channel, and the run is then
// as without one.
#pragma once

#include <string_view>

namespace brelna::host {

// The environment's name of the channel's descriptor.
inline constexpr char reportChannelVariable[] = "BRELNA_REPORT_FD";

// Reads BRELNA_REPORT_FD: a decimal number (digits alone) of 3 or more, a
// descriptor open for writing now, is the channel; anything else is none.
// Makes no call of the system when the variable is not set.
void openReportChannel();

bool hasReportChannel();

// Writes the bytes to the channel, if there is one; a write that fails is
// ignored (the channel is a copy, never part of the run). Allocates nothing.
void writeReportChannel(std::string_view bytes);

}  // namespace brelna::host
