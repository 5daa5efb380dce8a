#include "search/crew.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "search/threads.h"

namespace search {

namespace {

// Runs `body`; the exception it ends with, or null. A part's or the serving's fault goes back
// to the caller of the run, on the caller's thread.
template <class Body>
std::exception_ptr Caught(Body&& body) noexcept {
    try {
        body();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Behind the caller in priority, as the readers are.
constexpr int kNiceHelpers = 10;

void BehindTheCaller() {
    errno = 0;
    const int tid = static_cast<int>(gettid());
    const int now = getpriority(PRIO_PROCESS, tid);
    if (errno == 0) (void)setpriority(PRIO_PROCESS, tid, now + kNiceHelpers);
}

}  // namespace

Crew::Crew(unsigned most) : most_(std::min(most, kMostHelpers)) {}

Crew::~Crew() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        leaving_ = true;
    }
    work_.notify_all();
    for (std::thread& t : helpers_) t.join();
}

unsigned Crew::Gather(unsigned wanted) {
    const unsigned want = std::min(wanted, most_);
    while (helpers_.size() < want) {
        if (!StartThread(helpers_, [this] { Loop(); })) break;
    }
    return std::min(want, static_cast<unsigned>(helpers_.size()));
}

void Crew::Loop() {
    pthread_setname_np(pthread_self(), "rumoxit-crew");
    BehindTheCaller();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(
            lock, [this] { return leaving_ || (part_ != nullptr && !stopped_ && next_ < parts_); });
        if (leaving_) return;
        RunOne(lock);
    }
}

void Crew::Begin(unsigned parts, const Part& part) {
    part_ = &part;
    parts_ = parts;
    next_ = 0;
    running_ = 0;
    stopped_ = false;
    fault_ = nullptr;
}

// Takes the next part and runs it without the lock; a fault is kept and stops the run.
void Crew::RunOne(std::unique_lock<std::mutex>& lock) {
    const unsigned p = next_++;
    ++running_;
    const Part& part = *part_;
    lock.unlock();
    const std::exception_ptr fault = Caught([&] { part(p); });
    lock.lock();
    if (fault) {
        if (!fault_) fault_ = fault;
        stopped_ = true;
    }
    if (--running_ == 0) done_.notify_all();
}

// Waits for the parts taken, closes the run and rethrows its first fault.
void Crew::End(std::unique_lock<std::mutex>& lock) {
    done_.wait(lock, [this] { return Ended(); });
    part_ = nullptr;
    const std::exception_ptr fault = fault_;
    fault_ = nullptr;
    lock.unlock();
    if (fault) std::rethrow_exception(fault);
}

void Crew::Run(unsigned parts, const Part& part) {
    if (parts == 0) return;
    const unsigned helpers = Gather(parts - 1);
    std::unique_lock<std::mutex> lock(mutex_);
    Begin(parts, part);
    if (helpers > 0 && parts > 1) work_.notify_all();
    // Part 0 is taken before the lock is let go, so it is the caller's.
    while (!stopped_ && next_ < parts_) RunOne(lock);
    End(lock);
}

bool Crew::Serve(unsigned parts, const Part& part, const MessagePump* pump, const Serving& serve) {
    if (parts == 0) return true;
    if (Gather(parts) == 0) {
        for (unsigned p = 0; p < parts; ++p) part(p);
        return true;
    }
    bool serving = pump != nullptr && pump->ServesEvents() && serve;
    bool goOn = true;
    std::unique_lock<std::mutex> lock(mutex_);
    Begin(parts, part);
    work_.notify_all();
    while (!Ended()) {
        if (!serving) {
            done_.wait(lock, [this] { return Ended(); });
            break;
        }
        if (done_.wait_for(lock, kServeEvery, [this] { return Ended(); })) break;
        lock.unlock();
        const std::exception_ptr fault = Caught([&] {
            if (!serve()) goOn = false;
        });
        lock.lock();
        if (fault) {
            if (!fault_) fault_ = fault;
            serving = false;
        }
        if (!goOn || fault) stopped_ = true;
    }
    End(lock);
    return goOn;
}

}  // namespace search
