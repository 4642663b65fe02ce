/*
 * Makes the inputs that the image builder tests feed in and reads back what it produces: a minimal
 * PE32 stub, ZIP archives laid out byte by byte, a sparse archive of zeros, and two walkers that
 * read an archive front to back the way the stub does, on one file or across the disks of a
 * spanned set. The walkers report problems as gtest failures and return the entries read so far,
 * so they must run inside a test. The shell helpers run commands through /bin/sh and return exit
 * statuses, captured stdout and peak memory.
 */
#include "fixtures.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image.h"
#include "pe_image.h"
#include "zip_archive.h"

namespace imagebuilder::test {

// Seeds crc32_z with its own initial value, giving the plain CRC-32 that ZIP headers store.
static uint32_t Crc(const std::string& data) {
    return uint32_t(crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytes::value_type*>(data.data()),
                            data.size()));
}

// Little-endian, as every ZIP and PE field is.
static void Append16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

static void Append32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

static void AppendText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// The stub is 0x800 zeroed bytes with NT headers at StubNtHeaders and two sections whose
// 0x200-byte raw data sit at 0x400 and 0x600, so .data ends the file at 0x800 and the record at
// 0x610 lies inside it.
Bytes MakeStub(const StubShape& shape) {
    Bytes b(0x800, 0);
    b[0] = 'M';
    b[1] = 'Z';
    // e_lfanew, at offset 60 of the DOS header, points the loader at the NT headers.
    Put32(b, 60, StubNtHeaders);
    const uint32_t nt = StubNtHeaders;
    std::copy_n("PE\0\0", 4, b.begin() + nt);
    Put16(b, nt + 4, 0x14C);                 // i386
    Put16(b, nt + 6, shape.sectionCount);
    Put16(b, nt + 20, 224);                  // SizeOfOptionalHeader
    Put16(b, nt + 22, 0x0102);               // executable, 32-bit
    Put16(b, nt + 24, 0x10B);                // PE32
    Put32(b, nt + 32, 0x200);                // SizeOfInitializedData
    Put32(b, nt + 40, shape.entryPoint);
    Put32(b, nt + 52, 0x400000);             // ImageBase
    Put32(b, nt + 56, StubSectionAlignment);
    Put32(b, nt + 60, StubFileAlignment);
    Put32(b, nt + 80, 0x3000);               // SizeOfImage
    Put32(b, nt + 84, shape.sizeOfHeaders);
    Put16(b, nt + 92, 2);                    // GUI
    Put32(b, nt + 116, 16);                  // NumberOfRvaAndSizes

    struct Section {
        const char* name;
        uint32_t va, raw, characteristics;
    };
    const Section sections[2] = {{".text", 0x1000, 0x400, 0x60000020},
                                 {".data", 0x2000, 0x600, 0xC0000040}};
    for (uint32_t i = 0; i < shape.sectionCount; ++i) {
        // Section headers follow the NT headers directly; their fields at +8, +12, +16, +20 and
        // +36 are VirtualSize, VirtualAddress, SizeOfRawData, PointerToRawData and
        // Characteristics.
        uint32_t h = nt + NtHeadersSize + i * SectionHeaderSize;
        // Only a name is written for a third or later header; its sizes and offsets stay zero.
        if (i >= 2) {   // headers of empty sections, only to use up the room
            std::copy_n(".bss", 4, b.begin() + h);
            continue;
        }
        std::copy_n(sections[i].name, std::strlen(sections[i].name), b.begin() + h);
        Put32(b, h + 8, 0x200);
        Put32(b, h + 12, sections[i].va);
        Put32(b, h + 16, 0x200);
        Put32(b, h + 20, sections[i].raw);
        Put32(b, h + 36, sections[i].characteristics);
    }
    // Fills .text's raw data (0x400 to 0x5FF) with a pattern that changes with the offset, so
    // shifted or zeroed copies do not match.
    for (uint32_t i = 0x400; i < 0x600; ++i) b[i] = uint8_t(0x90 ^ i);   // some code
    std::copy_n(SettingsMarker, 8, b.begin() + StubRecordOffset);
    // The second marker lands at 0x710, still within .data's raw data (0x600 to 0x7FF).
    if (shape.secondMarker) std::copy_n(SettingsMarker, 8, b.begin() + StubRecordOffset + 0x100);
    return b;
}

