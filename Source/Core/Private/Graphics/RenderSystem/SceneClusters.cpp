// The clustered lists of a view uploaded for the scene pass: the grid over the depth range that the local
// lights and the extracted decals reach in front of the camera, its cell headers and indices, and the
// decal records in priority order.
#include "RenderState.h"
#include "SceneLighting.h"

#include <algorithm>
#include <cstring>

namespace Quillfern::RenderSystem
{
ViewClusters UploadViewClusters(RenderState& state, const Mat4& view, const Mat4& projection, std::span<const LightRecord> lights,
                                uint32_t directional, uint32_t width, uint32_t height)
{
    ViewClusters out;
    if (state.device == nullptr)
        return out;
    const std::span<const LightRecord> local = lights.size() > directional ? lights.subspan(directional) : std::span<const LightRecord>{};
    std::vector<ClusterGrid::Sphere> spheres(state.decalSpheres.size());
    for (size_t i = 0; i < spheres.size(); ++i)
        spheres[i] = {{state.decalSpheres[i][0], state.decalSpheres[i][1], state.decalSpheres[i][2]}, state.decalSpheres[i][3]};
    const DepthRange lightRange = DepthRangeOfBoxes(view, local);
    const DepthRange decalRange = DepthRangeOfSpheres(view, spheres);
    if (!lightRange.found && !decalRange.found)
        return out;
    const float nearDepth = !lightRange.found   ? decalRange.nearDepth
                            : !decalRange.found ? lightRange.nearDepth
                                                : std::min(lightRange.nearDepth, decalRange.nearDepth);
    const float farDepth = std::max(lightRange.found ? lightRange.farDepth : decalRange.farDepth,
                                    decalRange.found ? decalRange.farDepth : lightRange.farDepth);
    ClusterGrid grid;
    ClusterGrid::Configure(grid, projection, nearDepth, farDepth);
    std::vector<ClusterGrid::Header> headers;
    std::vector<uint32_t> indices, scratch;
    ClusterGrid::AssignLights(grid, view, lightRange.found ? local : std::span<const LightRecord>{}, directional,
                              uint32_t(std::clamp(state.profile.lightsPerCluster, 1, 255)), headers, indices, scratch);
    if (!spheres.empty())
    {
        std::vector<ClusterGrid::Header> decalHeaders, merged;
        std::vector<uint32_t> decalIndices, mergedIndices;
        ClusterGrid::AssignDecals(grid, view, spheres, uint32_t(std::clamp(state.profile.decalsPerCluster, 1, 255)), decalHeaders,
                                  decalIndices);
        ClusterGrid::PackCellLists(headers, indices, decalHeaders, decalIndices, merged, mergedIndices);
        headers.swap(merged);
        indices.swap(mergedIndices);
        const RHI::UploadAllocation decals = RHI::AllocateUpload(*state.device, sizeof(GpuDecal) * state.decalKeys.size(), 16);
        if (decals.mapped != nullptr)
        {
            auto* records = static_cast<GpuDecal*>(decals.mapped);
            for (size_t i = 0; i < state.decalKeys.size(); ++i)
                std::memcpy(&records[i], state.decalRecords[uint32_t(state.decalKeys[i])].data(), sizeof(GpuDecal));
            out.decalAddress = RHI::GetBufferDeviceAddress(*state.device, decals.buffer) + decals.offset;
        }
    }
    const size_t headerBytes = headers.size() * sizeof(ClusterGrid::Header);
    const size_t indexBytes = std::max<size_t>(indices.size(), 1) * sizeof(uint32_t);
    const RHI::UploadAllocation upload = RHI::AllocateUpload(*state.device, headerBytes + indexBytes, 16);
    if (upload.mapped == nullptr)
        return {};
    auto* bytes = static_cast<uint8_t*>(upload.mapped);
    std::memcpy(bytes, headers.data(), headerBytes);
    std::memset(bytes + headerBytes, 0, indexBytes);
    std::memcpy(bytes + headerBytes, indices.data(), indices.size() * sizeof(uint32_t));
    out.address = RHI::GetBufferDeviceAddress(*state.device, upload.buffer) + upload.offset;
    if (out.address == 0)
        return {};
    out.grid = grid;
    out.localLightCount = lightRange.found ? uint32_t(local.size()) : 0;
    out.cellsPerPixel[0] = float(ClusterGrid::CellsX) / float(std::max(width, 1u));
    out.cellsPerPixel[1] = float(ClusterGrid::CellsY) / float(std::max(height, 1u));
    return out;
}
} // namespace Quillfern::RenderSystem
