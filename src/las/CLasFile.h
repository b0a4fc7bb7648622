#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "grid/Extent.h"
#include "grid/Progress.h"
#include "las/CLasException.h"
#include "las/CPointBlock.h"
#include "las/Copc.h"
#include "las/LASEvlrHeader.h"
#include "las/LASHeader.h"
#include "las/LASPoint.h"
#include "las/LASVlrHeader.h"
#include "las/RecordSummary.h"
#include "las/laz/LazVlr.h"

namespace plenmark::las {

// One LAS point cloud in memory (versions 1.0 to 1.4, point formats 0 to 5, and 6 to 10 in 1.4 files):
// the header, the bytes between the header and the point data with the list of VLRs in them, the points
// and, for 1.4, the extended VLRs after the point data. Every failing
// step throws CLasException with a fixed text.
//
// Reading is three steps, each opening the stored file name, reading one region and closing it:
// ReadHeader, ReadVLRs, ReadPoints. Each step also exists on a seekable stream whose offset 0 is the
// start of the file, for reading from memory. Sizes from the header are checked against the bytes
// present before anything is allocated.
class CLasFile {
public:
    CLasFile();
    virtual ~CLasFile();
    CLasFile(CLasFile&&) noexcept;
    CLasFile& operator=(CLasFile&&) noexcept;
    CLasFile(const CLasFile&) = delete;
    CLasFile& operator=(const CLasFile&) = delete;

    // Replaces the stored file name with a copy of path.
    void SetFileName(const std::string& path);

    // Replaces the header with the one read from the start of the file, and sets the waveform data file
    // name (formats 4, 5, 9 and 10 only): the LAS file itself when the header's start of waveform data is not
    // 0, else the file name with ".wdp" in place of its last four characters if that file can be
    // opened, else none. A header size below 227, a file shorter than max(240, header size) bytes, an
    // offset to point data below the header size or a 1.4 header of a 1.4 point format too short for
    // the 1.4 counts throw kReadHeaderError; no header is left then.
    void ReadHeader();
    void ReadHeader(std::istream& in);

    // Replaces the VLR list and block with the bytes between the header and the point data. A header
    // that counts no VLRs with more than 2 bytes there gets the VLR mark: its count becomes 1 and its
    // signature's first byte 'V', and the bytes are one opaque VLR. A 1.4 header's EVLRs are read too,
    // from its start of the first EVLR. A VLR chain that runs past the point data, a file that ends
    // before it, or an EVLR chain that starts before the point data or runs past the end of the file
    // throws kReadVlrError.
    void ReadVLRs();
    void ReadVLRs(std::istream& in);

    // Replaces the points with those read from the point data, one object of the header's format per
    // record, as many as PointCount of the header. Format IDs above 10, and above 5 in a file older than
    // 1.4 or LAZ-compressed, throw kUnknownPointFormatError (also with no points counted); a record
    // length below the format's, or fewer records in the file than the header counts (for LAZ: more
    // than its compressed bytes can hold), throw kReadPointsError before any allocation, and points that
    // would take more than the memory limit throw kReadPointsMemoryError. Bytes of a record beyond its
    // format's length are kept in GetExtraPointBytes() and written back by Write.
    void ReadPoints();
    void ReadPoints(std::istream& in);

    // COPC files (las/Copc.h), after ReadVLRs: true when a VLR is COPC's info VLR.
    bool IsCopc() const;
    // The octree of a COPC file: the info VLR (which must be the first VLR), the hierarchy EVLR read
    // with the other EVLRs and the chunk table's position and count, all checked against the file and
    // the header as WalkCopcHierarchy says, before anything larger than the hierarchy is allocated. A
    // LAZ 1.4 file of format 6, 7 or 8 only; anything else throws CLasException(kReadCopcInfoError), a
    // damaged hierarchy kReadCopcHierarchyError, a node of more points than its chunk can hold
    // kReadLazPointCountError.
    CopcHierarchy ReadCopcHierarchy();
    CopcHierarchy ReadCopcHierarchy(std::istream& in);

