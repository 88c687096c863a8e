#pragma once

#include <stdexcept>
#include <string>

// The failure of an import or linked-folder step. Its text is final: the service replies with
// what() unchanged, so the text must already be the one the user sees.
class ImportError : public std::runtime_error
{
public:
    explicit ImportError(const std::string &message)
        : std::runtime_error(message)
    {}
};
