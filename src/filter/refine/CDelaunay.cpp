#include "filter/refine/CDelaunay.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

namespace plenmark::filter::refine {

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using VertexBase = CGAL::Triangulation_vertex_base_with_info_2<std::uint32_t, Kernel>;
using DataStructure = CGAL::Triangulation_data_structure_2<VertexBase>;
using Triangulation = CGAL::Delaunay_triangulation_2<Kernel, DataStructure>;
using Point = Kernel::Point_2;
using FaceHandle = Triangulation::Face_handle;
using VertexHandle = Triangulation::Vertex_handle;

// The side of the Hilbert curve's square, in cells.
constexpr double kCurveSide = 65536.0;

// The position of cell (x, y) along the Hilbert curve over the square of 2^16 cells a side.
std::uint64_t HilbertIndex(std::uint32_t x, std::uint32_t y)
{
    std::uint64_t index = 0;
    for (std::uint32_t half = 1u << 15; half > 0; half >>= 1) {
        const std::uint32_t rx = (x & half) != 0 ? 1 : 0;
        const std::uint32_t ry = (y & half) != 0 ? 1 : 0;
        index += static_cast<std::uint64_t>(half) * half * ((3 * rx) ^ ry);
        // Rotates the quadrant so that the curve inside it runs the right way.
        if (ry == 0) {
            if (rx == 1) {
                x = half - 1 - (x & (half - 1));
                y = half - 1 - (y & (half - 1));
            }
            std::swap(x, y);
        }
    }
    return index;
}

std::uint32_t SmallestId(const Triangulation& triangulation, FaceHandle face)
{
    if (triangulation.is_infinite(face)) {
        return CDelaunay::kNone;
    }
    return std::min({face->vertex(0)->info(), face->vertex(1)->info(), face->vertex(2)->info()});
}

} // namespace

struct CDelaunay::Impl {
    Triangulation triangulation;
    // The vertex of each inserted id; null for ids never inserted.
    std::vector<VertexHandle> handles;
    FaceHandle hint;
};

CDelaunay::CDelaunay() : m_impl(std::make_unique<Impl>()) {}

CDelaunay::~CDelaunay() = default;

void CDelaunay::InsertSorted(std::vector<Vertex> vertices, std::uint32_t idLimit)
{
    Impl& impl = *m_impl;
    if (impl.handles.size() < idLimit) {
        impl.handles.resize(idLimit);
    }
    // The order along a Hilbert curve over the vertices' box, ties (one XY) by id: it depends on the
    // points alone, not on the order they came in, and of several at one XY the lowest id comes first, to
    // be inserted; the others are joined to it after.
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
    std::vector<std::pair<std::uint64_t, std::size_t>> keyed(vertices.size());
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        const auto qx =
            static_cast<std::uint32_t>(std::min((vertices[i].x - minX) * scaleX, kCurveSide - 1.0));
        const auto qy =
            static_cast<std::uint32_t>(std::min((vertices[i].y - minY) * scaleY, kCurveSide - 1.0));
        keyed[i] = {HilbertIndex(qx, qy), i};
    }
    std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first) {
            return a.first < b.first;
        }
        const Vertex& va = vertices[a.second];
        const Vertex& vb = vertices[b.second];
        return va.x != vb.x ? va.x < vb.x : (va.y != vb.y ? va.y < vb.y : va.id < vb.id);
    });
    std::vector<std::size_t> order;
    std::vector<std::pair<std::uint32_t, std::size_t>> repeated;
    order.reserve(vertices.size());
    for (const auto& [key, i] : keyed) {
        if (!order.empty() && vertices[order.back()].x == vertices[i].x &&
            vertices[order.back()].y == vertices[i].y) {
            repeated.emplace_back(vertices[i].id, order.back());
        } else {
            order.push_back(i);
        }
    }
    FaceHandle hint;
    for (const std::size_t i : order) {
        const std::size_t before = impl.triangulation.number_of_vertices();
        const VertexHandle vertex = impl.triangulation.insert(Point(vertices[i].x, vertices[i].y), hint);
        // At the XY of a vertex already present, that vertex stays as it is.
        if (impl.triangulation.number_of_vertices() != before) {
            vertex->info() = vertices[i].id;
        }
        impl.handles[vertices[i].id] = vertex;
        hint = vertex->face();
    }
    for (const auto& [id, first] : repeated) {
        impl.handles[id] = impl.handles[vertices[first].id];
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
    if (type == Triangulation::EDGE) {
        const FaceHandle other = face->neighbor(index);
        if (SmallestId(triangulation, other) < SmallestId(triangulation, face)) {
            face = other;
        }
    } else if (type == Triangulation::VERTEX) {
        const Triangulation::Face_circulator first = triangulation.incident_faces(face->vertex(index));
        Triangulation::Face_circulator around = first;
        do {
            if (SmallestId(triangulation, around) < SmallestId(triangulation, face)) {
                face = around;
            }
        } while (++around != first);
    }
    impl.hint = face;
    ids = {face->vertex(0)->info(), face->vertex(1)->info(), face->vertex(2)->info()};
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
}

std::size_t CDelaunay::VertexCount() const { return m_impl->triangulation.number_of_vertices(); }

} // namespace plenmark::filter::refine
