// An interpreter of progs images for the tests, written from the image format
// alone (apart from the compiler): it runs version-6 and version-7 images
// read by the tests' reader, every opcode of those versions, with a handful
// of builtins bound by name, and collects what the program prints, so that a
// test can compile a program, run its entry function and compare the text.
//
// The engine's side is kept small and deterministic: entities are numbered
// from 0 (the world), removed entities are never reused, "random" is a fixed
// sequence, and think functions run only when a test asks for frames. A bad
// image or a run-time fault (an operand outside the globals, a jump outside
// the code, a call of the null function, too many statements executed) stops
// the run with a message naming the statement; nothing is read or written
// outside the image's own storage.
//
// Builtins, by the name of their function record: print, dprint, bprint
// (their arguments joined), sprint and centerprint (after the entity),
// ftos, vtos, etos, ftoi, itof, stof, strcat, strlen, strcmp, spawn, remove,
// nextent, find, random, floor, ceil, fabs, rint, vlen, normalize, setorigin,
// setsize, setmodel, precache_model, precache_sound, precache_file, error and
// objerror.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "progsreader.h"

namespace progstest {

struct VmOptions {
    uint64_t maxstatements = 20000000;   // statements one run may execute in all
    int maxdepth = 1024;                 // calls that may be open at once
    int maxentities = 4096;              // entities, the world included
    size_t maxoutput = 16u << 20;        // bytes of printed text
    size_t maxstrings = 64u << 20;       // bytes of strings made while running
    float statetime = 0.1f;              // think delay that STATE and the cycles set
    // A call that carries its first two arguments in b and c (CALL1H to
    // CALL8H, or CALL1 to CALL8 with b or c set, as Hexen II images store
    // them) reads three words from each; refuse one that runs past the
    // globals, as an engine that checks its bounds does. Off, the words past
    // the end read as zeros.
    bool checkcallarguments = true;
};

class Vm {
public:
    // Prepares the image to run: globals as the image holds them, the world
    // entity, the builtins bound. A fault in the image shows in Error().
    explicit Vm(const Image &image, VmOptions options = {});
    ~Vm();
    Vm(const Vm &) = delete;
    Vm &operator=(const Vm &) = delete;

    // The first fault, empty while there was none; after a fault nothing runs.
    const std::string &Error() const;
    // Everything the console builtins printed, in order.
    const std::string &Output() const;
    // Statements executed so far.
    uint64_t Executed() const;

    // Runs the function of that name (self is the world unless a think set
    // it), with float arguments in the first parameter slots. False on a fault.
    bool Call(const std::string &name, const std::vector<float> &args = {});
    // Runs that many frames, the global "time" advancing by frametime each:
    // every entity whose nextthink has come runs its think function, as an
    // engine does. False on a fault.
    bool RunFrames(int frames, float frametime);

    // What the program left behind.
    uint32_t Word(uint32_t ofs) const;        // a global word (0 outside)
    float Float(uint32_t ofs) const;
    float GlobalFloat(const std::string &name) const;
    std::string GlobalString(const std::string &name) const;
    std::string String(uint32_t value) const;  // a string value's text ("" when none)
    float ReturnFloat() const;                 // the return value of the last call
    int Entities() const;                      // entities made, the world included
    bool Removed(int entity) const;
    float EntityFloat(int entity, const std::string &field) const;
    std::string EntityString(int entity, const std::string &field) const;
    const std::vector<std::string> &Precached() const;   // precache_* names in order

    struct State;   // the interpreter's storage and machinery, in progsvm.cpp

private:
    std::unique_ptr<State> s_;
};

// Reads an image and runs its entry function: the printed text, or the
// reader's or the interpreter's fault.
struct VmRun {
    std::string error;
    std::string output;
};
VmRun RunImage(const std::string &bytes, const std::string &entry = "main", VmOptions options = {});

}  // namespace progstest
