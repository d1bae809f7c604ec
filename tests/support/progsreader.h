// A reader of progs images written from the image format alone (apart from
// the compiler's writer), for checking what the writer produced and for the
// tests that run images: the header, the notice, every section as an array
// of records whose fields do not depend on the record form, compressed
// sections inflated, and the zip appended at the end with its entries
// decoded. Also the line-number file written beside an image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace progstest {

// The record forms, told apart by the version words.
enum class Form { Bit16, Zarn32, KK7, UHexen2, QTest };

struct Statement {
    uint32_t op;
    uint32_t a, b, c;          // as stored (16-bit forms: 0 to 65535)
    int32_t line;              // QTest only, else 0
    // An operand read as a signed jump distance.
    static int32_t Jump(uint32_t v, bool wide) { return wide ? (int32_t)v : (int32_t)(int16_t)v; }
};

struct Function {
    int32_t first_statement;   // minus the builtin number for a builtin
    int32_t parm_start, locals, profile;
    int32_t s_name, s_file;
    int32_t numparms;
    uint8_t parm_size[8];
};

struct Def {
    uint32_t type;             // kind with the save (0x8000) and shared (0x4000) bits
    uint32_t ofs;
    int32_t s_name;
};

struct ZipEntry {
    std::string name;
    uint32_t method = 0, crc = 0, compressed = 0, size = 0;
    uint32_t localofs = 0;     // offset of the local header in the image
    std::string data;          // decoded
};

struct Image {
    std::string error;         // empty when the image read back whole

    uint32_t header[23] = {0};
    uint32_t version = 0, crc = 0, entityfields = 0, blockscompressed = 0, secondaryversion = 0;
    Form form = Form::Bit16;
    bool wide = false;         // 32-bit operands

    std::string notice;        // the copyright text
    size_t noticeend = 0;      // offset after the notice and its padding

    std::string strings;
    std::vector<Statement> statements;
    std::vector<Function> functions;
    std::vector<Def> globaldefs, fielddefs;
    std::vector<uint32_t> globals;
    std::vector<std::string> bodyless;
    std::vector<int32_t> linenums;

    std::vector<ZipEntry> zip;
    size_t zipstart = 0;       // the first local header, or the end record
    size_t centralofs = 0;     // the central directory's offset as the end record gives it
    size_t endrecord = 0;      // where the end record starts

    // The text at a string offset ("" outside the table).
    std::string String(int32_t ofs) const;
    float GlobalFloat(uint32_t ofs) const;
    // The global or field definition of a name, or null.
    const Def *GlobalDef(const std::string &name) const;
    const Def *FieldDef(const std::string &name) const;
    const Function *FunctionNamed(const std::string &name) const;
};

// Reads a whole image.
Image ReadProgs(const std::string &bytes);

// The ".lno" file: its header words and one line per statement.
struct LineNumbers {
    std::string error;
    uint32_t magic = 0, version = 0, numglobaldefs = 0, numglobals = 0, numfielddefs = 0, numstatements = 0;
    std::vector<int32_t> lines;
};
LineNumbers ReadLineNumbers(const std::string &bytes);

}  // namespace progstest
