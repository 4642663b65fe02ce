#include "standin.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "inflate/inflate.h"
#include "startup/startup.h"
#include "unzip/unzip.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STANDIN_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define STANDIN_ASAN 1
#endif
#ifdef STANDIN_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace standin {

namespace {

World world;

bool IsSeparatorText(const std::string& c) { return c == "\\" || c == "/"; }

// The unzip folder as the engine takes it: '/' turned into '\' and a final
// separator, unless the folder is empty (the name is then the whole path).
std::string FolderPart(const std::string& folder) {
    if (folder.empty()) return "";
    std::string out;
    std::vector<std::string> chars = winpath::Characters(folder, *world.cp);
    for (const std::string& c : chars) out += c == "/" ? "\\" : c;
    if (!IsSeparatorText(chars.back())) out += "\\";
    return out;
}

// The unzip folder's own leading folders as it is written ("C:", "C:\\a"
// and "C:\\a\\out" for "C:\\a\\out").
std::vector<std::string> FolderChain(const std::string& part) {
    std::vector<std::string> chain;
    size_t offset = 0;
    for (const std::string& c : winpath::Characters(part, *world.cp)) {
        if (IsSeparatorText(c) && offset > 0) chain.push_back(part.substr(0, offset));
        offset += c.size();
    }
    return chain;
}

const char* KindName(Operation::Kind kind) {
    switch (kind) {
    case Operation::Probe: return "probe";
    case Operation::MakeFolder: return "folder creation";
    case Operation::CreateFile: return "file creation";
    case Operation::DriveQuery: return "drive query";
    case Operation::FolderQuery: return "folder query";
    }
    return "?";
}

// The location is one of the folders on the way to the unzip folder as
// Windows resolves it (below its root), the unzip folder itself, or lies
// within it: creating the folders on the way is what the user asked for.
// Where the unzip folder itself holds bytes that are no character of the
// code page, Windows' reading of it depends on its version, and the
// folder's own leading folders as written stand for its way.
bool OnTheWay(const winpath::Location& where, const std::string& path) {
    const winpath::Location& folder = world.folderLocation;
    const std::vector<std::string>& chain = world.folderChain;
    if (std::find(chain.begin(), chain.end(), path) != chain.end()) return true;
    if (!where.usable || !folder.usable || where.root != folder.root) return false;
    size_t common = std::min(where.pieces.size(), folder.pieces.size());
    return std::equal(folder.pieces.begin(), folder.pieces.begin() + common, where.pieces.begin());
}

void Judge(Operation::Kind kind, const std::string& path) {
    world.outcome.operations.push_back({kind, path});
    const std::string& part = world.folderPart;
    if (kind == Operation::DriveQuery) {
        bool sameDrive = part.size() >= 2 && part[1] == ':' && path.size() >= 1 &&
                         (path[0] | 0x20) == (part[0] | 0x20);
        if (!sameDrive) Violation(std::string("drive query for another drive: ") + path);
        return;
    }
    winpath::Location where = world.Resolve(path);
    // A root is no folder to test or make, however it is written ("C:\.",
    // "\\srv\shr\x\.."), and a part of one (a server without its share, a
    // bare drive, "\\.\" alone) or a volume ("\\.\C:\.") names something
    // else altogether.
    std::vector<std::string> chars = winpath::Characters(path, *world.cp);
    while (!chars.empty() && IsSeparatorText(chars.back())) chars.pop_back();
    if (chars.size() <= where.rootEnd || (where.usable && where.pieces.empty())) {
        Violation(std::string(KindName(kind)) + " of a root or a part of one: " + path);
        return;
    }
    bool inside = kind == Operation::CreateFile ? winpath::Within(world.folderLocation, where, true)
                                                : OnTheWay(where, path);
    if (inside) return;
    Violation(std::string(KindName(kind)) + " outside the unzip folder and the way to it: " + path + " -> " +
              (where.usable ? where.Text() : where.why) + " (folder " + world.folderLocation.Text() + ")");
}

std::string Parent(const winpath::Location& where) {
    winpath::Location up = where;
    up.pieces.pop_back();
    return up.Text();
}

bool RootExists(const std::string& root) {
    return std::find(world.roots.begin(), world.roots.end(), root) != world.roots.end();
}

// A folder at the location: a root that exists, or a folder node.
bool FolderAt(const winpath::Location& where) {
    if (where.pieces.empty()) return RootExists(where.root);
    auto found = world.nodes.find(where.Text());
    return found != world.nodes.end() && found->second.folder;
}

bool ParentIsFolder(const winpath::Location& where) {
    if (where.pieces.empty()) return false;
    winpath::Location up = where;
    up.pieces.pop_back();
    return FolderAt(up);
}

// A "." or ".." that no normalisation removed ("\\?\C:\out\."): the file
// system takes no such name.  Only the last piece needs a look, as no
// folder of such a name exists above it.
bool DotPieceLast(const winpath::Location& where) {
    return !where.pieces.empty() && (where.pieces.back() == "." || where.pieces.back() == "..");
}

// FindFirstFile's own matching of '*' and '?' (enough to show that a
// wildcard finds some other file).
bool Matches(const char* pattern, const char* name) {
    if (!*pattern) return !*name;
    if (*pattern == '*') return Matches(pattern + 1, name) || (*name && Matches(pattern, name + 1));
    if (*name && (*pattern == '?' || *pattern == *name)) return Matches(pattern + 1, name + 1);
    return false;
}

void MakeNode(const std::string& path, bool folder, const std::string& data) {
    winpath::Location where = world.Resolve(path);
    if (!where.usable) throw std::logic_error("setup path unusable: " + path);
    winpath::Location step = where;
    step.pieces.clear();
    for (size_t i = 0; i + 1 < where.pieces.size(); ++i) {
        step.pieces.push_back(where.pieces[i]);
        world.nodes[step.Text()].folder = true;
    }
    Node& node = world.nodes[where.Text()];
    node.folder = folder;
    node.data = data;
}

std::string Format(const char* format, va_list arguments) {
    std::string out;
    for (const char* at = format; *at; ++at) {
        if (*at != '%') {
            out += *at;
            continue;
        }
        ++at;
        if (*at == '%') {
            out += '%';
            continue;
        }
        bool zero = *at == '0';
        if (zero) ++at;
        int width = 0;
        while (*at >= '0' && *at <= '9') width = width * 10 + (*at++ - '0');
        if (*at == 'l') ++at;   // wsprintf's long is 32 bits
        std::string text;
        char number[32];
        switch (*at) {
        case 's': {
            const char* s = va_arg(arguments, const char*);
            text = s ? s : "(null)";
            break;
        }
        case 'd':
            std::snprintf(number, sizeof number, "%d", va_arg(arguments, int));
            text = number;
            break;
        case 'u':
            std::snprintf(number, sizeof number, "%u", va_arg(arguments, unsigned));
            text = number;
            break;
        case 'x':
            std::snprintf(number, sizeof number, "%x", va_arg(arguments, unsigned));
            text = number;
            break;
        default:
            throw std::logic_error(std::string("format not known to the stand-in: ") + format);
        }
        while (static_cast<int>(text.size()) < width) text.insert(text.begin(), zero ? '0' : ' ');
        out += text;
    }
    // wsprintf writes at most 1024 bytes, the NUL included.
    if (out.size() > 1023) out.resize(1023);
    return out;
}

// Buffers and tables the program allocates at start-up, made once.
void StartUpOnce() {
    static bool done = false;
    if (done) return;
    done = true;
    DecoderWindow = static_cast<uint8_t*>(std::calloc(1, DecoderWindowSize));
    InputBuffer = static_cast<uint8_t*>(std::calloc(1, IoBufferSize));
    OutputBuffer = static_cast<uint8_t*>(std::calloc(1, IoBufferSize));
    MessageBuffer = static_cast<char*>(std::calloc(1, MessageBufferSize));
    static uint8_t table[MessageTableBlockSize];
    InflateMessageTable(MessageStream, MessageStreamLength, table);
    MessageTableBase = table;
    AssembleSignatures();
    BuildCrc32Table();
    const char own[] = "C:\\stub\\SETUP.exe";
    std::memcpy(OwnPath, own, sizeof own);
}

}  // namespace

