// The call journal.
#include "journal.h"

#include <chrono>
#include <cstdio>

namespace camsim {

// Records calls as text with a steady-clock time and gives out copies, with one lock around the
// list. Past 131072 entries, each new call pushes out the oldest.
void Journal::record(const char *function, const std::string &arguments)
{
    Call call;
    call.function = function;
    call.text = call.function + "(" + arguments + ")";
    call.atNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now().time_since_epoch()).count();
    // Taken only once the text is built, so calls on other threads wait just for the insertion.
    std::lock_guard<std::mutex> guard(lock_);
    if (calls_.size() >= kCapacity)
        calls_.pop_front();
    calls_.push_back(std::move(call));
}

std::vector<Call> Journal::calls() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return std::vector<Call>(calls_.begin(), calls_.end());
}

void Journal::clear()
{
    std::lock_guard<std::mutex> guard(lock_);
    calls_.clear();
}

void formatArgument(std::ostringstream &out, float v)
{
    // Nine significant digits identify every float exactly; 0.1f is written as 0.100000001.
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
    out << text;
}

void formatArgument(std::ostringstream &out, double v)
{
    // A double needs seventeen: 0.1 is written as 0.10000000000000001.
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    out << text;
}

} // namespace camsim
