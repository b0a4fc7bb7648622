#pragma once

#include <stdexcept>
#include <string>

namespace plenmark::grid {

// The error of the core library (gridding, surface preparation, filtering, exports): what failed, which
// value, and what was expected, as one text for the user.
class CCoreException : public std::runtime_error {
public:
    enum class Kind { Error, Cancelled };

    explicit CCoreException(const std::string& message, Kind kind = Kind::Error)
        : std::runtime_error(message), m_kind(kind)
    {
    }

    Kind GetKind() const { return m_kind; }

private:
    Kind m_kind;
};

} // namespace plenmark::grid
