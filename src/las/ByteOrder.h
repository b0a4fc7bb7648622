#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace plenmark::las {

// Little-endian loads and stores at any byte address. LAS files are little-endian and their fields are
// not aligned, so every field goes through memcpy; on a little-endian host this is one plain load/store.
template <typename T> T LoadLE(const std::uint8_t* bytes)
{
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&value, bytes, sizeof(T));
    } else {
        std::uint8_t reversed[sizeof(T)];
        std::reverse_copy(bytes, bytes + sizeof(T), reversed);
        std::memcpy(&value, reversed, sizeof(T));
    }
    return value;
}

template <typename T> void StoreLE(std::uint8_t* bytes, T value)
{
    static_assert(std::is_trivially_copyable_v<T>);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(bytes, &value, sizeof(T));
    } else {
        std::uint8_t plain[sizeof(T)];
        std::memcpy(plain, &value, sizeof(T));
        std::reverse_copy(plain, plain + sizeof(T), bytes);
    }
}

} // namespace plenmark::las
