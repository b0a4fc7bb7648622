// Writes the seed inputs of the fuzz targets, each in its own target's format and a few kilobytes at
// most, so that the targets start inside the code and run thousands of inputs a second:
//   OUT/fuzz_las_reader   LAS and LAZ files of small synthetic scenes in every version and format, and
//                         the real files of the DATA folders (if given) cut to a few points by our
//                         writer;
//   OUT/fuzz_pipeline     the same files cut to 1 KB, with the four parameter bytes after them;
//   OUT/fuzz_laz_decoder  laszip VLRs with the chunks our encoder makes, for every point format;
//   OUT/fuzz_copc_reader  COPC files of small synthetic scenes in formats 6 to 8, the hierarchy in one
//                         page and in two.
// Every seed made from a synthetic scene is read back (the files) or decoded back (the chunks) before it
// is kept: a seed that no longer reaches the code it is for stops the program rather than fuzzing nothing.
//
// Usage: make_fuzz_seeds OUT [DATA...]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "FuzzInputs.h"
#include "las/CLasFile.h"
#include "las/Copc.h"
#include "las/LASPoints.h"
#include "las/LasHeaderCodec.h"
#include "las/RecordSummary.h"
#include "las/laz/LazCodec.h"
#include "las/laz/LazVlr.h"
#include "synth/SyntheticLas.h"

namespace {

namespace fs = std::filesystem;
using namespace plenmark;
using Bytes = std::vector<std::uint8_t>;

// A file seed's size at most: what the targets' -max_len lets through whole (scripts/common.sh). The
// pipeline's files are smaller, four parameter bytes and all: each of its inputs grids and filters, so
// that only small ones run the thousands a second that a short fuzzing run needs.
constexpr std::size_t kMaxFileSeed = 4096;
constexpr std::size_t kMaxPipelineFileSeed = 1020;

Bytes ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Save(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("could not write " + path.string());
    }
}

// Reads the three steps of a file image; throws CLasException where the image is refused.
void ReadImage(const Bytes& image, las::CLasFile& file)
{
    std::istringstream in(std::string(image.begin(), image.end()));
    file.ReadHeader(in);
    file.ReadVLRs(in);
    file.ReadPoints(in);
}

// The file image of file as our writer makes it: through a .laz path for a compressed one (the stream
// writer writes plain records only).
Bytes ImageOf(las::CLasFile& file, bool compressed, const fs::path& scratch)
{
    if (!compressed) {
        std::ostringstream out;
        file.Write(out);
        const std::string text = out.str();
        return Bytes(text.begin(), text.end());
    }
    const fs::path path = scratch / "cut.laz";
    file.Write(path.string());
    Bytes bytes = ReadBytes(path);
    fs::remove(path);
    return bytes;
}

// Keeps the first count points of file and makes the header's counts and bounds theirs, so that the
// pipeline's grid covers the points kept rather than the whole original cloud.
void KeepFirstPoints(las::CLasFile& file, std::size_t count)
{
    las::LASHeader& header = *file.GetHeader();
    std::vector<las::LASPoint*>& points = file.GetPointList();
    points.resize(std::min(points.size(), count));
    las::DescribePoints(header, points);
}

// The image of file cut to as many of its first points as fit into maxBytes; empty when not even the
// header and VLRs fit or our writer can't write the file in that form.
Bytes CutImage(las::CLasFile& file, bool compressed, const fs::path& scratch, std::size_t maxBytes)
{
    const las::LASHeader& header = *file.GetHeader();
    const std::size_t recordLength = std::max<std::size_t>(header.pointDataRecordLength, 1);
    std::size_t count =
        maxBytes > header.offsetToPointData ? (maxBytes - header.offsetToPointData) / recordLength : 0;
    KeepFirstPoints(file, count);
    try {
        for (;;) {
            Bytes image = ImageOf(file, compressed, scratch);
            if (image.size() <= maxBytes) {
                return image;
            }
            if (file.GetPointList().empty()) {
                return {};
            }
            // EVLRs after the points, or a chunk table: fewer points until it fits.
            KeepFirstPoints(file, file.GetPointList().size() / 2);
        }
    } catch (const las::CLasException&) {
        return {};
    }
}

