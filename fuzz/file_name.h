// SPDX-License-Identifier: MIT
// File names in full form for any bytes, against a few fixed working
// directories: either "Bad file name" / "Device unavailable" where the rules
// of names (written out below, apart from the program's) call for them, or a full name of at most 129 characters whose own parts are
// 8.3 parts in capitals of allowed characters, whose leading parts are the
// working directory's as the system reports them, and which gives itself
// again when it is put in full form a second time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "core/failure.h"
#include "core/file_name.h"

namespace brelna::fuzz::file_name {

inline const std::array<WorkingDirectory, 5>& workingDirectories() {
    static const std::array<WorkingDirectory, 5> all{{
        {true, "/home/bbs"},  // parts in small letters, longer than 8.3 allowed
        {true, "/BBS/GEN"},   // parts that are 8.3 in capitals already
        {true, "/"},
        {false, ""},          // removed: cannot be told
        {true, "/srv/" + std::string(110, 'w')},  // close to the 129 characters
    }};
    return all;
}

inline bool separator(char c) { return c == '\\' || c == '/'; }
inline char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
inline bool refused(char c) {
    if (static_cast<unsigned char>(c) < 32) return true;
    for (char r : std::string_view("\"+,;<=>[]|:*?"))
        if (c == r) return true;
    return false;
}

inline bool isDevice(std::string_view name) {
    if (name.size() < 5 || name[4] != ':') return false;
    std::string head;
    for (std::size_t i = 0; i < 4; ++i) head += upper(name[i]);
    for (const char* d : {"KYBD", "SCRN", "CONS", "COM1", "COM2", "LPT1", "LPT2", "LPT3", "PIPE"})
        if (head == d) return true;
    return false;
}

inline std::vector<std::string> split(std::string_view text) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (separator(c)) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

// An 8.3 part: at most 8 characters, then at most one dot and 3 more, not
// beginning with a dot (or an empty part, which the rules let through).
inline bool eightDotThree(const std::string& part) {
    if (part.empty()) return true;
    if (part.front() == '.') return false;
    std::size_t dots = 0, nameLength = 0, extensionLength = 0;
    for (char c : part) {
        if (refused(c) || (c >= 'a' && c <= 'z') || separator(c)) return false;
        if (c == '.') ++dots;
        else if (dots == 0) ++nameLength;
        else ++extensionLength;
    }
    return dots <= 1 && nameLength >= 1 && nameLength <= 8 && extensionLength <= 3;
}

inline void check(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    const WorkingDirectory& cwd = workingDirectories()[data[0] % workingDirectories().size()];
    const std::string name(reinterpret_cast<const char*>(data + 1), size - 1);
    auto where = [&] { return "for \"" + shown(name) + "\" in \"" + cwd.path + "\": "; };

    FullName full;
    std::optional<FailureCode> failure;
    try {
        full = fullFileName(name, cwd);
    } catch (const FatalError& e) {
        failure = e.code;
    }

    // A device name is taken as it stands.
    if (isDevice(name)) {
        expect(!failure && full.device != Device::None && full.text == name,
               [&] { return where() + "a device name was not taken as it stands"; });
        return;
    }
    expect(failure || full.device == Device::None, [&] { return where() + "no device, but one was named"; });

    const bool driveGiven = name.size() >= 2 && name[1] == ':';
    const char drive = driveGiven ? upper(name[0]) : 'C';
    const std::string_view rest = std::string_view(name).substr(driveGiven ? 2 : 0);
    const bool relative = rest.empty() || !separator(rest.front());
    const bool unavailable = relative && drive != 'C';
    if (unavailable) {
        expect(failure == FailureCode::DeviceUnavailable,
               [&] { return where() + "a relative name on another drive was not \"Device unavailable\""; });
        return;
    }
    expect(!failure || *failure == FailureCode::BadFileName,
           [&] { return where() + "failed with " + std::string(messageText(*failure)); });
    bool anyRefused = false;
    for (char c : rest) anyRefused = anyRefused || refused(c);
    if (anyRefused) {
        expect(failure == FailureCode::BadFileName,
               [&] { return where() + "a refused character was let through: \"" + shown(full.text) + "\""; });
        return;
    }
    if (failure) return;

    // The full name: drive, colon, root separator, then the parts.
    const std::string& text = full.text;
    expect(text.size() <= 129, [&] { return where() + "longer than 129 characters: " + shown(text); });
    expect(text.size() >= 3 && text[0] == drive && text[1] == ':' && separator(text[2]),
           [&] { return where() + "no drive and root: " + shown(text); });
    const std::vector<std::string> written = split(std::string_view(text).substr(3));
    const bool sameParts = written == full.parts || (full.parts.empty() && written == std::vector<std::string>{""});
    expect(sameParts, [&] { return where() + "the text and the parts differ: " + shown(text); });

    std::vector<std::string> cwdParts;
    if (cwd.known)
        for (const std::string& p : split(cwd.path))
            if (!p.empty()) cwdParts.push_back(p);
    expect(full.workingParts <= full.parts.size() && full.workingParts <= cwdParts.size(),
           [&] { return where() + "more working-directory parts than there are"; });
    expect(relative || full.workingParts == 0, [&] { return where() + "an absolute name took working parts"; });
    expect(full.workingDirectoryMissing == (relative && !cwd.known),
           [&] { return where() + "the missing working directory was not told"; });
    for (std::size_t i = 0; i < full.parts.size(); ++i) {
        if (i < full.workingParts) {
            expect(full.parts[i] == cwdParts[i],
                   [&] { return where() + "working part " + std::to_string(i) + " changed: " + shown(text); });
        } else {
            expect(eightDotThree(full.parts[i]),
                   [&] { return where() + "part \"" + shown(full.parts[i]) + "\" is no 8.3 part"; });
        }
    }

    // A full name whose working directory is already in full form comes back
    // unchanged when it is put in full form again.
    if (cwd.known && (cwd.path == "/BBS/GEN" || cwd.path == "/")) {
        std::string again;
        try {
            again = fullFileName(text, cwd).text;
        } catch (const FatalError& e) {
            again = "failure " + std::string(messageText(e.code));
        }
        expect(again == text, [&] { return where() + "\"" + shown(text) + "\" gives \"" + shown(again) + "\""; });
    }
}

}  // namespace brelna::fuzz::file_name
