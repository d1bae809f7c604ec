// Pooled constants: numeric, vector and string immediates shared by every
// use of the same value, address immediates relocated by the writer, and
// the compile-time evaluation of initialised constants.
#include <cmath>
#include <cstdio>

#include "codegen.h"

namespace {

// A new immediate with its value words directly behind the record, appended
// to the program chain so that the writer lays it out like a global. `extra`
// bytes more are kept behind the words (a translatable string's name).
KETL_def *NewImmediate(KETL_type *type, int words, size_t extra = 0) {
    size_t bytes = sizeof(KETL_def) + sizeof(uint32_t) * (size_t)words + extra;
    KETL_def *d = (KETL_def *)ketlHunkAllocDef(bytes);
    d->type = type;
    d->name = "IMMEDIATE";
    d->constant = 1;
    d->symbolheader = d;
    d->symbolsize = words;
    d->symboldata = (uint32_t *)(d + 1);
    pr.def_tail->next = d;
    pr.def_tail = d;
    return d;
}

// Finds or makes the pooled constant of these value words, keyed by their
// exclusive or. The kind is not compared: 0.0f and 0 share one definition,
// typed by its first user; the operand carries the type asked for.
KETL_sref PooledConst(KETL_type *type, const uint32_t *value, int words) {
    uint32_t key = 0;
    for (int i = 0; i < words; i++) key ^= value[i];
    for (KETL_def *d = (KETL_def *)Hash_GetKey(&floatconstdefstable, key); d;
         d = (KETL_def *)Hash_GetNextKey(&floatconstdefstable, key, d)) {
        if (d->type->size != words) continue;
        if (words == 1 ? d->symboldata[0] != value[0] : memcmp(d->symboldata, value, sizeof(uint32_t) * (size_t)words) != 0)
            continue;
        d->refcount++;
        return KETL_sref{d, 0, type};
    }
    KETL_def *d = NewImmediate(type, words);
    memcpy(d->symboldata, value, sizeof(uint32_t) * (size_t)words);
    d->flags = DEFF_INITIALISED | (words == 1 ? DEFF_USED : 0);
    Hash_AddKey(&floatconstdefstable, key, d, (HashBucket *)ketlHunkAlloc(sizeof(HashBucket)));
    d->refcount = 1;
    return KETL_sref{d, 0, type};
}

uint32_t FloatBits(float f) {
    uint32_t u;
    memcpy(&u, &f, sizeof(u));
    return u;
}

float BitsFloat(uint32_t u) {
    float f;
    memcpy(&f, &u, sizeof(f));
    return f;
}

double WordsDouble(const uint32_t *w) {
    double d;
    memcpy(&d, w, sizeof(d));
    return d;
}

uint64_t WordsU64(const uint32_t *w) {
    return (uint64_t)w[0] | ((uint64_t)w[1] << 32);
}

// A floating value truncated toward zero into 64 bits, saturating (NaN 0).
int64_t TruncToInt64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775807.0) return INT64_MAX;
    if (v <= -9223372036854775808.0) return INT64_MIN;
    return (int64_t)v;
}

// Accessor, bool and bitfield types are evaluated as their base type.
KETL_type *BaseOf(KETL_type *type) {
    while (type && (type->type == ev_boolean || type->type == ev_accessor || type->type == ev_bitfield) &&
           type->parentclass)
        type = type->parentclass;
    return type;
}

}  // namespace

KETL_sref KETL_Make32bitConst(KETL_type *type, uint32_t bits) {
    return PooledConst(type, &bits, 1);
}

KETL_sref KETL_Make64bitConst(KETL_type *type, uint32_t low, uint32_t high) {
    uint32_t words[2] = {low, high};
    return PooledConst(type, words, 2);
}

KETL_sref KETL_MakeFloatConst(float value) {
    return KETL_Make32bitConst(type_float, FloatBits(value));
}

// An integer constant; a value beyond 32 signed bits keeps its low 32 bits.
KETL_sref KETL_MakeIntConst(int64_t value) {
    if (value < INT32_MIN || value > INT32_MAX)
        KETL_PR_ParseWarning(WARN_OVERFLOW, "Constant int operand %llu will be truncated to %i",
                             (unsigned long long)value, (int)(int32_t)(uint32_t)value);
    return KETL_Make32bitConst(type_integer, (uint32_t)value);
}

// An unsigned constant; a value beyond 32 bits keeps its low 32 bits.
KETL_sref KETL_MakeUIntConst(uint64_t value) {
    if (value >> 32)
        KETL_PR_ParseWarning(WARN_OVERFLOW, "Constant int operand %llu will be truncated to %i",
                             (unsigned long long)value, (int)(int32_t)(uint32_t)value);
    return KETL_Make32bitConst(type_uint, (uint32_t)value);
}

