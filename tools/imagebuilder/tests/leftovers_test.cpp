// A build that fails or is interrupted leaves nothing behind: the real tool
// run as a child process, stopped mid-copy and sent a signal, or held to a
// file-size limit; and one stopped or failed while its files are put in
// place ends as the files on disk tell.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "fixtures.h"

namespace imagebuilder::test {
namespace {

namespace fs = std::filesystem;

struct ChildSetup {
    rlim_t fileSizeLimit = RLIM_INFINITY;
    std::vector<int> ignored;   // signals it starts with ignored
    std::vector<int> blocked;   // and with blocked
};

struct Child {
    pid_t pid = -1;
    int output = -1;   // its stdout and stderr
};

// A program (the builder, or strace running it) with the signal
// dispositions the test means, whatever the test itself inherited (a
// background job ignores SIGINT).
Child StartProgram(std::vector<std::string> words, const ChildSetup& setup = {}) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) std::abort();
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
        dup2(pipeEnds[1], 1);
        dup2(pipeEnds[1], 2);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) signal(s, SIG_DFL);
        for (int s : setup.ignored) signal(s, SIG_IGN);
        sigset_t mask;
        sigemptyset(&mask);
        for (int s : setup.blocked) sigaddset(&mask, s);
        sigprocmask(SIG_SETMASK, &mask, nullptr);
        const struct rlimit noCore = {0, 0};   // a core file would be something new in the folder
        setrlimit(RLIMIT_CORE, &noCore);
        const struct rlimit size = {setup.fileSizeLimit, setup.fileSizeLimit};
        setrlimit(RLIMIT_FSIZE, &size);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    child.output = pipeEnds[0];
    return child;
}

Child StartBuilder(const std::vector<std::string>& arguments, const ChildSetup& setup = {}) {
    std::vector<std::string> words{IMAGEBUILDER_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return StartProgram(words, setup);
}

// The raw wait status; the child's output into `output`.
int Wait(Child& child, std::string* output) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(child.output, buffer, sizeof buffer)) > 0) output->append(buffer, size_t(n));
    close(child.output);
    int status = 0;
    waitpid(child.pid, &status, 0);
    return status;
}

// Every file and folder under `dir`, with the size of each file.
std::vector<std::string> Listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::string name = fs::relative(e.path(), dir).string();
        if (e.is_regular_file()) name += " " + std::to_string(e.file_size());
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string Describe(int status) {
    if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    return "status " + std::to_string(status);
}

struct Folder {
    std::string dir = TempDir();
    Folder() {
        WriteFile(dir + "/stub.exe", MakeStub());
        fs::create_directory(dir + "/out");
        WriteFile(dir + "/out/setup.exe", Bytes{'o', 'l', 'd'});
    }
    ~Folder() { fs::remove_all(dir); }
    std::vector<std::string> Paths(const std::string& zip) const {
        return {"--stub", dir + "/stub.exe", "--zip", dir + "/" + zip, "--out", dir + "/out/setup.exe"};
    }
};

TEST(Interrupted, ABuildStoppedMidCopyLeavesNothingBehind) {
    Folder f;
    const uint32_t size = 1u << 30;
    WriteZeroArchive(f.dir + "/big.zip", size);
    const std::vector<std::string> before = Listing(f.dir);
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, (f.dir + "/out").c_str(), IN_MODIFY), 0);

    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        char events[4096];
        while (read(watch, events, sizeof events) > 0) {}
        Child child = StartBuilder(f.Paths("big.zip"));
        // The first write into the temporary file: the copy has begun.
        pollfd ready = {watch, POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, ScaledMilliseconds(120)), 1)
            << "no write within " << ScaledMilliseconds(120) << " ms";
        kill(child.pid, SIGSTOP);
        int status;
        ASSERT_EQ(waitpid(child.pid, &status, WUNTRACED), child.pid);
        ASSERT_TRUE(WIFSTOPPED(status)) << "the build ended before it was stopped: " << Describe(status);
        std::vector<std::string> during = Listing(f.dir + "/out");
        ASSERT_EQ(during.size(), 2u);
        const std::string temporary = f.dir + "/out/" + during[0].substr(0, during[0].find(' '));
        ASSERT_EQ(temporary.find(".setup.exe.tmp-"), f.dir.size() + 5) << during[0];
        EXPECT_LT(fs::file_size(temporary), size) << "not stopped within the copy";

        kill(child.pid, signal);
        kill(child.pid, SIGCONT);
        std::string output;
        status = Wait(child, &output);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << Describe(status) << "\n" << output;
        EXPECT_EQ(Listing(f.dir), before);
        EXPECT_EQ(ReadFile(f.dir + "/out/setup.exe"), (Bytes{'o', 'l', 'd'}));
    }
    close(watch);
}

