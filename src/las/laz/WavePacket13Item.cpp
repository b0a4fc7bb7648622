#include "las/laz/WavePacket13Item.h"

#include "las/ByteOrder.h"
#include "las/LASPoints.h"

namespace plenmark::las::laz {

WavePacket13Fields WavePacket13Fields::Load(const std::uint8_t* item)
{
    WavePacket13Fields f;
    f.descriptor = item[kWavePacketFields.index];
    f.offset = LoadLE<std::uint64_t>(item + kWavePacketFields.offset);
    f.size = LoadLE<std::uint32_t>(item + kWavePacketFields.size);
    f.location = LoadLE<std::int32_t>(item + kWavePacketFields.location);
    f.dx = LoadLE<std::int32_t>(item + kWavePacketFields.xt);
    f.dy = LoadLE<std::int32_t>(item + kWavePacketFields.yt);
    f.dz = LoadLE<std::int32_t>(item + kWavePacketFields.zt);
    return f;
}

void WavePacket13Fields::Store(std::uint8_t* item) const
{
    item[kWavePacketFields.index] = descriptor;
    StoreLE(item + kWavePacketFields.offset, offset);
    StoreLE(item + kWavePacketFields.size, size);
    StoreLE(item + kWavePacketFields.location, location);
    StoreLE(item + kWavePacketFields.xt, dx);
    StoreLE(item + kWavePacketFields.yt, dy);
    StoreLE(item + kWavePacketFields.zt, dz);
}

CWavePacket13Encoder::CWavePacket13Encoder(CArithmeticEncoder& encoder)
    : m_encoder(encoder),
      m_descriptor(256, false), m_offsetSymbol{CArithmeticModel(4, false), CArithmeticModel(4, false),
                                               CArithmeticModel(4, false), CArithmeticModel(4, false)},
      m_offsetDiff(encoder, 32), m_size(encoder, 32), m_location(encoder, 32), m_xyz(encoder, 32, 3)
{
}

// Resets the prediction state but not the adaptive models, which keep what they have learned.
void CWavePacket13Encoder::Init(const std::uint8_t* item)
{
    m_last = WavePacket13Fields::Load(item);
    m_lastDiff = 0;
    m_lastOffsetSymbol = 0;
}

void CWavePacket13Encoder::Write(const std::uint8_t* item)
{
    const WavePacket13Fields p = WavePacket13Fields::Load(item);
    Write(m_last, p);
    m_last = p;
}

// Leaves m_last alone, so the caller chooses the reference; the offset symbol and difference still
// carry over from the previous call on this object.
void CWavePacket13Encoder::Write(const WavePacket13Fields& last, const WavePacket13Fields& p)
{
    m_encoder.EncodeSymbol(m_descriptor, p.descriptor);
    // Unsigned subtraction wraps, so a backward step works too: 1000 to 900 becomes -100 once read
    // as signed.
    const std::uint64_t diff64 = p.offset - last.offset;
    const std::int32_t diff32 = static_cast<std::int32_t>(static_cast<std::uint32_t>(diff64));
    std::uint32_t symbol;
    // The tests run from the widest case down. With last offset 1000 and size 256, an offset of
    // 1000 gives 0, 1256 gives 1 and 1300 gives 2; a step outside the signed 32-bit range gives 3,
    // even if it equals the last size.
    if (static_cast<std::int64_t>(diff64) != diff32) {
        symbol = 3;
    } else if (diff32 == 0) {
        symbol = 0;
    } else if (p.offset == last.offset + last.size) {
        symbol = 1;
    } else {
        symbol = 2;
    }
    // The previous symbol picks the model, so runs of packets stored back to back get statistics
    // of their own. The index must be used before it is replaced.
    m_encoder.EncodeSymbol(m_offsetSymbol[m_lastOffsetSymbol], symbol);
    m_lastOffsetSymbol = symbol;
    if (symbol == 2) {
        m_offsetDiff.Compress(m_lastDiff, diff32);
        // Only symbol 2 updates this, so the next explicit difference is predicted from the last
        // one sent, however many records of other kinds lie between.
        m_lastDiff = diff32;
    } else if (symbol == 3) {
        m_encoder.WriteInt64(p.offset);
    }
    // The casts keep all 32 bits, so sizes above the signed range survive the round trip.
    m_size.Compress(static_cast<std::int32_t>(last.size), static_cast<std::int32_t>(p.size));
    m_location.Compress(last.location, p.location);
    // The last argument gives each direction component its own context within one compressor; the
    // decoder must use the same numbers.
    m_xyz.Compress(last.dx, p.dx, 0);
    m_xyz.Compress(last.dy, p.dy, 1);
    m_xyz.Compress(last.dz, p.dz, 2);
}

CWavePacket13Decoder::CWavePacket13Decoder(CArithmeticDecoder& decoder)
    : m_decoder(decoder),
      m_descriptor(256, true), m_offsetSymbol{CArithmeticModel(4, true), CArithmeticModel(4, true),
                                              CArithmeticModel(4, true), CArithmeticModel(4, true)},
      m_offsetDiff(decoder, 32), m_size(decoder, 32), m_location(decoder, 32), m_xyz(decoder, 32, 3)
{
}

void CWavePacket13Decoder::Init(const std::uint8_t* item)
{
    m_last = WavePacket13Fields::Load(item);
    m_lastDiff = 0;
    m_lastOffsetSymbol = 0;
}

void CWavePacket13Decoder::Read(std::uint8_t* item)
{
    // The argument refers to m_last itself, which is sound because the overload builds a separate
    // result and the assignment happens after all fields are read.
    m_last = Read(m_last);
    m_last.Store(item);
}

WavePacket13Fields CWavePacket13Decoder::Read(const WavePacket13Fields& last)
{
    WavePacket13Fields p;
    p.descriptor = static_cast<std::uint8_t>(m_decoder.DecodeSymbol(m_descriptor));
    m_lastOffsetSymbol = m_decoder.DecodeSymbol(m_offsetSymbol[m_lastOffsetSymbol]);
    switch (m_lastOffsetSymbol) {
    case 0:
        p.offset = last.offset;
        break;
    case 1:
        p.offset = last.offset + last.size;
        break;
    case 2:
        m_lastDiff = m_offsetDiff.Decompress(m_lastDiff);
        // Widening through a signed type first extends the sign, so -100 added to 1000 gives 900
        // in 64-bit arithmetic.
        p.offset = last.offset + static_cast<std::uint64_t>(static_cast<std::int64_t>(m_lastDiff));
        break;
    // The models hold four symbols, so this is symbol 3: the whole offset, independent of the last
    // one.
    default:
        p.offset = m_decoder.ReadInt64();
        break;
    }
    p.size = static_cast<std::uint32_t>(m_size.Decompress(static_cast<std::int32_t>(last.size)));
    p.location = m_location.Decompress(last.location);
    p.dx = m_xyz.Decompress(last.dx, 0);
    p.dy = m_xyz.Decompress(last.dy, 1);
    p.dz = m_xyz.Decompress(last.dz, 2);
    return p;
}

} // namespace plenmark::las::laz
