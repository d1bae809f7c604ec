// The lexer's state between compiles.
#include <cstring>

#include "lex.h"

// Every global of lex.h back to its starting value. The macro table, the
// include chunks and the once list live in the hunk, which the caller clears.
void KETL_PR_ResetLexer(void) {
    memset(pr_token, 0, sizeof(pr_token));
    pr_token_type = tt_eof;
    pr_token_id = TOK_NONE;
    pr_token_keyword = KW_NONE;
    pr_token_keywordform = KWFORM_EXACT;
    pr_token_line = pr_token_line_last = 0;
    memset(&pr_immediate, 0, sizeof(pr_immediate));
    pr_immediate_type = nullptr;
    KETL_PR_ClearImmediateString();
    pr_token_precomment = nullptr;
    KETL_PR_DropLookahead();
    pr_token_start = nullptr;
    pr_line_start = nullptr;
    pr_bracelevel = 0;
    pr_classtype = nullptr;

    memset(pr_framemacro, 0, sizeof(pr_framemacro[0]) * (size_t)pr_macroswritten);
    pr_macroswritten = 0;
    KETL_PR_ClearGrabMacros(0);
    pr_framemodelname[0] = 0;

    compconstantstable = HashTable{};
    memset(ketl_macrofirstchars, 0, sizeof(ketl_macrofirstchars));
    expandedemptymacro = 0;

    KETL_PR_CloseProcessor();
    ketl_unitdepth = 0;
    ketl_conditiondepth = 0;
    ketl_ifdepth = 0;
    ketl_openconditions.clear();
    ketl_openconditions.shrink_to_fit();
    ketl_freechunks = nullptr;
    ketl_lineexpansions = 0;
    ketl_unitexpansions = 0;
    ketl_compileunit = nullptr;
    ketl_importprogs = nullptr;
}
