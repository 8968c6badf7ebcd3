// A queue between two threads that holds at most `capacity` items: the producer waits while it
// is full, the consumer while it is empty. Either side may close it: then waits end, push
// refuses, and pop hands out what is left before it reports the end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace vishost {

template <typename T> class BoundedQueue {
  public:
    explicit BoundedQueue(std::size_t capacity) : capacity(capacity) {}

    // False, with `item` dropped, once the queue is closed.
    bool push(T item) {
        std::unique_lock lock(mutex);
        notFull.wait(lock, [&] { return closed || items.size() < capacity; });
        if (closed) return false;
        items.push_back(std::move(item));
        notEmpty.notify_one();
        return true;
    }

    // The oldest item; nullopt once the queue is closed and empty.
    std::optional<T> pop() {
        std::unique_lock lock(mutex);
        notEmpty.wait(lock, [&] { return closed || !items.empty(); });
        if (items.empty()) return std::nullopt;
        T item = std::move(items.front());
        items.pop_front();
        notFull.notify_one();
        return item;
    }

    // True once an item waits or the queue is closed, so that pop() returns at once; false
    // when `limit` passed first.
    template <typename Duration> bool waitForItem(Duration limit) {
        std::unique_lock lock(mutex);
        return notEmpty.wait_for(lock, limit, [&] { return closed || !items.empty(); });
    }

    void close() {
        std::lock_guard lock(mutex);
        closed = true;
        notFull.notify_all();
        notEmpty.notify_all();
    }

    // Drops what waits; the producer, if it waits, is refused.
    void discard() {
        std::lock_guard lock(mutex);
        closed = true;
        items.clear();
        notFull.notify_all();
        notEmpty.notify_all();
    }

    std::size_t size() const {
        std::lock_guard lock(mutex);
        return items.size();
    }

  private:
    const std::size_t capacity;
    mutable std::mutex mutex;
    std::condition_variable notFull;
    std::condition_variable notEmpty;
    std::deque<T> items;
    bool closed = false;
};

} // namespace vishost
