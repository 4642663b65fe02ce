// Traditional decryption against archives made by real tools and against an
// independent implementation of the cipher written here from the format's
// description (bitwise CRC, no shared table).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "startup/startup.h"
#include "unzip/unzip.h"

namespace {

const char kFox[] =
    "The quick brown fox jumps over the lazy dog.\n"
    "The quick brown fox jumps over the lazy dog again.\n";
const char kPlain[] = "stored bytes\n";

// One encrypted entry as it stands in its archive: the local header fields
// the cipher reads, and the entry's data (the 12-byte encryption header
// first).  All made with the password "secret" unless noted.
struct EncryptedEntry {
    const char* name;
    const char* password;
    uint16_t flags;
    uint16_t method;
    uint16_t time;
    uint32_t crc;
    std::vector<uint8_t> data;
    std::string plain;
};

const EncryptedEntry kEntries[] = {
    // zip -P secret: deflated, general flag bit 3, so the check byte is the time's
    {"fox.txt", "secret", 0x0009, 8, 0x8bfd, 0x507694a1,
     {0x1f, 0x93, 0x48, 0x9f, 0x28, 0xc8, 0x3f, 0x9b, 0xb8, 0x1c, 0x95, 0x45,
      0x4b, 0xd0, 0x51, 0xe1, 0x4e, 0xe9, 0x3d, 0xf3, 0xba, 0x87, 0xb1, 0xd1,
      0x94, 0xd8, 0x78, 0x24, 0x08, 0x69, 0x5f, 0xf5, 0x80, 0x32, 0x2e, 0x33,
      0x2b, 0x68, 0x5a, 0x73, 0x5e, 0xa8, 0xf4, 0xb0, 0xe2, 0x4a, 0x60, 0xbd,
      0xe0, 0x94, 0x6f, 0x51, 0x3b, 0xf8, 0x6a, 0x47, 0x03, 0x60, 0x00, 0x7c,
      0xd3, 0xae, 0x8f, 0x81, 0xdc, 0x79, 0xb1, 0x01, 0xc4}, kFox},
    // zip -0 -P secret: stored
    {"plain.txt", "secret", 0x0009, 0, 0x8bfd, 0x6c0659ea,
     {0x87, 0x08, 0xba, 0xd1, 0x22, 0xfd, 0x95, 0x17, 0x5b, 0x4e, 0xc7, 0xaf,
      0xfb, 0xb1, 0x01, 0x72, 0x3a, 0x2b, 0x3b, 0xb9, 0x4e, 0x40, 0x2a, 0xee,
      0x07}, kPlain},
    // the same archive: an empty file, nothing but the 12-byte header
    {"empty.txt", "secret", 0x0009, 0, 0x8bfd, 0x00000000,
     {0xeb, 0xee, 0x96, 0x44, 0xf8, 0xa9, 0x0e, 0x99, 0x43, 0xdb, 0x8f, 0xec}, ""},
    // 7zz -mem=ZipCrypto -psecret: deflated, no bit 3, so the check byte is the CRC's
    {"fox.txt", "secret", 0x0001, 8, 0x8bfd, 0x507694a1,
     {0xae, 0xb3, 0x2a, 0x0c, 0xfb, 0x3c, 0x68, 0xf2, 0x20, 0x0c, 0xdd, 0x2a,
      0x90, 0x27, 0xd6, 0x47, 0xfc, 0x33, 0x77, 0xe9, 0xe3, 0xff, 0x7d, 0xa0,
      0xd3, 0x07, 0xd0, 0xec, 0x92, 0x63, 0x6c, 0x4b, 0xb9, 0xe0, 0x27, 0x4b,
      0x31, 0x69, 0xe6, 0xf2, 0x82, 0xba, 0xb0, 0x3d, 0x65, 0x73, 0x46, 0xbc,
      0xbe, 0xb0, 0x11, 0xbe, 0xe2, 0xf6, 0x24, 0x00, 0x54, 0xf6, 0x2f, 0x8b,
      0x97, 0x06, 0x17, 0xad, 0x9d, 0xf1, 0x9a, 0xe5, 0x85, 0xd5, 0x3f, 0xbb,
      0x04}, kFox},
    // zip -0 -P with the password bytes 70 E4 DF FF
    {"plain.txt", "\x70\xe4\xdf\xff", 0x0009, 0, 0x8bfd, 0x6c0659ea,
     {0x39, 0x16, 0x1b, 0x29, 0x0b, 0x24, 0xd8, 0x03, 0x50, 0xa5, 0x84, 0xf7,
      0x5c, 0x85, 0xd4, 0x38, 0xfe, 0x48, 0x59, 0xc3, 0x69, 0x28, 0x03, 0x04,
      0x87}, kPlain},
};

class Cipher : public ::testing::Test {
protected:
    void SetUp() override { BuildCrc32Table(); }
    void TearDown() override { PasswordBuffer = nullptr; }

