// The bulletin file: written through a 512-byte buffer, cut to length 0 at
// its first flush, and ended with the CR LF of its last line.
#pragma once

#include <string_view>

#include "host/files.h"

namespace brelna {

struct BulletinFile {
    files::Handle handle = files::noHandle;

    void create(std::string_view path);
    void put(std::string_view text);
    void putLine(std::string_view text);  // text, then CR LF
    void close();
};

}  // namespace brelna
