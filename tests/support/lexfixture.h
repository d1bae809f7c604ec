// Fixture of the lexer tests: a fresh compile state per test and a runner
// that lexes an exact-size heap copy of a text to its end, collecting the
// tokens and everything printed.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lexenv.h"

namespace ketltest {

struct LexResult {
    std::vector<std::string> tokens;     // DescribeToken() of each, "ABORT", "FATAL"
    std::string err;                     // console text
};

class LexTestBase : public ::testing::Test {
protected:
    void SetUp() override {
        env.SetUp();
        // Every warning shown, so that each diagnostic can be checked.
        for (int i = 0; i <= WARN_MAX; i++) ketlwarningaction[i] = 1;
    }
    void TearDown() override { env.TearDown(); }

    // An exact-size, NUL-terminated heap copy of text, kept until the test ends.
    char *Text(const std::string &text) {
        buffers.emplace_back(new char[text.size() + 1]);
        char *buf = buffers.back().get();
        memcpy(buf, text.data(), text.size());
        buf[text.size()] = 0;
        return buf;
    }

    // Lexes text to the end. A parse error is recorded as "ABORT" and lexing
    // goes on from where it stopped, as error recovery would; a fatal error
    // is recorded as "FATAL" and ends the run.
    LexResult LexAll(const std::string &text, bool start = true) {
        LexResult r;
        char *buf = Text(text);
        testing::internal::CaptureStderr();
        bool started = !start;
        if (!start)
            pr_file_p = buf;
        for (int guard = 0; guard < 20000; guard++) {
            try {
                if (!started) {
                    started = true;
                    LexEnv::Start(buf);
                } else {
                    KETL_PR_Lex();
                }
                if (pr_token_type == tt_eof)
                    break;
                r.tokens.push_back(DescribeToken());
            } catch (KETL_ParseAbort &) {
                r.tokens.push_back("ABORT");
            } catch (KETL_CompileAbort &) {
                r.tokens.push_back("FATAL");
                break;
            }
        }
        r.err = testing::internal::GetCapturedStderr();
        return r;
    }

    // The tokens only, for tables that expect no console text.
    std::vector<std::string> Tokens(const std::string &text) { return LexAll(text).tokens; }

    // Starts lexing text (first token read) without catching anything.
    void Begin(const std::string &text) { LexEnv::Start(Text(text)); }

    LexEnv env;
    std::vector<std::unique_ptr<char[]>> buffers;
};

using Toks = std::vector<std::string>;

}  // namespace ketltest
