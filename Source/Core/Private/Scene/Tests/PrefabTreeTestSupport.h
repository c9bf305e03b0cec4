#pragma once
// Shared helpers of the prefab save and merge tests: the scene's warnings and errors as short lines, and a
// printable shape of a live tree to compare compositions by.
#include "SceneDocumentTestSupport.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/SceneObject.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Quillfern::Testing
{
// Every record in category "Scene" at Warn or above as "W text" / "E text", taken once.
class SceneWarnings
{
public:
    SceneWarnings()
    {
        Log::Initialize(LogConfig{false, false, "", false});
        Log::AddSink(Sink);
    }
    ~SceneWarnings() { Log::RemoveSink(Sink.get()); }
    std::vector<std::string> Take()
    {
        Log::Flush();
        std::lock_guard lock(Sink->Mutex);
        std::vector<std::string> out;
        for (const LogEvent& event : Sink->Events)
            if (event.Category == "Scene" && event.Level >= int32_t(LogLevel::Warn))
                out.push_back((event.Level == int32_t(LogLevel::Warn) ? "W " : "E ") + event.Message);
        Sink->Events.clear();
        return out;
    }

private:
    std::shared_ptr<RecordingSink> Sink = std::make_shared<RecordingSink>();
};

inline DocTestComponent* Doc(SceneObject* object)
{
    if (object == nullptr)
        return nullptr;
    for (const ComponentEntry& entry : object->components)
        if (auto* component = dynamic_cast<DocTestComponent*>(entry.Instance); component != nullptr && component->destroyed == 0)
            return component;
    return nullptr;
}

inline SceneObject* Child(SceneObject* object, const char* name)
{
    return object != nullptr ? SceneObject::Resolve(object->FindChild(name)) : nullptr;
}

// Names, live components (label, speed, reference target by name), parents first; destroyed nodes left out.
inline std::string Shape(SceneObject* root)
{
    std::string out;
    std::function<void(SceneObject*, int)> walk = [&](SceneObject* object, int depth) {
        if (object->destroyed != 0)
            return;
        out += std::string(size_t(depth) * 2, ' ') + object->name;
        for (const ComponentEntry& entry : object->components)
        {
            auto* doc = dynamic_cast<DocTestComponent*>(entry.Instance);
            if (doc == nullptr || doc->destroyed != 0)
                continue;
            const SceneObject* target = SceneObject::Resolve(doc->target.Value);
            out += " [" + doc->label + " " + std::to_string(doc->speed) + " -> " +
                   (target != nullptr ? target->name : std::string("null")) + "]";
        }
        out += "\n";
        for (SceneObject* child : object->children)
            walk(child, depth + 1);
    };
    walk(root, 0);
    return out;
}

} // namespace Quillfern::Testing
