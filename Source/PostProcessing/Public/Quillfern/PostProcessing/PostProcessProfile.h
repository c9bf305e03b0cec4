#pragma once
// PostProcessProfile: one set of post-processing settings (".qfpp", the JSON form of its fields), and
// PostProcessVolume: the component that places a profile in the world. Enabled volumes sit in one
// process-wide list, in the order they were enabled; the post-process pass walks it for each camera.

#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/DataAsset.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>

namespace Quillfern
{
// The profile's values in field order: type, name, default. The five toggles (colorGrading,
// whiteBalance, shadowsMidtonesHighlights, vignette, bloom) gate their groups.
#define QF_POST_PROCESS_VALUES(X)                                                                               \
    X(bool, colorGrading, false)                                                                                \
    X(float, postExposure, 0.0f)                                                                                \
    X(float, contrast, 0.0f)                                                                                    \
    X(Color, colorFilter, (Color{1, 1, 1, 1}))                                                                  \
    X(float, hueShift, 0.0f)                                                                                    \
    X(float, saturation, 0.0f)                                                                                  \
    X(bool, whiteBalance, false)                                                                                \
    X(float, temperature, 0.0f)                                                                                 \
    X(float, tint, 0.0f)                                                                                        \
    X(bool, shadowsMidtonesHighlights, false)                                                                   \
    X(Color, shadows, (Color{1, 1, 1, 1}))                                                                      \
    X(float, shadowsOffset, 0.0f)                                                                               \
    X(Color, midtones, (Color{1, 1, 1, 1}))                                                                     \
    X(float, midtonesOffset, 0.0f)                                                                              \
    X(Color, highlights, (Color{1, 1, 1, 1}))                                                                   \
    X(float, highlightsOffset, 0.0f)                                                                            \
    X(float, shadowsStart, 0.0f)                                                                                \
    X(float, shadowsEnd, 0.3f)                                                                                  \
    X(float, highlightsStart, 0.55f)                                                                            \
    X(float, highlightsEnd, 1.0f)                                                                               \
    X(bool, vignette, false)                                                                                    \
    X(Color, vignetteColor, (Color{0, 0, 0, 1}))                                                                \
    X(Vec2, vignetteCenter, (Vec2{0.5f, 0.5f}))                                                                 \
    X(float, vignetteIntensity, 0.0f)                                                                           \
    X(float, vignetteSmoothness, 0.2f)                                                                          \
    X(bool, vignetteRounded, false)                                                                             \
    X(bool, bloom, false)                                                                                       \
    X(float, bloomThreshold, 0.9f)                                                                              \
    X(float, bloomIntensity, 0.0f)                                                                              \
    X(float, bloomScatter, 0.7f)                                                                                \
    X(Color, bloomTint, (Color{1, 1, 1, 1}))                                                                    \
    X(float, bloomClamp, 65472.0f) /* the largest half float below 65504 */                                     \
    X(int32_t, bloomMaxIterations, 6)

#define QF_POST_PROCESS_DECLARE(type, name, value) type name = value;

struct PostProcessValues
{
    QF_POST_PROCESS_VALUES(QF_POST_PROCESS_DECLARE)
};

// Reflected "PostProcessProfile": base DataAsset, creatable; imports ".qfpp" files.
class PostProcessProfile : public DataAsset
{
    QF_REFLECTED(PostProcessProfile, DataAsset)
public:
    PostProcessProfile() = default;
    ~PostProcessProfile() override = default;

    // Registers the ".qfpp" importer under the owner token; false when another importer holds the type or
    // the extension.
    static bool RegisterImporter(uint64_t owner);
    PostProcessValues Values() const;
    void SetValues(const PostProcessValues& values);

    QF_POST_PROCESS_VALUES(QF_POST_PROCESS_DECLARE)
};

// Reflected "PostProcessVolume": a component contributing its profile to the cameras it reaches.
class PostProcessVolume : public Component
{
    QF_REFLECTED(PostProcessVolume, Component)
public:
    PostProcessVolume() = default;
    ~PostProcessVolume() override;

    void OnEnable() override;
    void OnDisable() override;

    bool isGlobal = true;
    Vec3 size{10, 10, 10};
    float blendDistance = 0.0f;
    float weight = 1.0f;
    float priority = 0.0f;
    Handle<PostProcessProfile> profile;
};

// The enabled volumes, in enabling order.
uint32_t GetVolumeCount();
PostProcessVolume* GetVolume(uint32_t index);
// Frees the list; a later OnEnable makes a new one.
void ClearVolumes();
} // namespace Quillfern