// Raw deflate (negative window bits, no zlib header or trailer), as ZIP method 8 stores it;
// deflateBound sizes the buffer so one Z_FINISH call must end the stream, and anything else
// aborts.
static std::string Deflate(const std::string& data) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The buffer is one byte longer than `expected`, so data that inflates to more still yields more
// than `expected` bytes or no stream end; either way the size or CRC check that follows fails
// rather than passing on a silent cut.
static std::string Inflate(const std::string& packed, size_t expected) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) std::abort();
    std::string out(expected + 1, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = uInt(packed.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    int rc = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    // A failed inflate returns a marker text instead of aborting, which makes the caller's CRC
    // expectation fail with the entry's name.
    return rc == Z_STREAM_END ? out : std::string("<inflate failed>");
}

// Local records go straight into `zip` while central headers collect in `central`; the two are
// joined only after the last entry, so every central header can point back at its local header.
Bytes MakeZip(const std::vector<EntrySpec>& entries, const std::string& comment) {
    Bytes zip, central;
    for (const EntrySpec& e : entries) {
        const std::string packed = e.deflate ? Deflate(e.data) : e.data;
        const uint32_t crc = Crc(e.data);
        // Deferred entries leave zeros for the CRC and both sizes in the local header and write
        // the true values after the data; only the central header carries them from the start.
        const bool deferred = e.deferral != Deferral::None;
        const uint16_t flags = deferred ? FlagDataDescriptor : 0;
        const uint16_t method = e.deflate ? 8 : 0;
        // Captured before the local header is written, this becomes the central header's
        // local-header offset.
        const uint32_t local = uint32_t(zip.size());

        AppendText(zip, std::string(LocalHeaderSignature, 4));
        Append16(zip, 20);
        Append16(zip, flags);
        Append16(zip, method);
        Append16(zip, 0x6000);   // 12:00:00
        Append16(zip, 0x5A21);   // 2025-01-01
        Append32(zip, deferred ? 0 : crc);
        Append32(zip, deferred ? 0 : uint32_t(packed.size()));
        Append32(zip, deferred ? 0 : uint32_t(e.data.size()));
        Append16(zip, uint16_t(e.name.size()));
        Append16(zip, 0);
        AppendText(zip, e.name);
        AppendText(zip, packed);
        // Descriptor writes the SpanningSignature bytes as the descriptor's signature;
        // DescriptorNoSignature writes only the 12 bytes that follow.
        if (e.deferral == Deferral::Descriptor) AppendText(zip, std::string(SpanningSignature, 4));
        if (deferred) {
            Append32(zip, crc);
            Append32(zip, uint32_t(packed.size()));
            Append32(zip, uint32_t(e.data.size()));
        }

        AppendText(central, std::string(CentralHeaderSignature, 4));
        Append16(central, 20);
        Append16(central, 20);
        Append16(central, flags);
        Append16(central, method);
        Append16(central, 0x6000);
        Append16(central, 0x5A21);
        Append32(central, crc);
        Append32(central, uint32_t(packed.size()));
        Append32(central, uint32_t(e.data.size()));
        Append16(central, uint16_t(e.name.size()));
        Append16(central, 0);
        Append16(central, uint16_t(e.comment.size()));
        Append16(central, 0);
        Append16(central, 0);
        Append32(central, 0);
        Append32(central, local);
        AppendText(central, e.name);
        AppendText(central, e.comment);
    }
    // The central directory starts right behind the last local record, and the end record's offset
    // field points there.
    const uint32_t centralOffset = uint32_t(zip.size());
    zip.insert(zip.end(), central.begin(), central.end());
    AppendText(zip, std::string(EndRecordSignature, 4));
    Append16(zip, 0);
    Append16(zip, 0);
    // Both the disk's entry count and the total are 16 bits, so more than 65535 entries would
    // wrap.
    Append16(zip, uint16_t(entries.size()));
    Append16(zip, uint16_t(entries.size()));
    Append32(zip, uint32_t(central.size()));
    Append32(zip, centralOffset);
    Append16(zip, uint16_t(comment.size()));
    AppendText(zip, comment);
    return zip;
}

// Offsets are shifted by `count`: each central header's local offset (+42) and the end record's
// directory offset (+16). With count 2048 an entry at 0 is then recorded at 2048.
Bytes WithDataInFront(const Bytes& zip, uint32_t count) {
    const ZipLayout z = ParseZipArchive(zip);
    Bytes out(count, 'x');
    out.insert(out.end(), zip.begin(), zip.end());
    for (const ZipEntry& e : z.entries) Put32(out, count + e.centralHeaderOffset + 42, e.localHeaderOffset + count);
    Put32(out, count + z.endRecordOffset + 16, z.centralDirectoryOffset + count);
    return out;
}

// The CRC-32 of `count` zero bytes without reading them: crc32_combine
// appends the CRC of a run to another's, so runs of 1, 2, 4, ... zeros are
// added as the bits of `count` say.
static uint32_t ZerosCrc(uint64_t count) {
    const Bytef zero = 0;
    uLong crc = crc32(0, nullptr, 0), run = crc32(crc, &zero, 1);
    // For count 5 (binary 101): bit 1 adds a run of 1 zero and the run doubles to 2; bit 0 adds
    // nothing and the run doubles to 4; the last bit adds the run of 4, giving the CRC of 5 zeros.
    for (z_off_t length = 1; count > 0; count >>= 1, length *= 2) {
        if (count & 1) crc = crc32_combine(crc, run, length);
        run = crc32_combine(run, run, length);
    }
    return uint32_t(crc);
}

void WriteZeroArchive(const std::string& path, uint32_t zeros) {
    Bytes zip = MakeZip({{"zeros", "", false, Deferral::None}});
    // MakeZip's empty entry gives exactly the frame; a mismatch is recorded but the offsets below
    // are still patched.
    if (zip.size() != ZeroArchiveFrame) ADD_FAILURE() << "the frame is " << zip.size() << " bytes";
    // `central` is the central header's offset in the frame, behind the local header and its name.
    const uint32_t central = LocalHeaderSize + ZeroArchiveNameSize;
    const uint32_t end = central + CentralHeaderSize + ZeroArchiveNameSize;
    const uint32_t crc = ZerosCrc(zeros);
    Put32(zip, 14, crc);
    Put32(zip, 18, zeros);
    Put32(zip, 22, zeros);
    Put32(zip, central + 16, crc);
    Put32(zip, central + 20, zeros);
    Put32(zip, central + 24, zeros);
    // The end record's directory offset moves back by the zeros that will lie between the local
    // header and the central header.
    Put32(zip, end + 16, central + zeros);
    // The local header, then the rest behind a hole of `zeros` bytes.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    const size_t rest = zip.size() - central;
    // The second write starts `zeros` bytes past the first's end, leaving a gap that the file
    // system may keep as a hole and that reads back as zeros.
    if (fd < 0 || pwrite(fd, zip.data(), central, 0) != ssize_t(central) ||
        pwrite(fd, zip.data() + central, rest, off_t(central) + zeros) != ssize_t(rest) || close(fd) != 0)
        ADD_FAILURE() << "cannot write " << path << ": " << std::strerror(errno);
}

std::vector<WalkedEntry> WalkLikeStub(const Bytes& a) {
    std::vector<WalkedEntry> walked;
    uint64_t at = 0;
    while (true) {
        // Each step needs four bytes for a signature; running out before an end record is a
        // failure.
        if (at + 4 > a.size()) {
            ADD_FAILURE() << "archive ends at " << at << " without an end record";
            return walked;
        }
        if (HasBytesAt(a, at, LocalHeaderSignature, 4)) {
            const uint16_t flags = Get16(a, at + 6);
            const uint16_t method = Get16(a, at + 8);
            const uint32_t crc = Get32(a, at + 14);
            const uint32_t packedSize = Get32(a, at + 18);
            const uint32_t size = Get32(a, at + 22);
            const uint16_t nameLength = Get16(a, at + 26);
            const uint16_t extraLength = Get16(a, at + 28);
            WalkedEntry e;
            e.name.assign(a.begin() + at + 30, a.begin() + at + 30 + nameLength);
            const uint64_t data = at + 30 + nameLength + extraLength;
            if (data + packedSize > a.size()) {
                ADD_FAILURE() << e.name << ": data runs past the archive";
                return walked;
            }
            const std::string packed(a.begin() + data, a.begin() + data + packedSize);
            e.data = method == 8 ? Inflate(packed, size) : packed;
            EXPECT_EQ(Crc(e.data), crc) << e.name << ": CRC-32 of the local header";
            EXPECT_EQ(e.data.size(), size) << e.name << ": size of the local header";
            // Sizes come only from the local header; a flagged descriptor is passed over as
            // DescriptorSize bytes, whatever the entry's Deferral.
            at = data + packedSize + ((flags & FlagDataDescriptor) ? DescriptorSize : 0);
            walked.push_back(std::move(e));
        } else if (HasBytesAt(a, at, CentralHeaderSignature, 4)) {
            // A central header is skipped by its fixed size plus its name, extra and comment
            // lengths (+28, +30, +32).
            at += CentralHeaderSize + Get16(a, at + 28) + Get16(a, at + 30) + Get16(a, at + 32);
        } else if (HasBytesAt(a, at, EndRecordSignature, 4)) {
            return walked;
        } else if (HasBytesAt(a, at, "PK00", 4)) {
            at += 4;
        } else {
            ADD_FAILURE() << "no record signature at " << at;
            return walked;
        }
    }
}

namespace {

// `at` is the offset within the current disk; `disks` is only referenced, so it must outlive the
// reader.
struct SpannedReader {
    const std::vector<Bytes>& disks;
    size_t disk = 0;
    uint64_t at;

    // Like a file read: at most n bytes, fewer at the end of the file.
    std::string Read(uint64_t n) {
        const Bytes& d = disks[disk];
        // Clamping lets `at` run past the disk's end, as a seek would; a read from there returns
        // nothing.
        uint64_t from = std::min<uint64_t>(at, d.size());
        uint64_t count = std::min<uint64_t>(n, d.size() - from);
        at += count;
        return std::string(d.begin() + from, d.begin() + from + count);
    }
    // On the last disk it fails and leaves the position as it was.
    bool NextDisk() {
        if (disk + 1 >= disks.size()) return false;
        ++disk;
        at = 0;
        return true;
    }
    // A header read: when short, the next disk, and the whole header again.
    bool ReadHeader(uint64_t n, std::string* out) {
        *out = Read(n);
        if (out->size() == n) return true;
        // Only one change of disk is tried; the partial bytes read before it are dropped.
        if (!NextDisk()) return false;
        *out = Read(n);
        return out->size() == n;
    }
};

// Each char goes through uint8_t so that bytes of 0x80 and above do not sign-extend into the
// higher bits.
uint32_t Le32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 |
           uint32_t(uint8_t(s[at + 2])) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}

uint16_t Le16(const std::string& s, size_t at) { return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8); }

}  // namespace

