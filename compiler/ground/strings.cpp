// The output string table, with optional sharing of string tails.
#include "ground.h"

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
        KETL_Error(ERR_INTERNAL, "KETL_CopyString: -max_strings %i limit exceeded\n", MAX_STRINGS);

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
        KETL_Error(ERR_INTERNAL, "KETL_CopyString: -max_strings %i limit exceeded\n", MAX_STRINGS);
    int ofs = strofs;
    std::memcpy(strings + strofs, text, length);
    strings[strofs + length] = 0;
    strofs += (int)length + 1;
    return ofs;
}

// The string-table offset a file name gets (s_filed): the stored name, or 0
// when -Ofilenames strips file names, which counts the bytes the name would
// have taken, terminator included, as saved.
int KETL_FileNameString(const char *filename) {
    if (opt_filenames) {
        optres_filenames += (int)std::strlen(filename) + 1;
        return 0;
    }
    return KETL_CopyString(filename);
}
