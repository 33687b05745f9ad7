#pragma once

#include <string>

#include "IngestSession.h"
#include "VesIngest.h"

namespace tsparse {

// probe of a bare elementary stream: AVC through the module's CVESParser, MPEG-2 as the host reads
// its first sequence header (CVESParser takes AVC only). Returns the exit code.
int ProbeElementaryStream(const std::string& input, tsphost::ElementaryKind kind,
                          tsphost::BufferReader& reader, const tsphost::CreateInstanceFn& create,
                          bool asJson);

} // namespace tsparse
