#include "span.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "leftovers.h"

namespace imagebuilder {

Bytes SpanArchive(const Bytes& archive) {
    if (HasBytesAt(archive, 0, SpanningSignature, 4)) return archive;
    const ZipLayout z = ParseZipArchive(archive);
    Bytes spanned(SpanningSignature, SpanningSignature + 4);
    spanned.insert(spanned.end(), archive.begin(), archive.end());
    for (const ZipEntry& e : z.entries)
        Put32(spanned, 4 + e.centralHeaderOffset + 42, e.localHeaderOffset + 4);
    Put32(spanned, 4 + z.endRecordOffset + 16, z.centralDirectoryOffset + 4);
    return spanned;
}

std::vector<uint32_t> ChooseSplitPoints(const Bytes& a, uint32_t disks) {
    const ZipLayout z = ParseZipArchive(a);
    struct Range {
        uint64_t first, last;   // inclusive
    };
    std::vector<Range> allowed;
    for (const ZipEntry& e : z.entries) {
        const uint64_t local = e.localHeaderOffset;
        allowed.push_back({local, local});
        allowed.push_back({e.centralHeaderOffset, e.centralHeaderOffset});
        if (!HasBytesAt(a, local, LocalHeaderSignature, 4)) continue;
        const bool folder = !e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\');
        if (folder || e.compressedSize == 0) continue;
        const uint16_t flags = Get16(a, local + 6);
        uint64_t first = local + LocalHeaderSize + Get16(a, local + 26) + Get16(a, local + 28);
        const uint64_t last = first + e.compressedSize - 1;
        if (flags & FlagEncrypted) first += EncryptionHeaderSize;
        if (first <= last) allowed.push_back({first, last});
    }
    allowed.push_back({z.centralDirectoryOffset, z.centralDirectoryOffset});
    allowed.push_back({z.endRecordOffset, z.endRecordOffset});

    std::vector<uint32_t> starts{0};
    for (uint32_t k = 1; k < disks; ++k) {
        const uint64_t target = a.size() * k / disks;
        const uint64_t floor = uint64_t(starts.back()) + 1;
        int64_t best = -1;
        for (const Range& r : allowed) {
            const uint64_t lo = std::max(r.first, floor);
            if (lo > r.last) continue;
            const uint64_t at = std::clamp(target, lo, r.last);
            const uint64_t distance = at > target ? at - target : target - at;
            const uint64_t bestDistance =
                best < 0 ? UINT64_MAX : (uint64_t(best) > target ? best - target : target - best);
            if (distance < bestDistance) best = int64_t(at);
        }
        if (best < 0)
            throw BuildError("cannot split the archive over " + std::to_string(disks) +
                             " disks: it has too few places where a disk may end");
        starts.push_back(uint32_t(best));
    }
    return starts;
}

void MarkDisks(Bytes& a, const std::vector<uint32_t>& starts) {
    const ZipLayout z = ParseZipArchive(a);
    auto diskOf = [&](uint32_t offset) {
        return uint16_t(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin() - 1);
    };
    const uint16_t endDisk = diskOf(z.endRecordOffset);
    uint16_t onEndDisk = 0;
    for (const ZipEntry& e : z.entries) {
        const uint16_t disk = diskOf(e.localHeaderOffset);
        Put16(a, e.centralHeaderOffset + 34, disk);
        Put32(a, e.centralHeaderOffset + 42, e.localHeaderOffset - starts[disk]);
        if (diskOf(e.centralHeaderOffset) == endDisk) ++onEndDisk;
    }
    const uint16_t centralDisk = diskOf(z.centralDirectoryOffset);
    Put16(a, z.endRecordOffset + 4, endDisk);
    Put16(a, z.endRecordOffset + 6, centralDisk);
    Put16(a, z.endRecordOffset + 8, onEndDisk);
    Put32(a, z.endRecordOffset + 16, z.centralDirectoryOffset - starts[centralDisk]);
}

static bool EndsWithExe(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".exe";
}

SpannedSet BuildSpannedSet(const Bytes& stub, const Source& zip, const ImageOptions& options,
                           const SpanOptions& span, const std::string& outPath) {
    const std::string name = std::filesystem::path(outPath).filename().string();
    if (!EndsWithExe(name))
        throw BuildError("a spanned set's image must be named *.exe: the stub finds the set's files "
                         "by swapping that extension for .EXE or .ZIP");
    if (span.disks == 0) throw BuildError("a spanned set needs at least one disk");

    // Sets for removable disks are small: they are made in memory.
    SpannedSet set;
    const ArchivePlan plan = PlanArchive(zip, options.raw);
    Bytes archive;
    MemorySink sink(archive);
    CopyArchive(zip, plan, sink);
    set.archive = SpanArchive(archive);
    const ZipLayout layout = ParseZipArchive(set.archive);
    set.partStarts = ChooseSplitPoints(set.archive, span.disks);
    MarkDisks(set.archive, set.partStarts);
    for (size_t k = 0; k < set.partStarts.size(); ++k) {
        const uint64_t end = k + 1 < set.partStarts.size() ? set.partStarts[k + 1] : set.archive.size();
        set.parts.emplace_back(set.archive.begin() + set.partStarts[k], set.archive.begin() + end);
    }

    ImageOptions imageOptions = options;
    if (!options.raw && plan.summary.encrypted > 0) imageOptions.flags |= FlagAskPassword;
    imageOptions.flags |= FlagSpannedSet;
    if (span.usesExe) imageOptions.flags |= FlagSpannedUsesExe;
    else imageOptions.flags &= ~uint32_t(FlagSpannedUsesExe);
    PayloadArchive payload;
    payload.layout = layout;
    payload.endRecordHere = false;   // the stub never checks a spanned set's end record
    if (span.usesExe) {
        const Bytes& first = set.parts[0];
        payload.size = first.size();
        payload.write = [&first](Sink& out) { out.Append(first); };
        payload.padInFront = true;
    }
    Bytes image;
    MemorySink imageSink(image);
    set.image = AssembleImage(stub, payload, imageOptions, imageSink);
    set.image.bytes = std::move(image);
    set.image.summary = plan.summary;
    set.image.normalised = !options.raw;

    const std::string zipName = name.substr(0, name.size() - 4) + ".ZIP";
    auto disk = [&](size_t k) { return span.directory + "/disk" + std::to_string(k + 1) + "/"; };
    set.files.push_back({disk(0) + name, -1});
    for (size_t k = 0; k < set.parts.size(); ++k) {
        if (span.usesExe && k == 0) continue;   // in the stub image
        set.files.push_back({disk(k) + (span.usesExe ? name : zipName), int(k)});
    }
    return set;
}

void WriteSpannedSet(const SpannedSet& set) {
    // Every file is written in full before any is renamed into place, so a
    // set that fails on a later disk leaves no file on an earlier one; the
    // folders made for it go again too.  The objects' order of destruction
    // removes the files before their folders.
    CreatedFolders folders;
    std::vector<std::unique_ptr<OutputFile>> outputs;
    for (const SpanFile& f : set.files) {
        folders.Make(std::filesystem::path(f.path).parent_path().string());
        outputs.push_back(std::make_unique<OutputFile>(f.path));
        outputs.back()->Append(f.part < 0 ? set.image.bytes : set.parts[f.part]);
        outputs.back()->Finish();
    }
    SignalsHeld held;
    for (const auto& out : outputs) out->Commit();
    folders.Keep();
}

void PrintSpannedSet(const SpannedSet& set) {
    std::printf("SpanDisks=%zu\n", set.parts.size());
    std::printf("SpanArchiveSize=%zu\n", set.archive.size());
    for (size_t k = 0; k < set.parts.size(); ++k) {
        std::printf("Disk%zuPartOffset=%u\n", k + 1, set.partStarts[k]);
        std::printf("Disk%zuPartSize=%zu\n", k + 1, set.parts[k].size());
    }
    for (const SpanFile& f : set.files)
        if (f.part < 0) std::printf("StubFile=%s\n", f.path.c_str());
    for (size_t k = 0; k < set.parts.size(); ++k) {
        // A part without a file of its own is in the stub image (.EXE sets).
        const SpanFile* own = &set.files.front();
        for (const SpanFile& f : set.files)
            if (f.part == int(k)) own = &f;
        std::printf("Disk%zuFile=%s\n", k + 1, own->path.c_str());
    }
}

}  // namespace imagebuilder