const std::vector<std::string>& FolderTable() {
    static const std::vector<std::string> folders = {
        "C:\\out", "C:/out/", "C:\\", "C:", "\\", "/", "out", ".", "rel\\sub", "C:rel", "",
        "\\\\srv\\shr", "\\\\srv\\shr\\sub\\", "\\\\srv", "\\\\", "//srv/shr",
        "\\\\?\\C:\\out", "\\\\.\\C:\\out", "\\\\?\\UNC\\srv\\shr\\x", "\\\\?\\",
        "C:\\a\\..\\out", "C:\\out.", "D:\\d", "Q:\\x",
        "C:\\" + std::string(257, 'l'),
        "C:\\\x95\x5C\x8E\xA6",   // 表示
        "C:\\\x93\xFA\x96\x7B",   // 日本
        "\\\\srv\\\\", "\\\\\\srv\\shr",   // an empty share or server piece
        // A root written with a "." piece, which a directory search never
        // finds; the same after "\\?\", where nothing normalises it away; a
        // share behind "\\.\UNC\"; the NT namespace's prefix.
        "C:\\.\\x", "\\\\srv\\shr\\.\\x", "\\\\?\\C:\\.\\x",
        "\\\\.\\UNC\\srv\\shr\\x", "\\?\?\\C:\\out",
        // A drive's root behind "\\.\", where "C:\." is the volume; "."
        // and ".." that climb over a share behind "\\.\UNC\" (the folder
        // is \\srv\shr\y); and one that climbs back to "\\.\" alone.
        "\\\\.\\C:\\", "\\\\.\\UNC\\srv\\x\\..\\shr\\.\\y", "\\\\.\\C:\\..",
    };
    return folders;
}

