// A process that runs out of threads or of memory: no exception leaves the plug-in, the failed
// operation says so, and the camera works again once the resources are back. This program
// replaces the global operator new, aligned_alloc and pthread_create (they interpose on every
// library's calls), so that thread creation, and each allocation that the plug-in's own code
// makes, can be made to fail on demand. Qt's allocations inside its own classes are left alone:
// Qt is not built to survive them.
#include "fixture.h"

#include <QtTest>

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The calling thread's allocations by the plug-in still to succeed before one fails; -1: none
// fails.
thread_local long allocationsBeforeFailure = -1;
thread_local bool allocationFailed = false;
std::atomic<bool> threadCreationFails{false};
// The plug-in module's loaded segments.
std::atomic<uintptr_t> pluginStart{0}, pluginEnd{0};

int findPlugin(dl_phdr_info *info, size_t, void *)
{
    if (!info->dlpi_name || !std::strstr(info->dlpi_name, "libdo3think.so"))
        return 0;
    uintptr_t start = UINTPTR_MAX, end = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD)
            continue;
        start = std::min<uintptr_t>(start, info->dlpi_addr + segment.p_vaddr);
        end = std::max<uintptr_t>(end, info->dlpi_addr + segment.p_vaddr + segment.p_memsz);
    }
    pluginStart = start;
    pluginEnd = end;
    return 1;
}

// Whether this allocation, called from `caller`, is the one to fail.
bool failsNow(const void *caller)
{
    if (allocationsBeforeFailure < 0)
        return false;
    const auto at = reinterpret_cast<uintptr_t>(caller);
    if (at < pluginStart.load() || at >= pluginEnd.load())
        return false;
    if (allocationsBeforeFailure > 0) {
        --allocationsBeforeFailure;
        return false;
    }
    allocationsBeforeFailure = -1;
    allocationFailed = true;
    return true;
}

void *allocate(std::size_t bytes, const void *caller)
{
    if (failsNow(caller))
        throw std::bad_alloc();
    if (void *p = std::malloc(bytes ? bytes : 1))
        return p;
    throw std::bad_alloc();
}

// Fails the calling thread's allocation after `n` more have succeeded.
void failAllocationAfter(long n)
{
    if (pluginEnd.load() == 0)
        dl_iterate_phdr(findPlugin, nullptr);
    allocationFailed = false;
    allocationsBeforeFailure = n;
}

// Whether the failure asked for happened; no later allocation fails.
bool stopFailingAllocations()
{
    allocationsBeforeFailure = -1;
    return allocationFailed;
}

} // namespace

void *operator new(std::size_t bytes) { return allocate(bytes, __builtin_return_address(0)); }
void *operator new[](std::size_t bytes) { return allocate(bytes, __builtin_return_address(0)); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }

extern "C" void *aligned_alloc(size_t alignment, size_t bytes)
{
    using Allocate = void *(*)(size_t, size_t);
    static const auto next = reinterpret_cast<Allocate>(dlsym(RTLD_NEXT, "aligned_alloc"));
    if (failsNow(__builtin_return_address(0))) {
        errno = ENOMEM;
        return nullptr;
    }
    return next(alignment, bytes);
}

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*start)(void *),
                              void *argument)
{
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (threadCreationFails.load())
        return EAGAIN; // as under a process or cgroup limit
    return next(thread, attributes, start, argument);
}

namespace {

// The camera streams again: closed, opened and started anew, it delivers a frame.
bool worksAgain(CameraInterface *camera)
{
    camera->CameraStop();
    camera->CameraClose();
    if (!camera->CameraOpen() || !camera->CameraStart())
        return false;
    std::vector<unsigned char> image = fixture::imageBuffer(camera, 4);
    const bool delivered = fixture::waitForImage(camera, image);
    camera->CameraStop();
    camera->CameraClose();
    return delivered;
}

} // namespace

class ResourceFailuresTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { fixture::scenario(fixture::oneCamera("F", R"("width": 64, "height": 48, "fps": 30)")); }

    // A start without a thread for the grab loop fails, says why, and leaves the camera able to
    // start once threads can be made again; a restart likewise.
    void noThreadForTheGrabLoop()
    {
        fixture::LogCapture log;
        auto camera = fixture::camera("F");
        camera->SetColor(true);
        QVERIFY(camera->CameraOpen());
        threadCreationFails = true;
        bool started = true, restarted = true;
        try {
            started = camera->CameraStart();
            camera->CameraStop();
            camera->CameraClose();
            restarted = camera->CameraRestart();
        } catch (...) {
            threadCreationFails = false;
            QFAIL("an exception left the camera");
        }
        threadCreationFails = false;
        QVERIFY(!started);
        QVERIFY(!restarted);
        QVERIFY(!camera->IsCameraConnect());
        QVERIFY(log.lines().contains("start Do3think fail, no thread for the grab loop"));
        // The same camera object, without closing: a start now runs the grab loop.
        QVERIFY(camera->CameraStart());
        std::vector<unsigned char> image = fixture::imageBuffer(camera.get(), 4);
        QVERIFY(fixture::waitForImage(camera.get(), image));
        QVERIFY(worksAgain(camera.get()));
        QVERIFY(camera->CameraRestart());
        QVERIFY(fixture::waitForImage(camera.get(), image));
    }

    // Every allocation of an operation fails in turn, on the host's thread: none throws out of
    // the plug-in, and the camera works afterwards.
    void everyAllocationFailsInTurn_data()
    {
        QTest::addColumn<QString>("operation");
        for (const char *name : {"CreateNewCamera", "CameraOpen", "CameraStart", "CameraRestart", "GetImage"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void everyAllocationFailsInTurn()
    {
        QFETCH(QString, operation);
        auto camera = fixture::camera("F");
        camera->SetColor(true);
        std::vector<unsigned char> image(64 * 48 * 4);
        long failures = 0;
        for (long n = 0;; ++n) {
            if (operation != "CameraOpen" && operation != "CreateNewCamera" && operation != "CameraRestart") {
                QVERIFY(camera->CameraOpen());
                if (operation == "GetImage") {
                    QVERIFY(camera->CameraStart());
                    QVERIFY(fixture::waitForImage(camera.get(), image));
                    QTest::qWait(120); // a new image published
                }
            }
            fixture::CameraPtr made;
            bool result = false;
            failAllocationAfter(n);
            try {
                if (operation == "CreateNewCamera")
                    made.reset(fixture::root()->CreateNewCamera(fixture::record("F")));
                else if (operation == "CameraOpen")
                    result = camera->CameraOpen();
                else if (operation == "CameraStart")
                    result = camera->CameraStart();
                else if (operation == "CameraRestart")
                    result = camera->CameraRestart();
                else
                    result = camera->GetImage(image.data());
            } catch (...) {
                stopFailingAllocations();
                QFAIL(qPrintable(QString("an exception left %1 at its allocation %2").arg(operation).arg(n)));
            }
            const bool failed = stopFailingAllocations();
            Q_UNUSED(result);
            if (made)
                QVERIFY(worksAgain(made.get()));
            made.reset();
            camera->CameraStop();
            camera->CameraClose();
            if (!failed)
                break; // the operation needed no more allocations than n
            ++failures;
        }
        qInfo("%s: %ld allocations failed in turn", qPrintable(operation), failures);
        QVERIFY(worksAgain(camera.get()));
    }
};

QTEST_GUILESS_MAIN(ResourceFailuresTest)
#include "tst_resourcefailures.moc"
