#!/usr/bin/env python3
"""Writes the seed corpus of extract_fuzz into tests/fuzz/extract_corpus/.

Each seed is four control bytes (see extract_fuzz.cpp) and an archive made
byte by byte here, so that it can hold what ZIP tools refuse to write: names
with a NUL, folder entries with data, Shift JIS names whose second byte is
0x5C.  Run it again after changing the seeds; the files are committed.
"""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, 'extract_corpus')

# Indices into standin::FolderTable().
FOLDER = {'C:\\out': 0, 'C:\\': 2, 'C:': 3, '\\': 4, '/': 5, 'out': 6, '.': 7, '': 10,
          '\\\\srv\\shr': 11, '\\\\srv': 13, '\\\\': 14, '\\\\?\\C:\\out': 16, 'long': 24,
          'hyoji': 25, '\\\\srv\\\\': 27, '\\\\\\srv\\shr': 28, '\\\\?\\UNC\\srv\\shr\\x': 18,
          'C:\\.\\x': 29, '\\\\srv\\shr\\.\\x': 30, '\\\\?\\C:\\.\\x': 31,
          '\\\\.\\UNC\\srv\\shr\\x': 32, '\\??\\C:\\out': 33, 'C:\\a\\..\\out': 20,
          '\\\\.\\C:\\': 34, '\\\\.\\UNC\\srv\\x\\..\\shr\\.\\y': 35, '\\\\.\\C:\\..': 36}

OVERWRITE, CP932, SPANNED, USES_EXE, PASSWORD, EXISTING = 1, 2, 4, 8, 16, 128
ANSWER_NO, ANSWER_CANCEL = 1 << 5, 2 << 5

HYO, JI, SO, FU, TO, NO, RYOKU = (b'\x95\x5c', b'\x8e\xa6', b'\x83\x5c', b'\x83\x74', b'\x83\x67',
                                   b'\x94\x5c', b'\x97\xcd')


def crc(data):
    return zlib.crc32(data) & 0xFFFFFFFF


def raw_deflate(data):
    z = zlib.compressobj(9, zlib.DEFLATED, -15)
    return z.compress(data) + z.flush()


