// The call journal: every SDK call with its input arguments, for tests to assert call orders.
#ifndef CAMSIM_JOURNAL_H
#define CAMSIM_JOURNAL_H

#include "camsim.h"

#include <deque>
#include <mutex>
#include <sstream>
#include <string>

namespace camsim {

class Journal
{
public:
    void record(const char *function, const std::string &arguments);
    std::vector<Call> calls() const;
    void clear();

private:
    static constexpr size_t kCapacity = 1 << 17; // the oldest calls go first in long runs
    mutable std::mutex lock_;
    std::deque<Call> calls_;
};

// Formats call arguments the way the journal writes them.
inline void formatArgument(std::ostringstream &out, bool v) { out << (v ? "true" : "false"); }
inline void formatArgument(std::ostringstream &out, const char *v)
{
    if (v)
        out << '"' << v << '"';
    else
        out << "null";
}
void formatArgument(std::ostringstream &out, float v);
void formatArgument(std::ostringstream &out, double v);
template <typename T>
void formatArgument(std::ostringstream &out, T v)
{
    out << +v;
}

template <typename... Args>
std::string formatArguments(const Args &...args)
{
    std::ostringstream out;
    bool first = true;
    ((out << (first ? "" : ", "), formatArgument(out, args), first = false), ...);
    return out.str();
}

} // namespace camsim

#endif
