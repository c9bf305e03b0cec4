#include <Quillfern/Core/BuildInfo.h>
#include <Quillfern/Core/EventBus.h>
#include <Quillfern/Core/Input.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/ModuleApi.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/WindowSystem.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

extern "C" const Quillfern::ModuleRecord* QuillfernModuleGetApi();

namespace Quillfern
{
namespace
{
// The getters a module's code reaches the services through.
struct Getters
{
    void* Bus = &EventBus::Get();
    void* Schemes = &PathSchemes::Get();
    void* Windows = &WindowSystem::Get();
    void* InputState = &Input::Get();
    void* Resources = Memory::GetResource(uint8_t{0});

    friend bool operator==(const Getters&, const Getters&) = default;
};

// A host's record over a copy of the table Fill produced, so slots can be changed without touching the
// static table.
struct HostRecord
{
    ModuleApi Api;
    CoreServiceTable Table;

    HostRecord()
    {
        ModuleApi filled;
        ModuleApi::Fill(filled);
        Table = *filled.services;
        Api = filled;
        Api.services = &Table;
    }
};

TEST(ModuleApi, FillPublishesEveryServiceInTableOrder)
{
    const Getters before;
    ModuleApi api;
    const uint64_t stamp = ModuleApi::Fill(api);
    EXPECT_EQ(stamp, 0xF83C910108B27F83ull);
    EXPECT_EQ(api.version, 5u);
    EXPECT_EQ(api.size, 24u);
    EXPECT_EQ(api.engineBuildStamp, stamp);
    ASSERT_NE(api.services, nullptr);
    EXPECT_EQ(api.services->count, 22u);
    for (uint32_t slot = 0; slot < CoreServiceCount; ++slot)
    {
        SCOPED_TRACE(slot);
        EXPECT_NE(api.services->services[slot], nullptr);
    }
    // Slots whose service has a public getter hold exactly what that getter answers.
    EXPECT_EQ(ModuleApi::ReadSlot(api, CoreService::MemoryResources), before.Resources);
    EXPECT_EQ(ModuleApi::ReadSlot(api, CoreService::EventBus), before.Bus);
    EXPECT_EQ(ModuleApi::ReadSlot(api, CoreService::PathSchemes), before.Schemes);
    EXPECT_EQ(ModuleApi::ReadSlot(api, CoreService::WindowSystem), before.Windows);
    EXPECT_EQ(ModuleApi::ReadSlot(api, CoreService::InputState), before.InputState);

    // The same record bound back: every getter keeps its pointer.
    EXPECT_TRUE(ModuleApi::Bind(api));
    EXPECT_EQ(Getters{}, before);
}

TEST(ModuleApi, BindRefusesARecordOfAnotherBuildAndAdoptsNothing)
{
    const Getters own;
    EventBus decoyBus;
    PathSchemes decoySchemes;
    struct Case
    {
        const char* Name;
        void (*Spoil)(HostRecord& host);
    };
    const Case cases[] = {
        {"version 4", [](HostRecord& host) { host.Api.version = 4; }},
        {"size 32", [](HostRecord& host) { host.Api.size = 32; }},
        {"another engine build", [](HostRecord& host) { host.Api.engineBuildStamp ^= 1; }},
        {"21 services", [](HostRecord& host) { host.Table.count = 21; }},
        {"no table", [](HostRecord& host) { host.Api.services = nullptr; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        HostRecord host;
        ModuleApi::WriteSlot(host.Api, CoreService::EventBus, &decoyBus);
        ModuleApi::WriteSlot(host.Api, CoreService::PathSchemes, &decoySchemes);
        c.Spoil(host);
        EXPECT_FALSE(ModuleApi::Bind(host.Api));
        EXPECT_EQ(Getters{}, own);
    }
    EXPECT_FALSE(ModuleApi::Bind(nullptr));
    EXPECT_EQ(Getters{}, own);
}

TEST(ModuleApi, BindAdoptsTheHostsServicesAndBack)
{
    const Getters own;
    HostRecord original;
    HostRecord host;
    EventBus hostBus;
    PathSchemes hostSchemes;
    ModuleApi::WriteSlot(host.Api, CoreService::EventBus, &hostBus);
    ModuleApi::WriteSlot(host.Api, CoreService::PathSchemes, &hostSchemes);

    ASSERT_TRUE(ModuleApi::Bind(host.Api));
    EXPECT_EQ(&EventBus::Get(), &hostBus);
    EXPECT_EQ(&PathSchemes::Get(), &hostSchemes);
    // Calls through the module's getters now reach the host's state.
    PathSchemes::Register("hosted", "/srv/game");
    EXPECT_EQ(PathSchemes::Resolve("hosted://a.ini"), "/srv/game/a.ini");

    // Binding this process's own table again returns every getter to its own state.
    ASSERT_TRUE(ModuleApi::Bind(original.Api));
    EXPECT_EQ(Getters{}, own);
    EXPECT_EQ(PathSchemes::Resolve("hosted://a.ini"), "hosted://a.ini");
}

TEST(ModuleApi, SlotsOutsideAShortTableAreNeitherReadNorWritten)
{
    CoreServiceTable table;
    table.count = 10;
    ModuleApi api;
    api.services = &table;
    int marker = 0;
    ModuleApi::WriteSlot(api, CoreService::Settings, &marker);
    EXPECT_EQ(table.services[19], nullptr);
    table.services[19] = &marker;
    EXPECT_EQ(ModuleApi::ReadSlot(api, CoreService::Settings), nullptr);
    ModuleApi::WriteSlot(api, CoreService::EventBus, &marker);
    EXPECT_EQ(ModuleApi::ReadSlot(api, CoreService::EventBus), &marker);
    ModuleApi empty;
    ModuleApi::WriteSlot(empty, CoreService::EventBus, &marker); // no table: nothing happens
    EXPECT_EQ(ModuleApi::ReadSlot(empty, CoreService::EventBus), nullptr);
}

TEST(BuildIdentity, ConstantsOfThisBuild)
{
    EXPECT_STREQ(BuildInfo::GetVersion(), "0.0.0");
    EXPECT_STREQ(BuildInfo::GetConfiguration(), "Release");
    EXPECT_STREQ(BuildInfo::GetBuildTime(), "2026-11-14T12:34:04Z");
    EXPECT_EQ(BuildInfo::GetEngineStamp(), 0xF83C910108B27F83ull);
    EXPECT_EQ(BuildInfo::GetModuleBuildId(), 0x05AD9CF05A5CB649ull);
    const std::string commit = BuildInfo::GetCommit();
    ASSERT_EQ(commit.size(), 12u);
    EXPECT_EQ(commit.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_GT(std::strlen(BuildInfo::GetCompiler()), 0u);
    EXPECT_GT(std::strlen(BuildInfo::GetCompilerVersion()), 0u);
}

TEST(GameModule, ExportedRecordNamesTheModuleAndBindsTheHost)
{
    const ModuleRecord* record = QuillfernModuleGetApi();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->version, 5u);
    EXPECT_EQ(record->layout, 1u);
    EXPECT_EQ(record->moduleBuildId, BuildInfo::GetModuleBuildId());
    ASSERT_NE(record->name, nullptr);
    EXPECT_EQ(std::strlen(record->name), 8u);
    EXPECT_STREQ(record->name, "Tarnholm");
    ASSERT_NE(record->bind, nullptr);
    ASSERT_NE(record->registerTypes, nullptr);
    ASSERT_NE(record->tick, nullptr);

    HostRecord host;
    EXPECT_TRUE(record->bind(&host.Api));
    host.Api.engineBuildStamp = 0;
    EXPECT_FALSE(record->bind(&host.Api));
    EXPECT_FALSE(record->bind(nullptr));
    record->registerTypes();
    record->tick();
}
} // namespace
} // namespace Quillfern
