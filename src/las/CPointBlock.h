#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "las/LASPoint.h"

namespace plenmark::las {

// The points of one cloud: count objects of one point class (LASPoint0 to LASPoint10) in one
// contiguous allocation, every record zeroed when created, or given its record by a reader. The block
// is released in one piece and every object is destroyed with its own class, which a delete[] through
// a LASPoint pointer would not do. Move-only; the objects stay where they are when the block is moved.
class CPointBlock {
public:
    CPointBlock() = default;
    ~CPointBlock();
    CPointBlock(CPointBlock&& other) noexcept;
    CPointBlock& operator=(CPointBlock&& other) noexcept;
    CPointBlock(const CPointBlock&) = delete;
    CPointBlock& operator=(const CPointBlock&) = delete;

    // Creates count zeroed points of the point data format ID format (0 to 10). Throws CLasException
    // with kUnknownPointFormatError for any other format, std::bad_alloc when memory runs out.
    static CPointBlock Create(int format, std::size_t count);

    // For a reader that gives every point its record: room for count points of format, none of them
    // made yet, and no byte of it touched, so that the pages are first written by ConstructPoints,
    // on the reader's threads. Until every point is made the block may only be moved or released.
    // Throws as Create.
    static CPointBlock CreateUnconstructed(int format, std::size_t count);

    // Bytes one point object of format (0 to 10) takes in a block: what a reader estimates before it
    // allocates. Throws as Create for any other format.
    static std::size_t PointBytes(int format);

    // Makes points first .. first + count - 1 of a block from CreateUnconstructed, point i with the
    // first bytes (its format's record length) of record i of records, recordStride bytes apart.
    // Disjoint ranges may be made on different threads at once.
    void ConstructPoints(std::size_t first, std::size_t count, const std::uint8_t* records,
                         std::size_t recordStride);

    std::size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    // The format of the points, -1 for an empty default-constructed block.
    int GetFormat() const { return m_format; }

    // Point i, i < size().
    LASPoint* GetPoint(std::size_t i) const { return m_pointAt(m_storage, i); }

    // Index of a point of this block, or size() when the pointer is not one of its points.
    std::size_t IndexOf(const LASPoint* point) const;

    // Fills list with one pointer per point, in order, replacing its contents; the entries are
    // written on threads threads.
    void FillPointList(std::vector<LASPoint*>& list, int threads = 1) const;

    // Destroys every point and frees the block; the block is empty afterwards.
    void Release();

private:
    using PointAt = LASPoint* (*)(void* storage, std::size_t i);
    using Destroy = void (*)(void* storage, std::size_t bytes);
    using Construct = void (*)(void* storage, std::size_t first, std::size_t count,
                               const std::uint8_t* records, std::size_t recordStride);

    void* m_storage = nullptr;
    std::size_t m_count = 0;
    std::size_t m_stride = 0;
    int m_format = -1;
    PointAt m_pointAt = nullptr;
    Destroy m_destroy = nullptr;
    Construct m_construct = nullptr;
};

} // namespace plenmark::las
