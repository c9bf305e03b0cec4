// Containers and concurrency as data: their defaults, a new element's or transition's defaults, Export
// then Import, partial and refused sources, and the concurrency importer.
#include <Quillfern/Audio/AudioAssets.h>
#include <Quillfern/Audio/AudioContainers.h>

#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/Core/DataAsset.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <unistd.h>

namespace Quillfern
{
namespace
{
std::filesystem::path ContainerTestFile(const char* name)
{
    const auto folder = std::filesystem::temp_directory_path() / ("qf-audio-containers-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    return folder / name;
}

template <typename T> T* NewAsset()
{
    return static_cast<T*>(TypeRegistry::CreateInstance(T::StaticType(), MemoryTag::Asset));
}

// Grows the named vector field by one through reflection, as an editor or the reader does.
void* GrowField(Object* object, const char* field)
{
    for (uint32_t i = 0; i < object->GetType()->FieldCount; ++i)
    {
        const FieldInfo& info = object->GetType()->Fields[i];
        if (std::string(info.Name) != field || info.ElementOps == nullptr)
            continue;
        void* vector = info.AddressOf(object);
        const uint64_t count = info.ElementOps->Count(vector);
        info.ElementOps->Resize(vector, count + 1);
        return info.ElementOps->At(vector, count);
    }
    return nullptr;
}

TEST(AudioContainers, ANewRandomContainerSurvivesExportAndImportWithItsDefaults)
{
    TypeRegistry::Start();
    auto* written = NewAsset<AudioRandomContainer>();
    ASSERT_NE(written, nullptr);
    const auto path = ContainerTestFile("New.randomcontainer").string();
    ASSERT_TRUE(written->Export(path));

    // Read into an asset whose fields all differ from the defaults: every one must come back.
    auto* read = NewAsset<AudioRandomContainer>();
    read->volume = 0.5f;
    read->volumeRandomizationRange = {-3, -1};
    read->pitch = 100;
    read->pitchRandomizationRange = {1, 2};
    read->triggerMode = AudioRandomContainerTriggerMode::Automatic;
    read->playbackMode = AudioRandomContainerPlaybackMode::Random;
    read->avoidRepeatingLast = 3;
    read->automaticTriggerMode = AudioRandomContainerAutomaticTriggerMode::Offset;
    read->automaticTriggerTime = 4;
    read->automaticTriggerTimeRandomizationRange = {1, 1};
    read->loopMode = AudioRandomContainerLoopMode::Cycles;
    read->loopCount = 7;
    read->loopCountRandomizationRange = {1, 2};
    read->elements.emplace_back();
    ASSERT_TRUE(read->Import(path));
    EXPECT_EQ(read->volume, 1.0f);
    EXPECT_EQ(read->volumeRandomizationRange, (Vec2{0, 0}));
    EXPECT_EQ(read->pitch, 0.0f);
    EXPECT_EQ(read->pitchRandomizationRange, (Vec2{0, 0}));
    EXPECT_TRUE(read->elements.empty());
    EXPECT_EQ(read->triggerMode, AudioRandomContainerTriggerMode::Manual);
    EXPECT_EQ(read->playbackMode, AudioRandomContainerPlaybackMode::Shuffle);
    EXPECT_EQ(read->avoidRepeatingLast, 1);
    EXPECT_EQ(read->automaticTriggerMode, AudioRandomContainerAutomaticTriggerMode::Pulse);
    EXPECT_EQ(read->automaticTriggerTime, 1.0f);
    EXPECT_EQ(read->automaticTriggerTimeRandomizationRange, (Vec2{0, 0}));
    EXPECT_EQ(read->loopMode, AudioRandomContainerLoopMode::Infinite);
    EXPECT_EQ(read->loopCount, 1);
    EXPECT_EQ(read->loopCountRandomizationRange, (Vec2I{0, 0}));
    TypeRegistry::DestroyInstance(written);
    TypeRegistry::DestroyInstance(read);
}

TEST(AudioContainers, GrownElementsLayersClipsAndTransitionsTakeTheirDefaults)
{
    TypeRegistry::Start();
    auto* random = NewAsset<AudioRandomContainer>();
    auto* element = static_cast<AudioRandomContainerElement*>(GrowField(random, "elements"));
    ASSERT_NE(element, nullptr);
    EXPECT_TRUE(element->enabled);
    EXPECT_EQ(element->volume, 1.0f);
    EXPECT_EQ(element->resource.Value, 0u);

    auto* layered = NewAsset<AudioLayeredContainer>();
    auto* layer = static_cast<AudioLayeredContainerLayer*>(GrowField(layered, "layers"));
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->volume, 1.0f);

    auto* interactive = NewAsset<AudioInteractiveContainer>();
    EXPECT_EQ(interactive->beatsPerMinute, 120.0f);
    EXPECT_EQ(interactive->beatsPerBar, 4);
    auto* clip = static_cast<AudioInteractiveContainerClip*>(GrowField(interactive, "clips"));
    ASSERT_NE(clip, nullptr);
    EXPECT_TRUE(clip->name.empty());
    EXPECT_FALSE(clip->loop);
    EXPECT_EQ(clip->beatsPerMinute, 0.0f);
    EXPECT_EQ(clip->beatsPerBar, 0);
    EXPECT_EQ(clip->autoAdvance, AudioInteractiveAutoAdvanceMode::Disabled);
    auto* transition = static_cast<AudioInteractiveContainerTransition*>(GrowField(interactive, "transitions"));
    ASSERT_NE(transition, nullptr);
    EXPECT_EQ(transition->fromTime, AudioInteractiveTransitionFromTime::NextBeat);
    EXPECT_EQ(transition->toTime, AudioInteractiveTransitionToTime::Start);
    EXPECT_EQ(transition->fade, AudioInteractiveFadeMode::Automatic);
    EXPECT_EQ(transition->fadeBeats, 1.0f);
    EXPECT_FALSE(transition->holdPrevious);
    for (Object* object : {static_cast<Object*>(random), static_cast<Object*>(layered), static_cast<Object*>(interactive)})
        TypeRegistry::DestroyInstance(object);
}

TEST(AudioContainers, AnInteractiveContainerRoundTripsItsRecordsAndKeepsAbsentFields)
{
    TypeRegistry::Start();
    auto* written = NewAsset<AudioInteractiveContainer>();
    written->beatsPerMinute = 96;
    written->initialClip = "Calm";
    written->clips.emplace_back();
    written->clips.back().name = "Calm";
    written->clips.back().autoAdvance = AudioInteractiveAutoAdvanceMode::ReturnToHold;
    written->clips.back().nextClip = "Fight";
    written->transitions.emplace_back();
    written->transitions.back().toClip = "Fight";
    written->transitions.back().fade = AudioInteractiveFadeMode::Out;
    written->transitions.back().holdPrevious = true;
    const auto path = ContainerTestFile("Music.interactivecontainer").string();
    ASSERT_TRUE(written->Export(path));
    auto* read = NewAsset<AudioInteractiveContainer>();
    ASSERT_TRUE(read->Import(path));
    EXPECT_EQ(read->beatsPerMinute, 96.0f);
    EXPECT_EQ(read->initialClip, "Calm");
    ASSERT_EQ(read->clips.size(), 1u);
    EXPECT_EQ(read->clips[0].autoAdvance, AudioInteractiveAutoAdvanceMode::ReturnToHold);
    EXPECT_EQ(read->clips[0].nextClip, "Fight");
    ASSERT_EQ(read->transitions.size(), 1u);
    EXPECT_TRUE(read->transitions[0].fromClip.empty());
    EXPECT_EQ(read->transitions[0].toClip, "Fight");
    EXPECT_EQ(read->transitions[0].fade, AudioInteractiveFadeMode::Out);
    EXPECT_TRUE(read->transitions[0].holdPrevious);

    // A source naming one field changes only that one; text that is no JSON object is refused and
    // leaves the asset as it was.
    std::ofstream(path) << "{\"beatsPerBar\": 3}";
    ASSERT_TRUE(read->Import(path));
    EXPECT_EQ(read->beatsPerBar, 3);
    EXPECT_EQ(read->beatsPerMinute, 96.0f);
    for (const char* bad : {"[1, 2]", "", "{\"beatsPerBar\": "})
    {
        std::ofstream(path) << bad;
        EXPECT_FALSE(read->Import(path)) << bad;
    }
    EXPECT_EQ(read->initialClip, "Calm");
    TypeRegistry::DestroyInstance(written);
    TypeRegistry::DestroyInstance(read);
}

TEST(AudioContainers, EachContainerDeclaresItsImporter)
{
    TypeRegistry::Start();
    struct Row
    {
        const TypeInfo* type;
        const char* extension;
        const char* menu;
        const char* fileName;
    };
    const Row rows[] = {
        {AudioRandomContainer::StaticType(), ".randomcontainer", "Audio/Audio Random Container", "New Audio Random Container.randomcontainer"},
        {AudioLayeredContainer::StaticType(), ".layeredcontainer", "Audio/Audio Layered Container", "New Audio Layered Container.layeredcontainer"},
        {AudioInteractiveContainer::StaticType(), ".interactivecontainer", "Audio/Audio Interactive Container",
         "New Audio Interactive Container.interactivecontainer"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.extension);
        DeclaredAssetImporter* importer = DeclaredImporterOf(row.type);
        ASSERT_NE(importer, nullptr);
        EXPECT_EQ(importer->GetExtension(), row.extension);
        EXPECT_EQ(importer->GetMenuPath(), row.menu);
        EXPECT_EQ(importer->GetDefaultFileName(), row.fileName);
        EXPECT_EQ(importer->GetAssetTypeHash(), row.type->Hash);
        Asset* draft = importer->CreateDraft();
        ASSERT_NE(draft, nullptr);
        EXPECT_EQ(draft->GetType(), row.type);
        TypeRegistry::DestroyInstance(draft);
    }
}

TEST(AudioConcurrencyAsset, ImporterDefaultsExportImportAndRefusal)
{
    TypeRegistry::Start();
    AudioConcurrencyImporter& importer = AudioConcurrencyImporter::Instance();
    EXPECT_EQ(importer.GetAssetTypeHash(), AudioConcurrency::StaticType()->Hash);
    EXPECT_TRUE(importer.IsUserCreatable());
    EXPECT_EQ(importer.GetMenuPath(), "Audio/Audio Concurrency");
    EXPECT_EQ(importer.GetDefaultFileName(), "New Audio Concurrency.concurrency");
    EXPECT_EQ(importer.GetVersion(), 1u);

    // Slot 13: a new asset with the defaults.
    auto* fresh = static_cast<AudioConcurrency*>(importer.CreateDraft());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->maxCount, 16);
    EXPECT_FALSE(fresh->limitToOwner);
    EXPECT_EQ(fresh->resolutionRule, AudioConcurrencyRule::StopFarthestThenOldest);
    EXPECT_EQ(fresh->retriggerTime, 0.0f);
    EXPECT_EQ(fresh->voiceStealReleaseTime, 0.0f);

