// JSON::Value construction helpers and lookups.
#include <Quillfern/Core/Json.h>

#include <utility>

namespace Quillfern::JSON
{
const Value& NullValue()
{
    // Never modified: every accessor hands it out as const.
    static const Value null;
    return null;
}

void Value::Destroy()
{
    // Assigning empty lists releases the storage too, which clear() would keep.
    children = List<Value>();
    keys = List<std::string_view>();
    kind = Kind::Null;
    boolean = 0;
    singlePrecision = 0;
    number = 0.0;
    string = {};
}

Value& Value::Append(Value value)
{
    if (kind != Kind::Array)
    {
        // An object turned array must not keep member names that no longer pair with anything.
        keys.clear();
        kind = Kind::Array;
    }
    children.push_back(std::move(value));
    return children.back();
}

Value& Value::Add(std::string_view key, Value value)
{
    if (kind != Kind::Object)
    {
        // An array turned object: its elements have no names, so they cannot stay members.
        children.clear();
        keys.clear();
        kind = Kind::Object;
    }
    keys.push_back(key);
    children.push_back(std::move(value));
    return children.back();
}

const Value* Value::Find(std::string_view key) const
{
    if (kind != Kind::Object)
        return nullptr;
    const size_t count = std::min(keys.size(), children.size());
    for (size_t i = 0; i < count; ++i)
    {
        if (keys[i] == key)
            return &children[i];
    }
    return nullptr;
}

Value* Value::Find(std::string_view key)
{
    if (kind != Kind::Object)
        return nullptr;
    const size_t count = std::min(keys.size(), children.size());
    for (size_t i = 0; i < count; ++i)
    {
        // Through the writable accessor: the caller may change the member it gets.
        if (std::as_const(keys)[i] == key)
            return &children[i];
    }
    return nullptr;
}

const Value& Value::Get(std::string_view key) const
{
    const Value* found = Find(key);
    return found != nullptr ? *found : NullValue();
}

const Value& Value::At(size_t index) const
{
    return index < children.size() ? children[index] : NullValue();
}
} // namespace Quillfern::JSON
