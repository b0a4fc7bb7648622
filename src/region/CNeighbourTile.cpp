#include "region/CNeighbourTile.h"

#include <utility>

#include "region/CellOwnership.h"

namespace plenmark::region {

CNeighbourTile::CNeighbourTile(std::vector<std::string> neighbours, double buffer)
    : m_neighbours(std::move(neighbours)), m_buffer(buffer)
{
}

model::LoadStats CNeighbourTile::Load(model::CLidarModel& model, const std::string& path,
                                      const model::GridLattice& lattice, const grid::WorkOptions& work)
{
    return LoadTile(model, path, m_neighbours, m_buffer, lattice, m_neighbourhood, work);
}

void CNeighbourTile::CheckOwnsCells(const model::CLidarModel& model) const
{
    region::CheckOwnsCells(model, m_neighbourhood);
}

void CNeighbourTile::KeepOwnCells(model::CLidarModel& model) const
{
    region::KeepOwnCells(model, m_neighbourhood);
}

} // namespace plenmark::region
