// The requests of the simulator's control endpoint: one JSON object a line in, one a line out.
// Parsing and checking come first and change nothing; only a request found sound acts.
#ifndef CAMSIM_CONTROLREQUEST_H
#define CAMSIM_CONTROLREQUEST_H

#include <string>

namespace camsim {
namespace controlrequest {

// Bounds of a trigger request's pulse train.
constexpr int kMaxPulses = 10000;
constexpr double kMinRateHz = 0.01, kMaxRateHz = 1000;
constexpr int kMaxSide = 65536;

// The answer to one request line (without its newline): {"ok": true, ...}, or {"ok": false,
// "reason": ..., "error": ...}. Runs on the endpoint's thread.
std::string answer(const std::string &line);

// A refusal that has no request behind it (an overlong line, too many connections).
std::string refusal(const char *reason, const std::string &error);

} // namespace controlrequest
} // namespace camsim

#endif
