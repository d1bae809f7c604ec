// Keywords: the table of the words the parser and the type parser read as
// keywords, each with its switch, and the lookup that finds which keyword
// the current token spells (exactly, in another case, or after a "__"
// prefix), so that a keyword check compares integers.
#include <cstring>

#include "lex.h"

const int ketl_keywordon = 1, ketl_keywordoff = 0;

constexpr KETL_keyword ketl_keywords[KETL_NUM_KEYWORDS] = {
    {KW_NONE, "", &ketl_keywordoff},
    {KW_ACCESSOR, "accessor", &keyword_accessor},
    {KW_ACCUMULATE, "accumulate", &keyword_accumulate},
    {KW_ASM, "asm", &keyword_asm},
    {KW_AUTO, "auto", &keyword_auto},
    {KW_BREAK, "break", &keyword_break},
    {KW_CASE, "case", &keyword_case},
    {KW_CHAR, "char", &keyword_char},
    {KW_CLASS, "class", &keyword_class},
    {KW_CODESYS, "CodeSys", &flag_acc},
    {KW_CONST, "const", &keyword_const},
    {KW_CONTINUE, "continue", &keyword_continue},
    {KW_DEFAULT, "default", &keyword_default},
    {KW_DEPRECATED, "deprecated", &ketl_keywordoff},
    {KW_DO, "do", &ketl_keywordon},
    {KW_DOUBLE, "double", &keyword_double},
    {KW_ELSE, "else", &ketl_keywordon},
    {KW_ENTITY, "entity", &keyword_entity},
    {KW_ENUM, "enum", &keyword_enum},
    {KW_ENUMFLAGS, "enumflags", &keyword_enumflags},
    {KW_EXIT, "exit", &flag_acc},
    {KW_EXTERN, "extern", &keyword_extern},
    {KW_EXTERNAL, "external", &flag_acc},
    {KW_FLOAT, "float", &keyword_float},
    {KW_FOR, "for", &keyword_for},
    {KW_FUNCTION, "function", &flag_acc},
    {KW_GOTO, "goto", &keyword_goto},
    {KW_IF, "if", &ketl_keywordon},
    {KW_IGNORE, "ignore", &keyword_ignore},
    {KW_IN, "in", &keyword_inout},
    {KW_INLINE, "inline", &keyword_inline},
    {KW_INOUT, "inout", &keyword_inout},
    {KW_INT, "int", &keyword_int},
    {KW_INTEGER, "integer", &keyword_integer},
    {KW_LENGTH, "_length", &ketl_keywordon},
    {KW_LOCAL, "local", &keyword_local},
    {KW_LONG, "long", &keyword_long},
    {KW_LOOP, "loop", &keyword_loop},
    {KW_NONSTATIC, "nonstatic", &keyword_nonstatic},
    {KW_NOREF, "noref", &keyword_noref},
    {KW_NOSAVE, "nosave", &keyword_nosave},
    {KW_NOT, "not", &ketl_keywordon},
    {KW_OBJDATA, "objdata", &flag_acc},
    {KW_OBJECT, "object", &ketl_keywordon},
    {KW_OPTIONAL, "optional", &keyword_optional},
    {KW_OUT, "out", &keyword_inout},
    {KW_PFUNC, "pfunc", &ketl_keywordon},
    {KW_REAL, "real", &ketl_keywordon},
    {KW_REGISTER, "register", &keyword_register},
    {KW_RETURN, "return", &ketl_keywordon},
    {KW_SHARED, "shared", &keyword_shared},
    {KW_SHORT, "short", &keyword_short},
    {KW_SIGNED, "signed", &keyword_signed},
    {KW_SIZEOF, "sizeof", &ketl_keywordon},
    {KW_STATE, "state", &keyword_state},
    {KW_STATIC, "static", &keyword_static},
    {KW_STRING, "string", &keyword_string},
    {KW_STRIP, "strip", &keyword_strip},
    {KW_STRUCT, "struct", &keyword_struct},
    {KW_SWITCH, "switch", &keyword_switch},
    {KW_SYSTEM, "system", &flag_acc},
    {KW_THINKTIME, "thinktime", &keyword_thinktime},
    {KW_TYPEDEF, "typedef", &keyword_typedef},
    {KW_UNION, "union", &keyword_union},
    {KW_UNSIGNED, "unsigned", &keyword_unsigned},
    {KW_UNTIL, "until", &keyword_until},
    {KW_UNUSED, "unused", &keyword_unused},
    {KW_USED, "used", &keyword_used},
    {KW_USING, "using", &keyword_using},
    {KW_VAR, "var", &keyword_var},
    {KW_VECTOR, "vector", &keyword_vector},
    {KW_VOLATILE, "volatile", &keyword_volatile},
    {KW_WEAK, "weak", &keyword_weak},
    {KW_WHILE, "while", &ketl_keywordon},
    {KW_WRAP, "wrap", &keyword_wrap},
    {KW_BOOL, "_Bool", &ketl_keywordon},
};

