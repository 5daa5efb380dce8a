// A small X session manager (XSMP, through libSM) for the end-of-session test: it starts one
// program as its only client, and when that client has registered it sends
//   1. a checkpoint: "save yourself" that is no shutdown, then runs CHECK (a shell command
//      that must succeed) while the program is expected to run on;
//   2. the end of the session: "save yourself" with shutdown, then "die".
// It prints what happened and exits 0 when the program ran on after the checkpoint and
// ended with status 0 after "die", 1 otherwise, 77 when no session could be set up.
//
// usage: session_manager CHECK PROGRAM [ARG...]
#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Session {
    SmsConn client = nullptr;
    bool registered = false;
    int saveDone = 0;  // "save yourself done" messages received
    bool closed = false;
};
Session g_session;

Status RegisterClient(SmsConn conn, SmPointer, char* previousId) {
    free(previousId);
    char* id = SmsGenerateClientID(conn);
    if (!id) return 0;
    SmsRegisterClientReply(conn, id);
    free(id);
    g_session.registered = true;
    return 1;
}

void InteractRequest(SmsConn conn, SmPointer, int) {
    SmsInteract(conn);
}
void InteractDone(SmsConn, SmPointer, Bool) {}
void SaveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}
void SaveYourselfPhase2Request(SmsConn conn, SmPointer) {
    SmsSaveYourselfPhase2(conn);
}
void SaveYourselfDone(SmsConn, SmPointer, Bool) {
    ++g_session.saveDone;
}
void CloseConnection(SmsConn conn, SmPointer, int count, char** reasons) {
    SmFreeReasons(count, reasons);
    SmsCleanUp(conn);
    g_session.client = nullptr;
    g_session.closed = true;
}
void SetProperties(SmsConn, SmPointer, int count, SmProp** props) {
    for (int i = 0; i < count; ++i) SmFreeProperty(props[i]);
    free(props);
}
void DeleteProperties(SmsConn, SmPointer, int count, char** names) {
    for (int i = 0; i < count; ++i) free(names[i]);
    free(names);
}
void GetProperties(SmsConn conn, SmPointer) {
    SmsReturnProperties(conn, 0, nullptr);
}

Status NewClient(SmsConn conn, SmPointer, unsigned long* mask, SmsCallbacks* cb, char**) {
    g_session.client = conn;
    std::memset(cb, 0, sizeof *cb);
    cb->register_client.callback = RegisterClient;
    cb->interact_request.callback = InteractRequest;
    cb->interact_done.callback = InteractDone;
    cb->save_yourself_request.callback = SaveYourselfRequest;
    cb->save_yourself_phase2_request.callback = SaveYourselfPhase2Request;
    cb->save_yourself_done.callback = SaveYourselfDone;
    cb->close_connection.callback = CloseConnection;
    cb->set_properties.callback = SetProperties;
    cb->delete_properties.callback = DeleteProperties;
    cb->get_properties.callback = GetProperties;
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask |
            SmsSaveYourselfDoneProcMask | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask |
            SmsDeletePropertiesProcMask | SmsGetPropertiesProcMask;
    return 1;
}

// A client that goes away is no error of the manager's (the default handler exits).
void IgnoreIoError(IceConn) {}

// Clients come without authentication data; this private session takes them all.
Bool AnyHost(char*) {
    return True;
}

std::vector<IceListenObj> g_listeners;
std::vector<IceConn> g_connections;

// Handles ICE traffic for up to `ms` milliseconds or until `done` holds.
bool Serve(int ms, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        std::vector<pollfd> fds;
        for (IceListenObj l : g_listeners)
            fds.push_back({IceGetListenConnectionNumber(l), POLLIN, 0});
        for (IceConn c : g_connections) fds.push_back({IceConnectionNumber(c), POLLIN, 0});
        if (poll(fds.data(), fds.size(), static_cast<int>(std::min<long>(left.count(), 100))) <=
            0) {
            continue;
        }
        // The connections polled, before any new one joins them.
        const std::vector<IceConn> polled = g_connections;
        for (std::size_t i = 0; i < g_listeners.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            IceAcceptStatus status;
            if (IceConn c = IceAcceptConnection(g_listeners[i], &status))
                g_connections.push_back(c);
        }
        for (std::size_t i = 0; i < polled.size(); ++i) {
            if (!(fds[g_listeners.size() + i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            IceConn c = polled[i];
            if (IceProcessMessages(c, nullptr, nullptr) == IceProcessMessagesConnectionClosed ||
                IceConnectionStatus(c) == IceConnectRejected) {
                IceSetShutdownNegotiation(c, False);
                IceCloseConnection(c);
                std::erase(g_connections, c);
            }
        }
    }
    return true;
}

pid_t g_child = -1;
int g_childStatus = -1;

bool ChildEnded() {
    if (g_childStatus >= 0) return true;
    int status;
    if (waitpid(g_child, &status, WNOHANG) == g_child) g_childStatus = status;
    return g_childStatus >= 0;
}

int Fail(const char* what) {
    std::printf("FAILED: %s\n", what);
    if (!ChildEnded()) kill(g_child, SIGKILL);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: session_manager CHECK PROGRAM [ARG...]\n");
        return 2;
    }
    char error[256] = "";
    IceSetIOErrorHandler(IgnoreIoError);
    if (!SmsInitialize("rumoxit-test", "1", NewClient, nullptr, AnyHost, sizeof error, error)) {
        std::printf("SKIPPED: no session manager (%s)\n", error);
        return 77;
    }
    int count = 0;
    IceListenObj* listeners = nullptr;
    if (!IceListenForConnections(&count, &listeners, sizeof error, error) || count == 0) {
        std::printf("SKIPPED: cannot listen for session clients (%s)\n", error);
        return 77;
    }
    for (int i = 0; i < count; ++i) {
        IceSetHostBasedAuthProc(listeners[i], AnyHost);
        g_listeners.push_back(listeners[i]);
    }
    char* address = IceComposeNetworkIdList(count, listeners);
    setenv("SESSION_MANAGER", address, 1);
    free(address);

    g_child = fork();
    if (g_child == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    if (!Serve(30000, [] { return g_session.registered || ChildEnded(); }) || ChildEnded()) {
        return Fail("the program did not join the session");
    }
    // Give the windows time to come up before the checkpoint.
    Serve(1500, [] { return ChildEnded(); });

    SmsSaveYourself(g_session.client, SmSaveBoth, False, SmInteractStyleErrors, False);
    if (!Serve(20000, [] { return g_session.saveDone >= 1 || ChildEnded(); })) {
        return Fail("no answer to the checkpoint");
    }
    Serve(1500, [] { return ChildEnded(); });
    if (ChildEnded()) return Fail("the program ended at a checkpoint");
    std::printf("checkpoint: saved, still running\n");
    if (std::system(argv[1]) != 0) return Fail("the check after the checkpoint");

    SmsSaveYourself(g_session.client, SmSaveBoth, True, SmInteractStyleErrors, False);
    if (!Serve(20000, [] { return g_session.saveDone >= 2 || ChildEnded(); })) {
        return Fail("no answer to the end of the session");
    }
    if (ChildEnded()) return Fail("the program ended before the session did");
    if (g_session.client) SmsDie(g_session.client);
    if (!Serve(20000, [] { return ChildEnded(); })) return Fail("the program did not end at die");
    if (!WIFEXITED(g_childStatus) || WEXITSTATUS(g_childStatus) != 0) {
        return Fail("the program did not end with status 0");
    }
    std::printf("end of session: ended with status 0\n");
    return 0;
}
