// An in-memory stand-in for the few system calls of the extraction engine,
// so that the engine's real sources run natively (GoogleTest, libFuzzer).
//
// The stand-in keeps drives, folders and files in memory and resolves every
// path through the model of windows_paths.h, as Windows would.  It records
// every path the engine probes, creates or opens, and judges each: it must
// resolve inside the unzip folder, or (but for a file) to the unzip folder
// itself or one of the folders on the way to it as Windows resolves it
// (never to a folder that a ".." in the unzip folder climbs back over; as
// written, where the model cannot resolve the unzip folder), and
// it must reach past its root, as written and as resolved (a bare drive, a
// server, a share, a namespace prefix, a volume, or a root written with "."
// or ".." pieces is never asked about).  Breaches of that rule and of
// the system's own rules (a wildcard handed to FindFirstFile, a handle
// closed twice or left open) are collected as violations.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "windows_paths.h"

namespace standin {

struct Node {
    bool folder = false;
    std::string data;
    bool readOnly = false;
    bool stamped = false;
    uint16_t date = 0, time = 0;
};

struct Operation {
    enum Kind { Probe, MakeFolder, CreateFile, DriveQuery, FolderQuery } kind;
    std::string path;
};

// What one run starts from.
struct Setup {
    std::string folder = "C:\\out";   // the unzip folder as the dialog hands it over
    int codePage = 1252;              // one of winpath::ModelledCodePages()
    bool overwrite = false;           // overwrite without asking
    std::vector<std::string> disks;   // the archive file on each disk; one when unspanned
    bool spanned = false;
    bool spannedUsesExe = false;
    uint32_t archiveOffset = 0;       // of the archive in the first file
    std::string password;             // empty: none given
    std::vector<int> answers;         // to the overwrite questions, in turn
    int defaultAnswer = 6;            // IDYES once the list is used up
    uint64_t capacity = uint64_t(1) << 32;   // bytes the drives take before writes come up short
    int abortAtPoll = -1;             // the poll (from 1) at which the user aborts
    bool meterShown = false;
    uint32_t totalSize = 0;           // TotalUncompressedSize
    // Existing files and folders (a path ending in '\' is a folder), made
    // before the run in this order.
    std::vector<std::pair<std::string, std::string>> existing;
    std::vector<std::string> readOnly;   // existing files that cannot be written
};

struct Outcome {
    int code = -1;                          // RunExtraction's answer
    std::vector<std::string> messages;      // fatal errors' texts, in order
    std::vector<std::string> questions;     // overwrite questions asked
    std::vector<std::string> violations;
    std::vector<Operation> operations;
    int filesUnzipped = 0;
    int statusShown = 0;
    std::vector<uint16_t> disksAsked;       // SwitchToDisk's wanted numbers
};

// The world of the current run; tests read it afterwards.
struct World {
    winpath::Machine machine;
    const winpath::CodePage* cp = &winpath::CodePage1252();
    std::vector<std::string> roots;          // drive roots and shares that exist
    std::map<std::string, Node> nodes;       // by resolved location
    std::string folder;                      // the unzip folder of the run
    std::string folderPart;                  // as the engine puts it in front of names
    winpath::Location folderLocation;
    // Its leading folders as written, where Windows' reading of it depends
    // on its version (bytes that are no character of the code page).
    std::vector<std::string> folderChain;
    std::vector<std::string> disks;
    size_t disk = 0;
    int64_t position = 0;
    uint64_t capacity = 0, used = 0;
    std::map<int, std::string> handles;      // open output files
    int nextHandle = 100;
    std::vector<int> answers;
    size_t nextAnswer = 0;
    int defaultAnswer = 6;
    int abortAtPoll = -1, polls = 0;
    int cursorWaiting = 0;
    std::set<void*> liveBlocks;
    Outcome outcome;

    // Resolves a path as Windows would in this world.
    winpath::Location Resolve(const std::string& path) const;
    const Node* Find(const std::string& path) const;
    // The content of a file, or "<none>" / "<folder>".
    std::string Content(const std::string& path) const;
    // Every file and folder below a root, as "path" or "path=content".
    std::vector<std::string> Listing() const;
};

World& Current();

// A fresh world on the code page, for calls into the engine outside a run;
// a fatal error there throws Unwound (its text is the last message).
void Prepare(int codePage = 1252);
struct Unwound : std::runtime_error {
    explicit Unwound(const std::string& text) : std::runtime_error(text) {}
};

// Runs RunExtraction over the setup; the world stays for inspection.
Outcome Run(const Setup& setup);

// Unzip folders worth trying: drive roots and the bare drive, relative and
// drive-relative folders, UNC folders with and without their share, the
// namespaces, a folder holding "..", 260 characters, Shift JIS names
// (one whose second byte is 0x5C, which the dialog refuses on code page
// 932, but which the engine must still keep to), and (appended, so that
// the fuzz seeds keep their folders) roots written with a "." piece, a
// share behind "\\.\UNC\", a folder behind "\??\", a drive's root behind
// "\\.\", "." and ".." that climb over a share behind "\\.\UNC\", and
// "\\.\C:\..", which is "\\.\" alone.
const std::vector<std::string>& FolderTable();

// Appends one violation of the rules above (also used by the tests).
void Violation(const std::string& text);

}  // namespace standin
