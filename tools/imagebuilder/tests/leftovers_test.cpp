// A build that fails or is interrupted leaves nothing behind: the real tool
// run as a child process, stopped mid-copy and sent a signal, or held to a
// file-size limit.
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

#include "fixtures.h"
#include "io.h"
#include "zip_archive.h"

namespace imagebuilder::test {
namespace {

namespace fs = std::filesystem;

struct ChildSetup {
    rlim_t fileSizeLimit = RLIM_INFINITY;
    bool ignoreXfsz = false;
};

struct Child {
    pid_t pid = -1;
    int output = -1;   // its stdout and stderr
};

// The builder with the signal dispositions the test means, whatever the
// test itself inherited (a background job ignores SIGINT).
Child StartBuilder(const std::vector<std::string>& arguments, const ChildSetup& setup = {}) {
    std::vector<std::string> words{IMAGEBUILDER_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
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
        if (setup.ignoreXfsz) signal(SIGXFSZ, SIG_IGN);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const struct rlimit noCore = {0, 0};   // a core file would be something new in the folder
        setrlimit(RLIMIT_CORE, &noCore);
        const struct rlimit size = {setup.fileSizeLimit, setup.fileSizeLimit};
        setrlimit(RLIMIT_FSIZE, &size);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    child.output = pipeEnds[0];
    return child;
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

// An archive of one stored entry of `size` zero bytes, sparse on disk: the
// builder copies it for long enough to be stopped within the copy.
void WriteZeroArchive(const std::string& path, uint32_t size) {
    Bytes head = MakeZip({{"zeros", "", false, Deferral::None}});
    const ZipLayout small = ParseZipArchive(head);
    Bytes tail(head.begin() + small.centralDirectoryOffset, head.end());
    head.resize(small.centralDirectoryOffset);
    Put32(head, 18, size);
    Put32(head, 22, size);
    Put32(tail, 20, size);
    Put32(tail, 24, size);
    Put32(tail, tail.size() - EndRecordSize + 16, uint32_t(head.size()) + size);
    OutputFile zip(path);
    zip.Append(head);
    zip.AppendZeros(size);
    zip.Append(tail);
    PlaceFiles({&zip});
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
        ASSERT_EQ(poll(&ready, 1, 120000), 1) << "no write within 120 s";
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
        {"image, SIGXFSZ", f.Paths("big.zip"), {256 << 10, false}, SIGXFSZ, ""},
        {"image, EFBIG", f.Paths("big.zip"), {256 << 10, true}, 0,
         "imagebuilder: cannot write " + f.dir + "/out/setup.exe: File too large\n"},
        // The stub image on disk 1 fits, the part of the archive beside it not.
        {"spanned set, SIGXFSZ", spanned("2", "zip", "new/set"), {64 << 10, false}, SIGXFSZ, ""},
        {"spanned set, EFBIG", spanned("2", "zip", "new/set"), {64 << 10, true}, 0,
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
        ASSERT_EQ(poll(&ready, 1, 120000), 1) << "no file created within 120 s";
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

}  // namespace
}  // namespace imagebuilder::test
