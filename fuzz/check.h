// SPDX-License-Identifier: MIT
// What the fuzz targets share: a failed property stops the target with a
// description. Under the fuzzer it aborts, so that the input is kept as a
// crash; when the test suite replays the corpus it throws, so that the test
// names the file and the property.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace brelna::fuzz {

struct PropertyFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Set by the corpus replay; the fuzzer leaves it false.
inline bool& throwOnFailure() {
    static bool throwing = false;
    return throwing;
}

[[noreturn]] inline void propertyFailed(const std::string& what) {
    if (throwOnFailure()) throw PropertyFailed(what);
    std::fprintf(stderr, "property failed: %s\n", what.c_str());
    std::abort();
}

// The description is built only when the property fails: give a text, or a
// function that makes it.
template <class What>
inline void expect(bool holds, const What& what) {
    if (holds) return;
    if constexpr (std::is_invocable_v<What>)
        propertyFailed(what());
    else
        propertyFailed(std::string(what));
}

// The bytes as C escapes, for messages.
inline std::string shown(const std::string& bytes, std::size_t limit = 80) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 32 && c < 127 && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    if (bytes.size() > limit) out += "...(" + std::to_string(bytes.size()) + " bytes)";
    return out;
}

}  // namespace brelna::fuzz
