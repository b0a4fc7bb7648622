#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "las/CLasException.h"
#include "las/laz/ArithmeticDecoder.h"
#include "las/laz/ArithmeticEncoder.h"
#include "las/laz/ArithmeticModel.h"
#include "las/laz/IntegerCompressor.h"

namespace plenmark::las::laz {
namespace {

// One coded step of a mixed stream; the same script drives the encoder and checks the decoder.
enum class Op { Bit, Symbol, RawBit, RawBits, RawByte, RawShort, RawInt, RawInt64 };

// Fields an operation does not use stay 0. For Bit, `model` picks one of three bit models, for
// Symbol an entry of kModelSymbols. `value` must fit the operation's width, since the encoder side
// casts it down while the decoder side compares all 64 bits.
struct Step {
    Op op;
    std::uint32_t model; // index of the bit or symbol model
    std::uint32_t bits;  // for RawBits
    std::uint64_t value;
};

// The position in this list is the model index: MixedScript draws symbols below the size found
// there, and Models builds the models in the same order.
constexpr std::uint32_t kModelSymbols[] = {2, 3, 16, 17, 64, 256, 2048};

std::vector<Step> MixedScript(std::uint32_t seed, std::size_t length, bool skewed)
{
    std::mt19937_64 random(seed);
    std::vector<Step> steps;
    for (std::size_t i = 0; i < length; ++i) {
        // The 8 has to match the number of Op enumerators, or a new operation would never be
        // drawn.
        Step step{static_cast<Op>(random() % 8), 0, 0, 0};
        switch (step.op) {
        case Op::Bit:
            step.model = random() % 3;
            step.value = skewed ? (random() % 50 == 0) : random() % 2;
            break;
        case Op::Symbol:
            step.model = random() % std::size(kModelSymbols);
            // Skewed symbols are 0 or 1, which even the two-symbol alphabet contains; the others
            // cover 0 to size - 1, so 0 to 16 for the 17-symbol model.
            step.value = skewed ? random() % 2 : random() % kModelSymbols[step.model];
            break;
        case Op::RawBit:
            step.value = random() % 2;
            break;
        case Op::RawBits:
            step.bits = 1 + random() % 32;
            // The 64-bit one keeps the shift defined for 32 bits, where the mask becomes
            // 0xFFFFFFFF; for 5 bits it is 31.
            step.value = random() & ((std::uint64_t{1} << step.bits) - 1);
            break;
        case Op::RawByte:
            step.value = random() & 0xFF;
            break;
        case Op::RawShort:
            step.value = random() & 0xFFFF;
            break;
        case Op::RawInt:
            step.value = random() & 0xFFFFFFFF;
            break;
        case Op::RawInt64:
            step.value = random();
            break;
        }
        steps.push_back(step);
    }
    return steps;
}

// Encoder and decoder each need a set of their own, because coding a symbol changes the model's
// state.
std::vector<CArithmeticModel> Models(bool forDecoding)
{
    std::vector<CArithmeticModel> models;
    for (std::uint32_t symbols : kModelSymbols) {
        models.emplace_back(symbols, forDecoding);
    }
    return models;
}

std::vector<std::uint8_t> EncodeScript(const std::vector<Step>& steps)
{
    std::vector<std::uint8_t> bytes{0xAB}; // a prefix the stream must leave alone
    CArithmeticEncoder encoder(bytes);
    encoder.Init();
    std::vector<CArithmeticBitModel> bitModels(3);
    std::vector<CArithmeticModel> models = Models(false);
    for (const Step& s : steps) {
        switch (s.op) {
        case Op::Bit:
            encoder.EncodeBit(bitModels[s.model], static_cast<std::uint32_t>(s.value));
            break;
        case Op::Symbol:
            encoder.EncodeSymbol(models[s.model], static_cast<std::uint32_t>(s.value));
            break;
        case Op::RawBit:
            encoder.WriteBit(static_cast<std::uint32_t>(s.value));
            break;
        case Op::RawBits:
            encoder.WriteBits(s.bits, static_cast<std::uint32_t>(s.value));
            break;
        case Op::RawByte:
            encoder.WriteByte(static_cast<std::uint8_t>(s.value));
            break;
        case Op::RawShort:
            encoder.WriteShort(static_cast<std::uint16_t>(s.value));
            break;
        case Op::RawInt:
            encoder.WriteInt(static_cast<std::uint32_t>(s.value));
            break;
        case Op::RawInt64:
            encoder.WriteInt64(s.value);
            break;
        }
    }
    // Done completes the stream, so it comes after the last step and before the bytes are used.
    encoder.Done();
    return bytes;
}

// "" when every step decodes to its value and the decoder stops at the stream's last byte.
std::string DecodeScript(const std::vector<Step>& steps, std::span<const std::uint8_t> stream)
{
    // The stream must start at the first coded byte, without EncodeScript's prefix. A
    // CLasException from the decoder is left to the caller.
    CArithmeticDecoder decoder(stream);
    decoder.Init();
    std::vector<CArithmeticBitModel> bitModels(3);
    std::vector<CArithmeticModel> models = Models(true);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        std::uint64_t value = 0;
        switch (s.op) {
        case Op::Bit:
            value = decoder.DecodeBit(bitModels[s.model]);
            break;
        case Op::Symbol:
            value = decoder.DecodeSymbol(models[s.model]);
            break;
        case Op::RawBit:
            value = decoder.ReadBit();
            break;
        case Op::RawBits:
            value = decoder.ReadBits(s.bits);
            break;
        case Op::RawByte:
            value = decoder.ReadByte();
            break;
        case Op::RawShort:
            value = decoder.ReadShort();
            break;
        case Op::RawInt:
            value = decoder.ReadInt();
            break;
        case Op::RawInt64:
            value = decoder.ReadInt64();
            break;
        }
        // Stops at the first difference: from there on the models are out of step with the script,
        // and later values would tell nothing about the cause.
        if (value != s.value) {
            return "step " + std::to_string(i) + ": " + std::to_string(value) + " instead of " +
                   std::to_string(s.value);
        }
    }
    if (decoder.Position() != stream.size()) {
        return "decoder stopped at " + std::to_string(decoder.Position()) + " of " +
               std::to_string(stream.size());
    }
    return "";
}

struct ScriptCase {
    const char* name;
    std::uint32_t seed;
    std::size_t length;
    bool skewed; // long runs of one value drive the models to their extreme probabilities
};

TEST(LazArithmeticCoder, MixedStreamsRoundTripAndEndExactly)
{
    const ScriptCase cases[] = {
        {"empty", 1, 0, false},           {"one step", 2, 1, false},
        {"short", 3, 40, false},          {"long uniform", 4, 200000, false},
        {"long skewed", 5, 200000, true},
    };
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Step> steps = MixedScript(c.seed, c.length, c.skewed);
        const std::vector<std::uint8_t> bytes = EncodeScript(steps);
        ASSERT_EQ(bytes[0], 0xAB);
        EXPECT_EQ(DecodeScript(steps, std::span(bytes).subspan(1)), "");
    }
}

