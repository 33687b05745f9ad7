#pragma once

#include <cstdint>
#include <vector>

class ParserInputBuffer;
class ParserStatus;

namespace tsptest {

// Attaches input to all of bytes (an empty vector still gets a real address).
bool Attach(ParserInputBuffer& input, const std::vector<std::uint8_t>& bytes, ParserStatus* status);

} // namespace tsptest
