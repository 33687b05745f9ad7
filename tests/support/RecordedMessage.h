#pragma once

#include <string>

#include "ParserStatus.h"

namespace tsptest {

// The message part of the first recorded failure ("\n<message>\nFile: ...").
inline std::string RecordedMessage(ParserStatus& status) {
    const std::string text = status.GetErrorMessage();
    const std::size_t file = text.find("\nFile: ");
    if (text.empty() || text[0] != '\n' || file == std::string::npos)
        return text;
    return text.substr(1, file - 1);
}

// The source file the first recorded failure names.
inline std::string RecordedFile(ParserStatus& status) {
    const std::string text = status.GetErrorMessage();
    const std::size_t file = text.find("\nFile: ");
    const std::size_t line = text.find("\nLine: ");
    if (file == std::string::npos || line == std::string::npos)
        return std::string();
    return text.substr(file + 7, line - file - 7);
}

} // namespace tsptest
