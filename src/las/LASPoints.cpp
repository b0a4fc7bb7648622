#include "las/LASPoints.h"

namespace plenmark::las {

template class LASPointRecord<0>;
template class LASPointRecord<1>;
template class LASPointRecord<2>;
template class LASPointRecord<3>;
template class LASPointRecord<4>;
template class LASPointRecord<5>;
template class LASPointRecord<6>;
template class LASPointRecord<7>;
template class LASPointRecord<8>;
template class LASPointRecord<9>;
template class LASPointRecord<10>;

// A point costs its record plus the vtable pointer, rounded up to the pointer's alignment so that the
// objects of a block can lie next to each other.
template <typename T> constexpr bool HoldsOnlyRecordAndVptr()
{
    constexpr std::size_t raw = sizeof(void*) + T::kRecordLength;
    return sizeof(T) == (raw + alignof(void*) - 1) / alignof(void*) * alignof(void*);
}
static_assert(HoldsOnlyRecordAndVptr<LASPoint0>() && HoldsOnlyRecordAndVptr<LASPoint1>() &&
              HoldsOnlyRecordAndVptr<LASPoint2>() && HoldsOnlyRecordAndVptr<LASPoint3>() &&
              HoldsOnlyRecordAndVptr<LASPoint4>() && HoldsOnlyRecordAndVptr<LASPoint5>() &&
              HoldsOnlyRecordAndVptr<LASPoint6>() && HoldsOnlyRecordAndVptr<LASPoint7>() &&
              HoldsOnlyRecordAndVptr<LASPoint8>() && HoldsOnlyRecordAndVptr<LASPoint9>() &&
              HoldsOnlyRecordAndVptr<LASPoint10>());

} // namespace plenmark::las
