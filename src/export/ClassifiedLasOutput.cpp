#include "export/ClassifiedLasOutput.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "grid/ParallelFor.h"
#include "las/CLasException.h"
#include "las/CLasFile.h"
#include "las/Copc.h"
#include "las/LASPoints.h"
#include "las/LasCrs.h"

namespace plenmark::output {

namespace {

// The global encoding bit of a CRS given as WKT, which LAS 1.4 asks of formats 6 to 10.
constexpr std::uint16_t kWktEncodingBit = 0x0010;

// Puts a header in place for one write and the cloud's own back afterwards, also when the write throws.
class CHeaderSwap {
public:
    CHeaderSwap(las::CLasFile& cloud, const las::LASHeader& header)
        : m_cloud(cloud), m_own(*cloud.GetHeader())
    {
        m_cloud.SetHeader(header);
    }
    ~CHeaderSwap() { m_cloud.SetHeader(m_own); }
    CHeaderSwap(const CHeaderSwap&) = delete;
    CHeaderSwap& operator=(const CHeaderSwap&) = delete;

private:
    las::CLasFile& m_cloud;
    const las::LASHeader m_own;
};

// Records first .. first + count - 1 of the cloud's point list, converted from format from to the
// header's format, into out; losses are added up. A record that can't be converted throws, naming it.
void ConvertRecords(const las::CLasFile& cloud, int from, const las::LASHeader& to, std::size_t first,
                    std::size_t count, std::uint8_t* out, las::ConversionLosses& losses)
{
    const std::size_t formatLength = static_cast<std::size_t>(las::FormatRecordLength(from));
    const std::size_t extraBytes = to.pointDataRecordLength - las::FormatRecordLength(to.pointDataFormatId);
    std::vector<std::uint8_t> record(formatLength + extraBytes, 0);
    const std::vector<las::LASPoint*>& points = cloud.GetPointList();
    for (std::size_t i = first; i < first + count; ++i, out += to.pointDataRecordLength) {
        const las::LASPoint* point = points[i];
        if (point == nullptr) {
            throw las::CLasException(las::kWritePointError,
                                     "entry " + las::Digits(i + 1) + " of the point list holds no point");
        }
        std::memcpy(record.data(), point->GetRecordBytes(), formatLength);
        const std::uint8_t* extra = cloud.GetExtraBytesOf(point);
        const std::size_t kept = extra != nullptr ? std::min(extraBytes, cloud.GetExtraBytesPerPoint()) : 0;
        std::fill(record.begin() + static_cast<std::ptrdiff_t>(formatLength), record.end(), 0);
        if (kept != 0) {
            std::memcpy(record.data() + formatLength, extra, kept);
        }
        try {
            las::ConvertRecord(record.data(), from, out, to.pointDataFormatId, extraBytes, losses);
        } catch (const las::CLasException& error) {
            throw las::CLasException(las::kConvertFormatError,
                                     "point " + las::Digits(i + 1) + ": " + error.GetContext());
        }
    }
}

// The losses of converting every point, summed over the threads' ranges (sums, so in any order); throws
// for the first point that can't be converted, the lowest range's first.
las::ConversionLosses ScanLosses(const las::CLasFile& cloud, int from, const las::LASHeader& to,
                                 std::size_t count, int threads)
{
    std::mutex mutex;
    las::ConversionLosses total;
    grid::ParallelFor(threads, count, [&](std::size_t begin, std::size_t end) {
        constexpr std::size_t kBlock = 4096;
        std::vector<std::uint8_t> scratch(kBlock * to.pointDataRecordLength);
        las::ConversionLosses losses;
        for (std::size_t at = begin; at < end; at += kBlock) {
            ConvertRecords(cloud, from, to, at, std::min(kBlock, end - at), scratch.data(), losses);
        }
        const std::lock_guard<std::mutex> lock(mutex);
        total.Merge(losses);
    });
    return total;
}

} // namespace

bool WriteClassifiedLas(las::CLasFile& cloud, const std::string& path, const grid::Progress& progress)
{
    if (cloud.GetHeader() == nullptr || cloud.GetPointList().empty()) {
        return false;
    }
    cloud.Write(path, progress);
    return true;
}

LasForm FormForPath(const std::string& path, const las::LASHeader& header, LasForm form)
{
    // The 1.4 format with the fields of each legacy one without wave packets.
    constexpr int kCopcFormatOf[] = {6, 6, 7, 7};
    const int format = form.pointFormat.value_or(header.pointDataFormatId);
    if (las::IsCopcPath(path) && !form.pointFormat && format >= 0 && format <= 3) {
        form.pointFormat = kCopcFormatOf[format];
        form.versionMinor = 4;
    }
    return form;
}

LasFormPlan PlanLasForm(const las::LASHeader& header, const LasForm& form)
{
    LasFormPlan plan;
    const int minor = form.versionMinor.value_or(header.versionMinor);
    const int format = form.pointFormat.value_or(header.pointDataFormatId);
    if (!form.Any() ||
        (header.versionMajor == 1 && minor == header.versionMinor && format == header.pointDataFormatId)) {
        plan.conversion.header = header;
        return plan;
    }
    plan.changed = true;
    plan.conversion = las::ConvertHeader(header, minor, format);
    return plan;
}

std::vector<std::string> WriteClassifiedLas(las::CLasFile& cloud, const std::string& path,
                                            const LasForm& asked, int threads, const grid::Progress& progress)
{
    const las::LASHeader* own = cloud.GetHeader();
    if (own == nullptr || cloud.GetPointList().empty()) {
        WriteClassifiedLas(cloud, path, progress);
        return {};
    }
    const LasForm form = FormForPath(path, *own, asked);
    const LasFormPlan plan = PlanLasForm(*own, form);
    if (!plan.changed) {
        cloud.Write(path, progress);
        return {};
    }
    const las::LASHeader& header = plan.conversion.header;
    const int from = own->pointDataFormatId;
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(las::PointCount(*own), cloud.GetPointList().size()));
    // Every record is converted once before the file is begun: a refusal then leaves no file behind,
    // and the losses are known whether the writer makes the records once or twice.
    const las::ConversionLosses losses = ScanLosses(cloud, from, header, count, threads);

    std::vector<std::string> notes = plan.conversion.notes;
    const las::CrsInfo crs = las::ReadCrs(cloud);
    if (header.pointDataFormatId >= las::kFirstLas14PointFormat && crs.kind == las::CrsInfo::Kind::GeoKeys &&
        (header.globalEncoding & kWktEncodingBit) == 0) {
        notes.push_back("the CRS stays in GeoTIFF keys, which LAS 1.4 allows only with point formats 0 to 5: "
                        "readers may not find it");
    }
    for (const std::string& line : losses.Describe()) {
        notes.push_back(line);
    }

    // As many records as the point list holds, should it hold fewer than the header counts.
    las::LASHeader target = header;
    las::SetPointCount(target, count);
    const CHeaderSwap swap(cloud, target);
    cloud.WriteRecords(
        path,
        [&](std::size_t first, std::size_t records, std::uint8_t* out, int sourceThreads) {
            grid::ParallelFor(sourceThreads, records, [&](std::size_t begin, std::size_t end) {
                las::ConversionLosses ignored;
                ConvertRecords(cloud, from, header, first + begin, end - begin,
                               out + begin * header.pointDataRecordLength, ignored);
            });
        },
        progress);
    return notes;
}

} // namespace plenmark::output
