// libFuzzer target of the lexer: lexes any input to its end. The first byte
// also chooses the lexer's switches, so every charset and number mode is
// reached. Errors that unwind are caught and lexing goes on, as error
// recovery would; every call must make progress through the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "lexenv.h"

namespace {

// Console text is thrown away: the fuzzer checks memory and progress only.
int QuietPrintf(const char *, ...) {
    return 0;
}

// Sets the switches that change how text is lexed from the bits of one byte.
void ChooseFlags(unsigned char bits) {
    flag_ketlx = bits & 0x01;
    flag_assume_integer = (bits >> 1) & 1;
    flag_utf8strings = (bits >> 2) & 1;
    flag_qcfuncs = (bits >> 3) & 1;
    flag_macroinstrings = (bits >> 4) & 1;
    flag_acc = (bits >> 5) & 1;
    flag_dblstarexp = (bits >> 6) & 1;
    flag_ILP32 = (bits >> 7) & 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ketltest::LexEnv env;
    env.SetUp({}, 1u << 16);
    externs->Printf = QuietPrintf;
    if (size)
        ChooseFlags(data[0]);

    // An exact-size copy, so that any read past the terminator is caught.
    std::unique_ptr<char[]> text(new char[size + 1]);
    memcpy(text.get(), data, size);
    text[size] = 0;

    bool started = false;
    size_t calls = 0;
    for (;;) {
        if (++calls > 2 * size + 16)
            abort();    // the lexer stopped making progress
        try {
            if (!started) {
                started = true;
                ketltest::LexEnv::Start(text.get());
            } else {
                KETL_PR_Lex();
            }
            if (pr_token_type == tt_eof)
                break;
        } catch (KETL_ParseAbort &) {
        } catch (KETL_CompileAbort &) {
            break;
        }
    }
    env.TearDown();
    return 0;
}
