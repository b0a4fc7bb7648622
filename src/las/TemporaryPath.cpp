/*
 * Appends a random number below 1000000000 and ".tmp" to the path until the name is free.
 */
#include "las/TemporaryPath.h"

#include <cstdint>
#include <filesystem>
#include <random>
#include <system_error>

namespace plenmark::las {

std::string TemporaryPathBeside(const std::string& path)
{
    std::random_device device;
    std::mt19937_64 engine((static_cast<std::uint64_t>(device()) << 32) ^ device());
    for (;;) {
        const std::string candidate = path + "." + std::to_string(engine() % 1000000000ULL) + ".tmp";
        std::error_code error;
        // This overload returns false on an error instead of throwing, so a failed check also ends
        // the loop.
        if (!std::filesystem::exists(candidate, error)) {
            return candidate;
        }
    }
}

} // namespace plenmark::las