TEST(LazArithmeticCoder, EmptyStreamIsFourBytes)
{
    // Seen with the empty script above, which must end at the stream's size, this means that the
    // decoder's Init alone uses up all four bytes.
    std::vector<std::uint8_t> bytes;
    CArithmeticEncoder encoder(bytes);
    encoder.Init();
    encoder.Done();
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x01, 0, 0, 0}));
}

TEST(LazArithmeticCoder, DecoderNeverReadsPastItsRange)
{
    const std::vector<Step> steps = MixedScript(7, 5000, false);
    const std::vector<std::uint8_t> bytes = EncodeScript(steps);
    for (std::size_t cut : {std::size_t{1}, std::size_t{3}, bytes.size() / 2, bytes.size() - 2}) {
        SCOPED_TRACE(cut);
        const std::vector<std::uint8_t> shortStream(bytes.begin() + 1, bytes.begin() + 1 + cut);
        try {
            DecodeScript(steps, shortStream);
            ADD_FAILURE() << "a cut stream decoded";
        } catch (const CLasException& e) {
            // The decoder asks for one byte more than the cut stream holds.
            EXPECT_EQ(e.what(), std::string(kReadLazCoderOverrunError) + ": byte " + std::to_string(cut + 1) +
                                    " asked for, " + std::to_string(cut) + " there");
        }
    }
}

TEST(LazArithmeticModel, RefusesAlphabetsOutsideTwoTo2048)
{
    for (const std::uint32_t symbols : {1u, 2049u}) {
        try {
            CArithmeticModel model(symbols, symbols > 1000);
            ADD_FAILURE() << symbols << " symbols made a model";
        } catch (const CLasException& e) {
            EXPECT_EQ(std::string(e.GetErrorText()), std::string(kLazModelSizeError) + ": " +
                                                         std::to_string(symbols) +
                                                         " symbols, 2 to 2048 expected");
        }
    }
    EXPECT_NO_THROW(CArithmeticModel(2048, true));
}

// A `range` other than 0 replaces `bits`: with range 1000 the values run from 0 to 999.
struct IntegerCase {
    const char* name;
    std::uint32_t bits;
    std::uint32_t contexts;
    std::uint32_t bitsHigh;
    std::uint32_t range;
};