    void UsePassword(const std::string& password) {
        password_.assign(password.begin(), password.end());
        password_.push_back('\0');
        PasswordBuffer = password_.data();
    }

    static void LoadHeader(const EncryptedEntry& entry, int descriptorFlag) {
        std::memset(&CurrentEntry.Header, 0, sizeof CurrentEntry.Header);
        CurrentEntry.Header.Flags = entry.flags;
        CurrentEntry.Header.Method = entry.method;
        CurrentEntry.Header.Time = entry.time;
        CurrentEntry.Header.Crc32 = entry.crc;
        CurrentEntry.DescriptorFlag = descriptorFlag;
    }

    // Checks the header, then decrypts the data in two uneven blocks as the
    // refill would, and inflates it when it is deflated.
    static std::string Extract(const EncryptedEntry& entry, int* check) {
        std::vector<uint8_t> data = entry.data;
        *check = CheckEncryptionHeader(data.data());
        uint8_t* body = data.data() + 12;
        uint32_t length = static_cast<uint32_t>(data.size() - 12);
        uint32_t first = length / 3;
        DecryptBlock(body, first);
        DecryptBlock(body + first, length - first);
        if (entry.method == 0) return std::string(body, body + length);
        std::string out(4096, '\0');
        z_stream z{};
        inflateInit2(&z, -MAX_WBITS);
        z.next_in = body;
        z.avail_in = length;
        z.next_out = reinterpret_cast<Bytef*>(&out[0]);
        z.avail_out = static_cast<uInt>(out.size());
        int result = inflate(&z, Z_FINISH);
        inflateEnd(&z);
        if (result != Z_STREAM_END) return "<inflate failed>";
        out.resize(z.total_out);
        return out;
    }

    std::vector<char> password_;
};

TEST_F(Cipher, RealArchivesDecryptWithTheirPassword) {
    // In a row, so each entry also shows that the keys are seeded anew.
    for (const EncryptedEntry& entry : kEntries) {
        SCOPED_TRACE(entry.name);
        UsePassword(entry.password);
        LoadHeader(entry, (entry.flags >> 3) & 1);
        int check = 1;
        std::string out = Extract(entry, &check);
        EXPECT_EQ(check, 0);
        EXPECT_EQ(out, entry.plain);
        EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size())),
                  entry.crc);
    }
}

TEST_F(Cipher, CheckByteRejectsWrongPasswordsAndTheOtherRule) {
    struct Case {
        const char* what;
        int entry;            // index into kEntries
        std::string password;
        int descriptorFlag;   // which field holds the check byte
        int expected;
    } cases[] = {
        {"right password, time rule", 0, "secret", 1, 0},
        {"right password, CRC rule on a time-checked entry", 0, "secret", 0, -1},
        {"right password, CRC rule", 3, "secret", 0, 0},
        {"right password, time rule on a CRC-checked entry", 3, "secret", 1, -1},
        {"case differs", 0, "Secret", 1, -1},
        {"trailing blank", 1, "secret ", 1, -1},
        {"empty password", 3, "", 0, -1},
        {"high bytes, right", 4, "p\xe4\xdf\xff", 1, 0},
        {"high bytes, last one missing", 4, "p\xe4\xdf", 1, -1},
        {"high bytes, bit 7 of one cleared", 4, "p\x64\xdf\xff", 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UsePassword(c.password);
        LoadHeader(kEntries[c.entry], c.descriptorFlag);
        EXPECT_EQ(CheckEncryptionHeader(kEntries[c.entry].data.data()), c.expected);
    }
}

TEST_F(Cipher, WrongPasswordThatPassesTheCheckByteYieldsOtherData) {
    // One wrong password in 256 passes the one-byte check; this one does for
    // the stored entry, and only the CRC of the data can tell.
    const EncryptedEntry& entry = kEntries[1];
    UsePassword("wrong261");
    LoadHeader(entry, 1);
    int check = 1;
    std::string out = Extract(entry, &check);
    EXPECT_EQ(check, 0);
    EXPECT_NE(out, entry.plain);
    EXPECT_NE(crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size())),
              entry.crc);
}

