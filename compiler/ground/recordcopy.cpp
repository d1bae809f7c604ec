// Clearing and copying records of a few hundred bytes through the C
// library. The compiler turns a clear or copy of a fixed size into a string
// instruction, which is slow to start for records of this size; out here
// the size is a parameter, so the library's vector code does the work.
#include <cstring>

#include "ground.h"

void KETL_ClearRecord(void *record, size_t size) {
    memset(record, 0, size);
}

void KETL_CopyRecord(void *to, const void *from, size_t size) {
    memcpy(to, from, size);
}
