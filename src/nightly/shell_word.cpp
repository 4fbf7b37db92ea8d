// SPDX-License-Identifier: MIT
#include "nightly/shell_word.h"

#include <cctype>

#include "nightly/explain.h"

namespace brelna::nightly {

std::string shellWord(std::string_view text) {
    // Empty text is not plain, so it becomes '' and still counts as a word.
    bool plain = !text.empty();
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (!(std::isalnum(c) != 0 || std::string_view("_-./:@%+=,").find(ch) != std::string_view::npos)) plain = false;
    }
    if (plain) return shown(text);
    std::string word = "'";
    // No quote can stand inside single quotes, so it's becomes 'it'\''s': close, escaped quote,
    // reopen.
    for (char ch : text) word += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return shown(word + "'");
}

}  // namespace brelna::nightly
