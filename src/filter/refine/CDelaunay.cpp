#include "filter/refine/CDelaunay.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <iterator>
#include <limits>
#include <new>
#include <utility>

#include "filter/refine/CStorageScope.h"

// Every container of the triangulation library in this file, the one that includes it, takes its memory
// through the storage scope: its blocks, which grow by a fixed step, in their exact sizes, as the next
// triangulation asks for the same ones.
#define CGAL_ALLOCATOR(T) plenmark::filter::refine::ExactReusingAllocator<T>

#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

namespace plenmark::filter::refine {

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;

// The kernel with the side of a circle decided first against one error bound for all the points of a
// triangulation, from their box, rather than one per call from the four points: the same bound as the
// kernel's filter, which it never undercuts, as the differences of any four points are at most the box's
// sides. Where it can't decide, the kernel's exact predicate does; so the answer is always the exact one.
struct Traits : Kernel {
    // Where the bound lives, widened as the box grows; infinite (no decision) until there is a box.
    const double* bound = nullptr;

    struct Side_of_oriented_circle_2 {
        const double* bound;

        CGAL::Oriented_side operator()(const Point_2& p, const Point_2& q, const Point_2& r,
                                       const Point_2& t) const
        {
            // The kernel filter's determinant, to the operation.
            const double qpx = q.x() - p.x();
            const double qpy = q.y() - p.y();
            const double rpx = r.x() - p.x();
            const double rpy = r.y() - p.y();
            const double tpx = t.x() - p.x();
            const double tpy = t.y() - p.y();
            const double tqx = t.x() - q.x();
            const double tqy = t.y() - q.y();
            const double rqx = r.x() - q.x();
            const double rqy = r.y() - q.y();
            const double det = CGAL::determinant(qpx * tpy - qpy * tpx, tpx * tqx + tpy * tqy,
                                                 qpx * rpy - qpy * rpx, rpx * rqx + rpy * rqy);
            if (det > *bound) {
                return CGAL::ON_POSITIVE_SIDE;
            }
            if (det < -*bound) {
                return CGAL::ON_NEGATIVE_SIDE;
            }
            return Kernel().side_of_oriented_circle_2_object()(p, q, r, t);
        }
    };

