// A stand-in for the help viewer that reads its standard input the way Qt Assistant's
// remote control does: woken when the input has data, it takes one line through stdio,
// which buffers whatever the read brought, and acts on that line; a further line that came
// in the same read waits in the buffer until the next wake-up, that is until more data
// arrives. It appends to viewer.log in the folder it is started from (its argv[0]): "pid N",
// "argv ..." with the LANGUAGE it was given, then each line it acts on.
//
// It waits a little before its first read, as a viewer that is still starting does, so that
// everything the engine writes meanwhile meets in the pipe.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const std::string self = argv[0];
    const std::string log = self.substr(0, self.rfind('/') + 1) + "viewer.log";
    FILE* out = std::fopen(log.c_str(), "a");
    if (!out) return 1;
    std::fprintf(out, "pid %d\nargv", static_cast<int>(getpid()));
    for (int i = 1; i < argc; ++i) std::fprintf(out, " %s", argv[i]);
    // The variable that chooses the language of the viewer's interface.
    const char* language = std::getenv("LANGUAGE");
    std::fprintf(out, " LANGUAGE=%s", language ? language : "(unset)");
    std::fprintf(out, "\n");
    std::fflush(out);

    usleep(300 * 1000);
    for (;;) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, -1) < 0) return 1;
        std::string line;
        int c;
        while ((c = std::getc(stdin)) != EOF && c != '\n') line += static_cast<char>(c);
        if (c == EOF && line.empty()) return 0;
        std::fprintf(out, "%s\n", line.c_str());
        std::fflush(out);
    }
}
