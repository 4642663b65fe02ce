/*
 * Turns the planned archive into a set spread over several disks. Three edit layers are stacked
 * over the ZIP: the plan's own edits, then a spanning signature that moves every offset by 4, then
 * disk marks that make each offset relative to its own disk. PlanSpannedSet builds these layers,
 * chooses where each disk's part starts and lists the files. WriteSpannedSet rebuilds the same
 * layers from the plan, so it must get the same ZIP. It writes every file in full before any of
 * them is renamed into place.
 */
#include "span.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "leftovers.h"

namespace imagebuilder {

// The spanning signature in front of the archive (unless it has one), its
// offsets moved behind it.
static std::vector<Edit> SpanningEdits(const Source& archive) {
    // An archive that already starts with the signature is used as it is, and its offsets are not
    // moved.
    if (HasBytesAt(archive, 0, SpanningSignature, 4)) return {};
    const ZipLayout z = ParseZipArchive(archive);
    // The four signature bytes go in at offset 0, so every offset stored in the archive must grow
    // by 4.
    std::vector<Edit> edits{{0, 0, Bytes(SpanningSignature, SpanningSignature + 4)}};
    for (const ZipEntry& e : z.entries)
        edits.push_back({e.centralHeaderOffset + 42u, 4, Le32(e.localHeaderOffset + 4)});
    // The end record's central-directory offset field, moved by the same 4 bytes.
    edits.push_back({z.endRecordOffset + 16u, 4, Le32(z.centralDirectoryOffset + 4)});
    return edits;
}

// Collects the places where a disk may start: any header or record start, or any byte of an
// entry's data. For each later disk it picks the allowed place nearest an even share. For 1000
// bytes over 3 disks the targets are 333 and 666.
std::vector<uint32_t> ChooseSplitPoints(const Source& a, uint32_t disks) {
    const ZipLayout z = ParseZipArchive(a);
    struct Range {
        uint64_t first, last;   // inclusive
    };
    std::vector<Range> allowed;
    for (const ZipEntry& e : z.entries) {
        const uint64_t local = e.localHeaderOffset;
        allowed.push_back({local, local});
        allowed.push_back({e.centralHeaderOffset, e.centralHeaderOffset});
        // Without a local header signature, the entry's data bounds cannot be trusted, so only its
        // two header starts are allowed.
        if (!HasBytesAt(a, local, LocalHeaderSignature, 4)) continue;
        const bool folder = !e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\');
        // Folders and empty entries have no data that could be split.
        if (folder || e.compressedSize == 0) continue;
        const Bytes h = a.Read(local, LocalHeaderSize);
        const uint16_t flags = Get16(h, 6);
        // The data starts behind the fixed header, the name (length at 26) and the extra field
        // (length at 28).
        uint64_t first = local + LocalHeaderSize + Get16(h, 26) + Get16(h, 28);
        const uint64_t last = first + e.compressedSize - 1;
        // An encrypted entry's data may not be split inside its encryption header. When the data
        // is no longer than that header, first passes last and the range is dropped.
        if (flags & FlagEncrypted) first += EncryptionHeaderSize;
        if (first <= last) allowed.push_back({first, last});
    }
    allowed.push_back({z.centralDirectoryOffset, z.centralDirectoryOffset});
    allowed.push_back({z.endRecordOffset, z.endRecordOffset});

    std::vector<uint32_t> starts{0};
    for (uint32_t k = 1; k < disks; ++k) {
        const uint64_t target = a.Size() * k / disks;
        // Each start must lie above the previous one, so no disk gets an empty part.
        const uint64_t floor = uint64_t(starts.back()) + 1;
        int64_t best = -1;
        for (const Range& r : allowed) {
            const uint64_t lo = std::max(r.first, floor);
            if (lo > r.last) continue;
            // The point of this range nearest the target. A range 500..900 with target 333 gives
            // 500, at distance 167.
            const uint64_t at = std::clamp(target, lo, r.last);
            const uint64_t distance = at > target ? at - target : target - at;
            const uint64_t bestDistance =
                best < 0 ? UINT64_MAX : (uint64_t(best) > target ? best - target : target - best);
            // On a tie the earlier range in the list is kept.
            if (distance < bestDistance) best = int64_t(at);
        }
        if (best < 0)
            throw BuildError("cannot split the archive over " + std::to_string(disks) +
                             " disks: it has too few places where a disk may end");
        starts.push_back(uint32_t(best));
    }
    return starts;
}

// Each central header's disk number and local-header offset, and the end
// record's disk fields and central-directory offset, relative to the disk
// that holds them.
static std::vector<Edit> MarkDisks(const ZipLayout& z, const std::vector<uint32_t>& starts) {
    // The index of the last start at or below the offset. With starts {0,400,700}, offset 650
    // gives upper_bound at 700, index 2, so disk 1.
    auto diskOf = [&](uint32_t offset) {
        return uint16_t(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin() - 1);
    };
    std::vector<Edit> marks;
    const uint16_t endDisk = diskOf(z.endRecordOffset);
    uint16_t onEndDisk = 0;
    for (const ZipEntry& e : z.entries) {
        const uint16_t disk = diskOf(e.localHeaderOffset);
        marks.push_back({e.centralHeaderOffset + 34u, 2, Le16(disk)});
        marks.push_back({e.centralHeaderOffset + 42u, 4, Le32(e.localHeaderOffset - starts[disk])});
        // Counts the central headers on the end record's disk, for its entries-on-this-disk field.
        if (diskOf(e.centralHeaderOffset) == endDisk) ++onEndDisk;
    }
    const uint16_t centralDisk = diskOf(z.centralDirectoryOffset);
    // End record fields: this disk's number (+4), the disk where the central directory starts
    // (+6), the entries on this disk (+8) and the central directory's offset on that disk (+16).
    marks.push_back({z.endRecordOffset + 4u, 2, Le16(endDisk)});
    marks.push_back({z.endRecordOffset + 6u, 2, Le16(centralDisk)});
    marks.push_back({z.endRecordOffset + 8u, 2, Le16(onEndDisk)});
    marks.push_back({z.endRecordOffset + 16u, 4, Le32(z.centralDirectoryOffset - starts[centralDisk])});
    return marks;
}

// Compared without regard to case, so "SETUP.EXE" passes.
static bool EndsWithExe(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".exe";
}

// What the stub image of a set carries: disk 1's part of the archive for a
// set named .EXE, nothing for one named .ZIP.  `marked` is the archive as
// written, or null where only the image's size is wanted.
static PayloadArchive StubPayload(const SpannedSet& set, const Source* marked) {
    PayloadArchive payload;
    payload.layout = set.layout;
    payload.endRecordHere = false;   // the stub never checks a spanned set's end record
    if (set.usesExe) {
        payload.size = set.PartEnd(0);
        // The lambda keeps `marked` and `set`, so both must outlive the payload.
        if (marked) payload.write = [marked, &set](Sink& sink) { CopyRange(*marked, 0, set.PartEnd(0), sink); };
        payload.padInFront = true;
    }
    return payload;
}

SpannedSet PlanSpannedSet(const Bytes& stub, const Source& zip, const ImageOptions& options, const SpanOptions& span,
                          const std::string& outPath) {
    const std::string name = std::filesystem::path(outPath).filename().string();
    if (!EndsWithExe(name))
        throw BuildError("a spanned set's image must be named *.exe: the stub finds the set's files "
                         "by swapping that extension for .EXE or .ZIP");
    if (span.disks == 0) throw BuildError("a spanned set needs at least one disk");

    SpannedSet set;
    // The split is chosen on the signed view of the archive, the same view that WriteSpannedSet
    // copies from.
    set.archive = PlanArchive(zip, options.raw);
    const EditedSource planned(zip, set.archive.begin, set.archive.end, set.archive.edits);
    set.spanning = SpanningEdits(planned);
    const EditedSource spanned(planned, set.spanning);
    set.size = spanned.Size();
    set.layout = ParseZipArchive(spanned);
    set.partStarts = ChooseSplitPoints(spanned, span.disks);
    set.marks = MarkDisks(set.layout, set.partStarts);

    set.imageOptions = options;
    uint32_t& flags = set.imageOptions.flags;
    // An encrypted entry forces the password prompt, except with raw archives.
    if (!options.raw && set.archive.summary.encrypted > 0) flags |= FlagAskPassword;
    flags |= FlagSpannedSet;
    if (span.usesExe) flags |= FlagSpannedUsesExe;
    else flags &= ~uint32_t(FlagSpannedUsesExe);
    set.usesExe = span.usesExe;

    // Only the size is wanted here, so no archive source is given.
    const uint64_t imageSize = PlanImageHead(stub, StubPayload(set, nullptr), set.imageOptions).image.fileSize;

    const std::string zipName = name.substr(0, name.size() - 4) + ".ZIP";
    auto disk = [&](size_t k) { return span.directory + "/disk" + std::to_string(k + 1) + "/"; };
    // Part -1 marks the stub image, always the first file and always on disk 1.
    set.files.push_back({{disk(0) + name, imageSize}, -1});
    for (size_t k = 0; k < set.partStarts.size(); ++k) {
        // With .EXE naming, part 0 travels inside the stub image and gets no file of its own.
        if (span.usesExe && k == 0) continue;   // in the stub image
        set.files.push_back({{disk(k) + (span.usesExe ? name : zipName), set.PartEnd(k) - set.partStarts[k]}, int(k)});
    }
    return set;
}

Image WriteSpannedSet(const Bytes& stub, const Source& zip, const SpannedSet& set, const AmendImage& amend) {
    // Rebuilds the plan's three layers, so `zip` must be the source the plan was made from.
    const EditedSource planned(zip, set.archive.begin, set.archive.end, set.archive.edits);
    const EditedSource spanned(planned, set.spanning);
    const EditedSource marked(spanned, set.marks);

    // Refused before anything is written, rather than at the last rename.
    for (const SpanFile& f : set.files) RefuseFolderAt(f.file.Path());
    // Every file is written in full before any is renamed into place; the
    // folders made for them go again when the build fails.  The objects'
    // order of destruction removes the files before their folders.
    CreatedFolders folders;
    std::vector<std::unique_ptr<OutputFile>> outputs;
    Image image;
    for (const SpanFile& f : set.files) {
        folders.Make(std::filesystem::path(f.file.Path()).parent_path().string());
        outputs.push_back(std::make_unique<OutputFile>(f.file));
        OutputFile& out = *outputs.back();
        if (f.part >= 0) {
            CopyRange(marked, set.partStarts[f.part], set.PartEnd(f.part), out);
        } else {
            image = AssembleImage(stub, StubPayload(set, &marked), set.imageOptions, out);
            // The image keeps the archive summary taken when the set was planned.
            image.summary = set.archive.summary;
            image.normalised = !set.imageOptions.raw;
            // The damage and truncate options run on the stub image before it is finished.
            if (amend) amend(out, image);
        }
        out.Finish();
    }
    std::vector<OutputFile*> files;
    for (const auto& out : outputs) files.push_back(out.get());
    SignalsHeld held;
    for (std::string& warning : PlaceFiles(files)) image.summary.warnings.push_back(std::move(warning));
    // Reached only once every file is placed; on any throw before this, the made folders go again.
    folders.Keep();
    return image;
}

void PrintSpannedSet(const SpannedSet& set) {
    const size_t disks = set.partStarts.size();
    std::printf("SpanDisks=%zu\n", disks);
    std::printf("SpanArchiveSize=%llu\n", static_cast<unsigned long long>(set.size));
    for (size_t k = 0; k < disks; ++k) {
        std::printf("Disk%zuPartOffset=%u\n", k + 1, set.partStarts[k]);
        std::printf("Disk%zuPartSize=%llu\n", k + 1,
                    static_cast<unsigned long long>(set.PartEnd(k) - set.partStarts[k]));
    }
    for (const SpanFile& f : set.files)
        if (f.part < 0) std::printf("StubFile=%s\n", f.file.Path().c_str());
    for (size_t k = 0; k < disks; ++k) {
        // A part without a file of its own is in the stub image (.EXE sets).
        const SpanFile* own = &set.files.front();
        for (const SpanFile& f : set.files)
            if (f.part == int(k)) own = &f;
        std::printf("Disk%zuFile=%s\n", k + 1, own->file.Path().c_str());
    }
}

}  // namespace imagebuilder