struct FileSeed {
    std::string name;
    Bytes image;
};

// Small synthetic scenes in every version and format our writer makes, plain and (formats 0-8) LAZ.
std::vector<FileSeed> SyntheticSeeds(const fs::path& scratch, std::size_t maxBytes)
{
    std::vector<FileSeed> seeds;
    for (int minor = 0; minor <= 4; ++minor) {
        for (int format = 0; format <= synth::kMaxSyntheticFormat; ++format) {
            if (format >= las::kFirstLas14PointFormat && minor != 4) {
                continue;
            }
            for (const bool compressed : {false, true}) {
                if (compressed && minor != 2 && minor != 4) {
                    continue;
                }
                synth::SyntheticLasOptions options;
                options.format = format;
                options.versionMinor = minor;
                options.scene.points = 40 + 10 * format;
                options.scene.seed = static_cast<std::uint64_t>(1 + minor * 16 + format);
                las::CLasFile file;
                synth::BuildSyntheticCloud(options, file);
                Bytes image = CutImage(file, compressed, scratch, maxBytes);
                if (image.empty()) {
                    throw std::runtime_error("a synthetic cloud of format " + std::to_string(format) +
                                             " does not fit into a seed");
                }
                char name[64];
                std::snprintf(name, sizeof name, "synth_1.%d_f%d.%s", minor, format,
                              compressed ? "laz" : "las");
                seeds.push_back({name, std::move(image)});
            }
        }
    }
    return seeds;
}

// The files of data: a small one as it is (broken ones too, which is what the reader's refusals are
// for), a larger one that reads cut to its first points by our writer, any other cut to its first
// maxBytes.
std::vector<FileSeed> RealFileSeeds(const fs::path& data, const fs::path& scratch, std::size_t maxBytes)
{
    std::vector<fs::path> paths;
    for (const fs::directory_entry& entry : fs::directory_iterator(data)) {
        const std::string extension = entry.path().extension().string();
        if (entry.is_regular_file() && (extension == ".las" || extension == ".laz")) {
            paths.push_back(entry.path());
        }
    }
    std::sort(paths.begin(), paths.end());
    std::vector<FileSeed> seeds;
    for (const fs::path& path : paths) {
        const std::string name = "real_" + data.filename().string() + "_" + path.filename().string();
        Bytes bytes = ReadBytes(path);
        if (bytes.size() <= maxBytes) {
            seeds.push_back({name, std::move(bytes)});
            continue;
        }
        las::CLasFile file;
        try {
            ReadImage(bytes, file);
        } catch (const las::CLasException&) {
            bytes.resize(maxBytes);
            seeds.push_back({name, std::move(bytes)});
            continue;
        }
        Bytes image = CutImage(file, file.IsCompressed(), scratch, maxBytes);
        if (image.empty()) {
            // VLRs or waveform data of more than a seed: their first bytes still exercise the header.
            bytes.resize(maxBytes);
            image = std::move(bytes);
        }
        seeds.push_back({name, std::move(image)});
    }
    return seeds;
}

// Parameters near the defaults, a small structure, and one far from them.
const std::vector<fuzz::PipelineParameters> kPipelineParameters = {
    {8.0, 0.05, 0.15, 0.25},
    {2.0, 0.5, 1.0, 1.0},
};

