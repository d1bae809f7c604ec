// The function being compiled as one record: entering a body saves the
// enclosing state whole and gives the body empty jump lists of its own;
// leaving frees them and puts the enclosing state back.
#include <cstdlib>
#include <type_traits>

#include "ground.h"

namespace {

// Empties the jump lists without freeing them (their owner keeps them).
void ForgetLists(KETL_FuncState *state) {
    state->pr_gotos = state->pr_labels = nullptr;
    state->pr_breaks = state->pr_continues = nullptr;
    state->pr_cases = nullptr;
    state->num_gotos = state->max_gotos = state->num_labels = state->max_labels = 0;
    state->num_breaks = state->max_breaks = state->num_continues = state->max_continues = 0;
    state->num_cases = state->max_cases = 0;
}

// Copies a whole state (a few hundred bytes) by the library's copy.
void CopyState(KETL_FuncState *to, const KETL_FuncState *from) {
    static_assert(std::is_trivially_copyable<KETL_FuncState>::value, "the state is copied as bytes");
    KETL_CopyRecord(to, from, sizeof(KETL_FuncState));
}

}  // namespace

void KETL_FreeFuncLists(KETL_FuncState *state) {
    free(state->pr_gotos);
    free(state->pr_labels);
    free(state->pr_breaks);
    free(state->pr_continues);
    free(state->pr_cases);
    ForgetLists(state);
}

void KETL_ResetFuncState(void) {
    KETL_FreeFuncLists(&pr_func);
    pr_func = KETL_FuncState{};
    pr_func.local_tail = &pr_func.local_head;
}

KETL_FunctionScope::KETL_FunctionScope() {
    CopyState(&saved, &pr_func);
    pr_func.enclosing = &saved;
    ForgetLists(&pr_func);
}

KETL_FunctionScope::~KETL_FunctionScope() {
    KETL_FreeFuncLists(&pr_func);
    CopyState(&pr_func, &saved);
}
