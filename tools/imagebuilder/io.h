// Where the builder reads and writes: archives are read by offset from a
// file (or, in the tests, from memory) and never held whole; each output
// is written to a temporary file beside it, which replaces the output only
// once it, and every other file of its set, is complete.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "bytes.h"

namespace imagebuilder {

// Random access to an input of known size.
class Source {
public:
    virtual ~Source() = default;
    virtual uint64_t Size() const = 0;
    // Exactly `count` bytes from `at`; reading past the end is a BuildError.
    virtual void ReadAt(uint64_t at, void* into, size_t count) const = 0;
    Bytes Read(uint64_t at, size_t count) const;
};

class MemorySource : public Source {
public:
    explicit MemorySource(const Bytes& bytes) : bytes_(bytes) {}
    uint64_t Size() const override { return bytes_.size(); }
    void ReadAt(uint64_t at, void* into, size_t count) const override;

private:
    const Bytes& bytes_;
};

// A change to a source as it is read: at offset `at`, `drop` bytes are
// left out and `bytes` put in their place.
struct Edit {
    uint64_t at = 0;
    uint32_t drop = 0;
    Bytes bytes;
};

// The bytes [begin, end) of `base` with the edits applied, read by offset:
// only the edits are held, every other byte is read from `base` when asked
// for, so an edited archive costs no more memory than its edits.
class EditedSource : public Source {
public:
    // `edits` sorted by `at`, not overlapping, within [begin, end].
    EditedSource(const Source& base, uint64_t begin, uint64_t end, std::vector<Edit> edits);
    EditedSource(const Source& base, std::vector<Edit> edits)
        : EditedSource(base, 0, base.Size(), std::move(edits)) {}
    uint64_t Size() const override { return size_; }
    void ReadAt(uint64_t at, void* into, size_t count) const override;

private:
    struct Piece {
        uint64_t start, size;   // within this source
        uint64_t from;          // within the base, for a piece of it
        int edit;               // else the index of the edit whose bytes it is
    };
    const Source& base_;
    std::vector<Edit> edits_;
    std::vector<Piece> pieces_;
    uint64_t size_ = 0;
};

// False where the source is too short to hold `count` bytes at `at`.
bool HasBytesAt(const Source& source, uint64_t at, const char* text, size_t count);

class FileSource : public Source {
public:
    explicit FileSource(const std::string& path);   // throws when it cannot be opened
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    uint64_t Size() const override { return size_; }
    void ReadAt(uint64_t at, void* into, size_t count) const override;
    dev_t Device() const { return device_; }
    ino_t Inode() const { return inode_; }

private:
    std::string path_;
    int fd_ = -1;
    uint64_t size_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// The image as it is written: appended front to back, then patched in
// place by the damage options.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void Append(const void* data, size_t count) = 0;
    void Append(const Bytes& bytes) { Append(bytes.data(), bytes.size()); }
    void AppendZeros(uint64_t count);
    virtual uint64_t Size() const = 0;
    virtual void ReadAt(uint64_t at, void* into, size_t count) = 0;
    virtual void WriteAt(uint64_t at, const void* data, size_t count) = 0;
    virtual void Resize(uint64_t size) = 0;
};

// Copies [from, to) of `source` to `out` a megabyte at a time.
void CopyRange(const Source& source, uint64_t from, uint64_t to, Sink& out);

class MemorySink : public Sink {
public:
    explicit MemorySink(Bytes& bytes) : bytes_(bytes) {}   // appends to `bytes`
    using Sink::Append;
    void Append(const void* data, size_t count) override;
    uint64_t Size() const override { return bytes_.size(); }
    void ReadAt(uint64_t at, void* into, size_t count) override;
    void WriteAt(uint64_t at, const void* data, size_t count) override;
    void Resize(uint64_t size) override { bytes_.resize(size); }

private:
    Bytes& bytes_;
};

// A file the builder is to write, as planned before anything is written:
// its path and its size.  Every file the builder writes is planned so (an
// OutputFile is made from one), and this is where its size is checked:
// each file, the image and each disk's file of a spanned set, stays
// within ImageLimit, since the self-extractor reads each of them with
// signed 32-bit offsets.
class PlannedFile {
public:
    // Refuses a size beyond ImageLimit, naming the file.
    PlannedFile(const std::string& path, uint64_t size);
    const std::string& Path() const { return path_; }
    uint64_t Size() const { return size_; }

private:
    std::string path_;
    uint64_t size_;
};

// A new file at the planned path, written under a temporary name in the
// same folder and put in place by PlaceFiles(); a folder standing at the
// path is refused at once.  Until then the path, if it exists, is
// untouched; a file destroyed without being placed removes its temporary
// file, and so does the signal handler of leftovers.h.  Runs of zeros a
// whole buffer long are skipped rather than written, so images with large
// zero-filled entries stay sparse on disk.
class OutputFile : public Sink {
public:
    explicit OutputFile(const PlannedFile& file);
    ~OutputFile() override;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    using Sink::Append;
    void Append(const void* data, size_t count) override;
    uint64_t Size() const override { return size_; }
    void ReadAt(uint64_t at, void* into, size_t count) override;
    void WriteAt(uint64_t at, const void* data, size_t count) override;
    void Resize(uint64_t size) override;
    // Writes out the rest, syncs and closes the temporary file; nothing may
    // be written after it.  PlaceFiles() finishes a file not yet finished.
    void Finish();

private:
    friend std::vector<std::string> PlaceFiles(const std::vector<OutputFile*>& files);
    void Flush();
    [[noreturn]] void Fail(const std::string& what) const;
    // PlaceFiles()'s steps for this file.  Place() renames the temporary
    // file over the path, first moving the file that stands there aside
    // when `keepOlder`; it throws when it cannot, leaving aside_ set if the
    // older file is aside.  TakeBack() renames the older file back over
    // the path (or removes the new file where none stood) and tells what it
    // could not undo.  Settle() drops the older file once all are placed
    // and tells when it cannot.
    void Place(bool keepOlder);
    std::string TakeBack();
    std::string Settle();

