#pragma once

#include <string>

#include "IngestSession.h"
#include "VesIngest.h"

namespace tsparse {

// The ingest options that only some components can honour.
struct ComponentOptions {
    bool split = false;
    bool untilBoundary = false;
    bool parsingMode = false;
    bool startTc = false;
    bool inx = false;
};

// Whether the component that parses this input takes it with these options: a bare stream goes to
// CVESParser, which takes AVC only; --inx goes to CTSParserINX, which takes AVC transport streams. False
// with the one-line error otherwise.
bool ComponentTakes(const ComponentOptions& a, const std::string& input, tsphost::ElementaryKind kind,
                    const tsphost::BufferReader& reader, std::string* error);

} // namespace tsparse
