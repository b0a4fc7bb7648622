#include "las/CLasException.h"

#include <charconv>
#include <system_error>

namespace plenmark::las {

std::string SystemReason(int error)
{
    return error != 0 ? std::error_code(error, std::generic_category()).message() : std::string();
}

std::string Digits(std::uint64_t value)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

} // namespace plenmark::las
