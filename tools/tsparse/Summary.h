#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tsparse {

// The pieces joined by ", " into lines of at most width columns where the pieces allow it; a line
// after the first is indented by two spaces. Ends with a line feed.
std::string WrapPieces(const std::vector<std::string>& pieces, std::size_t width);

} // namespace tsparse
