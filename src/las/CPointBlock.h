#pragma once

#include <cstddef>
#include <vector>

#include "las/LASPoint.h"

namespace plenmark::las {

// The points of one cloud: count objects of one point class (LASPoint0 to LASPoint10) in one
// contiguous allocation, every record zeroed when created. The block is released in one piece and
// every object is destroyed with its own class, which a delete[] through a LASPoint pointer would not
// do. Move-only; the objects stay where they are when the block is moved.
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

    std::size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    // The format of the points, -1 for an empty default-constructed block.
    int GetFormat() const { return m_format; }

    // Point i, i < size().
    LASPoint* GetPoint(std::size_t i) const { return m_pointAt(m_storage, i); }

    // Index of a point of this block, or size() when the pointer is not one of its points.
    std::size_t IndexOf(const LASPoint* point) const;

    // Fills list with one pointer per point, in order, replacing its contents.
    void FillPointList(std::vector<LASPoint*>& list) const;

    // Destroys every point and frees the block; the block is empty afterwards.
    void Release();

private:
    using PointAt = LASPoint* (*)(void* storage, std::size_t i);
    using Destroy = void (*)(void* storage);

    void* m_storage = nullptr;
    std::size_t m_count = 0;
    std::size_t m_stride = 0;
    int m_format = -1;
    PointAt m_pointAt = nullptr;
    Destroy m_destroy = nullptr;
};

} // namespace plenmark::las
