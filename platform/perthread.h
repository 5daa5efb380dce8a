// One object of a type for each thread, made on the thread's first use and destroyed when the
// thread ends: for the buffers that threads keep from one call to the next. Not a
// thread_local object with a destructor: the C library registers such a destructor at the
// object's first use on a thread, and ends the whole process when it has no memory for
// that. Here the first use fails as any allocation does, with std::bad_alloc.
#pragma once

#include <pthread.h>

#include <memory>
#include <new>

namespace platform {

template <class T>
class PerThread {
  public:
    PerThread() : made_(pthread_key_create(&key_, Destroy) == 0) {}
    // The key is never deleted: a thread may still use it while the program ends.
    ~PerThread() = default;
    PerThread(const PerThread&) = delete;
    PerThread& operator=(const PerThread&) = delete;

    // This thread's object; std::bad_alloc when it cannot be made.
    T& Get() {
        if (void* p = made_ ? pthread_getspecific(key_) : nullptr) return *static_cast<T*>(p);
        return Make();
    }

  private:
    static void Destroy(void* p) { delete static_cast<T*>(p); }

    T& Make() {
        if (!made_) throw std::bad_alloc();  // no key to be had: as good as no memory
        auto object = std::make_unique<T>();
        // The first keys' slots lie in the thread itself: setting them takes no memory.
        if (pthread_setspecific(key_, object.get()) != 0) throw std::bad_alloc();
        return *object.release();
    }

    pthread_key_t key_{};
    bool made_;
};

}  // namespace platform
