// Intrinsics at compile time: calls of a few maths and string functions on
// constants replaced by their value, the folds an inline builtin allows,
// and the argument checks of well-known engine builtins (printf-style
// formats, view properties, event type lists, stat types, deprecated
// cvars), which only warn.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "codegen.h"

namespace {

// A view property: its number and the kinds of up to three values.
struct ViewProperty {
    const char *name;
    int number;
    // Unused slots hold ev_void, which KETL_VerifyArgs_ViewProperty compares like the other kinds,
    // so a value beyond those the property takes is reported too.
    int types[3];
};

#define VP1(n, v, a) {n, v, {a, ev_void, ev_void}}
#define VP2(n, v, a, b) {n, v, {a, b, ev_void}}
#define VP3(n, v, a, b, c) {n, v, {a, b, c}}
// The numbers have gaps (21 is followed by 23, 36 by 200), so a row is found by searching for its
// number and not by indexing.
const ViewProperty argtypes[] = {
    VP1("VF_MIN", 1, ev_vector),
    VP1("VF_MIN_X", 2, ev_float),
    VP1("VF_MIN_Y", 3, ev_float),
    VP1("VF_SIZE", 4, ev_vector),
    VP1("VF_SIZE_X", 5, ev_float),
    VP1("VF_SIZE_Y", 6, ev_float),
    VP2("VF_VIEWPORT", 7, ev_vector, ev_vector),
    VP1("VF_FOV", 8, ev_vector),
    VP1("VF_FOVX", 9, ev_float),
    VP1("VF_FOVY", 10, ev_float),
    VP1("VF_ORIGIN", 11, ev_vector),
    VP1("VF_ORIGIN_X", 12, ev_float),
    VP1("VF_ORIGIN_Y", 13, ev_float),
    VP1("VF_ORIGIN_Z", 14, ev_float),
    VP1("VF_ANGLES", 15, ev_vector),
    VP1("VF_ANGLES_X", 16, ev_float),
    VP1("VF_ANGLES_Y", 17, ev_float),
    VP1("VF_ANGLES_Z", 18, ev_float),
    VP1("VF_DRAWWORLD", 19, ev_float),
    VP1("VF_ENGINESBAR", 20, ev_float),
    VP1("VF_DRAWCROSSHAIR", 21, ev_float),
    VP1("VF_MINDIST", 23, ev_float),
    VP1("VF_MAXDIST", 24, ev_float),
    VP1("VF_CL_VIEWANGLES_V", 33, ev_vector),
    VP1("VF_CL_VIEWANGLES_X", 34, ev_float),
    VP1("VF_CL_VIEWANGLES_Y", 35, ev_float),
    VP1("VF_CL_VIEWANGLES_Z", 36, ev_float),
    VP1("VF_PERSPECTIVE", 200, ev_float),
    VP2("VF_ACTIVESEAT", 202, ev_float, ev_float),
    VP1("VF_AFOV", 203, ev_float),
    VP1("VF_VIEWENTITY", 206, ev_float),
    VP1("VF_RT_SOURCECOLOUR", 209, ev_string),
    VP3("VF_RT_DEPTH", 210, ev_string, ev_float, ev_vector),
    VP3("VF_RT_RIPPLE", 211, ev_string, ev_float, ev_vector),
    VP3("VF_RT_DESTCOLOUR0", 212, ev_string, ev_float, ev_vector),
    VP3("VF_RT_DESTCOLOUR1", 213, ev_string, ev_float, ev_vector),
    VP3("VF_RT_DESTCOLOUR2", 214, ev_string, ev_float, ev_vector),
    VP3("VF_RT_DESTCOLOUR3", 215, ev_string, ev_float, ev_vector),
    VP3("VF_RT_DESTCOLOUR4", 216, ev_string, ev_float, ev_vector),
    VP3("VF_RT_DESTCOLOUR5", 217, ev_string, ev_float, ev_vector),
    VP3("VF_RT_DESTCOLOUR6", 218, ev_string, ev_float, ev_vector),
    VP3("VF_RT_DESTCOLOUR7", 219, ev_string, ev_float, ev_vector),
    VP1("VF_ENVMAP", 220, ev_string),
    VP2("VF_USERDATA", 221, ev_pointer, ev_uint),
    VP1("VF_SKYROOM_CAMERA", 222, ev_vector),
    VP1("VF_PROJECTIONOFFSET", 224, ev_vector),
    VP2("VF_VRBASEORIENTATION", 225, ev_vector, ev_vector),
    VP1("VF_DP_MAINVIEW", 400, ev_float),
};
#undef VP1
#undef VP2
#undef VP3
// Adding or removing a row means changing this count as well, or the build stops here.
static_assert(sizeof(argtypes) / sizeof(argtypes[0]) == 48, "48 view properties");

// Coloured parts of messages.
#define MAGENTA(t) KETL_Colour(COL_MAGENTA), (t), KETL_Colour(COL_NONE)
// Like MAGENTA, this expands to three arguments (colour, text, colour reset), so a format must
// give "%s%s%s" for each use.
#define CYAN(t) KETL_Colour(COL_TYPE), (t), KETL_Colour(COL_NONE)

// Copies the bits of a value word instead of converting its number; memcpy avoids reading a
// uint32_t through a float pointer, which the aliasing rules forbid.
float WordFloat(const uint32_t *w) {
    float f;
    memcpy(&f, w, sizeof(f));
    return f;
}

// A float truncated toward zero into 32 bits; NaN and values out of range
// give the most negative integer, as the folding of operations does.
int32_t TruncInt32(float value) {
    double t = std::trunc((double)value);
    // Both bounds are exact in double. The upper test is strict because 2147483648 itself does not
    // fit, and NaN fails both comparisons. So -3.7 gives -3, while 3e9 gives INT32_MIN.
    return t >= -2147483648.0 && t < 2147483648.0 ? (int32_t)t : INT32_MIN;
}

int64_t TruncInt64(float value) {
    double t = std::trunc((double)value);
    // The same scheme with the bounds at 2^63, which a double also holds exactly; the range test
    // has to come before the cast, since casting a value out of range is undefined.
    return t >= -9223372036854775808.0 && t < 9223372036854775808.0 ? (int64_t)t : INT64_MIN;
}

// The value words of a plain reference to a constant, or null.
const uint32_t *PlainConstant(const KETL_ref &ref) {
    // A reference of another kind is turned down before its base is evaluated, so callers can take
    // null as "not known at compile time".
    if (ref.kind != REF_PLAIN) return nullptr;
    return KETL_SRef_EvalConst(ref.base);
}

// The text a constant's value word names in the string table, or null.
const char *ConstantText(const uint32_t *v) {
    // The word is an unsigned offset into strings, so one test against strofs covers both ends. A
    // null v passes through as null, which lets callers nest this around an evaluation that may
    // fail.
    return v && v[0] < (uint32_t)strofs ? strings + v[0] : nullptr;
}

// The kind an argument is judged by: a bool by its base type.
int ArgKind(KETL_type *type) {
    // Just one step is taken to the parent, and a bool without a parent stays ev_boolean. A null
    // type is judged as ev_void.
    if (type && type->type == ev_boolean && type->parentclass) type = type->parentclass;
    return type ? type->type : ev_void;
}

// A type's name for messages.
struct TypeText {
    // The buffer belongs to the object, so the text stays valid for as long as the object is in
    // scope, through the warning calls that use it.
    char text[256];
    explicit TypeText(KETL_type *type) { TypeName(type, text, sizeof(text)); }
};

// An index outside the list yields type_void instead of reading past args, so a conversion without
// an argument is reported as having got void.
KETL_type *ArgType(KETL_ref *args, int count, int i) {
    return i >= 0 && i < count ? args[i].cast : type_void;
}

// ---------------------------------------------------------------------------
// The format check
// ---------------------------------------------------------------------------

#define KETL_MAX_CONVERSIONTEXT 128

// The hint of the note after a mismatched conversion, by the argument's kind.
const char *FormatHint(int kind) {
    // The hints contain percent signs, so they must be printed through "%s" and not be used as a
    // format themselves.
    switch (kind) {
    case ev_string:
        return "use %s or %S for strings";
    case ev_float:
        return "use %g or %f or %hx for floats";
    case ev_vector:
        return "use %v for vectors";
    case ev_entity:
        return "use %i for entities";
    case ev_pointer:
        return "use %p for pointer types";
    case ev_integer:
    case ev_bitfield:
        return "use %i or %lx for 32bit ints";
    case ev_uint:
        return "use %lu or or %lx for 32bit ints";
    case ev_int64:
        return "use %qi or %lqx for 64bit ints";
    case ev_uint64:
        return "use %lqu or or %lqx for 64bit ints";
    case ev_double:
        return "use %qg or %qf or %hqx for doubles";
    default:
        return "cast to something else";
    }
}

// The argument a "*" width or precision takes: "*N$" names it, else the
// next one. False when the format is invalid (digits without "$").
bool StarArgument(const char *&s, int &argidx, int *arg) {
    // On entry s stands on the "*"; on success it is left after the star or after the "$". An
    // unnumbered star advances the counter shared with the conversions, so in "%*d" the star takes
    // args[1] and the "d" takes args[2].
    s++;   // the "*"
    if (KETL_IsDigit((unsigned char)*s)) {
        char *end;
        long n = strtol(s, &end, 10);
        if (*end != '$') return false;
        *arg = (int)n;
        s = end + 1;
        return true;
    }
    *arg = argidx++;
    return true;
}

// A missing argument warns just like one of the wrong kind. The number printed is arg + 1 because
// messages count from 1, with the format itself as argument 1.
void CheckStarFloat(const char *name, KETL_ref *args, int count, int arg, const char *what) {
    if (arg < count && ArgKind(args[arg].cast) == ev_float) return;
    KETL_PR_ParseWarning(WARN_FORMATSTRING, "%s: %s modifier requires float at arg %i", name, what, arg + 1);
}

// What a conversion requires of its argument.
struct Requirement {
    const char *name;      // the required type in messages
    bool intwarning;       // the "__int64" and "int" rows warn twice
    // Set together with intwarning and equal to name in those rows; the first of the two warnings
    // prints it without colour.
    const char *intname;
};

// Whether an argument of the kind satisfies the conversion.
bool Satisfies(char letter, bool floatclass, bool q, int kind, Requirement *req) {
    static const char numeric[] = "cdefgiopuxEFGIPX";
    // strchr also finds the terminating null, so a letter of 0 would count as numeric; the caller
    // has to reject it beforehand, as KETL_VerifyArgs_Format does.
    bool isnumeric = strchr(numeric, letter) != nullptr;
    *req = Requirement{"", false, ""};
    // A variant passes whatever the conversion is, which is why casting an argument to variant
    // silences the check.
    if (kind == ev_variant) return true;
    // The float class is decided before the pointer letters are looked at, so "%hp" asks for a
    // float. Plain "%d" is of the float class too: it wants a float, "%qd" a double, "%ld" an int
    // and "%lqd" an __int64.
    if (isnumeric && floatclass) {
        req->name = q ? "double" : "float";
        return kind == (q ? ev_double : ev_float);
    }
    if (letter == 'p' || letter == 'P') {
        req->name = q ? "some kind of double-size pointer! oh noes!" : "pointer";
        return !q && kind == ev_pointer;
    }
    if (isnumeric) {
        req->intwarning = true;
        if (q) {
            req->name = req->intname = "__int64";
            return kind == ev_int64 || kind == ev_uint64;
        }
        req->name = req->intname = "int";
        // An entity is accepted by "i" alone, and without "q"; "%lx" on an entity warns.
        return kind == ev_integer || kind == ev_uint || (letter == 'i' && kind == ev_entity);
    }
    if (letter == 's' || letter == 'S') {
        req->name = "string";
        return kind == ev_string;
    }
    // v or V
    req->name = floatclass ? "vector" : "intvector";
    // With "l" the class is not float and the requirement reads "intvector"; a variant, let
    // through above, is then the one kind that passes.
    return floatclass && kind == ev_vector;
}

}  // namespace

