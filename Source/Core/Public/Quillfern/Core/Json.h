#pragma once
// The engine's JSON document model: a tree of JSON::Value nodes whose strings are views, not copies.
//
//   Arena arena(text.size() + 64, MemoryTag::Core);
//   JSON::Value document;
//   if (!JSON::Parse(document, text, arena) || !document.IsObject())
//       ...report in the caller's own words...
//   double version = document.Get("formatVersion").AsNumber();
//   for (JSON::Member member : document.Members()) ...
//
// A string without escapes is a view into the parsed text; a string with escapes, and the element and
// key lists of every parsed container, live in the arena. The text and the arena must outlive the
// tree, and the arena must not be reset while the tree is in use. Values built by hand hold views of
// the caller's strings, which must likewise outlive the tree until it has been serialized; their lists
// are on the heap, and so is any parsed list once an edit grows it.
//
// Objects keep their members in order and may hold a key more than once; lookups are linear scans
// (objects are expected to be small) and find the first member with the key.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace Quillfern
{
class Arena;

namespace JSON
{
enum class Kind : uint8_t
{
    Null = 0,
    Boolean = 1,
    Number = 2,
    String = 3,
    Array = 4,
    Object = 5,
};

// The parser accepts at most this many nested arrays and objects (depths 0 to MaxDepth - 1); a scalar
// may sit at depth MaxDepth. The writer writes anything the parser would refuse as null.
// The object form of reflected types nests up to 33 objects, each of which can sit inside a vector
// (two levels per object) and hold arrays of its own, and documents wrap object forms in a few levels
// of their own: the limit leaves room for all of that, so no reflected value within the object form's
// limit is ever cut to null.
inline constexpr uint32_t MaxDepth = 128;

// How a number's exact integer value is kept beside its double.
enum class IntegerKind : uint8_t
{
    None = 0,     // not an integer token, or written from a floating-point value
    Signed = 1,   // integer holds an int64_t
    Unsigned = 2, // integer holds a uint64_t above INT64_MAX
};

struct Value;

// The growable sequence behind keys and children: what std::vector offers for reading and appending,
// in 16 bytes. A parsed document places its sequences in the parse arena (exactly sized, never freed
// one by one); a sequence that grows past that, and every sequence built by hand, owns a heap block.
template <typename T> class List
{
public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    List() = default;
    List(std::initializer_list<T> items) { assign(items.begin(), items.end()); }
    List(const List& other) { assign(other.begin(), other.end()); }
    List(List&& other) noexcept : Data(other.Data), Count(other.Count), Bits(other.Bits)
    {
        other.Data = nullptr;
        other.Count = 0;
        other.Bits = 0;
    }
    List& operator=(const List& other)
    {
        if (this != &other)
        {
            List copy(other);
            swap(copy);
        }
        return *this;
    }
    // Takes other's elements before releasing its own, so a list may be assigned a list that lives
    // inside one of its elements (node = std::move(node.children[0]) for a Value).
    List& operator=(List&& other) noexcept
    {
        if (this != &other)
        {
            List taken(std::move(other));
            swap(taken);
        }
        return *this;
    }
    List& operator=(std::initializer_list<T> items)
    {
        List copy(items);
        swap(copy);
        return *this;
    }
    ~List() { Release(); }

    // Adopts count elements that the caller constructed in storage that outlives the list (the parse
    // arena); the list never frees it. untouched promises that destroying the elements would free
    // nothing (as for a freshly parsed subtree): the list then skips their destructors until an
    // element is handed out for writing.
    static List Borrow(T* data, uint32_t count, bool untouched)
    {
        List list;
        list.Data = data;
        list.Count = count;
        list.Bits = count | BorrowedBit | (untouched ? UntouchedBit : 0u);
        return list;
    }

    size_t size() const { return Count; }
    bool empty() const { return Count == 0; }
    size_t capacity() const { return Bits & CapacityMask; }
    static constexpr size_t max_size() { return CapacityMask; }

    const T* data() const { return Data; }
    const T* begin() const { return Data; }
    const T* end() const { return Data + Count; }
    const T& operator[](size_t index) const { return Data[index]; }
    const T& front() const { return Data[0]; }
    const T& back() const { return Data[Count - 1]; }
    // Writable access may change an element into one that owns memory, so from here on the elements
    // are destroyed one by one.
    T* data() { return Touch(); }
    T* begin() { return Touch(); }
    T* end() { return Data + Count; }
    T& operator[](size_t index) { return Touch()[index]; }
    T& front() { return Touch()[0]; }
    T& back() { return Touch()[Count - 1]; }

    void reserve(size_t wanted)
    {
        if (wanted > capacity())
            Reallocate(wanted);
    }
    void push_back(const T& item) { emplace_back(item); }
    void push_back(T&& item) { emplace_back(std::move(item)); }
    template <typename... Args> T& emplace_back(Args&&... args)
    {
        if (Count == capacity())
        {
            // Built before the move: args may refer to an element of this list.
            T item(std::forward<Args>(args)...);
            Reallocate(Count < 4 ? 4 : size_t(Count) * 2);
            return *new (Data + Count++) T(std::move(item));
        }
        Touch();
        return *new (Data + Count++) T(std::forward<Args>(args)...);
    }
    void pop_back() { Data[--Count].~T(); }
    void clear()
    {
        std::destroy(Data, Data + Count);
        Count = 0;
    }
    void resize(size_t wanted)
    {
        reserve(wanted);
        while (Count > wanted)
            pop_back();
        while (Count < wanted)
            emplace_back();
    }
    // Removes the element at position, keeping the order of the rest.
    T* erase(T* position)
    {
        std::move(position + 1, end(), position);
        pop_back();
        return position;
    }
    template <typename Iterator> void assign(Iterator first, Iterator last)
    {
        clear();
        reserve(static_cast<size_t>(std::distance(first, last)));
        for (; first != last; ++first)
            emplace_back(*first);
    }
    void swap(List& other) noexcept
    {
        std::swap(Data, other.Data);
        std::swap(Count, other.Count);
        std::swap(Bits, other.Bits);
    }

    friend bool operator==(const List& a, const List& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

private:
    static constexpr uint32_t BorrowedBit = 0x80000000u;
    static constexpr uint32_t UntouchedBit = 0x40000000u;
    static constexpr uint32_t CapacityMask = UntouchedBit - 1;

    T* Touch()
    {
        Bits &= ~UntouchedBit;
        return Data;
    }
    void Reallocate(size_t wanted)
    {
        if (wanted > CapacityMask)
            throw std::length_error("JSON::List: too many elements");
        T* fresh = static_cast<T*>(::operator new(wanted * sizeof(T)));
        std::uninitialized_move(Data, Data + Count, fresh);
        std::destroy(Data, Data + Count);
        if (Data != nullptr && (Bits & BorrowedBit) == 0)
            ::operator delete(Data);
        Data = fresh;
        Bits = static_cast<uint32_t>(wanted);
    }
    void Release()
    {
        if (Data == nullptr)
            return;
        if ((Bits & UntouchedBit) == 0)
            std::destroy(Data, Data + Count);
        if ((Bits & BorrowedBit) == 0)
            ::operator delete(Data);
        Data = nullptr;
        Count = 0;
        Bits = 0;
    }

    T* Data = nullptr;
    uint32_t Count = 0;
    // The capacity in the low 30 bits, with BorrowedBit when the storage belongs to someone else and
    // UntouchedBit while the borrowed elements are as the parser left them.
    uint32_t Bits = 0;
};

struct Value;
// A null value shared by every failed lookup.
const Value& NullValue();

// One object member as seen while iterating; key and value stay valid as long as the object.
struct Member
{
    std::string_view key;
    const Value& value;
};

struct MutableMember
{
    std::string_view key;
    Value& value;
};

template <typename ValueType, typename MemberType> class MemberRange;

struct Value
{
    Kind kind = Kind::Null;
    uint8_t boolean = 0;
    // 1: the number is written with the precision of a 32-bit float.
    uint8_t singlePrecision = 0;
    // Integer tokens (no fraction, no exponent) and integers built by hand keep their exact 64-bit value
    // in integer; number always holds the nearest double. Code that changes number by hand leaves a
    // stale integer behind, so the integer counts only while it still converts to number.
    IntegerKind integerKind = IntegerKind::None;
    double number = 0.0;
    uint64_t integer = 0;
    std::string_view string;
    // Member names of an object, at the same index as their value in children.
    List<std::string_view> keys;
    // Elements of an array, or member values of an object.
    List<Value> children;

    Value() = default;
    explicit Value(Kind valueKind) : kind(valueKind) {}
    explicit Value(bool value) : kind(Kind::Boolean), boolean(value ? 1 : 0) {}
    explicit Value(double value) : kind(Kind::Number), number(value) {}
    // Stored widened to double; written back with float precision, so 0.1f is written as 0.1.
    explicit Value(float value) : kind(Kind::Number), singlePrecision(1), number(value) {}
    // Integers are numbers that keep their exact value (written back digit for digit).
    template <typename T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
    explicit Value(T value) : kind(Kind::Number), number(static_cast<double>(value)), integer(static_cast<uint64_t>(value))
    {
        if constexpr (std::is_signed_v<T>)
            integerKind = IntegerKind::Signed;
        else
            integerKind = static_cast<uint64_t>(value) > uint64_t(INT64_MAX) ? IntegerKind::Unsigned : IntegerKind::Signed;
    }
    // Stores the view: the caller keeps the text alive.
    explicit Value(std::string_view value) : kind(Kind::String), string(value) {}
    // Without this a string literal would pick the bool constructor.
    explicit Value(const char* value) : kind(Kind::String), string(value) {}
    // A temporary string would leave the view dangling.
    explicit Value(std::string&&) = delete;

    Value(const Value&) = default;
    Value& operator=(const Value&) = default;
    Value(Value&&) noexcept = default;
    Value& operator=(Value&&) noexcept = default;
    // Members are destroyed in reverse order: the children recursively, then the key list.
    ~Value() = default;

    // Back to the null value, releasing children and keys.
    void Destroy();

    bool IsNull() const { return kind == Kind::Null; }
    bool IsBool() const { return kind == Kind::Boolean; }
    bool IsNumber() const { return kind == Kind::Number; }
    bool IsString() const { return kind == Kind::String; }
    bool IsArray() const { return kind == Kind::Array; }
    bool IsObject() const { return kind == Kind::Object; }

    // Typed reads: the fallback when the value is of another kind.
    bool AsBool(bool fallback = false) const { return kind == Kind::Boolean ? boolean != 0 : fallback; }
    double AsNumber(double fallback = 0.0) const { return kind == Kind::Number ? number : fallback; }
    std::string_view AsString(std::string_view fallback = {}) const { return kind == Kind::String ? string : fallback; }
    // True for a number that holds an exact integer (see integer above).
    bool IsInteger() const;
    // The exact integer when IsInteger, else the double truncated toward zero; out-of-range values
    // saturate (NaN gives 0). The fallback when the value is not a number.
    int64_t AsInt64(int64_t fallback = 0) const;
    // As AsInt64, with negative values wrapped as a signed-to-unsigned conversion wraps them.
    uint64_t AsUint64(uint64_t fallback = 0) const;

    // Elements of an array or members of an object; 0 for scalars.
    size_t Size() const { return children.size(); }
    bool Empty() const { return children.empty(); }

    // Makes this an array (whatever it was) and moves the value to its end. Returns the stored element.
    Value& Append(Value value);
    // Makes this an object and appends the member, without looking for an existing key. Returns the
    // stored member value.
    Value& Add(std::string_view key, Value value);

    // The first member with exactly this key (byte comparison), or null. Only objects have members.
    const Value* Find(std::string_view key) const;
    Value* Find(std::string_view key);
    // The first member with this key, or the shared null value.
    const Value& Get(std::string_view key) const;
    // The child at the index, or the shared null value past the end.
    const Value& At(size_t index) const;
    const Value& MemberValue(size_t index) const { return At(index); }
    // The key of member index, or empty past the end.
    std::string_view MemberKey(size_t index) const { return index < keys.size() ? keys[index] : std::string_view(); }

    const Value& operator[](std::string_view key) const { return Get(key); }
    const Value& operator[](const char* key) const { return Get(key); }
    // A template so that doc[0] is an index, not a null key pointer.
    template <typename I>
        requires std::is_integral_v<I>
    const Value& operator[](I index) const
    {
        if constexpr (std::is_signed_v<I>)
        {
            if (index < 0)
                return NullValue();
        }
        return At(static_cast<size_t>(index));
    }

    // Iterates the members of an object in order (nothing for other kinds).
    MemberRange<const Value, Member> Members() const;
    MemberRange<Value, MutableMember> Members();

    // Elements of an array or member values of an object.
    const List<Value>& Elements() const { return children; }
};

template <typename ValueType, typename MemberType> class MemberRange
{
public:
    class Iterator
    {
    public:
        Iterator(ValueType* owner, size_t index) : Owner(owner), Index(index) {}
        MemberType operator*() const { return MemberType{Owner->keys[Index], Owner->children[Index]}; }
        Iterator& operator++()
        {
            ++Index;
            return *this;
        }
        bool operator==(const Iterator& other) const { return Index == other.Index; }
        bool operator!=(const Iterator& other) const { return Index != other.Index; }

    private:
        ValueType* Owner;
        size_t Index;
    };

    explicit MemberRange(ValueType* owner)
        : Owner(owner), Count(owner->kind == Kind::Object ? std::min(owner->keys.size(), owner->children.size()) : 0)
    {
    }
    Iterator begin() const { return Iterator(Owner, 0); }
    Iterator end() const { return Iterator(Owner, Count); }
    size_t size() const { return Count; }

private:
    ValueType* Owner;
    size_t Count;
};

inline MemberRange<const Value, Member> Value::Members() const { return MemberRange<const Value, Member>(this); }
inline MemberRange<Value, MutableMember> Value::Members() { return MemberRange<Value, MutableMember>(this); }

// Parses a whole document into out. Returns false, with out the null value, when the text is not one
// complete JSON value (surrounding whitespace allowed); nothing is logged, the caller reports the
// failure. out is the null value on failure, so "null" and a failure differ only in the result.
bool Parse(Value& out, std::string_view text, Arena& arena);

// Writes the tree as compact text, or indented with tabs. Never fails: a non-finite number is written
// as null (with a WARN line), and so is a value nested deeper than Parse accepts.
std::string Serialize(const Value& value, bool indent = false);
// The recursive step of Serialize: appends value, which sits at the given depth, to out.
void SerializeValue(const Value& value, std::string& out, bool indent, uint32_t depth);
// Appends the bytes with JSON string escapes (no surrounding quotes).
void WriteEscaped(std::string& out, std::string_view text);
} // namespace JSON
} // namespace Quillfern
