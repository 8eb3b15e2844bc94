// Injected faults.
#include "faults.h"

namespace camsim {

// Keeps injected faults in the order they were added and gives each call the first one that fits.
// A count of 0 is never stored, so a stored count is either the uses left or, when negative,
// unlimited.
void FaultTable::add(const Fault &fault)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (fault.count != 0)
        faults_.push_back(fault);
}

void FaultTable::clear()
{
    std::lock_guard<std::mutex> guard(lock_);
    faults_.clear();
}

std::optional<Fault> FaultTable::match(const char *function, uint32_t handle, int64_t index,
                                         int64_t command)
{
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        // The function name must be equal; handle 0 and a negative index or command match
        // anything.
        if (it->function != function || (it->handle != 0 && it->handle != handle)
            || (it->index >= 0 && it->index != index)
            || (it->command >= 0 && it->command != command))
            continue;
        const Fault matched = *it;
        if (it->count > 0 && --it->count == 0)
            faults_.erase(it);
        return matched;
    }
    return std::nullopt;
}

} // namespace camsim