// The format of sprintf against its arguments (warning 58).
void KETL_VerifyArgs_Format(const char *name, KETL_ref *args, int count) {
    // A warning action of zero skips the whole walk, so the format is not parsed when its messages
    // are switched off.
    if (count < 1 || !ketlwarningaction[WARN_FORMATSTRING]) return;
    const char *format = ConstantText(KETL_SRef_EvalConst(args[0].base));
    if (!format) return;

    // argidx is the next argument an unnumbered star or conversion takes; maxarg is one past the
    // highest argument a conversion has used. Both start at 1 because args[0] is the format.
    int argidx = 1, maxarg = 1;
    for (const char *s = format; *s;) {
        if (*s != '%') {
            s++;
            continue;
        }
        // "%%" prints a percent sign and takes no argument, so argidx must not move.
        if (s[1] == '%') {
            s += 2;
            continue;
        }
        const char *start = s++;
        int position = -1;
        bool haswidth = false;
        if (KETL_IsDigit((unsigned char)*s)) {
            char *end;
            // Digits right after the "%" can mean three things. "%2$d" names args[2]; "%5d" has a
            // width of 5; in "%0*d" the number is 0, so s stays put and the flag loop below
            // consumes the zero before the star is seen.
            long n = strtol(s, &end, 10);
            if (n == 0) {
                // A zero is the zero flag, never a position.
            } else if (*end == '$') {
                position = (int)n;
                s = end + 1;
            } else {
                haswidth = true;   // a field width; no flags follow
                s = end;
            }
        }
        bool invalid = false;
        // Flags and width are read here when the digits above were a position or absent: in
        // "%2$5d" the 5 is still to be skipped at this point.
        if (!haswidth) {
            while (*s && strchr(" #+-0", *s)) s++;
            if (*s == '*') {
                int arg;
                if (!StarArgument(s, argidx, &arg))
                    invalid = true;
                else
                    CheckStarFloat(name, args, count, arg, "width");
            } else {
                while (KETL_IsDigit((unsigned char)*s)) s++;
            }
        }
        // A precision needs a star or at least one digit after the dot, so "%.2f" is accepted and
        // "%.f" is invalid.
        if (!invalid && *s == '.') {
            s++;
            if (*s == '*') {
                int arg;
                if (!StarArgument(s, argidx, &arg))
                    invalid = true;
                else
                    CheckStarFloat(name, args, count, arg, "precision");
            } else if (KETL_IsDigit((unsigned char)*s)) {
                while (KETL_IsDigit((unsigned char)*s)) s++;
            } else {
                invalid = true;
            }
        }
        // Of several "h", "l" or "L" the last one decides the class, while "q" is recorded
        // separately, so "%lqi" and "%qli" mean the same.
        int lengthclass = -1;   // -1 by the letter, 0 int, 1 float
        bool q = false;
        // The test of *s must come before strchr, which would match the terminating null and carry
        // the loop past the end of the text.
        while (!invalid && *s && strchr("hlLqjzt", *s)) {
            char m = *s++;
            if (m == 'h')
                lengthclass = 1;
            else if (m == 'l' || m == 'L')
                lengthclass = 0;
            else if (m == 'q')
                q = true;
            else
                KETL_PR_ParseWarning(WARN_FORMATSTRING, "%s: length modifier %s%c%s is a placeholder", name,
                                     KETL_Colour(COL_TYPE), m, KETL_Colour(COL_NONE));
        }
        char letter = invalid ? 0 : *s;
        // Covers both a failure above and a format that ends in the middle of a conversion. The
        // check stops here, so later conversions and surplus arguments are not examined. The
        // message quotes the rest of the format from this "%".
        if (!letter || !strchr("cdefgiopuxEFGIPXsSvV", letter)) {
            KETL_PR_ParseWarning(WARN_FORMATSTRING, "%s: invalid format string: %s%s%s", name, MAGENTA(start));
            return;
        }
        // Without a length modifier the letter decides: "i", "I", "p" and "P" are of the int
        // class, and the other accepted letters, "d" and "x" among them, of the float class.
        bool floatclass = lengthclass < 0 ? !strchr("iIpP", letter) : lengthclass == 1;
        // A named position leaves argidx alone, so numbered and unnumbered conversions count
        // independently; maxarg is what records the numbered ones.
        int arg = position >= 0 ? position : argidx++;
        if (arg + 1 > maxarg) maxarg = arg + 1;
        s++;

        // The conversion's text for the messages, cut to its buffer.
        char conversion[KETL_MAX_CONVERSIONTEXT];
        // s already stands after the letter, so the length includes it. A longer text is cut to
        // 127 characters to leave room for the terminator.
        size_t length = (size_t)(s - start);
        if (length >= sizeof(conversion)) length = sizeof(conversion) - 1;
        memcpy(conversion, start, length);
        conversion[length] = 0;

        KETL_type *type = ArgType(args, count, arg);
        int kind = ArgKind(type);
        Requirement req;
        if (Satisfies(letter, floatclass, q, kind, &req)) continue;
        TypeText got(type);
        // The int rows give this extra warning first and then the common one below, so a
        // mismatched "%i" produces two warnings and a note.
        if (req.intwarning)
            KETL_PR_ParseWarning(WARN_FORMATSTRING, "%s: %s%s%s requires %s at arg %i (got %s%s%s)", name,
                                 MAGENTA(conversion), req.intname, arg + 1, CYAN(got.text));
        KETL_PR_ParseWarning(WARN_FORMATSTRING, "%s: %s%s%s requires %s%s%s at arg %i (got %s%s%s)", name,
                             MAGENTA(conversion), CYAN(req.name), arg + 1, CYAN(got.text));
        KETL_PR_Note(WARN_FORMATSTRING, s_filen, pr_source_line, "%s", FormatHint(kind));
    }
    // The larger counter tells how far the arguments were used. For a format "%d" followed by two
    // values, both counters end at 2 and count is 3, so the type of args[2] is named as surplus.
    if ((maxarg > argidx ? maxarg : argidx) < count) {
        TypeText surplus(ArgType(args, count, argidx));
        KETL_PR_ParseWarning(WARN_FORMATSTRING, "%s: surplus trailing %s%s%s argument(s) for format %s\"%s\"%s", name,
                             CYAN(surplus.text), MAGENTA(format));
    }
}

