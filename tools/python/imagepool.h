// The module's image memory (imagememory.h), kept for the next image once numpy lets an array go.
#ifndef PYDO3THINK_IMAGEPOOL_H
#define PYDO3THINK_IMAGEPOOL_H

#include "imagememory.h"

#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace pydo3think {

// Image buffers, kept for the next image once numpy lets an array go: a fresh allocation of a
// 12 MP image would cost more in page faults than the copy into it. Shared with every array
// made from it, so that it outlives the camera if they do.
class BufferPool
{
public:
    ~BufferPool()
    {
        for (void *b : free_)
            std::free(b);
    }
    void *take(size_t bytes)
    {
        {
            std::lock_guard<std::mutex> locker(lock_);
            if (bytes != bytes_) {
                for (void *b : free_)
                    std::free(b);
                free_.clear();
                bytes_ = bytes;
            }
            if (!free_.empty()) {
                void *b = free_.back();
                free_.pop_back();
                return b;
            }
        }
        return imagememory::allocate(bytes);
    }
    void give(void *b, size_t bytes)
    {
        std::lock_guard<std::mutex> locker(lock_);
        if (bytes == bytes_ && free_.size() < kKept)
            free_.push_back(b);
        else
            std::free(b);
    }

private:
    static constexpr size_t kKept = 4;
    std::mutex lock_;
    size_t bytes_ = 0;
    std::vector<void *> free_;
};

} // namespace pydo3think

#endif
