#include "bulletin/bulletin_file.h"

namespace brelna {

void BulletinFile::create(std::string_view path) {
    handle = files::openBulletin(files::fullFileNameHere(path));
}

void BulletinFile::put(std::string_view text) { files::writeBuffered(handle, text); }

void BulletinFile::putLine(std::string_view text) {
    files::writeBuffered(handle, text);
    files::writeBuffered(handle, "\r\n");
}

void BulletinFile::close() {
    // Forgotten first: when the last flush fails, the file layer has already
    // given the file up and nothing may close it a second time.
    const files::Handle h = handle;
    handle = files::noHandle;
    files::closeFile(h);
}

}  // namespace brelna
