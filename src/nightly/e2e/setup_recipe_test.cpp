// SPDX-License-Identifier: MIT
// The README's set-up recipe, command for command, in the machine that the
// units' tests boot: from a machine without the board to a board whose
// timer is enabled and whose first run wrote the bulletin as the board's
// user. And the reading of the recipe from the README itself.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "booted_machine.h"
#include "support/board.h"
#include "setup_recipe.h"

namespace brelna::nightly {
namespace {

using test::readFile;
using test::RunResult;

struct RecipeCase {
    const char* what;
    const char* markdown;
    std::vector<std::string> commands;
    const char* fault;  // the start of the fault; empty for none
};

TEST(SetupRecipe, CommandsAreTheLinesOfTheShBlocksBetweenTheMarkers) {
    const RecipeCase cases[] = {
        {"indented blocks of a numbered list, comments and empty lines left out",
         "```sh\nbefore\n```\n<!-- set-up recipe: run -->\n1. One:\n\n   ```sh\n   first --a\n\n   # a comment\n"
         "   second $(x)\n   ```\n\ntext\n```sh\nthird\n```\n<!-- end of the set-up recipe -->\n```sh\nafter\n```\n",
         {"first --a", "second $(x)", "third"},
         ""},
        {"CR LF lines", "<!-- set-up recipe: -->\r\n```sh\r\none\r\n```\r\n<!-- end of the set-up recipe -->\r\n", {"one"}, ""},
        {"no start marker", "```sh\none\n```\n<!-- end of the set-up recipe -->\n", {}, "no line starts with"},
        {"no end marker", "<!-- set-up recipe: -->\n```sh\none\n```\n", {}, "the recipe has no end"},
        {"a block not closed", "<!-- set-up recipe: -->\n```sh\none\n<!-- end of the set-up recipe -->\n", {},
         "a block of the recipe is not closed"},
        {"a block of another kind", "<!-- set-up recipe: -->\n```\none\n```\n<!-- end of the set-up recipe -->\n", {},
         "a block of the recipe is not marked sh"},
        {"no command", "<!-- set-up recipe: -->\n```sh\n# only a comment\n```\n<!-- end of the set-up recipe -->\n", {},
         "the recipe has no command"},
    };
    for (const RecipeCase& c : cases) {
        const SetupRecipe recipe = readSetupRecipe(c.markdown);
        EXPECT_EQ(recipe.commands, c.commands) << c.what;
        EXPECT_TRUE(recipe.fault.starts_with(c.fault)) << c.what << ": " << recipe.fault;
        EXPECT_EQ(recipe.fault.empty(), std::string(c.fault).empty()) << c.what << ": " << recipe.fault;
    }
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST_F(UnitsUnderSystemd, TheReadmesSetUpRecipeSchedulesTheExampleBoard) {
    const SetupRecipe recipe = readSetupRecipe(readFile(std::string(SOURCE_DIR) + "/README.md"));
    ASSERT_EQ(recipe.fault, "");
    // The recipe runs as root in the checkout, with root's own PATH; this
    // build stands for the build/release that it names.
    std::string journalOutput, viewOutput;
    for (const std::string& command : recipe.commands) {
        if (command.starts_with("journalctl ")) machine.inside({"journalctl", "--sync"});
        const std::string line = replaced(command, "build/release", BUILD_DIR);
        const RunResult r = machine.inside(
            {"/usr/bin/env", "-i", "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root",
             "/bin/sh", "-ec", "cd \"$0\" && " + line, SOURCE_DIR});
        ASSERT_EQ(r.status, 0) << command << " (run as " << line << "):\n" << r.output << r.errors << "\n"
                               << journal("brelna@srv-bbs.service");
        if (command.starts_with("journalctl ")) journalOutput += r.output;
        if (command.starts_with("brelna-view ")) viewOutput += r.output;
    }

    // The board is the user's, and so is the bulletin its first run wrote.
    const RunResult id = machine.inside({"id", "-u", "bbs"});
    ASSERT_EQ(id.status, 0) << id.errors;
    const unsigned uid = static_cast<unsigned>(std::stoul(id.output));
    const std::string board = machine.at("root/srv/bbs");
    for (const char* name : {"", "/BRELNA.CFG", "/USERS.DAT", "/BDAY.BBS"}) {
        struct stat st {};
        ASSERT_EQ(stat((board + name).c_str(), &st), 0) << board << name;
        EXPECT_EQ(st.st_uid, uid) << board << name;
    }
    EXPECT_EQ(property("brelna@srv-bbs.service", "Result"), "success\n");
    EXPECT_EQ(systemctl({"is-enabled", "brelna@srv-bbs.timer"}).output, "enabled\n");
    EXPECT_EQ(systemctl({"is-active", "brelna@srv-bbs.timer"}).output, "active\n");

    // What the recipe shows: the run's banner in the journal, without a
    // report, and the example board's bulletin.
    EXPECT_NE(journalOutput.find("Brelna v1.0"), std::string::npos) << journalOutput;
    EXPECT_EQ(journalOutput.find(" in module "), std::string::npos) << journalOutput;
    EXPECT_NE(viewOutput.find("Natal Months Census"), std::string::npos) << viewOutput;
    EXPECT_NE(viewOutput.find("Example Board (555) 555-0137"), std::string::npos) << viewOutput;
}

}  // namespace
}  // namespace brelna::nightly
