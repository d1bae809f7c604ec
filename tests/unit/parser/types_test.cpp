// The type parser: type words, named and field types, pointers, QuakeC and
// Reacc parameter lists and accessor types.
#include <gtest/gtest.h>

#include <string>

#include "declfixture.h"

namespace {

using ketltest::DeclTest;
using ketltest::LexEnv;

// Feeds short texts to the type parser and checks the type returned, the token it stops at and the
// messages. Type reads a whole type and List reads a parameter list from just after its opening
// parenthesis; the assertions then look at rest for the next token and at last for the outcome, so
// they must run before the next parse. Global flags and keyword switches select the dialect and
// have to be set before the text they apply to. Some results come back through globals as well,
// such as pr_parm_names and type_inlinefunction.
class TypeParserTest : public DeclTest {
protected:
    void SetUp() override {
        DeclTest::SetUp();
        // The C words that are off by default.
        keyword_long = keyword_short = keyword_char = keyword_signed = keyword_double = keyword_register = 1;
    }

    // The parameter list after "(" as a function type returning void.
    KETL_type *List(const std::string &text, int newtype = 0) {
        // Stays null when the parse is abandoned before it returns, so a failed list never yields
        // an indeterminate pointer.
        KETL_type *type = nullptr;
        char *buffer = Text(text);
        // The lexer is started inside Run too, so messages from reading the buffer are captured
        // along with those of the parser.
        last = Run([&] {
            LexEnv::Start(buffer);
            type = KETL_PR_ParseFunctionType(newtype, type_void);
        });
        // Copied at once, because the next parse overwrites pr_token.
        rest = pr_token;
        return type;
    }
};

TEST_F(TypeParserTest, TypeWordsGiveTheirType) {
    struct Case {
        const char *text;
        KETL_type **type;
        const char *warning;   // a message part, or ""
    } cases[] = {
        {"unsigned short x", &type_uint16, ""},
        {"short unsigned x", &type_uint16, ""},
        {"short int x", &type_sint16, ""},
        {"long long x", &type_int64, ""},
        {"unsigned long long int x", &type_uint64, ""},
        {"long long int x", &type_int64, ""},
        {"long x", &type_int64, ""},
        {"long int x", &type_integer, ""},
        {"double x", &type_double, ""},
        {"long double x", &type_double, "long doubles are not supported, using double"},
        {"unsigned float x", &type_float, "ignoring unsupported unsigned keyword, type will be signed"},
        {"char x", &type_sint8, ""},
        {"unsigned char x", &type_uint8, ""},
        {"signed x", &type_integer, ""},
        {"unsigned x", &type_uint, ""},
        {"register x", &type_integer, ""},
        {"int x", &type_integer, ""},
        {"integer x", &type_integer, ""},
        {"_Bool x", &type_bint, ""},
        {"const float x", &type_float, "ignoring unsupported const keyword"},
    };
    for (const Case &c : cases) {
        // Pointers are compared: a type word has to give the built-in record itself, not an equal
        // copy. The x after each type shows that the parser consumed all the type words and
        // nothing more.
        EXPECT_EQ(Type(c.text), *c.type) << c.text << last.err;
        EXPECT_EQ(rest, "x") << c.text;
        if (*c.warning)
            EXPECT_NE(last.err.find(c.warning), std::string::npos) << c.text << last.err;
        else
            EXPECT_EQ(last.err, "") << c.text;
    }
}

TEST_F(TypeParserTest, WordsFollowTheirSwitches) {
    // The flag makes a plain long an integer. It is cleared again before the keyword switch is
    // tried, so that "__long" below gives the 64-bit type.
    flag_ILP32 = 1;
    EXPECT_EQ(Type("long x"), type_integer);
    flag_ILP32 = 0;
    keyword_long = 0;
    EXPECT_EQ(Type("long x", 0, 1), nullptr);   // a name like any other now
    EXPECT_EQ(rest, "long");
    EXPECT_EQ(Type("__long x"), type_int64);    // the prefixed word always counts
    // With the int keyword off, _Bool becomes the float-based boolean instead of the type_bint
    // expected in the table above.
    keyword_int = 0;
    EXPECT_EQ(Type("_Bool x"), type_bfloat);
}

TEST_F(TypeParserTest, NoTypeIsAnErrorUnlessSilent) {
    // The third argument selects the silent mode: null comes back, no message is given and the
    // token stays current, so a caller can try to read it as something else.
    EXPECT_EQ(Type("nothing x", 0, 1), nullptr);
    EXPECT_EQ(rest, "nothing");
    EXPECT_EQ(last.err, "");
    EXPECT_EQ(Type("(", 0, 1), nullptr);
    EXPECT_EQ(rest, "(");

    Type("nothing x");
    EXPECT_TRUE(last.parseerror);
    EXPECT_EQ(last.err, "test.qc:1: error: \"nothing\" is not a type\n");
    // "const" turns the silent mode off.
    Type("const nothing", 0, 1);
    EXPECT_TRUE(last.parseerror);
    EXPECT_NE(last.err.find("\"nothing\" is not a type"), std::string::npos) << last.err;
}

TEST_F(TypeParserTest, FieldTypes) {
    KETL_type *f = Type(".float x");
    ASSERT_NE(f, nullptr) << last.err;
    EXPECT_EQ(f->type, ev_field);
    EXPECT_STREQ(f->name, ".float");
    EXPECT_EQ(f->aux_type, type_float);
    EXPECT_EQ(Type(".float x"), f);                 // interned
    // Interning means the parser and KETL_PR_FieldType share one record for the same field type,
    // which is what makes pointer comparison valid here.
    EXPECT_EQ(KETL_PR_FieldType(type_float), f);
    // The second argument asks for a new record. It differs by address, yet typecmp returns 0
    // because the structure is the same.
    KETL_type *fresh = Type(".float x", 1);
    EXPECT_NE(fresh, f);
    EXPECT_EQ(typecmp(fresh, f), 0);

    KETL_type *v = Type(".vector x");
    EXPECT_EQ(v->size, 3);

    KETL_type *pointer = Type(".*float x");
    // The dot binds outermost: this is a field holding a pointer to float, not a pointer to a
    // field.
    EXPECT_EQ(pointer->aux_type->type, ev_pointer);

    // Each dot adds a field level, so "..float" is a field of a field of float. Three dots arrive
    // as the single token "..." and still have to unfold into three levels.
    for (int levels : {2, 3}) {
        KETL_type *t = Type(std::string(levels, '.') + "float x");
        ASSERT_NE(t, nullptr) << last.err;
        for (int i = 0; i < levels; i++) {
            EXPECT_EQ(t->type, ev_field) << levels;
            EXPECT_STREQ(t->name, "FIELD_TYPE");
            t = t->aux_type;
        }
        EXPECT_EQ(t, type_float);
        EXPECT_EQ(rest, "x");
    }

    // With no type after it, "..." must remain whole as the current token, since a parameter list
    // uses the same token for variable arguments.
    EXPECT_EQ(Type("...(", 0, 1), nullptr);
    EXPECT_EQ(rest, "...");
    Type("...(");
    EXPECT_EQ(last.err, "test.qc:1: error: \"...\" is not a type\n");
    Type(". 5");
    EXPECT_EQ(last.err, "test.qc:1: error: Expected type\n\n");
}

TEST_F(TypeParserTest, StarsMakePointersUnlessLeftToTheCaller) {
    KETL_type *p = Type("float * * x");
    // Each star wraps the type read so far, so two stars give a pointer to a pointer to float.
    ASSERT_EQ(p->type, ev_pointer);
    EXPECT_EQ(p->aux_type->type, ev_pointer);
    EXPECT_EQ(p->aux_type->aux_type, type_float);
    // The last argument leaves stars to the caller: the base type is returned and "*" is still the
    // current token.
    EXPECT_EQ(Type("float * x", 0, 0, 1), type_float);
    EXPECT_EQ(rest, "*");
    KETL_type *c = Type("float * const x");
    EXPECT_EQ(c->type, ev_pointer);
    EXPECT_NE(last.err.find("ignoring unsupported const keyword"), std::string::npos);
}

TEST_F(TypeParserTest, QuakeCParameterListAfterTheType) {
    flag_qcfuncs = 1;
    KETL_type *f = Type("void(float a, vector b) x");
    ASSERT_NE(f, nullptr) << last.err;
    // Tells the caller that the parameter list was already consumed as part of the type. The plain
    // float further down has to clear it again.
    EXPECT_EQ(type_inlinefunction, 1);
    EXPECT_EQ(f->type, ev_function);
    EXPECT_EQ(f->aux_type, type_void);
    ASSERT_EQ(f->num_parms, 2);
    EXPECT_EQ(f->params[0].type, type_float);
    EXPECT_EQ(f->params[1].type, type_vector);
    EXPECT_STREQ(f->params[1].paramname, "b");
    EXPECT_STREQ(pr_parm_names[0], "a");
    EXPECT_STREQ(pr_parm_names[1], "b");
    EXPECT_EQ(f->flags & TYPEFL_VARARGS, 0);
    // The nesting depth has to return to 0, or the next list would be taken for an inner one and
    // would not record its parameter names.
    EXPECT_EQ(recursivefunctiontype, 0);

    // Unnamed parameters give the interned type, named ones a fresh one.
    EXPECT_EQ(Type("float(float) x"), Type("float(float) x"));
    EXPECT_NE(Type("float(float q) x"), Type("float(float q) x"));

    EXPECT_EQ(Type("float x"), type_float);
    EXPECT_EQ(type_inlinefunction, 0);

    // Without QuakeC function syntax the list is left to the declarator.
    flag_qcfuncs = 0;
    EXPECT_EQ(Type("void(float a) x"), type_void);
    EXPECT_EQ(rest, "(");
}

TEST_F(TypeParserTest, EmptyAndVoidLists) {
    flag_qcfuncs = 0;
    KETL_type *c = List(")");
    EXPECT_EQ(c->num_parms, 0);
    EXPECT_TRUE(c->flags & TYPEFL_VARARGS);   // C: unspecified arguments
    flag_qcfuncs = 1;
    KETL_type *qc = List(")");
    EXPECT_EQ(qc->num_parms, 0);
    EXPECT_FALSE(qc->flags & TYPEFL_VARARGS);
    for (int q : {0, 1}) {
        flag_qcfuncs = q;
        // An explicit void means no arguments in both dialects, unlike the empty list, whose
        // meaning depends on flag_qcfuncs.
        KETL_type *v = List("void) x");
        EXPECT_EQ(v->num_parms, 0) << q;
        EXPECT_FALSE(v->flags & TYPEFL_VARARGS) << q;
        EXPECT_EQ(rest, "x");
    }
}

TEST_F(TypeParserTest, VariableArguments) {
    KETL_type *f = List("float a, ...) x");
    ASSERT_NE(f, nullptr) << last.err;
    // The ellipsis sets a flag and is not counted as a parameter.
    EXPECT_EQ(f->num_parms, 1);
    EXPECT_TRUE(f->flags & TYPEFL_VARARGS);
    EXPECT_FALSE(f->flags & TYPEFL_VARGS_COUNT);
    EXPECT_EQ(pr_parm_argcount_name, nullptr);

    // A name after the ellipsis is kept apart from the parameter names, in pr_parm_argcount_name,
    // and raises a second flag.
    KETL_type *n = List("float a, ... count) x");
    EXPECT_TRUE(n->flags & TYPEFL_VARGS_COUNT);
    ASSERT_NE(pr_parm_argcount_name, nullptr);
    EXPECT_STREQ(pr_parm_argcount_name, "count");
    EXPECT_EQ(rest, "x");

    // "..." before a type is the field syntax, not variable arguments.
    KETL_type *field = List("...float deep) x");
    ASSERT_EQ(field->num_parms, 1);
    EXPECT_EQ(field->params[0].type->type, ev_field);
    EXPECT_EQ(field->params[0].type->aux_type->aux_type->aux_type, type_float);
    EXPECT_FALSE(field->flags & TYPEFL_VARARGS);

    flag_qcfuncs = 0;
    flag_assume_double = 1;
    // The double flag needs both conditions: flag_assume_double on and QuakeC function syntax off.
    // The next list changes only the second and loses the flag.
    EXPECT_TRUE(List("float a, ...)")->flags & TYPEFL_VARGS_DOUBLE);
    flag_qcfuncs = 1;
    EXPECT_FALSE(List("float a, ...)")->flags & TYPEFL_VARGS_DOUBLE);
    flag_assume_double = 0;
}

TEST_F(TypeParserTest, ParameterModesAndForms) {
    keyword_inout = 1;
    KETL_type *f = List("optional float a, inout float b, out float c, in float d, float &e, float f[]) x");
    ASSERT_NE(f, nullptr) << last.err;
    EXPECT_EQ(last.err, "");
    ASSERT_EQ(f->num_parms, 6);
    EXPECT_EQ(f->params[0].flags & 1, 1);
    // The out member holds 1 for inout, 2 for out and 0 for in. A "&" parameter is recorded like
    // inout, and an array parameter becomes a pointer to its element type.
    EXPECT_EQ(f->params[1].out, 1);
    EXPECT_EQ(f->params[2].out, 2);
    EXPECT_EQ(f->params[3].out, 0);
    EXPECT_EQ(f->params[4].out, 1);
    EXPECT_EQ(f->params[5].type->type, ev_pointer);
    EXPECT_EQ(f->params[5].type->aux_type, type_float);

    // A function-pointer parameter (C syntax: under QuakeC's the type parser
    // would take the "(" as its own list); an inner list leaves the outer names.
    flag_qcfuncs = 0;
    KETL_type *p = List("float a, void (*cb)(float inner)) x");
    ASSERT_NE(p, nullptr) << last.err;
    ASSERT_EQ(p->num_parms, 2);
    EXPECT_EQ(p->params[1].type->type, ev_function);
    EXPECT_EQ(p->params[1].type->params[0].type, type_float);
    EXPECT_STREQ(pr_parm_names[1], "cb");
    // The inner list's first parameter would belong in slot 0 as well, so this fails if a nested
    // list writes the outer names.
    EXPECT_STREQ(pr_parm_names[0], "a");
}

TEST_F(TypeParserTest, ListsThatAreNoParameterLists) {
    flag_qcfuncs = 0;
    KETL_type *kr = List("a) x");   // a C parameter written without a type
    ASSERT_NE(kr, nullptr) << last.err;
    ASSERT_EQ(kr->num_parms, 1);
    // A bare name in first position is taken as an integer parameter of that name.
    EXPECT_EQ(kr->params[0].type, type_integer);
    EXPECT_STREQ(kr->params[0].paramname, "a");
    List("a, b) x");                 // only the first may go without
    EXPECT_EQ(last.err, "test.qc:1: error: \"b\" is not a type\n");

    // The text of a parenthesised declarator such as "(*fp)": null without consuming the star lets
    // the caller read it as one.
    EXPECT_EQ(List("*fp)(float)"), nullptr);
    EXPECT_EQ(rest, "*");
    flag_qcfuncs = 1;
    // Under QuakeC syntax untyped names are no list either, and List gets null. Type, which has
    // already taken the parenthesis as a function type, turns the same case into an error.
    EXPECT_EQ(List("a, b) x"), nullptr);
    EXPECT_EQ(recursivefunctiontype, 0);
    Type("void(a) x");
    EXPECT_EQ(last.err, "test.qc:1: error: expected function arg list\n");
    // A list after an error still counts as outermost: it names its parameters.
    List("float (");
    EXPECT_TRUE(last.parseerror);
    EXPECT_EQ(recursivefunctiontype, 0);
    List("float late) x");
    EXPECT_STREQ(pr_parm_names[0], "late");
}

TEST_F(TypeParserTest, TooManyParameters) {
    std::string list;
    // Builds p0 to p135, exactly the limit of 136. The last entry gets no comma, so the string can
    // be closed with ")" or extended by one more parameter.
    for (int i = 0; i < 136; i++) list += "float p" + std::to_string(i) + (i < 135 ? ", " : "");
    KETL_type *full = List(list + ") x");
    ASSERT_NE(full, nullptr) << last.err;
    EXPECT_EQ(full->num_parms, 136);
    EXPECT_STREQ(pr_parm_names[135], "p135");
    // The 137th parameter is the first one refused.
    List(list + ", float more) x");
    EXPECT_TRUE(last.parseerror);
    EXPECT_EQ(last.err, "test.qc:1: error: Too many parameters. Sorry. (limit is 136)\n\n");
}

TEST_F(TypeParserTest, ReaccTypesAndParameterLists) {
    flag_acc = 1;
    EXPECT_EQ(Type("REAL x"), type_float);
    EXPECT_EQ(Type("object x"), type_entity);
    EXPECT_EQ(Type("pfunc x"), type_function);

    KETL_type *f = nullptr;
    char *buffer = Text("a : real; vect; arg; b : vector; ...) x");
    // List calls the other parser function, so its steps are repeated here for the Reacc one.
    last = Run([&] {
        LexEnv::Start(buffer);
        f = KETL_PR_ParseFunctionTypeReacc(0, type_float);
    });
    ASSERT_NE(f, nullptr) << last.err;
    // Entries are separated by semicolons and may be a name with a type after the colon or a type
    // word alone. The four counted are a, vect, arg and b; the ellipsis only sets the flag.
    ASSERT_EQ(f->num_parms, 4);
    EXPECT_EQ(f->params[0].type->type, ev_float);   // read as a fresh record
    EXPECT_EQ(f->params[1].type->type, ev_vector);
    EXPECT_STREQ(f->params[1].type->name, "Vector");
    EXPECT_EQ(f->params[2].type->type, ev_variant);
    EXPECT_STREQ(pr_parm_names[3], "b");
    EXPECT_TRUE(f->flags & TYPEFL_VARARGS);
    EXPECT_EQ(pr_token, std::string("x"));
    EXPECT_EQ(recursivefunctiontype, 0);
}

// Adds nothing of its own; it gives the accessor tests the same set-up under a separate name.
class AccessorTest : public TypeParserTest {};

TEST_F(AccessorTest, MembersNameTheirFunctions) {
    KETL_type *acc = Type("accessor counter : float { get float = getcount, set float = setcount; "
                          "get float item [float] = getitem }; x");
    ASSERT_NE(acc, nullptr) << last.err;
    EXPECT_EQ(acc->type, ev_accessor);
    EXPECT_EQ(typecmp(acc->parentclass, type_float), 0);   // the base is read as a fresh record
    EXPECT_EQ(KETL_TypeForName("counter"), acc);
    EXPECT_EQ(rest, ";");

    // New entries go to the head of the list, so item, written last, comes first.
    AccessorEntry *item = acc->accessors;
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->name, "item");
    EXPECT_EQ(item->indextype, type_float);
    EXPECT_STREQ(item->getter.sym->name, "getitem");
    KETL_type *itemtype = item->getter.sym->type;
    // An indexed getter takes the accessor value and then the index, hence two parameters with
    // "index" second.
    ASSERT_EQ(itemtype->num_parms, 2);
    EXPECT_STREQ(itemtype->params[1].paramname, "index");

