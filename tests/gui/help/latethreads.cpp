// Preloaded into a test program (LD_PRELOAD): every thread the program starts sleeps before
// it runs, as it may on a machine under heavy load, and each thread longer than the one
// started before it: the n-th thread n times RUMOXIT_THREAD_DELAY_MS milliseconds (50 by
// default). A thread that the test does not wait for then runs only after the test has
// finished, and under valgrind any use it makes of what the test has already freed is
// reported, whatever the machine's load.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

namespace {

using StartRoutine = void* (*)(void*);
using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, StartRoutine, void*);

struct Start {
    StartRoutine routine;
    void* arg;
    unsigned number;  // 1 for the first thread started
};

std::chrono::milliseconds Delay(unsigned number) {
    const char* ms = std::getenv("RUMOXIT_THREAD_DELAY_MS");
    return std::chrono::milliseconds(ms ? std::atoi(ms) : 50) * number;
}

void* StartLate(void* p) {
    const Start start = *static_cast<Start*>(p);
    delete static_cast<Start*>(p);
    std::this_thread::sleep_for(Delay(start.number));
    return start.routine(start.arg);
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, StartRoutine routine,
                              void* arg) {
    static const auto real = reinterpret_cast<CreateFunction>(dlsym(RTLD_NEXT, "pthread_create"));
    static std::atomic<unsigned> started{0};
    auto* start = new (std::nothrow) Start{routine, arg, ++started};
    if (!start) return EAGAIN;
    const int rc = real(thread, attr, StartLate, start);
    if (rc != 0) delete start;
    return rc;
}
