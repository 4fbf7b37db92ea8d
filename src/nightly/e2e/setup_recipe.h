// SPDX-License-Identifier: MIT
// The README's set-up recipe as commands, so that the test that runs them
// and the README cannot drift apart. The recipe is every ```sh block
// between the lines "<!-- set-up recipe: ... -->" and
// "<!-- end of the set-up recipe -->" (its blocks may be indented, as the
// steps of a numbered list are); each of their lines that is neither empty
// nor a comment is one command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brelna::nightly {

struct SetupRecipe {
    std::vector<std::string> commands;  // in the order of the README
    std::string fault;                  // why no recipe could be read; empty when one was
};

SetupRecipe readSetupRecipe(std::string_view markdown);

}  // namespace brelna::nightly