// cvar() of the two console sizes that no longer say what they did.
void KETL_VerifyArgs_cvar(const char *name, KETL_ref *arg) {
    // The cast has to be a string, so an argument cast to variant leaves here, as the message
    // below promises.
    if (arg->kind != REF_PLAIN || !arg->cast || arg->cast->type != ev_string) return;
    const char *cvar = ConstantText(KETL_SRef_EvalConst(arg->base));
    if (!cvar || (strcmp(cvar, "vid_conwidth") && strcmp(cvar, "vid_conheight"))) return;
    KETL_PR_ParseWarning(WARN_BUILTINARGS,
                         "%s: cvar(\"%s\") is deprecated and is likely to give some hacky value to work around old API "
                         "usage which does not necessarily reflect the actual cvar value. Use "
                         "getviewprop(VF_SCREENVSIZE) for the screen's virtual use, or use ftos+cvar_string to read the "
                         "actual value of the cvar, or cast to variant to mute this warning.",
                         name, cvar);
}

// A stat's type code against the field it reports.
void KETL_VerifyArgs_MatchingFieldType(const char *name, KETL_ref *typecode, KETL_ref *field) {
    const uint32_t *v = PlainConstant(*typecode);
    if (!v || !field->cast || field->cast->type != ev_field) return;
    int64_t code;
    // The value word is read by the constant's own type: a float code of 1.0 becomes 1, an
    // unsigned word is not sign-extended, and a constant of another type is left unchecked.
    switch (typecode->cast ? typecode->cast->type : ev_void) {
    case ev_integer:
        code = (int32_t)v[0];
        break;
    case ev_uint:
        code = v[0];
        break;
    case ev_float:
        code = TruncInt64(WordFloat(v));
        break;
    default:
        return;
    }
    KETL_type *value = field->cast->aux_type;
    int kind = value ? value->type : ev_void;
    // Agreement is tested before the range, so a code above 12 that equals the field's kind passes
    // silently.
    if (code == kind || kind == ev_variant) return;
    // This range test also guards the index into basictypenames below.
    if (code < 0 || code > 12) {
        KETL_PR_ParseWarning(WARN_BUILTINARGS, "%s: indicated type %i is not a basic type", name, (int)code);
        return;
    }
    TypeText fieldtype(value);
    KETL_PR_ParseWarning(WARN_BUILTINARGS, "%s: indicated type ev_%s does not match passed field type .%s", name,
                         basictypenames[code], fieldtype.text);
}