    fresh->maxCount = 2;
    fresh->limitToOwner = true;
    fresh->resolutionRule = AudioConcurrencyRule::StopLowestPriorityThenPreventNew;
    fresh->retriggerTime = 0.25f;
    fresh->voiceStealReleaseTime = 1.5f;
    const auto path = ContainerTestFile("Rule.concurrency").string();
    ASSERT_TRUE(fresh->Export(path));
    auto* read = static_cast<AudioConcurrency*>(importer.ImportPath(path));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->maxCount, 2);
    EXPECT_TRUE(read->limitToOwner);
    EXPECT_EQ(read->resolutionRule, AudioConcurrencyRule::StopLowestPriorityThenPreventNew);
    EXPECT_EQ(read->retriggerTime, 0.25f);
    EXPECT_EQ(read->voiceStealReleaseTime, 1.5f);

    // Fields the source leaves out keep the defaults; values are not clamped by the asset.
    std::ofstream(path) << "{\"maxCount\": 0}";
    auto* partial = static_cast<AudioConcurrency*>(importer.ImportPath(path));
    ASSERT_NE(partial, nullptr);
    EXPECT_EQ(partial->maxCount, 0);
    EXPECT_EQ(partial->resolutionRule, AudioConcurrencyRule::StopFarthestThenOldest);

