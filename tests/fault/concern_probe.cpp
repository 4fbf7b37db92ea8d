// A probe of the failures that concern each file: it runs one file's stage
// functions in the working directory (under the fault shim, which fails the
// call a test chooses) and prints, for the failure raised and for every
// further failure while the open files are then closed as the reporter
// closes them, one line of what it concerns:
//
//   failure code=N action=A subject=S line=L text=T path=P errno=E created=0|1
//
// Its argument names the stage: configuration (open, read to the end,
// close), user-file (open, measure, read record 1, close), bulletin (open,
// write 600 bytes, close) or ending (the bulletin opened and written but
// left open, then the end of a good run); a second argument is the prefix
// of the user file's or the bulletin's name, as line 2 or 3 would give it.
#include <iostream>
#include <memory>
#include <string>

#include "bulletin_file/bulletin_file.h"
#include "config/configuration_file.h"
#include "core/failure.h"
#include "host/files.h"
#include "user_file/user_file_reader.h"

namespace {

using namespace brelna;

const char* subjectName(Subject s) {
    switch (s) {
    case Subject::None: return "none";
    case Subject::Configuration: return "configuration";
    case Subject::UserFile: return "user-file";
    case Subject::Bulletin: return "bulletin";
    }
    return "?";
}

const char* actionName(Action a) {
    switch (a) {
    case Action::None: return "none";
    case Action::Naming: return "naming";
    case Action::Opening: return "opening";
    case Action::Creating: return "creating";
    case Action::Reading: return "reading";
    case Action::Writing: return "writing";
    case Action::Closing: return "closing";
    case Action::Number: return "number";
    case Action::Figures: return "figures";
    case Action::Memory: return "memory";
    case Action::ProgramFault: return "program-fault";
    }
    return "?";
}

void print(const FatalError& e) {
    const FileConcern none;
    const FileConcern& f = e.file ? *e.file : none;
    std::cout << "failure code=" << static_cast<int>(e.code) << " action=" << actionName(e.action)
              << " subject=" << subjectName(f.subject) << " line=" << static_cast<int>(f.configurationLine)
              << " text=" << f.lineText << " path=" << f.path << " errno=" << e.systemError
              << " created=" << (f.createdByRun ? 1 : 0) << "\n";
}

void run(const std::string& stage, const std::string& prefix) {
    if (stage == "configuration") {
        std::shared_ptr<FileConcern> concern;
        host::Handle h = openConfiguration(concern);
        char buffer[host::bufferSize];
        while (host::readNext(h, buffer, sizeof buffer) > 0) {
        }
        host::closeFile(h);
    } else if (stage == "user-file") {
        UserFileReader reader;
        reader.open(prefix);
        if (reader.recordCount() > 0) reader.readRecord(1);
        reader.close();
    } else if (stage == "bulletin" || stage == "ending") {
        std::shared_ptr<FileConcern> concern;
        host::Handle h = openBulletin(prefix, concern);
        host::writeBuffered(h, std::string(600, 'b'));
        if (stage == "bulletin") host::closeFile(h);
        host::requireAllClosed();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string prefix = argc > 2 ? argv[2] : "";
    try {
        run(argv[1], prefix);
        std::cout << "clean\n";
    } catch (const FatalError& e) {
        print(e);
    }
    // The ending as the reporter makes it: each file left open is closed,
    // and a close that fails is one more failure.
    while (host::anyOpen()) {
        try {
            host::closeFirstOpen();
        } catch (const FatalError& further) {
            print(further);
        }
    }
    return 0;
}
