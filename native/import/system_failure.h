#pragma once

#include <cerrno>
#include <string>
#include <system_error>

// File-system failures reach the caller as the system's own description of errno.
[[noreturn]] inline void throwSystemError(const std::string &action, int error = errno)
{
    throw std::system_error(error, std::generic_category(), action);
}
