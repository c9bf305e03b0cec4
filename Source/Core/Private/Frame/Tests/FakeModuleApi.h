#pragma once
// A module service record laid out as a separately built module sees it: {u32 version, u32 size,
// u64 build stamp, pointer to {u64 count, service pointers}}.

#include <cstdint>

namespace Quillfern
{
struct ModuleApi;

namespace Testing
{
struct FakeModuleApi
{
    struct Table
    {
        uint64_t Count = 22;
        void* Services[22] = {};
    };

    explicit FakeModuleApi(uint64_t count = 22) { Services.Count = count; }
    FakeModuleApi(const FakeModuleApi&) = delete;
    FakeModuleApi& operator=(const FakeModuleApi&) = delete;

    ModuleApi& Api() { return *reinterpret_cast<ModuleApi*>(&Record); }

    struct
    {
        uint32_t Version = 5;
        uint32_t Size = 24;
        uint64_t BuildStamp = 0;
        Table* Services = nullptr;
    } Record;
    Table Services;

    void Bind() { Record.Services = &Services; }
    int CountFilled() const
    {
        int filled = 0;
        for (void* service : Services.Services)
            filled += service != nullptr ? 1 : 0;
        return filled;
    }
};
} // namespace Testing
} // namespace Quillfern
