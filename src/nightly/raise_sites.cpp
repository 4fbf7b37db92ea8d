/*
 * Finds, in C++ source text, the places from which a failure can be raised, and gives each one its
 * line, the name called, the file concerned and what was being done. Comments and literals are
 * blanked first without moving anything, so a position in the blanked text gives the line in the
 * source. A pass over all the sources then learns which functions have a parameter defaulted to
 * "::current" and where it stands, since a function declared in one source may be called in
 * another. The second pass goes source by source through the calls that leave that parameter out
 * and the places kept in constants. What cannot be classified becomes an entry in the caller's
 * error list instead of a site.
 */
#include "nightly/raise_sites.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>

namespace brelna::nightly {

// Returns a text of the same length with its line feeds where they were, because later steps count
// lines in it. The quotation marks stay and only what lies between them goes, so a bracket, comma
// or semicolon inside a string can neither split an argument nor end a statement.
std::string blankCommentsAndLiterals(const std::string& text) {
    std::string out = text;
    enum class In { Code, LineComment, BlockComment, String, Char } in = In::Code;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Read from the untouched text, as out may already hold a blank here.
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        switch (in) {
        case In::Code:
            if (c == '/' && next == '/') {
                in = In::LineComment;
                out[i] = ' ';
            } else if (c == '/' && next == '*') {
                in = In::BlockComment;
                out[i] = ' ';
            } else if (c == '"') {
                in = In::String;
            } else if (c == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(text[i - 1])))) {
                in = In::Char;  // not a digit separator (0x1'000)
            }
            break;
        case In::LineComment:
            if (c == '\n') in = In::Code;
            else out[i] = ' ';
            break;
        case In::BlockComment:
            if (c == '*' && next == '/') {
                out[i] = out[i + 1] = ' ';
                ++i;
                in = In::Code;
            } else if (c != '\n') {
                out[i] = ' ';
            }
            break;
        case In::String:
        case In::Char:
            if (c == '\\') {
                out[i] = ' ';
                // An escaped character is blanked along with its backslash, so that \" does not
                // end the string and the second backslash of a pair escapes nothing. A line feed
                // after the backslash stays, to keep the line count.
                if (i + 1 < out.size() && next != '\n') out[++i] = ' ';
            } else if ((in == In::String && c == '"') || (in == In::Char && c == '\'')) {
                in = In::Code;
            } else if (c != '\n') {
                out[i] = ' ';
            }
            break;
        }
    }
    return out;
}

namespace {

bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The arguments of the call whose "(" is at `open`: their texts, split at
// the commas outside brackets, and the position after the ")".
struct Arguments {
    std::vector<std::string> list;
    // Stays npos when the text ends before the bracket is closed.
    std::size_t end = std::string::npos;
};

Arguments argumentsAt(const std::string& code, std::size_t open) {
    Arguments a;
    int depth = 0;
    std::string current;
    for (std::size_t i = open; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '(' || c == '[' || c == '{') {
            // Only the outermost bracket is dropped; inner ones stay in the text. For "f(a, g(b,
            // c))" the list is "a" and " g(b, c)", as the inner comma is met at depth 2.
            if (depth++ == 0) continue;
        } else if (c == ')' || c == ']' || c == '}') {
            if (--depth == 0) {
                // Tells "f()" with no argument from "f(a)" with one: a blank piece counts only
                // after a comma has already ended another.
                if (current.find_first_not_of(" \t\r\n") != std::string::npos || !a.list.empty())
                    a.list.push_back(current);
                a.end = i + 1;
                return a;
            }
        } else if (c == ',' && depth == 1) {
            a.list.push_back(current);
            current.clear();
            continue;
        }
        current += c;
    }
    return a;
}

// Every "name(" in the code: the position of the name.
std::vector<std::size_t> callsOf(const std::string& code, const std::string& name) {
    std::vector<std::size_t> at;
    for (std::size_t p = code.find(name); p != std::string::npos; p = code.find(name, p + 1)) {
        // Both ends must be word ends: a search for fullFileName passes over fullFileNameHere. A
        // qualified name or a member call still counts, and so does a declaration or definition,
        // which callers have to sort out themselves.
        if (p > 0 && isWordChar(code[p - 1])) continue;
        std::size_t q = p + name.size();
        if (q < code.size() && isWordChar(code[q])) continue;
        while (q < code.size() && std::isspace(static_cast<unsigned char>(code[q]))) ++q;
        if (q < code.size() && code[q] == '(') at.push_back(p);
    }
    return at;
}

