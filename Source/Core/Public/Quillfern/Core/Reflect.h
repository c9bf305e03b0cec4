#pragma once
// Reflect blocks: how a class tells the type registry its name, base, lifecycle and fields.
//
// Header (the macro goes first in the class body and leaves the access public):
//
//   class Camera : public Component
//   {
//       QF_REFLECTED(Camera, Component)
//   public:
//       float _fieldOfViewDeg = 60.0f;
//       BackgroundType _backgroundType = BackgroundType::Sky;
//       Handle<Object> _targetWindow;
//       std::pmr::vector<Handle<RenderPass>> _passes{Memory::GetResource(MemoryTag::Scene)};
//   };
//
//   enum class BackgroundType : uint8_t { Sky = 0, SolidColor = 1 };
//   QF_REFLECT_ENUM(BackgroundType, Sky, SolidColor)       // same namespace as the enum
//
// Source (exactly one QF_REFLECT per class; it also adds the class to the static registration list):
//
//   QF_REFLECT(Camera)
//   {
//       type.Creatable();                                   // construct, destruct and create by hash
//       QF_FIELD(_fieldOfViewDeg, Attr::Range(1.0f, 179.0f));
//       QF_FIELD(_backgroundType);                          // enums travel as i64
//       QF_FIELD(_targetWindow, Attr::Transient());
//       QF_FIELD(_passes);                                  // vectors get their VectorOps
//   }
//
// Fields are registered in the order of the QF_FIELD lines, which is the order they are serialized in.
// The value type comes from the member's C++ type: the built-in value types (bool, int8_t..uint64_t,
// float, double, std::string, Guid, the math types, AttrRangeData), Handle<T>, reflected enums, other
// reflected structs held by value (nested, flags 0x13) and std::vector / std::pmr::vector of any of
// these. A class that derives from a component is a component (type flag inherited); mark abstract
// bases with type.Abstract(); type.CreatableZeroed() zeroes the storage before constructing. Plain
// structs (settings categories, value types such as curves) use QF_REFLECTED_STRUCT(Name) and
// type.Constructible(). Type attributes: type.TypeAttribute(Attr::...).
// Classes must derive singly: accessors cast the object pointer straight to the declaring class.

#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Object.h>
#include <Quillfern/Core/TypeBuilder.h>
#include <Quillfern/Core/TypeInfo.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Core/Variant.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace Quillfern
{
// Attribute records for QF_FIELD and TypeAttribute.
namespace Attr
{
inline Attribute Hidden() { return {AttributeHash::Hidden, Variant(true)}; }
inline Attribute ReadOnly() { return {AttributeHash::ReadOnly, Variant(true)}; }
inline Attribute Transient() { return {AttributeHash::Transient, Variant(true)}; }
inline Attribute Range(float min, float max) { return {AttributeHash::Range, Variant(AttrRangeData{min, max})}; }
inline Attribute Header(std::string_view caption) { return {AttributeHash::Header, Variant(std::string(caption))}; }
// How disruptive a change of a settings field is, 0..3.
inline Attribute Mutability(int32_t level) { return {AttributeHash::Mutability, Variant(level)}; }
// Bits 1 OnUpdate, 2 OnFixedUpdate, 4 OnLateUpdate: the scene update lists a behaviour class joins.
inline Attribute BehaviorTicks(int64_t mask) { return {AttributeHash::BehaviorTicks, Variant(mask)}; }
inline Attribute SettingsCategory(std::string_view path) { return {AttributeHash::SettingsCategory, Variant(std::string(path))}; }
// The address of the data-asset type's declared importer, held as a u64.
inline Attribute DeclaredImporter(const void* importer)
{
    return {AttributeHash::DeclaredImporter, Variant(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(importer)))};
}
inline Attribute Custom(std::string_view name, Variant value) { return {HashName(name), std::move(value)}; }
} // namespace Attr