std::vector<WalkedEntry> WalkSpannedLikeStub(const std::vector<Bytes>& disks, uint64_t firstOffset) {
    std::vector<WalkedEntry> walked;
    SpannedReader r{disks, 0, firstOffset};
    std::string word;
    while (true) {
        if (!r.ReadHeader(4, &word)) {
            ADD_FAILURE() << "short read of a signature on disk " << r.disk + 1;
            return walked;
        }
        // Unlike WalkLikeStub, the first central header ends the walk; headers and the end record
        // are not read.
        if (word == std::string(CentralHeaderSignature, 4)) return walked;
        // Any other word is skipped four bytes at a time.
        if (word != std::string(LocalHeaderSignature, 4)) continue;   // spanning signature, other words
        std::string header;
        // The 26 bytes follow the signature, so the field offsets below are four less than in
        // WalkLikeStub.
        if (!r.ReadHeader(26, &header)) {
            ADD_FAILURE() << "short read of a local header on disk " << r.disk + 1;
            return walked;
        }
        const uint16_t flags = Le16(header, 2);
        const uint16_t method = Le16(header, 4);
        const uint32_t crc = Le32(header, 10);
        uint32_t left = Le32(header, 14);
        const uint32_t size = Le32(header, 18);
        WalkedEntry e;
        // The name is read without ReadHeader, so a name split across two disks fails here.
        e.name = r.Read(Le16(header, 22));
        if (e.name.size() != Le16(header, 22)) {
            ADD_FAILURE() << "short read of an entry name on disk " << r.disk + 1;
            return walked;
        }
        // The extra field is seeked over without reading; past the disk's end, the next read is
        // simply short.
        r.at += Le16(header, 24);
        if (flags & FlagEncrypted) {
            if (r.Read(EncryptionHeaderSize).size() != EncryptionHeaderSize) {
                ADD_FAILURE() << e.name << ": short read of the encryption header";
                return walked;
            }
            // The encryption header counts in the packed size, so the data left shrinks by it.
            left -= EncryptionHeaderSize;
        }
        // A folder's data is seeked over on the current disk, so it can never change disks.
        const bool folder = !e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\');
        std::string packed;
        if (folder) {
            r.at += left;
        } else {
            // Chunks of 2048 bytes: with 5000 bytes left and 3000 on the disk, 2048 are read, then
            // 952 come up short; the disk changes, the 952 are kept, and the remaining 2000 come
            // from the new disk's start.
            while (left > 0) {   // the archive refill
                const uint32_t n = std::min<uint32_t>(left, 2048);
                std::string chunk = r.Read(n);
                if (chunk.size() < n) {
                    if (!r.NextDisk()) {
                        ADD_FAILURE() << e.name << ": data runs past the last disk";
                        return walked;
                    }
                    // A chunk that was empty on the old disk is read again at once; a partial one
                    // is kept and the loop asks for the rest.
                    if (chunk.empty()) chunk = r.Read(n);
                }
                packed += chunk;
                left -= uint32_t(chunk.size());
            }
        }
        // The descriptor is skipped by position only, never by changing disks.
        if (flags & FlagDataDescriptor) r.at += DescriptorSize;
        // Encrypted data is not decrypted and folders have none, so only their names are returned.
        if (!folder && !(flags & FlagEncrypted)) {
            e.data = method == 8 ? Inflate(packed, size) : packed;
            EXPECT_EQ(Crc(e.data), crc) << e.name;
        }
        walked.push_back(std::move(e));
    }
}

