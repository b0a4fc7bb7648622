#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "filter/refine/CStorageScope.h"

namespace plenmark::filter::refine {

// A Delaunay triangulation in XY with exact predicates, whose vertices carry the caller's ids: the one
// door to the triangulation library, so that nothing else includes it. The result depends on the order of
// insertion only where four or more points are cocircular, and InsertSorted fixes that order from the
// points alone, so that the same points give the same triangulation on every thread. Not safe for
// concurrent use of one object.
class CDelaunay {
public:
    struct Vertex {
        double x = 0.0;
        double y = 0.0;
        std::uint32_t id = 0;
    };
    using Vertices = ReusedVector<Vertex>;

    CDelaunay();
    ~CDelaunay();
    CDelaunay(const CDelaunay&) = delete;
    CDelaunay& operator=(const CDelaunay&) = delete;

    // Sorts vertices along a Hilbert curve over their box, those in one cell of it by x, y and id: an
    // order that depends on the points alone, in which each is near the one before.
    static void SortAlongCurve(Vertices& vertices);

    // Inserts vertices, first sorted along a space-filling curve (for speed) in an order that depends on
    // the points alone. Every id must be below idLimit, the size of the id space. A vertex at the XY of a
    // vertex already present (or of an earlier one of vertices) adds nothing: OwnerOf then names the vertex
    // present.
    void InsertSorted(Vertices vertices, std::uint32_t idLimit);

    // The id of the vertex at the XY of the inserted id (the id itself unless it fell on another), or
    // kNone for an id never inserted.
    std::uint32_t OwnerOf(std::uint32_t id) const;

    // The ids, in increasing order, of the three vertices of a finite facet that holds (x, y); false outside
    // the convex hull or while every vertex lies on one line. On an edge or a vertex it is, of the facets
    // that touch the point, the one whose ids, sorted, come first, so that the answer depends on the
    // triangulation and the point alone. The search starts where the previous one ended: queries in order of
    // place are fast.
    bool Facet(double x, double y, std::array<std::uint32_t, 3>& ids);

    // Replaces neighbours with the ids of the vertices joined to vertex id by an edge of the
    // triangulation, in increasing order (none for a lone vertex).
    void Neighbours(std::uint32_t id, std::vector<std::uint32_t>& neighbours) const;

    // Every vertex's neighbours at once, as Neighbours gives them: those of the vertex id are
    // ids[first[id]] up to ids[first[id + 1]] (none for an id that is not a vertex's). Made in one pass
    // over the facets, in the order they are stored, rather than a walk around each vertex in turn.
    struct NeighbourLists {
        ReusedVector<std::uint32_t> first;
        ReusedVector<std::uint32_t> ids;
    };
    void AllNeighbours(NeighbourLists& lists) const;

    std::size_t VertexCount() const;

    // Which side of the circle through corners[0..2] (counterclockwise) corners[3] lies on: 1 inside, -1
    // outside, 0 on it, as a triangulation whose vertices lie in a box of width x height decides it (its
    // quick bound first), and, for comparison, by the exact predicate alone.
    static int SideOfCircle(const std::array<std::array<double, 2>, 4>& corners, double width, double height);
    static int ExactSideOfCircle(const std::array<std::array<double, 2>, 4>& corners);

    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace plenmark::filter::refine