KETL_sref KETL_MakeInt64Const(int64_t value) {
    return KETL_Make64bitConst(type_int64, (uint32_t)value, (uint32_t)((uint64_t)value >> 32));
}

KETL_sref KETL_MakeUInt64Const(uint64_t value) {
    return KETL_Make64bitConst(type_uint64, (uint32_t)value, (uint32_t)(value >> 32));
}

KETL_sref KETL_MakeDoubleConst(double value) {
    uint32_t w[2];
    memcpy(w, &value, sizeof(w));
    return KETL_Make64bitConst(type_double, w[0], w[1]);
}

KETL_sref KETL_MakeVectorConst(float x, float y, float z) {
    uint32_t w[3] = {FloatBits(x), FloatBits(y), FloatBits(z)};
    return PooledConst(type_vector, w, 3);
}

KETL_sref KETL_MakeStringConst(const char *text) {
    return KETL_MakeStringConstInternal(text, strlen(text) + 1, false);
}

KETL_sref KETL_MakeStringConstLength(const char *text, size_t length) {
    return KETL_MakeStringConstInternal(text, length, false);
}

KETL_sref KETL_MakeTranslateStringConst(const char *text) {
    return KETL_MakeStringConstInternal(text, strlen(text) + 1, true);
}

// A string immediate. Texts without inner NUL bytes are pooled by their
// exact text (plain and translatable ones apart); a text holding NUL bytes
// (length counts the terminator) gets a new definition each time.
KETL_sref KETL_MakeStringConstInternal(const char *text, size_t length, bool translate) {
    HashTable *pool = translate ? &stringconstdefstable_trans : &stringconstdefstable;
    bool pooled = length == strlen(text) + 1;
    if (pooled) {
        if (KETL_def *d = (KETL_def *)Hash_Get(pool, text)) {
            d->refcount++;
            return KETL_sref{d, 0, type_string};
        }
    }

    KETL_def *d;
    if (translate) {
        char name[32];
        snprintf(name, sizeof(name), "dotranslate_%i", ++dotranslate_count);
        d = NewImmediate(type_string, 1, strlen(name) + 1);
        char *stored = (char *)(d->symboldata + 1);
        memcpy(stored, name, strlen(name) + 1);
        d->name = stored;
        d->constant = 0;
        d->flags = DEFF_TRANSLATABLE | DEFF_KEPT | DEFF_USED;
    } else {
        d = NewImmediate(type_string, 1);
    }
    d->flags |= DEFF_INITIALISED;
    d->filen = s_filen;
    d->line = pr_source_line;
    if (pooled) {
        d->symboldata[0] = (uint32_t)KETL_CopyString(text);
        Hash_Add(pool, strings + d->symboldata[0], d, (HashBucket *)ketlHunkAlloc(sizeof(HashBucket)));
    } else {
        d->symboldata[0] = (uint32_t)KETL_CopyStringLength(text, length);
    }
    d->refcount = 1;
    return KETL_sref{d, 0, type_string};
}

// An address immediate: the word (or, for a pointer, byte) offset into a
// definition, which the writer adds the definition's final offset to. The
// plain address of a definition is made once.
KETL_sref KETL_MakeGAddress(KETL_type *type, KETL_def *def, int ofs, int bitofs) {
    if (def->temp) KETL_PR_ParseWarning(ERR_INTERNAL, "generating reloc of temp");
    int words = ofs + (bitofs >> 5);
    int bits = bitofs & 31;
    if (bits & 7) KETL_PR_ParseWarning(ERR_INTERNAL, "pointer has too fine granularity");
    uint32_t value = type->type == ev_pointer ? (uint32_t)words * 4 + (uint32_t)(bits / 8) : (uint32_t)words;

    KETL_def *gaddress = KETL_DefExtra(def).gaddress;
    if (!value && gaddress && gaddress->type->type == type->type) {
        gaddress->refcount++;
        return KETL_sref{gaddress, 0, type};
    }
    KETL_def *d = NewImmediate(type, 1);
    KETL_DefExtraFor(d).reloc = def;
    d->symboldata[0] = value;
    if (!words && !bits) KETL_DefExtraFor(def).gaddress = d;
    d->refcount = 1;
    return KETL_sref{d, 0, type};
}

// Whether the operand is a constant 0 of float, pointer, integer or uint type.
bool KETL_SRef_IsNull(KETL_sref sref) {
    if (!sref.cast) return false;
    int kind = sref.cast->type;
    if (kind != ev_float && kind != ev_pointer && kind != ev_integer && kind != ev_uint) return false;
    const uint32_t *v = KETL_SRef_EvalConst(sref);
    return v && !v[0];
}

