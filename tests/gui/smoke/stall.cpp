// rumoxit-stall DIR: holds the first process that opens the directory DIR until a line comes
// on standard input (or the input ends), then lets it go on and exits; an input that ends
// before anything opens DIR ends it at once. Prints "ready" once it watches DIR and "held"
// when it holds an opening. The tests use it to keep a search running, and so its progress
// dialog on screen, for as long as they look at the dialog.
//
// It asks the kernel for a permission event on opening DIR (fanotify), which needs
// CAP_SYS_ADMIN; where that cannot be had it says why and exits with status 77.
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kCannot = 77;

// Waits for a line on standard input or its end.
void WaitForRelease() {
    char c;
    while (read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: rumoxit-stall DIR\n");
        return 2;
    }
    const int group = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
    if (group < 0 ||
        fanotify_mark(group, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD, argv[1]) != 0) {
        std::printf("cannot watch %s: %s\n", argv[1], std::strerror(errno));
        return kCannot;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    alignas(fanotify_event_metadata) char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{group, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (!(fds[0].revents & POLLIN)) return 0;  // released before anything opened DIR
        const ssize_t n = read(group, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 1;
        auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
        ssize_t left = n;
        bool held = false;
        for (; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
            if (!(event->mask & FAN_OPEN_PERM)) continue;
            if (!held) {
                std::printf("held\n");
                std::fflush(stdout);
                WaitForRelease();
                held = true;
            }
            const fanotify_response allow{event->fd, FAN_ALLOW};
            if (write(group, &allow, sizeof allow) != sizeof allow) return 1;
            close(event->fd);
        }
        if (held) return 0;
    }
}
