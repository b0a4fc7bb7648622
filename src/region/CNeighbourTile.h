#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "model/Pipeline.h"
#include "region/Neighbours.h"

namespace plenmark::region {

// A tile run with the points of its neighbour files within buffer around it: the pipeline's tile.
class CNeighbourTile : public model::CTile {
public:
    CNeighbourTile(std::vector<std::string> neighbours, double buffer);

    model::LoadStats Load(model::CLidarModel& model, const std::string& path,
                          const model::GridLattice& lattice, const grid::WorkOptions& work) override;
    void CheckOwnsCells(const model::CLidarModel& model) const override;
    void KeepOwnCells(model::CLidarModel& model) const override;
    std::size_t NeighbourFiles() const override { return m_neighbours.size(); }
    double Buffer() const override { return m_buffer; }
    std::size_t BufferPoints() const override { return m_neighbourhood.bufferPoints; }
    std::size_t NeighbourFilesRead() const override { return m_neighbourhood.filesRead; }

private:
    std::vector<std::string> m_neighbours;
    double m_buffer;
    TileNeighbourhood m_neighbourhood;
};

} // namespace plenmark::region
