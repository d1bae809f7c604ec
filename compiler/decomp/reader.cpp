// Reading a progs image into the decompiler's tables: the header, every
// record form (16-bit, the 32-bit forms, uHexen2, QTest), compressed
// sections, the notice text. Every offset and count is checked against the
// image first; a damaged image is refused with a message.
#include <zlib.h>

#include <cstdarg>
#include <cstring>

#include "decomp.h"

namespace {

// The value is assembled byte by byte, lowest byte first, so it needs no alignment and does not
// depend on the host's byte order: the bytes 01 02 00 00 give 513. The caller must already know
// that four bytes lie at p.
uint32_t Rd32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
uint16_t Rd16(const unsigned char *p) {
    return (uint16_t)(p[0] | p[1] << 8);
}

// True when the len bytes at off lie inside a buffer of size bytes.
bool InRange(uint64_t off, uint64_t len, uint64_t size) {
    // Subtracting instead of adding keeps off + len from wrapping, and off <= size is tested first
    // so the subtraction cannot go below zero. With a size of 100, off 96 and len 4 pass, len 5
    // fails, and an empty range at 100 passes.
    return off <= size && len <= size - off;
}

enum { SEC_STATEMENTS, SEC_GLOBALDEFS, SEC_FIELDDEFS, SEC_FUNCTIONS, SEC_STRINGS, SEC_GLOBALS };
const char *const kSectionNames[] = {"statements", "global definitions", "field definitions",
                                     "functions", "strings", "globals"};

// The record forms.
enum Form { FORM_16, FORM_32, FORM_32STATEMENTS, FORM_UHEXEN2, FORM_QTEST };

// The largest section a compressed stream of n bytes can inflate to (zlib
// expands at most about 1032 times).
uint64_t MostInflated(uint64_t n) {
    // The factor is a little above the true ratio and the constant leaves room for very short
    // streams: 10 bytes may claim up to 15096. The 64-bit product of a 32-bit length cannot
    // overflow.
    return n * 1100 + 4096;
}

// One section's bytes: in place, or inflated into *owned.
const unsigned char *Section(const unsigned char *image, size_t size, uint32_t ofs, uint64_t bytes, bool compressed,
                             int which, std::string *owned) {
    // A plain section is returned as a pointer into the image and an inflated one as a pointer
    // into *owned, so both the image and the owned string must outlive each use of the result.
    if (!compressed) {
        if (!InRange(ofs, bytes, size))
            DecompileFatal("the %s (%llu bytes at offset %u) lie outside the image of %zu bytes", kSectionNames[which],
                           (unsigned long long)bytes, ofs, size);
        return image + ofs;
    }
    // A compressed section starts with a four-byte length, and the zlib stream follows it. Those
    // four bytes are checked before the length is read, and the sum ofs + 4 is then made in 64
    // bits because an offset near the top of 32 bits would wrap to a small one.
    if (!InRange(ofs, 4, size))
        DecompileFatal("the compressed %s at offset %u lie outside the image", kSectionNames[which], ofs);
    uint32_t n = Rd32(image + ofs);
    if (!InRange((uint64_t)ofs + 4, n, size))
        DecompileFatal("the compressed %s (%u bytes at offset %u) run past the end of the image", kSectionNames[which],
                       n, ofs);
    // The inflated size comes from the header's counts, so it is held against the stream's length
    // and against 1 GiB before memory is taken for it. The second limit also makes the narrowing
    // to zlib's avail_out below lossless.
    if (bytes > MostInflated(n) || bytes > (1ull << 30))
        DecompileFatal("the compressed %s (%u bytes) cannot hold the %llu bytes the header counts",
                       kSectionNames[which], n, (unsigned long long)bytes);
    owned->assign((size_t)bytes, '\0');
    z_stream z;
    memset(&z, 0, sizeof(z));
    if (inflateInit(&z) != Z_OK) DecompileFatal("zlib could not start inflating the %s", kSectionNames[which]);
    z.next_in = (Bytef *)(image + ofs + 4);
    z.avail_in = n;
    z.next_out = (Bytef *)(bytes ? &(*owned)[0] : nullptr);
    z.avail_out = (uInt)bytes;
    int r = inflate(&z, Z_FINISH);
    uint64_t out = z.total_out;
    inflateEnd(&z);
    if (r != Z_STREAM_END || out != bytes)
        DecompileFatal("the compressed %s do not inflate to the %llu bytes the header counts", kSectionNames[which],
                       (unsigned long long)bytes);
    return (const unsigned char *)owned->data();
}

// A count of the header: non-negative and small enough to be real.
uint32_t Count(int32_t value, const char *what) {
    // Header words are read unsigned and judged here as signed, so 0xFFFFFFFF is refused as -1. No
    // real upper limit is set here: a count that is too large fails later, when its section is
    // checked against the image.
    if (value < 0) DecompileFatal("the header counts %d %s", value, what);
    return (uint32_t)value;
}

}  // namespace

