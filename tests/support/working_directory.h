// SPDX-License-Identifier: MIT
// A fixture for the unit tests of modules on the file layer: each test gets
// a fresh working directory of its own. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/open_files.h"
#include "support/failure_of.h"
#include "support/files.h"
#include "support/temp_dirs.h"

namespace brelna::test {

// Each test runs in a fresh temporary directory of its own, as the working
// directory, so that file names relative to it name its own files; what the
// file layer left open is closed at the end.
class WorkingDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = freshDirectory("brelna-unit");
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        while (host::anyOpen()) host::closeFirstOpen();
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(dir_);
    }

    // A file of the test's directory by its name there (files.h).
    static void writeFile(const std::string& name, const std::string& bytes) { test::writeFile(name, bytes); }

    std::filesystem::path dir_;
    std::filesystem::path previous_;
};

}  // namespace brelna::test