// The text of a string constant, or null.
const char *KETL_SRef_EvalStringConst(KETL_sref sref) {
    if (!sref.cast || sref.cast->type != ev_string) return nullptr;
    const uint32_t *v = KETL_SRef_EvalConst(sref);
    if (!v || v[0] >= (uint32_t)strofs) return nullptr;
    return strings + v[0];
}

// An integral constant's value; floating kinds are truncated toward zero.
int64_t KETL_Eval_Int(const uint32_t *value, KETL_type *type) {
    if (!value) {
        KETL_PR_ParseWarning(ERR_NOTCONSTANT, "Not an initialised constant");
        return 0;
    }
    type = BaseOf(type);
    switch (type ? type->type : ev_void) {
    case ev_float:
        return TruncToInt64(BitsFloat(value[0]));
    case ev_integer:
        return (int32_t)value[0];
    case ev_uint:
        return value[0];
    case ev_int64:
    case ev_uint64:
        return (int64_t)WordsU64(value);
    case ev_double:
        return TruncToInt64(WordsDouble(value));
    default:
        KETL_PR_ParseWarning(ERR_NOTCONSTANT, "Unable to evaluate to numeric constant");
        return 0;
    }
}

// A numeric constant's value as a float.
float KETL_Eval_Float(const uint32_t *value, KETL_type *type) {
    if (!value) {
        KETL_PR_ParseWarning(ERR_NOTCONSTANT, "Not an initialised constant");
        return 0;
    }
    type = BaseOf(type);
    switch (type ? type->type : ev_void) {
    case ev_float:
        return BitsFloat(value[0]);
    case ev_integer:
        return (float)(int32_t)value[0];
    case ev_uint:
        return (float)value[0];
    case ev_int64:
        return (float)(int64_t)WordsU64(value);
    case ev_uint64:
        return (float)WordsU64(value);
    case ev_double:
        return (float)WordsDouble(value);
    default:
        KETL_PR_ParseWarning(ERR_NOTCONSTANT, "Unable to evaluate to numeric constant");
        return 0;
    }
}

// The compile-time truth of a constant's value words (false for none).
bool KETL_Eval_Truth(const uint32_t *value, KETL_type *type) {
    if (!value || !type) return false;
    while ((type->type == ev_accessor || type->type == ev_bitfield) && type->parentclass) type = type->parentclass;
    switch (type->type) {
    case ev_string:
        if (flag_ifstring) return value[0] < (uint32_t)strofs && strings[value[0]];
        return value[0] != 0;
    case ev_float:
        return BitsFloat(value[0]) != 0;
    case ev_double:
        return WordsDouble(value) != 0;
    case ev_vector:
        if (flag_ifvector)
            return BitsFloat(value[0]) != 0 || BitsFloat(value[1]) != 0 || BitsFloat(value[2]) != 0;
        return BitsFloat(value[0]) != 0;
    case ev_entity:
    case ev_field:
    case ev_function:
    case ev_pointer:
    case ev_integer:
    case ev_uint:
    case ev_boolean:
        return value[0] != 0;
    case ev_int64:
    case ev_uint64:
        return value[0] || value[1];
    case ev_struct:
    case ev_union:
        KETL_PR_ParseWarning(WARN_CONDITIONALTYPE, "conditional type mismatch: %s", basictypenames[type->type]);
        break;
    default:
        break;
    }
    for (int i = 0; i < type->size; i++)
        if (value[i]) return true;
    return false;
}

// A float constant used where an integer is wanted, truncated toward zero;
// NaN and values out of range give the most negative integer, as every
// truncation of constant folding does.
int KETL_PR_RoundFloatConst(float value) {
    double t = std::trunc((double)value);
    int r = !(t >= -2147483648.0 && t < 2147483648.0) ? INT32_MIN : (int)t;
    if ((float)r != value)
        KETL_PR_ParseWarning(WARN_OVERFLOW, "Constant float operand %f will be truncated to %i", (double)value, r);
    return r;
}

// The length of a constant string as a float constant; declines for text
// beyond ASCII and for lengths above 16777216 (not exact in a float).
bool KETL_Intrinsic_strlen(KETL_sref *out, const uint32_t *value) {
    if (!value || value[0] >= (uint32_t)strofs) return false;
    const unsigned char *text = (const unsigned char *)strings + value[0];
    size_t length = 0;
    for (; text[length]; length++)
        if (text[length] > 127 || length >= 16777216) return false;
    *out = KETL_MakeFloatConst((float)length);
    return true;
}
