#pragma once

#include <string>

class ParserStatus;

namespace tsptest {

// The message part of the first recorded error ("\n<message>\nFile: ...\nLine: ..."), empty when none.
std::string FirstMessage(ParserStatus& status);
// The file part of the first recorded error.
std::string FirstMessageFile(ParserStatus& status);

} // namespace tsptest
