/*
 * Splits the status text at its last file and line marks, so a message that itself contains such a
 * mark stays whole.
 */
#include "support/StatusText.h"

#include "ParserStatus.h"

namespace tsptest {

namespace {
constexpr const char* kFileMark = "\nFile: ";
constexpr const char* kLineMark = "\nLine: ";
} // namespace

std::string FirstMessage(ParserStatus& status) {
    const std::string record = status.GetErrorMessage();
    if (record.empty() || record[0] != '\n')
        return record;
    // Without a file mark, npos - 1 still exceeds the length, so everything after the newline is
    // returned.
    return record.substr(1, record.rfind(kFileMark) - 1);
}

std::string FirstMessageFile(ParserStatus& status) {
    const std::string record = status.GetErrorMessage();
    const std::size_t file = record.rfind(kFileMark);
    const std::size_t line = record.rfind(kLineMark);
    if (file == std::string::npos || line == std::string::npos || line < file)
        return std::string();
    const std::size_t begin = file + std::string(kFileMark).size();
    return record.substr(begin, line - begin);
}

} // namespace tsptest
