// Layer-owned objects behind opaque handles. A handle value packs a kind tag, a slot index and
// the slot's generation, so that any value a caller passes (stale, forged or of another kind)
// is checked in a few instructions without ever being dereferenced.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace layer {

template <class T> class HandleTable {
  public:
    // tag: 1 to 15, distinct for each kind of handle.
    constexpr explicit HandleTable(std::uintptr_t tag) : tag(tag) {}

    // Takes the object and returns its handle value; 0 (object dropped) when the table is full.
    std::uintptr_t insert(std::unique_ptr<T> object) {
        std::size_t index;
        if (!freeSlots.empty()) {
            index = freeSlots.back();
            freeSlots.pop_back();
        } else {
            if (slots.size() > indexMask) return 0;
            index = slots.size();
            slots.push_back({});
        }
        slots[index].object = std::move(object);
        return tag | (static_cast<std::uintptr_t>(index) << tagBits) |
               (static_cast<std::uintptr_t>(slots[index].generation) << generationShift);
    }

    // The object a handle value stands for, or null when it is none (or no longer one).
    T* find(std::uintptr_t handle) const {
        if ((handle & tagMask) != tag) return nullptr;
        std::uintptr_t index = (handle >> tagBits) & indexMask;
        if (index >= slots.size()) return nullptr;
        const Slot& slot = slots[index];
        if ((handle >> generationShift) != (slot.generation & generationMask)) return nullptr;
        return slot.object.get();
    }

    // Removes the object and hands it back (null for an invalid handle); its handle value and
    // every copy of it become invalid at once.
    std::unique_ptr<T> erase(std::uintptr_t handle) {
        if (!find(handle)) return nullptr;
        std::size_t index = (handle >> tagBits) & indexMask;
        Slot& slot = slots[index];
        std::unique_ptr<T> object = std::move(slot.object);
        slot.generation = (slot.generation + 1) & generationMask;
        if (slot.generation == 0) slot.generation = 1;
        freeSlots.push_back(index);
        return object;
    }

    // Calls f(T&) for every live object, in slot order.
    template <class F> void forEach(F f) const {
        for (const Slot& slot : slots)
            if (slot.object) f(*slot.object);
    }

  private:
    static constexpr unsigned tagBits = 4;
    static constexpr std::uintptr_t tagMask = (1u << tagBits) - 1;
    static constexpr unsigned indexBits = sizeof(std::uintptr_t) == 8 ? 28 : 16;
    static constexpr std::uintptr_t indexMask = (std::uintptr_t{1} << indexBits) - 1;
    static constexpr unsigned generationShift = tagBits + indexBits;
    static constexpr std::uintptr_t generationMask = ~std::uintptr_t{0} >> generationShift;

    struct Slot {
        std::unique_ptr<T> object;
        std::uintptr_t generation = 1;
    };
    std::uintptr_t tag;
    std::vector<Slot> slots;
    std::vector<std::size_t> freeSlots;
};

} // namespace layer
