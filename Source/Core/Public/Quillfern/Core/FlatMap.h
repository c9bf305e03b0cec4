#pragma once
// FlatU64Map: a map from 64-bit keys (handles, row ids, path hashes) to small trivially copyable values,
// held in one open-addressed table (linear probing, backward-shift erase). Inserting allocates only when
// the table grows, and clearing or destroying it frees one block: the bookkeeping of loads and
// compositions that touch tens of thousands of keys costs no allocation per key.
//
//   FlatU64Map<uint32_t> rows(Memory::GetResource(MemoryTag::Scene));
//   rows.Reserve(count);
//   if (!rows.Insert(id, index)) ...       // false: the key was there already (its value kept)
//   if (const uint32_t* found = rows.Find(id)) ...
//
// Iteration order is the table's and means nothing.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace Quillfern
{
template <typename Value> class FlatU64Map
{
    static_assert(std::is_trivially_copyable_v<Value>, "FlatU64Map holds trivially copyable values");
    static_assert(alignof(Value) <= alignof(uint64_t), "values are stored after the keys");

public:
    explicit FlatU64Map(std::pmr::memory_resource* resource = std::pmr::get_default_resource()) : Resource(resource) {}
    FlatU64Map(const FlatU64Map& other) : Resource(other.Resource) { CopyFrom(other); }
    FlatU64Map(FlatU64Map&& other) noexcept { Take(other); }
    FlatU64Map& operator=(const FlatU64Map& other)
    {
        if (this != &other)
        {
            Release();
            CopyFrom(other);
        }
        return *this;
    }
    FlatU64Map& operator=(FlatU64Map&& other) noexcept
    {
        if (this != &other)
        {
            Release();
            Take(other);
        }
        return *this;
    }
    ~FlatU64Map() { Release(); }

    bool empty() const { return Count == 0; }
    size_t size() const { return Count; }

    // Room for count keys without growing.
    void Reserve(size_t count)
    {
        size_t capacity = 16;
        while (capacity < count * 2)
            capacity *= 2;
        if (capacity > Capacity)
            Rehash(capacity);
    }

    // Null when the key is absent.
    Value* Find(uint64_t key)
    {
        if (key == 0)
            return HasZero ? &ZeroValue : nullptr;
        if (Count == (HasZero ? 1u : 0u)) // key 0 alone may be held with no table yet
            return nullptr;
        for (size_t slot = SlotOf(key);; slot = (slot + 1) & (Capacity - 1))
        {
            if (Keys[slot] == key)
                return &Values[slot];
            if (Keys[slot] == 0)
                return nullptr;
        }
    }
    const Value* Find(uint64_t key) const { return const_cast<FlatU64Map*>(this)->Find(key); }
    bool Contains(uint64_t key) const { return Find(key) != nullptr; }

    // Adds the key with value; false (the stored value unchanged) when it is there already.
    bool Insert(uint64_t key, const Value& value)
    {
        bool added = false;
        Value& slot = Slot(key, added);
        if (added)
            slot = value;
        return added;
    }

    // The value of key, default-made when the key was absent.
    Value& operator[](uint64_t key)
    {
        bool added = false;
        Value& slot = Slot(key, added);
        if (added)
            slot = Value{};
        return slot;
    }

    // True when the key was there.
    bool Erase(uint64_t key)
    {
        if (key == 0)
        {
            const bool had = HasZero;
            if (had)
                --Count;
            HasZero = false;
            return had;
        }
        if (Count == (HasZero ? 1u : 0u))
            return false;
        size_t slot = SlotOf(key);
        while (Keys[slot] != key)
        {
            if (Keys[slot] == 0)
                return false;
            slot = (slot + 1) & (Capacity - 1);
        }
        // Backward shift: later keys of the probe run move up so no lookup stops at the gap early.
        size_t gap = slot;
        for (size_t next = (gap + 1) & (Capacity - 1); Keys[next] != 0; next = (next + 1) & (Capacity - 1))
        {
            const size_t home = SlotOf(Keys[next]);
            // The key at next may fill the gap when its home is not cyclically in (gap, next].
            const bool between = gap <= next ? (home > gap && home <= next) : (home > gap || home <= next);
            if (!between)
            {
                Keys[gap] = Keys[next];
                Values[gap] = Values[next];
                gap = next;
            }
        }
        Keys[gap] = 0;
        --Count;
        return true;
    }

    void clear()
    {
        if (Keys != nullptr)
            std::memset(Keys, 0, Capacity * sizeof(uint64_t));
        HasZero = false;
        Count = 0;
    }

    // Calls visit(key, value) for every entry, in table order.
    template <typename Visit> void ForEach(Visit&& visit) const
    {
        if (HasZero)
            visit(uint64_t(0), ZeroValue);
        for (size_t slot = 0; slot < Capacity; ++slot)
            if (Keys[slot] != 0)
                visit(Keys[slot], Values[slot]);
    }

private:
    size_t SlotOf(uint64_t key) const
    {
        // Runs of eight neighbouring keys (ids and handles are mostly handed out in order) share one
        // cache line of the table; the runs themselves are scattered by the finalizer of MurmurHash3.
        uint64_t run = key >> 3;
        run ^= run >> 33;
        run *= 0xff51afd7ed558ccdull;
        run ^= run >> 33;
        return size_t((run << 3) | (key & 7)) & (Capacity - 1);
    }

    Value& Slot(uint64_t key, bool& added)
    {
        if (key == 0)
        {
            added = !HasZero;
            if (added)
            {
                HasZero = true;
                ++Count;
            }
            return ZeroValue;
        }
        if ((Count + 1) * 2 > Capacity)
            Rehash(Capacity == 0 ? 16 : Capacity * 2);
        size_t slot = SlotOf(key);
        while (Keys[slot] != 0)
        {
            if (Keys[slot] == key)
            {
                added = false;
                return Values[slot];
            }
            slot = (slot + 1) & (Capacity - 1);
        }
        Keys[slot] = key;
        ++Count;
        added = true;
        return Values[slot];
    }

    void Rehash(size_t capacity)
    {
        uint64_t* oldKeys = Keys;
        Value* oldValues = Values;
        const size_t oldCapacity = Capacity;
        void* block = Resource->allocate(capacity * (sizeof(uint64_t) + sizeof(Value)), alignof(std::max_align_t));
        Keys = static_cast<uint64_t*>(block);
        Values = reinterpret_cast<Value*>(Keys + capacity);
        Capacity = capacity;
        std::memset(Keys, 0, capacity * sizeof(uint64_t));
        for (size_t i = 0; i < oldCapacity; ++i)
        {
            if (oldKeys[i] == 0)
                continue;
            size_t slot = SlotOf(oldKeys[i]);
            while (Keys[slot] != 0)
                slot = (slot + 1) & (Capacity - 1);
            Keys[slot] = oldKeys[i];
            Values[slot] = oldValues[i];
        }
        if (oldKeys != nullptr)
            Resource->deallocate(oldKeys, oldCapacity * (sizeof(uint64_t) + sizeof(Value)), alignof(std::max_align_t));
    }

    void Release()
    {
        if (Keys != nullptr)
            Resource->deallocate(Keys, Capacity * (sizeof(uint64_t) + sizeof(Value)), alignof(std::max_align_t));
        Keys = nullptr;
        Values = nullptr;
        Capacity = 0;
        Count = 0;
        HasZero = false;
    }

    void CopyFrom(const FlatU64Map& other)
    {
        if (other.Capacity != 0)
        {
            Rehash(other.Capacity);
            std::memcpy(Keys, other.Keys, Capacity * sizeof(uint64_t));
            std::memcpy(static_cast<void*>(Values), other.Values, Capacity * sizeof(Value));
        }
        Count = other.Count;
        HasZero = other.HasZero;
        ZeroValue = other.ZeroValue;
    }

    void Take(FlatU64Map& other)
    {
        Resource = other.Resource;
        Keys = std::exchange(other.Keys, nullptr);
        Values = std::exchange(other.Values, nullptr);
        Capacity = std::exchange(other.Capacity, 0);
        Count = std::exchange(other.Count, 0);
        HasZero = std::exchange(other.HasZero, false);
        ZeroValue = other.ZeroValue;
    }

    std::pmr::memory_resource* Resource = nullptr;
    uint64_t* Keys = nullptr;
    Value* Values = nullptr;
    size_t Capacity = 0;
    size_t Count = 0;
    bool HasZero = false;
    Value ZeroValue{};
};

// SortedU64Map: a map from 64-bit keys to values of any kind in one vector sorted by key, with the
// lookups of std::unordered_map (find, count, at, emplace, operator[], erase). For maps built once and
// read often (a prefab instance's paths): one block, no node per entry, and iteration in key order. Keys
// added in rising order append; a batch in any order goes through AppendUnsorted and then Sort.
//
//   SortedU64Map<uint64_t> handles(Memory::GetResource(MemoryTag::Scene));
//   for (...) handles.AppendUnsorted(path, handle);
//   handles.Sort();                                     // the last of a repeated key wins
//   if (const auto found = handles.find(path); found != handles.end()) ...
template <typename Value> class SortedU64Map
{
public:
    using value_type = std::pair<uint64_t, Value>;
    using Entries = std::pmr::vector<value_type>;
    using iterator = typename Entries::iterator;
    using const_iterator = typename Entries::const_iterator;

    explicit SortedU64Map(std::pmr::memory_resource* resource = std::pmr::get_default_resource()) : Items(resource) {}

    iterator begin() { return Items.begin(); }
    iterator end() { return Items.end(); }
    const_iterator begin() const { return Items.begin(); }
    const_iterator end() const { return Items.end(); }
    bool empty() const { return Items.empty(); }
    size_t size() const { return Items.size(); }
    void clear() { Items.clear(); }
    void reserve(size_t count) { Items.reserve(count); }

    iterator find(uint64_t key)
    {
        const iterator at = LowerBound(key);
        return at != Items.end() && at->first == key ? at : Items.end();
    }
    const_iterator find(uint64_t key) const { return const_cast<SortedU64Map*>(this)->find(key); }
    size_t count(uint64_t key) const { return find(key) != end() ? 1 : 0; }
    bool contains(uint64_t key) const { return find(key) != end(); }
    Value& at(uint64_t key)
    {
        const iterator found = find(key);
        if (found == Items.end())
            throw std::out_of_range("SortedU64Map::at: no such key");
        return found->second;
    }
    const Value& at(uint64_t key) const { return const_cast<SortedU64Map*>(this)->at(key); }

    // Adds the key with value unless it is there; the entry and whether it was added.
    template <typename... Args> std::pair<iterator, bool> emplace(uint64_t key, Args&&... args)
    {
        const iterator at = LowerBound(key);
        if (at != Items.end() && at->first == key)
            return {at, false};
        return {Items.emplace(at, std::piecewise_construct, std::forward_as_tuple(key),
                              std::forward_as_tuple(std::forward<Args>(args)...)),
                true};
    }
    Value& operator[](uint64_t key) { return emplace(key).first->second; }

    size_t erase(uint64_t key)
    {
        const iterator found = find(key);
        if (found == Items.end())
            return 0;
        Items.erase(found);
        return 1;
    }
    iterator erase(const_iterator at) { return Items.erase(at); }

    // Adds an entry without keeping the order: lookups are wrong until Sort.
    template <typename... Args> void AppendUnsorted(uint64_t key, Args&&... args)
    {
        Items.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                           std::forward_as_tuple(std::forward<Args>(args)...));
    }
    // Puts the entries back in key order; of entries with one key the last appended stays.
    void Sort()
    {
        std::stable_sort(Items.begin(), Items.end(),
                         [](const value_type& a, const value_type& b) { return a.first < b.first; });
        auto out = Items.begin();
        for (auto in = Items.begin(); in != Items.end(); ++in)
        {
            if (out != Items.begin() && std::prev(out)->first == in->first)
                *std::prev(out) = std::move(*in);
            else if (out != in)
                *out++ = std::move(*in);
            else
                ++out;
        }
        Items.erase(out, Items.end());
    }

private:
    iterator LowerBound(uint64_t key)
    {
        // Entries mostly arrive in rising order: a key past the last one appends without a search.
        if (Items.empty() || Items.back().first < key)
            return Items.end();
        return std::lower_bound(Items.begin(), Items.end(), key,
                                [](const value_type& entry, uint64_t wanted) { return entry.first < wanted; });
    }

    Entries Items;
};
} // namespace Quillfern