    // Replaces the points of a COPC file with those whose X and Y (in world units) lie in box, edges
    // included, in file order: only the chunks of the nodes whose cube meets the box are read and
    // decoded, on the threads of SetThreadCount, to the same points for every count. The header then
    // describes the points read (DescribePoints). Throws as ReadCopcHierarchy and ReadPoints, the memory
    // limit counting the points of the chunks decoded.
    void ReadPointsInBox(const grid::Extent& box);
    void ReadPointsInBox(std::istream& in, const grid::Extent& box);
    // The chunks the last ReadPointsInBox decoded.
    std::uint64_t GetCopcNodesDecoded() const { return m_copcNodesDecoded; }

    // A cloud made in memory rather than read: SetHeader replaces only the header with a copy of header;
    // SetPoints replaces the points with those of block (entry i of the point list pointing to point i,
    // no extra record bytes) and leaves the header's point count to the caller.
    void SetHeader(const LASHeader& header);
    void SetPoints(CPointBlock block);

    // Releases the points and makes the point list as many null entries as the header counts points.
    void CreatePoints();

    // A VLR to add: the ids and description of its header and the bytes after it.
    struct VlrRecord {
        std::string userId;
        std::uint16_t recordId = 0;
        std::string description;
        std::vector<std::uint8_t> payload;
    };
    // Takes out the VLRs for which drop is true and adds records after the others, keeping the bytes that
    // followed the chain (a 1.0 signature, padding); the header's VLR count and offset to point data
    // follow, so that Write puts the new list before the points. The EVLRs stay. Throws kWriteVlrError,
    // changing nothing, for bytes under the VLR mark (no VLR header to keep them by) or a payload beyond
    // the 65535 bytes a VLR can count.
    void ReplaceVlrs(const std::function<bool(const LASVlrHeader&)>& drop,
                     const std::vector<VlrRecord>& records);

    // Releases the points, the VLRs, the header, the file name and the waveform data file name.
    void Clear();

    // Writes the header, the VLR block, the records of the point list, as many as the header counts
    // (PointCount), and a 1.4 file's EVLRs right after them (the header's EVLR start and count set to
    // match) to path, and makes path the stored file name. The data go to a temporary file in path's folder
    // that replaces path only when every step succeeded; on failure it is removed, path is left as it
    // was and the failing step's text is thrown. Without a header nothing is written. A path ending in
    // ".laz" is written compressed (chunks of 50000 records with a chunk table), one ending in ".copc.laz" as
    // COPC (formats 6 to 8 only: LAS 1.4, the octree of BuildCopcOctree, a chunk per node, the hierarchy in
    // one page; the header's counts and box those of the records), any other uncompressed,
    // whatever the file read was; the VLRs are kept apart from the compression VLR, which only a LAZ
    // output carries. The header is written as held (the points are the file's own, and so are their
    // counts and box), with the signature "LASF"; a version outside 1.0 to 1.4 throws kWriteHeaderError. A
    // device or FIFO is written directly, in one stream, a symbolic link through to its target. progress may
    // cancel just before the target changes.
    void Write(const std::string& path);
    void Write(const std::string& path, const grid::Progress& progress);
    // The same file image written to out in one piece. Throws the failing step's text.
    void Write(std::ostream& out) const;

    // Fills the records first .. first + count - 1 into records, one after another, the header's record
    // length apart, on up to threads threads; the bytes arrive zeroed.
    using RecordSource =
        std::function<void(std::size_t first, std::size_t count, std::uint8_t* records, int threads)>;
    // Write(path) with the records made by source rather than taken from the point list, as many as the
    // header counts, the header's counts by return and box those of the records made, a large block at a time
    // (all at once for a compressed output): no point objects are needed for a file made on the fly. With
    // more than one thread (SetThreadCount) each block is written while the source makes the next on the
    // other threads.
    void WriteRecords(const std::string& path, const RecordSource& source,
                      const grid::Progress& progress = {});
    // The same file image written to out in one piece.
    void WriteRecords(std::ostream& out, const RecordSource& source) const;

