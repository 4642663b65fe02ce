// Normalisation of archives for a reader that trusts local headers, and the
// archive refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "fixtures.h"
#include "image.h"
#include "zip_archive.h"

namespace imagebuilder::test {
namespace {

const std::vector<EntrySpec> Mixed(Deferral deferral) {
    return {{"a.txt", "hello\n", false, deferral},
            {"dir/", "", false, Deferral::None},
            {"dir/b.txt", std::string(3000, 'b') + "tail", true, deferral},
            {"c.bin", std::string("\x01\x02\x03", 3), false, deferral}};
}

// Compares entries by position, so the walk must give them back in the order the specs were
// written. The size is asserted first so that the indexing below cannot run past `walked`.
void ExpectEntries(const std::vector<WalkedEntry>& walked, const std::vector<EntrySpec>& specs) {
    ASSERT_EQ(walked.size(), specs.size());
    for (size_t i = 0; i < specs.size(); ++i) {
        EXPECT_EQ(walked[i].name, specs[i].name);
        EXPECT_EQ(walked[i].data, specs[i].data) << specs[i].name;
    }
}

// Every central header must still point at its own local header, and the
// end record at the central directory.
void ExpectConsistent(const Bytes& archive) {
    // Only the local headers are read back here. Offset 26 of a local header holds its name
    // length, and the name starts at 30, just after the fixed part of that header.
    ZipLayout z = ParseZipArchive(archive);
    for (const ZipEntry& e : z.entries) {
        ASSERT_TRUE(HasBytesAt(archive, e.localHeaderOffset, LocalHeaderSignature, 4)) << e.name;
        uint16_t nameLength = Get16(archive, e.localHeaderOffset + 26);
        EXPECT_EQ(std::string(archive.begin() + e.localHeaderOffset + 30,
                              archive.begin() + e.localHeaderOffset + 30 + nameLength),
                  e.name);
    }
}

TEST(NormaliseArchive, FillsLocalHeadersOfEveryWriterShape) {
    // Each row gives a writer shape and what it should cost. Three of the four `Mixed` entries
    // take the deferral, so both descriptor shapes expect three filled local headers. Only the
    // unsigned form gains a 4-byte signature per descriptor: 3 × 4 = 12 bytes of growth.
    struct Case {
        const char* shape;
        Deferral deferral;
        uint32_t filled, added;
        int64_t growth;
    } cases[] = {
        {"sizes in the local headers", Deferral::None, 0, 0, 0},
        {"descriptors with signature", Deferral::Descriptor, 3, 0, 0},
        {"descriptors without signature", Deferral::DescriptorNoSignature, 3, 3, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        const auto specs = Mixed(c.deferral);
        const Bytes zip = MakeZip(specs, "a comment");
        NormaliseSummary s;
        // The summary is filled through the pointer. Other tests pass nullptr when they do not
        // need it.
        const Bytes out = NormaliseArchive(zip, &s);
        EXPECT_EQ(s.entries, 4u);
        EXPECT_EQ(s.dataDescriptors, c.deferral == Deferral::None ? 0u : 3u);
        EXPECT_EQ(s.localHeadersFilled, c.filled);
        EXPECT_EQ(s.signaturesAdded, c.added);
        // The sizes are signed so that a shrinking output would show as a negative growth rather
        // than wrap.
        EXPECT_EQ(int64_t(out.size()) - int64_t(zip.size()), c.growth);
        // With sizes already in the local headers there is nothing to repair, and the output must
        // be byte-for-byte the input.
        if (c.deferral == Deferral::None) EXPECT_EQ(out, zip);
        ExpectEntries(WalkLikeStub(out), specs);
        ExpectConsistent(out);
        // The data-descriptor flag stays, so the descriptor is still skipped.
        EXPECT_EQ(Get16(out, 6) & FlagDataDescriptor, c.deferral == Deferral::None ? 0 : 8);
    }
}

// Only entry "two" has an unsigned descriptor. Its 4-byte signature lands after its own data, so
// the headers of "one" and "two" stay put. Entry "three", the central directory and the end record
// each move by exactly 4 bytes.
TEST(NormaliseArchive, MixedDescriptorFormsMoveOnlyLaterOffsets) {
    const std::vector<EntrySpec> specs = {{"one", "1111", false, Deferral::Descriptor},
                                          {"two", "2222", false, Deferral::DescriptorNoSignature},
                                          {"three", "3333", false, Deferral::None}};
    const Bytes zip = MakeZip(specs);
    const ZipLayout before = ParseZipArchive(zip);
    const Bytes out = NormaliseArchive(zip, nullptr);
    const ZipLayout after = ParseZipArchive(out);
    EXPECT_EQ(after.entries[0].localHeaderOffset, before.entries[0].localHeaderOffset);
    EXPECT_EQ(after.entries[1].localHeaderOffset, before.entries[1].localHeaderOffset);
    EXPECT_EQ(after.entries[2].localHeaderOffset, before.entries[2].localHeaderOffset + 4);
    EXPECT_EQ(after.centralDirectoryOffset, before.centralDirectoryOffset + 4);
    EXPECT_EQ(after.endRecordOffset, before.endRecordOffset + 4);
    ExpectEntries(WalkLikeStub(out), specs);
}

TEST(ParseZipArchive, FindsTheEndRecordBehindCommentsAndTrailingBytes) {
    const std::vector<EntrySpec> specs = {{"x", "data", false, Deferral::None}};
    const Bytes plain = MakeZip(specs);
    // The comment and padding below are added after the end record, so its offset stays the one
    // found in the plain archive whatever the case.
    const uint32_t endRecord = uint32_t(plain.size()) - EndRecordSize;
    struct Case {
        const char* what;
        std::string comment;
        size_t trailing;
    } cases[] = {
        {"no comment", "", 0},
        {"a comment", "built today", 0},
        {"a comment holding an end-record signature", std::string("PK\x05\x06", 4) + "0123456789abcdefghij", 0},
        {"zero padding after the archive", "", 490},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes zip = MakeZip(specs, c.comment);
        // Zero bytes appended after the archive's comment, which the end-record search has to look
        // past.
        zip.resize(zip.size() + c.trailing, 0);
        ZipLayout z = ParseZipArchive(zip);
        EXPECT_EQ(z.endRecordOffset, endRecord);
        // 4 is the length of "data", the only entry.
        EXPECT_EQ(z.totalUncompressedSize, 4u);
    }
}

TEST(ParseZipArchive, RefusesWhatTheStubCannotRead) {
    // Entry "a" has a signed descriptor and "b" has none. `end` and `central1` come from the
    // undamaged archive, and every case damages a fresh copy of it.
    const std::vector<EntrySpec> specs = {{"a", "alpha", false, Deferral::Descriptor},
                                          {"b", "beta", false, Deferral::None}};
    const Bytes good = MakeZip(specs);
    const ZipLayout z = ParseZipArchive(good);
    const uint32_t end = z.endRecordOffset;
    const uint32_t central1 = z.entries[1].centralHeaderOffset;
    const std::string dataInFront = "archive's end record does not follow its central directory (data in front of "
                                    "the archive without its offsets adjusted?)";
    // `bytes` put in front of the end record of `b`, counted in the
    // directory's size or not.
    auto between = [](Bytes& b, const std::string& bytes, bool counted) {
        // The end record is found again in `b` itself, because some cases first replace `b` with
        // an empty archive.
        const uint32_t at = ParseZipArchive(b).endRecordOffset;
        b.insert(b.begin() + at, bytes.begin(), bytes.end());
        // Offset 12 of the end record is the central directory's size. After the insert the record
        // starts at `at + bytes.size()`, so the field is read and written there.
        if (counted) Put32(b, at + bytes.size() + 12, Get32(b, at + bytes.size() + 12) + uint32_t(bytes.size()));
    };
    // From the second central header up to the end record: the whole last header, with its name,
    // as a byte string that can be inserted again.
    const std::string header2(good.begin() + central1, good.begin() + end);
    // Starts like a signature, but its last two bytes match no record, so it is four plain bytes.
    const std::string pk00("PK\0\0", 4);

    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        std::string message;
    } cases[] = {
        {"no end record", [&](Bytes& b) { b[end + 2] = 0; }, "archive has no end-of-central-directory record"},
        {"too short for an end record", [&](Bytes& b) { b.resize(10); },
         "archive has no end-of-central-directory record"},
        {"Zip64 end locator", [&](Bytes& b) {
             // Aggregate initialisation leaves the other 16 bytes zero.
             const char locator[20] = {'P', 'K', 6, 7};
             b.insert(b.begin() + end, locator, locator + 20);
         }, "Zip64 archives are not supported (Zip64 end record found)"},
        {"Zip64 size in the central directory", [&](Bytes& b) { Put32(b, central1 + 20, 0xFFFFFFFF); },
         "entry 'b': Zip64 sizes or offset in the central directory; Zip64 archives are not supported"},
        {"Zip64 offset in the end record", [&](Bytes& b) { Put32(b, end + 16, 0xFFFFFFFF); },
         "Zip64 archives are not supported (Zip64 end record found)"},
        {"several disks", [&](Bytes& b) { Put16(b, end + 4, 1); },
         "archive is split over several disks; give a single-file archive"},
        {"central header damaged", [&](Bytes& b) { b[central1 + 2] = 9; },
         "central directory header 2 of 2 is missing or damaged"},
        {"central directory elsewhere", [&](Bytes& b) { Put32(b, end + 16, 3); }, dataInFront},
        {"data in front, offsets not adjusted", [&](Bytes& b) { b.insert(b.begin(), 100, 'x'); }, dataInFront},
        {"data in front of an empty archive", [&](Bytes& b) { b = MakeZip({}); b.insert(b.begin(), 100, 'x'); },
         dataInFront},
        {"end record counts too few", [&](Bytes& b) { Put16(b, end + 8, 1); Put16(b, end + 10, 1); },
         "the entry count of the end record (1) does not match the number of headers in the central directory (2)"},
        {"end record counts too many", [&](Bytes& b) { Put16(b, end + 8, 3); Put16(b, end + 10, 3); },
         "the entry count of the end record (3) does not match the number of headers in the central directory (2)"},
        {"a header behind those counted", [&](Bytes& b) { between(b, header2, true); },
         "the entry count of the end record (2) does not match the number of headers in the central directory (3)"},
        {"end record's two counts differ", [&](Bytes& b) { Put16(b, end + 8, 1); },
         "the end record's two entry counts differ (1 on this disk, 2 in all) in an archive of one disk"},
        // Bytes between the directory and the end record: counted in the
        // directory's size, or not, where the directory shows where it ends.
        {"bytes behind the last central header, counted", [&](Bytes& b) { between(b, pk00, true); },
         "the archive has 4 bytes between its central directory and its end record"},
        {"bytes behind the last central header, not counted", [&](Bytes& b) { between(b, pk00, false); },
         "the archive has 4 bytes between its central directory and its end record"},
        {"one byte behind the last central header, counted", [&](Bytes& b) { between(b, "x", true); },
         "the archive has 1 byte between its central directory and its end record"},
        {"one byte behind the last central header, not counted", [&](Bytes& b) { between(b, "x", false); },
         "the archive has 1 byte between its central directory and its end record"},
        {"a header and bytes behind those counted", [&](Bytes& b) { between(b, header2 + "junk", true); },
         "the archive has " + std::to_string(header2.size() + 4) +
             " bytes between its central directory and its end record"},
        {"a header that runs past the directory, counted", [&](Bytes& b) { between(b, header2.substr(0, 46), true); },
         "the archive has 46 bytes between its central directory and its end record"},
        {"bytes in an empty archive, counted", [&](Bytes& b) { b = MakeZip({}); between(b, "junk!", true); },
         "the archive has 5 bytes between its central directory and its end record"},
        // Nothing shows where an empty directory stands: just as well data in front.
        {"bytes in an empty archive, not counted", [&](Bytes& b) { b = MakeZip({}); between(b, "junk!", false); },
         dataInFront},
    };
    // Each case expects one exact `BuildError` message. An exception of any other type would leave
    // the loop and fail the test as a whole.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes zip = good;
        c.damage(zip);
        try {
            // Reaching the next line means the damaged archive was accepted.
            NormaliseArchive(zip, nullptr);
            ADD_FAILURE() << "accepted";
        } catch (const BuildError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

// ---- end records that do not match their directory --------------------
//
// A record that does not follow its directory may still show where the
// directory's headers end short of it; the last such record tells the
// bytes between.  Here only the headers' signatures and lengths count.

Bytes CentralHeader(uint16_t commentLength) {
    // Zero-filled apart from the signature and the comment length at offset 32. With no name or
    // extra field, the header spans `CentralHeaderSize + commentLength` bytes.
    Bytes h(CentralHeaderSize, 0);
    std::copy_n(CentralHeaderSignature, 4, h.begin());
    Put16(h, 32, commentLength);
    return h;
}

// Its size, 0, never puts it right behind its directory.
Bytes EndRecord(uint32_t directory, uint16_t count) {
    // The counts at 8 and 10 are set equal so that the "two counts differ" refusal never applies.
    // Offset 16 is the directory's offset, and the comment length stays 0.
    Bytes r(EndRecordSize, 0);
    std::copy_n(EndRecordSignature, 4, r.begin());
    Put16(r, 8, count);
    Put16(r, 10, count);
    Put32(r, 16, directory);
    return r;
}

// Appends `bytes` to the end of `to`.
void Append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

TEST(ParseZipArchive, RecordsThatLeadThroughTheSameHeaders) {
    // Header 0 at 0, whose comment holds another header at 46 that ends
    // where header 0 does, at 102; both lead on to header 1, which ends the
    // directory at 148, then 3 bytes of junk.
    Bytes directory = CentralHeader(56);
    // Starts at 46, inside header 0's 56-byte comment, and with its own 10-byte comment ends at 46
    // + 46 + 10 = 102.
    Append(directory, CentralHeader(10));
    // Fills the rest of header 0's comment with '-' up to 102, where header 1 goes.
    directory.resize(102, '-');
    Append(directory, CentralHeader(0));
    Append(directory, {'a', 'b', 'c'});
    // Header 1 runs from 102 to 148, and "abc" takes 148 to 151, where the first record is
    // appended.
    const uint32_t inner = 46, last = 102, end = 148, first = end + 3;   // the first record's offset
    const std::string dataInFront = "archive's end record does not follow its central directory (data in front of "
                                    "the archive without its offsets adjusted?)";
    // Builds the refusal text for a given number of bytes between a directory and its record.
    auto between = [](uint64_t count) {
        return "the archive has " + std::to_string(count) + " bytes between its central directory and its end record";
    };
    // Records are appended back to back from `first`, each `EndRecordSize` long. For {{0, 3},
    // {inner, 2}}, the walk from 0 passes 102 and 148 and finds no header in "abc", so the first
    // record fails. The second, at 151 + EndRecordSize, fits and tells its distance from 148. In
    // the "ending at" case the last fitting record counts one header from 46, which ends at 102.
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, uint16_t>> records;   // directory and count, front to back
        std::string message;
    } cases[] = {
        {"from the inner header", {{inner, 2}}, between(3)},
        {"from header 0", {{0, 2}}, between(3)},
        {"from the inner header, behind a record whose walk runs out", {{inner, 2}, {0, 3}}, between(3)},
        {"the last record that fits tells", {{0, 3}, {inner, 2}}, between(first + EndRecordSize - end)},
        {"ending at the header both lead to", {{last, 1}, {inner, 1}}, between(first + EndRecordSize - last)},
        {"one header too many from either", {{inner, 3}, {0, 3}}, dataInFront},
        {"a directory behind its record", {{1000, 1}}, dataInFront},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes archive = directory;
        // Appended in the listed order, so the last pair in a row lies furthest back in the
        // archive.
        for (const auto& [offset, count] : c.records) Append(archive, EndRecord(offset, count));
        try {
            // Called directly, so each case is judged on the end-record search alone, without
            // normalising.
            ParseZipArchive(archive);
            ADD_FAILURE() << "accepted";
        } catch (const BuildError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

// A source that fails the read after the first `budget`: a walk that
// reads a header again, or goes further than it may, fails at once rather
// than at the test's time limit.
class ReadBudget : public Source {
public:
    // Holds a reference, so `source` must outlive this wrapper, as it does in the test's loop.
    ReadBudget(const Source& source, uint64_t budget) : source_(source), budget_(budget) {}
    // Size queries are passed on and do not count against the budget.
    uint64_t Size() const override { return source_.Size(); }
    void ReadAt(uint64_t at, void* into, size_t count) const override {
        // The counter is raised before the check, so `budget` reads succeed and the one after them
        // throws. The message names the budget, so it can never match a test's expected refusal.
        if (++reads_ > budget_) throw std::runtime_error("more than " + std::to_string(budget_) + " reads");
        source_.ReadAt(at, into, count);
    }

private:
    const Source& source_;
    uint64_t budget_;
    // Mutable because `ReadAt` is const and still has to count.
    mutable uint64_t reads_ = 0;
};

// False end records are judged reading each central header they lead
// through once, and no more of them than an end record can count.  Besides
// the headers, the search reads the archive's tail once.
TEST(ParseZipArchive, FalseEndRecordsReadEachHeaderOnceAndNoFurther) {
    // A directory of 19,000 headers, one byte behind it, its end record, and
    // more than a hundred thousand false end records appended, each claiming
    // 19,280 headers from the directory's start or from its 1000th header.
    // Walked anew for each record, the headers took about an hour to judge.
    // The records overlap, ten bytes apart: each one's count and its
    // comment's length are the "PK" of the records behind it, and the zeros
    // at the end hold the comment.
    const uint32_t headers = 19000;
    Bytes crowded;
    // Each header is 46 bytes apart from the next, with nothing between them, so 19,000 of them
    // end at 19,000 × `CentralHeaderSize`.
    for (uint32_t i = 0; i < headers; ++i) Append(crowded, CentralHeader(0));
    // The one byte between the directory and its real record, which the first case expects to be
    // reported.
    crowded.push_back('x');
    Append(crowded, EndRecord(0, uint16_t(headers)));
    // Sets the real record's directory size (offset 12) to the span of all 19,000 headers, so that
    // record shows where its directory ends.
    Put32(crowded, crowded.size() - EndRecordSize + 12, headers * CentralHeaderSize);
    const uint32_t records = 54000;   // pairs; with the comment, within the megabyte searched
    for (uint32_t i = 0; i < records; ++i) {
        for (uint32_t directory : {0u, 1000 * CentralHeaderSize}) {
            // Each fragment is 10 bytes: a signature, two bytes 0xFF 0x7F, and a 32-bit directory
            // offset, either 0 or the 1000th header's.
            Append(crowded, Bytes(EndRecordSignature, EndRecordSignature + 4));
            Append(crowded, {0xFF, 0x7F});
            Append(crowded, Le32(directory));
        }
    }
    // 0x4B50 is "PK" read little-endian, the comment length the last records claim. The zeros give
    // that comment, and a whole record, room inside the archive.
    crowded.resize(crowded.size() + EndRecordSize + 0x4B50, 0);

    // Headers far more than any record can count, and one record behind
    // them: walked through to the record, they took 22 s and 750 MB for ten
    // million of them.
    const uint32_t many = 200000;
    Bytes tall;
    for (uint32_t i = 0; i < many; ++i) Append(tall, CentralHeader(0));
    // Builds the 200,000 headers with one record behind them, pointing at 0 and counting `count`
    // headers.
    auto behind = [&](uint16_t count) {
        Bytes archive = tall;
        Append(archive, EndRecord(0, count));
        return archive;
    };
    auto between = [](uint64_t count) {
        return "the archive has " + std::to_string(count) + " bytes between its central directory and its end record";
    };
    // `headers` is the most header reads a case may take. The budget adds one read for the
    // archive's tail.
    struct Case {
        const char* what;
        Bytes archive;
        uint64_t headers;   // read at the most
        std::string message;
    } cases[] = {
        // The directory's headers and the "x" where one more is looked for.
        {"a hundred thousand records over one directory", crowded, headers + 1,
         "the archive has 1 byte between its central directory and its end record"},
        {"one header counted of 200,000", behind(1), 1, between((many - 1) * uint64_t(CentralHeaderSize))},
        {"65,535 headers counted of 200,000", behind(0xFFFF), 0xFFFF,
         between((many - 0xFFFF) * uint64_t(CentralHeaderSize))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MemorySource source(c.archive);
        try {
            ParseZipArchive(ReadBudget(source, c.headers + 1));
            ADD_FAILURE() << "accepted";
        } catch (const std::exception& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(NormaliseArchive, RefusesLocalRecordsItCannotRepair) {
    // "a" is stored with a signed descriptor after its data.
    const std::vector<EntrySpec> specs = {{"a", "alpha", false, Deferral::Descriptor},
                                          {"b", "beta", false, Deferral::None}};
    const Bytes good = MakeZip(specs);
    const ZipLayout z = ParseZipArchive(good);
    // Entry "a"'s local header takes 30 bytes, its name 1 and "alpha" 5, so its descriptor starts
    // at 36. The CRC follows the descriptor's 4-byte signature.
    const uint32_t descriptor = 30 + 1 + 5;
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        const char* message;
    } cases[] = {
        {"local header damaged", [&](Bytes& b) { b[z.entries[1].localHeaderOffset + 2] = 9; },
         "entry 'b': its local header is missing or damaged"},
        {"local header moved", [&](Bytes& b) { Put32(b, z.entries[1].centralHeaderOffset + 42, z.entries[1].localHeaderOffset + 1); },
         "entry 'a': 1 unknown byte follows its data, where the self-extractor expects the next record"},
        {"descriptor CRC differs", [&](Bytes& b) { b[descriptor + 4] ^= 1; },
         "entry 'a': its data descriptor does not match"},
        {"entry data overlaps the next record", [&](Bytes& b) {
             // Sets b's compressed size to 40 in the central header (offset 20) and the local
             // header (offset 18) alike, so the two agree and only the overlap is left to refuse.
             Put32(b, z.entries[1].centralHeaderOffset + 20, 40);
             Put32(b, z.entries[1].localHeaderOffset + 18, 40);
         }, "entry 'b': its data overlaps"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes zip = good;
        c.damage(zip);
        try {
            NormaliseArchive(zip, nullptr);
            ADD_FAILURE() << "accepted";
        } catch (const BuildError& e) {
            // Matched as a substring, so only the message's core has to appear.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// What the stub reads from a local header must be what the central
// directory says; what it does not read may differ.
TEST(NormaliseArchive, LocalHeadersMustAgreeWithTheDirectory) {
    // Entry "b" has 300 bytes, built with the third field set. The refusals below show its central
    // directory giving method 8.
    const std::vector<EntrySpec> specs = {{"a", "alpha", false, Deferral::Descriptor},
                                          {"b", std::string(300, 'b'), true, Deferral::None}};
    const Bytes good = MakeZip(specs);
    const ZipLayout z = ParseZipArchive(good);
    const uint32_t a = z.entries[0].localHeaderOffset, b = z.entries[1].localHeaderOffset;
    const uint32_t centralB = z.entries[1].centralHeaderOffset;
    struct Case {
        const char* what;
        std::function<void(Bytes&)> change;
        const char* refusal;   // null: accepted
    } cases[] = {
        {"encryption flag in the local header only", [&](Bytes& x) { Put16(x, a + 6, 0x9); },
         "entry 'a': the encryption flag (general purpose bit 0) differs between its local header (set) and the "
         "central directory (clear)"},
        {"encryption flag in the central directory only", [&](Bytes& x) { Put16(x, centralB + 8, 0x1); },
         "entry 'b': the encryption flag (general purpose bit 0) differs between its local header (clear) and the "
         "central directory (set)"},
        {"descriptor flag cleared locally", [&](Bytes& x) { Put16(x, a + 6, 0); },
         "entry 'a': the data descriptor flag (general purpose bit 3) differs between its local header (clear)"},
        {"descriptor flag set locally", [&](Bytes& x) { Put16(x, b + 6, 0x8); },
         "entry 'b': the data descriptor flag (general purpose bit 3) differs between its local header (set)"},
        {"method", [&](Bytes& x) { Put16(x, b + 8, 0); },
         "entry 'b': the compression method differs between its local header (0) and the central directory (8)"},
        {"time, of a descriptor entry", [&](Bytes& x) { Put16(x, a + 10, 0x6001); },
         "entry 'a': the modification time differs between its local header (12:00:02) and the central directory "
         "(12:00:00)"},
        {"date", [&](Bytes& x) { Put16(x, b + 12, 0x5A22); },
         "entry 'b': the modification date differs between its local header (2025-01-02) and the central "
         "directory (2025-01-01)"},
        {"CRC-32", [&](Bytes& x) { Put32(x, b + 14, 0x12345678); },
         "entry 'b': the CRC-32 differs between its local header (0x12345678)"},
        {"compressed size", [&](Bytes& x) { Put32(x, b + 18, Get32(x, b + 18) - 1); },
         "entry 'b': the compressed size differs"},
        {"uncompressed size", [&](Bytes& x) { Put32(x, b + 22, 301); },
         "entry 'b': the uncompressed size differs between its local header (301) and the central directory (300)"},
        {"name length", [&](Bytes& x) { Put16(x, b + 26, 2); }, "entry 'b': the name differs between its local header ('b"},
        // Filled in from the central directory: what the stub reads then agrees.
        {"wrong CRC-32 and sizes of a descriptor entry", [&](Bytes& x) { Put32(x, a + 14, 7); Put32(x, a + 22, 9); },
         nullptr},
        {"version needed", [&](Bytes& x) { Put16(x, b + 4, 45); }, nullptr},
        {"flags the stub does not read", [&](Bytes& x) { Put16(x, b + 6, 0x802); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes zip = good;
        c.change(zip);
        try {
            const Bytes out = NormaliseArchive(zip, nullptr);
            // An accepted change must be expected to pass and must still walk to the original
            // data.
            EXPECT_EQ(c.refusal, nullptr) << "accepted";
            ExpectEntries(WalkLikeStub(out), specs);
        } catch (const BuildError& e) {
            ASSERT_NE(c.refusal, nullptr) << e.what();
            // `rfind(..., 0) == 0` makes the refusal text a prefix of the message.
            EXPECT_EQ(std::string(e.what()).rfind(c.refusal, 0), 0u) << e.what();
        }
    }
}

// Archives from real streaming writers; each must come out of the image
// readable both front to back (as the stub reads it) and by ordinary tools.
TEST(NormaliseArchive, RealStreamingWriters) {
    const std::string dir = TempDir();
    // The same four files for each writer: a short text, a 3000-line file in a subdirectory, 4000
    // random bytes and an empty file.
    ASSERT_EQ(RunShell("mkdir -p " + dir + "/in/sub && cd " + dir + "/in && printf 'hello\\n' > a.txt && "
                       "seq 1 3000 > sub/c.txt && head -c 4000 /dev/urandom > b.bin && : > empty"),
              0);
    struct Writer {
        const char* tool;
        const char* command;   // run in dir/in, writes ../out.zip
    } writers[] = {
        {"zip", "zip -q -r - a.txt b.bin sub empty | cat > ../out.zip"},
        {"jar", "jar cf ../out.zip a.txt b.bin sub empty"},
        {"bsdtar", "bsdtar --format zip -cf - a.txt b.bin sub empty | cat > ../out.zip"},
    };
    int tried = 0;
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.tool);
        // A missing tool is skipped, and `tried` counts those that ran so the test can skip when
        // none did.
        if (!HaveTool(w.tool)) continue;
        ++tried;
        ASSERT_EQ(RunShell("cd " + dir + "/in && rm -f ../out.zip && " + w.command), 0);
        // The archive as it stands in a built image, cut out at its offset.
        const Image image = BuildImage(MakeStub(), ReadFile(dir + "/out.zip"), ImageOptions{});
        const NormaliseSummary& s = image.summary;
        // Cut out at `archiveOffset`, so the walk and tools below see the archive's own bytes
        // without the stub in front.
        const Bytes out(image.bytes.begin() + image.archiveOffset,
                        image.bytes.begin() + image.archiveOffset + image.archiveSize);
        EXPECT_GT(s.localHeadersFilled, 0u) << "the writer left no sizes to fill";
        // The test expects each of these writers to leave signed descriptors, so nothing grows.
        EXPECT_EQ(s.signaturesAdded, 0u);

        std::map<std::string, std::string> files;
        // Keyed by name, so the checks do not depend on entry order.
        for (const WalkedEntry& e : WalkLikeStub(out)) files[e.name] = e.data;
        EXPECT_EQ(files["a.txt"], "hello\n");
        EXPECT_EQ(files["b.bin"].size(), 4000u);
        EXPECT_EQ(files["sub/c.txt"].size(), ReadFile(dir + "/in/sub/c.txt").size());
        // The lookups above do not touch "empty", so this counts only what the walk found.
        EXPECT_EQ(files.count("empty"), 1u);

        WriteFile(dir + "/normalised.zip", out);
        // `unzip -t` and Python's `testzip` each read through the central directory, unlike the
        // front-to-back walk.
        if (HaveTool("unzip"))
            EXPECT_EQ(RunShell("unzip -tq " + dir + "/normalised.zip >/dev/null"), 0);
        if (HaveTool("python3"))
            EXPECT_EQ(RunShell("python3 -c \"import sys,zipfile; sys.exit(zipfile.ZipFile('" + dir +
                               "/normalised.zip').testzip() is not None)\""),
                      0);
    }
    if (tried == 0) GTEST_SKIP() << "none of zip, jar, bsdtar is installed";
    RunShell("rm -rf " + dir);
}

// Real writers in their other modes (seekable output, stored, encrypted):
// local headers and central directory agree wherever the stub reads them,
// so none of these is refused for a disagreement.
TEST(NormaliseArchive, RealWritersAgreeWithTheirDirectories) {
    const std::string dir = TempDir();
    ASSERT_EQ(RunShell("mkdir -p " + dir + "/in/sub && cd " + dir + "/in && printf 'hello\\n' > a.txt && "
                       "seq 1 3000 > sub/c.txt && head -c 4000 /dev/urandom > b.bin && : > empty"),
              0);
    // The script writes to stdout when given "-". Besides the usual files, it adds a stored entry,
    // one written through `ZipFile.open`, and a directory entry.
    WriteFile(dir + "/write.py", [] {
        const std::string script =
            "import sys, zipfile\n"
            "out = sys.stdout.buffer if sys.argv[1] == '-' else sys.argv[1]\n"
            "with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:\n"
            "    for name in ['a.txt', 'b.bin', 'sub/c.txt', 'empty']: z.write(name)\n"
            "    z.writestr('stored.txt', 'x' * 100, compress_type=zipfile.ZIP_STORED)\n"
            "    with z.open('opened.txt', 'w') as w: w.write(b'y' * 5000)\n"
            "    z.writestr('dir/', '')\n";
        return Bytes(script.begin(), script.end());
    }());
    // The leading space lets the list be appended straight after each command.
    const std::string files = " a.txt b.bin sub empty";
    struct Writer {
        const char* tool;
        std::string command;   // run in dir/in, writes ../out.zip
        bool encrypted;
    } writers[] = {
        {"zip", "zip -q -r ../out.zip" + files, false},
        {"zip", "zip -q -r -P pw ../out.zip" + files, true},
        {"zip", "zip -q -r -P pw -" + files + " | cat > ../out.zip", true},
        {"7zz", "7zz a -tzip ../out.zip" + files + " >/dev/null", false},
        {"7zz", "7zz a -tzip -mx0 ../out.zip" + files + " >/dev/null", false},
        {"7zz", "7zz a -tzip -ppw ../out.zip" + files + " >/dev/null", true},
        {"bsdtar", "bsdtar --format zip --options zip:compression=store -cf -" + files + " | cat > ../out.zip", false},
        {"bsdtar", "bsdtar --format zip --options zip:encryption=zipcrypt --passphrase pw -cf ../out.zip" + files, true},
        {"python3", "python3 ../write.py ../out.zip", false},
        {"python3", "python3 ../write.py - | cat > ../out.zip", false},
        {"jar", "jar cf0 ../out.zip" + files, false},
    };
    int tried = 0;
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.command);
        if (!HaveTool(w.tool)) continue;
        ++tried;
        ASSERT_EQ(RunShell("cd " + dir + "/in && rm -f ../out.zip && " + w.command), 0);
        try {
            const Image image = BuildImage(MakeStub(), ReadFile(dir + "/out.zip"), ImageOptions{});
            // Only whether any entry was counted as encrypted is checked against the row.
            EXPECT_EQ(image.summary.encrypted > 0, w.encrypted);
            // Encrypted data is not walked and compared.
            if (w.encrypted) continue;
            const Bytes out(image.bytes.begin() + image.archiveOffset,
                            image.bytes.begin() + image.archiveOffset + image.archiveSize);
            std::map<std::string, std::string> walked;
            for (const WalkedEntry& e : WalkLikeStub(out)) walked[e.name] = e.data;
            EXPECT_EQ(walked["a.txt"], "hello\n");
            EXPECT_EQ(walked["sub/c.txt"].size(), ReadFile(dir + "/in/sub/c.txt").size());
        } catch (const BuildError& e) {
            ADD_FAILURE() << "refused: " << e.what();
        }
    }
    if (tried == 0) GTEST_SKIP() << "none of the writers is installed";
    RunShell("rm -rf " + dir);
}

}  // namespace
}  // namespace imagebuilder::test