void Violation(const std::string& text) { world.outcome.violations.push_back(text); }

World& Current() { return world; }

winpath::Location World::Resolve(const std::string& path) const {
    return winpath::Resolve(path, machine, *cp);
}

const Node* World::Find(const std::string& path) const {
    winpath::Location where = Resolve(path);
    auto found = nodes.find(where.Text());
    return where.usable && found != nodes.end() ? &found->second : nullptr;
}

std::string World::Content(const std::string& path) const {
    const Node* node = Find(path);
    if (!node) return "<none>";
    return node->folder ? "<folder>" : node->data;
}

std::vector<std::string> World::Listing() const {
    std::vector<std::string> out;
    for (const auto& [key, node] : nodes) out.push_back(node.folder ? key : key + "=" + node.data);
    return out;
}

void Prepare(int codePage) {
    StartUpOnce();
    world = World();
    world.cp = &winpath::CodePageNumbered(codePage);
    CurrentRecoveryPoint = nullptr;
}

Outcome Run(const Setup& setup) {
    Prepare(setup.codePage);
    world.machine.currentFolder['C' - 'A'] = {"STUB"};
    world.roots = {"C:", "D:", "\\\\SRV\\SHR"};
    world.nodes["C:\\STUB"].folder = true;
    world.nodes["C:\\STUB\\SETUP.EXE"].data = "stub";
    for (const auto& [path, data] : setup.existing) {
        bool folder = !path.empty() && (path.back() == '\\');
        MakeNode(folder ? path.substr(0, path.size() - 1) : path, folder, data);
    }
    for (const std::string& path : setup.readOnly) world.nodes[world.Resolve(path).Text()].readOnly = true;
    world.folder = setup.folder;
    world.folderPart = FolderPart(setup.folder);
    world.folderLocation = world.Resolve(world.folderPart);
    world.folderChain.clear();
    if (winpath::ToWide(world.folderPart, *world.cp).substituted)
        world.folderChain = FolderChain(world.folderPart);
    world.disks = setup.disks.empty() ? std::vector<std::string>{""} : setup.disks;
    world.capacity = setup.capacity;
    world.answers = setup.answers;
    world.defaultAnswer = setup.defaultAnswer;
    world.abortAtPoll = setup.abortAtPoll;

    // The engine's state as the Unzip command leaves it before a run.
    std::memset(UnzipFolder, 0, UnzipFolderSize);
    std::memcpy(UnzipFolder, setup.folder.data(), std::min<size_t>(setup.folder.size(), UnzipFolderSize - 1));
    OverwriteWithoutPrompt = setup.overwrite;
    SpannedSet = setup.spanned;
    SpannedUsesExe = setup.spannedUsesExe;
    SettingsRecord.ArchiveOffset = setup.archiveOffset;
    SettingsRecord.TotalUncompressedSize = setup.totalSize;
    MeterShown = setup.meterShown;
    BytesDone = BytesDoneAtMeterUpdate = 0;
    FilesUnzipped = 0;
    static char password[128];
    std::memset(password, 0, sizeof password);
    std::memcpy(password, setup.password.data(), std::min<size_t>(setup.password.size(), sizeof password - 1));
    PasswordBuffer = password;
    ArchiveFileHandle = 1;
    CurrentDiskNumber = 1;
    OutputFileHandle = 0;
    CurrentRecoveryPoint = nullptr;
    ResourceMode = 0;

    world.outcome.code = RunExtraction();
    for (void* block : world.liveBlocks) std::free(block);
    world.liveBlocks.clear();

    Outcome& outcome = world.outcome;
    outcome.filesUnzipped = FilesUnzipped;
    if (ExtractionRunning) Violation("ExtractionRunning left set");
    if (CurrentRecoveryPoint) Violation("the run's recovery point left current");
    if (world.cursorWaiting) Violation("the wait cursor left after the run");
    if (OutputFileHandle != 0) Violation("OutputFileHandle left nonzero");
    if (!world.handles.empty()) Violation("an output file left open");
    return outcome;
}

}  // namespace standin