    AccessorEntry *plain = item->next;
    ASSERT_NE(plain, nullptr);
    // The unnamed get and set share one entry with an empty name, which is what allows the two to
    // be written separately.
    EXPECT_STREQ(plain->name, "");
    EXPECT_STREQ(plain->getter.sym->name, "getcount");
    EXPECT_STREQ(plain->setter.sym->name, "setcount");
    KETL_type *set = plain->setter.sym->type;
    EXPECT_EQ(set->aux_type, type_void);
    // A setter returns void and takes the accessor first and the new value second.
    ASSERT_EQ(set->num_parms, 2);
    EXPECT_EQ(set->params[0].type, acc);
    EXPECT_STREQ(set->params[1].paramname, "value");
    EXPECT_EQ(plain->getter.sym->type->aux_type, type_float);
    EXPECT_TRUE(plain->getter.sym->constant);
}

TEST_F(AccessorTest, ObjectModes) {
    KETL_type *acc = Type("accessor a : float { get &float byref = g1, get *float byptr = g2 } x");
    ASSERT_NE(acc, nullptr) << last.err;
    // The entry written second is at the head, so byptr is read before byref.
    AccessorEntry *byptr = acc->accessors, *byref = byptr->next;
    // Mode 1, from "*", passes the object as a pointer; mode 2, from "&", passes it as a parameter
    // with out set to 1.
    EXPECT_EQ(byptr->gettermode, 1);
    EXPECT_EQ(byptr->getter.sym->type->params[0].type->type, ev_pointer);
    EXPECT_EQ(byref->gettermode, 2);
    EXPECT_EQ(byref->getter.sym->type->params[0].out, 1);
}

