/*
 * Codes 64-bit times against up to four remembered sequences, each with its last time and a
 * reference difference. For each time the encoder sends a symbol that names the case, then in most
 * cases a correction through the integer compressor; the decoder reads the symbol and repeats the
 * same update on its own history. Init must come first, as it gives sequence 0 its starting time.
 * Both sides have to change the history in the same way and at the same point, or later
 * predictions no longer match.
 */
#include "las/laz/GpsTime11Item.h"

#include "las/ByteOrder.h"

namespace plenmark::las::laz {

namespace {

// Symbols of the multiplier model: 1..499 a positive multiple, 500 "500 or more", 501..509 the negative
// multiples -1..-9, 510 "-10 or less", 511 unchanged, 512 a new sequence, 513..515 a switch to the
// sequence 1..3 steps on.
constexpr std::int32_t kMulti = 500;
constexpr std::int32_t kMultiMinus = -10;
constexpr std::uint32_t kMultiUnchanged = kMulti - kMultiMinus + 1;
constexpr std::uint32_t kMultiCodeFull = kMulti - kMultiMinus + 2;
// 516 symbols, 0 to 515. Symbol 0 stands for a ratio that rounds to zero.
constexpr std::uint32_t kMultiTotal = kMulti - kMultiMinus + 6;

// Multiplies as unsigned so that a product beyond 32 bits wraps; signed overflow would be
// undefined. Encoder and decoder then form the same prediction even when it wraps.
std::int32_t WrapMul(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

std::int64_t WrapAdd64(std::int64_t a, std::int64_t b)
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// Rounds the float ratio of two differences to the nearest integer; a ratio beyond the 32-bit range
// gives the smallest integer, as the conversion of an x86 processor does.
std::int32_t QuantizeMultiplier(float ratio)
{
    // Halves go away from zero, since the cast below truncates: 2.5 becomes 3 and -2.5 becomes -3.
    const float rounded = ratio >= 0 ? ratio + 0.5f : ratio - 0.5f;
    // Written as a negated range test so that a NaN lands here too; casting such a value would be
    // undefined. With a difference of 2147483647 and a last one of 1 the ratio is 2^31, so the
    // encoder gets INT32_MIN and takes its "-10 or less" branch, where the correction still
    // restores the exact difference.
    if (!(rounded >= -2147483648.0f && rounded < 2147483648.0f)) {
        return INT32_MIN;
    }
    return static_cast<std::int32_t>(rounded);
}

// Whether two times differ by an amount that fits in 32 bits, and by how much.
bool Diff32(std::int64_t a, std::int64_t b, std::int32_t& diff)
{
    const std::int64_t d =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
    // Keeps the low 32 bits and checks that widening them gives the same number: 2^32 + 5 is cut
    // to 5 and so refused. diff is overwritten even when the result is false.
    diff = static_cast<std::int32_t>(d);
    return d == diff;
}

} // namespace

// The zero-difference model has six symbols: 0 same time, 1 a 32-bit difference, 2 a new sequence,
// 3..5 a switch to the sequence 1..3 steps on. The nine contexts of m_time, 0..8, separate the
// kinds of correction, so the decoder must pass the same context for each case.
CGpsTime11Encoder::CGpsTime11Encoder(CArithmeticEncoder& encoder)
    : m_encoder(encoder), m_multi(kMultiTotal, false), m_zeroDiff(6, false), m_time(encoder, 32, 9)
{
}

void CGpsTime11Encoder::Init(const std::uint8_t* item)
{
    m_history = GpsTime11History{};
    m_history.lastTime[0] = LoadLE<std::int64_t>(item);
}

void CGpsTime11Encoder::Write(const std::uint8_t* item) { WriteTime(LoadLE<std::int64_t>(item)); }

// Recurses only after a switch of sequence, and then just once, because the chosen sequence is
// known to lie within 32 bits of the time.
void CGpsTime11Encoder::WriteTime(std::int64_t time)
{
    GpsTime11History& h = m_history;
    std::uint32_t& last = h.last;
    // A time that fits no sequence starts a new one: its high half against the last time's, low raw.
    auto startSequence = [&](std::uint32_t symbol, CArithmeticModel& model) {
        m_encoder.EncodeSymbol(model, symbol);
        // The high half is predicted from the sequence being left, so this must run before last
        // moves. New sequences take the slots in turn, 1, 2, 3 and then 0 again, overwriting what
        // was there.
        m_time.Compress(static_cast<std::int32_t>(static_cast<std::uint64_t>(h.lastTime[last]) >> 32),
                        static_cast<std::int32_t>(static_cast<std::uint64_t>(time) >> 32), 8);
        m_encoder.WriteInt(static_cast<std::uint32_t>(static_cast<std::uint64_t>(time)));
        h.next = (h.next + 1) & 3;
        last = h.next;
        // A zero difference sends the next time through the m_zeroDiff branch; the code after the
        // call stores the time itself.
        h.lastDiff[last] = 0;
        h.multiExtremeCounter[last] = 0;
    };
    auto countExtreme = [&](std::int32_t diff) {
        // The fourth extreme ratio replaces the reference difference. The four need not follow one
        // another: ordinary multiples leave the count alone, while a ratio of 1 clears it.
        if (++h.multiExtremeCounter[last] > 3) {
            h.lastDiff[last] = diff;
            h.multiExtremeCounter[last] = 0;
        }
    };

    // Without a reference difference there is no ratio to form, and the division further down
    // would be by zero.
    if (h.lastDiff[last] == 0) {
        if (time == h.lastTime[last]) {
            m_encoder.EncodeSymbol(m_zeroDiff, 0);
            return;
        }
        std::int32_t diff;
        if (Diff32(time, h.lastTime[last], diff)) {
            m_encoder.EncodeSymbol(m_zeroDiff, 1);
            m_time.Compress(0, diff, 0);
            h.lastDiff[last] = diff;
            h.multiExtremeCounter[last] = 0;
        } else {
            for (std::uint32_t i = 1; i < 4; ++i) {
                std::int32_t other;
                if (Diff32(time, h.lastTime[(last + i) & 3], other)) {
                    m_encoder.EncodeSymbol(m_zeroDiff, i + 2);
                    last = (last + i) & 3;
                    WriteTime(time);
                    return;
                }
            }
            startSequence(2, m_zeroDiff);
        }
        h.lastTime[last] = time;
        return;
    }

    if (time == h.lastTime[last]) {
        m_encoder.EncodeSymbol(m_multi, kMultiUnchanged);
        return;
    }
    std::int32_t diff;
    if (Diff32(time, h.lastTime[last], diff)) {
        // The ratio is needed only here, as the decoder gets the rounded multiple in the symbol.
        // With a last difference of 100 and a new one of 310, the ratio 3.1 gives symbol 3, a
        // prediction of 300 and a correction of 10.
        const std::int32_t multi =
            QuantizeMultiplier(static_cast<float>(diff) / static_cast<float>(h.lastDiff[last]));
        if (multi == 1) {
            m_encoder.EncodeSymbol(m_multi, 1);
            // lastDiff stays as it was, so small variations do not move the reference.
            m_time.Compress(h.lastDiff[last], diff, 1);
            h.multiExtremeCounter[last] = 0;
        } else if (multi > 0) {
            if (multi < kMulti) {
                m_encoder.EncodeSymbol(m_multi, static_cast<std::uint32_t>(multi));
                m_time.Compress(WrapMul(multi, h.lastDiff[last]), diff, multi < 10 ? 2 : 3);
            } else {
                m_encoder.EncodeSymbol(m_multi, kMulti);
                // Compress has to see the old lastDiff, so countExtreme follows it; the decoder
                // keeps the same order.
                m_time.Compress(WrapMul(kMulti, h.lastDiff[last]), diff, 4);
                countExtreme(diff);
            }
        } else if (multi < 0) {
            if (multi > kMultiMinus) {
                m_encoder.EncodeSymbol(m_multi, static_cast<std::uint32_t>(kMulti - multi));
                m_time.Compress(WrapMul(multi, h.lastDiff[last]), diff, 5);
            } else {
                m_encoder.EncodeSymbol(m_multi, kMulti - kMultiMinus);
                m_time.Compress(WrapMul(kMultiMinus, h.lastDiff[last]), diff, 6);
                countExtreme(diff);
            }
        } else {
            m_encoder.EncodeSymbol(m_multi, 0);
            m_time.Compress(0, diff, 7);
            countExtreme(diff);
        }
    } else {
        for (std::uint32_t i = 1; i < 4; ++i) {
            std::int32_t other;
            if (Diff32(time, h.lastTime[(last + i) & 3], other)) {
                m_encoder.EncodeSymbol(m_multi, kMultiCodeFull + i);
                last = (last + i) & 3;
                WriteTime(time);
                return;
            }
        }
        startSequence(kMultiCodeFull, m_multi);
    }
    h.lastTime[last] = time;
}

CGpsTime11Decoder::CGpsTime11Decoder(CArithmeticDecoder& decoder)
    : m_decoder(decoder), m_multi(kMultiTotal, true), m_zeroDiff(6, true), m_time(decoder, 32, 9)
{
}

void CGpsTime11Decoder::Init(const std::uint8_t* item)
{
    m_history = GpsTime11History{};
    m_history.lastTime[0] = LoadLE<std::int64_t>(item);
}

void CGpsTime11Decoder::Read(std::uint8_t* item)
{
    ReadTime();
    StoreLE(item, m_history.lastTime[m_history.last]);
}

void CGpsTime11Decoder::ReadTime()
{
    GpsTime11History& h = m_history;
    std::uint32_t& last = h.last;
    auto startSequence = [&]() {
        h.next = (h.next + 1) & 3;
        const std::uint64_t high = static_cast<std::uint32_t>(m_time.Decompress(
            static_cast<std::int32_t>(static_cast<std::uint64_t>(h.lastTime[last]) >> 32), 8));
        const std::uint64_t low = m_decoder.ReadInt();
        h.lastTime[h.next] = static_cast<std::int64_t>((high << 32) | low);
        last = h.next;
        h.lastDiff[last] = 0;
        h.multiExtremeCounter[last] = 0;
    };
    auto countExtreme = [&](std::int32_t diff) {
        if (++h.multiExtremeCounter[last] > 3) {
            h.lastDiff[last] = diff;
            h.multiExtremeCounter[last] = 0;
        }
    };

    // A switch of sequence is followed by the time itself; a loop in place of the recursion bounds
    // nothing more than the data does, each switch costing at least one coded symbol.
    for (;;) {
        if (h.lastDiff[last] == 0) {
            const std::uint32_t multi = m_decoder.DecodeSymbol(m_zeroDiff);
            if (multi == 1) {
                h.lastDiff[last] = m_time.Decompress(0, 0);
                h.lastTime[last] = WrapAdd64(h.lastTime[last], h.lastDiff[last]);
                h.multiExtremeCounter[last] = 0;
            } else if (multi == 2) {
                startSequence();
            } else if (multi > 2) {
                // Symbol 3 moves one sequence on, symbol 5 three; the loop then reads from the
                // model that fits the new sequence's lastDiff.
                last = (last + multi - 2) & 3;
                continue;
            }
            return;
        }
        const std::uint32_t multi = m_decoder.DecodeSymbol(m_multi);
        if (multi == 1) {
            h.lastTime[last] = WrapAdd64(h.lastTime[last], m_time.Decompress(h.lastDiff[last], 1));
            h.multiExtremeCounter[last] = 0;
        } else if (multi < kMultiUnchanged) {
            std::int32_t diff;
            if (multi == 0) {
                diff = m_time.Decompress(0, 7);
                countExtreme(diff);
            } else if (multi < static_cast<std::uint32_t>(kMulti)) {
                diff = m_time.Decompress(WrapMul(static_cast<std::int32_t>(multi), h.lastDiff[last]),
                                         multi < 10 ? 2 : 3);
            } else if (multi == static_cast<std::uint32_t>(kMulti)) {
                diff = m_time.Decompress(WrapMul(kMulti, h.lastDiff[last]), 4);
                countExtreme(diff);
            } else {
                // Undoes the encoder's mapping: 503 gives -3, 510 gives -10.
                const std::int32_t negative = kMulti - static_cast<std::int32_t>(multi);
                if (negative > kMultiMinus) {
                    diff = m_time.Decompress(WrapMul(negative, h.lastDiff[last]), 5);
                } else {
                    diff = m_time.Decompress(WrapMul(kMultiMinus, h.lastDiff[last]), 6);
                    countExtreme(diff);
                }
            }
            h.lastTime[last] = WrapAdd64(h.lastTime[last], diff);
        } else if (multi == kMultiCodeFull) {
            startSequence();
        } else if (multi > kMultiCodeFull) {
            last = (last + multi - kMultiCodeFull) & 3;
            continue;
        }
        // The unchanged symbol, 511, comes straight here and leaves the history alone.
        return;
    }
}

} // namespace plenmark::las::laz
