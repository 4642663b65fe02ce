// Spanned sets: the archive's bytes over several removable disks, each disk
// a folder DIR/diskK holding its file(s) of the set.
#pragma once

#include <string>

#include "image.h"

namespace imagebuilder {

struct SpanOptions {
    uint32_t disks = 0;        // 0: no spanned set
    std::string directory;
    bool usesExe = true;       // the set's files bear .EXE (else .ZIP)
};

struct SpanFile {
    std::string path;
    int part;                  // index into SpannedSet::parts, or -1 for the stub image
};

struct SpannedSet {
    Image image;                        // the stub image on disk 1
    Bytes archive;                      // the whole spanned archive
    std::vector<uint32_t> partStarts;   // archive offset where each disk's part begins
    std::vector<Bytes> parts;
    std::vector<SpanFile> files;
};

// Normalises the archive (unless options.raw), splits it over span.disks
// disks and builds the stub image for disk 1.  The file name of `outPath`
// (which must end in .exe: the stub swaps that extension for .EXE or .ZIP
// to find the set's files) names the set's files.
SpannedSet BuildSpannedSet(const Bytes& stub, const Source& zip, const ImageOptions& options,
                           const SpanOptions& span, const std::string& outPath);

// The archive with the spanning signature in front (unless it has one),
// its offsets moved behind it.
Bytes SpanArchive(const Bytes& archive);

// Where each disk's part begins: 0, then disks - 1 points near equal shares,
// each where the stub can change disks, which it does only when a read comes
// up short: between records, or within an entry's data (not within an
// encryption header, and not in a folder entry, whose data the stub seeks
// over), or at a central header or the end record.
std::vector<uint32_t> ChooseSplitPoints(const Bytes& spanned, uint32_t disks);

// Takes each central header's disk number and local-header offset, and the
// end record's disk fields and central-directory offset, relative to the
// disk that holds them.
void MarkDisks(Bytes& spanned, const std::vector<uint32_t>& partStarts);

// Writes every file of the set, each through a temporary file, and renames
// them into place only once all are written; on failure the temporary files
// and the folders it made for them are removed again.
void WriteSpannedSet(const SpannedSet& set);
void PrintSpannedSet(const SpannedSet& set);

}  // namespace imagebuilder
