// The converter's output files: a stream over the output-file library of
// both programs (outfile.h), which writes under a temporary name and puts the
// file in place only when complete.
#include "util.h"

#include "outfile.h"

outputfile::outputfile(const char *name) : target(name) {
    path(&target[0]);
    target.resize(strlen(target.c_str()));
}

outputfile::~outputfile() { discard(); }

// Closes the stream and removes the temporary file, if any.
void outputfile::discard() {
    if (out) {
        out->file = nullptr;   // the library closes its own file
        delete out;
        out = nullptr;
    }
    if (output) {
        OutputDiscard(output);
        delete output;
        output = nullptr;
    }
}

bool outputfile::open() {
    discard();
    output = new OutputFile;
    if (!OutputOpen(output, target.c_str(), false)) {
        delete output;
        output = nullptr;
        return false;
    }
    out = new filestream;
    out->file = output->f;
    return true;
}

bool outputfile::commit() {
    if (!out || !output) return false;
    out->file = nullptr;
    delete out;
    out = nullptr;
    bool ok = OutputCommit(output, nullptr);
    delete output;
    output = nullptr;
    return ok;
}
