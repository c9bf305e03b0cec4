// JSON::Value construction helpers and lookups.
#include <Quillfern/Core/Json.h>

#include <cmath>
#include <limits>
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
    integerKind = IntegerKind::None;
    number = 0.0;
    integer = 0;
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

bool Value::IsInteger() const
{
    if (kind != Kind::Number)
        return false;
    switch (integerKind)
    {
    case IntegerKind::Signed: return static_cast<double>(static_cast<int64_t>(integer)) == number;
    case IntegerKind::Unsigned: return static_cast<double>(integer) == number;
    case IntegerKind::None: break;
    }
    return false;
}

int64_t Value::AsInt64(int64_t fallback) const
{
    if (kind != Kind::Number)
        return fallback;
    if (IsInteger())
        return integerKind == IntegerKind::Unsigned ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(integer);
    // Converting a double that does not fit is undefined, so out-of-range values saturate.
    constexpr double twoTo63 = 9223372036854775808.0;
    if (std::isnan(number))
        return 0;
    if (number >= twoTo63)
        return std::numeric_limits<int64_t>::max();
    if (number <= -twoTo63)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(number);
}

uint64_t Value::AsUint64(uint64_t fallback) const
{
    if (kind != Kind::Number)
        return fallback;
    if (IsInteger())
        return integer;
    constexpr double twoTo63 = 9223372036854775808.0;
    constexpr double twoTo64 = 18446744073709551616.0;
    if (number >= twoTo64)
        return std::numeric_limits<uint64_t>::max();
    if (number >= twoTo63)
        return static_cast<uint64_t>(number);
    return static_cast<uint64_t>(AsInt64());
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
