/*
 * Reads inputs by offset and writes outputs through temporary files placed all at once. Sources
 * (memory, a file read with pread, or a base with edits spliced over it) hand out exact byte
 * ranges and throw on any read past their size. OutputFile is the file Sink: it buffers appends a
 * megabyte at a time, skips buffers that are all zeros, and lets ftruncate supply the holes. Its
 * constructor creates a temporary file beside the path and lists it as a leftover, and Finish
 * syncs and closes it. PlaceFiles then renames each file into place, moving older files aside; it
 * takes them back on a failure or signal, and otherwise Settle removes the older files and unlists
 * each temporary file.
 */
#include "io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "leftovers.h"

namespace imagebuilder {

// Reads errno at once, so it must be called straight after the failing system call, before
// anything else can change errno.
static std::string SystemError() { return std::strerror(errno); }

Bytes Source::Read(uint64_t at, size_t count) const {
    Bytes out(count);
    ReadAt(at, out.data(), count);
    return out;
}

void MemorySource::ReadAt(uint64_t at, void* into, size_t count) const {
    // Written as count > size - at rather than at + count > size so a huge count cannot wrap
    // around; `at` is checked first so the subtraction never underflows.
    if (at > bytes_.size() || count > bytes_.size() - at) throw BuildError("read beyond the end of the data");
    std::memcpy(into, bytes_.data() + at, count);
}

EditedSource::EditedSource(const Source& base, uint64_t begin, uint64_t end, std::vector<Edit> edits)
    : base_(base), edits_(std::move(edits)) {
    // Each piece starts at the running size_; empty pieces are skipped, so every piece has a
    // nonzero size, which ReadAt's search and loop rely on.
    auto add = [&](uint64_t size, uint64_t from, int edit) {
        if (size == 0) return;
        pieces_.push_back({size_, size, from, edit});
        size_ += size;
    };
    uint64_t at = begin;
    for (size_t i = 0; i < edits_.size(); ++i) {
        const Edit& e = edits_[i];
        // Example: begin 0, end 100, one edit at 10 dropping 4 and inserting 6 bytes gives pieces
        // {start 0, size 10, from 0}, {10, 6, edit 0}, {16, 86, from 14}, so size_ is 102.
        if (e.at < at || e.at + e.drop > end) throw std::logic_error("edits out of order or out of range");
        add(e.at - at, at, -1);
        add(e.bytes.size(), 0, int(i));
        at = e.at + e.drop;
    }
    add(end - at, at, -1);
}

void EditedSource::ReadAt(uint64_t at, void* into, size_t count) const {
    if (at > size_ || count > size_ - at) throw BuildError("read beyond the end of the data");
    // With count above zero the check leaves at below size_, so the piece search below always
    // lands on a real piece.
    if (count == 0) return;
    // upper_bound finds the first piece starting after `at`; one back is the piece holding it,
    // which exists because the first piece starts at 0.
    auto piece = std::upper_bound(pieces_.begin(), pieces_.end(), at,
                                  [](uint64_t offset, const Piece& p) { return offset < p.start; }) - 1;
    auto* p = static_cast<uint8_t*>(into);
    for (; count > 0; ++piece) {
        const uint64_t within = at - piece->start;
        // Takes only what falls within this piece and moves on for the rest: in the example, 8
        // bytes at 8 are 2 from the base at 8, then 6 from the edit.
        const size_t n = size_t(std::min<uint64_t>(count, piece->size - within));
        if (piece->edit < 0) base_.ReadAt(piece->from + within, p, n);
        else std::memcpy(p, edits_[piece->edit].bytes.data() + within, n);
        p += n;
        at += n;
        count -= n;
    }
}

bool HasBytesAt(const Source& source, uint64_t at, const char* text, size_t count) {
    // The same overflow-safe check as the sources, but a short source is a plain mismatch rather
    // than an error.
    if (at > source.Size() || count > source.Size() - at) return false;
    const Bytes b = source.Read(at, count);
    return std::equal(b.begin(), b.end(), reinterpret_cast<const uint8_t*>(text));
}

FileSource::FileSource(const std::string& path) : path_(path) {
    // O_CLOEXEC keeps the descriptor out of any child process started later.
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw BuildError("cannot open " + path + ": " + SystemError());
    struct stat st;
    if (fstat(fd_, &st) != 0) throw BuildError("cannot read " + path + ": " + SystemError());
    if (!S_ISREG(st.st_mode)) {
        close(fd_);
        throw BuildError(path + " is not a regular file");
    }
    // The size is taken once, here; reads are limited to it, so a file that shrinks later fails in
    // ReadAt rather than reading short.
    size_ = uint64_t(st.st_size);
    device_ = st.st_dev;
    inode_ = st.st_ino;
}

FileSource::~FileSource() {
    if (fd_ >= 0) close(fd_);
}

void FileSource::ReadAt(uint64_t at, void* into, size_t count) const {
    if (at > size_ || count > size_ - at)
        throw BuildError(path_ + ": read beyond the end of the file");
    auto* p = static_cast<uint8_t*>(into);
    while (count > 0) {
        // pread takes its own offset and leaves the file position alone, so ReadAt can be const;
        // it may return fewer bytes, so the loop goes on, retrying EINTR.
        ssize_t n = pread(fd_, p, count, off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw BuildError("cannot read " + path_ + ": " + SystemError());
        if (n == 0) throw BuildError(path_ + " became shorter while it was read");
        p += n;
        at += uint64_t(n);
        count -= size_t(n);
    }
}

void Sink::AppendZeros(uint64_t count) {
    // A fixed block sent repeatedly: 10000 zeros go as 4096, 4096 and 1808.
    static const uint8_t zeros[4096] = {};
    while (count > 0) {
        size_t n = size_t(std::min<uint64_t>(count, sizeof zeros));
        Append(zeros, n);
        count -= n;
    }
}

// One megabyte: large enough for few system calls, small enough that the
// builder's memory stays a few megabytes whatever the archive's size.
static const size_t BufferSize = 1 << 20;

void CopyRange(const Source& source, uint64_t from, uint64_t to, Sink& out) {
    // The chunk is no larger than the range, so a small copy allocates only what it needs; 3 MiB
    // plus 5 bytes goes as three full chunks and then 5 bytes.
    Bytes chunk(size_t(std::min<uint64_t>(to - from, BufferSize)));
    while (from < to) {
        const size_t n = size_t(std::min<uint64_t>(to - from, chunk.size()));
        source.ReadAt(from, chunk.data(), n);
        out.Append(chunk.data(), n);
        from += n;
    }
}

void MemorySink::Append(const void* data, size_t count) {
    auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + count);
}

void MemorySink::ReadAt(uint64_t at, void* into, size_t count) {
    if (at > bytes_.size() || count > bytes_.size() - at) throw BuildError("read beyond the end of the image");
    std::memcpy(into, bytes_.data() + at, count);
}

void MemorySink::WriteAt(uint64_t at, const void* data, size_t count) {
    if (at > bytes_.size() || count > bytes_.size() - at) throw BuildError("write beyond the end of the image");
    std::memcpy(bytes_.data() + at, data, count);
}

// A new empty file of a name of its own beside `path`: ".NAME.KIND-XXXXXX",
// the name cut so that the whole stays within the 255 bytes a file name
// may have.  Hold the signals until the caller has listed or removed it.
static int CreateBeside(const std::string& path, const char* kind, std::string* created) {
    namespace fs = std::filesystem;
    const fs::path target(path);
    // A bare file name has an empty parent, so the current folder is used.
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    // Cut to 200 bytes so that the dot, the kind and "-XXXXXX" still fit in 255.
    const std::string name = target.filename().string().substr(0, 200);
    std::string pattern = (folder / ("." + name + "." + kind + "-XXXXXX")).string();
    // mkstemp replaces the X's and creates the file exclusively, so an existing name is never
    // taken over.
    const int fd = mkstemp(pattern.data());
    if (fd < 0) throw BuildError("cannot create a file in the folder of " + path + ": " + SystemError());
    *created = pattern;
    return fd;
}

void RefuseFolderAt(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw BuildError("cannot write " + path + ": a folder of that name is in the way");
}

PlannedFile::PlannedFile(const std::string& path, uint64_t size) : path_(path), size_(size) {
    if (size > ImageLimit)
        throw BuildError(path + " would have " + std::to_string(size) + " bytes; it must stay below 2 GiB, since "
                         "the self-extractor reads it with signed 32-bit offsets");
}

OutputFile::OutputFile(const PlannedFile& file) : path_(file.Path()) {
    // Checked before anything is created, so a refusal leaves nothing to remove.
    RefuseFolderAt(path_);
    {
        // Held so that no signal finds the temporary file created but not yet listed.
        SignalsHeld held;
        fd_ = CreateBeside(path_, "tmp", &temporary_);
        listed_ = ListLeftover(temporary_, false);
    }
    // mkstemp makes the file private; give it the mode a new file gets.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
    // Reserved up front so appends never reallocate; Append keeps the buffer at or below
    // BufferSize.
    buffer_.reserve(BufferSize);
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) close(fd_);
    // committed_ is set by Settle; before that, the temporary file is removed and unlisted, and
    // once it was renamed the unlink simply finds nothing.
    if (!committed_ && !temporary_.empty()) {
        SignalsHeld held;
        unlink(temporary_.c_str());
        UnlistLeftover(listed_);
    }
}

