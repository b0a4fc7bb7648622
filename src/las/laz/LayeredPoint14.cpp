#include "las/laz/LayeredPoint14.h"

#include "las/ByteOrder.h"
#include "las/CLasException.h"
#include "las/laz/ArithmeticDecoder.h"
#include "las/laz/ArithmeticEncoder.h"
#include "las/laz/ArithmeticModel.h"
#include "las/laz/IntegerCompressor.h"
#include "las/laz/LayeredSupport.h"
#include "las/laz/RecordFields.h"

#include <array>
#include <limits>

namespace plenmark::las::laz {
namespace {

// Layer indices in stored order.
enum Layer : std::size_t {
    // The values index the coder arrays, the present and changed flags and the vector Finish
    // returns, so reordering them changes the stored format. Besides x and y, this layer carries
    // the change mask, the channel switch and the return fields.
    kXyLayer,
    kZLayer,
    kClassificationLayer,
    kFlagsLayer,
    kIntensityLayer,
    kScanAngleLayer,
    kUserDataLayer,
    kPointSourceLayer,
    kGpsTimeLayer,
};

// The multiplier symbols of the GPS time layer: 1..499 a multiple of the last difference, 500 at least
// that, 501..509 a negative multiple down to -9, 510 at most -10, 511 a new sequence of full 64-bit
// times, 512..514 a switch to one of the other three sequences; 0 a difference unrelated to the last.
inline constexpr std::int32_t kGpsMulti = 500;
inline constexpr std::int32_t kGpsMultiMinus = -10;
// Works out to 500 + 10 + 1 = 511. Adding 1 to 3 to it gives the sequence switches, so the
// alphabet below needs 500 + 10 + 5 = 515 symbols, 0 to 514.
inline constexpr std::int32_t kGpsMultiCodeFull = kGpsMulti - kGpsMultiMinus + 1;
inline constexpr std::uint32_t kGpsMultiSymbols = kGpsMulti - kGpsMultiMinus + 5;

// Model contexts from the return number r (column) and number of returns n (row): a coarse grouping of
// the combination, and the penetration level n - r capped at 7. Invalid combinations get contexts too,
// since some writers count from 0 or swap the two fields.
inline constexpr std::uint8_t kReturnMap6[16][16] = {
    {0, 1, 2, 3, 4, 5, 3, 4, 4, 5, 5, 5, 5, 5, 5, 5}, {1, 0, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
    {2, 1, 2, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3}, {3, 3, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}, {5, 3, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {3, 3, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4}, {4, 3, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4}, {5, 3, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4},
    {5, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 4, 4, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4, 4}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5},
};

// Takes the absolute difference, so a return number above the number of returns still yields a
// valid index: n = 2, r = 5 gives 3, and n = 15, r = 1 gives 14, capped to 7. The result indexes
// the eight entries of lastZ.
constexpr std::uint8_t ReturnLevel8(std::uint32_t n, std::uint32_t r)
{
    const std::uint32_t level = n > r ? n - r : r - n;
    return static_cast<std::uint8_t>(level < 7 ? level : 7);
}

struct Point14 {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    std::uint16_t intensity = 0;
    std::uint8_t returnByte = 0; // return number in the low nibble, number of returns in the high one
    std::uint8_t flags = 0;      // classification flags, scanner channel, scan direction, edge of flight line
    std::uint8_t classification = 0;
    std::uint8_t userData = 0;
    std::int16_t scanAngle = 0;
    std::uint16_t pointSourceId = 0;
    std::uint64_t gpsTime = 0;   // the double's bits: equal times are equal bits, and NaN round-trips
    bool gpsTimeChanged = false; // not stored: whether this point's GPS time differed from the last one

    std::uint32_t ReturnNumber() const { return returnByte & 15u; }
    std::uint32_t NumberOfReturns() const { return returnByte >> 4; }
    std::uint32_t Channel() const { return (flags >> 4) & 3u; }
    // The classification flags, scan direction and edge of flight line as one 6-bit symbol.
    std::uint32_t FlagSymbol() const { return (flags & 15u) | ((flags >> 2) & 0x30u); }
    void SetFlagSymbol(std::uint32_t symbol)
    {
        flags = static_cast<std::uint8_t>((symbol & 15u) | ((symbol & 0x30u) << 2) | (flags & 0x30u));
    }
    void SetChannel(std::uint32_t channel)
    {
        flags = static_cast<std::uint8_t>((flags & ~0x30u) | (channel << 4));
    }
};

// The GPS time of the 1.4 point formats, 8 bytes right after the first fields.
constexpr int kGpsTimeAt = kPointLayouts[kFirstLas14PointFormat].gpsTimeOffset;

Point14 LoadPoint14(const std::uint8_t* bytes)
{
    Point14 point;
    LoadRecordFields(point, bytes, kExtendedFieldOffsets);
    point.gpsTime = LoadLE<std::uint64_t>(bytes + kGpsTimeAt);
    return point;
}

void StorePoint14(const Point14& point, std::uint8_t* bytes)
{
    StoreRecordFields(point, bytes, kExtendedFieldOffsets);
    StoreLE(bytes + kGpsTimeAt, point.gpsTime);
}

// Single (3), first (1), last (2) or intermediate (0) return of the last point, plus 4 when its GPS
// time had changed.
std::uint32_t LastPointReturn(const Point14& last)
{
    // The three parts add up to an index of 0 to 7, one for each changedValues model. A first
    // return of three whose time had changed gives 1 + 0 + 4 = 5; a single return with an
    // unchanged time gives 1 + 2 = 3.
    std::uint32_t lpr = last.ReturnNumber() == 1 ? 1u : 0u;
    lpr += last.ReturnNumber() >= last.NumberOfReturns() ? 2u : 0u;
    lpr += last.gpsTimeChanged ? 4u : 0u;
    return lpr;
}

// The current point's return context: first (2) plus last (1).
std::uint32_t CurrentPointReturn(std::uint32_t n, std::uint32_t r)
{
    return (r == 1 ? 2u : 0u) + (r >= n ? 1u : 0u);
}

// Clears the lowest bit of k to make room for the single-return bit and caps at 20, so the result
// is 0 to 21, matching the 22 contexts of dy. With n = 1 and k = 7 it is 6 + 1 = 7.
std::uint32_t YContext(std::uint32_t n, std::uint32_t k)
{
    return (n == 1 ? 1u : 0u) + (k < 20 ? k & ~1u : 20u);
}
// Same scheme as YContext with a cap of 18, giving 0 to 19 for the 20 contexts of z.
std::uint32_t ZContext(std::uint32_t n, std::uint32_t k)
{
    return (n == 1 ? 1u : 0u) + (k < 18 ? k & ~1u : 18u);
}

// Adds modulo 2^32 through unsigned arithmetic, since signed overflow is undefined. A coordinate
// difference that wrapped in the encoder's WrapSub wraps back here to the exact coordinate.
std::int32_t WrapAdd(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::int32_t WrapSub(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// Multiplies in 64 bits and keeps the low 32, so a prediction such as 499 times a large difference
// wraps identically in encoder and decoder.
std::int32_t WrapMul(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::int64_t>(a) * b);
}

// The upper 32 bits of a GPS time, the prediction of a new sequence's upper half.
std::int32_t HighHalf(std::uint64_t time) { return static_cast<std::int32_t>(time >> 32); }

// Rounds to the nearest integer, half away from zero, saturating where the writer's float-to-int
// conversion is undefined; only the encoder's choice of symbol depends on it.
std::int32_t QuantizeMultiplier(float value)
{
    const float rounded = value >= 0.0f ? value + 0.5f : value - 0.5f;
    // Written as a negated comparison so that NaN is caught along with values too large for the
    // cast below. 2^31 is exactly representable as a float, whereas the largest int32 is not.
    if (!(rounded < 2147483648.0f)) {
        return value >= 0.0f ? std::numeric_limits<std::int32_t>::max()
                             : std::numeric_limits<std::int32_t>::min();
    }
    if (rounded <= -2147483648.0f) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(rounded);
}

// The up to four interleaved GPS time sequences of a scanner channel (e.g. several scanners or flight
// lines in one stream), each with its last time and last 32-bit difference.
struct GpsSequences {
    // Index of the sequence in use. It moves on a switch as well as on a new sequence.
    std::uint32_t last = 0;
    // Slot of the most recently started sequence. It advances modulo 4 only when one starts, so
    // slots are filled as 1, 2, 3 and then 0, and each further start overwrites the oldest.
    std::uint32_t next = 0;
    std::array<std::uint64_t, 4> times{};
    // The unit that multiplier symbols refer to, not always the latest difference: it is replaced
    // only after a zero unit or after repeated extreme differences. Zero means no unit is known
    // yet and selects the small gpsTimeNoDiff alphabet.
    std::array<std::int32_t, 4> diffs{};
    // Counts extreme multipliers per sequence. A multiplier of exactly 1 resets the count, while
    // other ordinary multiples leave it as it is.
    std::array<std::int32_t, 4> extremeCounts{};
};

struct Point14Models {
    // The alphabet sizes follow from the values coded: 128 for the 7-bit change mask, 3 for the
    // other scanner channels, 13 for return number steps of 2 to 14, and 5 for a plain difference,
    // a new sequence or one of three switches.
    explicit Point14Models(bool forDecoding)
        : forDecoding(forDecoding), changedValues(MakeModels(8, 128, forDecoding)),
          scannerChannel(3, forDecoding), returnNumberGpsSame(13, forDecoding),
          gpsTimeMulti(kGpsMultiSymbols, forDecoding), gpsTimeNoDiff(5, forDecoding)
    {
    }

    bool forDecoding;
    std::vector<CArithmeticModel> changedValues;
    CArithmeticModel scannerChannel;
    std::array<CLazyModel, 16> numberOfReturns;
    std::array<CLazyModel, 16> returnNumber;
    CArithmeticModel returnNumberGpsSame;
    // Indexed by the low five bits of the last classification, doubled, plus one for a single
    // return: 32 * 2 = 64 models.
    std::array<CLazyModel, 64> classification;
    std::array<CLazyModel, 64> flags;
    // Indexed by the last user data divided by 4, so four neighbouring values share a model and
    // 256 / 4 = 64 models suffice.
    std::array<CLazyModel, 64> userData;
    CArithmeticModel gpsTimeMulti;
    CArithmeticModel gpsTimeNoDiff;
};

// Everything a scanner channel keeps: its last point, the last values per return context, the models
// and the integer coders, which write to the item's layer coders. Created from the point that was last
// when the channel first appears.
template <typename TInteger, typename TCoder> struct Point14Channel {
    // The integer coders work through the given array's elements, so that array must outlive the
    // channel and stay at its address. The last argument of each is its number of contexts; the
    // nine for GPS time separate the multiplier ranges, the unrelated difference and the upper
    // half of a full time.
    Point14Channel(const Point14& from, std::array<TCoder, kPoint14LayerCount>& coders, bool forDecoding)
        : last(from), models(forDecoding), dx(coders[kXyLayer], 32, 2), dy(coders[kXyLayer], 32, 22),
          z(coders[kZLayer], 32, 20), intensity(coders[kIntensityLayer], 16, 4),
          scanAngle(coders[kScanAngleLayer], 16, 2), pointSource(coders[kPointSourceLayer], 16),
          gpsTime(coders[kGpsTimeLayer], 32, 9)
    {
        // The copied point may carry a true flag from another channel. Clearing it makes a new
        // channel start with the same mask context on both sides.
        last.gpsTimeChanged = false;
        lastIntensity.fill(from.intensity);
        lastZ.fill(from.z);
        // Only sequence 0 starts at a real time; the other three stay at zero until a new sequence
        // fills them or a close enough time selects them.
        gps.times[0] = from.gpsTime;
    }

    Point14 last;
    std::array<std::uint16_t, 8> lastIntensity{};
    // Twelve medians: six return groups from kReturnMap6, each split by whether the GPS time
    // changed. lastIntensity is split alike, with four return contexts times two.
    std::array<CStreamingMedian5, 12> lastXDiff{};
    std::array<CStreamingMedian5, 12> lastYDiff{};
    std::array<std::int32_t, 8> lastZ{};
    Point14Models models;
    TInteger dx;
    TInteger dy;
    TInteger z;
    TInteger intensity;
    TInteger scanAngle;
    TInteger pointSource;
    TInteger gpsTime;
    GpsSequences gps;
};

using DecoderChannel = Point14Channel<CIntegerDecompressor, CArithmeticDecoder>;
using EncoderChannel = Point14Channel<CIntegerCompressor, CArithmeticEncoder>;

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Decoder

struct CPoint14LayeredDecoder::CState {
    CState() : coders(MakeDecoders<kPoint14LayerCount>()) {}

    // Declared before channels, so the coders are destroyed after the channels that refer to them.
    std::array<CArithmeticDecoder, kPoint14LayerCount> coders;
    std::array<bool, kPoint14LayerCount> present{};
    // An entry stays null until its scanner channel first occurs; Decode creates it then.
    std::array<std::unique_ptr<DecoderChannel>, kLayeredContextCount> channels;
    std::uint32_t current = 0;

    void ReadGpsTime(DecoderChannel& channel);
};

CPoint14LayeredDecoder::CPoint14LayeredDecoder() : m_state(std::make_unique<CState>()) {}
CPoint14LayeredDecoder::~CPoint14LayeredDecoder() = default;

// The first record is not decoded, as it is stored raw, but it seeds the channel that predicts the
// second one. Only the channel it names is created here.
void CPoint14LayeredDecoder::Init(const std::uint8_t* first, std::uint32_t& context)
{
    const Point14 point = LoadPoint14(first);
    m_state->current = point.Channel();
    m_state->channels[m_state->current] = std::make_unique<DecoderChannel>(point, m_state->coders, true);
    context = m_state->current;
}

void CPoint14LayeredDecoder::SetLayers(std::span<const std::span<const std::uint8_t>> layers)
{
    CState& state = *m_state;
    for (std::size_t i = 0; i < kPoint14LayerCount; ++i) {
        state.present[i] = !layers[i].empty();
        // Assigned in place so that channels created earlier keep referring to a valid coder. The
        // span must hold kPoint14LayerCount entries, as the index is not checked.
        state.coders[i] = CArithmeticDecoder(layers[i]);
        // An empty layer has no bytes to start a coder on. Its present flag keeps Decode from
        // reading it later.
        if (state.present[i]) {
            state.coders[i].Init();
        }
    }
}

void CPoint14LayeredDecoder::CState::ReadGpsTime(DecoderChannel& channel)
{
    CArithmeticDecoder& decoder = coders[kGpsTimeLayer];
    GpsSequences& gps = channel.gps;
    // A switch to another sequence is followed by that sequence's own code; a loop, not recursion, so
    // that damaged input cannot grow the stack.
    for (;;) {
        if (gps.diffs[gps.last] == 0) {
            const std::uint32_t symbol = decoder.DecodeSymbol(channel.models.gpsTimeNoDiff);
            if (symbol == 0) {
                gps.diffs[gps.last] = channel.gpsTime.Decompress(0, 0);
                // The difference is sign-extended to 64 bits first, so that a negative one moves
                // the time backwards under modular unsigned addition.
                gps.times[gps.last] +=
                    static_cast<std::uint64_t>(static_cast<std::int64_t>(gps.diffs[gps.last]));
                gps.extremeCounts[gps.last] = 0;
            } else if (symbol == 1) {
                gps.next = (gps.next + 1) & 3;
                // The upper half is predicted from the current sequence, hence before last moves
                // on. It has its own statement because the lower half comes from the same coder
                // and must be read after it.
                const auto high =
                    static_cast<std::uint32_t>(channel.gpsTime.Decompress(HighHalf(gps.times[gps.last]), 8));
                gps.times[gps.next] = (static_cast<std::uint64_t>(high) << 32) | decoder.ReadInt();
                gps.last = gps.next;
                gps.diffs[gps.last] = 0;
                gps.extremeCounts[gps.last] = 0;
            } else {
                // Symbols 2 to 4 move 1 to 3 slots ahead, wrapping: from sequence 3, symbol 2
                // leads to (3 + 1) & 3 = 0.
                gps.last = (gps.last + symbol - 1) & 3;
                continue;
            }
            return;
        }
        const auto multi = static_cast<std::int32_t>(decoder.DecodeSymbol(channel.models.gpsTimeMulti));
        const std::int32_t lastDiff = gps.diffs[gps.last];
        if (multi == 1) {
            gps.times[gps.last] += static_cast<std::uint64_t>(
                static_cast<std::int64_t>(channel.gpsTime.Decompress(lastDiff, 1)));
            gps.extremeCounts[gps.last] = 0;
            return;
        }
        if (multi < kGpsMultiCodeFull) {
            std::int32_t diff;
            bool extreme = false;
            if (multi == 0) {
                diff = channel.gpsTime.Decompress(0, 7);
                extreme = true;
            } else if (multi < kGpsMulti) {
                // The decoded difference corrects a multiple of the unit. With a unit of 100 and a
                // true difference of 305, the symbol is 3, the prediction 300 and the correction
                // 5, and the unit stays 100. Small multiples below 10 have a context of their own.
                diff = channel.gpsTime.Decompress(WrapMul(multi, lastDiff), multi < 10 ? 2 : 3);
            } else if (multi == kGpsMulti) {
                diff = channel.gpsTime.Decompress(WrapMul(kGpsMulti, lastDiff), 4);
                // Multipliers at the ends of the range, and those near zero, suggest that the unit
                // no longer fits, so they count towards replacing it.
                extreme = true;
            } else if (kGpsMulti - multi > kGpsMultiMinus) {
                // Symbols 501 to 509 stand for -1 to -9; symbol 503 gives 500 - 503 = -3.
                diff = channel.gpsTime.Decompress(WrapMul(kGpsMulti - multi, lastDiff), 5);
            } else {
                diff = channel.gpsTime.Decompress(WrapMul(kGpsMultiMinus, lastDiff), 6);
                extreme = true;
            }
            // The fourth extreme difference becomes the new unit, so up to three outliers do not
            // disturb it. The encoder applies the same test, and both must agree or later symbols
            // would be scaled by different units.
            if (extreme && ++gps.extremeCounts[gps.last] > 3) {
                gps.diffs[gps.last] = diff;
                gps.extremeCounts[gps.last] = 0;
            }
            gps.times[gps.last] += static_cast<std::uint64_t>(static_cast<std::int64_t>(diff));
            return;
        }
        if (multi == kGpsMultiCodeFull) {
            gps.next = (gps.next + 1) & 3;
            const auto high =
                static_cast<std::uint32_t>(channel.gpsTime.Decompress(HighHalf(gps.times[gps.last]), 8));
            gps.times[gps.next] = (static_cast<std::uint64_t>(high) << 32) | decoder.ReadInt();
            gps.last = gps.next;
            gps.diffs[gps.last] = 0;
            gps.extremeCounts[gps.last] = 0;
            return;
        }
        gps.last = (gps.last + static_cast<std::uint32_t>(multi - kGpsMultiCodeFull)) & 3;
    }
}

void CPoint14LayeredDecoder::Decode(std::uint8_t* out, std::uint32_t& context)
{
    CState& state = *m_state;
    if (!state.present[kXyLayer]) {
        throw CLasException(kReadLazLayerMissingError,
                            "the X and Y layer is empty for " + std::string("the records after the first"));
    }
    CArithmeticDecoder& xy = state.coders[kXyLayer];
    DecoderChannel* channel = state.channels[state.current].get();

    const std::uint32_t changed =
        xy.DecodeSymbol(channel->models.changedValues[LastPointReturn(channel->last)]);
    if (changed & (1u << 6)) {
        const std::uint32_t diff = xy.DecodeSymbol(channel->models.scannerChannel);
        const std::uint32_t next = (state.current + diff + 1) % kLayeredContextCount;
        if (!state.channels[next]) {
            state.channels[next] = std::make_unique<DecoderChannel>(channel->last, state.coders, true);
        }
        state.current = next;
        context = next;
        channel = state.channels[next].get();
        channel->last.SetChannel(next);
    }
    const bool pointSourceChanged = (changed & (1u << 5)) != 0;
    const bool gpsTimeChanged = (changed & (1u << 4)) != 0;
    const bool scanAngleChanged = (changed & (1u << 3)) != 0;
    const std::uint32_t gps = gpsTimeChanged ? 1u : 0u;

    Point14& last = channel->last;
    Point14Models& models = channel->models;
    const std::uint32_t lastN = last.NumberOfReturns();
    const std::uint32_t lastR = last.ReturnNumber();
    const std::uint32_t n =
        (changed & (1u << 2)) ? xy.DecodeSymbol(models.numberOfReturns[lastN].Get(16, true)) : lastN;
    std::uint32_t r;
    switch (changed & 3u) {
    case 0:
        r = lastR;
        break;
    case 1:
        r = (lastR + 1) % 16;
        break;
    case 2:
        r = (lastR + 15) % 16;
        break;
    default:
        r = gpsTimeChanged ? xy.DecodeSymbol(models.returnNumber[lastR].Get(16, true))
                           : (lastR + xy.DecodeSymbol(models.returnNumberGpsSame) + 2) % 16;
        break;
    }
    last.returnByte = static_cast<std::uint8_t>((n << 4) | r);

    const std::uint32_t map = kReturnMap6[n][r];
    const std::uint32_t level = ReturnLevel8(n, r);
    const std::uint32_t cpr = CurrentPointReturn(n, r);
    const std::uint32_t medianIndex = (map << 1) | gps;

    const std::int32_t dx = channel->dx.Decompress(channel->lastXDiff[medianIndex].Get(), n == 1 ? 1u : 0u);
    last.x = WrapAdd(last.x, dx);
    channel->lastXDiff[medianIndex].Add(dx);
    const std::int32_t dy =
        channel->dy.Decompress(channel->lastYDiff[medianIndex].Get(), YContext(n, channel->dx.GetK()));
    last.y = WrapAdd(last.y, dy);
    channel->lastYDiff[medianIndex].Add(dy);

    if (state.present[kZLayer]) {
        const std::uint32_t k = (channel->dx.GetK() + channel->dy.GetK()) / 2;
        last.z = channel->z.Decompress(channel->lastZ[level], ZContext(n, k));
        channel->lastZ[level] = last.z;
    }
    if (state.present[kClassificationLayer]) {
        const std::uint32_t index = ((last.classification & 0x1Fu) << 1) + (cpr == 3 ? 1u : 0u);
        last.classification = static_cast<std::uint8_t>(
            state.coders[kClassificationLayer].DecodeSymbol(models.classification[index].Get(256, true)));
    }
    if (state.present[kFlagsLayer]) {
        last.SetFlagSymbol(
            state.coders[kFlagsLayer].DecodeSymbol(models.flags[last.FlagSymbol()].Get(64, true)));
    }
    if (state.present[kIntensityLayer]) {
        const std::uint32_t index = (cpr << 1) | gps;
        last.intensity =
            static_cast<std::uint16_t>(channel->intensity.Decompress(channel->lastIntensity[index], cpr));
        channel->lastIntensity[index] = last.intensity;
    }
    if (state.present[kScanAngleLayer] && scanAngleChanged) {
        last.scanAngle = static_cast<std::int16_t>(channel->scanAngle.Decompress(last.scanAngle, gps));
    }
    if (state.present[kUserDataLayer]) {
        last.userData = static_cast<std::uint8_t>(
            state.coders[kUserDataLayer].DecodeSymbol(models.userData[last.userData / 4u].Get(256, true)));
    }
    if (state.present[kPointSourceLayer] && pointSourceChanged) {
        last.pointSourceId = static_cast<std::uint16_t>(channel->pointSource.Decompress(last.pointSourceId));
    }
    if (state.present[kGpsTimeLayer] && gpsTimeChanged) {
        state.ReadGpsTime(*channel);
        last.gpsTime = channel->gps.times[channel->gps.last];
    }
    last.gpsTimeChanged = gpsTimeChanged;
    StorePoint14(last, out);
}

// ---------------------------------------------------------------------------------------------------------
// Encoder

struct CPoint14LayeredEncoder::CState {
    CState() : coders(MakeEncoders(layers)) {}

    // Declared before coders, which are built on these buffers in the constructor and write their
    // output to them.
    std::array<std::vector<std::uint8_t>, kPoint14LayerCount> layers;
    std::array<CArithmeticEncoder, kPoint14LayerCount> coders;
    // Whether a layer's fields ever changed; a layer that did not is dropped.
    std::array<bool, kPoint14LayerCount> changed{};
    std::array<std::unique_ptr<EncoderChannel>, kLayeredContextCount> channels;
    std::uint32_t current = 0;

    void WriteGpsTime(EncoderChannel& channel, std::uint64_t time);
};

CPoint14LayeredEncoder::CPoint14LayeredEncoder() : m_state(std::make_unique<CState>()) {}
CPoint14LayeredEncoder::~CPoint14LayeredEncoder() = default;

void CPoint14LayeredEncoder::Init(const std::uint8_t* first, std::uint32_t& context)
{
    CState& state = *m_state;
    // All coders are started, including those whose layers may be dropped, because whether a field
    // ever changes is only known at Finish.
    for (CArithmeticEncoder& coder : state.coders) {
        coder.Init();
    }
    const Point14 point = LoadPoint14(first);
    state.current = point.Channel();
    state.channels[state.current] = std::make_unique<EncoderChannel>(point, state.coders, false);
    context = state.current;
}

void CPoint14LayeredEncoder::CState::WriteGpsTime(EncoderChannel& channel, std::uint64_t time)
{
    CArithmeticEncoder& encoder = coders[kGpsTimeLayer];
    GpsSequences& gps = channel.gps;
    // Subtracts the bit patterns modulo 2^64 and reports whether the signed result survives
    // narrowing to 32 bits. The output is set even when it does not fit, so it is meaningful only
    // after a true return.
    const auto fitsIn32 = [&](std::uint32_t sequence, std::int32_t& diff) {
        const auto diff64 = static_cast<std::int64_t>(time - gps.times[sequence]);
        diff = static_cast<std::int32_t>(diff64);
        return diff64 == diff;
    };
    // The index (1..3 ahead of the current one) of another sequence the time is close to, or 0.
    const auto otherSequence = [&]() -> std::uint32_t {
        for (std::uint32_t i = 1; i < 4; ++i) {
            std::int32_t otherDiff;
            if (fitsIn32((gps.last + i) & 3, otherDiff)) {
                return i;
            }
        }
        return 0;
    };
    // The caller writes the matching symbol first. The upper half is predicted before the current
    // sequence changes, and the new sequence's time is stored by the assignment after the loop.
    const auto startSequence = [&]() {
        channel.gpsTime.Compress(HighHalf(gps.times[gps.last]), HighHalf(time), 8);
        encoder.WriteInt(static_cast<std::uint32_t>(time));
        gps.next = (gps.next + 1) & 3;
        gps.last = gps.next;
        gps.diffs[gps.last] = 0;
        gps.extremeCounts[gps.last] = 0;
    };
    // Runs at most twice: a switch is made only to a sequence whose difference fits, so the second
    // pass always takes a fitting branch.
    for (;;) {
        std::int32_t diff;
        const bool fits = fitsIn32(gps.last, diff);
        if (gps.diffs[gps.last] == 0) {
            if (fits) {
                encoder.EncodeSymbol(channel.models.gpsTimeNoDiff, 0);
                channel.gpsTime.Compress(0, diff, 0);
                gps.diffs[gps.last] = diff;
                gps.extremeCounts[gps.last] = 0;
            } else if (const std::uint32_t other = otherSequence(); other != 0) {
                encoder.EncodeSymbol(channel.models.gpsTimeNoDiff, other + 1);
                // Only the index moves here. The next pass writes the code for the time itself,
                // using the chosen sequence's own unit.
                gps.last = (gps.last + other) & 3;
                continue;
            } else {
                encoder.EncodeSymbol(channel.models.gpsTimeNoDiff, 1);
                startSequence();
            }
            break;
        }
        if (!fits) {
            if (const std::uint32_t other = otherSequence(); other != 0) {
                encoder.EncodeSymbol(channel.models.gpsTimeMulti,
                                     static_cast<std::uint32_t>(kGpsMultiCodeFull) + other);
                gps.last = (gps.last + other) & 3;
                continue;
            }
            encoder.EncodeSymbol(channel.models.gpsTimeMulti, static_cast<std::uint32_t>(kGpsMultiCodeFull));
            startSequence();
            break;
        }
        const std::int32_t lastDiff = gps.diffs[gps.last];
        // The unit is nonzero here, so the quotient is finite. Any rounding in the float division
        // is harmless, as the chosen symbol is written to the stream and the correction makes up
        // the rest.
        const std::int32_t multi =
            QuantizeMultiplier(static_cast<float>(diff) / static_cast<float>(lastDiff));
        bool extreme = false;
        if (multi == 1) {
            encoder.EncodeSymbol(channel.models.gpsTimeMulti, 1);
            channel.gpsTime.Compress(lastDiff, diff, 1);
            gps.extremeCounts[gps.last] = 0;
        } else if (multi > 0 && multi < kGpsMulti) {
            encoder.EncodeSymbol(channel.models.gpsTimeMulti, static_cast<std::uint32_t>(multi));
            channel.gpsTime.Compress(WrapMul(multi, lastDiff), diff, multi < 10 ? 2 : 3);
        } else if (multi >= kGpsMulti) {
            encoder.EncodeSymbol(channel.models.gpsTimeMulti, static_cast<std::uint32_t>(kGpsMulti));
            channel.gpsTime.Compress(WrapMul(kGpsMulti, lastDiff), diff, 4);
            extreme = true;
        } else if (multi < 0 && multi > kGpsMultiMinus) {
            encoder.EncodeSymbol(channel.models.gpsTimeMulti, static_cast<std::uint32_t>(kGpsMulti - multi));
            channel.gpsTime.Compress(WrapMul(multi, lastDiff), diff, 5);
        } else if (multi < 0) {
            encoder.EncodeSymbol(channel.models.gpsTimeMulti,
                                 static_cast<std::uint32_t>(kGpsMulti - kGpsMultiMinus));
            channel.gpsTime.Compress(WrapMul(kGpsMultiMinus, lastDiff), diff, 6);
            extreme = true;
        } else {
            encoder.EncodeSymbol(channel.models.gpsTimeMulti, 0);
            channel.gpsTime.Compress(0, diff, 7);
            extreme = true;
        }
        if (extreme && ++gps.extremeCounts[gps.last] > 3) {
            gps.diffs[gps.last] = diff;
            gps.extremeCounts[gps.last] = 0;
        }
        break;
    }
    gps.times[gps.last] = time;
}

void CPoint14LayeredEncoder::Encode(const std::uint8_t* record, std::uint32_t& context)
{
    CState& state = *m_state;
    CArithmeticEncoder& xy = state.coders[kXyLayer];
    const Point14 point = LoadPoint14(record);
    EncoderChannel* channel = state.channels[state.current].get();
    // The change mask's model follows the channel of the last point; the fields compare with the last
    // point of the new point's channel when that channel was seen before.
    const std::uint32_t lpr = LastPointReturn(channel->last);
    const std::uint32_t pointChannel = point.Channel();
    const bool channelChanged = pointChannel != state.current;
    const Point14* last = &channel->last;
    if (channelChanged && state.channels[pointChannel]) {
        last = &state.channels[pointChannel]->last;
    }
    const bool pointSourceChanged = last->pointSourceId != point.pointSourceId;
    const bool gpsTimeChanged = last->gpsTime != point.gpsTime;
    const bool scanAngleChanged = last->scanAngle != point.scanAngle;
    const std::uint32_t gps = gpsTimeChanged ? 1u : 0u;
    const std::uint32_t lastN = last->NumberOfReturns();
    const std::uint32_t lastR = last->ReturnNumber();
    const std::uint32_t n = point.NumberOfReturns();
    const std::uint32_t r = point.ReturnNumber();

    std::uint32_t changed = (channelChanged ? 1u << 6 : 0u) | (pointSourceChanged ? 1u << 5 : 0u) |
                            (gps << 4) | (scanAngleChanged ? 1u << 3 : 0u) | (n != lastN ? 1u << 2 : 0u);
    if (r != lastR) {
        changed |= r == (lastR + 1) % 16 ? 1u : r == (lastR + 15) % 16 ? 2u : 3u;
    }
    xy.EncodeSymbol(channel->models.changedValues[lpr], changed);

    if (channelChanged) {
        const std::uint32_t symbol =
            (pointChannel + kLayeredContextCount - state.current - 1) % kLayeredContextCount;
        xy.EncodeSymbol(channel->models.scannerChannel, symbol);
        if (!state.channels[pointChannel]) {
            state.channels[pointChannel] = std::make_unique<EncoderChannel>(*last, state.coders, false);
        }
        state.current = pointChannel;
        context = pointChannel;
        channel = state.channels[pointChannel].get();
    }
    Point14Models& models = channel->models;
    if (changed & (1u << 2)) {
        xy.EncodeSymbol(models.numberOfReturns[lastN].Get(16, false), n);
    }
    if ((changed & 3u) == 3u) {
        if (gpsTimeChanged) {
            xy.EncodeSymbol(models.returnNumber[lastR].Get(16, false), r);
        } else {
            xy.EncodeSymbol(models.returnNumberGpsSame, (r + 16 - lastR - 2) % 16);
        }
    }

    const std::uint32_t map = kReturnMap6[n][r];
    const std::uint32_t level = ReturnLevel8(n, r);
    const std::uint32_t cpr = CurrentPointReturn(n, r);
    const std::uint32_t medianIndex = (map << 1) | gps;

    const std::int32_t dx = WrapSub(point.x, channel->last.x);
    channel->dx.Compress(channel->lastXDiff[medianIndex].Get(), dx, n == 1 ? 1u : 0u);
    channel->lastXDiff[medianIndex].Add(dx);
    const std::int32_t dy = WrapSub(point.y, channel->last.y);
    channel->dy.Compress(channel->lastYDiff[medianIndex].Get(), dy, YContext(n, channel->dx.GetK()));
    channel->lastYDiff[medianIndex].Add(dy);

    const std::uint32_t k = (channel->dx.GetK() + channel->dy.GetK()) / 2;
    channel->z.Compress(channel->lastZ[level], point.z, ZContext(n, k));
    channel->lastZ[level] = point.z;

    const Point14& previous = channel->last;
    const std::uint32_t classIndex = ((previous.classification & 0x1Fu) << 1) + (cpr == 3 ? 1u : 0u);
    state.coders[kClassificationLayer].EncodeSymbol(models.classification[classIndex].Get(256, false),
                                                    point.classification);
    state.changed[kClassificationLayer] |= previous.classification != point.classification;

    state.coders[kFlagsLayer].EncodeSymbol(models.flags[previous.FlagSymbol()].Get(64, false),
                                           point.FlagSymbol());
    state.changed[kFlagsLayer] |= previous.FlagSymbol() != point.FlagSymbol();

    const std::uint32_t intensityIndex = (cpr << 1) | gps;
    channel->intensity.Compress(channel->lastIntensity[intensityIndex], point.intensity, cpr);
    channel->lastIntensity[intensityIndex] = point.intensity;
    state.changed[kIntensityLayer] |= previous.intensity != point.intensity;

    if (scanAngleChanged) {
        channel->scanAngle.Compress(previous.scanAngle, point.scanAngle, gps);
        state.changed[kScanAngleLayer] = true;
    }
    state.coders[kUserDataLayer].EncodeSymbol(models.userData[previous.userData / 4u].Get(256, false),
                                              point.userData);
    state.changed[kUserDataLayer] |= previous.userData != point.userData;
    if (pointSourceChanged) {
        channel->pointSource.Compress(previous.pointSourceId, point.pointSourceId);
        state.changed[kPointSourceLayer] = true;
    }
    if (gpsTimeChanged) {
        state.WriteGpsTime(*channel, point.gpsTime);
        state.changed[kGpsTimeLayer] = true;
    }
    channel->last = point;
    channel->last.gpsTimeChanged = gpsTimeChanged;
}

std::vector<std::vector<std::uint8_t>> CPoint14LayeredEncoder::Finish()
{
    CState& state = *m_state;
    // Both coordinate layers are kept regardless of change: Decode cannot run without the XY
    // layer, and no change tracking is done for z.
    state.changed[kXyLayer] = true;
    state.changed[kZLayer] = true;
    std::vector<std::vector<std::uint8_t>> layers(kPoint14LayerCount);
    for (std::size_t i = 0; i < kPoint14LayerCount; ++i) {
        if (state.changed[i]) {
            // The coder is closed before its buffer is moved out, so that its final bytes are
            // included. The buffers are given away, so the encoder cannot go on coding afterwards.
            state.coders[i].Done();
            layers[i] = std::move(state.layers[i]);
        }
    }
    return layers;
}

} // namespace plenmark::las::laz
