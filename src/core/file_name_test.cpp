// SPDX-License-Identifier: MIT
#include "core/file_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/failure.h"
#include "support/failure_of.h"

namespace brelna {
namespace {

using namespace std::string_literals;
using Parts = std::vector<std::string>;

const WorkingDirectory board{true, "/BBS"};

// The failure that putting the name in full form raises, if any.
std::optional<FailureCode> failureOf(std::string_view name, const WorkingDirectory& cwd) {
    return test::failureOf([&] { (void)fullFileName(name, cwd); });
}

// A name and its full form; an empty full form stands for "Bad file name".
struct Row {
    std::string name;
    std::string full;
};

void expectRows(const std::vector<Row>& rows, const WorkingDirectory& cwd) {
    for (const Row& row : rows) {
        SCOPED_TRACE("name: " + row.name);
        if (row.full.empty()) {
            EXPECT_EQ(failureOf(row.name, cwd), FailureCode::BadFileName);
        } else {
            try {
                EXPECT_EQ(fullFileName(row.name, cwd).text, row.full);
            } catch (const FatalError& e) {
                ADD_FAILURE() << "failed with code " << static_cast<int>(e.code);
            }
        }
    }
}

TEST(FullFileName, NamesOfTheBoard) {
    expectRows({
                   {"BRELNA.CFG", "C:\\BBS\\BRELNA.CFG"},
                   {"c:\\bbs\\users.dat", "C:\\BBS\\USERS.DAT"},
                   {"USERS.DAT", "C:\\BBS\\USERS.DAT"},
                   {"..\\USERS.DAT", "C:\\USERS.DAT"},
                   {"C:USERS.DAT", "C:\\BBS\\USERS.DAT"},
                   {"C:/BBS/USERS.DAT", "C:/BBS/USERS.DAT"},
                   {"C:\\BBS\\GEN\\..\\USERS.DAT", "C:\\BBS\\USERS.DAT"},
                   {"C:\\LONGDIRNAME\\USERS.DAT", "C:\\LONGDIRN.AME\\USERS.DAT"},
                   {"C:\\BBS\\XUSERS.DAT", "C:\\BBS\\XUSERS.DAT"},
                   {"C:\\BBS\\DATAUSERS.DAT", ""},
                   {"BIRTHDAY.BBS", "C:\\BBS\\BIRTHDAY.BBS"},
                   {"BIRTHDAYS.BBS", ""},
                   {"BDAY.TXT.BBS", ""},
                   {".BBS", ""},
                   {"C:\\BBS\\GEN\\.BBS", ""},
                   {"A B.BBS", "C:\\BBS\\A B.BBS"},
                   {"A+B.BBS", ""},
                   {"..\\..\\X.BBS", ""},
                   {"ABC.DEFGHIJ", "C:\\BBS\\ABC.DEF"},
                   {"ABCDEFGHIJKLMNOP", "C:\\BBS\\ABCDEFGH.IJK"},
               },
               board);
}

TEST(FullFileName, UserFilePrefixes) {
    // The prefix is joined to USERS.DAT without a separator of its own.
    expectRows({
                   {"C:\\BBS\\NEW"s + "USERS.DAT", "C:\\BBS\\NEWUSERS.DAT"},
                   {"C:\\BBS\\DATA"s + "USERS.DAT", ""},
                   {"c:\\bbs\\new"s + "USERS.DAT", "C:\\BBS\\NEWUSERS.DAT"},
                   {"DATA\\"s + "USERS.DAT", "C:\\BBS\\DATA\\USERS.DAT"},
               },
               board);
}

TEST(FullFileName, Characters) {
    std::vector<Row> rows = {
        {"abc.txt", "C:\\BBS\\ABC.TXT"},
        {"Mixed.Bbs", "C:\\BBS\\MIXED.BBS"},
        // Bytes 128 to 255 are other characters of the code page: kept as they are.
        {"\x81\xE9\xFF.\x80", "C:\\BBS\\\x81\xE9\xFF.\x80"},
        {" LEAD", "C:\\BBS\\ LEAD"},
        {"A-B_C!#$.%&'", "C:\\BBS\\A-B_C!#$.%&'"},
        {"(1)@^`{.}~", "C:\\BBS\\(1)@^`{.}~"},
        {"A\x7F", "C:\\BBS\\A\x7F"},
        {"AB:C", ""},
        {"C:\\BBS\\A:B", ""},
        {"C::X", ""},
        {"*.BBS", ""},
        {"A?.BBS", ""},
        {"A\x1F", ""},
        {"A\tB", ""},
        {"A\0B"s, ""},
        {"\x01", ""},
        // A refused character is refused in a directory part as well, and in
        // characters that would be left out of a full extension.
        {"A|B\\X", ""},
        {"ABC.DEF<", ""},
    };
    for (char c : std::string("\"+,;<=>[]|"))
        rows.push_back({"A"s + c + "B.BBS", ""});
    expectRows(rows, board);
}

TEST(FullFileName, DotsAndLengthOfAPart) {
    expectRows({
                   {"ABCDEFGH", "C:\\BBS\\ABCDEFGH"},
                   {"ABCDEFGHI", "C:\\BBS\\ABCDEFGH.I"},
                   {"ABCDEFGH.", "C:\\BBS\\ABCDEFGH."},
                   {"ABCDEFGH.XYZ", "C:\\BBS\\ABCDEFGH.XYZ"},
                   {"ABCDEFGHI.X", ""},
                   {"ABCDEFGHIJKL.X", ""},
                   {"A.B.", ""},
                   {"A..", ""},
                   {"...", ""},
                   {"..X", ""},
                   {".X", ""},
                   {"X\\.Y\\Z", ""},
                   {"A.BCDEFG", "C:\\BBS\\A.BCD"},
                   // A dot beyond a full extension is still a second dot.
                   {"A.BCDE.F", ""},
                   {"LONGDIRNAME\\LONGFILENAME", "C:\\BBS\\LONGDIRN.AME\\LONGFILE.NAM"},
                   {".\\X", "C:\\BBS\\X"},
                   {"C:\\BBS\\.\\X", "C:\\BBS\\X"},
                   {"A\\B\\..\\..\\X", "C:\\BBS\\X"},
               },
               board);
}

TEST(FullFileName, PartsBelowTheRoot) {
    struct Case {
        std::string name;
        std::string text;
        Parts parts;
        std::size_t workingParts;
    };
    const std::vector<Case> cases = {
        {"BRELNA.CFG", "C:\\BBS\\BRELNA.CFG", {"BBS", "BRELNA.CFG"}, 1},
        {"gen\\users.dat", "C:\\BBS\\GEN\\USERS.DAT", {"BBS", "GEN", "USERS.DAT"}, 1},
        {"C:\\BBS\\GEN\\..\\USERS.DAT", "C:\\BBS\\USERS.DAT", {"BBS", "USERS.DAT"}, 0},
        {"..\\USERS.DAT", "C:\\USERS.DAT", {"USERS.DAT"}, 0},
        // Each separator stays as written; ".." takes the separator of the
        // part it drops and its own.
        {"C:\\BBS/GEN\\..\\X", "C:\\BBS/X", {"BBS", "X"}, 0},
        {"C:/BBS\\GEN/../X", "C:/BBS\\X", {"BBS", "X"}, 0},
        {"GEN/X", "C:\\BBS\\GEN/X", {"BBS", "GEN", "X"}, 1},
        // A name that ends in "." or ".." stands for a directory.
        {"C:\\BBS\\.", "C:\\BBS", {"BBS"}, 0},
        {"C:\\BBS\\GEN\\..", "C:\\BBS", {"BBS"}, 0},
        {".", "C:\\BBS", {"BBS"}, 1},
        {"..", "C:\\", {}, 0},
        {"C:\\.", "C:\\", {}, 0},
        {"C:/BBS/./", "C:/BBS/", {"BBS", ""}, 0},
        // A separator at the end leaves an empty last part: no file is named.
        {"C:\\BBS\\", "C:\\BBS\\", {"BBS", ""}, 0},
        {"C:\\", "C:\\", {""}, 0},
        {"GEN\\", "C:\\BBS\\GEN\\", {"BBS", "GEN", ""}, 1},
        {"", "C:\\BBS\\", {"BBS", ""}, 1},
        {"C:", "C:\\BBS\\", {"BBS", ""}, 1},
        // Two separators in a row enclose an empty part, kept as written.
        {"A\\\\B", "C:\\BBS\\A\\\\B", {"BBS", "A", "", "B"}, 1},
        {"C:\\\\X", "C:\\\\X", {"", "X"}, 0},
        {"A\\\\..\\B", "C:\\BBS\\A\\B", {"BBS", "A", "B"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("name: " + c.name);
        const FullName full = fullFileName(c.name, board);
        EXPECT_EQ(full.text, c.text);
        EXPECT_EQ(full.parts, c.parts);
        EXPECT_EQ(full.workingParts, c.workingParts);
        // The board's working directory has one part: a name keeps it whole
        // exactly when it is relative and climbs no higher.
        EXPECT_EQ(full.belowWorkingDirectory, c.workingParts == 1);
        EXPECT_EQ(full.drive, 'C');
        EXPECT_EQ(full.device, Device::None);
        EXPECT_FALSE(full.workingDirectoryMissing);
    }
}

TEST(FullFileName, AboveTheRoot) {
    expectRows({
                   {"C:\\..\\X", ""},
                   {"C:\\..", ""},
                   {"\\BBS\\..\\..\\X", ""},
                   {"..\\..", ""},
                   {"C:\\A\\..\\B\\..\\..", ""},
                   {"..\\BBS\\..\\..\\X", ""},
               },
               board);
    expectRows({{"..\\X", ""}, {"..", ""}}, WorkingDirectory{true, "/"});
}

// A name whose full form is exactly the given length, from a working
// directory of one long part: C:\ + part + \ + X.
std::string longWorkingPath(std::size_t fullLength) {
    return "/" + std::string(fullLength - 5, 'd');
}

// An absolute name: C:\ and nine parts ABCDEFGH.IJK, each followed by a
// backslash (120 characters), then a last part written as given.
std::string longAbsolute(const std::string& last) {
    std::string name = "C:";
    for (int i = 0; i < 9; ++i) name += "\\ABCDEFGH.IJK";
    return name + "\\" + last;
}

TEST(FullFileName, LengthOfTheWhole) {
    const WorkingDirectory at129{true, longWorkingPath(129)};
    const WorkingDirectory at130{true, longWorkingPath(130)};
    EXPECT_EQ(fullFileName("X", at129).text.size(), 129u);
    EXPECT_EQ(failureOf("X", at130), FailureCode::BadFileName);
    // An absolute name does not use the working directory.
    EXPECT_EQ(fullFileName("\\X", at130).text, "C:\\X");
    // "..\" takes the long part away before the name is measured.
    EXPECT_EQ(fullFileName("..\\X", at130).text, "C:\\X");

    EXPECT_EQ(longAbsolute("").size(), 120u);
    EXPECT_EQ(fullFileName(longAbsolute("ABCDE.XYZ"), board).text.size(), 129u);
    EXPECT_EQ(failureOf(longAbsolute("ABCDEF.XYZ"), board), FailureCode::BadFileName);
    // The full form counts, not the name as written: a dot put in makes 9
    // written characters 10, and characters left out of an extension vanish.
    EXPECT_EQ(failureOf(longAbsolute("ABCDEFGHI"), board), FailureCode::BadFileName);
    EXPECT_EQ(fullFileName(longAbsolute("ABCDE.XYZWVUTSRQ"), board).text,
              longAbsolute("ABCDE.XYZ"));
    EXPECT_EQ(fullFileName(longAbsolute("Z\\..\\ABCDE.XYZ"), board).text.size(), 129u);
}

TEST(FullFileName, OtherDrives) {
    for (const std::string name : {"D:X", "d:USERS.DAT", "D:", "Z:..\\X", "1:X", "+:X", "D:A+B"}) {
        SCOPED_TRACE("name: " + name);
        EXPECT_EQ(failureOf(name, board), FailureCode::DeviceUnavailable);
        EXPECT_EQ(failureOf(name, WorkingDirectory{}), FailureCode::DeviceUnavailable);
    }

    const FullName d = fullFileName("d:\\bbs\\users.dat", board);
    EXPECT_EQ(d.drive, 'D');
    EXPECT_EQ(d.text, "D:\\BBS\\USERS.DAT");
    EXPECT_EQ(d.parts, (Parts{"BBS", "USERS.DAT"}));
    EXPECT_EQ(d.workingParts, 0u);

    EXPECT_EQ(fullFileName("Z:/X", board).text, "Z:/X");
    EXPECT_EQ(fullFileName("1:\\X", board).drive, '1');
    // What a name may hold is the same on any drive.
    EXPECT_EQ(failureOf("D:\\A+B", board), FailureCode::BadFileName);
    EXPECT_EQ(failureOf("D:\\..", board), FailureCode::BadFileName);
}

TEST(FullFileName, Devices) {
    const struct {
        std::string name;
        Device device;
    } cases[] = {
        {"KYBD:", Device::Kybd},           {"kybd:", Device::Kybd},
        {"SCRN:", Device::Scrn},           {"scrn:", Device::Scrn},
        {"CONS:", Device::Cons},           {"cons:", Device::Cons},
        {"COM1:", Device::Com1},           {"com1:", Device::Com1},
        {"COM2:", Device::Com2},           {"com2:", Device::Com2},
        {"LPT1:", Device::Lpt1},           {"lpt1:", Device::Lpt1},
        {"LPT2:", Device::Lpt2},           {"lpt2:", Device::Lpt2},
        {"LPT3:", Device::Lpt3},           {"lpt3:", Device::Lpt3},
        {"PIPE:", Device::Pipe},           {"pipe:", Device::Pipe},
        {"ScRn:", Device::Scrn},
        // What follows the colon is not looked at, not even for bad characters.
        {"SCRN:.BBS", Device::Scrn},       {"scrn:USERS.DAT", Device::Scrn},
        {"LPT1:a+b|*?:\\..\\..", Device::Lpt1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("name: " + c.name);
        const FullName full = fullFileName(c.name, board);
        EXPECT_EQ(full.device, c.device);
        EXPECT_EQ(full.text, c.name);
        EXPECT_TRUE(full.parts.empty());
        EXPECT_FALSE(full.workingDirectoryMissing);
        // A device needs no working directory.
        EXPECT_EQ(fullFileName(c.name, WorkingDirectory{}).device, c.device);
    }

    // Not devices: no colon, a colon elsewhere, a name not in the list.
    EXPECT_EQ(fullFileName("SCRN", board).text, "C:\\BBS\\SCRN");
    EXPECT_EQ(fullFileName("lpt1.bbs", board).device, Device::None);
    EXPECT_EQ(fullFileName("C:\\SCRN", board).device, Device::None);
    for (const std::string name : {"SCRNX:", "SCR:", "COM3:", "LPT4:", "CON:"}) {
        SCOPED_TRACE("name: " + name);
        EXPECT_EQ(failureOf(name, board), FailureCode::BadFileName);
    }
}

TEST(FullFileName, WorkingDirectoryAsReported) {
    const WorkingDirectory odd{true, "/home/Bbs/Mixed Case.longextension/a+b;c*?/board"};
    const FullName full = fullFileName("users.dat", odd);
    EXPECT_EQ(full.parts, (Parts{"home", "Bbs", "Mixed Case.longextension", "a+b;c*?", "board",
                                 "USERS.DAT"}));
    EXPECT_EQ(full.workingParts, 5u);
    EXPECT_TRUE(full.belowWorkingDirectory);
    EXPECT_EQ(full.text, "C:\\home\\Bbs\\Mixed Case.longextension\\a+b;c*?\\board\\USERS.DAT");

    // ".." takes working-directory parts away one by one.
    const WorkingDirectory home{true, "/home/bbs/board"};
    const FullName up = fullFileName("..\\X", home);
    EXPECT_EQ(up.parts, (Parts{"home", "bbs", "X"}));
    EXPECT_EQ(up.workingParts, 2u);
    EXPECT_FALSE(up.belowWorkingDirectory);
    EXPECT_EQ(up.text, "C:\\home\\bbs\\X");
    const FullName upTwo = fullFileName("..\\..\\bbs\\X", home);
    EXPECT_EQ(upTwo.parts, (Parts{"home", "BBS", "X"}));
    EXPECT_EQ(upTwo.workingParts, 1u);
    EXPECT_FALSE(upTwo.belowWorkingDirectory);
    EXPECT_EQ(failureOf("..\\..\\..\\..\\X", home), FailureCode::BadFileName);

    const FullName atRoot = fullFileName("USERS.DAT", WorkingDirectory{true, "/"});
    EXPECT_EQ(atRoot.text, "C:\\USERS.DAT");
    EXPECT_EQ(atRoot.parts, (Parts{"USERS.DAT"}));
    EXPECT_EQ(atRoot.workingParts, 0u);
    EXPECT_TRUE(atRoot.belowWorkingDirectory);

    // An absolute name leaves the working directory out.
    const FullName absolute = fullFileName("\\BBS\\X", home);
    EXPECT_EQ(absolute.parts, (Parts{"BBS", "X"}));
    EXPECT_EQ(absolute.workingParts, 0u);
    EXPECT_FALSE(absolute.belowWorkingDirectory);
}

TEST(FullFileName, UnknownWorkingDirectory) {
    const WorkingDirectory unknown{};
    const FullName relative = fullFileName("users.dat", unknown);
    EXPECT_TRUE(relative.workingDirectoryMissing);
    EXPECT_EQ(relative.parts, (Parts{"USERS.DAT"}));
    EXPECT_EQ(relative.workingParts, 0u);
    EXPECT_FALSE(relative.belowWorkingDirectory);
    EXPECT_TRUE(fullFileName("C:X", unknown).workingDirectoryMissing);
    // Where ".." leads cannot be told: let through, the opening fails.
    EXPECT_TRUE(fullFileName("..\\X", unknown).workingDirectoryMissing);

    // What a name may hold still counts.
    expectRows({{"A+B.BBS", ""}, {"BIRTHDAYS.BBS", ""}, {".BBS", ""}, {"C:\\..", ""}}, unknown);

    // An absolute name does not need the working directory.
    const FullName absolute = fullFileName("C:\\BBS\\USERS.DAT", unknown);
    EXPECT_FALSE(absolute.workingDirectoryMissing);
    EXPECT_EQ(absolute.text, "C:\\BBS\\USERS.DAT");
}

}  // namespace
}  // namespace brelna
