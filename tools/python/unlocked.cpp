// The GIL released for a wait, and a thread parked instead of taken back at the interpreter's end.
#include "unlocked.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace py = pybind11;

namespace pydo3think {

namespace {

struct Lifetime {
    std::mutex lock;
    std::condition_variable changed;
    bool ending = false;
    std::thread::id finalizer; // the thread that ends the interpreter, never parked
    int comingBack = 0;        // threads asking for the GIL back
};

// Never destroyed: parked threads still wait on it while the process's statics go.
Lifetime &lifetime()
{
    static Lifetime *const l = new Lifetime;
    return *l;
}

// With the GIL held, in atexit's turn. Threads already asking for the GIL back get it before
// the interpreter ends threads; those that come back later park.
void markTheEnd()
{
    Lifetime &l = lifetime();
    {
        std::lock_guard<std::mutex> locker(l.lock);
        l.ending = true;
        l.finalizer = std::this_thread::get_id();
    }
    py::gil_scoped_release unlocked;
    std::unique_lock<std::mutex> locker(l.lock);
    l.changed.wait(locker, [&l] { return l.comingBack == 0; });
}

} // namespace

Unlocked::Unlocked() : state_(PyEval_SaveThread()) {}

Unlocked::~Unlocked()
{
    Lifetime &l = lifetime();
    {
        std::unique_lock<std::mutex> locker(l.lock);
        if (l.ending && std::this_thread::get_id() != l.finalizer)
            for (;;)
                l.changed.wait(locker);
        ++l.comingBack;
    }
    PyEval_RestoreThread(state_);
    {
        std::lock_guard<std::mutex> locker(l.lock);
        --l.comingBack;
    }
    l.changed.notify_all();
}

void defineLifetime()
{
    py::module_::import("atexit").attr("register")(py::cpp_function(&markTheEnd));
}

} // namespace pydo3think
