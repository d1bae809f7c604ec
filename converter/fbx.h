// meshwright's FBX importer: the text document reader (fbx.cpp) and its
// objects and node graph (fbxnodes.cpp) share the tokenizer and the object
// readers declared here.
#pragma once

#include "util.h"

namespace fbx {
// Token kinds; the end of the stream is the read returning false.
enum { T_NAME, T_NUMBER, T_STRING, T_COUNT, T_BEGIN, T_END, T_NEWLINE };
// One token: a name or string of at most 63 characters, a number or a count ("*N").
struct token {
    int kind = T_NEWLINE;
    char s[64] = "";
    double f = 0;
    int i = 0;
};
// The reading position in one document: its stream and the current line, read whole.
struct tokenizer {
    stream *f = nullptr;
    vector<char> line;
    const char *cur = "";
    bool atend = false;   // the stream has ended
    int depth = 0;        // braces open
    bool notfinite = false;   // a number was not finite ("inf", or too large for a double)

    // Starts on a stream with an empty line.
    void start(stream *s);
    // Forgets the stream.
    void stop();
    // The next token; false at the end of the stream.
    bool parse(token &t);
    // Reads tokens up to an opening brace (true) or the end of the line (false).
    bool findbegin();
    // Skips the rest of the current property, and the block it opens on its line.
    void skipprop();
    // Skips the rest of the property that t (just read) belongs to.
    void skipfrom(const token &t);
    // The named children of the open block, up to its closing brace: take(name) reads a child
    // it knows and returns true; any other child is skipped.
    template <class F>
    void readchildren(F take) {
        token t;
        while (parse(t)) {
            if (t.kind == T_END) return;
            if (t.kind == T_NAME && !take(t.s)) skipprop();
        }
    }
    // After a count n: the numbers of the brace block that follows on the line, at most n of
    // them when n > 0 (ints truncated toward zero); false at the end of the stream.
    template <class T>
    bool readarray(int n, vector<T> &v);
};
// The position in the document being read (fbx.cpp): parse starts it on the stream and stops it.
extern tokenizer p;
// Reads the first line into the tokenizer's line; true when it holds "FBX 7".
bool checkversion(stream *f);
// Reads one document (after its version line) and runs the node passes; importbytes is the
// size of the import's files so far. False when the document ends with a block open or holds a
// number that is not finite, or an animation would pose far more joints than the input holds.
bool parse(stream *f, long long importbytes);
// Object readers, called with the tokenizer just after the object's name.
void parsegeometry();
void parsemodel();
void parsematerial();
void parsedeformer();
void parsecurve();
void parsexform();
void parseanimlayer();
void parseanimstack();
// One "C" line of the connections.
void parseconnection();
// Process, then finish every node of the document; then releases every node. False as parse.
bool runpasses(long long importbytes);
// Releases every node of the document without running the passes.
void clearnodes();
}  // namespace fbx