    Side_of_oriented_circle_2 side_of_oriented_circle_2_object() const { return {bound}; }
};

// The error bound of the kernel's filter for the side of a circle, for differences up to the box's sides;
// infinite for a box of a size outside the range where the filter's rounding analysis holds.
double CircleBound(double width, double height)
{
    const double low = std::min(width, height);
    const double high = std::max(width, height);
    if (!(low >= 1e-30 && high <= 1e30)) {
        return std::numeric_limits<double>::infinity();
    }
    // Widened a little more, against the rounding of this product and of the determinant's tiniest terms.
    return 8.8878565762001373e-15 * low * high * (high * high) * (1.0 + 1e-9) + 1e-300;
}

using VertexBase = CGAL::Triangulation_vertex_base_with_info_2<std::uint32_t, Kernel>;
using DataStructure = CGAL::Triangulation_data_structure_2<VertexBase>;
using Triangulation = CGAL::Delaunay_triangulation_2<Traits, DataStructure>;
using Point = Kernel::Point_2;
using FaceHandle = Triangulation::Face_handle;
using VertexHandle = Triangulation::Vertex_handle;

// The side of the Hilbert curve's square, in cells.
constexpr double kCurveSide = 65536.0;

// One step of the Hilbert curve's descent, four levels at a time: for the curve's orientation in a
// square (whether the axes are swapped, bit 0, and both mirrored, bit 1) and the next four bits of x and
// y, the curve's next eight bits of index (low byte) and the orientation in the square reached (above).
// Each level reads the quadrant in the square's orientation; the lower half turns the square after.
constexpr std::array<std::array<std::uint16_t, 256>, 4> MakeHilbertSteps()
{
    std::array<std::array<std::uint16_t, 256>, 4> steps{};
    for (std::uint32_t orientation = 0; orientation < 4; ++orientation) {
        for (std::uint32_t bits = 0; bits < 256; ++bits) {
            std::uint32_t swapped = orientation & 1u;
            std::uint32_t mirrored = orientation >> 1;
            std::uint32_t index = 0;
            for (int level = 3; level >= 0; --level) {
                const std::uint32_t bx = (bits >> (4 + level)) & 1u;
                const std::uint32_t by = (bits >> level) & 1u;
                const std::uint32_t rx = (swapped != 0 ? by : bx) ^ mirrored;
                const std::uint32_t ry = (swapped != 0 ? bx : by) ^ mirrored;
                index = index * 4 + ((3 * rx) ^ ry);
                if (ry == 0) {
                    swapped ^= 1u;
                    mirrored ^= rx;
                }
            }
            steps[orientation][bits] = static_cast<std::uint16_t>(index | ((swapped | (mirrored << 1)) << 8));
        }
    }
    return steps;
}

constexpr std::array<std::array<std::uint16_t, 256>, 4> kHilbertSteps = MakeHilbertSteps();

// The position of cell (x, y) along the Hilbert curve over the square of 2^16 cells a side.
std::uint32_t HilbertIndex(std::uint32_t x, std::uint32_t y)
{
    std::uint32_t index = 0;
    std::uint32_t orientation = 0;
    for (int shift = 12; shift >= 0; shift -= 4) {
        const std::uint32_t step =
            kHilbertSteps[orientation][(((x >> shift) & 15u) << 4) | ((y >> shift) & 15u)];
        index = (index << 8) | (step & 0xFFu);
        orientation = step >> 8;
    }
    return index;
}

Traits MakeTraits(const double& bound)
{
    Traits traits;
    traits.bound = &bound;
    return traits;
}

// A facet's vertex ids in increasing order; all kNone for an infinite facet, which so comes last.
std::array<std::uint32_t, 3> SortedIds(const Triangulation& triangulation, FaceHandle face)
{
    if (triangulation.is_infinite(face)) {
        return {CDelaunay::kNone, CDelaunay::kNone, CDelaunay::kNone};
    }
    std::array<std::uint32_t, 3> ids = {face->vertex(0)->info(), face->vertex(1)->info(),
                                        face->vertex(2)->info()};
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

struct CDelaunay::Impl {
    // The box of every vertex inserted and the circle test's bound for it, before the triangulation that
    // reads it.
    double minX = std::numeric_limits<double>::infinity();
    double minY = std::numeric_limits<double>::infinity();
    double maxX = -std::numeric_limits<double>::infinity();
    double maxY = -std::numeric_limits<double>::infinity();
    double circleBound = std::numeric_limits<double>::infinity();
    Triangulation triangulation{MakeTraits(circleBound)};
    // The vertex of each inserted id; null for ids never inserted.
    ReusedVector<VertexHandle> handles;
    FaceHandle hint;
};

CDelaunay::CDelaunay() : m_impl(std::make_unique<Impl>()) {}

CDelaunay::~CDelaunay() = default;

void CDelaunay::SortAlongCurve(Vertices& vertices)
{
    double minX = std::numeric_limits<double>::infinity();
    double minY = minX;
    double maxX = -minX;
    double maxY = -minX;
    for (const Vertex& vertex : vertices) {
        minX = std::min(minX, vertex.x);
        maxX = std::max(maxX, vertex.x);
        minY = std::min(minY, vertex.y);
        maxY = std::max(maxY, vertex.y);
    }
    const double scaleX = maxX > minX ? kCurveSide / (maxX - minX) : 0.0;
    const double scaleY = maxY > minY ? kCurveSide / (maxY - minY) : 0.0;
    const std::size_t count = vertices.size();
    ReusedVector<std::pair<std::uint32_t, std::uint32_t>> keyed(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto qx =
            static_cast<std::uint32_t>(std::min((vertices[i].x - minX) * scaleX, kCurveSide - 1.0));
        const auto qy =
            static_cast<std::uint32_t>(std::min((vertices[i].y - minY) * scaleY, kCurveSide - 1.0));
        keyed[i] = {HilbertIndex(qx, qy), static_cast<std::uint32_t>(i)};
    }
    // The curve's index fits 32 bits: a radix sort by it, a byte a pass, then the rare runs of one index
    // by XY and id. The order is the same as one sort by the whole key would give, as no two vertices
    // tie on all of it.
    ReusedVector<std::pair<std::uint32_t, std::uint32_t>> spare(count);
    for (int shift = 0; shift < 32; shift += 8) {
        std::array<std::size_t, 257> first{};
        for (const auto& entry : keyed) {
            ++first[((entry.first >> shift) & 0xFFu) + 1];
        }
        if (std::find(first.begin() + 1, first.end(), count) != first.end()) {
            continue;
        }
        for (std::size_t digit = 0; digit < 256; ++digit) {
            first[digit + 1] += first[digit];
        }
        for (const auto& entry : keyed) {
            spare[first[(entry.first >> shift) & 0xFFu]++] = entry;
        }
        keyed.swap(spare);
    }
    const auto byPlace = [&](const auto& a, const auto& b) {
        const Vertex& va = vertices[a.second];
        const Vertex& vb = vertices[b.second];
        return va.x != vb.x ? va.x < vb.x : (va.y != vb.y ? va.y < vb.y : va.id < vb.id);
    };
    for (std::size_t begin = 0; begin < count;) {
        std::size_t end = begin + 1;
        while (end < count && keyed[end].first == keyed[begin].first) {
            ++end;
        }
        if (end - begin > 1) {
            std::sort(keyed.begin() + static_cast<std::ptrdiff_t>(begin),
                      keyed.begin() + static_cast<std::ptrdiff_t>(end), byPlace);
        }
        begin = end;
    }
    // In place, cycle by cycle, rather than into a copy: keyed[i] marks position i done by naming it.
    for (std::size_t i = 0; i < count; ++i) {
        if (keyed[i].second == i) {
            continue;
        }
        const Vertex first = vertices[i];
        std::size_t to = i;
        for (;;) {
            const std::size_t from = keyed[to].second;
            keyed[to].second = static_cast<std::uint32_t>(to);
            if (from == i) {
                vertices[to] = first;
                break;
            }
            vertices[to] = vertices[from];
            to = from;
        }
    }
}

void CDelaunay::InsertSorted(Vertices vertices, std::uint32_t idLimit)
{
    Impl& impl = *m_impl;
    if (impl.handles.size() < idLimit) {
        impl.handles.resize(idLimit);
    }
    // Of several vertices at one XY the lowest id comes first, to be inserted; the others are joined to
    // it after.
    SortAlongCurve(vertices);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> repeated;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        if (kept > 0 && vertices[kept - 1].x == vertices[i].x && vertices[kept - 1].y == vertices[i].y) {
            repeated.emplace_back(vertices[i].id, vertices[kept - 1].id);
        } else {
            vertices[kept++] = vertices[i];
        }
    }
    vertices.resize(kept);
    // Every circle test of this insertion is of four vertices in the box.
    for (const Vertex& v : vertices) {
        impl.minX = std::min(impl.minX, v.x);
        impl.maxX = std::max(impl.maxX, v.x);
        impl.minY = std::min(impl.minY, v.y);
        impl.maxY = std::max(impl.maxY, v.y);
    }
    if (!vertices.empty()) {
        impl.circleBound = CircleBound(impl.maxX - impl.minX, impl.maxY - impl.minY);
    }
    FaceHandle hint;
    for (const Vertex& v : vertices) {
        const std::size_t before = impl.triangulation.number_of_vertices();
        const VertexHandle vertex = impl.triangulation.insert(Point(v.x, v.y), hint);
        // At the XY of a vertex already present, that vertex stays as it is.
        if (impl.triangulation.number_of_vertices() != before) {
            vertex->info() = v.id;
        }
        impl.handles[v.id] = vertex;
        hint = vertex->face();
    }
    for (const auto& [id, first] : repeated) {
        impl.handles[id] = impl.handles[first];
    }
    impl.hint = FaceHandle();
}

std::uint32_t CDelaunay::OwnerOf(std::uint32_t id) const
{
    const Impl& impl = *m_impl;
    if (id >= impl.handles.size() || impl.handles[id] == VertexHandle()) {
        return kNone;
    }
    return impl.handles[id]->info();
}

bool CDelaunay::Facet(double x, double y, std::array<std::uint32_t, 3>& ids)
{
    Impl& impl = *m_impl;
    const Triangulation& triangulation = impl.triangulation;
    if (triangulation.dimension() < 2) {
        return false;
    }
    Triangulation::Locate_type type;
    int index = 0;
    FaceHandle face = triangulation.locate(Point(x, y), type, index, impl.hint);
    if (type == Triangulation::OUTSIDE_CONVEX_HULL || type == Triangulation::OUTSIDE_AFFINE_HULL) {
        return false;
    }
    // Of the facets that touch the point, the one whose sorted ids come first: two facets never share
    // all three, so the choice depends on the triangulation alone, not on where the search ended.
    if (type == Triangulation::EDGE) {
        const FaceHandle other = face->neighbor(index);
        if (SortedIds(triangulation, other) < SortedIds(triangulation, face)) {
            face = other;
        }
    } else if (type == Triangulation::VERTEX) {
        const Triangulation::Face_circulator first = triangulation.incident_faces(face->vertex(index));
        Triangulation::Face_circulator around = first;
        std::array<std::uint32_t, 3> best = SortedIds(triangulation, face);
        do {
            const std::array<std::uint32_t, 3> ids = SortedIds(triangulation, around);
            if (ids < best) {
                best = ids;
                face = around;
            }
        } while (++around != first);
    }
    impl.hint = face;
    // In increasing order: the corners' order depends on the history, and the plane's rounding on it.
    ids = SortedIds(triangulation, face);
    return true;
}

void CDelaunay::Neighbours(std::uint32_t id, std::vector<std::uint32_t>& neighbours) const
{
    const Impl& impl = *m_impl;
    neighbours.clear();
    const VertexHandle vertex = impl.handles[id];
    if (impl.triangulation.dimension() < 1) {
        return;
    }
    const Triangulation::Vertex_circulator first = impl.triangulation.incident_vertices(vertex);
    Triangulation::Vertex_circulator around = first;
    do {
        if (!impl.triangulation.is_infinite(around)) {
            neighbours.push_back(around->info());
        }
    } while (++around != first);
    // Where the loop starts depends on the order of insertion; sums over the neighbours must not.
    std::sort(neighbours.begin(), neighbours.end());
}

void CDelaunay::AllNeighbours(NeighbourLists& lists) const
{
    const Impl& impl = *m_impl;
    const Triangulation& triangulation = impl.triangulation;
    const std::size_t idLimit = impl.handles.size();
    lists.first.assign(idLimit + 1, 0);
    lists.ids.clear();
    if (triangulation.dimension() < 2) {
        std::vector<std::uint32_t> neighbours;
        for (const VertexHandle vertex : triangulation.finite_vertex_handles()) {
            Neighbours(vertex->info(), neighbours);
            lists.first[vertex->info() + 1] = static_cast<std::uint32_t>(neighbours.size());
        }
        for (std::size_t id = 0; id < idLimit; ++id) {
            lists.first[id + 1] += lists.first[id];
        }
        lists.ids.resize(lists.first[idLimit]);
        for (const VertexHandle vertex : triangulation.finite_vertex_handles()) {
            Neighbours(vertex->info(), neighbours);
            std::copy(neighbours.begin(), neighbours.end(), lists.ids.begin() + lists.first[vertex->info()]);
        }
        return;
    }
    // Each edge is the edge from a to b, counterclockwise, of the facet left of it, and from b to a of
    // the one on its right: taken in every facet (the infinite ones included) as b among a's
    // neighbours, each edge comes once to each of its ends.
    const VertexHandle infinite = triangulation.infinite_vertex();
    const auto forEachEdge = [&](const auto& take) {
        for (const FaceHandle face : triangulation.all_face_handles()) {
            for (int i = 0; i < 3; ++i) {
                const VertexHandle from = face->vertex(Triangulation::ccw(i));
                const VertexHandle to = face->vertex(Triangulation::cw(i));
                if (from != infinite && to != infinite) {
                    take(from->info(), to->info());
                }
            }
        }
    };
    forEachEdge([&](std::uint32_t from, std::uint32_t) { ++lists.first[from + 1]; });
    for (std::size_t id = 0; id < idLimit; ++id) {
        lists.first[id + 1] += lists.first[id];
    }
    lists.ids.resize(lists.first[idLimit]);
    // Each list filled from its start, first[id] its end meanwhile, then moved back.
    forEachEdge([&](std::uint32_t from, std::uint32_t to) { lists.ids[lists.first[from]++] = to; });
    for (std::size_t id = idLimit; id > 0; --id) {
        lists.first[id] = lists.first[id - 1];
    }
    lists.first[0] = 0;
    // Some six a vertex: an insertion sort.
    for (std::size_t id = 0; id < idLimit; ++id) {
        std::uint32_t* const begin = lists.ids.data() + lists.first[id];
        std::uint32_t* const end = lists.ids.data() + lists.first[id + 1];
        for (std::uint32_t* next = begin; next != end; ++next) {
            const std::uint32_t value = *next;
            std::uint32_t* place = next;
            for (; place != begin && *(place - 1) > value; --place) {
                *place = *(place - 1);
            }
            *place = value;
        }
    }
}

int CDelaunay::SideOfCircle(const std::array<std::array<double, 2>, 4>& corners, double width, double height)
{
    const double bound = CircleBound(width, height);
    const Traits::Side_of_oriented_circle_2 side{&bound};
    return static_cast<int>(side(Point(corners[0][0], corners[0][1]), Point(corners[1][0], corners[1][1]),
                                 Point(corners[2][0], corners[2][1]), Point(corners[3][0], corners[3][1])));
}

int CDelaunay::ExactSideOfCircle(const std::array<std::array<double, 2>, 4>& corners)
{
    return static_cast<int>(Kernel().side_of_oriented_circle_2_object()(
        Point(corners[0][0], corners[0][1]), Point(corners[1][0], corners[1][1]),
        Point(corners[2][0], corners[2][1]), Point(corners[3][0], corners[3][1])));
}

std::size_t CDelaunay::VertexCount() const { return m_impl->triangulation.number_of_vertices(); }

} // namespace plenmark::filter::refine
