// Python's headers come before Qt's, whose "slots" macro would break them.
#include <pybind11/pybind11.h>

// The GIL released while a call waits. At its exit Python 3.11 ends a thread that asks for the
// GIL back with pthread_exit(), whose unwinding through a destructor aborts the process; a
// daemon thread still in grab() then takes it down. So once the interpreter is about to end,
// a thread coming back from a wait never asks for the GIL again: it stays parked, and the
// process ends around it.
#ifndef PYDO3THINK_UNLOCKED_H
#define PYDO3THINK_UNLOCKED_H

namespace pydo3think {

class Unlocked
{
public:
    Unlocked();
    ~Unlocked();
    Unlocked(const Unlocked &) = delete;
    Unlocked &operator=(const Unlocked &) = delete;

private:
    PyThreadState *state_;
};

// Registers the hook that marks the interpreter's end: atexit's, which runs before the end
// of threads.
void defineLifetime();

} // namespace pydo3think

#endif
