#pragma once
// A first-in, first-out queue as a singly linked list with a sentinel item. A dequeued item
// becomes the new sentinel and keeps its value until the next dequeue.
#include <memory>
#include <optional>

template <typename T>
class _QueueItem {
public:
    _QueueItem() = default;
    explicit _QueueItem(T value) : value(std::move(value)) {}

    const std::optional<T> value;
    std::shared_ptr<_QueueItem> next;
};

template <typename T>
class Queue {
public:
    Queue() : _front(std::make_shared<_QueueItem<T>>()), _back(_front) {}
    ~Queue()
    {
        // Unlink one item at a time: a long chain must not free itself recursively.
        while (_front) {
            auto next = std::move(_front->next);
            _front = std::move(next);
        }
    }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    void enqueue(T value)
    {
        _back->next = std::make_shared<_QueueItem<T>>(std::move(value));
        _back = _back->next;
    }

    std::optional<T> dequeue()
    {
        if (!_front->next)
            return std::nullopt;
        _front = _front->next;
        return _front->value;
    }

    bool isEmpty() const { return _front == _back; }

private:
    std::shared_ptr<_QueueItem<T>> _front;
    std::shared_ptr<_QueueItem<T>> _back;
};
