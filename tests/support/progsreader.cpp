// The progs image reader of the tests: every offset and size is checked
// against the file before it is read.
#include "progsreader.h"

#include <zlib.h>

#include <cstring>

namespace progstest {

namespace {

// Joins two bytes low byte first, so 0x34 0x12 gives 0x1234. The casts to uint8_t stop a char of
// 0x80 or more from sign-extending into the upper bits. The range is not tested here: the bytes
// must be known to exist, from Fits, a size test or the exact length of a section.
uint32_t U16(const std::string &d, size_t o) {
    return (uint8_t)d[o] | (uint32_t)(uint8_t)d[o + 1] << 8;
}
uint32_t U32(const std::string &d, size_t o) {
    return U16(d, o) | U16(d, o + 2) << 16;
}

// Tests a range without forming ofs + len, which could wrap. The order of the two comparisons
// matters, as the first keeps d.size() - ofs from underflowing. With 100 bytes, offset 96 and
// length 4 pass, 97 and 4 do not; a zero length at the very end passes.
bool Fits(const std::string &d, uint64_t ofs, uint64_t len) {
    return ofs <= d.size() && len <= d.size() - ofs;
}

// Record sizes of a form.
struct Sizes {
    // Bytes a record takes in the file, not the size of the struct it is decoded into.
    size_t statement, function, def;
};
// These sizes must agree with the offsets ReadProgs decodes: a Bit16 statement is four 16-bit
// words, 8 bytes, and a Zarn32 one four 32-bit words, 16 bytes.
Sizes SizesOf(Form f) {
    switch (f) {
    case Form::Bit16: return {8, 36, 8};
    case Form::Zarn32: return {16, 36, 12};
    case Form::KK7: return {16, 36, 8};
    case Form::UHexen2: return {16, 36, 12};
    case Form::QTest: return {12, 64, 12};
    }
    return {8, 36, 8};
}

// The bytes of a section: as stored, or inflated from its compressed form
// (a length word and a zlib stream) to exactly the size it must have.
bool Section(const std::string &file, uint32_t ofs, uint64_t size, bool compressed, std::string &out,
             std::string &error, const char *what) {
    // Cleared first because ReadProgs passes the same buffer for several sections: after a failed
    // range check it is empty and does not still hold the previous section.
    out.clear();
    if (!compressed) {
        if (!Fits(file, ofs, size)) {
            error = std::string(what) + " section outside the file";
            return false;
        }
        out.assign(file, ofs, (size_t)size);
        return true;
    }
    if (!Fits(file, ofs, 4)) {
        error = std::string(what) + " compressed length outside the file";
        return false;
    }
    uint32_t n = U32(file, ofs);
    if (!Fits(file, (uint64_t)ofs + 4, n)) {
        error = std::string(what) + " compressed data outside the file";
        return false;
    }
    // Deflate makes at most about 1032 bytes of one: a larger claimed size
    // can't be right, and is refused before anything is allocated for it.
    if ((uint64_t)size > (uint64_t)n * 1032 + 64) {
        error = std::string(what) + " does not inflate to its size";
        return false;
    }
    std::string scratch((size_t)size + 1, '\0');   // one byte more: a longer stream shows
    uLongf got = (uLongf)scratch.size();
    // uncompress sets got to the bytes it wrote. For a section of 100 the buffer has 101: a stream
    // of 101 bytes gives got = 101, and a longer one makes the call fail, so both are refused, as
    // is a shorter one.
    int r = uncompress((Bytef *)&scratch[0], &got, (const Bytef *)file.data() + ofs + 4, n);
    if (r != Z_OK || got != size) {
        error = std::string(what) + " does not inflate to its size";
        return false;
    }
    out.assign(scratch, 0, (size_t)size);
    return true;
}

// Decodes the data of a deflated zip entry in one call. ok is set when the stream ended exactly at
// size with its whole input used; otherwise the returned string may be empty or partly filled, so
// ok must be looked at first.
std::string Inflate(const std::string &in, size_t size, bool &ok) {
    ok = false;
    if ((uint64_t)size > (uint64_t)in.size() * 1032 + 64) return std::string();
    std::string out(size, '\0');
    z_stream s;
    memset(&s, 0, sizeof(s));
    ok = false;
    // Negative window bits tell zlib to expect raw deflate, without the zlib header and checksum;
    // the CRC test in ReadZip covers the data instead.
    if (inflateInit2(&s, -MAX_WBITS) != Z_OK) return out;
    s.next_in = (Bytef *)in.data();
    s.avail_in = (uInt)in.size();
    s.next_out = (Bytef *)&out[0];
    s.avail_out = (uInt)out.size();
    int r = inflate(&s, Z_FINISH);
    ok = r == Z_STREAM_END && s.total_out == size && s.avail_in == 0;
    inflateEnd(&s);
    return out;
}

// Works from the end of the file: the end record gives the directory, a directory record gives its
// local header, and that gives the data. What was filled in before a failure stays in img.
bool ReadZip(const std::string &d, Image &img) {
    if (d.size() < 22) {
        img.error = "no room for a zip end record";
        return false;
    }
    size_t end = d.size() - 22;
    // The end record is taken to be the last 22 bytes, so its comment length, at 20, must be 0. A
    // zip with a trailing comment is refused, not searched for.
    if (U32(d, end) != 0x06054B50 || U16(d, end + 20) != 0) {
        img.error = "the image does not end with a zip end record";
        return false;
    }
    img.endrecord = end;
    uint32_t entries = U16(d, end + 10), cdsize = U32(d, end + 12), cdofs = U32(d, end + 16);
    img.centralofs = cdofs;
    // Both disk numbers must be 0, the two entry counts must agree, and the directory must end
    // where the end record starts: 100 bytes from 400 need the end record at 500.
    if (U16(d, end + 4) || U16(d, end + 6) || U16(d, end + 8) != entries || (uint64_t)cdofs + cdsize != end) {
        img.error = "zip end record does not match its central directory";
        return false;
    }
    // Starts at or above any usable offset, so that the minimum taken in the loop finds the first
    // local header; a zip without entries starts at its end record.
    img.zipstart = entries ? d.size() : end;
    size_t at = cdofs;
    for (uint32_t i = 0; i < entries; i++) {
        if (!Fits(d, at, 46) || U32(d, at) != 0x02014B50) {
            img.error = "bad central directory record";
            return false;
        }
        ZipEntry e;
        e.method = U16(d, at + 10);
        e.crc = U32(d, at + 16);
        e.compressed = U32(d, at + 20);
        e.size = U32(d, at + 24);
        uint32_t namelen = U16(d, at + 28), extra = U16(d, at + 30), comment = U16(d, at + 32);
        e.localofs = U32(d, at + 42);
        if (!Fits(d, at + 46, namelen)) {
            img.error = "central name outside the file";
            return false;
        }
        e.name.assign(d, at + 46, namelen);
        // This may step outside the file; the Fits at the top of the loop catches that before
        // another record is read.
        at += 46 + namelen + extra + comment;
        size_t l = e.localofs;
        // The order of the tests keeps the reads in range: the fixed 30 bytes are checked before
        // any field, and the name's own range before it is compared.
        if (!Fits(d, l, 30) || U32(d, l) != 0x04034B50 || U16(d, l + 8) != e.method || U32(d, l + 14) != e.crc ||
            U32(d, l + 18) != e.compressed || U32(d, l + 22) != e.size || U16(d, l + 26) != namelen ||
            !Fits(d, l + 30, namelen) || d.compare(l + 30, namelen, e.name) != 0) {
            img.error = "local header of " + e.name + " does not match its central record";
            return false;
        }
        // The length of the extra field comes from the local header, since zip lets it differ from
        // the one in the central record.
        size_t data = l + 30 + namelen + U16(d, l + 28);
        if (!Fits(d, data, e.compressed)) {
            img.error = "data of " + e.name + " outside the file";
            return false;
        }
        std::string stored(d, data, e.compressed);
        if (e.method == 0) {
            e.data = stored;
        } else if (e.method == 8) {
            bool ok;
            e.data = Inflate(stored, e.size, ok);
            if (!ok) {
                img.error = "data of " + e.name + " does not inflate to its size";
                return false;
            }
        } else {
            img.error = "unknown method";
            return false;
        }
        // Taken over the decoded bytes, so it checks the inflating as well as the stored data.
        if ((uint32_t)crc32(0, (const Bytef *)e.data.data(), (uInt)e.data.size()) != e.crc) {
            img.error = "CRC of " + e.name + " does not match";
            return false;
        }
        if (l < img.zipstart) img.zipstart = l;
        img.zip.push_back(e);
    }
    return true;
}

}  // namespace

// The text ends at the first NUL; the terminator that c_str() supplies bounds a table that has
// none at its end.
std::string Image::String(int32_t ofs) const {
    if (ofs < 0 || (size_t)ofs >= strings.size()) return "";
    return std::string(strings.c_str() + ofs);
}

// Copies the bits and does not convert the number: the word 0x3F800000 gives 1.0. An offset
// outside the globals gives 0.
float Image::GlobalFloat(uint32_t ofs) const {
    float f = 0;
    if (ofs < globals.size()) memcpy(&f, &globals[ofs], sizeof(f));
    return f;
}

// A linear search in file order, so the first of several definitions with one name is found. The
// pointer leads into globaldefs and lasts as long as that vector is left alone.
const Def *Image::GlobalDef(const std::string &name) const {
    for (const Def &d : globaldefs)
        if (String(d.s_name) == name) return &d;
    return nullptr;
}

const Def *Image::FieldDef(const std::string &name) const {
    for (const Def &d : fielddefs)
        if (String(d.s_name) == name) return &d;
    return nullptr;
}

const Function *Image::FunctionNamed(const std::string &name) const {
    for (const Function &f : functions)
        if (String(f.s_name) == name) return &f;
    return nullptr;
}

// Decodes in steps that return at the first failure with error set and the earlier parts filled
// in, so error must be tested before the arrays are relied on.
Image ReadProgs(const std::string &d) {
    Image img;
    if (d.size() < 92) {
        img.error = "shorter than a header";
        return img;
    }
    for (int i = 0; i < 23; i++) img.header[i] = U32(d, 4 * (size_t)i);
    const uint32_t *h = img.header;
    img.version = h[0];
    img.crc = h[1];
    img.entityfields = h[14];
    img.blockscompressed = h[21];
    img.secondaryversion = h[22];
    if (h[0] == 6) {
        img.form = Form::Bit16;
    } else if (h[0] == 3) {
        img.form = Form::QTest;
    } else if (h[0] == 7) {
        // Version 7 is shared by several forms, so the secondary version word has to decide.
        switch (h[22]) {
        case 0x021B1461: img.form = Form::Bit16; break;
        case 0x65167402: img.form = Form::Zarn32; break;
        case 0x57514B4B: img.form = Form::KK7; break;
        case 0x37324855: img.form = Form::UHexen2; break;
        default: img.error = "unknown secondary version"; return img;
        }
    } else {
        img.error = "unknown version";
        return img;
    }
    img.wide = img.form == Form::Zarn32 || img.form == Form::KK7 || img.form == Form::UHexen2;
    if (h[15] || h[19] || h[20]) {
        img.error = "file or type tables present";
        return img;
    }

    // The notice: CR LF CR LF, the text and its NUL, CR LF CR LF, padding.
    size_t at = 92;
    if (!Fits(d, at, 4) || d.compare(at, 4, "\r\n\r\n")) {
        img.error = "no notice after the header";
        return img;
    }
    size_t nul = d.find('\0', at + 4);
    if (nul == std::string::npos || !Fits(d, nul + 1, 4) || d.compare(nul + 1, 4, "\r\n\r\n")) {
        img.error = "notice not closed";
        return img;
    }
    img.notice.assign(d, at + 4, nul - at - 4);
    // Skips the NUL and the four closing bytes, then rounds up to a multiple of 4. With the NUL at
    // 120 this is 125, and the bytes at 125 to 127 must be NUL, giving 128.
    img.noticeend = nul + 5;
    while (img.noticeend & 3) {
        if (img.noticeend >= d.size() || d[img.noticeend]) {
            img.error = "notice padding not NUL";
            return img;
        }
        img.noticeend++;
    }

    Sizes size = SizesOf(img.form);
    uint32_t bits = h[21];
    std::string s;
    if (!Section(d, h[10], h[11], bits & 0x10, img.strings, img.error, "strings")) return img;

    // The count is widened before multiplying, as a large one would wrap in 32 bits and pass the
    // range check. Once Section succeeds, s holds exactly count times record size, so the loop
    // reads without further tests.
    if (!Section(d, h[2], (uint64_t)h[3] * size.statement, bits & 0x01, s, img.error, "statements")) return img;
    for (uint32_t i = 0; i < h[3]; i++) {
        size_t o = i * size.statement;
        Statement st{};
        switch (img.form) {
        case Form::Bit16:
            st = {U16(s, o), U16(s, o + 2), U16(s, o + 4), U16(s, o + 6), 0};
            break;
        case Form::QTest:
            // A QTest statement starts with its line number, which moves the opcode and operands
            // up by 4 bytes.
            st = {U16(s, o + 4), U16(s, o + 6), U16(s, o + 8), U16(s, o + 10), (int32_t)U32(s, o)};
            break;
        case Form::UHexen2:
            // The opcode is the upper half of the first word, so 0x00050001 gives 5; the lower
            // half is dropped.
            st = {U32(s, o) >> 16, U32(s, o + 4), U32(s, o + 8), U32(s, o + 12), 0};
            break;
        default:
            st = {U32(s, o), U32(s, o + 4), U32(s, o + 8), U32(s, o + 12), 0};
            break;
        }
        img.statements.push_back(st);
    }

    if (!Section(d, h[8], (uint64_t)h[9] * size.function, bits & 0x08, s, img.error, "functions")) return img;
    for (uint32_t i = 0; i < h[9]; i++) {
        size_t o = i * size.function;
        Function f{};
        // A QTest record supplies three of the fields here; the others stay 0 from the
        // initialization.
        if (img.form == Form::QTest) {
            f.first_statement = (int32_t)U32(s, o);
            f.s_name = (int32_t)U32(s, o + 16);
            f.s_file = (int32_t)U32(s, o + 20);
        } else {
            f.first_statement = (int32_t)U32(s, o);
            f.parm_start = (int32_t)U32(s, o + 4);
            f.locals = (int32_t)U32(s, o + 8);
            f.profile = (int32_t)U32(s, o + 12);
            f.s_name = (int32_t)U32(s, o + 16);
            f.s_file = (int32_t)U32(s, o + 20);
            f.numparms = (int32_t)U32(s, o + 24);
            memcpy(f.parm_size, s.data() + o + 28, 8);
        }
        img.functions.push_back(f);
    }

    // Decodes global and field definitions alike. It captures by reference, so a call overwrites s
    // and, on failure, img.error.
    auto defs = [&](uint32_t ofs, uint32_t count, uint32_t bit, std::vector<Def> &out, const char *what) {
        if (!Section(d, ofs, (uint64_t)count * size.def, bits & bit, s, img.error, what)) return false;
        for (uint32_t i = 0; i < count; i++) {
            size_t o = i * size.def;
            Def def{};
            switch (img.form) {
            case Form::Bit16:
            case Form::KK7: def = {U16(s, o), U16(s, o + 2), (int32_t)U32(s, o + 4)}; break;
            // QTest stores the name before the offset, hence the crossed positions 8 and 4.
            case Form::QTest: def = {U32(s, o), U32(s, o + 8), (int32_t)U32(s, o + 4)}; break;
            case Form::UHexen2: def = {U32(s, o) >> 16, U32(s, o + 4), (int32_t)U32(s, o + 8)}; break;
            default: def = {U32(s, o), U32(s, o + 4), (int32_t)U32(s, o + 8)}; break;
            }
            out.push_back(def);
        }
        return true;
    };
    if (!defs(h[4], h[5], 0x02, img.globaldefs, "global definitions")) return img;
    if (!defs(h[6], h[7], 0x04, img.fielddefs, "field definitions")) return img;

    if (!Section(d, h[12], (uint64_t)h[13] * 4, bits & 0x20, s, img.error, "globals")) return img;
    for (uint32_t i = 0; i < h[13]; i++) img.globals.push_back(U32(s, 4 * (size_t)i));

    at = h[17];
    for (uint32_t i = 0; i < h[18]; i++) {
        // The names follow one another with no lengths, so finding the NUL is also the range
        // check.
        size_t z = at < d.size() ? d.find('\0', at) : std::string::npos;
        if (z == std::string::npos) {
            img.error = "extern names outside the file";
            return img;
        }
        img.bodyless.emplace_back(d, at, z - at);
        at = z + 1;
    }

    // Offset 0 means that the image has no line numbers; otherwise there is one for a statement,
    // hence the count h[3].
    if (h[16]) {
        if (!Section(d, h[16], (uint64_t)h[3] * 4, bits & 0x40, s, img.error, "line numbers")) return img;
        for (uint32_t i = 0; i < h[3]; i++) img.linenums.push_back((int32_t)U32(s, 4 * (size_t)i));
    }

    // The result can be ignored because ReadZip reports through img.error. An image without the
    // zip at its end therefore comes back with an error, though its sections were read.
    ReadZip(d, img);
    return img;
}

LineNumbers ReadLineNumbers(const std::string &d) {
    LineNumbers l;
    if (d.size() < 24) {
        l.error = "shorter than its header";
        return l;
    }
    l.magic = U32(d, 0);
    l.version = U32(d, 4);
    l.numglobaldefs = U32(d, 8);
    l.numglobals = U32(d, 12);
    l.numfielddefs = U32(d, 16);
    l.numstatements = U32(d, 20);
    // An exact match, computed in 64 bits: 10 statements need 64 bytes. It also bounds the loop
    // below.
    if (d.size() != 24 + 4 * (uint64_t)l.numstatements) {
        l.error = "size does not match the statement count";
        return l;
    }
    for (uint32_t i = 0; i < l.numstatements; i++) l.lines.push_back((int32_t)U32(d, 24 + 4 * (size_t)i));
    return l;
}

}  // namespace progstest
