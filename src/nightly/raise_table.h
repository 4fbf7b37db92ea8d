// The table of addresses: for every statement of the batch program that a
// report can name, which file it concerns and what it was doing. The table
// (raise_table_sites.cpp in the build tree) is written at build time from the
// program's own sources by the raise_table tool (raise_sites.h).
#pragma once

#include <cstdint>
#include <span>

#include "core/failure.h"

namespace brelna::nightly {

// The file a statement concerns.
enum class Subject : std::uint8_t {
    Configuration,  // BRELNA.CFG
    UserFile,       // line 2 + USERS.DAT
    Bulletin,       // line 3 + .BBS
    OpenFile,       // whichever file was open when the run failed (the ending's closes)
    None,           // no file: the figures, the value of a number
};

// What the statement was doing.
enum class Action : std::uint8_t {
    Opening,  // naming the file and opening (or creating) it
    Reading,  // reading or measuring it
    Writing,  // writing it (the first write empties it)
    Closing,  // writing what is buffered and closing it
    Figures,  // working out the percentages and bars
    Number,   // taking the value of a text (line 4, a birth date)
    Memory,   // running a stage of the run, which ran short of memory
    ProgramFault,  // ending a good run that a stage left with a file open
};

struct RaiseSite {
    std::uint16_t fileNumber;
    std::uint16_t line;
    Subject subject;
    Action action;
    const char* source;  // the source file's base name, for messages
};

// Every site of the program, as the build found them.
std::span<const RaiseSite> raiseSites();

// The site at a report's place, or nullptr for a place the program has not.
const RaiseSite* raiseSiteAt(Place place);

const char* subjectName(Subject s);
const char* actionName(Action a);

}  // namespace brelna::nightly
