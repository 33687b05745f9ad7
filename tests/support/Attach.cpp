/*
 * Adapts a byte vector to the pointer-and-size call that attaches a parser input.
 */
#include "support/Attach.h"

#include "ParserInputBuffer.h"

namespace tsptest {

bool Attach(ParserInputBuffer& input, const std::vector<std::uint8_t>& bytes, ParserStatus* status) {
    static const std::uint8_t kNothing = 0;
    // data() of an empty vector may be null.
    const std::uint8_t* data = bytes.empty() ? &kNothing : bytes.data();
    return input.Initialize(data, static_cast<std::int32_t>(bytes.size()), status);
}

} // namespace tsptest
