#include "las/CPointBlock.h"

#include <cstdint>
#include <utility>

#include "las/CLasException.h"
#include "las/LASPoints.h"

namespace plenmark::las {

namespace {

template <typename T> LASPoint* TypedPointAt(void* storage, std::size_t i)
{
    return static_cast<T*>(storage) + i;
}

template <typename T> void TypedDestroy(void* storage) { delete[] static_cast<T*>(storage); }

} // namespace

CPointBlock::~CPointBlock() { Release(); }

CPointBlock::CPointBlock(CPointBlock&& other) noexcept
    : m_storage(std::exchange(other.m_storage, nullptr)), m_count(std::exchange(other.m_count, 0)),
      m_stride(std::exchange(other.m_stride, 0)), m_format(std::exchange(other.m_format, -1)),
      m_pointAt(std::exchange(other.m_pointAt, nullptr)), m_destroy(std::exchange(other.m_destroy, nullptr))
{
}

CPointBlock& CPointBlock::operator=(CPointBlock&& other) noexcept
{
    if (this != &other) {
        Release();
        m_storage = std::exchange(other.m_storage, nullptr);
        m_count = std::exchange(other.m_count, 0);
        m_stride = std::exchange(other.m_stride, 0);
        m_format = std::exchange(other.m_format, -1);
        m_pointAt = std::exchange(other.m_pointAt, nullptr);
        m_destroy = std::exchange(other.m_destroy, nullptr);
    }
    return *this;
}

CPointBlock CPointBlock::Create(int format, std::size_t count)
{
    CPointBlock block;
    auto make = [&]<typename T>() {
        // Value-initialised: every record byte is zero.
        block.m_storage = new T[count]();
        block.m_stride = sizeof(T);
        block.m_pointAt = &TypedPointAt<T>;
        block.m_destroy = &TypedDestroy<T>;
    };
    switch (format) {
    case 0:
        make.template operator()<LASPoint0>();
        break;
    case 1:
        make.template operator()<LASPoint1>();
        break;
    case 2:
        make.template operator()<LASPoint2>();
        break;
    case 3:
        make.template operator()<LASPoint3>();
        break;
    case 4:
        make.template operator()<LASPoint4>();
        break;
    case 5:
        make.template operator()<LASPoint5>();
        break;
    case 6:
        make.template operator()<LASPoint6>();
        break;
    case 7:
        make.template operator()<LASPoint7>();
        break;
    case 8:
        make.template operator()<LASPoint8>();
        break;
    case 9:
        make.template operator()<LASPoint9>();
        break;
    case 10:
        make.template operator()<LASPoint10>();
        break;
    default:
        throw CLasException(kUnknownPointFormatError);
    }
    block.m_count = count;
    block.m_format = format;
    return block;
}

std::size_t CPointBlock::IndexOf(const LASPoint* point) const
{
    if (m_count == 0 || point == nullptr) {
        return m_count;
    }
    // Compared as addresses: a pointer from elsewhere must not take part in pointer arithmetic.
    const auto first = reinterpret_cast<std::uintptr_t>(GetPoint(0));
    const auto address = reinterpret_cast<std::uintptr_t>(point);
    if (address < first || (address - first) % m_stride != 0 || (address - first) / m_stride >= m_count) {
        return m_count;
    }
    const std::size_t index = (address - first) / m_stride;
    return GetPoint(index) == point ? index : m_count;
}

void CPointBlock::FillPointList(std::vector<LASPoint*>& list) const
{
    list.resize(m_count);
    for (std::size_t i = 0; i < m_count; ++i) {
        list[i] = m_pointAt(m_storage, i);
    }
}

void CPointBlock::Release()
{
    if (m_storage != nullptr) {
        m_destroy(m_storage);
    }
    m_storage = nullptr;
    m_count = 0;
    m_stride = 0;
    m_format = -1;
    m_pointAt = nullptr;
    m_destroy = nullptr;
}

} // namespace plenmark::las
