/*
 * Codes 16-bit red, green and blue by splitting each into a low and a high byte and sending just
 * the bytes that changed. A mask symbol goes first and tells the decoder which byte symbols
 * follow. Red's change helps to predict green, and both together help to predict blue. Encoder and
 * decoder keep the last colour and adaptive models in step, so the order of symbols, the
 * predictions and the rounding must match on both sides.
 */
#include "las/laz/Rgb12Item.h"

#include "las/ByteOrder.h"

namespace plenmark::las::laz {

namespace {

std::int32_t Low(std::uint16_t v) { return v & 0xFF; }

std::int32_t High(std::uint16_t v) { return v >> 8; }

void LoadRgb(const std::uint8_t* item, std::uint16_t rgb[3])
{
    for (int i = 0; i < 3; ++i) {
        rgb[i] = LoadLE<std::uint16_t>(item + 2 * i);
    }
}

} // namespace

CRgb12Encoder::CRgb12Encoder(CArithmeticEncoder& encoder)
    : m_encoder(encoder),
      m_byteUsed(128, false), m_diff{CArithmeticModel(256, false), CArithmeticModel(256, false),
                                     CArithmeticModel(256, false), CArithmeticModel(256, false),
                                     CArithmeticModel(256, false), CArithmeticModel(256, false)}
{
}

// Must be called before the first Write, with the record the decoder will also start from, or the
// first differences are taken against the wrong colour.
void CRgb12Encoder::Init(const std::uint8_t* item) { LoadRgb(item, m_last); }

void CRgb12Encoder::Write(const std::uint8_t* item)
{
    std::uint16_t c[3];
    LoadRgb(item, c);
    const std::uint16_t* l = m_last;
    // Bits 0 to 5 mark changed bytes, low before high for red, green and blue. Going from (100,
    // 100, 100) to (110, 108, 109) sets bits 0, 2 and 4, plus bit 6 for unequal channels: 1 + 4 +
    // 16 + 64 = 85.
    std::uint32_t sym = static_cast<std::uint32_t>(Low(l[0]) != Low(c[0]));
    sym |= static_cast<std::uint32_t>(High(l[0]) != High(c[0])) << 1;
    sym |= static_cast<std::uint32_t>(Low(l[1]) != Low(c[1])) << 2;
    sym |= static_cast<std::uint32_t>(High(l[1]) != High(c[1])) << 3;
    sym |= static_cast<std::uint32_t>(Low(l[2]) != Low(c[2])) << 4;
    sym |= static_cast<std::uint32_t>(High(l[2]) != High(c[2])) << 5;
    sym |= static_cast<std::uint32_t>(c[0] != c[1] || c[0] != c[2]) << 6;
    m_encoder.EncodeSymbol(m_byteUsed, sym);
    // These stay zero when red's byte is unchanged, so green is then predicted from its own last
    // value alone.
    std::int32_t diffLow = 0;
    std::int32_t diffHigh = 0;
    if (sym & 1) {
        diffLow = Low(c[0]) - Low(l[0]);
        m_encoder.EncodeSymbol(m_diff[0], FoldByte(diffLow));
    }
    if (sym & 2) {
        diffHigh = High(c[0]) - High(l[0]);
        m_encoder.EncodeSymbol(m_diff[1], FoldByte(diffHigh));
    }
    // With bit 6 clear the channels are equal and nothing more is sent, even if bits 2 to 5 are
    // set: (10, 20, 30) to (40, 40, 40) gives mask 21 but codes red's low byte only.
    if (sym & 64) {
        if (sym & 4) {
            m_encoder.EncodeSymbol(m_diff[2], FoldByte(Low(c[1]) - ClampByte(diffLow + Low(l[1]))));
        }
        if (sym & 16) {
            // Blue's prediction uses the mean of red's and green's changes. From (100, 100, 100)
            // to (110, 108, 109) it is (10 + 8) / 2 = 9, so blue is predicted as 109 and the coded
            // difference is 0.
            diffLow = (diffLow + Low(c[1]) - Low(l[1])) / 2;
            m_encoder.EncodeSymbol(m_diff[4], FoldByte(Low(c[2]) - ClampByte(diffLow + Low(l[2]))));
        }
        if (sym & 8) {
            m_encoder.EncodeSymbol(m_diff[3], FoldByte(High(c[1]) - ClampByte(diffHigh + High(l[1]))));
        }
        if (sym & 32) {
            diffHigh = (diffHigh + High(c[1]) - High(l[1])) / 2;
            m_encoder.EncodeSymbol(m_diff[5], FoldByte(High(c[2]) - ClampByte(diffHigh + High(l[2]))));
        }
    }
    for (int i = 0; i < 3; ++i) {
        m_last[i] = c[i];
    }
}

CRgb12Decoder::CRgb12Decoder(CArithmeticDecoder& decoder)
    : m_decoder(decoder),
      m_byteUsed(128, true), m_diff{CArithmeticModel(256, true), CArithmeticModel(256, true),
                                    CArithmeticModel(256, true), CArithmeticModel(256, true),
                                    CArithmeticModel(256, true), CArithmeticModel(256, true)}
{
}

void CRgb12Decoder::Init(const std::uint8_t* item) { LoadRgb(item, m_last); }

void CRgb12Decoder::Read(std::uint8_t* item)
{
    const std::uint16_t* l = m_last;
    std::uint16_t c[3];
    const std::uint32_t sym = m_decoder.DecodeSymbol(m_byteUsed);
    // Adds the coded difference to the prediction and folds back to a byte. This undoes the
    // encoder's folding modulo 256: 250 to 5 is -245, sent as 11, and 250 + 11 = 261 folds to 5.
    auto decoded = [&](int model, std::int32_t predicted) {
        return static_cast<std::int32_t>(
            FoldByte(static_cast<std::int32_t>(m_decoder.DecodeSymbol(m_diff[model])) + predicted));
    };
    std::int32_t low = (sym & 1) ? decoded(0, Low(l[0])) : Low(l[0]);
    std::int32_t high = (sym & 2) ? decoded(1, High(l[0])) : High(l[0]);
    c[0] = static_cast<std::uint16_t>(low | (high << 8));
    if (sym & 64) {
        // Recomputed from the decoded red, this equals the encoder's diffLow, including zero when
        // bit 0 was clear.
        std::int32_t diff = Low(c[0]) - Low(l[0]);
        low = (sym & 4) ? decoded(2, ClampByte(diff + Low(l[1]))) : Low(l[1]);
        std::int32_t low2 = Low(l[2]);
        if (sym & 16) {
            // The division truncates toward zero, as in the encoder; rounding differently for
            // negative sums would shift the prediction.
            diff = (diff + low - Low(l[1])) / 2;
            low2 = decoded(4, ClampByte(diff + Low(l[2])));
        }
        // The high bytes wait until both low bytes are read, because the encoder sends green low,
        // blue low, green high, blue high.
        diff = High(c[0]) - High(l[0]);
        high = (sym & 8) ? decoded(3, ClampByte(diff + High(l[1]))) : High(l[1]);
        std::int32_t high2 = High(l[2]);
        if (sym & 32) {
            diff = (diff + high - High(l[1])) / 2;
            high2 = decoded(5, ClampByte(diff + High(l[2])));
        }
        c[1] = static_cast<std::uint16_t>(low | (high << 8));
        c[2] = static_cast<std::uint16_t>(low2 | (high2 << 8));
    } else {
        c[1] = c[0];
        c[2] = c[0];
    }
    for (int i = 0; i < 3; ++i) {
        StoreLE(item + 2 * i, c[i]);
        m_last[i] = c[i];
    }
}

} // namespace plenmark::las::laz