// The records of a small synthetic scene in format (0-10) with extra bytes after each, the fields a
// decoder predicts varying as in a real scan: formats 9 and 10 are 6 and 8 with a wave packet, and every
// wave packet gets values that change from record to record.
Bytes SceneRecords(int format, std::size_t extraBytes, std::size_t points)
{
    const int base = format == 9 ? 6 : format == 10 ? 8 : format;
    synth::SyntheticLasOptions options;
    options.format = base;
    options.versionMinor = base >= las::kFirstLas14PointFormat ? 4 : 2;
    options.scene.points = points;
    options.scene.seed = static_cast<std::uint64_t>(100 + format);
    las::CLasFile file;
    synth::BuildSyntheticCloud(options, file);
    std::ostringstream out;
    file.Write(out);
    const std::string image = out.str();
    const las::LASHeader& header = *file.GetHeader();
    const std::size_t baseLength = header.pointDataRecordLength;
    const las::LASPointLayout& layout = las::kPointLayouts[format];
    const std::size_t length = static_cast<std::size_t>(layout.recordLength) + extraBytes;
    Bytes records(points * length);
    for (std::size_t i = 0; i < points; ++i) {
        std::uint8_t* record = records.data() + i * length;
        const char* source = image.data() + header.offsetToPointData + i * baseLength;
        // Formats 9 and 10 are 6 and 8 with the wave packet after them.
        std::memcpy(record, source, baseLength);
        if (layout.wavePacketOffset >= 0) {
            std::uint8_t* packet = record + layout.wavePacketOffset;
            const auto step = static_cast<std::uint32_t>(i);
            packet[las::kWavePacketFields.index] = static_cast<std::uint8_t>(1 + i % 3);
            las::StoreLE(packet + las::kWavePacketFields.offset,
                         std::uint64_t{60} + 256 * std::uint64_t{step});
            las::StoreLE(packet + las::kWavePacketFields.size, std::uint32_t{256});
            const float location = 1000.0f + static_cast<float>(i % 7);
            std::memcpy(packet + las::kWavePacketFields.location, &location, 4);
            const float direction[3] = {0.001f * static_cast<float>(i % 5), -0.002f, 1.0f};
            std::memcpy(packet + las::kWavePacketFields.xt, direction, sizeof direction);
        }
        for (std::size_t e = 0; e < extraBytes; ++e) {
            record[layout.recordLength + e] = static_cast<std::uint8_t>(i * (e + 1) + e);
        }
    }
    return records;
}

struct ChunkLayout {
    std::uint16_t compressor;
    std::uint32_t chunkSize;
};

