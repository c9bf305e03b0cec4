#include <Quillfern/PostProcessing/PostProcessProfile.h>

#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <algorithm>
#include <memory_resource>
#include <vector>

namespace Quillfern
{
namespace
{
Asset* CreatePostProcessProfileAsset()
{
    return static_cast<Asset*>(TypeRegistry::CreateInstance(PostProcessProfile::StaticType(), MemoryTag::Asset));
}

using PostVolumeList = std::pmr::vector<PostProcessVolume*>;
PostVolumeList* PostVolumes = nullptr; // main thread only

void PostVolumeRemove(PostProcessVolume* volume)
{
    if (PostVolumes != nullptr)
        PostVolumes->erase(std::remove(PostVolumes->begin(), PostVolumes->end(), volume), PostVolumes->end());
}
} // namespace

QF_REFLECT(PostProcessProfile)
{
    static const DeclaredAssetImporter importer(&PostProcessProfile::StaticType, &CreatePostProcessProfileAsset,
                                                "Rendering/Post Process Profile", ".qfpp", "New Post Process Profile.qfpp");
    type.Creatable();
    DeclaredAssetImporter::AttachToType(type, importer);
    QF_FIELD(colorGrading, Attr::Header("Color Grading"));
    QF_FIELD(postExposure);
    QF_FIELD(contrast, Attr::Range(-100.0f, 100.0f));
    QF_FIELD(colorFilter);
    QF_FIELD(hueShift, Attr::Range(-180.0f, 180.0f));
    QF_FIELD(saturation, Attr::Range(-100.0f, 100.0f));
    QF_FIELD(whiteBalance, Attr::Header("White Balance"));
    QF_FIELD(temperature, Attr::Range(-100.0f, 100.0f));
    QF_FIELD(tint, Attr::Range(-100.0f, 100.0f));
    QF_FIELD(shadowsMidtonesHighlights, Attr::Header("Shadows Midtones Highlights"));
    QF_FIELD(shadows);
    QF_FIELD(shadowsOffset, Attr::Range(-1.0f, 1.0f));
    QF_FIELD(midtones);
    QF_FIELD(midtonesOffset, Attr::Range(-1.0f, 1.0f));
    QF_FIELD(highlights);
    QF_FIELD(highlightsOffset, Attr::Range(-1.0f, 1.0f));
    QF_FIELD(shadowsStart);
    QF_FIELD(shadowsEnd);
    QF_FIELD(highlightsStart);
    QF_FIELD(highlightsEnd);
    QF_FIELD(vignette, Attr::Header("Vignette"));
    QF_FIELD(vignetteColor);
    QF_FIELD(vignetteCenter);
    QF_FIELD(vignetteIntensity, Attr::Range(0.0f, 1.0f));
    QF_FIELD(vignetteSmoothness, Attr::Range(0.01f, 1.0f));
    QF_FIELD(vignetteRounded);
    QF_FIELD(bloom, Attr::Header("Bloom"));
    QF_FIELD(bloomThreshold, Attr::Range(0.0f, 10.0f));
    QF_FIELD(bloomIntensity, Attr::Range(0.0f, 1.0f));
    QF_FIELD(bloomScatter, Attr::Range(0.0f, 1.0f));
    QF_FIELD(bloomTint);
    QF_FIELD(bloomClamp);
    QF_FIELD(bloomMaxIterations, Attr::Range(1.0f, 10.0f));
}

QF_REFLECT(PostProcessVolume)
{
    type.Creatable();
    QF_FIELD(isGlobal);
    QF_FIELD(size);
    QF_FIELD(blendDistance);
    QF_FIELD(weight, Attr::Range(0.0f, 1.0f));
    QF_FIELD(priority);
    QF_FIELD(profile);
}

bool PostProcessProfile::RegisterImporter(uint64_t owner) { return RegisterDeclaredImporter(StaticType(), owner); }

PostProcessValues PostProcessProfile::Values() const
{
    PostProcessValues values;
#define QF_POST_PROCESS_COPY(type, name, value) values.name = name;
    QF_POST_PROCESS_VALUES(QF_POST_PROCESS_COPY)
#undef QF_POST_PROCESS_COPY
    return values;
}

void PostProcessProfile::SetValues(const PostProcessValues& values)
{
#define QF_POST_PROCESS_SET(type, name, value) name = values.name;
    QF_POST_PROCESS_VALUES(QF_POST_PROCESS_SET)
#undef QF_POST_PROCESS_SET
}

PostProcessVolume::~PostProcessVolume() { PostVolumeRemove(this); }

void PostProcessVolume::OnEnable()
{
    if (PostVolumes == nullptr)
        PostVolumes = new PostVolumeList(Memory::GetResource(MemoryTag::Scene));
    if (std::find(PostVolumes->begin(), PostVolumes->end(), this) == PostVolumes->end())
        PostVolumes->push_back(this);
}

void PostProcessVolume::OnDisable() { PostVolumeRemove(this); }

uint32_t GetVolumeCount() { return PostVolumes != nullptr ? static_cast<uint32_t>(PostVolumes->size()) : 0u; }

PostProcessVolume* GetVolume(uint32_t index)
{
    return PostVolumes != nullptr && index < PostVolumes->size() ? (*PostVolumes)[index] : nullptr;
}

void ClearVolumes()
{
    delete PostVolumes;
    PostVolumes = nullptr;
}
} // namespace Quillfern
