#include "leftovers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#include "bytes.h"

namespace imagebuilder {

namespace {

const int Signals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

// Those of them whose action the handler replaced: the only ones held,
// counted as waiting or acted on.  One the builder started with ignored is
// left out, since Linux keeps a blocked signal waiting even when its action
// is to ignore it.  Set once, before any is held.
sigset_t handled;

struct Entry {
    char* path;   // prepared beforehand: the handler may not allocate
    bool folder;
};

// Set once, with the signals blocked; read by the handler.
volatile sig_atomic_t placed = 0;

// Changed only while the signals are blocked, so the handler never sees it
// half changed; it only reads it.  Never destroyed, so that a signal at the
// program's exit still finds it.
std::vector<Entry>& leftovers = *new std::vector<Entry>;

// Files first, then folders, the latest first: a folder is empty only once
// the files in it and the folders below it are gone.
[[noreturn]] void RemoveLeftoversAndEnd(int signal) {
    for (size_t i = leftovers.size(); i-- > 0;)
        if (!leftovers[i].folder) unlink(leftovers[i].path);
    for (size_t i = leftovers.size(); i-- > 0;)
        if (leftovers[i].folder) rmdir(leftovers[i].path);
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(signal, &standard, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);   // not reached: the signal's default action ends the process
}

void Handle(int signal) {
    if (placed) return;
    RemoveLeftoversAndEnd(signal);
}

}  // namespace

void RemoveLeftoversOnSignals() {
    struct sigaction action = {};
    action.sa_handler = Handle;
    // Once the build is placed the handler returns: a write of --print's
    // lines that it interrupts goes on rather than fail.
    action.sa_flags = SA_RESTART;
    sigemptyset(&handled);
    for (int s : Signals) {
        struct sigaction previous;
        if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaddset(&handled, s);
    }
    action.sa_mask = handled;   // one cleanup at a time
    for (int s : Signals)
        if (sigismember(&handled, s) == 1) sigaction(s, &action, nullptr);
}

SignalsHeld::SignalsHeld() { sigprocmask(SIG_BLOCK, &handled, &previous_); }

SignalsHeld::~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

bool SignalPending() {
    sigset_t pending;
    if (sigpending(&pending) != 0) return false;
    for (int s : Signals)
        if (sigismember(&pending, s) == 1 && sigismember(&handled, s) == 1) return true;
    return false;
}

void EndWithPendingSignal() {
    sigset_t pending;
    sigpending(&pending);
    for (int s : Signals)
        if (sigismember(&pending, s) == 1 && sigismember(&handled, s) == 1) RemoveLeftoversAndEnd(s);
    std::abort();   // called without a signal waiting
}

void BuildPlaced() { placed = 1; }

Leftover ListLeftover(const std::string& path, bool folder) {
    SignalsHeld held;
    char* copy = strdup(path.c_str());
    if (!copy) throw std::bad_alloc();
    leftovers.push_back({copy, folder});
    return copy;
}

void UnlistLeftover(Leftover leftover) {
    SignalsHeld held;
    for (auto at = leftovers.begin(); at != leftovers.end(); ++at) {
        if (at->path != leftover) continue;
        free(at->path);
        leftovers.erase(at);
        return;
    }
}

CreatedFolders::~CreatedFolders() {
    for (auto at = made_.rbegin(); at != made_.rend(); ++at) {
        SignalsHeld held;
        rmdir(at->path.c_str());
        UnlistLeftover(at->listed);
    }
}

void CreatedFolders::Make(const std::string& folder) {
    namespace fs = std::filesystem;
    fs::path prefix;
    for (const fs::path& part : fs::path(folder)) {
        prefix /= part;
        const std::string path = prefix.string();
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        SignalsHeld held;
        if (mkdir(path.c_str(), 0777) != 0) {
            const int error = errno;
            if (error == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
            throw BuildError("cannot create the folder " + path + ": " +
                             (error == EEXIST ? "a file of that name is in the way" : std::strerror(error)));
        }
        made_.push_back({path, ListLeftover(path, true)});
    }
}

void CreatedFolders::Keep() {
    for (const Made& m : made_) UnlistLeftover(m.listed);
    made_.clear();
}

}  // namespace imagebuilder
