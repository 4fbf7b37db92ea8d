// SPDX-License-Identifier: MIT
#include "host/open_files.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "host/host_names.h"
#include "host/opening.h"
#include "support/working_directory.h"

namespace brelna::host {
namespace {

class OpenFiles : public test::WorkingDirectoryTest {
protected:
    // A new file of the working directory, open for writing.
    static Handle created(const char* name) {
        const FullName full = fullFileNameHere(name);
        HostPlace place;
        findPlace(full, place, {}, nullptr, std::source_location::current());
        return createEmpty(place, {}, std::source_location::current());
    }
    static std::string contents(const char* name) {
        std::ifstream in(name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

// The caller's handle is cleared by the close itself, so no stage can close
// a slot twice, nor a slot that a later open has taken meanwhile.
TEST_F(OpenFiles, ClosingClearsTheHandle) {
    Handle first = created("FIRST.TXT");
    const Handle firstSlot = first;
    closeFile(first);
    EXPECT_EQ(first, noHandle);
    EXPECT_FALSE(anyOpen());

    // The next open takes the freed slot; closing the cleared handle again
    // leaves that file open.
    Handle second = created("SECOND.TXT");
    ASSERT_EQ(second, firstSlot);
    closeFile(first);
    EXPECT_TRUE(anyOpen());
    writeBuffered(second, "kept");
    closeFile(second);
    EXPECT_EQ(second, noHandle);
    EXPECT_EQ(contents("SECOND.TXT"), "kept");
}

// A good run ends with nothing open. A stage that forgot to close its file is
// a fault of the program: the end of the run raises it at the driver's
// statement instead of closing the file silently, and the file stays open
// with its bytes for the reporter to close.
TEST_F(OpenFiles, AFileLeftOpenAtTheEndIsAFaultOfTheProgram) {
    EXPECT_NO_THROW(requireAllClosed());

    Handle h = created("LEFT.TXT");
    writeBuffered(h, "every byte");
    const std::uint16_t line = __LINE__ + 2;
    try {
        requireAllClosed();
        ADD_FAILURE() << "a file left open passed the end of the run";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.code, FailureCode::InternalError);
        EXPECT_EQ(messageText(e.code), "Internal error");
        EXPECT_EQ(e.place.line, line);
        EXPECT_EQ(e.place.fileNumber, fileNumberOf(__FILE__));
    }
    ASSERT_TRUE(anyOpen());
    closeFirstOpen();
    EXPECT_FALSE(anyOpen());
    EXPECT_EQ(contents("LEFT.TXT"), "every byte");
}

}  // namespace
}  // namespace brelna::host
