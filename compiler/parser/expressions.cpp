// Operator expressions: the precedence-level loop over the opcode rows of
// each level (binary operators with the choice among an operator's
// overloads, short-circuit && and ||, the comma operator, calls of any
// operand, postfix "++"/"--" and the pushback of a negative number that
// follows an operand), handing the conditional and assignment operators to
// their own parsers. Terms come from prefix.cpp.
#include <algorithm>

#include "parser.h"

namespace {


// Runs the postfix chain on the reference in retbuf.
KETL_ref *ContinueChain(KETL_ref *retbuf, const KETL_ref &r) {
    if (&r != retbuf) *retbuf = r;
    return KETL_PR_ParseRefArrayPointer(retbuf, retbuf, 1, 1);
}

// What the level loop knows of each level's operator list: where the rows
// of each token's text begin (position + 1; 0 when the level has no row of
// that text). Built again whenever the lists have changed.
// For each punctuation token, also the levels at which it does something
// after an operand other than the assignment level's (a row of the level, a
// call at level 1, "?" at the conditional's, "," at the top): at the other
// levels it passes through unread.
struct LevelIndex {
    unsigned int stamp;
    bool built;
    unsigned char first[14][KETL_NUM_TOKENIDS];
    uint32_t reacts[KETL_NUM_TOKENIDS];
};

LevelIndex levelindex;

// Fills the index from the lists as they are now.
[[gnu::noinline]] void BuildLevels(void) {
    LevelIndex &index = levelindex;
    index.built = true;
    index.stamp = opcodeprioritizedstamp;
    memset(index.first, 0, sizeof(index.first));
    memset(index.reacts, 0, sizeof(index.reacts));
    for (int level = 0; level < 14; level++) {
        KETL_opcode **list = opcodeprioritized[level];
        for (int n = 0; n < 127 && list[n]; n++) {
            int id = KETL_PR_PunctuationId(list[n]->opname);
            list[n]->token = id > 0 ? id : TOK_NONE;
            if (id <= 0) continue;
            if (!index.first[level][id]) index.first[level][id] = (unsigned char)(n + 1);
            index.reacts[id] |= 1u << level;
        }
    }
    auto react = [](int id, int level) {
        if (level >= 0 && level < 32) levelindex.reacts[id] |= 1u << level;
    };
    react(TOK_LPAREN, 1);
    react(TOK_QUESTION, priority_class[4]);
    react(TOK_COMMA, priority_class[16]);
}

inline const LevelIndex &Levels(void) {
    if (!levelindex.built || levelindex.stamp != opcodeprioritizedstamp) BuildLevels();
    return levelindex;
}

// The first level from `from` on that has something to do with the current
// token after an operand; the levels before it may be passed over. Any
// level does with a token that is no punctuation, and so do the assignment
// level and the levels from 32 on.
int NextLevel(int from) {
    if (pr_token_type != tt_punct || from >= 32) return from;
    uint32_t stops = Levels().reacts[pr_token_id];
    int assignment = priority_class[1];
    if (assignment >= 0 && assignment < 32) stops |= 1u << assignment;
    uint32_t ahead = stops >> from;
    return ahead ? from + __builtin_ctz(ahead) : 32;
}

// The first row of the level whose operator text is the current
// punctuation token's, or null. The list is sorted by text (rows of one
// text in table order), so its rows of the text follow one another.
KETL_opcode **FirstRowOf(int level) {
    int position = Levels().first[level][pr_token_id];
    return position ? &opcodeprioritized[level][position - 1] : nullptr;
}

// Whether two listed rows have one operator text: the same token id, or
// the same text for rows whose text is no token's.
bool SameOperator(const KETL_opcode *a, const KETL_opcode *b) {
    return a->token || b->token ? a->token == b->token : !strcmp(a->opname, b->opname);
}

// The row among R and the rows after it with the same text whose operand
// types fit the operands best (lowest conversion cost; the first of equal
// ones; an exact fit ends the search), or null when none fits at all.
KETL_opcode *ChooseOverload(KETL_opcode **list, KETL_sref left, KETL_sref right) {
    KETL_opcode *best = nullptr;
    int bestscore = -1;
    for (KETL_opcode **row = list; *row && SameOperator(*row, list[0]); row++) {
        int a = KETL_canConv(left, (*(*row)->type_a)->type);
        int b = KETL_canConv(right, (*(*row)->type_b)->type);
        if (a < 0 || b < 0) continue;
        int score = a > b ? a : b;
        if (!best || score < bestscore) {
            best = *row;
            bestscore = score;
            if (!score) break;
        }
    }
    return best;
}

// Converts an operand to the type the chosen row takes, warning when the
// conversion costs 100 or more (a narrowing one).
KETL_sref ConvertOperand(KETL_sref value, KETL_sref matched, KETL_type *wanted) {
    if (KETL_KindOf(matched.cast, KINDOF_BOOL) == wanted->type || wanted->type == ev_variant) return value;
    if (KETL_canConv(matched, wanted->type) >= 100) {
        char from[256], to[256];
        KETL_PR_ParseWarning(WARN_IMPLICITCONVERSION, "Implicit conversion from %s to %s",
                             TypeName(value.cast, from, sizeof(from)), TypeName(wanted, to, sizeof(to)));
    }
    return KETL_EvaluateCast(value, wanted, true);
}

// One binary operator whose row R (at position `list` of its level's list)
// the current token matched: the left operand is the reference, the right
// one is parsed at the level below. The result becomes a plain reference in
// retbuf.
void BinaryOperator(KETL_ref *retbuf, KETL_ref *leftref, KETL_opcode **list, int priority, int exprflags) {
    KETL_opcode *op = *list;
    KETL_sref left = KETL_RefToDef(leftref, true);

    // Short circuit: a branch over the right operand when the left one
    // decides the outcome. Two-word values are never short-circuited.
    int branch = KETL_NO_JUMP;
    bool logical = op->token == TOK_ANDAND || op->token == TOK_OROR;
    KETL_type *lefttype = KETL_BaseType(left.cast, KINDOF_BOOL);
    if (opt_logicops && logical && lefttype && (lefttype->size == 1 || lefttype->type == ev_vector)) {
        KETL_sref test = left;
        if (lefttype->type == ev_vector && flag_ifvector) {
            KETL_UnFreeTemp(left);   // it is both operands
            test = KETL_PR_StatementFlags(&pr_opcodes[OP_MUL_V], left, left, nullptr, STMTF_KEEP_A);
        } else if (lefttype->type == ev_string && flag_ifstring) {
            test = KETL_PR_StatementFlags(&pr_opcodes[OP_NE_S], left, KETL_MakeStringConst(""), nullptr, STMTF_KEEP_A);
        }
        bool own = test.sym != left.sym || test.ofs != left.ofs;   // a computed test the branch consumes
        branch = KETL_PR_ShortCircuitInfix(test, op->token == TOK_ANDAND, own);
    }

    if (op->associative != 0) KETL_PR_ParseError(ERR_INTERNAL, "internal error: should be unreachable\n");
    KETL_ref rightbuf;
    KETL_sref right = KETL_RefToDef(KETL_PR_RefExpression(&rightbuf, priority - 1, exprflags | EXPR_RIGHTOPERAND), true);

    // The types the overloads are matched against: bools as their
    // underlying type, an enum against the same enum as its base type.
    KETL_sref lmatch = left, rmatch = right;
    lmatch.cast = KETL_BaseType(left.cast, KINDOF_BOOL);
    rmatch.cast = KETL_BaseType(right.cast, KINDOF_BOOL);
    if (lmatch.cast && lmatch.cast->type == ev_enum && lmatch.cast->aux_type && rmatch.cast &&
        !typecmp(lmatch.cast, rmatch.cast)) {
        lmatch.cast = rmatch.cast = lmatch.cast->aux_type;
    }

    KETL_opcode *row = ChooseOverload(list, lmatch, rmatch);
    if (!row) {
        int code = flag_laxcasts ? WARN_IMPLICITCAST : ERR_TYPEMISMATCH;
        char lname[256], rname[256];
        TypeName(left.cast, lname, sizeof(lname));
        TypeName(right.cast, rname, sizeof(rname));
        KETL_PR_ParseWarning(code, "type mismatch for %s (%s%s%s and %s%s%s)", op->opname, KETL_Colour(COL_TYPE), lname,
                             KETL_Colour(COL_NONE), KETL_Colour(COL_TYPE), rname, KETL_Colour(COL_NONE));
        KETL_PR_ParsePrintSRef(code, left);
        KETL_PR_ParsePrintSRef(code, right);
        row = op;
    }
    left = ConvertOperand(left, lmatch, *row->type_a);
    right = ConvertOperand(right, rmatch, *row->type_b);

    KETL_sref result = KETL_PR_ShortCircuitPostfix(branch, row, left, right);
    KETL_DefToRef(retbuf, result);
}

}  // namespace