// At a file-size limit the kernel sends SIGXFSZ, or, when it is ignored,
// the write fails with EFBIG: either way the build leaves nothing behind.
// A spanned set fails on its second file; the folders it made go too, not
// those that were there, and not a file in its way.  A folder where one of
// its files goes is refused before anything is written, and an older set
// there stays as it was.
TEST(Interrupted, AFailedWriteOrFolderLeavesNothingBehind) {
    Folder f;
    WriteZeroArchive(f.dir + "/big.zip", 4u << 20);
    std::string noise(100000, '\0');
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = char(i * 7919 >> 3);
    WriteFile(f.dir + "/noise.zip", MakeZip({{"1", noise, false, Deferral::None},
                                             {"2", noise, false, Deferral::None},
                                             {"3", noise, false, Deferral::None}}));
    fs::create_directories(f.dir + "/set/disk1");
    WriteFile(f.dir + "/set/disk1/keep.txt", Bytes{'k'});
    WriteFile(f.dir + "/set/disk3", Bytes{'x'});
    fs::create_directories(f.dir + "/old/disk1");
    fs::create_directories(f.dir + "/old/disk2/setup.ZIP");
    WriteFile(f.dir + "/old/disk1/setup.EXE", Bytes{'o', 'l', 'd'});
    WriteFile(f.dir + "/old/disk1/setup.ZIP", Bytes{'o', 'l', 'd', '!'});

    auto spanned = [&](const char* disks, const char* naming, const std::string& folder) {
        return std::vector<std::string>{"--stub", f.dir + "/stub.exe", "--zip", f.dir + "/noise.zip", "--out",
                                        f.dir + "/out/setup.exe", "--span", disks, "--span-naming", naming,
                                        "--span-dir", f.dir + "/" + folder};
    };
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        ChildSetup setup;
        int signal;           // the status expected: killed by it, or exit 1
        std::string message;
    } cases[] = {
        {"image, SIGXFSZ", f.Paths("big.zip"), {256 << 10, {}}, SIGXFSZ, ""},
        {"image, EFBIG", f.Paths("big.zip"), {256 << 10, {SIGXFSZ}}, 0,
         "imagebuilder: cannot write " + f.dir + "/out/setup.exe: File too large\n"},
        // The stub image on disk 1 fits, the part of the archive beside it not.
        {"spanned set, SIGXFSZ", spanned("2", "zip", "new/set"), {64 << 10, {}}, SIGXFSZ, ""},
        {"spanned set, EFBIG", spanned("2", "zip", "new/set"), {64 << 10, {SIGXFSZ}}, 0,
         "imagebuilder: cannot write " + f.dir + "/new/set/disk1/setup.ZIP: File too large\n"},
        {"spanned set, a file in the way", spanned("4", "exe", "set"), {}, 0,
         "imagebuilder: cannot create the folder " + f.dir + "/set/disk3: a file of that name is in the way\n"},
        {"spanned set, a folder where disk 2's file goes", spanned("2", "zip", "old"), {}, 0,
         "imagebuilder: cannot write " + f.dir + "/old/disk2/setup.ZIP: a folder of that name is in the way\n"},
    };
    const std::vector<std::string> before = Listing(f.dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Child child = StartBuilder(c.arguments, c.setup);
        std::string output;
        const int status = Wait(child, &output);
        if (c.signal) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << Describe(status) << "\n" << output;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << Describe(status);
            EXPECT_NE(output.find(c.message), std::string::npos) << output;
        }
        EXPECT_EQ(Listing(f.dir), before);
    }
    EXPECT_EQ(ReadFile(f.dir + "/old/disk1/setup.EXE"), (Bytes{'o', 'l', 'd'}));
}

