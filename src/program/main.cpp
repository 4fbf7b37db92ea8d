// SPDX-License-Identifier: MIT
#include "program/run_driver.h"

int main() { return brelna::RunDriver::run(); }