void DecompileFatal(const char *fmt, ...) {
    va_list va;
    va_start(va, fmt);
    KETL_FormattedText text(fmt, va);
    va_end(va);
    printf("Fatal Error: %s\n", text.text);
    fflush(stdout);
    throw KETL_CompileAbort();
}

// A good offset gives a pointer into destrings, valid until that table changes; an offset into the
// middle of a text gives its tail. A bad one gives a text such as INVALIDSTRING[-5] in a shared
// static string, which the next bad offset overwrites, so callers must copy it first.
const char *GetString(int offset) {
    KETL_Decompiler &d = ketl_decomp;
    if (offset >= 0 && offset < d.strofs) return d.destrings.c_str() + offset;
    static std::string invalid;
    invalid = "INVALIDSTRING[" + std::to_string(offset) + "]";
    return invalid.c_str();
}

// The notice is a NUL-terminated text at byte 96 between two CR LF CR LF marks, the first directly
// behind the 92-byte header. For "abc" the NUL is at 99, the second mark fills 100 to 103, and
// each section must start at 104 or later.
std::string ReadProgsCopyright(const unsigned char *data, size_t size, bool *present) {
    *present = false;
    if (size < 96 || memcmp(data + 92, "\r\n\r\n", 4)) return "";
    const unsigned char *text = data + 96;
    const unsigned char *nul = (const unsigned char *)memchr(text, 0, size - 96);
    if (!nul) return "";
    size_t end = (size_t)(nul - data) + 1;
    if (end + 4 > size || memcmp(data + end, "\r\n\r\n", 4)) return "";
    // The notice must stand before every section.
    static const int offsets[] = {2, 4, 6, 8, 10, 12};
    // These are the header words that hold the six section offsets. If one points before the end
    // of the second mark, the bytes belong to a section and only look like a notice.
    for (int w : offsets)
        if (Rd32(data + 4 * w) < end + 4) return "";
    *present = true;
    return std::string((const char *)text, (size_t)(nul - text));
}

