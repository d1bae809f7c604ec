// The texts of values: floats that read back as the same float, strings
// quoted so that they read back as the same bytes, constants of every kind
// in expression and declaration form.
#include <cmath>
#include <cstring>

#include "decomp.h"

namespace {

// Copies the bit pattern without converting the number: the word 0x3F800000 becomes 1.0, not
// 1065353216.0. The memcpy also avoids reading an integer through a float pointer, which the
// aliasing rules forbid.
float AsFloat(uint32_t w) {
    float f;
    memcpy(&f, &w, sizeof(f));
    return f;
}

// Plain decimal with as few digits as read back to the same float.
std::string Decimal(float value) {
    char buf[128];
    // Tries ever longer fractions and stops at the first that strtof reads back as an equal value.
    // For 0.1f the first try, "0.100000", already matches and is later trimmed to "0.1". A NaN
    // never compares equal, so it runs through to 60 digits.
    for (int digits = 6; digits <= 60; digits++) {
        snprintf(buf, sizeof(buf), "%.*f", digits, (double)value);
        if (strtof(buf, nullptr) == value) break;
    }
    std::string s = buf;
    // Only text with a decimal point is trimmed; "inf" and "nan" have none and pass through as
    // they are. 2.0 goes from "2.000000" to "2." and then to "2".
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    if (s == "-0") s = "0";
    return s;
}

// Exponent bits all clear with a non-zero fraction; both zeros are excluded. Small integers stored
// in a float word look like this, for example the word 5.
bool IsDenormal(uint32_t bits) {
    return (bits & 0x7F800000u) == 0 && (bits & 0x007FFFFFu) != 0;
}

// Exponent bits all set, which covers infinities and NaNs of either sign.
bool IsSpecial(uint32_t bits) {
    return (bits & 0x7F800000u) == 0x7F800000u;
}

}  // namespace

std::string FloatToString(float value) {
    return Decimal(value);
}

std::string DecompileStringLiteral(const char *text) {
    std::string out = "\"";
    // Reading bytes as unsigned keeps those from 128 up positive, so they match no case and are
    // copied unchanged. The walk ends at the first zero byte.
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        switch (*p) {
        case 7: out += "\\a"; break;
        case 8: out += "\\b"; break;
        case 9: out += "\\t"; break;
        case 10: out += "\\n"; break;
        case 11: out += "\\v"; break;
        case 12: out += "\\f"; break;
        case 13: out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default: out += (char)*p; break;
        }
    }
    return out + "\"";
}

std::string DecompileString(int offset) {
    const KETL_Decompiler &d = ketl_decomp;
    if (offset < 0 || offset >= d.strofs) return "Invalid String";
    std::string out = "\"";
    for (const char *p = d.destrings.c_str() + offset; *p; p++) {
        if (*p == '\n')
            out += "\\n";
        else if (*p == '"')
            out += "\\\"";
        else if (*p == '\\')
            out += "\\\\";
        else
            out += *p;
    }
    return out + "\"";
}

// A vector reads three words from value, so the caller must supply that many; the other kinds read
// at most one.
std::string DecompileValueString(int kind, const uint32_t *value) {
    char buf[256];
    switch (kind) {
    case ev_void:
        return "void";
    case ev_string:
        return DecompileString((int)value[0]);
    case ev_float: {
        if (IsDenormal(value[0]) || IsSpecial(value[0])) {
            snprintf(buf, sizeof(buf), "/*%di*/", (int)value[0]);
            return buf + DecompileString((int)value[0]);
        }
        return Decimal(AsFloat(value[0]));
    }
    case ev_vector:
        return "'" + Decimal(AsFloat(value[0])) + " " + Decimal(AsFloat(value[1])) + " " + Decimal(AsFloat(value[2])) +
               "'";
    case ev_entity:
        snprintf(buf, sizeof(buf), "(entity)%ii", (int)value[0]);
        return buf;
    case ev_field:
        return DecompileGetFieldNameIdxByFinalOffset2(value[0]);
    case ev_function: {
        int f = DecompileFunctionValue(value[0]);
        if (f > 0) {
            snprintf(buf, sizeof(buf), "(/*func 0x%x*/", value[0]);
            return buf + ketl_decomp.defunctions[f].name + ")";
        }
        snprintf(buf, sizeof(buf), "((void())0x%xi)", value[0]);
        return buf;
    }
    case ev_pointer:
        snprintf(buf, sizeof(buf), "(__variant*)0x%xi", value[0]);
        return buf;
    case ev_integer:
        snprintf(buf, sizeof(buf), "%ii", (int)value[0]);
        return buf;
    default:
        snprintf(buf, sizeof(buf), "bad type %i", kind);
        return buf;
    }
}

// A constant word in an expression, written as the kind it is read as.
std::string DecompileConstantText(int kind, uint32_t ofs, const char *function) {
    const KETL_Decompiler &d = ketl_decomp;
    uint32_t v = DecompileWord(ofs);
    char buf[256];
    switch (kind) {
    case ev_string:
        // An offset equal to strofs passes this test and becomes an empty literal below. Anything
        // beyond it, or negative, prints a message and falls back to the float reading of the
        // word.
        if ((int)v < 0 || (int)v > d.strofs) {
            printf("Hey! That's not a string! error in %s\n", function);
            snprintf(buf, sizeof(buf), "%f", (double)AsFloat(v));
            return buf;
        }
        return DecompileStringLiteral((int)v < d.strofs ? d.destrings.c_str() + v : "");
    case ev_vector:
        return "'" + Decimal(DecompileFloat(ofs)) + " " + Decimal(DecompileFloat(ofs + 1)) + " " +
               Decimal(DecompileFloat(ofs + 2)) + "'";
    case ev_entity:
        if (!v) return "((entity)__NULL__)";
        snprintf(buf, sizeof(buf), "(entity)%i", (int)v);
        return buf;
    case ev_field: {
        if (!v) return "((.void)__NULL__)";
        return DecompileGetFieldNameIdxByFinalOffset2(v);
    }
    case ev_function: {
        if (!v) return "__NULL__/*func*/";
        int f = DecompileFunctionValue(v);
        if (f > 0) return ketl_decomp.defunctions[f].name + "/*immediate*/";
        snprintf(buf, sizeof(buf), "((__variant(...))%i)", (int)v);
        return buf;
    }
    case ev_pointer:
        snprintf(buf, sizeof(buf), "(__variant*)0x%xi", v);
        return buf;
    case ev_integer:
    case ev_uint:
        snprintf(buf, sizeof(buf), "%ii", (int)v);
        return buf;
    case ev_void:
    case ev_float:
    case -1:
    default:
        // Zero and words with exponent bits set come here, so 0x3FC00000 is written 1.5. What
        // remains, denormals and negative zero, is written as an integer cast that keeps the exact
        // bits: 5 becomes ((float)(__variant)5i).
        if (v == 0 || (v & 0x7F800000u)) {
            // Infinities and NaNs have no plain decimal spelling, so they also take the integer
            // cast.
            if (IsSpecial(v)) {
                snprintf(buf, sizeof(buf), "((float)(__variant)%ii)", (int)v);
                return buf;
            }
            return Decimal(AsFloat(v));
        }
        snprintf(buf, sizeof(buf), "((float)(__variant)%ii)", (int)v);
        return buf;
    }
}
