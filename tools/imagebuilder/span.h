// Spanned sets: the archive's bytes over several removable disks, each disk
// a folder DIR/diskK holding its file(s) of the set.
#pragma once

#include <functional>
#include <string>

#include "image.h"

namespace imagebuilder {

struct SpanOptions {
    uint32_t disks = 0;        // 0: no spanned set
    std::string directory;
    bool usesExe = true;       // the set's files bear .EXE (else .ZIP)
};

struct SpanFile {
    PlannedFile file;          // refused as planned when too large
    int part;                  // the disk whose part of the archive it holds, or -1 for the stub image
};

// A set as planned, before anything is written.  The spanned archive is
// the planned archive with the spanning signature in front (unless it has
// one) and its offsets moved behind it, then its disk fields marked; it is
// kept as edits of the source archive, whose bytes are read only as each
// disk's file is written, so that memory does not grow with the archive.
struct SpannedSet {
    ArchivePlan archive;                // the source archive as the image gets it
    std::vector<Edit> spanning;         // of the planned archive: signature in front, offsets behind it
    std::vector<Edit> marks;            // of the spanned archive: disk numbers, disk-relative offsets
    uint64_t size = 0;                  // of the spanned archive
    ZipLayout layout;                   // of the spanned archive, before its disk fields are marked
    std::vector<uint32_t> partStarts;   // where each disk's part begins
    std::vector<SpanFile> files;        // the stub image first
    ImageOptions imageOptions;          // with the set's flags
    bool usesExe = true;

    uint64_t PartEnd(size_t disk) const { return disk + 1 < partStarts.size() ? partStarts[disk + 1] : size; }
};

// Checks and normalises the archive (unless options.raw), and splits it
// over span.disks disks.  The file name of `outPath` (which must end in
// .exe: the stub swaps that extension for .EXE or .ZIP to find the set's
// files) names the set's files, each of which is refused here when it
// would be too large (PlannedFile).
SpannedSet PlanSpannedSet(const Bytes& stub, const Source& zip, const ImageOptions& options, const SpanOptions& span,
                          const std::string& outPath);

// Where each disk's part begins: 0, then disks - 1 points near equal shares,
// each where the stub can change disks, which it does only when a read comes
// up short: between records, or within an entry's data (not within an
// encryption header, and not in a folder entry, whose data the stub seeks
// over), or at a central header or the end record.
std::vector<uint32_t> ChooseSplitPoints(const Source& spanned, uint32_t disks);

// Writes every file of the set through a temporary file, the stub image
// on disk 1 first; `amend` may change that image (the damage options) once
// it is written.  The files are renamed into place only once all are
// written, all or none; a failed build removes its temporary files and the
// folders it made for them, and leaves files that were there as they were.
using AmendImage = std::function<void(Sink& image, const Image& described)>;
Image WriteSpannedSet(const Bytes& stub, const Source& zip, const SpannedSet& set, const AmendImage& amend = {});

void PrintSpannedSet(const SpannedSet& set);

}  // namespace imagebuilder