// setviewprop and setproperty: the values against the property's kinds.
void KETL_VerifyArgs_ViewProperty(const char *name, KETL_ref *args, int count) {
    if (count < 1 || !ketlwarningaction[WARN_BUILTINARGS]) return;
    const uint32_t *v = KETL_SRef_EvalConst(args[0].base);
    if (!v) return;
    // The number comes from the word's float value, truncated, so 8.0 finds the row of VF_FOV.
    int number = TruncInt32(WordFloat(v));
    const ViewProperty *row = nullptr;
    for (const ViewProperty &p : argtypes) {
        if (p.number == number) {
            row = &p;
            break;
        }
    }
    if (!row) {
        KETL_PR_ParseWarning(WARN_BUILTINARGS, "%s: unknown argument %i", name, number);
        return;
    }
    // Indexed by the position of the failing value; each X or Y stands for a value before it that
    // matched.
    static const char *const forms[3] = {"%s(%s, ...): expected %s, got %s", "%s(%s, X, ...): expected %s, got %s",
                                         "%s(%s, X, Y, ...): expected %s, got %s"};
    // Just the values actually passed are compared, so leaving one out is not reported. For
    // VF_FOVX a second value meets ev_void and warns. The first mismatch ends the check.
    for (int i = 0; i < 3 && i + 1 < count; i++) {
        KETL_type *type = args[i + 1].cast;
        if (ArgKind(type) == row->types[i]) continue;
        TypeText got(type);
        KETL_PR_ParseWarning(WARN_BUILTINARGS, forms[i], name, row->name, basictypenames[row->types[i]], got.text);
        return;
    }
}

