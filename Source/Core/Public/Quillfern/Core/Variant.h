#pragma once
// Variant: one value of any registered value type, known only by its 64-bit type hash. Values of at most
// 32 bytes with alignment at most 16 (every built-in value type, handles, enums, strings) live in the
// inline buffer; larger ones in a heap block of tag Core. Copy, move and destruction go through the
// ValueOps registered for the hash, so a Variant of a type without ValueOps can only be reset.
//
//   Variant v(3.5f);                    // f32
//   if (v.Is<float>()) use(v.As<float>());
//   Variant s(std::string("text"));     // str; string literals and views also make a str
//   Variant e(BackgroundType::Sky);     // enumerations travel as i64
//
// As<T> on a Variant that holds another type is a programming error and stops the process; readers of
// untrusted values test Is<T>() (or compare TypeHash) first.

#include <Quillfern/Core/Assert.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace Quillfern
{
class TypeInfo;
struct ModuleApi;
template <typename T> const TypeInfo* TypeOf();

// Value operations of one type: what a Variant needs to copy, move and destroy a value it cannot see.
struct ValueOps
{
    void (*Copy)(void* destination, const void* source);
    void (*Move)(void* destination, void* source);
    void (*Destroy)(void* value);
    uint64_t Size;
    uint64_t Alignment;
};

// Process-wide map from type hash to ValueOps. The first registration of a hash wins.
namespace ValueOpsRegistry
{
void Register(uint64_t typeHash, const ValueOps* ops);
const ValueOps* Find(uint64_t typeHash);
// The module whose image holds the registered record, or null.
void* FindModule(uint64_t typeHash);
void Unregister(uint64_t typeHash);
uint32_t UnregisterModule(void* module);
uint32_t Count();
// The value-operations slot (5) of the module service table: a separately loaded module adopts the host's.
void PublishToModuleApi(ModuleApi& api);
void AdoptFromModuleApi(const ModuleApi& api);
} // namespace ValueOpsRegistry

namespace Detail
{
// The type a value of T is stored as inside a Variant: enums as i64, text as str.
template <typename T> struct VariantStorage
{
    using Type = T;
};
template <typename T>
    requires std::is_enum_v<T>
struct VariantStorage<T>
{
    using Type = int64_t;
};
template <> struct VariantStorage<const char*>
{
    using Type = std::string;
};
template <> struct VariantStorage<char*>
{
    using Type = std::string;
};
template <size_t N> struct VariantStorage<char[N]>
{
    using Type = std::string;
};
template <> struct VariantStorage<std::string_view>
{
    using Type = std::string;
};
template <typename T> using VariantStorageType = typename VariantStorage<std::remove_cvref_t<T>>::Type;

template <typename T> void CopyValue(void* destination, const void* source)
{
    new (destination) T(*static_cast<const T*>(source));
}
template <typename T> void MoveValue(void* destination, void* source)
{
    new (destination) T(std::move(*static_cast<T*>(source)));
}
template <typename T> void DestroyValue(void* value) { static_cast<T*>(value)->~T(); }
template <typename T> void CopyBytes(void* destination, const void* source) { std::memcpy(destination, source, sizeof(T)); }
template <typename T> void MoveBytes(void* destination, void* source) { std::memcpy(destination, source, sizeof(T)); }
inline void DestroyNothing(void*) {}

// One read-only record per value type. Trivially copyable types copy their bytes and need no destroy.
template <typename T> const ValueOps* ValueOpsOf()
{
    static constexpr ValueOps ops = std::is_trivially_copyable_v<T>
                                        ? ValueOps{&CopyBytes<T>, &MoveBytes<T>, &DestroyNothing, sizeof(T), alignof(T)}
                                        : ValueOps{&CopyValue<T>, &MoveValue<T>, &DestroyValue<T>, sizeof(T), alignof(T)};
    return &ops;
}

uint64_t HashOfType(const TypeInfo* type);

// T's type hash, with T's ValueOps registered on the first call.
template <typename T> uint64_t RegisteredValueHash()
{
    static const uint64_t hash = [] {
        const uint64_t typeHash = HashOfType(TypeOf<T>());
        ValueOpsRegistry::Register(typeHash, ValueOpsOf<T>());
        return typeHash;
    }();
    return hash;
}

[[noreturn]] void VariantTypeMismatch();
} // namespace Detail

class Variant
{
public:
    static constexpr uint64_t InlineSize = 32;
    static constexpr uint64_t InlineAlignment = 16;

    alignas(16) unsigned char Inline[InlineSize];
    // Hash of the held value's type; 0 when empty. Readers compare it directly.
    uint64_t TypeHash = 0;
    // The heap block holding the value when it does not fit inline; null otherwise.
    void* Heap = nullptr;

    Variant() noexcept {}

    template <typename T>
        requires(!std::is_same_v<std::remove_cvref_t<T>, Variant>)
    explicit Variant(T&& value)
    {
        using Stored = Detail::VariantStorageType<T>;
        if constexpr (std::is_same_v<Stored, std::string>)
            Emplace<std::string>(std::string_view(value));
        else if constexpr (std::is_enum_v<std::remove_cvref_t<T>>)
            Emplace<int64_t>(static_cast<int64_t>(static_cast<std::underlying_type_t<std::remove_cvref_t<T>>>(value)));
        else
            Emplace<Stored>(std::forward<T>(value));
    }

    Variant(const Variant& other) { CopyFrom(other); }
    Variant(Variant&& other) noexcept { MoveFrom(other); }
    Variant& operator=(const Variant& other);
    Variant& operator=(Variant&& other) noexcept;
    ~Variant();

    // Constructs a T in the Variant (replacing what it held) and returns it.
    template <typename T, typename... Args> T& Emplace(Args&&... args)
    {
        const uint64_t hash = Detail::RegisteredValueHash<T>();
        if constexpr (std::is_move_constructible_v<T>)
        {
            // The arguments may refer to the held value (v.Emplace<std::string>(v.As<std::string>())), so
            // the new value is built before the old one is destroyed.
            T built(std::forward<Args>(args)...);
            Reset();
            void* storage = AllocateStorage(sizeof(T), alignof(T));
            try
            {
                T* value = new (storage) T(std::move(built));
                TypeHash = hash;
                return *value;
            }
            catch (...)
            {
                ReleaseStorage();
                throw;
            }
        }
        else
        {
            Reset();
            void* storage = AllocateStorage(sizeof(T), alignof(T));
            try
            {
                T* value = new (storage) T(std::forward<Args>(args)...);
                TypeHash = hash;
                return *value;
            }
            catch (...)
            {
                ReleaseStorage();
                throw;
            }
        }
    }

    // Storage for a value of that size and alignment: the inline buffer, or a new heap block recorded
    // in the Variant. The caller constructs the value there and then sets TypeHash.
    void* AllocateStorage(uint64_t size, uint64_t alignment);
    // Frees the heap block without destroying a value and leaves the Variant empty (a failed construction).
    void ReleaseStorage();

    // Destroys the value and leaves the Variant empty.
    void Reset();
    void Clear() { Reset(); }

    bool IsEmpty() const { return TypeHash == 0; }
    // The value's storage (heap block if any, else the inline buffer), whether or not a value is held.
    void* Data() { return Heap != nullptr ? Heap : static_cast<void*>(Inline); }
    const void* Data() const { return Heap != nullptr ? Heap : static_cast<const void*>(Inline); }
    // The value, or null when empty.
    void* TryData() { return TypeHash != 0 ? Data() : nullptr; }
    const void* TryData() const { return TypeHash != 0 ? Data() : nullptr; }

    template <typename T> bool Is() const
    {
        return TypeHash != 0 && TypeHash == Detail::RegisteredValueHash<Detail::VariantStorageType<T>>();
    }

    template <typename T> T& As()
    {
        static_assert(!std::is_enum_v<T>, "enumerations are held as int64_t");
        if (!Is<T>())
            Detail::VariantTypeMismatch();
        return *static_cast<T*>(Data());
    }
    template <typename T> const T& As() const { return const_cast<Variant*>(this)->As<T>(); }

    // Copy-assigns the held value to target when it is a T (target keeps its own allocators, as a
    // field must); false, target untouched, otherwise.
    template <typename T> bool CopyTo(T& target) const
    {
        if (!Is<T>())
            return false;
        const T& held = *static_cast<const T*>(Data());
        if (&held != &target)
            target = held;
        return true;
    }

    // Construction primitives named as in the value-operations model; the constructors use them.
    void CopyConstruct(const Variant& other) { CopyFrom(other); }
    void MoveConstruct(Variant& other) noexcept { MoveFrom(other); }

private:
    void CopyFrom(const Variant& other);
    void MoveFrom(Variant& other) noexcept;
};
} // namespace Quillfern

// The typed members above name TypeOf<T>; every user of a Variant also gets the descriptors.
#include <Quillfern/Core/TypeInfo.h>