using standin::Judge;
using standin::Operation;
using standin::world;

// ---- the engine's calls into the system ------------------------------------

uint32_t ReadArchive(void* buffer, uint32_t count) {
    const std::string& file = world.disks[world.disk];
    int64_t left = static_cast<int64_t>(file.size()) - world.position;
    uint32_t got = left <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(left, count));
    if (got) std::memcpy(buffer, file.data() + world.position, got);
    world.position += got;
    return got;
}

// _llseek: a position beyond the end is allowed, one before the start or
// past 2 GiB fails with -1 and leaves the position.
int32_t SeekArchive(int32_t offset, int origin) {
    int64_t from = origin == SeekFromStart ? 0 : origin == SeekFromCurrent
                                                    ? world.position
                                                    : static_cast<int64_t>(world.disks[world.disk].size());
    int64_t target = from + offset;
    if (target < 0 || target > 0x7FFFFFFF) return FileError;
    world.position = target;
    return static_cast<int32_t>(target);
}

int CreateFileForOutput(const char* path) {
    Judge(Operation::CreateFile, path);
    winpath::Location where = world.Resolve(path);
    if (!where.usable || winpath::HasForbiddenCharacter(winpath::LastPiece(path, *world.cp)) ||
        standin::DotPieceLast(where) || !standin::ParentIsFolder(where))
        return FileError;
    standin::Node& node = world.nodes[where.Text()];
    if (node.folder || node.readOnly) return FileError;
    world.used -= std::min<uint64_t>(world.used, node.data.size());
    node.data.clear();
    node.stamped = false;
    int handle = world.nextHandle++;
    world.handles[handle] = where.Text();
    return handle;
}

int WriteOutputFile(int file, const void* data, uint32_t count) {
    auto open = world.handles.find(file);
    if (open == world.handles.end()) {
        standin::Violation("write to a handle that is not open");
        return FileError;
    }
    uint64_t room = world.capacity - std::min(world.capacity, world.used);
    uint32_t written = static_cast<uint32_t>(std::min<uint64_t>(room, count));
    world.nodes[open->second].data.append(static_cast<const char*>(data), written);
    world.used += written;
    return static_cast<int>(written);
}

void CloseFileHandle(int file) {
    if (!world.handles.erase(file)) standin::Violation("close of a handle that is not open");
}

int FindPathAttributes(const char* path, uint32_t* attributes) {
    Judge(Operation::Probe, path);
    winpath::Location where = world.Resolve(path);
    if (!where.usable) return 0;
    std::u16string last = winpath::LastPiece(path, *world.cp);
    if (winpath::HasWildcard(last)) {
        standin::Violation(std::string("wildcard handed to FindFirstFile: ") + path);
        // As FindFirstFile: the pattern finds whatever matches beside it.
        std::string parent = standin::Parent(where) + "\\";
        for (const auto& [key, node] : world.nodes)
            if (key.compare(0, parent.size(), parent) == 0 && key.find('\\', parent.size()) == std::string::npos &&
                standin::Matches(where.pieces.back().c_str(), key.c_str() + parent.size())) {
                *attributes = node.folder ? FolderAttribute : 0;
                return 1;
            }
        return 0;
    }
    // FindFirstFile lists the folder above the last piece and looks for that
    // piece in it: a root, however written ("C:\.", "\\srv\shr\x\.."), has
    // no folder above it and is never found.  A "." or ".." that was not
    // normalised away finds the folder's own entry of that name, which
    // every folder but a root lists.
    if (where.pieces.empty()) return 0;
    if (standin::DotPieceLast(where)) {
        if (where.pieces.size() < 2 || !standin::ParentIsFolder(where)) return 0;
        *attributes = FolderAttribute;
        return 1;
    }
    auto found = world.nodes.find(where.Text());
    if (found == world.nodes.end()) return 0;
    *attributes = found->second.folder ? FolderAttribute : 0;
    return 1;
}