std::size_t lineAt(const std::string& code, std::size_t pos) {
    return 1 + static_cast<std::size_t>(std::count(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
}

// The "::current" must come after the "=", so a call that hands over a place of its own is not
// taken for a parameter with a default.
bool isPlaceDefault(const std::string& argument) {
    const std::size_t eq = argument.find('=');
    return eq != std::string::npos && argument.find("::current", eq) != std::string::npos;
}

// What a call of each raising function does. A function with a defaulted
// place that is missing here stops the build: add it with its action.
const std::map<std::string, Action, std::less<>> actionOfCallee = {
    {"openConfiguration", Action::Opening}, {"openUserFile", Action::Opening},
    {"openBulletin", Action::Opening},      {"fullFileNameHere", Action::Opening},
    {"fullFileName", Action::Opening},      {"readNext", Action::Reading},
    {"readAt", Action::Reading},            {"fileLength", Action::Reading},
    {"writeBuffered", Action::Writing},     {"closeFile", Action::Closing},
    {"closeFirstOpen", Action::Closing},    {"checkedDivide", Action::Figures},
    {"toSingle", Action::Figures},          {"stage", Action::Memory},
    {"memoryShortage", Action::Memory},     {"requireAllClosed", Action::ProgramFault},
    {"readTextLine", Action::Reading},      {"numericValue", Action::Number},
    {"takeThreshold", Action::Number},      {"tallyRecord", Action::Number},
    {"monthOf", Action::Number},           {"tryReadAt", Action::Reading},
};

// The file that a source file's statements concern: the one it opens.
std::optional<Subject> subjectOf(const std::string& code, std::string& why) {
    // A set, so that several calls opening the same kind of file count as one; only different
    // kinds leave the subject undecided, and only then is why filled in.
    std::set<Subject> opened;
    if (!callsOf(code, "openConfiguration").empty()) opened.insert(Subject::Configuration);
    if (!callsOf(code, "openUserFile").empty()) opened.insert(Subject::UserFile);
    if (!callsOf(code, "openBulletin").empty()) opened.insert(Subject::Bulletin);
    if (opened.size() > 1) {
        why = "it opens more than one kind of file";
        return std::nullopt;
    }
    if (opened.empty()) return Subject::None;
    return *opened.begin();
}

// The end of the statement that begins at or before pos: the next ";".
std::string statementAround(const std::string& code, std::size_t pos) {
    // With pos at toSingle in "{ x = toSingle(numericValue(t)); }" this gives " x =
    // toSingle(numericValue(t))", the whole statement without its semicolon.
    std::size_t begin = code.find_last_of(";{}", pos);
    begin = begin == std::string::npos ? 0 : begin + 1;
    std::size_t end = code.find(';', pos);
    if (end == std::string::npos) end = code.size();
    return code.substr(begin, end - begin);
}

}  // namespace

std::vector<FoundSite> findRaiseSites(const std::vector<SourceText>& sources, std::vector<std::string>& errors) {
    std::vector<std::string> codes;
    for (const SourceText& s : sources) codes.push_back(blankCommentsAndLiterals(s.text));

    // The functions with a defaulted place, and how many arguments come
    // before the place.
    std::map<std::string, std::size_t> placeIndex;
    for (const std::string& code : codes) {
        for (std::size_t p = code.find("::current"); p != std::string::npos; p = code.find("::current", p + 1)) {
            // The "(" of the parameter list around it.
            int depth = 0;
            std::size_t open = std::string::npos;
            // Walks back from "::current" and skips bracket pairs closed on the way, such as those
            // of an earlier parameter's default. The first "(" met at depth 0 opens the list; a
            // statement or block boundary before it means there is none.
            for (std::size_t i = p; i-- > 0;) {
                if (code[i] == ')') ++depth;
                if (code[i] == '(' && depth-- == 0) {
                    open = i;
                    break;
                }
                if (code[i] == ';' || code[i] == '{' || code[i] == '}') break;
            }
            if (open == std::string::npos) continue;  // a place kept in a constant
            std::size_t nameEnd = open;
            while (nameEnd > 0 && std::isspace(static_cast<unsigned char>(code[nameEnd - 1]))) --nameEnd;
            std::size_t nameBegin = nameEnd;
            while (nameBegin > 0 && isWordChar(code[nameBegin - 1])) --nameBegin;
            const std::string name = code.substr(nameBegin, nameEnd - nameBegin);
            if (name.empty() || name == "current") continue;
            const Arguments params = argumentsAt(code, open);
            // The index equals the number of arguments before the place. A declaration
            // "readAt(File& f, long n, Place at = Place::current())" gives 2 for readAt.
            for (std::size_t k = 0; k < params.list.size(); ++k)
                if (isPlaceDefault(params.list[k])) placeIndex[name] = k;
        }
    }

    std::vector<FoundSite> sites;
    for (std::size_t f = 0; f < sources.size(); ++f) {
        const std::string& code = codes[f];
        const std::string& source = sources[f].name;
        std::string why;
        const std::optional<Subject> opens = subjectOf(code, why);
        // Each site passes through here, whichever way it was found. Without an action or a
        // subject the site is dropped and an error is recorded, so the search goes on and can
        // report several at once.
        auto add = [&](std::size_t pos, const std::string& callee, std::optional<Action> action) {
            const std::size_t line = lineAt(code, pos);
            if (!action) {
                errors.push_back(source + ":" + std::to_string(line) + ": " + callee +
                                 " takes a place, but the table of actions does not know what it does");
                return;
            }
            if (!opens) {
                errors.push_back(source + ":" + std::to_string(line) + ": no file for its statements: " + why);
                return;
            }
            Subject subject = *opens;
            // The ending closes whatever was open; the arithmetic concerns no file.
            if (subject == Subject::None && *action != Action::Figures && *action != Action::Number)
                subject = Subject::OpenFile;
            if (*action == Action::Figures || *action == Action::Number) subject = Subject::None;
            sites.push_back({source, line, callee, subject, *action});
        };
        for (const auto& [name, index] : placeIndex) {
            for (std::size_t pos : callsOf(code, name)) {
                // With an index of 2, "readAt(f, 10)" has two arguments and is a site, while
                // "readAt(f, 10, at)" has three and is passed over. callsOf has made sure that
                // only white space lies between the name and this bracket.
                const Arguments args = argumentsAt(code, code.find('(', pos));
                if (args.list.size() > index) continue;  // the place is handed down, or this is the declaration
                std::optional<Action> action;
                if (name == "raiseFailure") {
                    // A failure of its own: of reading the file the source reads, or of a number.
                    action = opens && *opens != Subject::None ? Action::Reading : Action::Number;
                } else if (const auto known = actionOfCallee.find(name); known != actionOfCallee.end()) {
                    // A name that is in neither branch leaves action empty, which add turns into
                    // an error.
                    action = known->second;
                    // The value of a text, stored: the number's failure, not the figures'.
                    if (action == Action::Figures && statementAround(code, pos).find("numericValue") != std::string::npos)
                        action = Action::Number;
                }
                add(pos, name, action);
            }
        }
        // A place kept in a constant: the statements that hand it to a call
        // are its statement.
        for (std::size_t p = code.find("::current"); p != std::string::npos; p = code.find("::current", p + 1)) {
            const std::string statement = statementAround(code, p);
            const std::size_t eq = statement.find('=');
            // In "const Place here = Place::current()" the "=" comes before the first "(", which
            // marks a constant; in a parameter list the "(" comes first.
            if (eq == std::string::npos || statement.find('(') < eq) continue;  // a default or a call
            std::size_t end = eq;
            while (end > 0 && std::isspace(static_cast<unsigned char>(statement[end - 1]))) --end;
            std::size_t begin = end;
            while (begin > 0 && isWordChar(statement[begin - 1])) --begin;
            const std::string constant = statement.substr(begin, end - begin);
            std::optional<Action> action;
            // The constant takes its action from the calls in the same source that are handed it.
            // Names are gone through in the map's order, so where callees with different actions
            // take it, the last one decides; where none does, add records an error.
            for (const auto& [callee, a] : actionOfCallee) {
                for (std::size_t pos : callsOf(code, callee)) {
                    const Arguments args = argumentsAt(code, code.find('(', pos));
                    for (const std::string& arg : args.list) {
                        const std::size_t at = arg.find(constant);
                        // Compared as a whole word: the constant "here" is not found in "where" or
                        // "hereafter".
                        if (at != std::string::npos && (at == 0 || !isWordChar(arg[at - 1])) &&
                            (at + constant.size() == arg.size() || !isWordChar(arg[at + constant.size()])))
                            action = a;
                    }
                }
            }
            // The site's line is that of the "::current" itself, not of the calls that use the
            // constant.
            add(p, constant, action);
        }
    }
    // Sorting brings sites of one line together, which unique needs, as it compares neighbours
    // only. Being stable, it keeps the order of finding within a line, and the first one stays:
    // with numericValue inside toSingle on one line, numericValue, the earlier name in the map.
    std::stable_sort(sites.begin(), sites.end(), [](const FoundSite& a, const FoundSite& b) {
        return a.source != b.source ? a.source < b.source : a.line < b.line;
    });
    sites.erase(std::unique(sites.begin(), sites.end(),
                            [](const FoundSite& a, const FoundSite& b) { return a.source == b.source && a.line == b.line; }),
                sites.end());
    return sites;
}

}  // namespace brelna::nightly
