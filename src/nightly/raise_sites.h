// Finds, in the batch program's own sources, every statement whose failure a
// report can name: the place of a report is the file and line of the
// statement that called a function with a defaulted place parameter (the
// file layer's calls, the arithmetic checks, raise itself) without passing a
// place of its own, or of a place kept in a constant. Calls that hand a place
// down name their caller's statement, not their own. Used at build time to
// write the wrapper's table of addresses, so that the table and the program
// cannot disagree.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "nightly/raise_table.h"

namespace brelna::nightly {

struct SourceText {
    std::string name;  // the base name, as the place's file number is taken from it
    std::string text;
};

struct FoundSite {
    std::string source;  // base name
    std::size_t line = 0;
    std::string callee;  // the function called, or the constant named
    Subject subject = Subject::None;
    Action action = Action::Opening;
};

// Every site of the sources, in order of file and line. A site whose callee
// has no known action, or in a file that opens more than one kind of file,
// is an error: `errors` names it, so that the build stops rather than write a
// table that says the wrong thing.
std::vector<FoundSite> findRaiseSites(const std::vector<SourceText>& sources, std::vector<std::string>& errors);

// The sources with comments and the insides of string and character
// literals blanked (line ends kept, so that lines still count).
std::string blankCommentsAndLiterals(const std::string& text);

}  // namespace brelna::nightly