    std::ofstream(path) << "not json";
    EXPECT_EQ(importer.ImportPath(path), nullptr);
    EXPECT_EQ(importer.ImportPath(ContainerTestFile("Missing.concurrency").string()), nullptr);
    for (Object* object : {static_cast<Object*>(fresh), static_cast<Object*>(read), static_cast<Object*>(partial)})
        TypeRegistry::DestroyInstance(object);
    std::filesystem::remove_all(ContainerTestFile("x").parent_path());
}

std::string ContainerReadBack(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Hand-edited sources (a removed clip, a layer without a resource, values out of range, unknown enum
// names and numbers): once read, writing and reading again gives the same text byte for byte, and the
// cooked blob restores the same asset.
TEST(AudioContainers, EditedSourcesRoundTripThroughTextAndCookedForms)
{
    TypeRegistry::Start();
    struct Row
    {
        const TypeInfo* type;
        const char* text;
    };
    const Row rows[] = {
        {AudioRandomContainer::StaticType(),
         R"({"volume": 2.5, "pitch": 5000, "playbackMode": "Bogus", "triggerMode": 7, "loopMode": "Clips",
             "elements": [{"enabled": false, "volume": -1}, {}], "loopCountRandomizationRange": [1, 2, 3], "extra": 1})"},
        {AudioRandomContainer::StaticType(), R"({"elements": []})"},
        {AudioLayeredContainer::StaticType(), R"({"layers": [{"volume": 9}, {"resource": null}]})"},
        {AudioLayeredContainer::StaticType(), R"({"layers": []})"},
        {AudioInteractiveContainer::StaticType(),
         R"({"initialClip": "Gone", "clips": [], "transitions": [{"fromClip": "Gone", "fade": "Sideways", "fromTime": 200, "toTime": -1}]})"},
        {AudioInteractiveContainer::StaticType(),
         R"({"beatsPerBar": -3, "clips": [{"name": "A", "autoAdvance": 9, "beatsPerMinute": -1e30}, {"name": "A"}]})"},
        {AudioConcurrency::StaticType(), R"({"maxCount": -5, "resolutionRule": "Whatever", "retriggerTime": 1e9, "voiceStealReleaseTime": -2})"},
        {AudioConcurrency::StaticType(), R"({"resolutionRule": 250, "limitToOwner": 3})"},
    };
    int index = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.text);
        const auto source = ContainerTestFile(("edited-" + std::to_string(index)).c_str());
        const auto first = ContainerTestFile(("first-" + std::to_string(index)).c_str());
        const auto second = ContainerTestFile(("second-" + std::to_string(index)).c_str());
        const auto cooked = ContainerTestFile(("cooked-" + std::to_string(index++)).c_str());
        std::ofstream(source) << row.text;
        auto* a = static_cast<Asset*>(TypeRegistry::CreateInstance(row.type, MemoryTag::Asset));
        ASSERT_TRUE(a->Import(source.string()));
        ASSERT_TRUE(a->Export(first.string()));
        auto* b = static_cast<Asset*>(TypeRegistry::CreateInstance(row.type, MemoryTag::Asset));
        ASSERT_TRUE(b->Import(first.string()));
        ASSERT_TRUE(b->Export(second.string()));
        EXPECT_EQ(ContainerReadBack(first), ContainerReadBack(second));

        std::vector<uint8_t> record, payload;
        CookedStringTable strings;
        CookedWriter recordWriter(record, strings);
        CookedWriter payloadWriter(payload, strings);
        ASSERT_TRUE(a->Cook(recordWriter, payloadWriter));
        auto* c = static_cast<Asset*>(TypeRegistry::CreateInstance(row.type, MemoryTag::Asset));
        CookedReader recordReader(record.data(), record.size());
        CookedReader payloadReader(payload.data(), payload.size());
        ASSERT_TRUE(c->LoadCooked(recordReader, payloadReader));
        ASSERT_TRUE(c->Export(cooked.string()));
        EXPECT_EQ(ContainerReadBack(first), ContainerReadBack(cooked));

        // A cooked record cut anywhere is refused.
        for (size_t cut = 1; cut < record.size(); ++cut)
        {
            auto* d = static_cast<Asset*>(TypeRegistry::CreateInstance(row.type, MemoryTag::Asset));
            CookedReader cutReader(record.data(), cut);
            CookedReader cutPayload(payload.data(), payload.size());
            EXPECT_FALSE(d->LoadCooked(cutReader, cutPayload)) << cut;
            TypeRegistry::DestroyInstance(d);
        }
        for (Asset* asset : {a, b, c})
            TypeRegistry::DestroyInstance(asset);
    }
    std::filesystem::remove_all(ContainerTestFile("x").parent_path());
}
} // namespace
} // namespace Quillfern
