#pragma once

#include <string>

namespace hdvmux {

// How every step of the writer refuses: false, with the text in *error where one is given.
inline bool Fail(std::string* error, const std::string& text) {
    if (error)
        *error = text;
    return false;
}

} // namespace hdvmux
