#pragma once

// The input layouts of the fuzz targets that are more than a file image, in one place for the targets
// and for make_fuzz_seeds, so that the seeds keep saying what the targets read.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace plenmark::fuzz {

// fuzz_laz_decoder: seven bytes (point format, record length - 20, point count in two bytes big-endian,
// threads - 1, the payload's length in two bytes big-endian), the laszip VLR payload, then the point data
// as it follows the header's offset to point data kLazPointDataOffset. Every byte string means something:
// the values wrap into their ranges.
inline constexpr std::size_t kLazPrefixSize = 7;
inline constexpr std::uint64_t kLazMaxPoints = 5000;
inline constexpr std::uint64_t kLazPointDataOffset = 375;
inline constexpr std::size_t kLazMinRecordLength = 20;
inline constexpr std::size_t kLazRecordLengths = 60;
inline constexpr std::size_t kLazMaxPayload = 199;

struct LazDecoderInput {
    int format = 0;
    std::size_t recordLength = 0;
    std::uint64_t pointCount = 0;
    int threads = 1;
    std::span<const std::uint8_t> payload;
    std::span<const std::uint8_t> pointData;
};

// Nothing when the bytes are too short for the prefix and the payload it announces.
inline std::optional<LazDecoderInput> ParseLazDecoderInput(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < kLazPrefixSize + 1) {
        return std::nullopt;
    }
    LazDecoderInput input;
    input.format = bytes[0] % 11;
    input.recordLength = kLazMinRecordLength + bytes[1] % kLazRecordLengths;
    input.pointCount = (static_cast<std::uint64_t>(bytes[2]) << 8 | bytes[3]) % (kLazMaxPoints + 1);
    input.threads = 1 + bytes[4] % 4;
    const std::size_t payloadSize =
        (static_cast<std::size_t>(bytes[5]) << 8 | bytes[6]) % (kLazMaxPayload + 1);
    const std::span<const std::uint8_t> rest = bytes.subspan(kLazPrefixSize);
    if (rest.size() < payloadSize) {
        return std::nullopt;
    }
    input.payload = rest.first(payloadSize);
    input.pointData = rest.subspan(payloadSize);
    return input;
}

// The bytes ParseLazDecoderInput reads as input; its values must lie in the ranges above.
inline std::vector<std::uint8_t> LazDecoderBytes(const LazDecoderInput& input)
{
    const std::size_t payloadSize = input.payload.size();
    std::vector<std::uint8_t> bytes = {
        static_cast<std::uint8_t>(input.format),
        static_cast<std::uint8_t>(input.recordLength - kLazMinRecordLength),
        static_cast<std::uint8_t>(input.pointCount >> 8),
        static_cast<std::uint8_t>(input.pointCount),
        static_cast<std::uint8_t>(input.threads - 1),
        static_cast<std::uint8_t>(payloadSize >> 8),
        static_cast<std::uint8_t>(payloadSize),
    };
    bytes.insert(bytes.end(), input.payload.begin(), input.payload.end());
    bytes.insert(bytes.end(), input.pointData.begin(), input.pointData.end());
    return bytes;
}

// fuzz_pipeline: a LAS file image whose last four bytes (whatever else they are) choose the parameters.
inline constexpr std::size_t kPipelineParameterBytes = 4;

struct PipelineParameters {
    double maxSizeCells = 0.0; // 0 ... 31 cells
    double k = 0.0;            // -2 ... 2 in steps of 1/64
    double n = 0.0;            // -4 ... 4 in steps of 1/32
    double b = 0.0;            // 0 ... 4 in steps of 1/64
};

// bytes holds at least kPipelineParameterBytes bytes.
inline PipelineParameters PipelineParametersOf(std::span<const std::uint8_t> bytes)
{
    const std::uint8_t* p = bytes.data() + bytes.size() - kPipelineParameterBytes;
    return {static_cast<double>(p[0] % 32), (p[1] - 128) / 64.0, (p[2] - 128) / 32.0, p[3] / 64.0};
}

// The four bytes PipelineParametersOf reads as the nearest values to parameters.
inline std::vector<std::uint8_t> PipelineParameterBytes(const PipelineParameters& parameters)
{
    const auto byte = [](double v) { return static_cast<std::uint8_t>(std::lround(v)); };
    return {byte(parameters.maxSizeCells), byte(128 + parameters.k * 64), byte(128 + parameters.n * 32),
            byte(parameters.b * 64)};
}

} // namespace plenmark::fuzz
