// qfreflect json TYPE     compact JSON object form of a default-constructed TYPE
// qfreflect cooked TYPE   its cooked blob as lowercase hexadecimal
// qfreflect fields TYPE   its reflected fields in order: name, hash, value type, flags
// An unknown type, or one that cannot be constructed, prints an error and exits with 1.
#include <Quillfern/Core/BinarySerializer.h>
#include <Quillfern/Core/JsonObjectForm.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Object.h>
#include <Quillfern/Core/Reflection.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

using namespace Quillfern;

namespace
{
void PrintUsage() { std::fprintf(stderr, "usage: qfreflect json|cooked|fields TYPE\n"); }

// A default instance of the type: created by hash when creatable, else constructed in a tagged block.
class DefaultInstance
{
public:
    explicit DefaultInstance(const TypeInfo* type) : Type(type)
    {
        if ((type->Flags & TypeAbstract) == 0 && type->Create != nullptr)
        {
            Created = TypeRegistry::CreateInstance(type, MemoryTag::Core);
            Instance = Created;
        }
        else if (type->Construct != nullptr && type->Destruct != nullptr)
        {
            Instance = Memory::Allocate(type->Size, MemoryTag::Core, type->Alignment);
            type->Construct(Instance);
        }
    }
    ~DefaultInstance()
    {
        if (Created != nullptr)
            TypeRegistry::DestroyInstance(Created);
        else if (Instance != nullptr)
        {
            Type->Destruct(Instance);
            Memory::Free(Instance);
        }
    }
    DefaultInstance(const DefaultInstance&) = delete;
    DefaultInstance& operator=(const DefaultInstance&) = delete;

    void* Get() const { return Instance; }

private:
    const TypeInfo* Type;
    Object* Created = nullptr;
    void* Instance = nullptr;
};

std::string TypeLabel(const FieldInfo& field)
{
    const TypeInfo* type = field.Type;
    std::string element;
    if ((field.Flags & FieldVector) != 0)
    {
        type = field.ElementOps != nullptr ? field.ElementOps->ElementType : nullptr;
    }
    if (type == nullptr)
        element = "?";
    else if ((type->Flags & TypeHandle) != 0)
    {
        const TypeInfo* pointee = TypeRegistry::Find(type->Hash ^ HandleHashSalt);
        element = fmt::format("Handle<{}>", pointee != nullptr ? pointee->GetName() : Reflection::FormatHash(type->Hash));
    }
    else
        element = type->Name != nullptr ? type->Name : Reflection::FormatHash(type->Hash);
    return (field.Flags & FieldVector) != 0 ? fmt::format("vector<{}>", element) : element;
}

void CollectAllFields(const TypeInfo* type, std::vector<const FieldInfo*>& out)
{
    if (type == nullptr)
        return;
    CollectAllFields(type->Base, out);
    for (uint32_t i = 0; i < type->FieldCount; ++i)
        out.push_back(&type->Fields[i]);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        PrintUsage();
        return 1;
    }
    const std::string_view command = argv[1];
    const std::string_view name = argv[2];
    if (command != "json" && command != "cooked" && command != "fields")
    {
        PrintUsage();
        return 1;
    }

    Log::Initialize(LogConfig{false, false, "", false});
    TypeRegistry::Start();
    int result = 0;
    const TypeInfo* type = TypeRegistry::Find(HashName(name));
    if (type == nullptr || type->GetName() != name)
    {
        std::fprintf(stderr, "qfreflect: no registered type is named '%.*s'\n", int(name.size()), name.data());
        result = 1;
    }
    else if (command == "fields")
    {
        std::vector<const FieldInfo*> fields;
        CollectAllFields(type, fields);
        for (const FieldInfo* field : fields)
            fmt::print("{} {:016x} {} 0x{:x}\n", field->Name != nullptr ? field->Name : "", field->Hash, TypeLabel(*field),
                       field->Flags);
    }
    else
    {
        DefaultInstance instance(type);
        if (instance.Get() == nullptr)
        {
            std::fprintf(stderr, "qfreflect: type '%.*s' cannot be constructed\n", int(name.size()), name.data());
            result = 1;
        }
        else if (command == "json")
        {
            fmt::print("{}\n", JsonWriteObjectText(instance.Get(), type));
        }
        else
        {
            const MemoryBlock blob = BinarySerializer::Serialize(instance.Get(), type);
            std::string hex;
            hex.reserve(blob.Size() * 2);
            for (uint64_t i = 0; i < blob.Size(); ++i)
                hex += fmt::format("{:02x}", blob.Data()[i]);
            fmt::print("{}\n", hex);
            if (blob.Empty())
                result = 1;
        }
    }
    Log::Terminate();
    return result;
}
