#include <Quillfern/Audio/AudioContainers.h>
#include <Quillfern/Audio/AudioResource.h>
#include <Quillfern/Core/DataAsset.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <string>

namespace Quillfern
{
namespace
{
// Created through the type registry, which destroys importer drafts the same way.
template <typename T> Asset* AudioResourceCreateContainer()
{
    return static_cast<Asset*>(TypeRegistry::CreateInstance(T::StaticType(), MemoryTag::Asset));
}
} // namespace

QF_REFLECT(AudioResource) { type.Abstract(); }
QF_REFLECT(AudioGenerator) { type.Abstract(); }
QF_REFLECT(AudioContainer) { type.Abstract(); }

bool AudioContainer::Import(std::string_view sourcePath)
{
    // An unreadable file reads as empty text, which is not a JSON object.
    return ReadJsonText(this, GetType(), FileSystem::ReadText(sourcePath, MemoryTag::Asset));
}

bool AudioContainer::Export(std::string_view sourcePath)
{
    std::string text;
    WriteJsonText(text, this, GetType());
    return FileSystem::WriteText(sourcePath, text);
}

bool AudioContainer::RegisterImporters(uint64_t owner)
{
    bool registered = RegisterDeclaredImporter(AudioRandomContainer::StaticType(), owner);
    registered = RegisterDeclaredImporter(AudioLayeredContainer::StaticType(), owner) && registered;
    return RegisterDeclaredImporter(AudioInteractiveContainer::StaticType(), owner) && registered;
}

QF_REFLECT(AudioRandomContainerElement)
{
    type.Constructible();
    QF_FIELD(resource);
    QF_FIELD(enabled);
    QF_FIELD(volume, Attr::Range(0.0f, 1.0f));
}

QF_REFLECT(AudioRandomContainer)
{
    static const DeclaredAssetImporter importer(&AudioRandomContainer::StaticType,
                                                &AudioResourceCreateContainer<AudioRandomContainer>,
                                                "Audio/Audio Random Container", ".randomcontainer",
                                                "New Audio Random Container.randomcontainer");
    type.Creatable();
    DeclaredAssetImporter::AttachToType(type, importer);
    QF_FIELD(volume, Attr::Range(0.0f, 1.0f));
    QF_FIELD(volumeRandomizationRange);
    QF_FIELD(pitch, Attr::Range(-1902.0f, 1902.0f));
    QF_FIELD(pitchRandomizationRange);
    QF_FIELD(elements);
    QF_FIELD(triggerMode);
    QF_FIELD(playbackMode);
    QF_FIELD(avoidRepeatingLast);
    QF_FIELD(automaticTriggerMode);
    QF_FIELD(automaticTriggerTime);
    QF_FIELD(automaticTriggerTimeRandomizationRange);
    QF_FIELD(loopMode);
    QF_FIELD(loopCount);
    QF_FIELD(loopCountRandomizationRange);
}

QF_REFLECT(AudioLayeredContainerLayer)
{
    type.Constructible();
    QF_FIELD(resource);
    QF_FIELD(volume, Attr::Range(0.0f, 1.0f));
}

QF_REFLECT(AudioLayeredContainer)
{
    static const DeclaredAssetImporter importer(&AudioLayeredContainer::StaticType,
                                                &AudioResourceCreateContainer<AudioLayeredContainer>,
                                                "Audio/Audio Layered Container", ".layeredcontainer",
                                                "New Audio Layered Container.layeredcontainer");
    type.Creatable();
    DeclaredAssetImporter::AttachToType(type, importer);
    QF_FIELD(layers);
}

QF_REFLECT(AudioInteractiveContainerClip)
{
    type.Constructible();
    QF_FIELD(name);
    QF_FIELD(resource);
    QF_FIELD(loop);
    QF_FIELD(beatsPerMinute);
    QF_FIELD(beatsPerBar);
    QF_FIELD(autoAdvance);
    QF_FIELD(nextClip);
}

QF_REFLECT(AudioInteractiveContainerTransition)
{
    type.Constructible();
    QF_FIELD(fromClip);
    QF_FIELD(toClip);
    QF_FIELD(fromTime);
    QF_FIELD(toTime);
    QF_FIELD(fade);
    QF_FIELD(fadeBeats);
    QF_FIELD(fillerClip);
    QF_FIELD(holdPrevious);
}

QF_REFLECT(AudioInteractiveContainer)
{
    static const DeclaredAssetImporter importer(&AudioInteractiveContainer::StaticType,
                                                &AudioResourceCreateContainer<AudioInteractiveContainer>,
                                                "Audio/Audio Interactive Container", ".interactivecontainer",
                                                "New Audio Interactive Container.interactivecontainer");
    type.Creatable();
    DeclaredAssetImporter::AttachToType(type, importer);
    QF_FIELD(beatsPerMinute);
    QF_FIELD(beatsPerBar);
    QF_FIELD(initialClip);
    QF_FIELD(clips);
    QF_FIELD(transitions);
}
} // namespace Quillfern