// sendevent: one letter of the type list per argument from the third.
void KETL_VerifyArgs_EventTypes(const char *name, KETL_ref *args, int count) {
    if (count < 2) return;
    const char *list = ConstantText(PlainConstant(args[1]));
    if (!list || !args[1].cast || args[1].cast->type != ev_string) return;
    // The first letter describes args[2], the second args[3] and so on.
    int arg = 2;
    bool ranout = false;
    // The step lives in the loop header so that the "continue" for an unknown letter still moves
    // past its argument and keeps later letters aligned.
    for (const char *l = list; *l; l++, arg++) {
        if (arg >= count) {
            KETL_PR_ParseWarning(WARN_BUILTINARGS, "%s: arg type list longer than args", name);
            ranout = true;
            break;
        }
        KETL_type *want;
        switch (*l) {
        case 'e':
            want = type_entity;
            break;
        case 'f':
            want = type_float;
            break;
        case 'i':
            want = type_integer;
            break;
        case 's':
            want = type_string;
            break;
        case 'u':
            want = type_uint;
            break;
        case 'v':
            want = type_vector;
            break;
        case 'I':
            want = type_int64;
            break;
        case 'U':
            want = type_uint64;
            break;
        case 'F':
            want = type_double;
            break;
        default:
            KETL_PR_ParseWarning(WARN_BUILTINARGS, "%s: '%s%c%s' is not a recognised arg type", name,
                                 KETL_Colour(COL_MAGENTA), *l, KETL_Colour(COL_NONE));
            continue;
        }
        // A nonzero result of typecmp_lax means the types differ; an argument without a type
        // counts as a mismatch without being compared.
        if (!args[arg].cast || typecmp_lax(args[arg].cast, want)) {
            TypeText got(args[arg].cast);
            KETL_PR_ParseWarning(WARN_BUILTINARGS, "%s: '%s%c%s' specified, but was passed %s%s%s", name,
                                 KETL_Colour(COL_MAGENTA), *l, KETL_Colour(COL_NONE), CYAN(got.text));
        }
    }
    // After a complete pass arg is two plus the number of letters, so a list of seven letters
    // gives 9 and warns.
    if ((ranout ? count : arg) > 8)
        KETL_PR_ParseWarning(WARN_BUILTINARGS, "%s: cannot pass more than 8 args to a builtin.", name);
}

