#include "las/laz/Point10Item.h"

#include "las/laz/RecordFields.h"

namespace plenmark::las::laz {

namespace {

// The return class (m) and the return level (l) of number of returns n and return number r; the 16
// classes and 8 levels each keep their own intensity, difference medians and height.
constexpr std::uint8_t kNumberReturnMap[8][8] = {
    {15, 14, 13, 12, 11, 10, 9, 8},  {14, 0, 1, 3, 6, 10, 10, 9},    {13, 1, 2, 4, 7, 11, 11, 10},
    {12, 3, 4, 5, 8, 12, 12, 11},    {11, 6, 7, 8, 9, 13, 13, 12},   {10, 10, 11, 12, 13, 14, 14, 13},
    {9, 10, 11, 12, 13, 14, 15, 14}, {8, 9, 10, 11, 12, 13, 14, 15},
};
// Each entry is the distance between n and r: n = 3, r = 1 gives level 2. Both indices are 3-bit
// values, so they stay inside the 8 by 8 tables.
constexpr std::uint8_t kNumberReturnLevel[8][8] = {
    {0, 1, 2, 3, 4, 5, 6, 7}, {1, 0, 1, 2, 3, 4, 5, 6}, {2, 1, 0, 1, 2, 3, 4, 5}, {3, 2, 1, 0, 1, 2, 3, 4},
    {4, 3, 2, 1, 0, 1, 2, 3}, {5, 4, 3, 2, 1, 0, 1, 2}, {6, 5, 4, 3, 2, 1, 0, 1}, {7, 6, 5, 4, 3, 2, 1, 0},
};

// The return byte holds r in bits 0-2, n in bits 3-5 and the scan direction in bit 6. For 0x51
// that is r = 1, n = 2, direction 1.
std::uint32_t ReturnNumber(std::uint8_t returnByte) { return returnByte & 7u; }

std::uint32_t NumberOfReturns(std::uint8_t returnByte) { return (returnByte >> 3) & 7u; }

std::uint32_t ScanDirection(std::uint8_t returnByte) { return (returnByte >> 6) & 1u; }

// The context of y from the class of the x correction and of z from both: even classes only, capped.
std::uint32_t YContext(std::uint32_t n, std::uint32_t kx) { return (n == 1) + (kx < 20 ? (kx & ~1u) : 20u); }

// With kx = 7 and ky = 10, k is 8, and a single return makes the context 9. The largest result is
// 18 + 1 = 19, which is why the z compressors have 20 contexts; YContext reaches 21, hence 22 for
// y.
std::uint32_t ZContext(std::uint32_t n, std::uint32_t kx, std::uint32_t ky)
{
    const std::uint32_t k = (kx + ky) / 2;
    return (n == 1) + (k < 18 ? (k & ~1u) : 18u);
}

// Goes through unsigned arithmetic because signed overflow is undefined. WrapAdd undoes WrapSub
// for any pair: from 2147483647 to -2147483648 the difference is 1, and adding 1 wraps back to the
// same value.
std::int32_t WrapAdd(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::int32_t WrapSub(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// The byte models are made on first use: most of the 256 contexts never occur.
CArithmeticModel& LazyModel(std::array<std::unique_ptr<CArithmeticModel>, 256>& models, std::uint8_t context,
                            bool forDecoding)
{
    // The 8-bit context cannot leave the array. forDecoding counts only when the model is made, so
    // one array must always be used with the same value.
    std::unique_ptr<CArithmeticModel>& model = models[context];
    if (!model) {
        model = std::make_unique<CArithmeticModel>(256, forDecoding);
    }
    return *model;
}

// The median of three differences.
std::int32_t Median3(const std::int32_t d[3])
{
    // For {5, -2, 9} the first test fails, 5 < 9 holds, and 5 is returned. The order of the three
    // does not matter, so callers may keep them in a ring.
    if (d[0] < d[1]) {
        return d[1] < d[2] ? d[1] : (d[0] < d[2] ? d[2] : d[0]);
    }
    return d[0] < d[2] ? d[0] : (d[1] < d[2] ? d[2] : d[1]);
}

// The context of y (from the class of the x correction) and of z (from both) in version 1.
std::uint32_t CappedContext(std::uint32_t k) { return k < 19 ? k : 19; }

// The first record goes into last alone. The per-class intensities and per-level heights do not
// take its values, so the second record's z is not predicted from the first one's z. Models and
// integer compressors are left as they are.
void ResetHistory(Point10History& history, const std::uint8_t* item)
{
    history = Point10History{};
    history.last = Point10Fields::Load(item);
}

} // namespace

Point10Fields Point10Fields::Load(const std::uint8_t* item)
{
    Point10Fields f;
    LoadRecordFields(f, item, kLegacyFieldOffsets);
    return f;
}

void Point10Fields::Store(std::uint8_t* item) const { StoreRecordFields(*this, item, kLegacyFieldOffsets); }

// The sizes follow from the contexts used in Write: 64 symbols for six change bits, 4 intensity
// contexts for m capped at 3, two scan angle models for the direction bit, and two x contexts for
// n == 1 or not. The decoder has to be built with the same numbers.
CPoint10Encoder::CPoint10Encoder(CArithmeticEncoder& encoder)
    : m_encoder(encoder), m_changedValues(64, false),
      m_intensity(encoder, 16, 4), m_scanAngleRank{CArithmeticModel(256, false),
                                                   CArithmeticModel(256, false)},
      m_pointSourceId(encoder, 16), m_dx(encoder, 32, 2), m_dy(encoder, 32, 22), m_z(encoder, 32, 20)
{
}

CArithmeticModel& CPoint10Encoder::ByteModel(std::array<std::unique_ptr<CArithmeticModel>, 256>& models,
                                             std::uint8_t context)
{
    return LazyModel(models, context, false);
}

void CPoint10Encoder::Init(const std::uint8_t* item) { ResetHistory(m_history, item); }

void CPoint10Encoder::Write(const std::uint8_t* item)
{
    const Point10Fields p = Point10Fields::Load(item);
    Point10Fields& last = m_history.last;
    const std::uint32_t r = ReturnNumber(p.returnByte);
    const std::uint32_t n = NumberOfReturns(p.returnByte);
    const std::uint32_t m = kNumberReturnMap[n][r];
    const std::uint32_t l = kNumberReturnLevel[n][r];

    const std::uint32_t changed =
        (static_cast<std::uint32_t>(last.returnByte != p.returnByte) << 5) |
        (static_cast<std::uint32_t>(m_history.lastIntensity[m] != p.intensity) << 4) |
        (static_cast<std::uint32_t>(last.classification != p.classification) << 3) |
        (static_cast<std::uint32_t>(last.scanAngle != p.scanAngle) << 2) |
        (static_cast<std::uint32_t>(last.userData != p.userData) << 1) |
        static_cast<std::uint32_t>(last.pointSourceId != p.pointSourceId);
    m_encoder.EncodeSymbol(m_changedValues, changed);
    if (changed & 32) {
        m_encoder.EncodeSymbol(ByteModel(m_returnByte, last.returnByte), p.returnByte);
    }
    if (changed & 16) {
        m_intensity.Compress(m_history.lastIntensity[m], p.intensity, m < 3 ? m : 3);
        m_history.lastIntensity[m] = p.intensity;
    }
    if (changed & 8) {
        m_encoder.EncodeSymbol(ByteModel(m_classification, last.classification), p.classification);
    }
    if (changed & 4) {
        m_encoder.EncodeSymbol(m_scanAngleRank[ScanDirection(p.returnByte)],
                               FoldByte(static_cast<std::int32_t>(p.scanAngle) - last.scanAngle));
    }
    if (changed & 2) {
        m_encoder.EncodeSymbol(ByteModel(m_userData, last.userData), p.userData);
    }
    if (changed & 1) {
        m_pointSourceId.Compress(last.pointSourceId, p.pointSourceId);
    }

    const std::int32_t dx = WrapSub(p.x, last.x);
    m_dx.Compress(m_history.xDiffMedian[m].Get(), dx, n == 1);
    m_history.xDiffMedian[m].Add(dx);
    const std::int32_t dy = WrapSub(p.y, last.y);
    m_dy.Compress(m_history.yDiffMedian[m].Get(), dy, YContext(n, m_dx.GetK()));
    m_history.yDiffMedian[m].Add(dy);
    m_z.Compress(m_history.lastHeight[l], p.z, ZContext(n, m_dx.GetK(), m_dy.GetK()));
    m_history.lastHeight[l] = p.z;
    last = p;
}

CPoint10Decoder::CPoint10Decoder(CArithmeticDecoder& decoder)
    : m_decoder(decoder), m_changedValues(64, true),
      m_intensity(decoder, 16, 4), m_scanAngleRank{CArithmeticModel(256, true), CArithmeticModel(256, true)},
      m_pointSourceId(decoder, 16), m_dx(decoder, 32, 2), m_dy(decoder, 32, 22), m_z(decoder, 32, 20)
{
}

CArithmeticModel& CPoint10Decoder::ByteModel(std::array<std::unique_ptr<CArithmeticModel>, 256>& models,
                                             std::uint8_t context)
{
    return LazyModel(models, context, true);
}

void CPoint10Decoder::Init(const std::uint8_t* item) { ResetHistory(m_history, item); }

void CPoint10Decoder::Read(std::uint8_t* item)
{
    Point10Fields& last = m_history.last;
    const std::uint32_t changed = m_decoder.DecodeSymbol(m_changedValues);
    std::uint32_t m;
    std::uint32_t l;
    std::uint32_t n;
    if (changed != 0) {
        if (changed & 32) {
            last.returnByte =
                static_cast<std::uint8_t>(m_decoder.DecodeSymbol(ByteModel(m_returnByte, last.returnByte)));
        }
        const std::uint32_t r = ReturnNumber(last.returnByte);
        n = NumberOfReturns(last.returnByte);
        m = kNumberReturnMap[n][r];
        l = kNumberReturnLevel[n][r];
        if (changed & 16) {
            last.intensity =
                static_cast<std::uint16_t>(m_intensity.Decompress(m_history.lastIntensity[m], m < 3 ? m : 3));
            m_history.lastIntensity[m] = last.intensity;
        } else {
            last.intensity = m_history.lastIntensity[m];
        }
        if (changed & 8) {
            last.classification = static_cast<std::uint8_t>(
                m_decoder.DecodeSymbol(ByteModel(m_classification, last.classification)));
        }
        if (changed & 4) {
            const std::uint32_t delta =
                m_decoder.DecodeSymbol(m_scanAngleRank[ScanDirection(last.returnByte)]);
            last.scanAngle = FoldByte(static_cast<std::int32_t>(delta) + last.scanAngle);
        }
        if (changed & 2) {
            last.userData =
                static_cast<std::uint8_t>(m_decoder.DecodeSymbol(ByteModel(m_userData, last.userData)));
        }
        if (changed & 1) {
            last.pointSourceId = static_cast<std::uint16_t>(m_pointSourceId.Decompress(last.pointSourceId));
        }
    } else {
        const std::uint32_t r = ReturnNumber(last.returnByte);
        n = NumberOfReturns(last.returnByte);
        m = kNumberReturnMap[n][r];
        l = kNumberReturnLevel[n][r];
        // The class intensities start at 0, not at the raw first record's, so the unchanged one is the
        // class's.
        last.intensity = m_history.lastIntensity[m];
    }

    const std::int32_t dx = m_dx.Decompress(m_history.xDiffMedian[m].Get(), n == 1);
    last.x = WrapAdd(last.x, dx);
    m_history.xDiffMedian[m].Add(dx);
    const std::int32_t dy = m_dy.Decompress(m_history.yDiffMedian[m].Get(), YContext(n, m_dx.GetK()));
    last.y = WrapAdd(last.y, dy);
    m_history.yDiffMedian[m].Add(dy);
    last.z = m_z.Decompress(m_history.lastHeight[l], ZContext(n, m_dx.GetK(), m_dy.GetK()));
    m_history.lastHeight[l] = last.z;
    last.Store(item);
}

// x has no context argument here, while y and z have 20 because CappedContext ends at 19. The two
// scan angle contexts are for k < 3 or not.
CPoint10V1Encoder::CPoint10V1Encoder(CArithmeticEncoder& encoder)
    : m_encoder(encoder), m_dx(encoder, 32), m_dy(encoder, 32, 20), m_z(encoder, 32, 20),
      m_intensity(encoder, 16), m_scanAngleRank(encoder, 8, 2), m_pointSourceId(encoder, 16),
      m_changedValues(64, false)
{
}

void CPoint10V1Encoder::Init(const std::uint8_t* item)
{
    m_history = Point10V1History{};
    m_history.last = Point10Fields::Load(item);
}

void CPoint10V1Encoder::Write(const std::uint8_t* item)
{
    const Point10Fields p = Point10Fields::Load(item);
    Point10V1History& h = m_history;
    const std::int32_t dx = WrapSub(p.x, h.last.x);
    const std::int32_t dy = WrapSub(p.y, h.last.y);
    m_dx.Compress(Median3(h.xDiffs), dx);
    std::uint32_t k = m_dx.GetK();
    m_dy.Compress(Median3(h.yDiffs), dy, CappedContext(k));
    k = (k + m_dy.GetK()) / 2;
    m_z.Compress(h.last.z, p.z, CappedContext(k));

    const std::uint32_t changed =
        (static_cast<std::uint32_t>(h.last.intensity != p.intensity) << 5) |
        (static_cast<std::uint32_t>(h.last.returnByte != p.returnByte) << 4) |
        (static_cast<std::uint32_t>(h.last.classification != p.classification) << 3) |
        (static_cast<std::uint32_t>(h.last.scanAngle != p.scanAngle) << 2) |
        (static_cast<std::uint32_t>(h.last.userData != p.userData) << 1) |
        static_cast<std::uint32_t>(h.last.pointSourceId != p.pointSourceId);
    m_encoder.EncodeSymbol(m_changedValues, changed);
    if (changed & 32) {
        m_intensity.Compress(h.last.intensity, p.intensity);
    }
    if (changed & 16) {
        m_encoder.EncodeSymbol(LazyModel(m_returnByte, h.last.returnByte, false), p.returnByte);
    }
    if (changed & 8) {
        m_encoder.EncodeSymbol(LazyModel(m_classification, h.last.classification, false), p.classification);
    }
    if (changed & 4) {
        m_scanAngleRank.Compress(h.last.scanAngle, p.scanAngle, k < 3);
    }
    if (changed & 2) {
        m_encoder.EncodeSymbol(LazyModel(m_userData, h.last.userData, false), p.userData);
    }
    if (changed & 1) {
        m_pointSourceId.Compress(h.last.pointSourceId, p.pointSourceId);
    }
    h.xDiffs[h.next] = dx;
    h.yDiffs[h.next] = dy;
    h.next = (h.next + 1) % 3;
    h.last = p;
}

CPoint10V1Decoder::CPoint10V1Decoder(CArithmeticDecoder& decoder)
    : m_decoder(decoder), m_dx(decoder, 32), m_dy(decoder, 32, 20), m_z(decoder, 32, 20),
      m_intensity(decoder, 16), m_scanAngleRank(decoder, 8, 2), m_pointSourceId(decoder, 16),
      m_changedValues(64, true)
{
}

void CPoint10V1Decoder::Init(const std::uint8_t* item)
{
    m_history = Point10V1History{};
    m_history.last = Point10Fields::Load(item);
}

void CPoint10V1Decoder::Read(std::uint8_t* item)
{
    Point10V1History& h = m_history;
    Point10Fields& last = h.last;
    const std::int32_t dx = m_dx.Decompress(Median3(h.xDiffs));
    last.x = WrapAdd(last.x, dx);
    std::uint32_t k = m_dx.GetK();
    const std::int32_t dy = m_dy.Decompress(Median3(h.yDiffs), CappedContext(k));
    last.y = WrapAdd(last.y, dy);
    k = (k + m_dy.GetK()) / 2;
    last.z = m_z.Decompress(last.z, CappedContext(k));

    const std::uint32_t changed = m_decoder.DecodeSymbol(m_changedValues);
    if (changed & 32) {
        last.intensity = static_cast<std::uint16_t>(m_intensity.Decompress(last.intensity));
    }
    if (changed & 16) {
        last.returnByte =
            static_cast<std::uint8_t>(m_decoder.DecodeSymbol(LazyModel(m_returnByte, last.returnByte, true)));
    }
    if (changed & 8) {
        last.classification = static_cast<std::uint8_t>(
            m_decoder.DecodeSymbol(LazyModel(m_classification, last.classification, true)));
    }
    if (changed & 4) {
        last.scanAngle = static_cast<std::uint8_t>(m_scanAngleRank.Decompress(last.scanAngle, k < 3));
    }
    if (changed & 2) {
        last.userData =
            static_cast<std::uint8_t>(m_decoder.DecodeSymbol(LazyModel(m_userData, last.userData, true)));
    }
    if (changed & 1) {
        last.pointSourceId = static_cast<std::uint16_t>(m_pointSourceId.Decompress(last.pointSourceId));
    }
    h.xDiffs[h.next] = dx;
    h.yDiffs[h.next] = dy;
    h.next = (h.next + 1) % 3;
    last.Store(item);
}

} // namespace plenmark::las::laz
