// Fixture of the parser tests that drive one entry point on a small text:
// the emitter fixture's function being compiled on the standard target, a
// text made the lexer's input with its first token read, builders of
// globals, fields and struct types through the code generator, and the
// run's outcome. A test whose run reached a piece that is not built yet
// skips itself naming it (KETL_SKIP_IF_NOT_BUILT), so that it runs as soon
// as the piece is there.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "exprfixture.h"   // NotBuiltPiece, KETL_SKIP_IF_NOT_BUILT, Contains

// Runs a parse whose outcome is not otherwise looked at, skipping the test
// when it stopped at a piece not built yet.
#define KETL_PARSE_OR_SKIP(parse)                                  \
    do {                                                           \
        ketltest::Outcome parsed_ = (parse);                       \
        KETL_SKIP_IF_NOT_BUILT(parsed_);                           \
    } while (0)

namespace ketltest {

// One member of a struct or union type made for a test.
struct MemberSpec {
    const char *name;
    KETL_type *type;
    int ofs;            // word offset
    int bitofs = 0;
    int arraysize = 0;
};

class ParseTextTest : public EmitTest {
protected:
    // Makes the text the input and reads its first token.
    void Read(const std::string &text) { LexEnv::Start(Text(text)); }

    // Runs code on the text, capturing what it prints.
    Outcome Parse(const std::string &text, const std::function<void()> &code) {
        return Run([&] {
            Read(text);
            code();
        });
    }

    // The token the parse stopped at: "EOF" when the whole text was read.
    static std::string Next() { return DescribeToken(); }

    static KETL_def *Global(KETL_type *type, const char *name, int arraysize = 0, unsigned int flags = 0) {
        KETL_def *d = KETL_PR_GetDef(type, name, nullptr, 1, arraysize, flags);
        KETL_FreeDef(d);
        return d;
    }

    // An entity field of the value type at the next field offset.
    static KETL_def *Field(KETL_type *valuetype, const char *name) {
        KETL_def *d = Global(KETL_PR_FieldType(valuetype), name, 0, GETDEF_CONST);
        if (d->symboldata) d->symboldata[0] = (uint32_t)pr.size_fields;
        pr.size_fields += valuetype->size;
        d->flags |= DEFF_INITIALISED;
        return d;
    }

    // A struct or union type with the members given, word-aligned unless
    // alignment says otherwise.
    static KETL_type *Aggregate(const char *name, const std::vector<MemberSpec> &members, int kind = ev_struct,
                                int alignment = 32) {
        KETL_type *t = KETL_PR_NewType(name, kind, 0);
        t->params = (KETL_param *)ketlHunkAlloc(sizeof(KETL_param) * (members.empty() ? 1 : members.size()));
        t->num_parms = (int)members.size();
        int size = 0;
        for (size_t m = 0; m < members.size(); m++) {
            KETL_param &p = t->params[m];
            p.type = members[m].type;
            p.paramname = members[m].name;
            p.ofs = members[m].ofs;
            p.bitofs = members[m].bitofs;
            p.arraysize = members[m].arraysize;
            int words = p.type->size * (p.arraysize > 0 ? p.arraysize : 1);
            if (p.type->bits) words = (p.bitofs + p.type->bits * (p.arraysize > 0 ? p.arraysize : 1) + 31) / 32;
            if (p.ofs + words > size) size = p.ofs + words;
        }
        t->size = size;
        t->flags = (uint16_t)((t->flags & ~TYPEFL_ALIGN_MASK) | (alignment << TYPEFL_ALIGN_SHIFT));
        return t;
    }

    // An operand of a definition carrying the reference a lookup gives.
    static KETL_ref RefOf(KETL_def *def, KETL_type *cast = nullptr) {
        KETL_ref r;
        KETL_DefToRef(&r, KETL_MakeSRefForce(def, 0, cast ? cast : def->type));
        return r;
    }

    // A whole array as the value parser hands it on: a decayed pointer.
    static KETL_ref ArrayRef(KETL_def *array) {
        KETL_ref r;
        KETL_PR_BuildRef(&r, REF_DECAY, KETL_MakeSRefForce(array, 0, array->type), nullsref,
                         KETL_PR_PointerType(array->type), 0, 0);
        r.arraysize = array->arraysize;
        return r;
    }

    static bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }
};

}  // namespace ketltest