// A set's files are placed all or none: when a later one cannot be renamed
// into place (here a folder that turns up where it goes once its temporary
// file is made), those already placed are taken back, and the older set's
// files that they replaced are put back, the very files as they were.
TEST(Interrupted, ASetThatCannotBePlacedLeavesTheOlderSetAsItWas) {
    Folder f;
    WriteZeroArchive(f.dir + "/big.zip", 1u << 30);
    WriteFile(f.dir + "/small.zip", MakeZip({{"a", std::string(5000, 'a'), false, Deferral::None}}));
    auto set = [&](const char* zip, const char* disks) {
        return std::vector<std::string>{"--stub", f.dir + "/stub.exe", "--zip", f.dir + "/" + zip, "--out",
                                        f.dir + "/out/setup.exe", "--span", disks, "--span-dir", f.dir + "/set"};
    };
    auto identity = [&](int disk) {
        const std::string path = f.dir + "/set/disk" + std::to_string(disk) + "/setup.exe";
        struct stat st = {};
        stat(path.c_str(), &st);
        return std::make_pair(st.st_ino, ReadFile(path));
    };

    // The build is stopped once disk 3's temporary file is made, while the
    // last part is written.  On a busy machine the stop may come too late,
    // once the set is placed: then the older set is made again and the
    // build started again.
    std::vector<std::string> before;
    std::pair<ino_t, Bytes> disk1, disk2;
    Child child;
    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
        std::string output;
        fs::remove_all(f.dir + "/set");
        Child older = StartBuilder(set("small.zip", "2"));
        ASSERT_EQ(Wait(older, &output), 0) << output;
        fs::create_directory(f.dir + "/set/disk3");
        before = Listing(f.dir + "/set");
        disk1 = identity(1);
        disk2 = identity(2);

        const int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, (f.dir + "/set/disk3").c_str(), IN_CREATE), 0);
        child = StartBuilder(set("big.zip", "3"));
        pollfd ready = {watch, POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, ScaledMilliseconds(120)), 1)
            << "no file created within " << ScaledMilliseconds(120) << " ms";
        kill(child.pid, SIGSTOP);
        close(watch);
        int status;
        ASSERT_EQ(waitpid(child.pid, &status, WUNTRACED), child.pid);
        caught = WIFSTOPPED(status) && identity(1) == disk1 && identity(2) == disk2 &&
                 Listing(f.dir + "/set/disk3").size() == 1;
        if (!caught) {
            kill(child.pid, SIGCONT);
            Wait(child, &output);
        }
    }
    ASSERT_TRUE(caught) << "the build could not be stopped before its set was placed";
    fs::create_directory(f.dir + "/set/disk3/setup.exe");
    kill(child.pid, SIGCONT);

    std::string output;
    const int status = Wait(child, &output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << Describe(status);
    EXPECT_EQ(output, "imagebuilder: cannot write " + f.dir +
                          "/set/disk3/setup.exe: a folder of that name is in the way\n");
    std::vector<std::string> expected = before;
    expected.push_back("disk3/setup.exe");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Listing(f.dir + "/set"), expected);
    EXPECT_EQ(identity(1), disk1);
    EXPECT_EQ(identity(2), disk2);
}

// ---- putting the files in place --------------------------------------------
//
// A build over an older image or set, run under strace, whose fault
// injection sends a signal, or fails the call, at exactly the Nth rename:
// within the placing, where no timing could aim.

std::vector<EntrySpec> Noise(char seed) {
    std::vector<EntrySpec> entries;
    for (const char* name : {"1", "2", "3", "4"}) {
        std::string data(3000, '\0');
        for (size_t i = 0; i < data.size(); ++i) data[i] = char(seed + i * 7919 % 251);
        entries.push_back({name, data, false, Deferral::None});
        ++seed;
    }
    return entries;
}

// What a newer build replaces and what it writes.
struct Placement {
    const char* what;
    int olderDisks, newerDisks;   // 0: a single image
    const char* naming;           // of the newer set
    std::vector<std::string> files;   // the newer build's, in the order it places them
};

const Placement Placements[] = {
    {"image over an image", 0, 0, "exe", {"setup.exe"}},
    {"set over a set", 3, 3, "exe", {"set/disk1/setup.exe", "set/disk2/setup.exe", "set/disk3/setup.exe"}},
    // disk1's setup.exe replaced, the ZIPs and disk3's folder new, disk2's
    // setup.exe not the newer set's.
    {"set of ZIPs over a smaller set", 2, 3, "zip",
     {"set/disk1/setup.exe", "set/disk1/setup.ZIP", "set/disk2/setup.ZIP", "set/disk3/setup.ZIP"}},
};

// Every file and folder under a folder: inode and contents of each file
// (a folder has neither).
using Snapshot = std::map<std::string, std::pair<ino_t, Bytes>>;

