#include "Game/GameModule.h"
#include "Player/CollisionWorldData.h"
#include "Terrain/TerrainTileData.h"

#include <Quillfern/Core/ImporterRegistry.h>
#include <Quillfern/Core/WidgetRegistry.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Quillfern;

TEST(GameModule, RegistersInOrderUnderTheModuleHandle)
{
    std::vector<std::string> names;
    for (const GameModule::RegistrationStep& step : GameModule::RegistrationSteps())
        names.emplace_back(step.name);
    EXPECT_EQ(names, (std::vector<std::string>{"terrain importer", "collision importer", "element kinds", "benchmark"}));

    int moduleToken = 0;
    void* module = &moduleToken;
    QuillfernRegisterCoreExtensions(module);
    EXPECT_EQ(ImporterRegistry::FindByExtension(".collision"), &CollisionWorldImporter::Instance());
    EXPECT_EQ(ImporterRegistry::FindByType(CollisionWorldData::StaticType()->Hash), &CollisionWorldImporter::Instance());
    EXPECT_EQ(ImporterRegistry::FindByExtension(".terrain"), &TerrainTileImporter::Instance());
    // Everything the module added leaves with its handle.
    EXPECT_EQ(ImporterRegistry::UnregisterOwner(reinterpret_cast<uintptr_t>(module)), 2u);
    EXPECT_EQ(WidgetRegistry::UnregisterOwner(module), 3u);
    EXPECT_EQ(ImporterRegistry::FindByExtension(".collision"), nullptr);
    EXPECT_EQ(ImporterRegistry::FindByExtension(".terrain"), nullptr);
}
