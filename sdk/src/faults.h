// Injected faults: calls that return a chosen status and do nothing.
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
    // The status to return instead of running the call, if a fault matches; consumes one use.
    std::optional<int32_t> match(const char *function, uint32_t handle, int64_t index,
                                 int64_t command);

private:
    std::mutex lock_;
    std::vector<Fault> faults_;
};

} // namespace camsim

#endif