Snapshot Take(const std::string& root) {
    Snapshot taken;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        auto& entry = taken[fs::relative(e.path(), root).string()];
        if (!e.is_regular_file()) continue;
        struct stat st;
        if (stat(e.path().c_str(), &st) != 0) ADD_FAILURE() << "cannot stat " << e.path();
        entry = {st.st_ino, ReadFile(e.path().string())};
    }
    return taken;
}

struct Scene {
    std::string dir = TempDir();
    std::string out = dir + "/out";   // the folder that both builds write to
    Scene() {
        WriteFile(dir + "/stub.exe", MakeStub());
        WriteFile(dir + "/old.zip", MakeZip(Noise('a')));
        // Data in front, which the builder leaves out with a warning: the
        // newer build has a warning to show besides --print's lines.
        WriteFile(dir + "/new.zip", WithDataInFront(MakeZip(Noise('n')), 100));
    }
    ~Scene() { fs::remove_all(dir); }

    std::vector<std::string> Arguments(const char* zip, const std::string& root, int disks,
                                       const char* naming) const {
        std::vector<std::string> a{"--stub", dir + "/stub.exe", "--zip", dir + "/" + zip, "--out", root + "/setup.exe"};
        if (disks) a.insert(a.end(), {"--span", std::to_string(disks), "--span-naming", naming, "--span-dir", root + "/set"});
        return a;
    }
    std::vector<std::string> Newer(const Placement& p, const std::string& root) const {
        std::vector<std::string> a = Arguments("new.zip", root, p.newerDisks, p.naming);
        a.push_back("--print");
        return a;
    }
    // The older build, alone in the output folder.
    Snapshot MakeOlder(const Placement& p) const {
        fs::remove_all(out);
        fs::create_directory(out);
        std::string output;
        Child older = StartBuilder(Arguments("old.zip", out, p.olderDisks, "exe"));
        const int status = Wait(older, &output);
        EXPECT_EQ(status, 0) << output;
        return Take(out);
    }
    // The newer build made where nothing stood before.
    Snapshot Reference(const Placement& p) const {
        const std::string fresh = dir + "/fresh";
        fs::remove_all(fresh);
        fs::create_directory(fresh);
        std::string output;
        Child child = StartBuilder(Newer(p, fresh));
        const int status = Wait(child, &output);
        EXPECT_EQ(status, 0) << output;
        return Take(fresh);
    }
    // The builder run under strace; `inject` empty for none.
    int Traced(const std::vector<std::string>& arguments, const std::string& inject, std::string* output,
               const ChildSetup& setup = {}) const {
        std::vector<std::string> words{"strace", "-qq", "-o", dir + "/trace.log", "-e",
                                       "trace=rename,renameat,renameat2,unlink,unlinkat"};
        if (!inject.empty()) words.insert(words.end(), {"-e", "inject=" + inject});
        words.push_back(IMAGEBUILDER_PATH);
        words.insert(words.end(), arguments.begin(), arguments.end());
        Child child = StartProgram(words, setup);
        return Wait(child, output);
    }
    // The renames of the last traced run; strace counts the calls of each
    // system call apart, so they must all be of one: its name.
    size_t Renames(std::string* call) const {
        const Bytes log = ReadFile(dir + "/trace.log");
        std::istringstream lines(std::string(log.begin(), log.end()));
        size_t count = 0;
        for (std::string line; std::getline(lines, line);) {
            const std::string name = line.substr(0, line.find('('));
            if (name != "rename" && name != "renameat" && name != "renameat2") continue;
            if (call->empty()) *call = name;
            EXPECT_EQ(name, *call) << "renames by two system calls";
            ++count;
        }
        return count;
    }
};

// The newer build's files over the older ones: each file of the newer
// build as made where nothing stood, in a file of its own; every other
// file of the older build as it was; nothing else (no file moved aside,
// no temporary file).
void ExpectNewer(const Snapshot& now, const Snapshot& older, const Snapshot& reference) {
    std::set<std::string> names;
    for (const auto& [name, entry] : older) names.insert(name);
    for (const auto& [name, entry] : reference) names.insert(name);
    std::vector<std::string> found;
    for (const auto& [name, entry] : now) found.push_back(name);
    EXPECT_EQ(found, std::vector<std::string>(names.begin(), names.end()));
    for (const auto& [name, entry] : now) {
        const auto ref = reference.find(name), old = older.find(name);
        if (ref != reference.end()) {
            EXPECT_TRUE(entry.second == ref->second.second) << name << " is not the newer build's";
            if (old != older.end() && old->second.first != 0) EXPECT_NE(entry.first, old->second.first) << name;
        } else if (old != older.end()) {
            EXPECT_TRUE(entry == old->second) << name << " changed";
        }
    }
}