int ScaledMilliseconds(int seconds) {
    const char* text = std::getenv("EXTRACTOR_TIMEOUT_SCALE");
    double scale = 1;
    if (text && *text) {
        char* end;
        scale = std::strtod(text, &end);
        // The whole text must be a number; `!(scale > 0)` also refuses NaN. Any refusal falls back
        // to a scale of 1.
        if (*end != '\0' || !(scale > 0)) {
            ADD_FAILURE() << "EXTRACTOR_TIMEOUT_SCALE must be a positive number, not '" << text << "'";
            scale = 1;
        }
    }
    // Rounds up: 30 seconds at a scale of 2.5 gives 75000.
    return int(std::ceil(seconds * 1000 * scale));
}

std::string TempDir() {
    char pattern[] = "/tmp/imagebuilder-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in the buffer and makes the folder; the result is copied into
    // the string before the buffer goes.
    const char* dir = mkdtemp(pattern);
    if (!dir) std::abort();
    return dir;
}

bool HaveTool(const std::string& name) {
    // The name is spliced into the command unquoted.
    return RunShell("command -v " + name + " >/dev/null 2>&1") == 0;
}

int RunShell(const std::string& command) {
    int status = std::system(command.c_str());
    // -1 when the shell did not exit normally, as on a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string CaptureShell(const std::string& command, int* status, long* peakKilobytes) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) std::abort();
    const pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        // dup2 makes the pipe's write end the child's stdout without close-on-exec, so it outlives
        // execl while both original ends close; stderr is not captured.
        dup2(ends[1], 1);
        // As from a terminal, whatever the test runner does with SIGPIPE: a
        // shell cannot reset a signal it started with ignored.
        signal(SIGPIPE, SIG_DFL);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails; _exit skips exit handlers of the forked copy of the test
        // process.
        _exit(127);
    }
    // The parent drops its write end so that read returns 0 once the shell and every process
    // holding the pipe have closed it.
    close(ends[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(ends[0], buffer, sizeof buffer)) != 0) {
        if (n > 0) out.append(buffer, size_t(n));
        else if (errno != EINTR) break;
    }
    close(ends[0]);
    // The shell's own usage, the largest of it and its waited-for children.
    int rc = 0;
    struct rusage usage = {};
    while (wait4(pid, &rc, 0, &usage) < 0 && errno == EINTR) {}
    // -1 when the shell was killed by a signal.
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    if (peakKilobytes) *peakKilobytes = usage.ru_maxrss;
    return out;
}

}  // namespace imagebuilder::test
