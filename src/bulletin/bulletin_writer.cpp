#include "bulletin/bulletin_writer.h"

#include <array>
#include <string>

#include "bulletin/bulletin_file.h"
#include "bulletin/bulletin_lines.h"

namespace brelna {

void writeBulletin(const ReportSettings& settings, const MonthTally& tally) {
    // The lines are built first: nothing in them can fail, so the file is
    // open only while its bytes are handed over.
    const std::array<std::string, 17> lines = bulletinLines(tally, settings.boardName);
    BulletinFile file;
    file.create(settings.bulletinPrefix + ".BBS");
    for (const std::string& line : lines) file.putLine(line);
    file.close();
}

}  // namespace brelna
