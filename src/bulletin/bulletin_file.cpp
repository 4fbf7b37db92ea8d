#include "bulletin/bulletin_file.h"

namespace brelna {

void BulletinFile::create(std::string_view path) {
    handle = files::openBulletin(files::fullName(path));
}

void BulletinFile::put(std::string_view text) { files::put(handle, text); }

void BulletinFile::putLine(std::string_view text) {
    files::put(handle, text);
    files::put(handle, "\r\n");
}

void BulletinFile::close() {
    // Forgotten first: when the last flush fails, the file layer has already
    // given the file up and nothing may close it a second time.
    const files::Handle h = handle;
    handle = files::noHandle;
    files::close(h);
}

}  // namespace brelna
