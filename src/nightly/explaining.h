// SPDX-License-Identifier: MIT
// The parts of an explanation that its hints share: the facts of one
// report, and what the hints look at, each read once. A hint looks at a file
// only through the program's walk and trust rule, never by following a path
// (board_files.h); a path from a report or channel line goes into the text,
// escaped, never into a command.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "nightly/board_files.h"
#include "nightly/explain.h"

namespace brelna::nightly {

struct Explaining {
    const Report& report;
    const std::string& directory;  // the board's directory, where the run started
    bool ranAsRoot;
    std::optional<ConfigurationLines> configuration{};
    std::optional<BoardFile> concerned{};      // the report's file as the wrapper finds it
    std::optional<BoardFile> configurationFile{};

    const FatalError& failure() const { return report.failure; }
    const FileConcern* file() const { return report.failure.file.get(); }
    Subject subject() const { return subjectOf(report); }
    const ConfigurationLines& lines() {
        if (!configuration) configuration = readConfigurationLines();
        return *configuration;
    }
    std::string line(std::size_t n) { return n <= lines().lines.size() ? lines().lines[n - 1] : ""; }
    // The path the channel line gave: for the text alone.
    std::string toldPath() const { return file() != nullptr ? file()->path : ""; }
    const BoardFile& concernedFile() {
        if (!concerned) concerned = findBoardFile(subject(), lines());
        return *concerned;
    }
    const BoardFile& configurationAsFound() {
        if (!configurationFile) configurationFile = findBoardFile(Subject::Configuration, lines());
        return *configurationFile;
    }
};

// "\"text\"", its control bytes escaped.
std::string quoted(std::string_view text);
// "line 2 of BRELNA.CFG": the line that names the file.
std::string lineOf(const FileConcern& file);
// A path the walk found or the name spells on this machine, rather than a
// name that has none (on another drive, or no valid name at all).
bool isHostPath(const std::string& path);

// The hints by cause, each in the module of the file or the cause it concerns.
std::string accessHint(Explaining& e);                    // Path/File access error (explain_access.cpp)
std::string readOnlyHint(Explaining& e);                  // a write refused with EROFS (explain_places.cpp)
std::optional<std::string> otherDriveHint(Explaining& e);  // a name on another drive (explain_places.cpp)
std::string figuresHint(Explaining& e);                   // no user counted (explain_places.cpp)

}  // namespace brelna::nightly
