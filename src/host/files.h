// SPDX-License-Identifier: MIT
// The file layer as the stages use it: a file named as the board names it,
// opened in the ways its stage asks for, read or written, and closed.
#pragma once

#include "host/host_names.h"
#include "host/open_files.h"
#include "host/opening.h"
#include "host/reads.h"
