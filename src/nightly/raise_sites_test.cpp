#include "nightly/raise_sites.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brelna::nightly {
namespace {

// A small program in the shape of the real one: the file layer's
// declarations with their defaulted places, and stages that call them.
const SourceText layer{"layer.h", R"(
using Where = std::source_location;
Handle openBulletin(const FullName& name, Where where = Where::current());
Handle openUserFile(const FullName& name, Where where = Where::current());
FullName fullFileNameHere(std::string_view name,
                          std::source_location where = std::source_location::current());
void writeBuffered(Handle h, std::string_view bytes, Where where = Where::current());
std::size_t readAt(Handle h, std::int64_t offset, char* into, std::size_t n, Where where = Where::current());
void closeFile(Handle h, Where where = Where::current());
[[noreturn]] void raiseFailure(FailureCode code, std::source_location where = std::source_location::current());
inline float toSingle(double x, std::source_location where = std::source_location::current()) {
    if (x > 1e39) raiseFailure(FailureCode::Overflow, where);
    return static_cast<float>(x);
}
void closeFile(Handle h, Where where) {
    raiseFailure(failureFor(Operation::Close), where);
}
)"};

const SourceText bulletin{"bulletin.cpp", R"(void create(std::string_view path) {
    handle = host::openBulletin(
        host::fullFileNameHere(path));
}
void put(std::string_view text) {
    // host::writeBuffered(handle, text) in a comment is no call,
    const char* s = "nor is writeBuffered(handle, text) in a string";
    host::writeBuffered(handle, text);
    host::writeBuffered(handle, text, where);
}
void close() { host::closeFile(h); }
)"};

const SourceText reader{"reader.cpp", R"(void open(std::string_view prefix) {
    handle = host::openUserFile(host::fullFileNameHere(std::string(prefix) + "USERS.DAT"));
}
constexpr host::Where readStatement = host::Where::current();
UserRecord readRecord(std::uint32_t n) {
    host::readAt(handle, offset, buffer.data(), buffer.size(), readStatement);
}
)"};

const SourceText ending{"ending.cpp", R"(void report() {
    while (host::anyOpen()) host::closeFile(first);
}
)"};

const SourceText numbers{"numbers.cpp", R"(double value(std::string_view t) {
    if (t == "%") raiseFailure(FailureCode::TypeMismatch);
    const float month = toSingle(numericValue(t));
    const float share = toSingle(a / b);
    return month + share;
}
)"};

struct Expected {
    const char* source;
    std::size_t line;
    Subject subject;
    Action action;
};

TEST(RaiseSites, EveryStatementThatCanNameItselfInAReport) {
    std::vector<std::string> errors;
    const std::vector<FoundSite> sites = findRaiseSites({layer, bulletin, reader, ending, numbers}, errors);
    EXPECT_TRUE(errors.empty()) << errors.front();
    const Expected expected[] = {
        // A call over two lines is placed at the line of its name; both
        // calls of that statement stand on it.
        {"bulletin.cpp", 2, Subject::Bulletin, Action::Opening},
        {"bulletin.cpp", 3, Subject::Bulletin, Action::Opening},
        // Not the comment, not the string, not the call that hands its place down.
        {"bulletin.cpp", 8, Subject::Bulletin, Action::Writing},
        {"bulletin.cpp", 11, Subject::Bulletin, Action::Closing},
        // The ending closes whatever file was open.
        {"ending.cpp", 2, Subject::OpenFile, Action::Closing},
        // raise of its own, the value of a number stored, and the figures.
        {"numbers.cpp", 2, Subject::None, Action::Number},
        {"numbers.cpp", 3, Subject::None, Action::Number},
        {"numbers.cpp", 4, Subject::None, Action::Figures},
        // A place kept in a constant is that of the reads that are handed it.
        {"reader.cpp", 2, Subject::UserFile, Action::Opening},
        {"reader.cpp", 4, Subject::UserFile, Action::Reading},
    };
    ASSERT_EQ(sites.size(), std::size(expected));
    for (std::size_t i = 0; i < sites.size(); ++i) {
        SCOPED_TRACE(sites[i].source + ":" + std::to_string(sites[i].line) + " " + sites[i].callee);
        EXPECT_EQ(sites[i].source, expected[i].source);
        EXPECT_EQ(sites[i].line, expected[i].line);
        EXPECT_EQ(sites[i].subject, expected[i].subject);
        EXPECT_EQ(sites[i].action, expected[i].action);
    }
}

// What the table cannot say stops the build instead of being said wrong.
TEST(RaiseSites, AStatementTheTableCannotPlaceIsAnError) {
    const struct {
        const char* what;
        SourceText source;
        const char* error;
    } cases[] = {
        {"a raising function the table of actions does not know",
         {"mystery.cpp", "void mystery(int a, Where where = Where::current());\nvoid f() { mystery(1); }\n"},
         "mystery.cpp:2: mystery takes a place"},
        {"a stage that opens two kinds of file",
         {"both.cpp", "void f() {\n  host::openBulletin(a);\n  host::openUserFile(b);\n}\n"},
         "both.cpp:2: no file for its statements: it opens more than one kind of file"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> errors;
        findRaiseSites({layer, c.source}, errors);
        ASSERT_FALSE(errors.empty()) << c.what;
        EXPECT_EQ(errors.front().rfind(c.error, 0), 0u) << c.what << ": " << errors.front();
    }
}

TEST(RaiseSites, CommentsAndLiteralsAreBlankedLineForLine) {
    const std::string text = "a(\"x, // y\"); // b(c)\n/* d(e)\n f */ g('\\'', 0x1'000);\n";
    const std::string blank = blankCommentsAndLiterals(text);
    EXPECT_EQ(blank, "a(\"" + std::string(7, ' ') + "\");" + std::string(8, ' ') + "\n" + std::string(7, ' ') +
                         "\n      g('  ', 0x1'000);\n");
}

}  // namespace
}  // namespace brelna::nightly
