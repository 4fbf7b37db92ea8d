// SPDX-License-Identifier: MIT
#include "core/file_name.h"

#include <array>

#include "core/failure.h"

// The 8.3 rules (FILE NAMES in brelna(1)) say what a part may hold; these
// are the choices made where they say nothing:
//
// - The text of the full name follows the name as written: each part keeps
//   the separator written after it. "." drops itself with its separator; ".."
//   also drops the part before it with that part's separator, so
//   C:\BBS/GEN\..\X gives C:\BBS/X. When the name ends in "." or "..", the
//   separator left at the end goes too (C:\BBS\GEN\.. gives C:\BBS, and
//   `parts` is {BBS}): the name then stands for the directory itself.
// - A separator at the end leaves an empty last part (C:\BBS\ gives
//   C:\BBS\ with `parts` {BBS, ""}): no rule refuses an empty part, and keeping it
//   tells the file layer that the name stops at a directory and names no
//   file in it. A bulletin prefix that ends in a separator is the same case:
//   C:\BBS\GEN\ followed by .BBS leaves a last part ".BBS" that begins with a
//   dot and is refused.
// - Two separators in a row enclose an empty part, which is kept like any
//   other (C:\A\\B has `parts` {A, "", B}); joined with "/" on the host it
//   stands for the same directory. A ".." after it drops that empty part.
// - The 129 characters are counted on the finished full name: characters left
//   out of a long extension do not count, a dot put in does, and ".." parts
//   shorten the name before it is measured.
// - With the working directory unknown, a relative name still goes through
//   every rule, but a ".." that climbs out of what the name itself wrote is
//   let through: where it would lead cannot be told, and opening such a name
//   fails anyway.

namespace brelna {
namespace {

// A name that cannot be put in full form: a failure of naming the file.
[[noreturn]] void refuseName(FailureCode code, const std::source_location& where,
                             const std::shared_ptr<const FileConcern>& file) {
    reraise(failureAt(code, placeOf(where), Action::Naming, file));
}

constexpr std::size_t maxFullLength = 129;
constexpr std::size_t maxNameLength = 8;
constexpr std::size_t maxExtensionLength = 3;

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Only a to z change: bytes 128 to 255 are other code page characters.
char upperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool isRefused(char c) {
    if (static_cast<unsigned char>(c) < 32) return true;
    switch (c) {
    case '"': case '+': case ',': case ';': case '<': case '=': case '>':
    case '[': case ']': case '|': case ':': case '*': case '?':
        return true;
    default:
        return false;
    }
}

struct DeviceName {
    std::string_view name;
    Device device;
};

constexpr std::array<DeviceName, 9> deviceNames{{
    {"KYBD", Device::Kybd}, {"SCRN", Device::Scrn}, {"CONS", Device::Cons},
    {"COM1", Device::Com1}, {"COM2", Device::Com2}, {"LPT1", Device::Lpt1},
    {"LPT2", Device::Lpt2}, {"LPT3", Device::Lpt3}, {"PIPE", Device::Pipe},
}};

Device deviceOf(std::string_view name) {
    if (name.size() < 5 || name[4] != ':') return Device::None;
    for (const DeviceName& d : deviceNames) {
        bool same = true;
        for (std::size_t i = 0; i < 4; ++i)
            if (upperAscii(name[i]) != d.name[i]) same = false;
        if (same) return d.device;
    }
    return Device::None;
}

// A part of the full name with the separator written after it ('\0' when
// none), and whether it came from the working directory.
struct Piece {
    std::string text;
    char after = '\0';
    bool working = false;
};

enum class PartKind : std::uint8_t { Plain, Here, Up };

// One part as written in the name, put in capitals and held to eight
// characters, a dot and three; "." and ".." are told apart for the caller.
PartKind readPart(std::string_view raw, std::string& out, const std::source_location& where,
                  const std::shared_ptr<const FileConcern>& file) {
    out.clear();
    for (char c : raw)
        if (isRefused(c)) refuseName(FailureCode::BadFileName, where, file);
    if (!raw.empty() && raw.front() == '.') {
        if (raw == ".") return PartKind::Here;
        if (raw == "..") return PartKind::Up;
        refuseName(FailureCode::BadFileName, where, file);
    }
    bool dotted = false;
    std::size_t nameLength = 0;
    std::size_t extensionLength = 0;
    for (char c : raw) {
        if (c == '.') {
            // A written dot after one that was put in is a second dot too.
            if (dotted) refuseName(FailureCode::BadFileName, where, file);
            dotted = true;
            out += c;
        } else if (!dotted && nameLength == maxNameLength) {
            dotted = true;
            out += '.';
            out += upperAscii(c);
            extensionLength = 1;
        } else if (!dotted) {
            out += upperAscii(c);
            ++nameLength;
        } else if (extensionLength < maxExtensionLength) {
            out += upperAscii(c);
            ++extensionLength;
        }
        // Further characters of a full extension are left out.
    }
    return PartKind::Plain;
}

}  // namespace

FullName fullFileName(std::string_view name, const WorkingDirectory& cwd, std::source_location where,
                      const std::shared_ptr<const FileConcern>& file) {
    FullName full;

    full.device = deviceOf(name);
    if (full.device != Device::None) {
        full.text = std::string(name);
        return full;
    }

    if (name.size() >= 2 && name[1] == ':') {
        full.drive = upperAscii(name[0]);
        name.remove_prefix(2);
    }

    std::vector<Piece> pieces;
    char root = '\\';
    const bool relative = name.empty() || !isSeparator(name.front());
    if (!relative) {
        root = name.front();
        name.remove_prefix(1);
    } else if (full.drive != 'C') {
        // The only drive with a current directory is C:.
        refuseName(FailureCode::DeviceUnavailable, where, file);
    } else if (!cwd.known) {
        full.workingDirectoryMissing = true;
    } else {
        std::size_t begin = 0;
        while (begin <= cwd.path.size()) {
            std::size_t end = cwd.path.find('/', begin);
            if (end == std::string::npos) end = cwd.path.size();
            if (end > begin) pieces.push_back({cwd.path.substr(begin, end - begin), '\\', true});
            begin = end + 1;
        }
    }

    const std::size_t workingPieces = pieces.size();
    std::string part;
    PartKind last = PartKind::Plain;
    std::size_t begin = 0;
    while (true) {
        std::size_t end = begin;
        while (end < name.size() && !isSeparator(name[end])) ++end;
        const char after = end < name.size() ? name[end] : '\0';
        last = readPart(name.substr(begin, end - begin), part, where, file);
        if (last == PartKind::Plain) {
            pieces.push_back({part, after, false});
        } else if (last == PartKind::Up) {
            if (!pieces.empty())
                pieces.pop_back();
            else if (!full.workingDirectoryMissing)
                refuseName(FailureCode::BadFileName, where, file);
        }
        if (end >= name.size()) break;
        begin = end + 1;
    }
    if (last != PartKind::Plain && !pieces.empty()) pieces.back().after = '\0';

    full.text += full.drive;
    full.text += ':';
    full.text += root;
    for (const Piece& p : pieces) {
        full.text += p.text;
        if (p.after != '\0') full.text += p.after;
        if (p.working) ++full.workingParts;
        full.parts.push_back(p.text);
    }
    if (full.text.size() > maxFullLength) refuseName(FailureCode::BadFileName, where, file);
    full.belowWorkingDirectory = relative && cwd.known && full.workingParts == workingPieces;
    return full;
}

}  // namespace brelna