void OutputFile::Fail(const std::string& what) const {
    throw BuildError("cannot write " + path_ + ": " + what);
}

void OutputFile::Flush() {
    if (buffer_.empty()) return;
    // The buffer holds the last bytes of the logical size, so its file offset is size_ less its
    // length.
    const uint64_t at = size_ - buffer_.size();
    // Only a full buffer of zeros is skipped and left as a hole; the file's length then lags size_
    // until a later write or the ftruncate in Resize, ReadAt or Finish.
    const bool zeros = buffer_.size() == BufferSize &&
                       std::all_of(buffer_.begin(), buffer_.end(), [](uint8_t v) { return v == 0; });
    if (!zeros) {
        size_t done = 0;
        while (done < buffer_.size()) {
            ssize_t n = pwrite(fd_, buffer_.data() + done, buffer_.size() - done, off_t(at + done));
            if (n < 0 && errno == EINTR) continue;
            // A zero return for a nonzero count would never advance the loop, so it fails too.
            if (n <= 0) Fail(n < 0 ? SystemError() : "nothing written");
            done += size_t(n);
        }
    }
    buffer_.clear();
}

void OutputFile::Append(const void* data, size_t count) {
    auto* p = static_cast<const uint8_t*>(data);
    while (count > 0) {
        size_t n = std::min(count, BufferSize - buffer_.size());
        buffer_.insert(buffer_.end(), p, p + n);
        size_ += n;
        p += n;
        count -= n;
        if (buffer_.size() == BufferSize) Flush();
    }
}

