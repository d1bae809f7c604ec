// The output string table, with optional sharing of string tails.
#include "ketl.h"

#include <cstring>

// Stores a string in the output table (or finds a stored string ending in it) and returns its offset.
int KETL_CopyString(const char *text) {
    if (!text)
        return 0;
    if (!*text)
        return flag_nullemptystr ? 0 : 1;

    int len = (int)std::strlen(text);
    bool share = opt_noduplicatestrings || !std::strcmp(text, "IMMEDIATE");
    if (share) {
        unsigned char last = (unsigned char)text[len - 1];
        for (stringtab_t *t = stringtablist[last]; t; t = t->prev) {
            if (t->len >= len && !std::memcmp(t->ofs + t->len - len, text, (size_t)len)) {
                optres_noduplicatestrings += len;
                return (int)(t->ofs + t->len - len - strings);
            }
        }
    }

    if (strofs + len + 1 > MAX_STRINGS)
        KETL_Error(96, "KETL_CopyString: -max_strings %i limit exceeded\n", MAX_STRINGS);

    if (share) {
        // Indexed only once the string is sure to be stored.
        unsigned char last = (unsigned char)text[len - 1];
        stringtab_t *t = (stringtab_t *)ketlHunkAlloc(sizeof(stringtab_t));
        t->prev = stringtablist[last];
        t->ofs = strings + strofs;
        t->len = len;
        stringtablist[last] = t;
    }

    int ofs = strofs;
    std::memcpy(strings + strofs, text, (size_t)len + 1);
    strofs += len + 1;
    return ofs;
}

// Stores a text of a given length that may hold NUL bytes; never shared.
int KETL_CopyStringLength(const char *text, size_t length) {
    if (!text)
        return 0;
    if (length == 1 && !text[0])
        return flag_nullemptystr ? 0 : 1;
    if ((size_t)strofs + length + 1 > (size_t)MAX_STRINGS)
        KETL_Error(96, "KETL_CopyString: -max_strings %i limit exceeded\n", MAX_STRINGS);
    int ofs = strofs;
    std::memcpy(strings + strofs, text, length);
    strings[strofs + length] = 0;
    strofs += (int)length + 1;
    return ofs;
}
