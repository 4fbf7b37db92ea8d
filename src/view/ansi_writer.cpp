// SPDX-License-Identifier: MIT
#include "view/ansi_writer.h"

#include "view/cp437.h"
#include "view/palette.h"

namespace brelna::view {

// Walks a screen row by row and writes each glyph as UTF-8, with or without colour sequences. The
// coloured form tracks the previous cell of the row.
std::string renderAnsi(const Screen& screen) {
    std::string out;
    for (const Row& row : screen.rows) {
        const Cell* before = nullptr;
        for (const Cell& cell : row) {
            // A null before marks the row's first cell, so it writes its colours even when the row
            // above ended in the same ones.
            if (before == nullptr || before->foreground != cell.foreground ||
                before->background != cell.background) {
                out += "\x1b[";
                out += std::to_string(ansiForeground(cell.foreground));
                out += ';';
                out += std::to_string(ansiBackground(cell.background));
                out += 'm';
            }
            appendUtf8(out, unicodeOf(cell.glyph));
            before = &cell;
        }
        // An empty row has set no colours, so it needs no reset.
        if (before != nullptr) out += "\x1b[0m";
        out += '\n';
    }
    return out;
}

std::string renderPlain(const Screen& screen) {
    std::string out;
    for (const Row& row : screen.rows) {
        for (const Cell& cell : row) appendUtf8(out, unicodeOf(cell.glyph));
        out += '\n';
    }
    return out;
}

}  // namespace brelna::view