// ---- independent implementation -------------------------------------------

struct ReferenceCipher {
    uint32_t k[3] = {305419896u, 591751049u, 878082192u};

    static uint32_t CrcStep(uint32_t crc, uint8_t byte) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        return crc;
    }
    void Update(uint8_t p) {
        k[0] = CrcStep(k[0], p);
        k[1] = (k[1] + (k[0] & 0xFF)) * 134775813u + 1;
        k[2] = CrcStep(k[2], static_cast<uint8_t>(k[1] >> 24));
    }
    uint8_t Stream() const {
        uint32_t t = (k[2] | 2) & 0xFFFF;
        return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
    }
    explicit ReferenceCipher(const std::string& password) {
        for (unsigned char c : password) Update(c);
    }
    uint8_t Decrypt(uint8_t c) {
        uint8_t p = static_cast<uint8_t>(c ^ Stream());
        Update(p);
        return p;
    }
};

TEST_F(Cipher, KeysAndKeystreamMatchAnIndependentImplementation) {
    const std::string passwords[] = {"", "a", "secret", "p\xe4\xdf\xff", "\x80\x81\xfe",
                                     std::string(254, '\xa7')};
    std::vector<uint8_t> input(1000);
    uint32_t seed = 12345;
    for (uint8_t& b : input) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    for (const std::string& password : passwords) {
        SCOPED_TRACE(password.size());
        ReferenceCipher reference(password);
        SeedCipherKeys(password.c_str());
        EXPECT_EQ(CipherKeys[0], reference.k[0]);
        EXPECT_EQ(CipherKeys[1], reference.k[1]);
        EXPECT_EQ(CipherKeys[2], reference.k[2]);
        EXPECT_EQ(NextKeystreamByte(), reference.Stream());
        EXPECT_EQ(NextKeystreamByte(), reference.Stream()) << "asking for a byte moved the keys";

        std::vector<uint8_t> ours = input;
        DecryptBlock(ours.data(), 1);
        DecryptBlock(ours.data() + 1, 998);
        DecryptBlock(ours.data() + 999, 1);
        for (size_t i = 0; i < input.size(); ++i) ASSERT_EQ(ours[i], reference.Decrypt(input[i])) << i;
        EXPECT_EQ(CipherKeys[2], reference.k[2]);
    }
    SeedCipherKeys("");
    EXPECT_EQ(CipherKeys[0], 0x12345678u);
    EXPECT_EQ(CipherKeys[1], 0x23456789u);
    EXPECT_EQ(CipherKeys[2], 0x34567890u);
}

TEST_F(Cipher, HeaderCheckLeavesKeysWhereTheDataBeginsMatchOrNot) {
    const EncryptedEntry& entry = kEntries[3];
    for (const char* password : {"secret", "wrong"}) {
        SCOPED_TRACE(password);
        UsePassword(password);
        LoadHeader(entry, 0);
        std::vector<uint8_t> header(entry.data.begin(), entry.data.begin() + 12);
        CheckEncryptionHeader(header.data());
        EXPECT_EQ(header, std::vector<uint8_t>(entry.data.begin(), entry.data.begin() + 12))
            << "the header as read must stay untouched";
        ReferenceCipher reference(password);
        for (int i = 0; i < 12; ++i) reference.Decrypt(entry.data[i]);
        EXPECT_EQ(CipherKeys[0], reference.k[0]);
        EXPECT_EQ(CipherKeys[1], reference.k[1]);
        EXPECT_EQ(CipherKeys[2], reference.k[2]);
    }
}

}  // namespace