    // The header, or null when none is held.
    LASHeader* GetHeader() { return m_header ? &*m_header : nullptr; }
    const LASHeader* GetHeader() const { return m_header ? &*m_header : nullptr; }

    // One entry per point record, entry i pointing to point i; empty before points are read. A caller
    // may put its own list in place (and the header's point count to match) for one Write.
    std::vector<LASPoint*>& GetPointList() { return m_pointList; }
    const std::vector<LASPoint*>& GetPointList() const { return m_pointList; }

    const std::string& GetFileName() const { return m_fileName; }
    // Empty when the file has no waveform data file.
    const std::string& GetWaveformFileName() const { return m_waveformFileName; }

    // True when the header carries the VLR mark set by ReadVLRs.
    bool HasVlrMark() const;
    // The VLRs listed by ReadVLRs; i < GetVlrCount().
    std::size_t GetVlrCount() const { return m_vlrList.size(); }
    LASVlrHeader GetVlr(std::size_t i) const;
    // Every byte between the header and the point data as read (VLRs, a 1.0 signature, padding).
    const std::vector<std::uint8_t>& GetVlrBlock() const { return m_vlrBlock; }
    // The EVLRs of a 1.4 file listed by ReadVLRs; i < GetEvlrCount().
    std::size_t GetEvlrCount() const { return m_evlrList.size(); }
    LASEvlrHeader GetEvlr(std::size_t i) const;
    // The EVLR chain as read, from the first EVLR's header to the end of the last one's data.
    const std::vector<std::uint8_t>& GetEvlrBlock() const { return m_evlrBlock; }

    // True when the file read was LAZ: its point format byte carried the compression bit (cleared in the
    // header held, so that the format is the plain one) and its points came out of the LAZ codec.
    bool IsCompressed() const { return m_compressed; }
    // The compression VLR of the LAZ file read and the number of its chunks; meaningful after ReadPoints
    // of a compressed file.
    const laz::LazVlr& GetLazVlr() const { return m_lazVlr; }
    std::uint64_t GetLazChunkCount() const { return m_lazChunkCount; }

    // Threads for reading points (plain records as LAZ chunks), encoding LAZ chunks and assembling the
    // records Write writes; the points and bytes are the same for every count. 1 by default.
    void SetThreadCount(int threads) { m_threads = threads < 1 ? 1 : threads; }

    // The most bytes ReadPoints may allocate for the points (objects, list, extra bytes, and for LAZ the
    // compressed data and the chunk buffers), 0 for no bound. ReadPoints estimates them once the header's
    // count is checked against the file and refuses, with kReadPointsMemoryError, before it allocates any.
    void SetMemoryLimit(std::uint64_t bytes) { m_memoryLimit = bytes; }
    std::uint64_t GetMemoryLimit() const { return m_memoryLimit; }