// laszip VLRs and the point data our encoder makes for them, every format, with and without extra bytes,
// fixed and variable chunks (and for 0-5 the single stream of compressor 1), on one thread and on two.
std::vector<FileSeed> LazDecoderSeeds()
{
    std::vector<FileSeed> seeds;
    int index = 0;
    for (int format = 0; format <= las::kMaxPointFormat; ++format) {
        const bool layered = format >= las::kFirstLas14PointFormat;
        std::vector<ChunkLayout> layouts = {
            {layered ? las::laz::kCompressorLayeredChunked : las::laz::kCompressorPointwiseChunked, 16},
            {layered ? las::laz::kCompressorLayeredChunked : las::laz::kCompressorPointwiseChunked,
             las::laz::kVariableChunkSize}};
        if (!layered) {
            layouts.push_back({las::laz::kCompressorPointwise, 0});
        }
        const std::size_t ownLength = static_cast<std::size_t>(las::kPointLayouts[format].recordLength);
        for (const std::size_t extraBytes : {std::size_t{0}, std::size_t{5}}) {
            const std::size_t recordLength = ownLength + extraBytes;
            if (recordLength >= fuzz::kLazMinRecordLength + fuzz::kLazRecordLengths) {
                continue;
            }
            for (const ChunkLayout& chunks : layouts) {
                // Two chunks at most: each one starts hundreds of models, the bulk of a decoder's time.
                const std::size_t points = 24;
                const Bytes records = SceneRecords(format, extraBytes, points);
                las::laz::LazVlr vlr = las::laz::VlrForFormat(format, recordLength, chunks.chunkSize);
                vlr.compressor = chunks.compressor;
                const Bytes payload = vlr.Serialize();
                const Bytes pointData = las::laz::CompressPoints(vlr, records.data(), points, recordLength,
                                                                 fuzz::kLazPointDataOffset, 1);
                fuzz::LazDecoderInput input;
                input.format = format;
                input.recordLength = recordLength;
                input.pointCount = points;
                input.threads = index % 8 == 0 ? 2 : 1;
                input.payload = payload;
                input.pointData = pointData;
                Bytes bytes = fuzz::LazDecoderBytes(input);

                // The target must read the seed as made and decode the records we encoded.
                const std::optional<fuzz::LazDecoderInput> back = fuzz::ParseLazDecoderInput(bytes);
                if (!back || back->format != format || back->recordLength != recordLength ||
                    back->pointCount != points) {
                    throw std::runtime_error("a LAZ decoder seed does not read back as made");
                }
                const las::laz::LazVlr parsed = las::laz::LazVlr::Parse(back->payload, format, recordLength);
                las::laz::CheckPointCount(parsed, back->pointData, fuzz::kLazPointDataOffset, points,
                                          recordLength);
                Bytes decoded(records.size());
                las::laz::DecompressPoints(parsed, back->pointData, fuzz::kLazPointDataOffset, points,
                                           recordLength, decoded.data(), back->threads);
                if (decoded != records) {
                    throw std::runtime_error("a LAZ decoder seed of format " + std::to_string(format) +
                                             " does not decode to its records");
                }
                char name[64];
                std::snprintf(name, sizeof name, "laz_f%d_rl%zu_c%u_%s.bin", format, recordLength,
                              chunks.compressor,
                              chunks.chunkSize == las::laz::kVariableChunkSize
                                  ? "variable"
                                  : std::to_string(chunks.chunkSize).c_str());
                seeds.push_back({name, std::move(bytes)});
                ++index;
            }
        }
    }
    return seeds;
}

// Empties folder (made if missing) and writes the seeds into it.
void WriteSeeds(const fs::path& folder, const std::vector<FileSeed>& seeds)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const FileSeed& seed : seeds) {
        Save(folder / seed.name, seed.image);
    }
    std::printf("%zu seeds in %s\n", seeds.size(), folder.string().c_str());
}

// A COPC image with its one-page hierarchy rewritten as a root page that refers to a second page holding
// the entries: the page walk's other path.
Bytes TwoPageCopc(const Bytes& image)
{
    const std::size_t info = las::kLas14HeaderSize + las::kVlrHeaderSize;
    const auto rootOffset = static_cast<std::size_t>(las::LoadLE<std::uint64_t>(image.data() + info + 40));
    const auto rootSize = static_cast<std::size_t>(las::LoadLE<std::uint64_t>(image.data() + info + 48));
    Bytes out(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(rootOffset + rootSize));
    Bytes reference(las::kCopcEntrySize, 0);
    las::StoreLE(reference.data() + 16, static_cast<std::uint64_t>(rootOffset));
    las::StoreLE(reference.data() + 24, static_cast<std::int32_t>(rootSize));
    las::StoreLE(reference.data() + 28, std::int32_t{-1});
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(rootOffset), reference.begin(), reference.end());
    // The entries moved one entry on; the root page is the reference after them.
    las::StoreLE(out.data() + rootOffset + 16, static_cast<std::uint64_t>(rootOffset + las::kCopcEntrySize));
    las::StoreLE(out.data() + info + 40, static_cast<std::uint64_t>(rootOffset));
    las::StoreLE(out.data() + info + 48, static_cast<std::uint64_t>(las::kCopcEntrySize));
    las::StoreLE(out.data() + rootOffset - las::kEvlrHeaderSize + 20,
                 static_cast<std::uint64_t>(rootSize + las::kCopcEntrySize));
    out.insert(out.end(), image.begin() + static_cast<std::ptrdiff_t>(rootOffset + rootSize), image.end());
    return out;
}

