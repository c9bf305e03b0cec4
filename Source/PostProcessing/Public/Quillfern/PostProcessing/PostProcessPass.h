#pragma once
// PostProcessPass: the render-pass row that blends the volumes reaching a camera and draws them: a bloom
// chain of half-float targets, then the composite of grading, white balance, tone ranges, vignette and
// bloom onto the view's colour, with the engine shader PostProcess.

#include <Quillfern/Core/RenderPass.h>
#include <Quillfern/PostProcessing/PostProcessProfile.h>

#include <array>
#include <cstdint>
#include <span>

namespace Quillfern
{
struct PassContext;

// The blended values of the volumes reaching one camera, with the position they were resolved for.
struct PostProcessSettings : PostProcessValues
{
    Vec3 cachedPosition;
    bool valid = false;
};

struct VolumeContribution
{
    float priority = 0.0f;
    float weight = 0.0f;
    const PostProcessProfile* profile = nullptr;
};

inline constexpr uint32_t MaxVolumeContributions = 16;
inline constexpr size_t ColorGradingBlockSize = 160;
inline constexpr size_t PostProcessConstantsSize = 88;
// The engine shader's fixed asset id.
inline constexpr const char* PostProcessShaderGuid = "2b91d7c4e6a30f58-8d3f5a217c94be60";

// Step modes of the pass's draws: first downsample, further downsample, upsample, composite.
enum : uint32_t
{
    PostModeFirstDownsample = 0,
    PostModeDownsample = 1,
    PostModeUpsample = 2,
    PostModeComposite = 3,
};

// Reflected "PostProcessPass": a RenderPass row at Post/Normal.
class PostProcessPass : public RenderPass
{
    QF_REFLECTED(PostProcessPass, RenderPass)
public:
    PostProcessPass();
    ~PostProcessPass() override;

    bool Cook(CookedWriter& record, CookedWriter& payload) override;
    void Record(PassContext& context) override;
    uint8_t GetSceneInputs() const override;
    void DeclarePlan(PassPlan& plan) override;

    // The blended settings at the position; reuses the last result unless forced or the position differs.
    const PostProcessSettings& ResolveFor(const Vec3& cameraPosition, bool force);
    const PostProcessSettings& Settings() const { return *settings; }

    uint64_t shader = 0;
    bool shaderLookedUp = false;
    bool shaderWarned = false;

private:
    PostProcessSettings* settings = nullptr;
};

// Blends the contributions by ascending priority (stable), starting from the defaults with every toggle off.
PostProcessValues BlendProfiles(std::span<VolumeContribution> contributions);
// The linear-RGB white-balance matrix (row major), worked out in double precision.
std::array<float, 9> WhiteBalanceMatrix(float temperature, float tint);
// A tone colour moved by its offset (positive offsets count four times).
std::array<float, 3> ApplyToneOffset(const Color& color, float offset);
// The step mode of a step of the pass's plan.
uint32_t PostProcessStepMode(uint32_t step, uint32_t stepCount);
// The 160-byte grading block of the settings.
std::array<uint8_t, ColorGradingBlockSize> BuildColorGradingBlock(const PostProcessValues& values);
// The 88-byte push constants of a draw.
std::array<uint8_t, PostProcessConstantsSize> BuildPostProcessConstants(const PostProcessValues& values, uint32_t width, uint32_t height,
                                                                        uint32_t step, uint32_t stepCount, bool gamma, uint64_t gradingAddress);
// The grading block is needed when white balance, the tone ranges or colour grading is active.
bool WhiteBalanceActive(const PostProcessValues& values);
bool ToneRangesActive(const PostProcessValues& values);
} // namespace Quillfern