// Values and predictions across the whole value range, including both ends, so that corrections wrap.
std::vector<std::pair<std::int32_t, std::int32_t>> IntegerSeries(const IntegerCase& c, std::uint32_t seed)
{
    const std::int64_t span =
        c.range != 0 ? c.range : (c.bits >= 32 ? (std::int64_t{1} << 32) : (std::int64_t{1} << c.bits));
    const bool full = span == (std::int64_t{1} << 32);
    std::mt19937_64 random(seed);
    std::vector<std::pair<std::int32_t, std::int32_t>> series;
    auto draw = [&](std::uint64_t r) {
        if (full) {
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(r));
        }
        return static_cast<std::int32_t>(r % static_cast<std::uint64_t>(span));
    };
    const std::int32_t lowest = full ? std::numeric_limits<std::int32_t>::min() : 0;
    const std::int32_t highest =
        full ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(span - 1);
    // The largest distances come first, for 16 bits 65535 and then -65535. The pair with 1 needs a
    // span of at least 2, which the 1 bit case just meets.
    series.push_back({lowest, highest});
    series.push_back({highest, lowest});
    series.push_back({0, 0});
    series.push_back({1, 0});
    for (int i = 0; i < 20000; ++i) {
        const std::int32_t predicted = draw(random());
        // Mostly small corrections, as real data has, some of any size.
        std::int32_t real = draw(random());
        if (random() % 4 != 0) {
            const std::int64_t near =
                static_cast<std::int64_t>(predicted) + static_cast<std::int64_t>(random() % 33) - 16;
            // % keeps the sign of its left side, hence the added span: with span 1000 and
            // prediction 5, an offset of -16 gives -11, which becomes 989. For the full range the
            // cast wraps modulo 2^32.
            real = full ? static_cast<std::int32_t>(static_cast<std::uint32_t>(near))
                        : static_cast<std::int32_t>(((near % span) + span) % span);
        }
        series.push_back({predicted, real});
    }
    return series;
}

TEST(LazIntegerCompressor, RoundTripsEveryWidthAndContext)
{
    const IntegerCase cases[] = {
        {"16 bits", 16, 1, 8, 0},
        {"8 bits", 8, 1, 8, 0},
        {"32 bits 2 contexts", 32, 2, 8, 0},
        {"32 bits 22 contexts", 32, 22, 8, 0},
        {"1 bit", 1, 1, 8, 0},
        {"range 1000", 0, 3, 8, 1000},
        {"range 4096", 0, 1, 8, 4096},
        {"20 bits high 11", 20, 1, 11, 0},
    };
    for (const IntegerCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto series = IntegerSeries(c, 11);
        std::vector<std::uint8_t> bytes;
        CArithmeticEncoder encoder(bytes);
        encoder.Init();
        CIntegerCompressor compressor(encoder, c.bits, c.contexts, c.bitsHigh, c.range);
        std::vector<std::uint32_t> ks;
        for (std::size_t i = 0; i < series.size(); ++i) {
            // The context cycles through 0 to contexts - 1; the decoding loop has to work out the
            // same one for each value.
            compressor.Compress(series[i].first, series[i].second,
                                static_cast<std::uint32_t>(i % c.contexts));
            ks.push_back(compressor.GetK());
        }
        encoder.Done();

        CArithmeticDecoder decoder(bytes);
        decoder.Init();
        CIntegerDecompressor decompressor(decoder, c.bits, c.contexts, c.bitsHigh, c.range);
        for (std::size_t i = 0; i < series.size(); ++i) {
            const std::int32_t value =
                decompressor.Decompress(series[i].first, static_cast<std::uint32_t>(i % c.contexts));
            // ASSERT, because after one wrong value the two sides' statistics differ and the rest
            // would fail as well.
            ASSERT_EQ(value, series[i].second) << "value " << i;
            ASSERT_EQ(decompressor.GetK(), ks[i]) << "value " << i;
        }
        EXPECT_EQ(decoder.Position(), bytes.size());
    }
}

TEST(LazIntegerCompressor, CorrectorClassesFollowTheCorrectionsMagnitude)
{
    struct KCase {
        std::int32_t correction;
        std::uint32_t k;
    };
    // Class k is the smallest whose interval, -(2^k - 1) to 2^k, contains the correction. The
    // interval is lopsided: 4 is in class 2 (-3 to 4), but -4 needs class 3 (-7 to 8). Class 0
    // holds just 0 and 1.
    const KCase cases[] = {{0, 0},  {1, 0},  {2, 1}, {-1, 1}, {3, 2},       {4, 2},
                           {-2, 2}, {-3, 2}, {5, 3}, {-4, 3}, {1 << 20, 20}};
    for (const KCase& c : cases) {
        std::vector<std::uint8_t> bytes;
        CArithmeticEncoder encoder(bytes);
        encoder.Init();
        CIntegerCompressor compressor(encoder, 32);
        // The prediction is the first argument, so real minus predicted is c.correction. The
        // stream is left unfinished, as only the class matters here.
        compressor.Compress(100, 100 + c.correction);
        EXPECT_EQ(compressor.GetK(), c.k) << "correction " << c.correction;
    }
}

} // namespace
} // namespace plenmark::las::laz