void KETL_CheckBuiltinArgs(const char *name, KETL_ref *args, int count) {
    // The checked builtins begin "sp", "se", "cv", "cl" or "ad".
    if (!name) return;
    // The second character is read only when the first is not the terminator, so an empty name is
    // handled.
    char c = name[0], d = c ? name[1] : 0;
    // A cheap filter on two letters ahead of the string comparisons. A new checked builtin with
    // another beginning must be added here too, or its branch below is not reached.
    if (!((c == 's' && (d == 'p' || d == 'e')) || (c == 'c' && (d == 'v' || d == 'l')) || (c == 'a' && d == 'd')))
        return;
    if (!strcmp(name, "sprintf"))
        KETL_VerifyArgs_Format(name, args, count);
    else if (!strcmp(name, "cvar") && count == 1)
        KETL_VerifyArgs_cvar(name, &args[0]);
    else if ((!strcmp(name, "clientstat") || !strcmp(name, "addstat")) && count == 3)
        KETL_VerifyArgs_MatchingFieldType(name, &args[1], &args[2]);
    else if (!strcmp(name, "setviewprop") || !strcmp(name, "setproperty"))
        KETL_VerifyArgs_ViewProperty(name, args, count);
    else if (!strcmp(name, "sendevent"))
        KETL_VerifyArgs_EventTypes(name, args, count);
}

