// Injected faults: calls that return a chosen status and do nothing, or that a disconnection
// precedes.
#ifndef CAMSIM_FAULTS_H
#define CAMSIM_FAULTS_H

#include "camsim.h"

#include <mutex>
#include <optional>
#include <vector>

namespace camsim {

class FaultTable
{
public:
    void add(const Fault &fault);
    void clear();
    // The fault that matches the call, if one does; consumes one use.
    std::optional<Fault> match(const char *function, uint32_t handle, int64_t index,
                                 int64_t command);

private:
    std::mutex lock_;
    std::vector<Fault> faults_;
};

} // namespace camsim

#endif
