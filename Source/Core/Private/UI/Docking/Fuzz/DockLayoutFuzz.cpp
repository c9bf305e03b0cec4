// Bytes become saved dock records (some naming panels that are not registered, some repeated) and go to
// RestoreLayout. An accepted layout must keep the tree's invariants and build; saving it, restoring the
// save and saving again must give the same records.
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIDock.h>
#include <Quillfern/Core/UIStyle.h>

#include "../DockManagerImpl.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Quillfern;

namespace
{
constexpr const char* DockFuzzPanels[] = {"A", "B", "C", "D", "E", "F", "G", "H"};

struct DockFuzzReader
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    float Float()
    {
        uint8_t bytes[4] = {Byte(), Byte(), Byte(), Byte()};
        float value;
        std::memcpy(&value, bytes, 4);
        return value;
    }
};

void DockFuzzCheckInvariants(const UI::DockManagerImpl& impl)
{
    if (!impl.FindBrokenInvariant().empty())
        std::abort();
    for (const UI::DockNode& node : impl.nodes)
        if (node.IsLive() && !node.IsLeaf() && !(node.ratio >= 0.1f && node.ratio <= 0.9f))
            std::abort(); // restored ratios are clamped
}

bool DockFuzzSame(const std::vector<UI::DockLayoutNode>& a, const std::vector<UI::DockLayoutNode>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || a[i].ratio != b[i].ratio || a[i].tabs != b[i].tabs || a[i].active != b[i].active ||
            a[i].first != b[i].first || a[i].second != b[i].second)
            return false;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool logReady = [] {
        Log::Initialize(LogConfig{false, false, "", false});
        return true;
    }();
    (void)logReady;
    DockFuzzReader in{data, size};
    std::vector<UI::DockLayoutNode> records;
    const size_t count = in.Byte() % 200;
    for (size_t i = 0; i < count && in.at < size; ++i)
    {
        UI::DockLayoutNode record;
        record.kind = in.Byte() % 4;
        record.ratio = in.Float();
        const uint8_t tabs = in.Byte() % 5;
        for (uint8_t t = 0; t < tabs; ++t)
            record.tabs.push_back(UI::StyleHash(DockFuzzPanels[in.Byte() % 8]));
        record.active = in.Byte();
        record.first = int8_t(in.Byte());
        record.second = int8_t(in.Byte());
        records.push_back(std::move(record));
    }

    UI::Context context;
    UI::ContextSettings settings;
    settings.viewportWidth = 640;
    settings.viewportHeight = 480;
    UI::Context::Create(context, settings, nullptr, nullptr);
    {
        UI::DockManager dock = UI::DockManager::Create(context, 0);
        for (int i = 0; i < 6; ++i) // G and H stay unregistered
            dock.RegisterPanel(UI::StyleHash(DockFuzzPanels[i]), DockFuzzPanels[i], nullptr);
        if (dock.RestoreLayout(records))
        {
            DockFuzzCheckInvariants(*dock.GetImpl());
            dock.Build(context.GetRoot());
            context.Update();
            dock.Update(320, 240, Vec2I{0, 0}, false);
            std::vector<UI::DockLayoutNode> first, second;
            dock.SaveLayout(first);
            if (!dock.RestoreLayout(first))
                std::abort();
            DockFuzzCheckInvariants(*dock.GetImpl());
            dock.SaveLayout(second);
            if (!DockFuzzSame(first, second))
                std::abort();
        }
    }
    UI::Context::Destroy(context);
    return 0;
}
