#pragma once
// One web API answer body, parsed leniently: a missing key, or one of another kind, reads as the empty
// string (or the null value), so handlers need no checks. The arena, sized twice the body plus 256
// bytes, lives as long as the answer.
#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Memory.h>

#include <string>
#include <string_view>

struct JsonAnswer
{
    explicit JsonAnswer(std::string_view text) : arena(text.size() * 2 + 256, Quillfern::MemoryTag::Game)
    {
        if (!Quillfern::JSON::Parse(root, text, arena))
            root = Quillfern::JSON::Value{};
    }
    const Quillfern::JSON::Value& Get(std::string_view key) const
    {
        const Quillfern::JSON::Value* value = root.IsObject() ? root.Find(key) : nullptr;
        return value != nullptr ? *value : Quillfern::JSON::NullValue();
    }
    std::string String(std::string_view key) const { return std::string(Get(key).AsString()); }

    Quillfern::Arena arena;
    Quillfern::JSON::Value root;
};
