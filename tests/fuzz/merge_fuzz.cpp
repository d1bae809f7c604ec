// libFuzzer target of the merge importer: any input is read as the image
// that "#merge" names, into a freshly prepared compile with small tables.
// The import must end or unwind with a fatal error; it must never read
// outside the image. Nothing touches the disk.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codegen.h"
#include "progs.h"
#include "lexenv.h"

namespace {

const uint8_t *g_data;
size_t g_size;

int QuietPrintf(const char *, ...) {
    return 0;
}

// The one file there is: an exact-size copy of the input (plus the
// terminator the allocator asks room for).
unsigned char *InputReadFile(const char *, ketl_allocfn alloc, void *ctx, int *len, int) {
    unsigned char *buf = alloc ? (unsigned char *)alloc(ctx, g_size + 1) : (unsigned char *)malloc(g_size + 1);
    if (g_size) memcpy(buf, g_data, g_size);
    buf[g_size] = 0;
    if (len) *len = (int)g_size;
    return buf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    g_data = data;
    g_size = size;
    ketltest::LexEnv env;
    env.SetUp({"-max_regs", "70000", "-max_statements", "70000", "-max_globals", "4096", "-max_functions", "4096",
               "-max_strings", "1100000"},
              1u << 24);
    externs->Printf = QuietPrintf;
    externs->ReadFile = InputReadFile;
    try {
        KETL_ImportProgs("fuzz.dat");
    } catch (KETL_ParseAbort &) {
    } catch (KETL_CompileAbort &) {
    }
    env.TearDown();
    return 0;
}