std::string Join(const std::vector<std::string>& words) {
    std::string joined;
    for (const std::string& w : words) joined += " " + w;
    return joined;
}

// The last rename puts the last file in place: a signal that comes before
// it undoes the placing and ends the build with its status, the older files
// as they were and nothing left behind; one that comes with it finds every
// file in place, and the build ends with 0 and its normal output.  A signal
// that the builder started with ignored (nohup's SIGHUP, a background job's
// SIGINT) stays ignored at every rename: the build ends with 0.  So does
// one it started with ignored and blocked, which the system keeps waiting
// all the same.
TEST(Placing, ASignalEndsTheBuildAsTheFilesOnDiskTell) {
    if (!HaveTool("strace")) GTEST_SKIP() << "strace not installed";
    Scene s;
    struct Case {
        const char* name;   // as strace takes it
        int signal;
        bool ignored;       // when the builder starts
        bool blocked;       // when the builder starts
    } cases[] = {
        {"SIGTERM", SIGTERM, false, false},
        {"SIGINT", SIGINT, true, false},
        {"SIGTERM", SIGTERM, true, false},
        {"SIGHUP", SIGHUP, true, false},
        {"SIGXFSZ", SIGXFSZ, true, false},
        {"SIGHUP", SIGHUP, true, true},
    };
    for (const Placement& p : Placements) {
        SCOPED_TRACE(p.what);
        const Snapshot reference = s.Reference(p);
        s.MakeOlder(p);
        std::string output, call;
        ASSERT_EQ(s.Traced(s.Newer(p, s.out), "", &output), 0) << output;
        const size_t renames = s.Renames(&call);
        ASSERT_GE(renames, p.files.size());
        for (const Case& c : cases) {
            ChildSetup setup;
            if (c.ignored) setup.ignored = {c.signal};
            if (c.blocked) setup.blocked = {c.signal};
            for (size_t n = 1; n <= renames; ++n) {
                SCOPED_TRACE(std::string(c.name) + (c.ignored ? ", ignored," : "") + (c.blocked ? " blocked," : "") +
                             " at rename " + std::to_string(n) + " of " + std::to_string(renames));
                const Snapshot older = s.MakeOlder(p);
                output.clear();
                const std::string inject = call + ":signal=" + c.name + ":when=" + std::to_string(n);
                const int status = s.Traced(s.Newer(p, s.out), inject, &output, setup);
                if (n < renames && !c.ignored) {
                    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << Describe(status) << "\n"
                                                                                     << output;
                    EXPECT_TRUE(Take(s.out) == older) << "the older files are not as they were";
                } else {
                    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Describe(status) << "\n" << output;
                    EXPECT_NE(output.find("imagebuilder: warning: left out 100 bytes in front"), std::string::npos)
                        << output;
                    EXPECT_NE(output.find("\nDroppedInFront=100\n"), std::string::npos) << output;
                    ExpectNewer(Take(s.out), older, reference);
                }
            }
        }
    }
}

// A successful build replaces each older file with a new one, the older
// file itself untouched (a link to it kept elsewhere still reads as it
// was) and gone from the output folder: it is its only link left.
TEST(Placing, ASuccessfulBuildReplacesTheOlderFilesAndLeavesNoneAside) {
    Scene s;
    for (const Placement& p : Placements) {
        SCOPED_TRACE(p.what);
        const Snapshot reference = s.Reference(p);
        const Snapshot older = s.MakeOlder(p);
        const std::string kept = s.dir + "/kept";
        fs::remove_all(kept);
        fs::create_directory(kept);
        for (size_t i = 0; i < p.files.size(); ++i)
            if (older.count(p.files[i])) fs::create_hard_link(s.out + "/" + p.files[i], kept + "/" + std::to_string(i));
        std::string output;
        Child child = StartBuilder(s.Newer(p, s.out));
        ASSERT_EQ(Wait(child, &output), 0) << output;
        ExpectNewer(Take(s.out), older, reference);
        for (size_t i = 0; i < p.files.size(); ++i) {
            if (!older.count(p.files[i])) continue;
            const std::string link = kept + "/" + std::to_string(i);
            EXPECT_EQ(fs::hard_link_count(link), 1u) << p.files[i] << "'s older file is still linked elsewhere";
            EXPECT_TRUE(ReadFile(link) == older.at(p.files[i]).second) << p.files[i] << "'s older file was changed";
        }
    }
}

