// SPDX-License-Identifier: MIT
// A probe of the failures that concern each file: it runs one file's stage
// functions in the working directory (under the fault shim, which fails the
// call a test chooses) and prints, for the failure raised and for every
// further failure while the open files are then closed as the reporter
// closes them, one line of what it concerns:
//
//   failure code=N action=A subject=S line=L text=T path=P errno=E created=0|1
//
// (the action and the subject in the words of the channel line).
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
#include "core/report_line.h"
#include "host/files.h"
#include "user_file/user_file_reader.h"

namespace {

using namespace brelna;

void print(const FatalError& e) {
    const FileConcern none;
    const FileConcern& f = e.file ? *e.file : none;
    std::cout << "failure code=" << static_cast<int>(e.code) << " action=" << actionWord(e.action)
              << " subject=" << subjectWord(f.subject) << " line=" << static_cast<int>(f.configurationLine)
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
