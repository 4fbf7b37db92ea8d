// SPDX-License-Identifier: MIT
// Prints every message the program can show, one a line, in the order of
// their codes: what the check of the documented tables of messages
// (cmake/check_docs_messages.cmake) holds them against.
#include <cstdio>
#include <string_view>

#include "core/failure.h"

int main() {
    for (const brelna::FailureCode code : brelna::failureCodes()) {
        const std::string_view text = brelna::messageText(code);
        std::printf("%.*s\n", static_cast<int>(text.size()), text.data());
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