TEST_F(AccessorTest, Errors) {
    // A struct that really exists, so case "a" fails because of the kind of its base and not
    // because of an unknown name.
    KETL_type *st = KETL_PR_NewType("st", ev_struct, 1);
    st->size = 2;
    struct Case {
        const char *text;
        const char *err;
        bool fatal;
    } cases[] = {
        {"accessor float : float", "test.qc:1: error: Type float cannot be redefined as an accessor\n", false},
        {"accessor a : st", "test.qc:1: error: Accessor a cannot be based upon st\n", false},
        {"accessor b;", "test.qc:1: error: Accessor b cannot be based upon ??\n", false},
        {"accessor c : float { get float = g1, get float = g2 }", "c::get_ already declared", true},
        {"accessor d : float { get nosuchtype = g1 }", "test.qc:1: error: Invalid type: nosuchtype\n", false},
        {"accessor e : float { get float [nosuchtype] = g1 }", "test.qc:1: error: Invalid type: nosuchtype\n", false},
    };
    for (const Case &c : cases) {
        Type(c.text);
        // A repeated getter ends the run as fatal while the others are parse errors, so each case
        // names the flag it must raise.
        EXPECT_EQ(c.fatal ? last.fatal : last.parseerror, true) << c.text;
        EXPECT_NE(last.err.find(c.err), std::string::npos) << c.text << "\n" << last.err;
    }
    // This declaration stays registered without members, and the next one is compared with its
    // float base. Repeating the name is therefore an error only because the base differs.
    Type("accessor f : float;");
    EXPECT_EQ(last.err, "");
    Type("accessor f : vector;");
    EXPECT_EQ(last.err, "test.qc:1: error: Accessor f basic type mismatch (vector, expected float)\n");
}

