#pragma once

namespace plenmark::output {

// The point formats a DTM LAS can be written in, as WriteDtmLas takes them: every format without waveform
// packets. The packets of 4, 5, 9 and 10 belong to real pulses, which a DTM point is not.
inline constexpr bool DtmLasCarriesFormat(int pointFormat)
{
    return (pointFormat >= 0 && pointFormat <= 3) || (pointFormat >= 6 && pointFormat <= 8);
}

// Those formats in words, for messages and help.
inline constexpr const char* kDtmLasFormats = "0 to 3 and 6 to 8";

} // namespace plenmark::output
