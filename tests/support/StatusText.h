#pragma once

#include <string>

class ParserStatus;

namespace tsptest {

// The parts of the first recorded message, kept as "\n<message>\nFile: <file>\nLine: <n>".
std::string FirstMessage(ParserStatus& status);
std::string FirstMessageFile(ParserStatus& status);

} // namespace tsptest