namespace Detail
{
// "Quillfern::UI::Panel" -> "Panel": types are identified by their unqualified name.
constexpr const char* UnqualifiedName(const char* name)
{
    const char* start = name;
    for (const char* c = name; *c != '\0'; ++c)
        if (c[0] == ':' && c[1] == ':')
            start = c + 2;
    return start;
}

template <typename T> struct IsStdVector : std::false_type
{
};
template <typename E, typename A> struct IsStdVector<std::vector<E, A>> : std::true_type
{
};

template <typename T> struct MemberPointerTraits;
template <typename C, typename V> struct MemberPointerTraits<V C::*>
{
    using Class = C;
    using Value = V;
};

template <typename T> constexpr bool IsBuiltinValue()
{
    return std::is_same_v<T, bool> || std::is_same_v<T, int8_t> || std::is_same_v<T, int16_t> ||
           std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t> || std::is_same_v<T, uint8_t> ||
           std::is_same_v<T, uint16_t> || std::is_same_v<T, uint32_t> || std::is_same_v<T, uint64_t> ||
           std::is_same_v<T, float> || std::is_same_v<T, double> || std::is_same_v<T, std::string> ||
           std::is_same_v<T, AttrRangeData> || std::is_same_v<T, Guid> || std::is_same_v<T, Vec2> ||
           std::is_same_v<T, Vec3> || std::is_same_v<T, Vec4> || std::is_same_v<T, Vec2I> ||
           std::is_same_v<T, Vec3I> || std::is_same_v<T, Vec4I> || std::is_same_v<T, Quat> ||
           std::is_same_v<T, Color> || std::is_same_v<T, Color32> || std::is_same_v<T, RectI> ||
           std::is_same_v<T, RectF>;
}

// A reflected struct held by value: serialized as a nested object.
template <typename T> constexpr bool IsNestedValue()
{
    return !IsBuiltinValue<T>() && !IsHandle<T> && !std::is_enum_v<T> && ReflectedClass<T>;
}

template <typename T> constexpr bool IsReflectableValue()
{
    return IsBuiltinValue<T>() || IsHandle<T> || std::is_enum_v<T> || ReflectedClass<T>;
}

template <auto Member> void* FieldAddress(void* object)
{
    using Class = typename MemberPointerTraits<decltype(Member)>::Class;
    return &(static_cast<Class*>(object)->*Member);
}

template <auto Member> void FieldGet(const void* object, Variant* out)
{
    using Traits = MemberPointerTraits<decltype(Member)>;
    using Value = typename Traits::Value;
    if (out == nullptr)
        return;
    const Value& value = static_cast<const typename Traits::Class*>(object)->*Member;
    if constexpr (std::is_enum_v<Value>)
        out->Emplace<int64_t>(static_cast<int64_t>(static_cast<std::make_unsigned_t<std::underlying_type_t<Value>>>(value)));
    else
        out->Emplace<Value>(value);
}

template <auto Member> void FieldSet(void* object, const Variant* in)
{
    using Traits = MemberPointerTraits<decltype(Member)>;
    using Value = typename Traits::Value;
    if (in == nullptr || in->TypeHash == 0)
        return;
    Value& target = static_cast<typename Traits::Class*>(object)->*Member;
    if constexpr (std::is_enum_v<Value>)
    {
        // The low bytes of the i64: an enum field is as wide as its underlying type.
        if (in->TypeHash == BuiltinHash::I64)
            target = static_cast<Value>(static_cast<std::underlying_type_t<Value>>(*static_cast<const int64_t*>(in->Data())));
    }
    else if (const TypeInfo* own = TypeOf<Value>(); own != nullptr && in->TypeHash == own->Hash)
        target = *static_cast<const Value*>(in->Data());
}

template <typename Vector> uint64_t VectorCount(const void* vector) { return static_cast<const Vector*>(vector)->size(); }
template <typename Vector> void VectorResize(void* vector, uint64_t count) { static_cast<Vector*>(vector)->resize(count); }
template <typename Vector> void* VectorAt(void* vector, uint64_t index)
{
    return static_cast<void*>(static_cast<Vector*>(vector)->data() + index);
}

template <typename Vector> const VectorOps* VectorOpsOf()
{
    using Element = typename Vector::value_type;
    static_assert(!std::is_same_v<Element, bool>, "std::vector<bool> has no element addresses: use uint8_t");
    static_assert(IsReflectableValue<Element>(), "the vector's element type is not a reflected value type");
    static const VectorOps ops = [] {
        const TypeInfo* element = TypeOf<Element>();
        return VectorOps{element, TypeBuilder::DeriveElementFlags(element), static_cast<uint32_t>(sizeof(Element)),
                         &VectorCount<Vector>, &VectorResize<Vector>, &VectorAt<Vector>};
    }();
    return &ops;
}

const TypeInfo* RegisterEnumType(TypeInfo* storage, const char* name, uint64_t size, const EnumEntry* entries,
                                 uint32_t count);
} // namespace Detail