class Cipher:
    """Traditional PKWARE encryption, for encrypted seeds."""

    def __init__(self, password):
        self.keys = [0x12345678, 0x23456789, 0x34567890]
        for b in password:
            self.update(b)

    @staticmethod
    def crc_byte(value, b):
        return zlib.crc32(bytes([b]), value ^ 0xFFFFFFFF) ^ 0xFFFFFFFF

    def update(self, b):
        k0, k1, k2 = self.keys
        k0 = self.crc_byte(k0, b)
        k1 = ((k1 + (k0 & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k2 = self.crc_byte(k2, k1 >> 24)
        self.keys = [k0, k1, k2]

    def encrypt(self, data):
        out = bytearray()
        for b in data:
            t = (self.keys[2] | 2) & 0xFFFF
            out.append(b ^ ((t * (t ^ 1)) >> 8) & 0xFF)
            self.update(b)
        return bytes(out)


def local(name, data=b'', method=0, descriptor=False, password=None):
    packed = raw_deflate(data) if method == 8 else data
    flags = (8 if descriptor else 0) | (1 if password else 0)
    time_word, date_word = 0x3A2B, 0x30C5
    if password:
        check = (time_word >> 8) if descriptor else (crc(data) >> 24)
        header = bytes(range(11)) + bytes([check])
        packed = Cipher(password).encrypt(header + packed)
    record = b'PK\x03\x04' + struct.pack('<HHHHHIIIHH', 20, flags, method, time_word, date_word,
                                         crc(data), len(packed), len(data), len(name), 0)
    record += name + packed
    if descriptor:
        record += b'PK\x07\x08' + struct.pack('<III', crc(data), len(packed), len(data))
    return record


def central(name):
    return (b'PK\x01\x02' + struct.pack('<HHHHHHIIIHHHHHII', 20, 20, 0, 0, 0, 0, 0, 0, 0,
                                        len(name), 0, 0, 0, 0, 0, 0) + name)


def archive(*records, names=()):
    body = b''.join(records)
    directory = b''.join(central(n) for n in names)
    return body + directory + b'PK\x05\x06' + struct.pack('<HHHHIIH', 0, 0, len(names), len(names),
                                                          len(directory), len(body), 0)


# Code pages beyond 1252 and 932: the high four bits of the room byte, with
# the CP932 flag bit (see extract_fuzz.cpp).
CODE_PAGE = {1252: (0, 0), 932: (0, CP932), 1250: (1, 0), 949: (1, CP932), 1251: (2, 0),
             936: (2, CP932), 950: (3, 0)}


def plain_records():
    return [local(b'a.txt', b'a'), local(b'd/'), local(b'd/e.txt', b'e', 8)]


def seed(name, folder, flags, data, room=15, disk=0, code_page=None):
    if code_page is not None:
        high, bit = CODE_PAGE[code_page]
        flags |= bit
        room |= high << 4
    with open(os.path.join(OUT, name), 'wb') as f:
        f.write(bytes([FOLDER[folder], flags, room, disk]) + data)


def main():
    os.makedirs(OUT, exist_ok=True)
    nul_names = [b'x/y/z\0/', b'\\evil\\sub\0/', b'\\\\srv\\shr\\newdir\\leaf\0/', b'dir/\0x', b'\0/']
    nul = archive(*[local(n, b'hidden') for n in nul_names], local(b'after.txt', b'after'))
    for folder in ('C:\\out', 'out', '\\', ''):
        seed('nul-names-' + {'C:\\out': 'drive', 'out': 'relative', '\\': 'root', '': 'empty'}[folder],
             folder, 0, nul)

    root_names = [b'//srv/shr/x.txt', b'//?/unix/tmp/x', b'//./pipe/x', b'/??/UNC/srv/shr/y',
                  b'//srv/shr/newdir/', b'/lead.txt']
    root = archive(*[local(n, b'' if n.endswith(b'/') else b'data') for n in root_names])
    seed('root-backslash', '\\', 0, root)
    seed('root-slash', '/', 0, root)
    seed('unc-without-share', '\\\\srv', 0, archive(local(b'shr/x.txt', b'x')))
    seed('server-alone-folder-entry', '\\\\srv', 0, archive(local(b'../x/'), local(b'd/e/'), local(b'f.txt', b'f')))
    seed('separators-alone', '\\\\', 0, archive(local(b'srv/shr/x.txt', b'x')))
    seed('empty-share-piece', '\\\\srv\\\\', 0, archive(local(b'../x'), local(b'/'), local(b'd/a.txt', b'a')))
    seed('empty-server-piece', '\\\\\\srv\\shr', 0, archive(local(b'a.txt', b'a')))

    # "./" entries as bsdtar writes them, under roots that a directory
    # search never finds, and unzip folders that reach their root again.
    dots = archive(local(b'./'), local(b'./a/'), local(b'./a/b.txt', b'b'), local(b'./d/e.txt', b'e', 8))
    seed('dot-entries-drive-root', 'C:\\', 0, dots)
    seed('dot-entries-share', '\\\\srv\\shr', 0, dots)
    seed('dot-entries-verbatim', '\\\\?\\C:\\out', 0, dots)
    seed('dot-entries-file-in-the-way', 'C:\\out', EXISTING, dots)
    plain = archive(*plain_records())
    for folder, name in (('C:\\.\\x', 'dot-folder-drive'), ('\\\\srv\\shr\\.\\x', 'dot-folder-share'),
                         ('\\\\?\\C:\\.\\x', 'dot-folder-verbatim'), ('\\\\?\\UNC\\srv\\shr\\x', 'namespace-unc'),
                         ('\\\\.\\UNC\\srv\\shr\\x', 'device-unc'), ('\\??\\C:\\out', 'nt-namespace')):
        seed(name, folder, 0, plain)
    # Behind "\\.\" "C:\." is the volume and ".." climbs over the drive,
    # server and share; "\\.\C:\.." is "\\.\" alone.  Folders with ".."
    # pieces are walked as Windows resolves them.
    seed('dot-entries-device-drive-root', '\\\\.\\C:\\', 0, dots)
    seed('device-unc-dots', '\\\\.\\UNC\\srv\\x\\..\\shr\\.\\y', 0, archive(local(b'./'), *plain_records()))
    seed('device-root-climbed-away', '\\\\.\\C:\\..', 0, archive(local(b'pipe/x', b'p'), local(b'd/'), local(b'a.txt', b'a')))
    seed('parent-piece-folder', 'C:\\a\\..\\out', 0, dots)
    # Folder entries whose last folder is a file ("C:\out\d" is one), and a
    # folder ("C:\out\x").
    seed('folder-entry-on-a-file', 'C:\\out', EXISTING,
         archive(local(b'x/'), local(b'x/./'), local(b'd//'), local(b'd/'), local(b'after.txt', b'a')))

    dbcs = archive(local(HYO + b'/a.txt', b'a'), local(b'dir/' + HYO + JI + b'.txt', b'hyoji', 8),
                   local(SO + FU + TO + b'/'), local(SO + FU + TO + b'/' + NO + RYOKU + b'.txt', b'no'),
                   local(HYO + JI + b'.txt', b'plain'), local(b'end' + SO, b'end so'),
                   local(b'a\x95/CON', b'lead before a low byte'), local(b'lone\x95', b'lone'))
    seed('dbcs-932', 'C:\\out', CP932, dbcs)
    seed('dbcs-1252', 'C:\\out', 0, dbcs)
    seed('dbcs-folder-932', 'hyoji', CP932, dbcs)

    devices = archive(local(b'clock$', b'c'), local(b'd/CLOCK$.txt', b'c'), local(b'nul .txt', b'n'),
                      local(b'COM\xb9', b'c'), local(b'ok.txt', b'ok'))
    seed('devices', 'C:\\out', 0, devices)
    # COM and LPT with a superscript digit, one byte on 1252 and two on 949,
    # which are letters on 1250 and 1251; pairs that are no character.
    superscripts = archive(local(b'COM\xb9', b'c'), local(b'lpt\xa9\xf7.txt', b'l'), local(b'd/COM\xa9\xf8/x', b'x'),
                           local(b'\x81\x5cx.txt', b'q'), local(b'\x85\x40.txt', b'u'), local(b'\x81\x7f.txt', b'u'),
                           local(b'\xed\x40.txt', b'nec'), local(b'\xf9\xf9.txt', b'dup'), local(b'ok.txt', b'ok'))
    for code_page in (949, 1250, 1251, 936, 950):
        seed('code-page-%d' % code_page, 'C:\\out', 0, superscripts, code_page=code_page)
    seed('empty-name', 'C:\\out', 0, archive(local(b'a.txt', b'a'), local(b'', b'lost'), local(b'b.txt', b'b')))
    seed('excluded-long-folder-entry', 'long', 0,
         archive(local(b'../' + b'a' * 150 + b'/'), local(b'x/../' + b'b' * 150 + b'.txt', b'b'),
                 local(b'ok.txt', b'ok')))
    wild = archive(local(b'a?', b'q'), local(b'a*', b's'), local(b'a<', b'l'))
    seed('wildcards-existing', 'C:\\out', EXISTING, wild)
    seed('dots-and-blanks', 'C:\\', OVERWRITE, archive(local(b'.', b'd'), local(b'a/. ', b'd'),
                                                    local(b'.../x', b'd'), local(b'ok./x', b'x')))

    mixed = archive(local(b'stored/', b'PK\x03\x04 folder data', 0), local(b'deflated/', b'', 8),
                    local(b'desc/', b'more', 0, True), local(b'f.txt', b'file ' * 300, 8),
                    local(b'g.bin', bytes(range(256)) * 20, 0, True), local(b'h.txt', b'', 0),
                    names=[b'f.txt', b'g.bin'])
    seed('mixed', 'C:\\out', 0, mixed)
    seed('mixed-existing-no', 'C:\\out', EXISTING | ANSWER_NO, mixed)
    seed('mixed-existing-cancel', 'C:\\out', EXISTING | ANSWER_CANCEL, mixed)
    seed('short-write', 'C:\\out', 0, archive(local(b'big.bin', bytes(range(256)) * 64, 8)), room=0)
    seed('long-folder', 'long', 0, archive(local(b'a.txt', b'a'), local(b'n' * 200, b'n')))
    seed('verbatim-folder', '\\\\?\\C:\\out', 0, mixed)

    secret = archive(local(b'enc.txt', b'encrypted text ' * 50, 8, password=b'secret'),
                     local(b'enc-desc.bin', b'stored, encrypted', 0, True, password=b'secret'))
    seed('encrypted', 'C:\\out', PASSWORD, secret)
    seed('encrypted-no-password', 'C:\\out', 0, secret)

    # A spanned set: the entry passed over runs on to the next disk.
    spanned = (b'PK\x07\x08' + local(b'../skipped.txt', b'.' * 1000) + local(b'kept.txt', b'kept') +
               central(b'kept.txt'))
    seed('spanned-skip-across-disks', 'C:\\out', SPANNED, spanned, disk=79)
    seed('spanned-exe', 'C:\\out', SPANNED | USES_EXE, spanned, disk=31)


if __name__ == '__main__':
    main()
