#pragma once
// Event records of the core services and the scene system, each with its fixed bus id. The window and
// monitor events live in WindowEvents.h. A record is valid only during its delivery: handlers copy what
// they keep (the string views in particular).

#include <cstdint>
#include <string_view>

namespace Quillfern
{
// A field of a declared settings category changed.
struct SettingChangedEvent
{
    static constexpr uint64_t Id = 0xf574d1feba7dd3c6ull;
    std::string_view categoryPath;
    std::string_view fieldName;
};

// A lost graphics device was rebuilt; every GPU handle created before the loss is stale by now.
struct GraphicsDeviceRestoredEvent
{
    static constexpr uint64_t Id = 0xcfd8d620c2afd00eull;
};

// A code image is about to unload; receivers drop every registration made under its owner token.
struct ImageUnloadingEvent
{
    static constexpr uint64_t Id = 0x24363e6dd0b4757full;
    const void* image = nullptr; // the image's owner token
};

struct SceneLoadedEvent
{
    static constexpr uint64_t Id = 0x058cc30c5cab1d1eull;
    uint64_t scene = 0;
};

// Published before a world scene's objects are torn down.
struct SceneUnloadingEvent
{
    static constexpr uint64_t Id = 0x74e1208a7aae5bb4ull;
    uint64_t scene = 0;
};

// Published after a world scene was torn down: its handle no longer resolves.
struct SceneUnloadedEvent
{
    static constexpr uint64_t Id = 0xe042b45897fac3d5ull;
    uint64_t scene = 0;
};

// An asynchronous scene load finished; follows the scene's SceneLoadedEvent.
struct SceneLoadCompletedEvent
{
    static constexpr uint64_t Id = 0x751cfd9996ce5c98ull;
    uint64_t operation = 0;
    uint64_t scene = 0;
};
using SceneLoadOperationCompletedEvent = SceneLoadCompletedEvent;
} // namespace Quillfern