// Reflect-block helper around TypeBuilder for class T (see the usage at the top of this header).
template <typename T> class ReflectBuilder
{
public:
    using Class = T;

    explicit ReflectBuilder(const char* name)
        : Name(Detail::UnqualifiedName(name)), Builder(HashName(Name), sizeof(T), alignof(T))
    {
        Builder.SetName(Name);
        if constexpr (!std::is_void_v<typename T::ReflectBase>)
        {
            // The base's getter runs here, so a base is always registered before the types deriving from it.
            const TypeInfo* base = TypeOf<typename T::ReflectBase>();
            Builder.SetBase(base);
            if (base != nullptr && (base->Flags & TypeComponent) != 0)
                Builder.SetFlags(Builder.GetFlags() | TypeComponent);
        }
    }

    // Construct and destruct in place (settings categories, value structs).
    ReflectBuilder& Constructible()
    {
        Builder.SetConstruct([](void* memory) { new (memory) T(); });
        Builder.SetDestruct([](void* object) { static_cast<T*>(object)->~T(); });
        return *this;
    }

    // Constructible, and created by hash under a memory tag.
    ReflectBuilder& Creatable()
    {
        static_assert(std::is_base_of_v<Object, T>, "only Objects are created by type");
        Constructible();
        Builder.SetCreate([](uint8_t tag) -> Object* {
            void* memory = Memory::Allocate(sizeof(T), tag, alignof(T));
            try
            {
                return new (memory) T();
            }
            catch (...)
            {
                Memory::Free(memory);
                throw;
            }
        });
        return *this;
    }

    // Creatable, with the storage zeroed before the constructor runs (construct and create alike), so
    // padding and members the constructor leaves alone read as zero in every new instance.
    ReflectBuilder& CreatableZeroed()
    {
        static_assert(std::is_base_of_v<Object, T>, "only Objects are created by type");
        Builder.SetConstruct([](void* memory) {
            std::memset(memory, 0, sizeof(T));
            new (memory) T();
        });
        Builder.SetDestruct([](void* object) { static_cast<T*>(object)->~T(); });
        Builder.SetCreate([](uint8_t tag) -> Object* {
            void* memory = Memory::Allocate(sizeof(T), tag, alignof(T));
            try
            {
                std::memset(memory, 0, sizeof(T));
                return new (memory) T();
            }
            catch (...)
            {
                Memory::Free(memory);
                throw;
            }
        });
        return *this;
    }

    ReflectBuilder& Abstract()
    {
        Builder.SetFlags(Builder.GetFlags() | TypeAbstract);
        return *this;
    }

    ReflectBuilder& Flags(uint32_t flags)
    {
        Builder.SetFlags(Builder.GetFlags() | flags);
        return *this;
    }

    ReflectBuilder& TypeAttribute(Attribute attribute)
    {
        Builder.AddAttribute(attribute.Hash, std::move(attribute.Value));
        return *this;
    }

    template <auto Member, typename... Attributes> ReflectBuilder& Field(const char* name, Attributes&&... attributes)
    {
        using Value = typename Detail::MemberPointerTraits<decltype(Member)>::Value;
        const std::array<Attribute, sizeof...(Attributes)> list{Attribute(std::forward<Attributes>(attributes))...};
        if constexpr (Detail::IsStdVector<Value>::value)
        {
            Builder.AddVectorField(HashName(name), name, sizeof(Value), alignof(Value), &Detail::FieldAddress<Member>,
                                   FieldDefault, Detail::VectorOpsOf<Value>(), list);
        }
        else
        {
            static_assert(Detail::IsReflectableValue<Value>(),
                          "the field's type is not a reflected value type (see the list at the top of Reflect.h)");
            const uint32_t flags = Detail::IsNestedValue<Value>() ? FieldNestedDefault : FieldDefault;
            Builder.AddField(HashName(name), name, TypeOf<Value>(), sizeof(Value), alignof(Value),
                             &Detail::FieldGet<Member>, &Detail::FieldSet<Member>, &Detail::FieldAddress<Member>,
                             flags, list);
        }
        return *this;
    }

    // For fields whose accessors are written by hand.
    TypeBuilder& GetBuilder() { return Builder; }

    const TypeInfo* Finish() { return Builder.Finish(); }

private:
    const char* Name;
    TypeBuilder Builder;
};
} // namespace Quillfern