// The error of a KETL_PR_ExprDepth one level too deep, which it takes back.
void KETL_PR_ExprTooDeep(void) {
    ketl_exprdepth--;
    KETL_PR_ParseError(ERR_INTERNAL, "expression nested too deeply (more than %i levels)", KETL_MAX_EXPRDEPTH);
}

namespace {

// The nesting one expression's levels hold: each level counts while it is
// not finished, as if each level called the one below it.
struct LevelDepth {
    int base;
    explicit LevelDepth(int levels) : base(ketl_exprdepth) {
        if (levels > KETL_MAX_EXPRDEPTH - base)
            KETL_PR_ParseError(ERR_INTERNAL, "expression nested too deeply (more than %i levels)", KETL_MAX_EXPRDEPTH);
        ketl_exprdepth = base + levels;
    }
    void Hold(int levels) { ketl_exprdepth = base + levels; }
    ~LevelDepth() { ketl_exprdepth = base; }
    LevelDepth(const LevelDepth &) = delete;
    LevelDepth &operator=(const LevelDepth &) = delete;
};

// Level 0: a term with its postfix "++" or "--".
KETL_ref *Term(KETL_ref *retbuf, int exprflags) {
    KETL_ref *r = KETL_PR_RefTerm(retbuf, exprflags);
    if (pr_token_type == tt_punct && (pr_token_id == TOK_INC || pr_token_id == TOK_DEC)) {
        bool increment = pr_token_id == TOK_INC;
        if (r->readonly)
            KETL_PR_ParseError(ERR_INTERNAL, increment ? "postincrement: lhs is readonly" : "postdecrement: lhs is readonly");
        r->postinc += increment ? 1 : -1;
        KETL_PR_Lex();
    }
    return r;
}

// The operators of one level after its left operand, which the levels
// below produced; top is the highest level in use.
KETL_ref *Level(KETL_ref *retbuf, KETL_ref *left, int priority, int top, int exprflags) {
    for (;;) {
        // Any operand may be called.
        if (priority == 1 && KETL_PR_CheckToken(TOK_LPAREN)) {
            ketl_usefulstatement = 1;
            KETL_sref result = nullsref;
            KETL_PR_ParseFunctionCall(&result, left);
            KETL_DefToRef(retbuf, result);
            left = ContinueChain(retbuf, *retbuf);
            continue;
        }
        if (priority == priority_class[4] && KETL_PR_CheckToken(TOK_QUESTION)) return KETL_PR_ParseConditional(retbuf, left);

        // "a -1": the lexer read "-1" as one number; it becomes the right
        // operand of a "+" put in front of it.
        if (pr_token_type == tt_immediate && pr_token[0] == '-') {
            int kind = pr_immediate_type ? pr_immediate_type->type : ev_void;
            if (kind == ev_float || kind == ev_integer || kind == ev_uint || kind == ev_int64 || kind == ev_uint64 ||
                kind == ev_double) {
                KETL_PR_InsertPunctuation(TOK_PLUS);
            }
        }
        if (priority == top && pr_token_type != tt_punct) KETL_PR_ParseWarning(WARN_MALFORMED, "Expected punctuation");

        if (priority == priority_class[1]) {
            KETL_ref *assigned = KETL_PR_ParseAssignment(retbuf, left, priority, exprflags);
            if (!assigned) break;
            left = assigned;
            continue;
        }

        KETL_opcode **match = pr_token_type == tt_punct ? FirstRowOf(priority) : nullptr;
        if (!match) break;
        KETL_PR_Lex();
        BinaryOperator(retbuf, left, match, priority, exprflags);
        left = retbuf;
        if (priority > 1 && (exprflags & EXPR_UNARYOPERAND))
            KETL_PR_ParseWarning(WARN_UNARYPRECEDENCE, "suggest parenthesis for unary operator that applies to multiple terms");
    }

    // The comma operator: the left side is finished and the rest is the value.
    if (!(exprflags & EXPR_STOPATCOMMA) && priority == top && KETL_PR_CheckToken(TOK_COMMA)) {
        KETL_PR_DiscardRef(left);
        if (!ketl_usefulstatement) KETL_PR_ParseWarning(WARN_NOEFFECT, "Statement does not do anything");
        ketl_usefulstatement = 0;
        return KETL_PR_RefExpression(retbuf, top, exprflags);
    }
    return left;
}

}  // namespace

