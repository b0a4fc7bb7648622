#pragma once

#include <cstdint>
#include <vector>

#include "las/laz/ArithmeticDecoder.h"
#include "las/laz/ArithmeticEncoder.h"
#include "las/laz/ItemCoder.h"

namespace plenmark::las::laz {

// Extra bytes after the format's fields, version 2: each byte against the same byte of the last record,
// with its own model.
class CByteEncoder : public CItemEncoder {
public:
    CByteEncoder(CArithmeticEncoder& encoder, std::uint32_t size);
    void Init(const std::uint8_t* item) override;
    void Write(const std::uint8_t* item) override;

private:
    CArithmeticEncoder& m_encoder;
    std::vector<std::uint8_t> m_last;
    std::vector<CArithmeticModel> m_models;
};

class CByteDecoder : public CItemDecoder {
public:
    CByteDecoder(CArithmeticDecoder& decoder, std::uint32_t size);
    void Init(const std::uint8_t* item) override;
    void Read(std::uint8_t* item) override;

private:
    CArithmeticDecoder& m_decoder;
    std::vector<std::uint8_t> m_last;
    std::vector<CArithmeticModel> m_models;
};

} // namespace plenmark::las::laz