#define QF_REFLECT_CONCAT_INNER(a, b) a##b
#define QF_REFLECT_CONCAT(a, b) QF_REFLECT_CONCAT_INNER(a, b)

// In the body of a reflected class deriving from Object (directly or through reflected bases).
#define QF_REFLECTED(Type, BaseType)                                                                            \
public:                                                                                                         \
    using ReflectBase = BaseType;                                                                               \
    /* The registered descriptor, built on first use. */                                                        \
    static const ::Quillfern::TypeInfo* StaticType();                                                          \
    /* The reflect block: builds and registers the descriptor. */                                              \
    static const ::Quillfern::TypeInfo* BuildType();                                                           \
    const ::Quillfern::TypeInfo* GetType() const override { return StaticType(); }                            \
                                                                                                                \
private:                                                                                                        \
    friend class ::Quillfern::ReflectBuilder<Type>;                                                             \
    static void Describe(::Quillfern::ReflectBuilder<Type>& type);                                              \
                                                                                                                \
public:

// In the body of a reflected struct that is not an Object (value structs, settings categories).
#define QF_REFLECTED_STRUCT(Type)                                                                               \
public:                                                                                                         \
    using ReflectBase = void;                                                                                   \
    static const ::Quillfern::TypeInfo* StaticType();                                                          \
    static const ::Quillfern::TypeInfo* BuildType();                                                           \
                                                                                                                \
private:                                                                                                        \
    friend class ::Quillfern::ReflectBuilder<Type>;                                                             \
    static void Describe(::Quillfern::ReflectBuilder<Type>& type);                                              \
                                                                                                                \
public:

// Opens the reflect block of Type in a source file; the braces that follow are the block's body, in
// which `type` is the ReflectBuilder. Also defines the guarded getter and the static registrar, named by
// __COUNTER__ so registrars of sources compiled together in one unity batch never share a name.
#define QF_REFLECT(Type)                                                                                        \
    namespace                                                                                                   \
    {                                                                                                           \
    ::Quillfern::StaticRegistrar QF_REFLECT_CONCAT(QfStaticRegistrar, __COUNTER__){&Type::StaticType};          \
    }                                                                                                           \
    const ::Quillfern::TypeInfo* Type::StaticType()                                                            \
    {                                                                                                           \
        static const ::Quillfern::TypeInfo* const registered = Type::BuildType();                              \
        return registered;                                                                                      \
    }                                                                                                           \
    const ::Quillfern::TypeInfo* Type::BuildType()                                                             \
    {                                                                                                           \
        ::Quillfern::ReflectBuilder<Type> builder(#Type);                                                      \
        Describe(builder);                                                                                      \
        return builder.Finish();                                                                                \
    }                                                                                                           \
    void Type::Describe([[maybe_unused]] ::Quillfern::ReflectBuilder<Type>& type)

// The lifecycle lines of a reflect block, for blocks written in that style.
#define QFN_REFLECT_CONSTRUCTIBLE() type.Constructible()
#define QFN_REFLECT_CREATABLE() type.Creatable()

// One field of the class being reflected, named like its member, with optional attributes.
#define QF_FIELD(member, ...)                                                                                   \
    type.template Field<&std::remove_reference_t<decltype(type)>::Class::member>(#member __VA_OPT__(, ) __VA_ARGS__)

// A field whose reflected name differs from its member's.
#define QF_FIELD_NAMED(name, member, ...)                                                                       \
    type.template Field<&std::remove_reference_t<decltype(type)>::Class::member>(name __VA_OPT__(, ) __VA_ARGS__)

// Enumerations: QF_REFLECT_ENUM(Enum, Entry, Entry, ...) right after the enum, in its namespace.
#define QF_REFLECT_PARENS ()
#define QF_REFLECT_EXPAND(...) QF_REFLECT_EXPAND3(QF_REFLECT_EXPAND3(QF_REFLECT_EXPAND3(QF_REFLECT_EXPAND3(__VA_ARGS__))))
#define QF_REFLECT_EXPAND3(...) QF_REFLECT_EXPAND2(QF_REFLECT_EXPAND2(QF_REFLECT_EXPAND2(QF_REFLECT_EXPAND2(__VA_ARGS__))))
#define QF_REFLECT_EXPAND2(...) QF_REFLECT_EXPAND1(QF_REFLECT_EXPAND1(QF_REFLECT_EXPAND1(QF_REFLECT_EXPAND1(__VA_ARGS__))))
#define QF_REFLECT_EXPAND1(...) __VA_ARGS__
#define QF_REFLECT_FOR_EACH(macro, context, ...)                                                                \
    __VA_OPT__(QF_REFLECT_EXPAND(QF_REFLECT_FOR_EACH_HELPER(macro, context, __VA_ARGS__)))
#define QF_REFLECT_FOR_EACH_HELPER(macro, context, first, ...)                                                  \
    macro(context, first) __VA_OPT__(QF_REFLECT_FOR_EACH_AGAIN QF_REFLECT_PARENS(macro, context, __VA_ARGS__))
#define QF_REFLECT_FOR_EACH_AGAIN() QF_REFLECT_FOR_EACH_HELPER
#define QF_REFLECT_ENUM_ENTRY(Enum, Name)                                                                      \
    ::Quillfern::EnumEntry{::Quillfern::HashName(#Name), #Name, static_cast<int64_t>(Enum::Name)},

#define QF_REFLECT_ENUM(Enum, ...)                                                                              \
    inline const ::Quillfern::TypeInfo* QfReflectEnum(Enum*)                                                   \
    {                                                                                                           \
        static const ::Quillfern::EnumEntry entries[] = {QF_REFLECT_FOR_EACH(QF_REFLECT_ENUM_ENTRY, Enum, __VA_ARGS__)}; \
        static ::Quillfern::TypeInfo storage;                                                                   \
        static const ::Quillfern::TypeInfo* const registered = ::Quillfern::Detail::RegisterEnumType(         \
            &storage, ::Quillfern::Detail::UnqualifiedName(#Enum), sizeof(Enum), entries,                      \
            static_cast<uint32_t>(sizeof(entries) / sizeof(entries[0])));                                      \
        return registered;                                                                                      \
    }
