// SPDX-License-Identifier: MIT
#include "bulletin_file/bulletin_writer.h"

#include <array>
#include <memory>
#include <string>

#include "bulletin/bulletin_lines.h"
#include "bulletin_file/bulletin_file.h"
#include "host/files.h"

namespace brelna {

void writeBulletin(const Settings& settings, const MonthTally& tally) {
    // The lines are built first: nothing in them can fail, so the file is
    // open only while its bytes are handed over.
    const std::array<std::string, 17> lines = bulletinLines(tally, settings.boardName);
    std::shared_ptr<FileConcern> concern;
    host::Handle file = openBulletin(settings.bulletinPrefix, concern);
    for (const std::string& line : lines) {
        host::writeBuffered(file, line);
        host::writeBuffered(file, "\r\n");
    }
    host::closeFile(file);
}

}  // namespace brelna
