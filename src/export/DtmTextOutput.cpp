#include "export/DtmTextOutput.h"

#include <algorithm>
#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "export/FixedFormat.h"
#include "grid/CCoreException.h"
#include "grid/ParallelFor.h"
#include "grid/ReplacingFile.h"

namespace plenmark::output {

namespace {

// Cells formatted by one thread at a time into one buffer.
constexpr std::size_t kCellsPerBlock = std::size_t{1} << 16;

constexpr const char* kIncompleteText = "The DTM text could not be written completely.";

// Room for one line: three numbers, two semicolons and the line end.
constexpr std::size_t kMaxLineLength = 3 * kFixed2MaxLength + 3;

// The lines of cells begin .. end - 1 as text (replacing its contents), formatted straight into it.
void FormatLines(const grid::Point3DGrid& grid, std::size_t begin, std::size_t end, std::string& text)
{
    // Lines of ordinary coordinates are a few dozen characters: the text grows only where a line could
    // not fit what is left, so that nearly every line is written in place.
    text.resize(std::max(text.capacity(), kMaxLineLength));
    std::size_t used = 0;
    for (std::size_t i = begin; i < end; ++i) {
        if (text.size() - used < kMaxLineLength) {
            text.resize(std::max(2 * text.size(), used + kMaxLineLength));
        }
        char* line = text.data() + used;
        const grid::Point3D& cell = grid.data()[i];
        int length = FormatFixed2(line, cell.x);
        line[length++] = ';';
        length += FormatFixed2(line + length, cell.y);
        line[length++] = ';';
        length += FormatFixed2(line + length, cell.z);
        line[length++] = '\n';
        used += static_cast<std::size_t>(length);
    }
    text.resize(used);
}

} // namespace

void WriteDtmText(const grid::Point3DGrid& grid, std::ostream& out, int threads)
{
    out << grid.rows() << ' ' << grid.cols() << '\n';
    // Blocks of cells are formatted in parallel, a round of one block per thread at a time, and written
    // in order, each round while the next is formatted; one of several threads writes.
    const std::size_t blocksPerRound = static_cast<std::size_t>(grid::MakeThreads(threads));
    const std::size_t roundCells = blocksPerRound * kCellsPerBlock;
    std::vector<std::string> texts[2] = {std::vector<std::string>(blocksPerRound),
                                         std::vector<std::string>(blocksPerRound)};
    const std::size_t count = grid.size();
    const auto blocksOf = [&](std::size_t round) {
        const std::size_t cells = std::min(roundCells, count - round * roundCells);
        return (cells + kCellsPerBlock - 1) / kCellsPerBlock;
    };
    grid::MakeWhileWriting(
        (count + roundCells - 1) / roundCells, threads,
        [&](std::size_t round, int buffer, int formatThreads) {
            std::vector<std::string>& roundTexts = texts[buffer];
            const std::size_t first = round * roundCells;
            grid::ParallelFor(
                formatThreads, blocksOf(round), [&](std::size_t blockBegin, std::size_t blockEnd) {
                    for (std::size_t block = blockBegin; block < blockEnd; ++block) {
                        const std::size_t begin = first + block * kCellsPerBlock;
                        FormatLines(grid, begin, std::min(begin + kCellsPerBlock, count), roundTexts[block]);
                    }
                });
        },
        [&](std::size_t round, int buffer) {
            errno = 0;
            for (std::size_t block = 0; block < blocksOf(round) && out; ++block) {
                out.write(texts[buffer][block].data(),
                          static_cast<std::streamsize>(texts[buffer][block].size()));
            }
            // A failed write ends the work: nothing more is formatted.
            if (!out) {
                throw grid::CCoreException(grid::WithSystemReason(kIncompleteText, errno));
            }
        });
    errno = 0;
    out.flush();
    if (!out) {
        throw grid::CCoreException(grid::WithSystemReason(kIncompleteText, errno));
    }
}

void WriteDtmText(const grid::Point3DGrid& grid, const std::string& path, int threads,
                  const grid::Progress& progress)
{
    grid::CReplacingFile file(path);
    WriteDtmText(grid, file.Stream(), threads);
    file.Commit(progress);
}

} // namespace plenmark::output
