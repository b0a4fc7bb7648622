#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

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

// A message that ends in a full stop with the system's reason for a failed call (an errno value) put
// before it: "The file could not be written completely: No space left on device."; as it is for 0.
inline std::string WithSystemReason(std::string text, int error)
{
    if (error == 0) {
        return text;
    }
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text + ": " + std::generic_category().message(error) + ".";
}

} // namespace plenmark::grid
