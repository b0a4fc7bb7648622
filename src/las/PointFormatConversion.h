#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "las/LASHeader.h"

namespace plenmark::las {

// Point records and headers moved to another point data format (0 to 10) and LAS version, by the LAS 1.4
// rules between the legacy formats (0 to 5) and the 1.4 formats (6 to 10). A writer that makes a file of
// another format converts its header once (ConvertHeader) and every record (ConvertRecord).

// What records converted to a legacy format gave up, summed over the records; Merge in any order.
struct ConversionLosses {
    // Return number or number of returns above 7, which the legacy 3-bit fields can't hold: stored as 7.
    std::uint64_t returnsClamped = 0;
    // The overlap flag of a point not of class 1: legacy formats mark overlap only by class 12, which
    // would replace the class, so the class is kept and the flag dropped.
    std::uint64_t overlapDropped = 0;
    // A scanner channel other than 0: legacy formats have none.
    std::uint64_t channelsDropped = 0;

    void Merge(const ConversionLosses& other)
    {
        returnsClamped += other.returnsClamped;
        overlapDropped += other.overlapDropped;
        channelsDropped += other.channelsDropped;
    }
    bool Any() const { return returnsClamped != 0 || overlapDropped != 0 || channelsDropped != 0; }
    // One line per loss, "N points: what happened", for a warning; empty when nothing was lost.
    std::vector<std::string> Describe() const;
};

// The first minor version of LAS 1.x whose files hold records of format: 0 and 1 from 1.0, 2 and 3 from
// 1.2, 4 and 5 (wave packets) from 1.3, 6 to 10 from 1.4; -1 for a format outside 0 to 10.
int FirstVersionOfFormat(int format);

// Throws CLasException (kConvertFormatError) when records of format from can't become records of format
// to: either format outside 0 to 10, or wave packets into a format without them, which would cut the
// points off their waveforms.
void CheckRecordConversion(int from, int to);

// One record of format from (its standard fields, then extraBytes bytes) as a record of format to: out
// gets FormatRecordLength(to) + extraBytes bytes, the extra bytes copied after the standard fields.
// in and out must not overlap; CheckRecordConversion(from, to) must pass. Field by field:
// - coordinates, intensity, scan direction, edge of flight line, user data, point source ID: kept;
// - return number and number of returns: kept; above 7 into a legacy format, 7 (counted);
// - classification: the class code and the synthetic, key-point and withheld flags kept. Legacy to 1.4
//   format: class 12 (overlap) becomes the overlap flag on class 1. 1.4 to legacy format: the overlap
//   flag on class 1 becomes class 12, on any other class it is dropped (counted); a class above 31
//   throws CLasException (kConvertFormatError), the scanner channel is dropped (counted when not 0);
// - scan angle: whole degrees (legacy) to the nearest 0.006-degree step and back, rounded half away
//   from zero, so that legacy -> 1.4 -> legacy gives the same record;
// - GPS time, red, green, blue, NIR, wave packet: copied where both formats have them, zero where only
//   the target has them, dropped where only the source has them.
void ConvertRecord(const std::uint8_t* in, int from, std::uint8_t* out, int to, std::size_t extraBytes,
                   ConversionLosses& losses);

// A header for the same points as version 1.versionMinor with records of format, and what the file
// gives up by it.
struct HeaderConversion {
    LASHeader header;
    // One line per thing lost: EVLRs that a version before 1.4 can't hold, header bytes after the
    // standard fields, fields of the records that the target format lacks, a CRS that the version
    // can't announce.
    std::vector<std::string> notes;
};

// The header of header's points as version 1.versionMinor (0 to 4) with records of format. The records
// keep the bytes beyond their format's standard fields (extra bytes). Changed: version, header size
// (the version's standard size; header bytes after the standard fields are kept only when the version
// stays), offset to point data (moved with the header size, the VLRs unchanged), format and record
// length, the point counts (64-bit ones in 1.4, the legacy ones set for a legacy format and 0 for a 1.4
// format), the counts by return carried over, the global encoding bits the version defines, the EVLRs
// (none before 1.4) and the start of waveform data (0 without wave packets). Everything else is kept.
// Throws CLasException (kConvertFormatError) for a version outside 1.0 to 1.4, a format the version
// can't hold, records that can't be converted (CheckRecordConversion), more than 2^32 - 1 points before
// 1.4, and waveform data inside the file (which other offsets would point at) when the version changes.
HeaderConversion ConvertHeader(const LASHeader& header, int versionMinor, int format);

} // namespace plenmark::las