// Small synthetic scenes written by our COPC writer, each read back through its hierarchy.
std::vector<FileSeed> CopcSeeds(const fs::path& scratch)
{
    std::vector<FileSeed> seeds;
    for (int format = 6; format <= 8; ++format) {
        synth::SyntheticLasOptions options;
        options.format = format;
        options.versionMinor = 4;
        options.scene.points = 60;
        options.scene.seed = static_cast<std::uint64_t>(200 + format);
        las::CLasFile file;
        synth::BuildSyntheticCloud(options, file);
        const fs::path path = scratch / "seed.copc.laz";
        file.Write(path.string());
        const Bytes image = ReadBytes(path);
        fs::remove(path);
        for (const bool paged : {false, true}) {
            Bytes bytes = paged ? TwoPageCopc(image) : image;
            las::CLasFile back;
            std::istringstream in(std::string(bytes.begin(), bytes.end()));
            back.ReadHeader(in);
            back.ReadVLRs(in);
            if (back.ReadCopcHierarchy(in).pages != (paged ? 2u : 1u)) {
                throw std::runtime_error("a COPC seed does not have the pages it was made with");
            }
            const double inf = std::numeric_limits<double>::infinity();
            back.ReadPointsInBox(in, {-inf, -inf, inf, inf});
            if (back.GetPointList().size() != options.scene.points) {
                throw std::runtime_error("a COPC seed does not read back to its points");
            }
            seeds.push_back(
                {"copc_f" + std::to_string(format) + (paged ? "_two_pages" : "_one_page") + ".laz",
                 std::move(bytes)});
        }
    }
    return seeds;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "Usage: make_fuzz_seeds OUT [DATA...]\n");
        return 2;
    }
    try {
        const fs::path out(argv[1]);
        fs::create_directories(out);
        const fs::path scratch = out / "scratch";
        fs::create_directories(scratch);

        const auto fileSeeds = [&](std::size_t maxBytes) {
            std::vector<FileSeed> files = SyntheticSeeds(scratch, maxBytes);
            for (int i = 2; i < argc; ++i) {
                if (!fs::is_directory(argv[i])) {
                    throw std::runtime_error(std::string(argv[i]) + " is not a folder");
                }
                std::vector<FileSeed> real = RealFileSeeds(argv[i], scratch, maxBytes);
                files.insert(files.end(), std::make_move_iterator(real.begin()),
                             std::make_move_iterator(real.end()));
            }
            for (const FileSeed& seed : files) {
                if (seed.name.starts_with("synth_")) {
                    las::CLasFile file;
                    ReadImage(seed.image, file);
                }
            }
            return files;
        };
        const std::vector<FileSeed> files = fileSeeds(kMaxFileSeed);
        const std::vector<FileSeed> pipelineFiles = fileSeeds(kMaxPipelineFileSeed);
        const std::vector<FileSeed> copc = CopcSeeds(scratch);
        fs::remove_all(scratch);
        WriteSeeds(out / "fuzz_copc_reader", copc);
        WriteSeeds(out / "fuzz_las_reader", files);

        std::vector<FileSeed> pipeline;
        for (const FileSeed& seed : pipelineFiles) {
            for (std::size_t i = 0; i < kPipelineParameters.size(); ++i) {
                FileSeed withParameters{seed.name + ".p" + std::to_string(i), seed.image};
                const Bytes parameters = fuzz::PipelineParameterBytes(kPipelineParameters[i]);
                withParameters.image.insert(withParameters.image.end(), parameters.begin(), parameters.end());
                pipeline.push_back(std::move(withParameters));
            }
        }
        WriteSeeds(out / "fuzz_pipeline", pipeline);

        WriteSeeds(out / "fuzz_laz_decoder", LazDecoderSeeds());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_fuzz_seeds: %s\n", error.what());
        return 1;
    }
    return 0;
}
