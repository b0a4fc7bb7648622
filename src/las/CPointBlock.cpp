#include "las/CPointBlock.h"

#include <cstdint>
#include <limits>
#include <new>
#include <utility>

#include "grid/LargeBlockAllocator.h"
#include "grid/ParallelFor.h"
#include "las/CLasException.h"
#include "las/LASPoints.h"

namespace plenmark::las {

namespace {

// The cast to T* comes before adding i, so the step is sizeof(T). With 8-byte pointers a format 0
// point takes 8 + 20 = 28 bytes, padded to 32, so point 3 lies 96 bytes in.
template <typename T> LASPoint* TypedPointAt(void* storage, std::size_t i)
{
    return static_cast<T*>(storage) + i;
}

// Pairs with the new T[] in Create; the byte count is unused because delete[] finds the number of
// elements itself.
template <typename T> void TypedDestroy(void* storage, std::size_t) { delete[] static_cast<T*>(storage); }

// The storage of CreateUnconstructed. The point classes hold nothing but their record bytes, so
// their storage is given back without running their empty destructors, whether or not every point
// was made.
void RawDestroy(void* storage, std::size_t bytes) { grid::ReleaseLargeBlock(storage, bytes); }

template <typename T>
void TypedConstruct(void* storage, std::size_t first, std::size_t count, const std::uint8_t* records,
                    std::size_t recordStride)
{
    // Source and target advance by different steps: the target by sizeof(T), the source by
    // recordStride, which may exceed the format's record length. Placement new also sets the
    // vtable pointer, which copying record bytes alone would not.
    T* point = static_cast<T*>(storage) + first;
    for (std::size_t i = 0; i < count; ++i, ++point, records += recordStride) {
        ::new (static_cast<void*>(point)) T(records);
    }
}

} // namespace

CPointBlock::~CPointBlock() { Release(); }

CPointBlock::CPointBlock(CPointBlock&& other) noexcept
    : m_storage(std::exchange(other.m_storage, nullptr)), m_count(std::exchange(other.m_count, 0)),
      m_stride(std::exchange(other.m_stride, 0)), m_format(std::exchange(other.m_format, -1)),
      m_pointAt(std::exchange(other.m_pointAt, nullptr)), m_destroy(std::exchange(other.m_destroy, nullptr)),
      m_construct(std::exchange(other.m_construct, nullptr))
{
}

CPointBlock& CPointBlock::operator=(CPointBlock&& other) noexcept
{
    if (this != &other) {
        // Frees the old points while m_destroy and the sizes still describe them; the
        // self-assignment test keeps this from freeing the very storage about to be taken.
        Release();
        m_storage = std::exchange(other.m_storage, nullptr);
        m_count = std::exchange(other.m_count, 0);
        m_stride = std::exchange(other.m_stride, 0);
        m_format = std::exchange(other.m_format, -1);
        m_pointAt = std::exchange(other.m_pointAt, nullptr);
        m_destroy = std::exchange(other.m_destroy, nullptr);
        m_construct = std::exchange(other.m_construct, nullptr);
    }
    return *this;
}

CPointBlock CPointBlock::Create(int format, std::size_t count)
{
    CPointBlock block;
    WithPointClass(format, [&]<typename T>() {
        // Value-initialised: every record byte is zero.
        block.m_storage = new T[count]();
        block.m_stride = sizeof(T);
        block.m_pointAt = &TypedPointAt<T>;
        block.m_destroy = &TypedDestroy<T>;
        // Create's points already exist, so ConstructPoints must not be called on this block.
        block.m_construct = nullptr;
    });
    block.m_count = count;
    block.m_format = format;
    return block;
}

CPointBlock CPointBlock::CreateUnconstructed(int format, std::size_t count)
{
    CPointBlock block;
    WithPointClass(format, [&]<typename T>() {
        static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
            throw std::bad_alloc();
        }
        // A large block comes straight from the system, its pages untouched. The records are written
        // and then read mostly in order, so small pages serve as well, and they spare a cold run the
        // wait for huge pages.
        block.m_storage = grid::AllocateLargeBlock(count * sizeof(T), grid::PageAdvice::SmallPages);
        block.m_stride = sizeof(T);
        block.m_pointAt = &TypedPointAt<T>;
        block.m_destroy = &RawDestroy;
        block.m_construct = &TypedConstruct<T>;
    });
    block.m_count = count;
    block.m_format = format;
    return block;
}

std::size_t CPointBlock::PointBytes(int format)
{
    std::size_t bytes = 0;
    WithPointClass(format, [&]<typename T>() { bytes = sizeof(T); });
    return bytes;
}

void CPointBlock::ConstructPoints(std::size_t first, std::size_t count, const std::uint8_t* records,
                                  std::size_t recordStride)
{
    m_construct(m_storage, first, count, records, recordStride);
}

std::size_t CPointBlock::IndexOf(const LASPoint* point) const
{
    // An empty block may have no m_pointAt, so this must precede GetPoint(0).
    if (m_count == 0 || point == nullptr) {
        return m_count;
    }
    // Compared as addresses: a pointer from elsewhere must not take part in pointer arithmetic.
    const auto first = reinterpret_cast<std::uintptr_t>(GetPoint(0));
    const auto address = reinterpret_cast<std::uintptr_t>(point);
    // The lower bound is tested first, since the unsigned subtraction would otherwise wrap. With
    // stride 32 and 10 points, offset 64 gives index 2, while offsets 70 (inside a point) and 320
    // (past the end) give 10.
    if (address < first || (address - first) % m_stride != 0 || (address - first) / m_stride >= m_count) {
        return m_count;
    }
    const std::size_t index = (address - first) / m_stride;
    return GetPoint(index) == point ? index : m_count;
}

void CPointBlock::FillPointList(std::vector<LASPoint*>& list, int threads) const
{
    // Sized before the parallel loop, so that threads only assign to existing elements and nothing
    // reallocates.
    list.resize(m_count);
    grid::ParallelFor(threads, m_count, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            list[i] = m_pointAt(m_storage, i);
        }
    });
}

void CPointBlock::Release()
{
    if (m_storage != nullptr) {
        // The size must be computed before the fields are reset; for a block from
        // CreateUnconstructed it equals the size allocated.
        m_destroy(m_storage, m_count * m_stride);
    }
    m_storage = nullptr;
    m_count = 0;
    m_stride = 0;
    m_format = -1;
    m_pointAt = nullptr;
    m_destroy = nullptr;
    m_construct = nullptr;
}

} // namespace plenmark::las