    // Bytes per record beyond the format's record length, and those bytes of every point read, point
    // after point.
    std::size_t GetExtraBytesPerPoint() const { return m_extraBytesPerPoint; }
    const std::vector<std::uint8_t>& GetExtraPointBytes() const { return m_extraPointBytes; }
    // The GetExtraBytesPerPoint() bytes read beyond point's record, or null for a point that is not one
    // of those read (or when there are none): what Write puts after the point's record.
    const std::uint8_t* GetExtraBytesOf(const LASPoint* point) const;

protected:
    // Opens the stream of one write step on path: the first step (append false) creates or truncates
    // the file, later ones append. Null when the file can't be opened. Tests override it to make a
    // step's stream fail.
    virtual std::unique_ptr<std::ostream> OpenWriteStep(const std::string& path, bool append) const;

private:
    // What Write puts in place of the header and the bytes up to the points when the output's compression
    // differs from the input's: without the compression VLR of a LAZ input, with a new one for a LAZ
    // output, and the compressed point data. Unchanged, the file is written as read.
    struct OutputForm {
        bool changed = false;
        bool compressed = false;
        LASHeader header;
        std::vector<std::uint8_t> gap;
        std::vector<std::uint8_t> points;
        // The counts by return and box of records made on the fly, which the header written takes (the
        // box exactly, or only where the held one misses a record); none for the point list's records
        // and until records made on the fly are known.
        std::optional<RecordSummary> summary;
        bool exactBounds = false;
    };
    OutputForm PrepareOutput(bool compressed, const RecordSource* source = nullptr) const;
    // Another stream on the file being read, for a thread of its own; throws when it can't be opened.
    using StreamOpener = std::function<std::unique_ptr<std::istream>()>;
    void ReadPointsFrom(std::istream& in, const StreamOpener& open);
    void ReadCompressedPoints(std::istream& in, std::uint64_t end);
    void CheckPointMemory(std::uint64_t count, std::uint64_t otherBytes) const;
    void AddRecords(std::size_t first, std::size_t count, const std::uint8_t* records);
    void AssembleRecords(std::size_t first, std::size_t count, std::uint8_t* out) const;
    // The same of another list of this cloud's points (the point list in another order).
    void AssembleRecords(const std::vector<LASPoint*>& list, std::size_t first, std::size_t count,
                         std::uint8_t* out) const;

    laz::LazVlr FindLazVlr() const;
    // A COPC file of the point list's records, or of source's (asked one record at a time, in the
    // octree's order) when given.
    void WriteCopc(const std::string& path, const RecordSource* source, const grid::Progress& progress);

    void AllocatePoints(int format, std::size_t count, std::size_t extraPerPoint);
    void ReleasePoints();
    void ReleaseVlrs();
    void ReadEvlrs(std::istream& in, std::uint64_t size, std::vector<std::size_t>& list,
                   std::vector<std::uint8_t>& block) const;
    void WriteHeaderStep(std::ostream& out, const OutputForm& form) const;
    bool HasGapStep(const OutputForm& form) const;
    bool WritesSignature() const;
    void WriteGapStep(std::ostream& out, const OutputForm& form) const;
    bool HasPointsStep() const;
    void WritePointsStep(std::ostream& out, const OutputForm& form) const;
    RecordSummary WriteRecordsStep(std::ostream& out, const OutputForm& form,
                                   const RecordSource& source) const;
    RecordSummary SummariseSource(const RecordSource& source) const;
    void WriteSteps(const std::string& path, const RecordSource* source, const grid::Progress& progress);
    bool HasEvlrStep() const;
    void WriteEvlrStep(std::ostream& out) const;

    std::optional<LASHeader> m_header;
    // Offsets of the VLR headers within m_vlrBlock.
    std::vector<std::size_t> m_vlrList;
    std::vector<std::uint8_t> m_vlrBlock;
    // Offsets of the EVLR headers within m_evlrBlock.
    std::vector<std::size_t> m_evlrList;
    std::vector<std::uint8_t> m_evlrBlock;
    std::vector<LASPoint*> m_pointList;
    CPointBlock m_points;
    std::vector<std::uint8_t> m_extraPointBytes;
    std::size_t m_extraBytesPerPoint = 0;
    std::string m_fileName;
    std::string m_waveformFileName;
    bool m_compressed = false;
    laz::LazVlr m_lazVlr;
    std::uint64_t m_lazChunkCount = 0;
    std::uint64_t m_copcNodesDecoded = 0;
    int m_threads = 1;
    std::uint64_t m_memoryLimit = 0;
};

} // namespace plenmark::las
