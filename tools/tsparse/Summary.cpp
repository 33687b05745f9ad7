/*
 * Fills lines greedily and breaks only between pieces, so a piece wider than the limit still goes
 * out whole.
 */
#include "Summary.h"

namespace tsparse {

std::string WrapPieces(const std::vector<std::string>& pieces, std::size_t width) {
    const std::string indent = "  ";
    std::string text, line;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string& piece = pieces[i];
        const std::string tail = i + 1 < pieces.size() ? "," : "";
        // The 1 is the space that would join the piece; its comma counts too.
        if (!line.empty() && line.size() + 1 + piece.size() + tail.size() > width) {
            text += line + "\n";
            line = indent;
        } else if (!line.empty()) {
            line += " ";
        }
        line += piece + tail;
    }
    return text + line + "\n";
}

} // namespace tsparse
