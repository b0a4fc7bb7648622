#pragma once

#include <cstdint>
#include <vector>

namespace plenmark::las::laz {

// The adaptive probability models of the LAZ arithmetic coder. Encoder and decoder must update their
// models at the same moments with the same integer arithmetic, so every constant here is part of the
// compressed format.
inline constexpr std::uint32_t kBitModelLengthShift = 13;
inline constexpr std::uint32_t kBitModelMaxCount = 1u << kBitModelLengthShift;
inline constexpr std::uint32_t kSymbolModelLengthShift = 15;
inline constexpr std::uint32_t kSymbolModelMaxCount = 1u << kSymbolModelLengthShift;
inline constexpr std::uint32_t kSymbolModelMaxSymbols = 1u << 11;

class CArithmeticEncoder;
class CArithmeticDecoder;

// The probability of a 0 bit, adapted after a growing number of coded bits.
class CArithmeticBitModel {
public:
    CArithmeticBitModel() { Init(); }

    // Back to the starting state (even odds).
    void Init();

private:
    friend class CArithmeticEncoder;
    friend class CArithmeticDecoder;

    void Update();

    std::uint32_t m_bit0Count = 0;
    std::uint32_t m_bitCount = 0;
    std::uint32_t m_bit0Prob = 0;
    std::uint32_t m_bitsUntilUpdate = 0;
    std::uint32_t m_updateCycle = 0;
};

// The cumulative distribution of an alphabet of 2 to 2048 symbols, adapted after a growing number of
// coded symbols. A decoding model also keeps a lookup table that narrows the search for a symbol to a
// few candidates; it changes speed only, never a decoded value.
class CArithmeticModel {
public:
    // Throws CLasException (kLazModelSizeError) for fewer than 2 or more than kSymbolModelMaxSymbols symbols.
    CArithmeticModel(std::uint32_t symbols, bool forDecoding);

    // Back to the starting state (every symbol seen once).
    void Init();

    std::uint32_t Symbols() const { return m_symbols; }

private:
    friend class CArithmeticEncoder;
    friend class CArithmeticDecoder;

    void Update();

    std::uint32_t m_symbols;
    std::uint32_t m_lastSymbol;
    std::uint32_t m_tableSize = 0;
    std::uint32_t m_tableShift = 0;
    std::uint32_t m_totalCount = 0;
    std::uint32_t m_updateCycle = 0;
    std::uint32_t m_symbolsUntilUpdate = 0;
    // 16 bits suffice for all three (distribution values up to 2^15, counts below 2^15 plus one update
    // cycle, symbols below 2^11) and halve what the coders keep in the cache.
    std::vector<std::uint16_t> m_distribution;
    std::vector<std::uint16_t> m_symbolCount;
    std::vector<std::uint16_t> m_decoderTable;
};

} // namespace plenmark::las::laz
