/*
 * Cuts the message and the file name out of the status text by searching for the first file and
 * line tags.
 */
#include "support/StatusMessage.h"

#include "ParserStatus.h"

namespace tsptest {

namespace {
const char kFileTag[] = "\nFile: ";
const char kLineTag[] = "\nLine: ";
} // namespace

std::string FirstMessage(ParserStatus& status) {
    const std::string text = status.GetErrorMessage();
    const std::size_t file = text.find(kFileTag);
    if (text.empty() || text[0] != '\n' || file == std::string::npos)
        return std::string();
    // For "\nabc\nFile: " the tag is at 4, so three characters from index 1 give "abc".
    return text.substr(1, file - 1);
}

std::string FirstMessageFile(ParserStatus& status) {
    const std::string text = status.GetErrorMessage();
    const std::size_t file = text.find(kFileTag);
    const std::size_t line = text.find(kLineTag);
    if (file == std::string::npos || line == std::string::npos)
        return std::string();
    // sizeof counts the terminating null, hence the minus 1.
    const std::size_t begin = file + sizeof(kFileTag) - 1;
    return text.substr(begin, line - begin);
}

} // namespace tsptest
