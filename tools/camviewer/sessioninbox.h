// What a CameraSession tells on its own thread, held for the window's thread in the order told.
// Frames in a row keep only the newest, so a window that falls behind shows the newest image
// instead of working through a queue of copies. The hand-off is ordered by this inbox's own
// mutex, not by the event queue of an uninstrumented Qt, so thread checkers see it too.
#ifndef SESSIONINBOX_H
#define SESSIONINBOX_H

#include "camerasession.h"

#include <QImage>

#include <deque>
#include <mutex>
#include <variant>

class SessionInbox
{
public:
    using Item = std::variant<CameraSession::Event, QImage>;

    // True when the inbox was empty, so that the caller wakes the reader once per batch.
    bool post(Item item)
    {
        std::lock_guard<std::mutex> hold(lock_);
        const bool wasEmpty = items_.empty();
        if (std::holds_alternative<QImage>(item) && !wasEmpty && std::holds_alternative<QImage>(items_.back()))
            items_.back() = std::move(item);
        else
            items_.push_back(std::move(item));
        return wasEmpty;
    }

    std::deque<Item> take()
    {
        std::lock_guard<std::mutex> hold(lock_);
        std::deque<Item> out;
        out.swap(items_);
        return out;
    }

    // What an ended session left untaken, so that it never reaches the next one.
    void clear() { take(); }

private:
    std::mutex lock_;
    std::deque<Item> items_;
};

#endif
