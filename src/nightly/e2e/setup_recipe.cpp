// SPDX-License-Identifier: MIT
#include "setup_recipe.h"

namespace brelna::nightly {
namespace {

// Matched as a prefix, so any text may follow the colon, while endMarker must be the whole trimmed
// line.
constexpr std::string_view startMarker = "<!-- set-up recipe:";
constexpr std::string_view endMarker = "<!-- end of the set-up recipe -->";

// A CR counts as blank here, so a README with CR LF line ends still matches the exact comparisons
// with the fences and the end marker.
std::string_view trimmed(std::string_view line) {
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const std::size_t last = line.find_last_not_of(" \t\r");
    return line.substr(first, last + 1 - first);
}

}  // namespace

SetupRecipe readSetupRecipe(std::string_view markdown) {
    SetupRecipe recipe;
    enum class Where { Before, Between, InBlock, After } where = Where::Before;
    for (std::size_t at = 0; at < markdown.size() && where != Where::After;) {
        std::size_t end = markdown.find('\n', at);
        if (end == std::string_view::npos) end = markdown.size();
        const std::string_view line = trimmed(markdown.substr(at, end - at));
        // Without a final newline, end is markdown.size(), so at goes one past it and the loop
        // condition stops before substr could throw.
        at = end + 1;
        switch (where) {
        case Where::Before:
            if (line.starts_with(startMarker)) where = Where::Between;
            break;
        case Where::Between:
            // The end marker counts only between blocks. Inside an open block it is taken as a
            // command line, Where::After is not reached, and the unclosed block becomes the fault.
            if (line == endMarker) where = Where::After;
            else if (line == "```sh") where = Where::InBlock;
            else if (line.starts_with("```")) recipe.fault = "a block of the recipe is not marked sh: " + std::string(line);
            break;
        case Where::InBlock:
            // The closing fence is tested first, or it would be collected as a command.
            if (line == "```") where = Where::Between;
            else if (!line.empty() && !line.starts_with('#')) recipe.commands.emplace_back(line);
            break;
        case Where::After:
            break;
        }
    }
    // From here where tells how far the reading came, and only a recipe read to its end marker can
    // be faulted for having no command.
    if (!recipe.fault.empty()) {
        // A fault already found says more than where the reading stopped.
    } else if (where == Where::Before) {
        recipe.fault = "no line starts with " + std::string(startMarker);
    } else if (where == Where::InBlock) {
        recipe.fault = "a block of the recipe is not closed";
    } else if (where == Where::Between) {
        recipe.fault = "the recipe has no end: " + std::string(endMarker);
    } else if (recipe.commands.empty()) {
        recipe.fault = "the recipe has no command";
    }
    // Half a recipe is never run.
    if (!recipe.fault.empty()) recipe.commands.clear();
    return recipe;
}

}  // namespace brelna::nightly