// Call-site folding: every argument a plain reference to a constant.
KETL_sref KETL_FoldIntrinsicCall(const char *name, KETL_ref *args, int count) {
    // nullsref tells the caller that nothing was folded. The limit of two also keeps the loop
    // below inside v.
    if (!name || count < 1 || count > 2) return nullsref;
    const uint32_t *v[2] = {};
    for (int i = 0; i < count; i++)
        if (!(v[i] = PlainConstant(args[i]))) return nullsref;

    if (count == 1) {
        // The empty name needs its own test because strchr would match its terminator. A new fold
        // with another first letter must extend this string, or it is turned away here.
        if (!name[0] || !strchr("fcsl", name[0])) return nullsref;   // no folded builtin begins otherwise
        // For stof and strlen the word is a string offset, so those two use v[0] itself and not x.
        float x = WordFloat(v[0]);
        if (!strcmp(name, "floor")) return KETL_MakeFloatConst(std::floor(x));
        if (!strcmp(name, "ceil")) return KETL_MakeFloatConst(std::ceil(x));
        if (!strcmp(name, "sin")) return KETL_MakeFloatConst((float)std::sin((double)x));
        if (!strcmp(name, "cos")) return KETL_MakeFloatConst((float)std::cos((double)x));
        if (!strcmp(name, "log")) return KETL_MakeFloatConst((float)std::log((double)x));
        if (!strcmp(name, "sqrt")) return KETL_MakeFloatConst(std::sqrt(x));
        if (!strcmp(name, "stof")) {
            // strtod reads the longest leading number, so "12abc" folds to 12 and text without a
            // number to 0. An offset outside the string table leaves the call unfolded.
            const char *text = ConstantText(v[0]);
            return text ? KETL_MakeFloatConst((float)strtod(text, nullptr)) : nullsref;
        }
        if (!strcmp(name, "strlen")) {
            KETL_sref length;
            return KETL_Intrinsic_strlen(&length, v[0]) ? length : nullsref;
        }
        return nullsref;
    }

    if (!name[0] || !strchr("pmb", name[0])) return nullsref;   // no folded builtin begins otherwise
    for (int i = 0; i < 2; i++)
        if (!args[i].cast || args[i].cast->type != ev_float) return nullsref;
    float a = WordFloat(v[0]), b = WordFloat(v[1]);
    if (!strcmp(name, "pow")) return KETL_MakeFloatConst((float)std::pow((double)a, (double)b));
    // Both operands are truncated first, so mod(7.9, 3.2) is 7 mod 3 = 1. The result takes the
    // sign of the dividend, -7 and 3 giving -1, and a divisor that truncates to 0 gives NaN.
    if (!strcmp(name, "mod")) return KETL_MakeFloatConst(std::fmod((float)TruncInt32(a), (float)TruncInt32(b)));
    // A comparison with NaN is false, so when either operand is NaN both min and max give b.
    if (!strcmp(name, "min")) return KETL_MakeFloatConst(b > a ? a : b);
    if (!strcmp(name, "max")) return KETL_MakeFloatConst(a > b ? a : b);
    if (!strcmp(name, "bitshift")) {
        int32_t value = TruncInt32(a);
        int32_t shifted;
        // The sign of b picks the direction, and the count is masked to 0..31: bitshift(1, 4) is
        // 16, bitshift(-16, -2) is -4 and a shift by 33 acts as one by 1. The left shift goes
        // through unsigned so that a negative value or an overflow stays defined.
        if (b < 0)
            shifted = value >> (TruncInt32(-b) & 31);
        else
            shifted = (int32_t)((uint32_t)value << (TruncInt32(b) & 31));
        // The result goes back to float, so one needing more than 24 significant bits is rounded:
        // 16777217 becomes 16777216.
        return KETL_MakeFloatConst((float)shifted);
    }
    return nullsref;
}

