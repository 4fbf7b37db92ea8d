/*
 * Finds the table entry for a report's place and turns its subject and action into phrases; what
 * it returns points into the table or to literals, so callers free nothing.
 */
#include "nightly/raise_table.h"

namespace brelna::nightly {

// A linear search on file number and line together; where two sites share a line, the first one
// listed is returned.
const RaiseSite* raiseSiteAt(Place place) {
    for (const RaiseSite& s : raiseSites())
        if (s.fileNumber == place.fileNumber && s.line == place.line) return &s;
    return nullptr;
}

const char* subjectName(Subject s) {
    switch (s) {
    case Subject::Configuration: return "the configuration";
    case Subject::UserFile: return "the user file";
    case Subject::Bulletin: return "the bulletin";
    case Subject::OpenFile: return "the file still open";
    case Subject::None: return "no file";
    }
    return "no file";
}

const char* actionName(Action a) {
    switch (a) {
    case Action::Opening: return "opening";
    case Action::Reading: return "reading";
    case Action::Writing: return "writing";
    case Action::Closing: return "closing";
    case Action::Figures: return "working out the figures";
    case Action::Number: return "taking the value of a number";
    case Action::Memory: return "running short of memory";
    case Action::ProgramFault: return "ending the run with a file still open";
    }
    // Reached only by a value that is no enumerator.
    return "running";
}

}  // namespace brelna::nightly