    std::string path_, temporary_;
    std::string aside_;   // where Place() moved the file that stood at the path
    const char* listed_ = nullptr;   // the temporary file's entry in the leftovers
    int fd_ = -1;
    Bytes buffer_;          // appended bytes not yet written
    uint64_t size_ = 0;     // logical size, buffer included
    bool placed_ = false;   // renamed to the path, not yet taken back
    bool committed_ = false;
};

// Puts the files in place, all or none: a single image is a set of one.
// The files are renamed over their paths one after the other, and the
// last rename is the moment the build succeeds.  Every file renamed before
// it first has the file at its path (an older set's) moved aside, to a
// name of its own beside it, so that a later failure can rename that file
// back over the new one: those already placed are then taken back, and the
// files they replaced put back as they were.  The last file needs nothing
// aside, since nothing is undone once it is placed: a single image is one
// rename over the older file, which no reader ever finds missing.  The
// older files moved aside are removed once all are placed; one that cannot
// be is named in the warnings returned.
//
// The signals are held throughout, so that the handler never meets a file
// moved aside.  One that comes before the last rename, found waiting
// before each file is placed, has the placing undone and then ends the
// build with its status; one that comes after it finds the build done
// (BuildPlaced), and the builder ends with 0: the status tells what is on
// disk.  When a file cannot be placed, or one already placed cannot be
// taken back, the BuildError (or, for a signal, a line on stderr) names
// what failed and where each older file that could not be put back is.
std::vector<std::string> PlaceFiles(const std::vector<OutputFile*>& files);

// Refuses a path where a folder stands: no file can be renamed over it.
void RefuseFolderAt(const std::string& path);

// True when both paths name the same existing file (device and inode).
bool SameFile(const std::string& a, const std::string& b);

// A whole small file (the stub); refuses files above `limit` bytes.
Bytes ReadSmallFile(const std::string& path, uint64_t limit);

}  // namespace imagebuilder
