// raise_table: writes the wrapper's table of addresses from the batch
// program's sources, at build time.
//   raise_table OUTPUT.cpp SOURCE...
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "nightly/raise_sites.h"

namespace {

// The enumerator as C++ spells it, since main pastes it after "Subject::" in the generated table;
// a spelling the enum has not would stop that file from compiling.
const char* subjectEnumerator(brelna::nightly::Subject s) {
    using brelna::nightly::Subject;
    switch (s) {
    case Subject::Configuration: return "Configuration";
    case Subject::UserFile: return "UserFile";
    case Subject::Bulletin: return "Bulletin";
    case Subject::OpenFile: return "OpenFile";
    case Subject::None: return "None";
    }
    return "None";
}

const char* actionEnumerator(brelna::nightly::Action a) {
    using brelna::nightly::Action;
    switch (a) {
    case Action::Opening: return "Opening";
    case Action::Reading: return "Reading";
    case Action::Writing: return "Writing";
    case Action::Closing: return "Closing";
    case Action::Figures: return "Figures";
    case Action::Number: return "Number";
    case Action::Memory: return "Memory";
    case Action::ProgramFault: return "ProgramFault";
    }
    return "Opening";
}

// Cuts after the last slash: "src/nightly/a.cpp" gives "a.cpp", and a path without a slash is
// returned whole.
std::string baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Exits with 2 for a wrong call, 1 for a failure and 0 when the table is written or already up to
// date. The output is not touched until every source has been read and the search has ended
// without errors.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: raise_table OUTPUT.cpp SOURCE...\n", stderr);
        return 2;
    }
    std::vector<brelna::nightly::SourceText> sources;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "raise_table: cannot read %s\n", argv[i]);
            return 1;
        }
        std::ostringstream text;
        text << in.rdbuf();
        sources.push_back({baseName(argv[i]), text.str()});
    }
    std::vector<std::string> errors;
    const auto sites = brelna::nightly::findRaiseSites(sources, errors);
    for (const std::string& e : errors) std::fprintf(stderr, "raise_table: %s\n", e.c_str());
    // Every error has been printed by now, so one build shows them all. No sites at all is a
    // failure too: the generated array would have no elements, which C++ does not allow.
    if (!errors.empty() || sites.empty()) {
        if (sites.empty()) std::fputs("raise_table: no statement of the program can fail\n", stderr);
        return 1;
    }
    std::ostringstream out;
    out << "// Written by raise_table from the program's sources at build time.\n"
           "#include \"nightly/raise_table.h\"\n\n"
           "namespace brelna::nightly {\n\n"
           "namespace {\n\n"
           "constexpr RaiseSite sites[] = {\n";
    // The file number is written as a call to fileNumberOf, which the compiler works out for the
    // constexpr array. The line goes into 16 bits inside braces, so a line above 65535 is a
    // compile error and not a wrapped number.
    for (const auto& s : sites)
        out << "    {fileNumberOf(\"" << s.source << "\"), " << s.line << ", Subject::" << subjectEnumerator(s.subject)
            << ", Action::" << actionEnumerator(s.action) << ", \"" << s.source << "\"},  // " << s.callee << "\n";
    out << "};\n\n}  // namespace\n\n"
           "std::span<const RaiseSite> raiseSites() { return sites; }\n\n"
           "}  // namespace brelna::nightly\n";
    // Written only when it changes, so that a build with no change to the
    // program's sources rebuilds nothing of the wrapper.
    const std::string text = out.str();
    {
        std::ifstream old(argv[1], std::ios::binary);
        std::ostringstream had;
        had << old.rdbuf();
        // A missing output leaves the stream failed, so the comparison is skipped and the table is
        // written. The block closes the old file before it is opened again for writing.
        if (old && had.str() == text) return 0;
    }
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file << text;
    return file.good() ? 0 : 1;
}