TEST_F(AccessorTest, ClassMemberShadowingAParentsMember) {
    KETL_type *parent = KETL_PR_NewType("base", ev_entity, 1);
    parent->parentclass = type_entity;
    // Serves only to build an entry called health, which is then hung on the parent class as if
    // declared there.
    Type("accessor pacc : float { get float health = g0 } x");
    AccessorEntry *inherited = KETL_TypeForName("pacc")->accessors;
    parent->accessors = inherited;
    KETL_type *child = KETL_PR_NewType("child", ev_entity, 1);
    child->parentclass = parent;

    char *buffer = Text("float health = g1 x");
    last = Run([&] {
        LexEnv::Start(buffer);
        // The member parser is called directly on the child, with text that begins at the type and
        // has no get or set word; the function ends up as the getter.
        KETL_PR_ParseAccessorMember(child, 0, 0);
    });
    // Shadowing is only a warning: the child still receives its own entry, whose getter is g1 and
    // not the inherited g0.
    EXPECT_EQ(last.err, "test.qc:1: warning K207: child::health shadows parent base\n") << last.err;
    ASSERT_NE(child->accessors, nullptr);
    EXPECT_STREQ(child->accessors->getter.sym->name, "g1");
}

TEST_F(AccessorTest, BodiesAreSkippedWhileCollectingPrototypes) {
    autoprototype = 1;
    KETL_type *acc = Type("accessor a : float { get float = { return 1; }, set float = [1] { x; } } x");
    // Reset before the assertion, because a failing ASSERT_NE returns from the test and would
    // leave the mode on.
    autoprototype = 0;
    ASSERT_NE(acc, nullptr) << last.err;
    // Reaching x shows that both bodies were skipped up to their closing braces, including the one
    // with a state prefix. Their functions exist under generated names but are not marked as
    // initialised.
    EXPECT_EQ(rest, "x");
    EXPECT_STREQ(acc->accessors->getter.sym->name, "a::get_");
    EXPECT_STREQ(acc->accessors->setter.sym->name, "a::set_");
    EXPECT_FALSE(acc->accessors->getter.sym->flags & DEFF_INITIALISED);
}

}  // namespace
