/*
 * Codes fixed-size items byte by byte, each as its difference from the same byte of the previous
 * item. Every byte position has its own 256-symbol model, so positions with different statistics
 * do not disturb each other. Encoder and decoder must start from the same Init item and handle
 * items in the same order, since both carry m_last forward.
 */
#include "las/laz/ByteItem.h"

#include <algorithm>

namespace plenmark::las::laz {

namespace {

std::vector<CArithmeticModel> ByteModels(std::uint32_t size, bool forDecoding)
{
    std::vector<CArithmeticModel> models;
    models.reserve(size);
    for (std::uint32_t i = 0; i < size; ++i) {
        models.emplace_back(256, forDecoding);
    }
    return models;
}

} // namespace

CByteEncoder::CByteEncoder(CArithmeticEncoder& encoder, std::uint32_t size)
    : m_encoder(encoder), m_last(size), m_models(ByteModels(size, false))
{
}

// Sets only the base for the first difference; nothing is written to the stream and the models
// keep their state.
void CByteEncoder::Init(const std::uint8_t* item) { std::copy(item, item + m_last.size(), m_last.begin()); }

void CByteEncoder::Write(const std::uint8_t* item)
{
    for (std::size_t i = 0; i < m_last.size(); ++i) {
        m_encoder.EncodeSymbol(m_models[i], FoldByte(static_cast<std::int32_t>(item[i]) - m_last[i]));
        m_last[i] = item[i];
    }
}

CByteDecoder::CByteDecoder(CArithmeticDecoder& decoder, std::uint32_t size)
    : m_decoder(decoder), m_last(size), m_models(ByteModels(size, true))
{
}

void CByteDecoder::Init(const std::uint8_t* item) { std::copy(item, item + m_last.size(), m_last.begin()); }

void CByteDecoder::Read(std::uint8_t* item)
{
    for (std::size_t i = 0; i < m_last.size(); ++i) {
        m_last[i] = FoldByte(static_cast<std::int32_t>(m_decoder.DecodeSymbol(m_models[i])) + m_last[i]);
        item[i] = m_last[i];
    }
}

} // namespace plenmark::las::laz