// When a file cannot be placed, the files placed before it are taken
// back; an older file that cannot be put back either stays under the name
// it was moved aside to, and the message says where, what failed and why.
// An older file that cannot be removed once all are placed is told in a
// warning.  Every other file is as before, and no temporary file is left.
TEST(Placing, WhatCannotBeUndoneOrRemovedIsNamed) {
    if (!HaveTool("strace")) GTEST_SKIP() << "strace not installed";
    Scene s;
    const Placement& p = Placements[1];   // a set of three over a set of three
    const Snapshot reference = s.Reference(p);
    s.MakeOlder(p);
    std::string output, call;
    ASSERT_EQ(s.Traced(s.Newer(p, s.out), "", &output), 0) << output;
    const size_t renames = s.Renames(&call);
    const std::string last = std::to_string(renames), next = std::to_string(renames + 1);
    const std::string denied = " (Permission denied)";

    struct Case {
        const char* what;
        std::string inject;
        int signal;                // the status expected: killed by it, or exit `exit`
        int exit;
        std::vector<bool> aside;   // of each file: its older one left aside, the newer one in place
        bool warning;              // the older files dropped, all but disk 1's
    } cases[] = {
        {"the last rename fails, and every rename back", call + ":error=EACCES:when=" + last + "+", 0, 1,
         {true, true, false}, false},
        {"the last rename fails, and the first rename back", call + ":error=EACCES:when=" + last + ".." + next, 0, 1,
         {false, true, false}, false},
        {"a signal as the last rename fails, and every rename back",
         call + ":signal=SIGTERM:error=EACCES:when=" + last + "+", SIGTERM, 0, {true, true, false}, false},
        {"disk 1's older file cannot be removed", "unlink,unlinkat:error=EACCES:when=1", 0, 0,
         {true, false, false}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Snapshot older = s.MakeOlder(p);
        output.clear();
        const int status = s.Traced(s.Newer(p, s.out), c.inject, &output);
        if (c.signal) EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << Describe(status);
        else EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exit) << Describe(status);

        // Each file's folder: the file at its path, and the older one aside.
        const Snapshot now = Take(s.out);
        Snapshot expected = older;
        std::vector<std::string> asides(p.files.size());
        for (size_t i = 0; i < p.files.size(); ++i) {
            if (!c.aside[i] && !c.warning) continue;
            const fs::path path = p.files[i];
            const std::string prefix = (path.parent_path() / ("." + path.filename().string() + ".old-")).string();
            for (const auto& [name, entry] : now)
                if (name.compare(0, prefix.size(), prefix) == 0) asides[i] = name;
            if (!c.aside[i]) continue;
            ASSERT_FALSE(asides[i].empty()) << "no older file aside beside " << p.files[i];
            expected[asides[i]] = older.at(p.files[i]);
            expected[p.files[i]].second = reference.at(p.files[i]).second;
            expected[p.files[i]].first = now.count(p.files[i]) ? now.at(p.files[i]).first : 0;
        }
        if (c.warning) {
            Snapshot placed = now;
            placed.erase(asides[0]);
            ExpectNewer(placed, older, reference);
            EXPECT_TRUE(now.count(asides[0]) && now.at(asides[0]) == older.at(p.files[0]));
            EXPECT_NE(output.find("imagebuilder: warning: the older file of " + s.out + "/" + p.files[0] +
                                  " could not be removed" + denied + " and is at " + s.out + "/" + asides[0] + "\n"),
                      std::string::npos)
                << output;
            continue;
        }
        EXPECT_TRUE(now == expected) << "not as the older set, but for the files left aside";
        std::string message = "imagebuilder: cannot write " + s.out + "/" + p.files.back() + ": Permission denied";
        for (size_t i = p.files.size(); i-- > 0;)
            if (c.aside[i])
                message += "; the older file of " + s.out + "/" + p.files[i] + " could not be put back" + denied +
                           " and is at " + s.out + "/" + asides[i];
        EXPECT_EQ(output, message + "\n");
    }
}

}  // namespace
}  // namespace imagebuilder::test