// The folds of an inline builtin on constant operands.
KETL_sref KETL_FoldInlineBuiltin(const char *name, KETL_sref *args, int count) {
    // The operands are already srefs, so unlike KETL_FoldIntrinsicCall there is no reference kind
    // to test, just whether each evaluates to a constant.
    if (!name || count < 1 || count > 2) return nullsref;
    const uint32_t *v[2] = {};
    for (int i = 0; i < count; i++)
        if (!(v[i] = KETL_SRef_EvalConst(args[i]))) return nullsref;
    float x = WordFloat(v[0]);
    if (count == 2) {
        if (!strcmp(name, "pow")) return KETL_MakeFloatConst((float)std::pow((double)x, (double)WordFloat(v[1])));
        return nullsref;
    }
    if (!strcmp(name, "sin")) return KETL_MakeFloatConst((float)std::sin((double)x));
    if (!strcmp(name, "cos")) return KETL_MakeFloatConst((float)std::cos((double)x));
    if (!strcmp(name, "log")) return KETL_MakeFloatConst((float)std::log((double)x));
    if (!strcmp(name, "log10")) return KETL_MakeFloatConst((float)std::log10((double)x));
    if (!strcmp(name, "floor")) return KETL_MakeFloatConst(std::floor(x));
    if (!strcmp(name, "ceil")) return KETL_MakeFloatConst(std::ceil(x));
    if (!strcmp(name, "sqrt")) return KETL_MakeFloatConst(std::sqrt(x));
    if (!strcmp(name, "fabs")) return KETL_MakeFloatConst(std::fabs(x));
    // Adds half away from zero and truncates, so 2.5 gives 3 and -2.5 gives -3, where std::rint in
    // its default mode would give 2 and -2. Values outside 32 bits become INT32_MIN.
    if (!strcmp(name, "rint")) return KETL_MakeFloatConst((float)TruncInt32(x > 0 ? x + 0.5f : x - 0.5f));
    if (!strcmp(name, "ftoi")) return KETL_MakeIntConst(TruncInt64(x));
    // The operand's word holds an integer here, so it is converted by value from v and x, its bits
    // read as a float, is not used.
    if (!strcmp(name, "itof")) return KETL_MakeFloatConst((float)(int32_t)v[0][0]);
    return nullsref;
}
