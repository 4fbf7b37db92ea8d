// Helpers for the unit tests beside the modules: the failure a call raises,
// and a fixture that gives each test a fresh working directory. Header-only:
// included by the tests, never built into a library.
#pragma once

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "run/failure.h"
#include "run/files.h"

namespace brelna::test {

// The code of the failure that action raised, or none when it returned.
template <class Action>
std::optional<FailureCode> failureOf(Action&& action) {
    try {
        action();
    } catch (const FatalError& e) {
        return e.code;
    }
    return std::nullopt;
}

// Each test runs in a fresh temporary directory of its own, as the working
// directory, so that file names relative to it name its own files; what the
// file layer left open is closed at the end.
class WorkingDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/brelna-unitXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        while (files::anyOpen()) files::closeFirstOpen();
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(dir_);
    }

    static void writeFile(const std::string& name, const std::string& bytes) {
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    std::filesystem::path dir_;
    std::filesystem::path previous_;
};

}  // namespace brelna::test