namespace {

constexpr bool RowsInIdOrder(void) {
    for (int id = 0; id < KETL_NUM_KEYWORDS; id++)
        if (ketl_keywords[id].id != id) return false;
    return true;
}
static_assert(RowsInIdOrder(), "the keyword table is indexed by id");

constexpr size_t LongestKeyword(void) {
    size_t longest = 0;
    for (const KETL_keyword &k : ketl_keywords) {
        size_t n = 0;
        while (k.text[n]) n++;
        if (n > longest) longest = n;
    }
    return longest;
}
// A longer word is no keyword at once.
constexpr size_t kLongestKeyword = LongestKeyword();

unsigned int FoldedHash(const char *text, size_t length) {
    unsigned int h = 0;
    for (size_t i = 0; i < length; i++) h = h * 31 + (unsigned int)KETL_AsciiLower((unsigned char)text[i]);
    return h;
}

// A character's bit among the first characters of keywords of one length:
// letters without regard to case, and the underscore.
inline uint32_t FirstCharBit(unsigned char c) {
    return 1u << (KETL_AsciiLower(c) & 31);
}

// The keywords by the hash of their lower-case text, open addressed, and
// for each length the first characters keywords of that length begin with,
// so that most names are no keyword after one test.
struct KeywordIndex {
    static const unsigned int kSlots = 256;
    unsigned char slot[kSlots];
    unsigned char length[KETL_NUM_KEYWORDS];
    uint32_t firstchars[kLongestKeyword + 1];
    KeywordIndex() : slot(), length(), firstchars() {
        for (int id = 1; id < KETL_NUM_KEYWORDS; id++) {
            size_t n = strlen(ketl_keywords[id].text);
            length[id] = (unsigned char)n;
            firstchars[n] |= FirstCharBit((unsigned char)ketl_keywords[id].text[0]);
            unsigned int h = FoldedHash(ketl_keywords[id].text, n) % kSlots;
            while (slot[h]) h = (h + 1) % kSlots;
            slot[h] = (unsigned char)id;
        }
    }
};

// Built before the program starts (the table it reads is a constant).
const KeywordIndex keywordindex;

inline const KeywordIndex &Index(void) {
    return keywordindex;
}

// The keyword whose text equals the first length bytes of text without
// regard to ASCII case, or KW_NONE.
int FoldedKeyword(const char *text, size_t length) {
    if (!length || length > kLongestKeyword) return KW_NONE;
    const KeywordIndex &index = Index();
    // Keyword texts are letters and underscores, so a first character that is
    // neither, or that no keyword of the length begins with, ends the search.
    unsigned char first = (unsigned char)text[0];
    if (!((first | 0x20) >= 'a' && (first | 0x20) <= 'z') && first != '_') return KW_NONE;
    if (!(index.firstchars[length] & FirstCharBit(first))) return KW_NONE;
    for (unsigned int h = FoldedHash(text, length) % KeywordIndex::kSlots; index.slot[h];
         h = (h + 1) % KeywordIndex::kSlots) {
        int id = index.slot[h];
        if (index.length[id] != length) continue;
        const char *k = ketl_keywords[id].text;
        size_t i = 0;
        while (i < length && KETL_AsciiLower((unsigned char)text[i]) == KETL_AsciiLower((unsigned char)k[i])) i++;
        if (i == length) return id;
    }
    return KW_NONE;
}

}  // namespace

int KETL_PR_KeywordOf(const char *name) {
    size_t length = strlen(name);
    int id = FoldedKeyword(name, length);
    return id && !memcmp(name, ketl_keywords[id].text, length) ? id : KW_NONE;
}

void KETL_PR_IdentifyToken(size_t length) {
    pr_token_id = length <= 3 ? KETL_PR_PunctuationId(pr_token) : TOK_NONE;
    if (pr_token_id < 0) pr_token_id = TOK_NONE;
    KETL_PR_IdentifyName(length);
}

void KETL_PR_IdentifyName(size_t length) {
    if (length >= 2 && pr_token[0] == '_' && pr_token[1] == '_') {
        pr_token_keyword = FoldedKeyword(pr_token + 2, length - 2);
        pr_token_keywordform = KWFORM_PREFIXED;
    } else {
        pr_token_keyword = FoldedKeyword(pr_token, length);
        pr_token_keywordform = pr_token_keyword && memcmp(pr_token, ketl_keywords[pr_token_keyword].text, length)
                                   ? KWFORM_CASE
                                   : KWFORM_EXACT;
    }
}