// Fills the tables of ketl_decomp in a fixed order: the header fixes the record form, the sections
// are located or inflated, and the strings are copied before functions and definitions, since
// GetString reads them for the names. A failure throws and leaves the tables partly filled; the
// callers reset them.
int DecompileReadData(const char *name, const void *blob, size_t size) {
    KETL_Decompiler &d = ketl_decomp;
    const unsigned char *image = (const unsigned char *)blob;
    if (size < 92) DecompileFatal("%s is no progs image: %zu bytes, shorter than the 92-byte header", name, size);
    uint32_t h[23];
    for (int i = 0; i < 23; i++) h[i] = Rd32(image + 4 * i);
    d.version = h[0];
    d.crc = h[1];
    d.secondaryversion = h[22];

    // Version 7 with a second version word not listed here is read as FORM_32STATEMENTS, and
    // versions other than 3 and 7 as FORM_16.
    Form form = FORM_16;
    if (d.version == 3)
        form = FORM_QTEST;
    else if (d.version == 7 && d.secondaryversion == 0x021B1461)
        form = FORM_16;
    else if (d.version == 7 && d.secondaryversion == 0x65167402)
        form = FORM_32;
    else if (d.version == 7 && d.secondaryversion == 0x37324855)
        form = FORM_UHEXEN2;
    else if (d.version == 7)
        form = FORM_32STATEMENTS;
    // Only the width of statements follows from this flag. FORM_32STATEMENTS has 16-byte
    // statements but keeps the 8-byte definitions, so code that reads definitions must test the
    // form or defsize instead.
    d.wide = form == FORM_32 || form == FORM_32STATEMENTS || form == FORM_UHEXEN2;

    uint32_t numstatements = Count((int32_t)h[3], "statements");
    uint32_t numglobaldefs = Count((int32_t)h[5], "global definitions");
    uint32_t numfielddefs = Count((int32_t)h[7], "field definitions");
    uint32_t numfunctions = Count((int32_t)h[9], "functions");
    uint32_t strsize = Count((int32_t)h[11], "bytes of strings");
    uint32_t numglobals = Count((int32_t)h[13], "globals");
    uint32_t compressed = h[21];

    printf("Decompiling...\n");
    printf("Read Data from %s:\n", name);
    printf("Total Size is %6zu\n", size);
    printf("Version Code is %i\n", (int)d.version);
    printf("CRC is %i\n", (int)d.crc);
    printf("%6u strofs\n", strsize);
    printf("%6u numstatements\n", numstatements);
    printf("%6u numfunctions\n", numfunctions);
    printf("%6u numglobaldefs\n", numglobaldefs);
    printf("%6u numfielddefs\n", numfielddefs);
    printf("%6u numpr_globals\n", numglobals);
    printf("----------------------\n");
    if (numglobals > 65536) {
        printf("fatal error: progs exceeds a limit\n");
        throw KETL_CompileAbort();
    }

    // Record sizes in bytes; a count times its size is the length Section checks. 100 statements
    // take 800 bytes in the 16-bit form, 1200 in QTest and 1600 in the wide forms.
    int statementsize = form == FORM_QTEST ? 12 : d.wide ? 16 : 8;
    int defsize = form == FORM_QTEST || form == FORM_32 || form == FORM_UHEXEN2 ? 12 : 8;
    int functionsize = form == FORM_QTEST ? 64 : 36;
    std::string owned[6];
    const unsigned char *strings = Section(image, size, h[10], strsize, compressed & 0x10, SEC_STRINGS, &owned[4]);
    const unsigned char *st = Section(image, size, h[2], (uint64_t)numstatements * statementsize, compressed & 0x01,
                                      SEC_STATEMENTS, &owned[0]);
    const unsigned char *gd = Section(image, size, h[4], (uint64_t)numglobaldefs * defsize, compressed & 0x02,
                                      SEC_GLOBALDEFS, &owned[1]);
    const unsigned char *fd = Section(image, size, h[6], (uint64_t)numfielddefs * defsize, compressed & 0x04,
                                      SEC_FIELDDEFS, &owned[2]);
    const unsigned char *fn = Section(image, size, h[8], (uint64_t)numfunctions * functionsize, compressed & 0x08,
                                      SEC_FUNCTIONS, &owned[3]);
    const unsigned char *gl = Section(image, size, h[12], (uint64_t)numglobals * 4, compressed & 0x20, SEC_GLOBALS,
                                      &owned[5]);

    // Every text the image names must end inside the section; the NUL of
    // ours behind it only guards the lookups.
    if (strsize && strings[strsize - 1] != 0)
        DecompileFatal("the strings (%u bytes at offset %u) do not end with a NUL", strsize, h[10]);
    d.destrings.assign((const char *)strings, strsize);
    d.destrings.push_back('\0');
    d.strofs = (int)strsize;

    d.destatements.resize(numstatements);
    for (uint32_t i = 0; i < numstatements; i++) {
        const unsigned char *p = st + (size_t)i * statementsize;
        DeStatement &s = d.destatements[i];
        if (d.wide) {
            s.op = Rd32(p);
            // This form keeps the opcode in the upper half of the word, so 0x00050000 is opcode 5.
            if (form == FORM_UHEXEN2) s.op >>= 16;
            // No row has a number this large: it stays one no row has.
            if (s.op > 0xFFFF) s.op = 0xFFFF;
            s.a = Rd32(p + 4);
            s.b = Rd32(p + 8);
            s.c = Rd32(p + 12);
            continue;
        }
        if (form == FORM_QTEST) p += 4;   // the source line
        s.op = Rd16(p);
        uint16_t a = Rd16(p + 2), b = Rd16(p + 4), c = Rd16(p + 6);
        // Branch offsets are signed; every other operand is a word offset.
        s.a = s.op == OP_GOTO ? (uint32_t)(int32_t)(int16_t)a : a;
        bool signedb = s.op == OP_IF || s.op == OP_IFNOT || s.op == OP_IFS || s.op == OP_IFNOTS || s.op == OP_IF_F ||
                       s.op == OP_IFNOT_F || s.op == OP_CASE || (s.op >= OP_SWITCH_F && s.op <= OP_SWITCH_FNC);
        // A b of 0xFFFE becomes 0xFFFFFFFE in a branch, two statements back, but stays word offset
        // 65534 in an ordinary operand. The wide forms need no such step, as their operands
        // already fill 32 bits.
        s.b = signedb ? (uint32_t)(int32_t)(int16_t)b : b;
        s.c = s.op == OP_CASERANGE ? (uint32_t)(int32_t)(int16_t)c : c;
    }

    d.defunctions.resize(numfunctions);
    for (uint32_t i = 0; i < numfunctions; i++) {
        const unsigned char *p = fn + (size_t)i * functionsize;
        DeFunction &f = d.defunctions[i];
        int32_t name_ofs, file_ofs;
        // The QTest record has its own order: the word at byte 4 is skipped, parm_start comes
        // after numparms, and the parameter sizes are eight 32-bit words of which the low byte is
        // kept.
        if (form == FORM_QTEST) {
            f.first_statement = (int32_t)Rd32(p);
            f.locals = (int32_t)Rd32(p + 8);
            f.profile = (int32_t)Rd32(p + 12);
            name_ofs = (int32_t)Rd32(p + 16);
            file_ofs = (int32_t)Rd32(p + 20);
            f.numparms = (int32_t)Rd32(p + 24);
            f.parm_start = (int32_t)Rd32(p + 28);
            for (int k = 0; k < 8; k++) f.parm_size[k] = p[32 + 4 * k];
        } else {
            f.first_statement = (int32_t)Rd32(p);
            f.parm_start = (int32_t)Rd32(p + 4);
            f.locals = (int32_t)Rd32(p + 8);
            f.profile = (int32_t)Rd32(p + 12);
            name_ofs = (int32_t)Rd32(p + 16);
            file_ofs = (int32_t)Rd32(p + 20);
            f.numparms = (int32_t)Rd32(p + 24);
            memcpy(f.parm_size, p + 28, 8);
        }
        // An empty name is named later from the globals.
        f.name = name_ofs > 0 && name_ofs < d.strofs ? GetString(name_ofs) : "";
        // Offset 0 and offsets outside the strings give an empty text here, not the INVALIDSTRING
        // text GetString would make; the raw offset stays available in s_file.
        f.file = file_ofs > 0 && file_ofs < d.strofs ? GetString(file_ofs) : "";
        f.s_file = file_ofs;
        // Function 0 stands for no function, so its record is not checked; code that looks up a
        // callee accepts numbers above 0.
        if (i == 0) continue;
        if (f.first_statement > 0 && (uint32_t)f.first_statement >= numstatements)
            DecompileFatal("function %u (%s) starts at statement %d, past the %u statements", i,
                           DecompileStringLiteral(f.name.c_str()).c_str(), f.first_statement, numstatements);
        // The sum is made in 64 bits so that two large values cannot wrap into range. Locals that
        // end exactly at the last global are accepted.
        if (f.parm_start < 0 || f.locals < 0 || (uint64_t)f.parm_start + (uint64_t)f.locals > numglobals)
            DecompileFatal("function %u (%s) keeps its locals at %d..%d, outside the %u globals", i,
                           DecompileStringLiteral(f.name.c_str()).c_str(), f.parm_start,
                           (int)((int64_t)f.parm_start + f.locals), numglobals);
        if (f.numparms < 0 || f.numparms > 8) f.numparms = f.numparms < 0 ? 0 : 8;
        // Sizes behind the last parameter are cleared, so walks that add up parm_size do not count
        // words of parameters the function does not have.
        for (int k = f.numparms; k < 8; k++) f.parm_size[k] = 0;
    }

    // Three layouts are read: QTest has type, name, offset; the other 12-byte form has type,
    // offset, name; the 8-byte form packs a 16-bit type and offset before the name. A bad name
    // offset keeps the INVALIDSTRING text as the name, unlike for functions.
    auto readdefs = [&](const unsigned char *base, uint32_t count, std::vector<DeDef> *out) {
        out->resize(count);
        for (uint32_t i = 0; i < count; i++) {
            const unsigned char *p = base + (size_t)i * defsize;
            DeDef &def = (*out)[i];
            int32_t name_ofs;
            if (form == FORM_QTEST) {
                def.type = Rd32(p);
                name_ofs = (int32_t)Rd32(p + 4);
                def.ofs = Rd32(p + 8);
            } else if (defsize == 12) {
                def.type = Rd32(p);
                if (form == FORM_UHEXEN2) def.type >>= 16;
                def.ofs = Rd32(p + 4);
                name_ofs = (int32_t)Rd32(p + 8);
            } else {
                def.type = Rd16(p);
                def.ofs = Rd16(p + 2);
                name_ofs = (int32_t)Rd32(p + 4);
            }
            def.type &= 0xFFFF;   // the kind and the saved and shared bits
            def.name = GetString(name_ofs);
        }
    };
    readdefs(gd, numglobaldefs, &d.globals);
    readdefs(fd, numfielddefs, &d.defields);

    // Room behind the globals for the definitions moved off the reserved words.
    d.numpr_globals = (int)numglobals;
    // numpr_globals keeps the image's own count while the vector is longer by OFS_RESERVED_END
    // zero words, so the two must not be used for each other.
    d.pr_globals.assign((size_t)numglobals + OFS_RESERVED_END, 0);
    for (uint32_t i = 0; i < numglobals; i++) d.pr_globals[i] = Rd32(gl + 4 * (size_t)i);

    return (int)d.version;
}