void OutputFile::Resize(uint64_t size) {
    // Flushed first so the buffered bytes reach the file before its length changes.
    Flush();
    if (ftruncate(fd_, off_t(size)) != 0) Fail(SystemError());
    size_ = size;
}

void OutputFile::ReadAt(uint64_t at, void* into, size_t count) {
    // Flushed so that every byte asked for is in the file, not the buffer.
    Flush();
    if (at > size_ || count > size_ - at) throw BuildError("read beyond the end of the image");
    if (ftruncate(fd_, off_t(size_)) != 0) Fail(SystemError());   // skipped zeros at the end
    auto* p = static_cast<uint8_t*>(into);
    while (count > 0) {
        ssize_t n = pread(fd_, p, count, off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw BuildError("cannot read back " + temporary_ + ": " + (n < 0 ? SystemError() : "end of file"));
        p += n;
        at += uint64_t(n);
        count -= size_t(n);
    }
}

void OutputFile::WriteAt(uint64_t at, const void* data, size_t count) {
    // After Flush the buffer is empty, so the patch goes straight to the file and no buffered copy
    // can later overwrite it.
    Flush();
    if (at > size_ || count > size_ - at) throw BuildError("write beyond the end of the image");
    auto* p = static_cast<const uint8_t*>(data);
    while (count > 0) {
        ssize_t n = pwrite(fd_, p, count, off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail(n < 0 ? SystemError() : "nothing written");
        p += n;
        at += uint64_t(n);
        count -= size_t(n);
    }
}

void OutputFile::Finish() {
    if (fd_ < 0) return;
    Flush();
    // Swapping with an empty Bytes frees the megabyte; clear would keep its capacity.
    Bytes().swap(buffer_);   // a spanned set keeps one finished file per disk
    // ftruncate gives the file its full length, covering a trailing hole; fsync puts the data on
    // disk before any rename makes it visible.
    if (ftruncate(fd_, off_t(size_)) != 0) Fail(SystemError());
    if (fsync(fd_) != 0) Fail(SystemError());
    const int fd = fd_;
    // fd_ is cleared before close, so a second Finish returns at once and the destructor never
    // closes it again.
    fd_ = -1;
    if (close(fd) != 0) Fail(SystemError());
}

void OutputFile::Place(bool keepOlder) {
    RefuseFolderAt(path_);
    struct stat st;
    if (keepOlder && lstat(path_.c_str(), &st) == 0) {
        // mkstemp reserves a name of its own and rename then replaces that empty file; on failure
        // it is removed and aside_ cleared, so TakeBack finds nothing aside.
        close(CreateBeside(path_, "old", &aside_));
        if (rename(path_.c_str(), aside_.c_str()) != 0) {
            const std::string error = SystemError();
            unlink(aside_.c_str());
            aside_.clear();
            Fail(error);
        }
    }
    // If this fails after the older file was moved, aside_ stays set and TakeBack renames it back.
    if (rename(temporary_.c_str(), path_.c_str()) != 0) Fail(SystemError());
    placed_ = true;
}

std::string OutputFile::TakeBack() {
    std::string left;
    // One rename over the new file puts the older one back; the new file's
    // temporary name is gone, and the destructor finds nothing to remove.
    if (!aside_.empty()) {
        if (rename(aside_.c_str(), path_.c_str()) != 0) {
            const std::string error = SystemError();
            left = "the older file of " + path_ + " could not be put back (" + error + ") and is at " + aside_;
        }
    } else if (placed_ && unlink(path_.c_str()) != 0) {
        const std::string error = SystemError();
        left = "the new " + path_ + " could not be removed (" + error + ")";
    }
    aside_.clear();
    placed_ = false;
    return left;
}

std::string OutputFile::Settle() {
    std::string left;
    if (!aside_.empty() && unlink(aside_.c_str()) != 0) {
        const std::string error = SystemError();
        left = "the older file of " + path_ + " could not be removed (" + error + ") and is at " + aside_;
    }
    aside_.clear();
    committed_ = true;
    // The temporary name is gone once renamed, so only its list entry is dropped.
    UnlistLeftover(listed_);
    return left;
}

std::vector<std::string> PlaceFiles(const std::vector<OutputFile*>& files) {
    // Finished before the signals are held; a failure throws before anything has been renamed.
    for (OutputFile* f : files) f->Finish();
    SignalsHeld held;
    std::string failure;
    bool signalled = false;
    size_t touched = 0;   // files that Place() may have changed
    while (touched < files.size()) {
        if (SignalPending()) {
            signalled = true;
            break;
        }
        // Counted before Place, so a file whose Place throws is still taken back, since it may
        // have moved its older file aside.
        OutputFile& f = *files[touched++];
        try {
            // Every file but the last keeps its older file: with three files, the first two pass
            // true and the third false.
            f.Place(touched < files.size());
        } catch (const std::exception& e) {
            failure = e.what();
            break;
        }
    }
    if (signalled || !failure.empty()) {
        std::string left;
        // Undone from the latest placed back to the first.
        while (touched-- > 0) {
            const std::string l = files[touched]->TakeBack();
            if (!l.empty()) left += "; " + l;
        }
        // A signal that came before or during the undoing ends the build
        // now, as the handler would once the signals are released; the
        // message is printed first where it tells of older files aside.
        if (SignalPending()) {
            if (!left.empty())
                std::fprintf(stderr, "imagebuilder: %s%s\n",
                             signalled ? "stopped by a signal while the files were placed" : failure.c_str(),
                             left.c_str());
            EndWithPendingSignal();
        }
        throw BuildError(failure + left);
    }
    // Called while the signals are still held, straight after the last rename, so a waiting signal
    // finds the build done.
    BuildPlaced();
    std::vector<std::string> warnings;
    for (OutputFile* f : files) {
        std::string w = f->Settle();
        if (!w.empty()) warnings.push_back(std::move(w));
    }
    return warnings;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat x, y;
    // stat follows symbolic links, so a link and its target count as the same; if either is
    // missing the answer is false.
    if (stat(a.c_str(), &x) != 0 || stat(b.c_str(), &y) != 0) return false;
    return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

Bytes ReadSmallFile(const std::string& path, uint64_t limit) {
    FileSource file(path);
    // Checked before reading so an oversized file is never allocated; the size is the one fstat
    // gave at open.
    if (file.Size() > limit)
        throw BuildError(path + " has " + std::to_string(file.Size()) + " bytes; at most " +
                         std::to_string(limit) + " are expected");
    return file.Read(0, size_t(file.Size()));
}

}  // namespace imagebuilder