// The term, then each level from the lowest up to the one asked for, on
// what the levels below produced.
KETL_ref *KETL_PR_RefExpression(KETL_ref *retbuf, int priority, int exprflags) {
    LevelDepth depth(priority + 1);
    const int top = priority_class[16];
    KETL_ref *left = Term(retbuf, exprflags);
    for (int level = NextLevel(1); level <= priority; level = NextLevel(level + 1)) {
        depth.Hold(priority - level + 1);
        left = Level(retbuf, left, level, top, exprflags);
    }
    return left;
}

KETL_sref KETL_PR_Expression(int priority, int exprflags) {
    KETL_ref buf;
    return KETL_RefToDef(KETL_PR_RefExpression(&buf, priority, exprflags), true);
}

void KETL_PR_DiscardExpression(int priority, int exprflags) {
    int saved = ketl_usefulstatement;
    ketl_usefulstatement = 0;
    KETL_ref buf;
    const KETL_def *aliasesbefore = allaliases;
    KETL_ref *r = KETL_PR_RefExpression(&buf, priority, exprflags);
    KETL_type *type = r->cast;
    KETL_PR_DiscardRef(r);
    KETL_DropDeadAliases(aliasesbefore);
    if (type && type->type != ev_void && !ketl_usefulstatement)
        KETL_PR_ParseWarning(WARN_NOEFFECT, "Statement does not do anything");
    ketl_usefulstatement = saved;
}
