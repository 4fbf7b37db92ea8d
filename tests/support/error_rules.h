// SPDX-License-Identifier: MIT
// The checks of a file's own rules for opening it (host/errors.h), for the
// unit tests of each stage. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <span>
#include <string>

#include "host/errors.h"

namespace brelna::test {

// A refused call and the message it must give.
struct RefusalCase {
    const char* what;
    host::Operation op;
    int error;  // the errno of the refusal
    host::FileKind kind;
    const char* message;
};

inline void expectMessages(host::FileRules rules, std::span<const RefusalCase> cases) {
    for (const RefusalCase& c : cases)
        EXPECT_EQ(messageText(host::failureFor(c.op, host::errnoClassOf(c.error), c.kind, rules)), c.message)
            << c.what;
}

// Whatever refuses one of the calls the stage makes to reach its file, some
// rule decides (the common table's or the file's own), with a message of
// the program's.
inline void expectEveryCaseHasARule(host::FileRules rules, std::initializer_list<host::Operation> calls) {
    for (const host::Operation op : calls)
        for (int c = 0; c <= static_cast<int>(host::ErrnoClass::Other); ++c)
            for (int kind = 0; kind <= static_cast<int>(host::FileKind::Stream); ++kind) {
                const host::ErrorRule* rule =
                    host::ruleFor(op, static_cast<host::ErrnoClass>(c), static_cast<host::FileKind>(kind), rules);
                ASSERT_NE(rule, nullptr) << static_cast<int>(op) << " " << c << " " << kind;
                EXPECT_NE(messageText(rule->code), "Unprintable error");
            }
}

}  // namespace brelna::test
