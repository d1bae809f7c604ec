// The opcode table and the operator precedence lists the expression parser
// walks, rebuilt from the table for QC or C precedence.
#include "ground.h"

#include <algorithm>
#include <cstring>

// Rows come with the opcode table; until then every row is empty and the
// precedence lists stay empty.
KETL_opcode pr_opcodes[KETL_NUM_OPCODES];

namespace {

// Precedence class of each priority value (index 0..15): QC order, C order.
const int qcpriority[16] = {0, 6, 0, 0, 6, 5, 3, 4, 3, 5, 5, 3, 3, 3, 7, 7};
const int cpriority[16] = {0, 13, 0, 0, 12, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

}  // namespace

// Orders opcode rows by operator text (byte order), empty slots last.
int sort_opcodenames(KETL_opcode *const *a, KETL_opcode *const *b) {
    if (!*a) return *b ? 1 : 0;
    if (!*b) return -1;
    return strcmp((*a)->opname, (*b)->opname);
}

// Rebuilds priority_class and the per-class operator lists.
void KETL_PrioritiseOpcodes(void) {
    const int *classes = flag_cpriority ? cpriority : qcpriority;
    priority_class[16] = 0;
    for (int i = 0; i < 16; i++) {
        priority_class[i] = classes[i];
        if (classes[i] > priority_class[16]) priority_class[16] = classes[i];
    }

    memset(opcodeprioritized, 0, sizeof(opcodeprioritized));
    int counts[14] = {0};
    for (int row = 0; row < KETL_NUM_OPCODES && pr_opcodes[row].opname; row++) {
        int pri = pr_opcodes[row].priority;
        if (pri < 0 || pri > 15) continue;
        int c = priority_class[pri];
        if (c > 0 && c <= priority_class[16] && counts[c] < 128)
            opcodeprioritized[c][counts[c]++] = &pr_opcodes[row];
    }

    for (int c = 0; c <= priority_class[16] && c < 14; c++)
        std::sort(&opcodeprioritized[c][0], &opcodeprioritized[c][128],
                  [](KETL_opcode *x, KETL_opcode *y) { return sort_opcodenames(&x, &y) < 0; });
}
