#pragma once

#include <cstdint>

namespace plenmark::las::laz {

// The coder of one item of a point record inside a chunk. Init takes the chunk's first record's item
// (stored raw); every later item goes through Read or Write, which keep the state that predicts the next.
class CItemDecoder {
public:
    virtual ~CItemDecoder() = default;
    virtual void Init(const std::uint8_t* item) = 0;
    virtual void Read(std::uint8_t* item) = 0;
};

class CItemEncoder {
public:
    virtual ~CItemEncoder() = default;
    virtual void Init(const std::uint8_t* item) = 0;
    virtual void Write(const std::uint8_t* item) = 0;
};

// Byte arithmetic of the item coders: a difference of two bytes taken modulo 256, and a prediction
// clamped to a byte.
inline std::uint8_t FoldByte(std::int32_t value) { return static_cast<std::uint8_t>(value); }

inline std::int32_t ClampByte(std::int32_t value) { return value < 0 ? 0 : (value > 255 ? 255 : value); }

// The median of the last five values, kept sorted; the x and y coders predict the next difference with
// it. Pushes alternate between the high and the low end so that old values leave evenly.
class CStreamingMedian5 {
public:
    void Add(std::int32_t v);
    std::int32_t Get() const { return m_values[2]; }

private:
    std::int32_t m_values[5] = {0, 0, 0, 0, 0};
    bool m_high = true;
};

inline void CStreamingMedian5::Add(std::int32_t v)
{
    std::int32_t* a = m_values;
    if (m_high) {
        if (v < a[2]) {
            a[4] = a[3];
            a[3] = a[2];
            if (v < a[0]) {
                a[2] = a[1];
                a[1] = a[0];
                a[0] = v;
            } else if (v < a[1]) {
                a[2] = a[1];
                a[1] = v;
            } else {
                a[2] = v;
            }
        } else {
            if (v < a[3]) {
                a[4] = a[3];
                a[3] = v;
            } else {
                a[4] = v;
            }
            m_high = false;
        }
    } else {
        if (a[2] < v) {
            a[0] = a[1];
            a[1] = a[2];
            if (a[4] < v) {
                a[2] = a[3];
                a[3] = a[4];
                a[4] = v;
            } else if (a[3] < v) {
                a[2] = a[3];
                a[3] = v;
            } else {
                a[2] = v;
            }
        } else {
            if (a[1] < v) {
                a[0] = a[1];
                a[1] = v;
            } else {
                a[0] = v;
            }
            m_high = true;
        }
    }
}

} // namespace plenmark::las::laz
