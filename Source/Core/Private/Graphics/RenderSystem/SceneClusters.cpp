// The clustered light lists of a view uploaded for the scene pass: the grid over the depth range the
// local lights reach in front of the camera, its cell headers and light indices.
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
    if (state.device == nullptr || lights.size() <= directional)
        return out;
    const std::span<const LightRecord> local = lights.subspan(directional);
    const DepthRange range = DepthRangeOfBoxes(view, local);
    if (!range.found)
        return out;
    ClusterGrid grid;
    ClusterGrid::Configure(grid, projection, range.nearDepth, range.farDepth);
    std::vector<ClusterGrid::Header> headers;
    std::vector<uint32_t> indices, scratch;
    ClusterGrid::AssignLights(grid, view, local, directional, uint32_t(std::clamp(state.profile.lightsPerCluster, 1, 255)), headers,
                              indices, scratch);
    const size_t headerBytes = headers.size() * sizeof(ClusterGrid::Header);
    const size_t indexBytes = std::max<size_t>(indices.size(), 1) * sizeof(uint32_t);
    const RHI::UploadAllocation upload = RHI::AllocateUpload(*state.device, headerBytes + indexBytes, 16);
    if (upload.mapped == nullptr)
        return out;
    auto* bytes = static_cast<uint8_t*>(upload.mapped);
    std::memcpy(bytes, headers.data(), headerBytes);
    std::memset(bytes + headerBytes, 0, indexBytes);
    std::memcpy(bytes + headerBytes, indices.data(), indices.size() * sizeof(uint32_t));
    out.address = RHI::GetBufferDeviceAddress(*state.device, upload.buffer) + upload.offset;
    if (out.address == 0)
        return out;
    out.grid = grid;
    out.localLightCount = uint32_t(local.size());
    out.cellsPerPixel[0] = float(ClusterGrid::CellsX) / float(std::max(width, 1u));
    out.cellsPerPixel[1] = float(ClusterGrid::CellsY) / float(std::max(height, 1u));
    return out;
}
} // namespace Quillfern::RenderSystem
