#include "las/laz/ArithmeticModel.h"

#include "las/CLasException.h"

namespace plenmark::las::laz {

void CArithmeticBitModel::Init()
{
    m_bit0Count = 1;
    m_bitCount = 2;
    m_bit0Prob = 1u << (kBitModelLengthShift - 1);
    m_updateCycle = 4;
    m_bitsUntilUpdate = 4;
}

void CArithmeticBitModel::Update()
{
    // Halve the counts when they grow too large, so that the model keeps adapting.
    m_bitCount += m_updateCycle;
    if (m_bitCount > kBitModelMaxCount) {
        m_bitCount = (m_bitCount + 1) >> 1;
        m_bit0Count = (m_bit0Count + 1) >> 1;
        // Rounding up can make both counts equal, which would leave a 1 bit no share of the
        // interval.
        if (m_bit0Count == m_bitCount) {
            ++m_bitCount;
        }
    }
    // With the starting counts, 1 of 2, this formula gives 2^30 >> 18 = 4096, half of 2^13.
    const std::uint32_t scale = 0x80000000u / m_bitCount;
    m_bit0Prob = (m_bit0Count * scale) >> (31 - kBitModelLengthShift);
    m_updateCycle = (5 * m_updateCycle) >> 2;
    if (m_updateCycle > 64) {
        m_updateCycle = 64;
    }
    m_bitsUntilUpdate = m_updateCycle;
}

CArithmeticModel::CArithmeticModel(std::uint32_t symbols, bool forDecoding)
    : m_symbols(symbols), m_lastSymbol(symbols - 1)
{
    if (symbols < 2 || symbols > kSymbolModelMaxSymbols) {
        throw CLasException(kLazModelSizeError, Digits(symbols) + " symbols, 2 to " +
                                                    Digits(kSymbolModelMaxSymbols) + " expected");
    }
    if (forDecoding) {
        // About four entries per symbol: most lookups then leave one candidate, and the bisection after
        // them, whose steps mispredict, rarely runs. Larger tables cost more in updates than they save.
        std::uint32_t tableBits = 3;
        while (4 * symbols > (1u << tableBits)) {
            ++tableBits;
        }
        m_tableSize = 1u << tableBits;
        m_tableShift = kSymbolModelLengthShift - tableBits;
        m_decoderTable.resize(m_tableSize + 2);
    }
    m_distribution.resize(symbols);
    m_symbolCount.resize(symbols);
    Init();
}

void CArithmeticModel::Init()
{
    m_totalCount = 0;
    // Update adds the cycle to the total, so this makes the total match the counts of one each.
    // The real first cycle is set afterwards: 131 for 256 symbols.
    m_updateCycle = m_symbols;
    for (std::uint16_t& count : m_symbolCount) {
        count = 1;
    }
    Update();
    m_updateCycle = (m_symbols + 6) >> 1;
    m_symbolsUntilUpdate = m_updateCycle;
}

void CArithmeticModel::Update()
{
    m_totalCount += m_updateCycle;
    if (m_totalCount > kSymbolModelMaxCount) {
        m_totalCount = 0;
        for (std::uint16_t& count : m_symbolCount) {
            // Rounding up keeps each count at least 1, so no symbol becomes impossible to code.
            count = (count + 1) >> 1;
            m_totalCount += count;
        }
    }
    std::uint32_t sum = 0;
    const std::uint32_t scale = 0x80000000u / m_totalCount;
    if (m_tableSize == 0) {
        for (std::uint32_t k = 0; k < m_symbols; ++k) {
            m_distribution[k] = (scale * sum) >> (31 - kSymbolModelLengthShift);
            sum += m_symbolCount[k];
        }
    } else {
        std::uint32_t s = 0;
        for (std::uint32_t k = 0; k < m_symbols; ++k) {
            m_distribution[k] = (scale * sum) >> (31 - kSymbolModelLengthShift);
            sum += m_symbolCount[k];
            const std::uint32_t w = m_distribution[k] >> m_tableShift;
            // Slot s gets the last symbol that starts in a lower slot, the lowest candidate for
            // values in s. The next slot's entry bounds the search from above, which is why the
            // table has two extra entries.
            while (s < w) {
                m_decoderTable[++s] = k - 1;
            }
        }
        m_decoderTable[0] = 0;
        while (s <= m_tableSize) {
            m_decoderTable[++s] = m_symbols - 1;
        }
    }
    m_updateCycle = (5 * m_updateCycle) >> 2;
    const std::uint32_t maxCycle = (m_symbols + 6) << 3;
    if (m_updateCycle > maxCycle) {
        m_updateCycle = maxCycle;
    }
    m_symbolsUntilUpdate = m_updateCycle;
}

} // namespace plenmark::las::laz
