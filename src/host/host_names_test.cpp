// SPDX-License-Identifier: MIT
#include "host/host_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/working_directory.h"

namespace brelna::host {
namespace {

// The path of each device name: its Linux device, or none for PIPE:, which
// has no device on Linux (what follows the colon does not count).
TEST(SpelledPath, EachDeviceNameHasItsLinuxDevice) {
    const std::pair<const char*, const char*> cases[] = {
        {"SCRN:", "/dev/stdout"}, {"CONS:", "/dev/stdout"}, {"KYBD:", "/dev/stdin"},
        {"COM1:", "/dev/ttyS0"},  {"COM2:", "/dev/ttyS1"},  {"LPT1:", "/dev/lp0"},
        {"LPT2:", "/dev/lp1"},    {"LPT3:", "/dev/lp2"},    {"PIPE:", ""},
        {"scrn:BDAY.BBS", "/dev/stdout"},
    };
    for (const auto& [name, path] : cases) {
        const FullName full = fullFileName(name, {true, "/srv/bbs"});
        EXPECT_NE(full.device, Device::None) << name;
        EXPECT_EQ(spelledPath(full), path) << name;
    }
}

class FailedWalk : public test::WorkingDirectoryTest {};

// A walk refused on the way names the parts it found as they are spelled
// on disk, the part it stopped at as the lookup spelled it, and the rest as
// the name spells it.
TEST_F(FailedWalk, NamesThePartsFoundAsOnDiskAndTheRestAsSpelled) {
    struct Case {
        const char* what;
        std::vector<const char*> directories;  // made first, below the working directory
        const char* file;                      // a plain file made there, or nullptr
        const char* name;
        const char* path;  // below the working directory
    };
    const Case cases[] = {
        {"nothing found", {}, nullptr, "OLD\\USERS.DAT", "/OLD/USERS.DAT"},
        {"the first directory found, the second missing", {"Data"}, nullptr, "data\\old\\USERS.DAT",
         "/Data/OLD/USERS.DAT"},
        {"two found, the third missing", {"Data", "Data/Sub"}, nullptr, "DATA\\SUB\\LAST\\BDAY.BBS",
         "/Data/Sub/LAST/BDAY.BBS"},
        {"a file where a directory is named", {"Data"}, "Data/notes.txt", "data\\NOTES.TXT\\USERS.DAT",
         "/Data/notes.txt/USERS.DAT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* d : c.directories) std::filesystem::create_directory(d);
        if (c.file != nullptr) writeFile(c.file, "x");
        const auto concern = std::make_shared<FileConcern>();
        const FullName full = fullFileNameHere(c.name);
        concern->path = spelledPath(full);
        HostPlace place;
        try {
            findPlace(full, place, {}, concern, std::source_location::current(), {}, &concern->path);
            ADD_FAILURE() << "the walk was not refused";
        } catch (const FatalError& e) {
            EXPECT_EQ(e.code, FailureCode::PathNotFound);
            ASSERT_EQ(e.file, concern);
            EXPECT_EQ(e.file->path, std::filesystem::current_path().string() + c.path);
        }
        std::filesystem::remove_all("Data");
    }
}

}  // namespace
}  // namespace brelna::host