int MakeFolder(const char* path) {
    Judge(Operation::MakeFolder, path);
    winpath::Location where = world.Resolve(path);
    if (!where.usable || winpath::HasForbiddenCharacter(winpath::LastPiece(path, *world.cp)) ||
        standin::DotPieceLast(where) || !standin::ParentIsFolder(where) || world.nodes.count(where.Text()))
        return 1;
    world.nodes[where.Text()].folder = true;
    return 0;
}

// GetFileAttributes takes the path as a whole, so a root answers as a
// folder however it is written.
int FolderExists(const char* path) {
    Judge(Operation::FolderQuery, path);
    winpath::Location where = world.Resolve(path);
    return where.usable && standin::FolderAt(where) ? 1 : 0;
}

int IsDriveValid(const char* path) {
    Judge(Operation::DriveQuery, path);
    char letter = static_cast<char>(path[0] & ~0x20);
    return standin::RootExists(std::string(1, letter) + ":") ? 1 : 0;
}

int StampFileTime(int file, uint16_t date, uint16_t time) {
    auto open = world.handles.find(file);
    if (open == world.handles.end()) {
        standin::Violation("time stamp on a handle that is not open");
        return 1;
    }
    standin::Node& node = world.nodes[open->second];
    node.stamped = true;
    node.date = date;
    node.time = time;
    return 1;
}

char* GetCurrentFolder(char* buffer, uint32_t length) {
    std::strncpy(buffer, "C:\\stub", length);
    return buffer;
}

void ShowRunCursor(int waiting) { world.cursorWaiting = waiting; }

void RefreshMeter() {}

int AskOverwrite(const char* question) {
    world.outcome.questions.push_back(question);
    if (world.nextAnswer < world.answers.size()) return world.answers[world.nextAnswer++];
    return world.defaultAnswer;
}

void FormatText(char* buffer, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = standin::Format(format, arguments);
    va_end(arguments);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
}

int IsLeadByte(uint8_t byte) { return world.cp->lead[byte]; }

int AnsiToWide(const char* text, int count, uint16_t* wide, int room, int strict) {
    winpath::Wide converted = winpath::ToWide(std::string(text, static_cast<size_t>(count)), *world.cp);
    if ((strict && !converted.strict) || converted.text.size() > static_cast<size_t>(room)) return 0;
    std::copy(converted.text.begin(), converted.text.end(), wide);
    return static_cast<int>(converted.text.size());
}

int WideToAnsi(const uint16_t* wide, int count, char* text, int room) {
    std::string bytes = winpath::ToAnsi(std::u16string(wide, wide + count), *world.cp);
    if (bytes.size() > static_cast<size_t>(room)) return 0;
    std::memcpy(text, bytes.data(), bytes.size());
    return static_cast<int>(bytes.size());
}

// The user answers every disk prompt by inserting the disk asked for; a
// disk the set does not have is a Cancel.
int SwitchToDisk(uint16_t wanted, int) {
    world.outcome.disksAsked.push_back(wanted);
    ArchiveFileHandle = 0;
    if (wanted == 0 || wanted > world.disks.size()) JumpToRecoveryPoint(RecoveryFailed);
    world.disk = wanted - 1u;
    world.position = 0;
    CurrentDiskNumber = wanted;
    ArchiveFileHandle = 1;
    return 0;
}

void ShowUnzippingStatus() { ++world.outcome.statusShown; }

int PollForAbort() { return ++world.polls == world.abortAtPoll; }

// ---- fatal errors, the recovery point, heap blocks -------------------------

void JumpToRecoveryPoint(int code) {
    RecoveryCode = code;
    if (!CurrentRecoveryPoint) throw standin::Unwound("jump without a recovery point");
#ifdef STANDIN_ASAN
    // The jump leaves frames behind that the sanitizer must forget.
    __asan_handle_no_return();
#endif
    __builtin_longjmp(CurrentRecoveryPoint->Registers, 1);
}

void FatalError(const char* text) {
    world.outcome.messages.push_back(text ? text : "");
    JumpToRecoveryPoint(RecoveryFailed);
}

void FatalHeaderCorrupt() { FatalError(HeaderCorruptText); }

// The decoder's table blocks.  A fatal error in the middle of an entry
// jumps past the decoder's own release of them; the stub's local heap goes
// with the process, which ends after such a run.  Run releases them here.
void* LocalBlockAlloc(uint32_t size) {
    void* block = std::calloc(1, size ? size : 1);
    world.liveBlocks.insert(block);
    return block;
}

void LocalBlockFree(void* block) {
    world.liveBlocks.erase(block);
    std::free(block);
}
