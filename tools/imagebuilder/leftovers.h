// What a failed or interrupted build must not leave behind: its temporary
// files (each as large as what it holds) and the folders that it created
// for a spanned set.  Each is listed while it exists; a build that fails
// removes its own through the destructors of its outputs, and one ended by
// SIGINT, SIGTERM, SIGHUP or SIGXFSZ (a file-size limit) removes them in
// the signal handler, with unlink and rmdir on the paths listed here, and
// then ends with the signal's own status.  Once its files are in place the
// build has succeeded, and a signal no longer ends it (see BuildPlaced).
#pragma once

#include <signal.h>

#include <string>
#include <vector>

namespace imagebuilder {

// Installs the handler for each of those signals that is not ignored: an
// ignored SIGHUP (nohup) or SIGINT (a background job) stays ignored at
// every moment, while the files are placed too, and with SIGXFSZ ignored a
// write beyond the limit fails with EFBIG instead, which ends the build as
// any failed write does.  Only the signals it handles are held, waited for
// and acted on below.
void RemoveLeftoversOnSignals();

// Blocks the signals handled while it lives, so that a file or folder and
// its entry in the list come and go together as the handler sees them.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};

// True when one of those signals came while they were held and waits.
bool SignalPending();

// Does for a signal that waits what the handler would do once it is
// released: removes the leftovers and ends with that signal's status.
// Call with the signals held, once the files are back as they were.
[[noreturn]] void EndWithPendingSignal();

// Tells the handler that the build's files are all in place: from then on
// a signal neither removes anything nor ends the builder, which finishes
// (its warnings and --print) and ends with 0, the status that tells what
// is on disk.  Call with the signals held, right after the last rename.
void BuildPlaced();

// An entry in the list; hold the signals across the creation or removal of
// the file or folder and the call.
using Leftover = const char*;
Leftover ListLeftover(const std::string& path, bool folder);
void UnlistLeftover(Leftover leftover);

// Folders made for a spanned set's files, removed again (when empty, as
// they are then) unless the build keeps them.
class CreatedFolders {
public:
    CreatedFolders() = default;
    ~CreatedFolders();
    CreatedFolders(const CreatedFolders&) = delete;
    CreatedFolders& operator=(const CreatedFolders&) = delete;

    // Makes `folder` and any missing folder above it; throws BuildError.
    void Make(const std::string& folder);
    // With the signals held, as the files are renamed into place.
    void Keep();

private:
    struct Made {
        std::string path;
        Leftover listed;
    };
    std::vector<Made> made_;
};

}  // namespace imagebuilder
