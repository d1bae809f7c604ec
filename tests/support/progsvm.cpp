// The tests' progs interpreter.
//
// Storage: the globals as 32-bit words; the entities' fields as one array of
// words (entity n's fields from n times the entity size); the strings as one
// byte array that starts with the image's string table and grows by the
// strings made at run time; and the words that PUSH reserves. A pointer is a
// byte address in one 32-bit space holding all four: strings from 0 (so a
// string value is its own address), entity fields from 0x40000000, pushed
// words from 0x70000000 and globals from 0x80000000, which is also how an
// image marks a pointer to a global that the engine must relocate, so such
// initial values need no patching. Every access goes through a check.
#include "progsvm.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>

#include "progsops.h"

namespace progstest {

namespace {

// The gaps between the bases must hold the size limits below. Entity storage of 1 << 24 words is
// 64 MiB and ends at 0x44000000; 1 << 20 pushed words end at 0x70400000. Raising a limit past the
// next base would make Mem take one region for another.
constexpr uint32_t kEntityBase = 0x40000000;
constexpr uint32_t kPushBase = 0x70000000;
constexpr uint32_t kGlobalBase = 0x80000000;

constexpr uint32_t kReturn = 1;         // words 1 to 3
constexpr uint32_t kParm0 = 4;          // eight slots of three words
// Four words up to the first parameter and eight slots of three: 4 + 8 * 3 = 28. The constructor
// insists on this many globals, so Enter can read any parameter slot without a check.
constexpr uint32_t kReservedGlobals = 28;
constexpr uint32_t kMaxEntityWords = 1u << 20;
constexpr size_t kMaxEntityStorage = 1u << 24;   // words of all entities together
constexpr size_t kMaxLocalStack = 1u << 22;
constexpr size_t kMaxPushed = 1u << 20;

// Thrown by State::Fail and caught in the public methods, which turn it into the error text or an
// empty string.
struct Fault {
    std::string message;
};

float AsFloat(uint32_t w) {
    float f;
    memcpy(&f, &w, 4);
    return f;
}
uint32_t FromFloat(float f) {
    uint32_t w;
    memcpy(&w, &f, 4);
    return w;
}

// Conversions that saturate where C++ leaves the result undefined.
int32_t FloatToInt(double f) {
    // True for NaN, which is unequal to itself.
    if (!(f == f)) return 0;
    if (f >= 2147483648.0) return std::numeric_limits<int32_t>::max();
    // The limit is one below the smallest int32_t because the conversion truncates: -2147483648.5
    // still becomes -2147483648, which fits.
    if (f <= -2147483649.0) return std::numeric_limits<int32_t>::min();
    return (int32_t)f;
}
uint32_t FloatToUint(double f) {
    // Written as a negated comparison so that NaN gives 0 along with zero and negative numbers.
    if (!(f > 0)) return 0;
    if (f >= 4294967296.0) return std::numeric_limits<uint32_t>::max();
    return (uint32_t)f;
}
int64_t DoubleToInt64(double f) {
    if (!(f == f)) return 0;
    // Compared with 2 to the 63rd, since the largest int64_t has no exact double; a value at or
    // above the limit could not be cast.
    if (f >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (f <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return (int64_t)f;
}
uint64_t DoubleToUint64(double f) {
    if (!(f > 0)) return 0;
    if (f >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return (uint64_t)f;
}

// Goes through unsigned arithmetic, where overflow wraps: 2147483647 + 1 gives -2147483648 and not
// undefined behavior.
int32_t AddI(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
int32_t SubI(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
int32_t MulI(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }
int32_t DivI(int32_t a, int32_t b) {
    if (b == 0) return 0;
    // The one quotient that does not fit: the smallest number divided by -1. It wraps back to
    // itself, as negating it would.
    if (a == std::numeric_limits<int32_t>::min() && b == -1) return a;
    return a / b;
}
int64_t DivI64(int64_t a, int64_t b) {
    if (b == 0) return 0;
    if (a == std::numeric_limits<int64_t>::min() && b == -1) return a;
    return a / b;
}
// Shift counts use their low bits, as the hardware does.
int32_t ShlI(int32_t a, int32_t n) { return (int32_t)((uint32_t)a << (n & 31)); }
// The shift keeps the sign, so -8 by 1 gives -4; RSHIFT_U is the form that fills with zeros. A
// count of 33 shifts by 1.
int32_t ShrI(int32_t a, int32_t n) { return a >> (n & 31); }

// The number forms of a version-6 engine: whole numbers as integers, others
// with one decimal in five places.
std::string FormatFloat(float f) {
    char buf[64];
    // The range test must come before the cast, which is undefined for larger numbers, and NaN
    // fails it too. 5 gives "5" and 2.5 gives "  2.5", padded to five places.
    if (std::fabs(f) < 2147483648.0f && f == (float)(int32_t)f)
        snprintf(buf, sizeof(buf), "%d", (int32_t)f);
    else
        snprintf(buf, sizeof(buf), "%5.1f", f);
    return buf;
}

}  // namespace

// Holds everything a run changes. Enter pushes a frame, Execute runs one statement at a time on
// the globals, and Leave undoes the frame. A broken rule throws a Fault from wherever it is found,
// so these methods return without a status.
struct Vm::State {
    struct Vec {
        float x, y, z;
    };
    // What Leave needs to put the caller back: both sizes are marks to which the local stack and
    // the pushed words are cut again.
    struct Frame {
        uint32_t function;
        int32_t returnpc;   // the call statement, -1 for a call from outside
        size_t locals;      // where its saved locals start on the local stack
        size_t pushed;      // words pushed when it was entered
    };
    typedef void (*Builtin)(State &);

    Image img;
    VmOptions opt;
    std::string error, output;
    uint64_t executed = 0;

    std::vector<uint32_t> g;
    std::vector<uint32_t> fields;
    // One flag an entity; its length is also the number of entities, so it must grow together with
    // fields.
    std::vector<uint8_t> removed;
    uint32_t entsize = 0;
    std::string strings;
    // Strings below this address came with the image and can't be stored into; those from here on
    // were made at run time.
    size_t imagestrings = 0;
    std::vector<uint32_t> pushed;
    std::vector<uint32_t> localstack;
    std::vector<Frame> frames;

    int32_t pc = 0;           // the statement being run, 0 outside a run
    uint32_t curfunc = 0;
    int argc = 0;
    // The last switch statement's opcode and the global it tests. The case statements read that
    // global themselves, so the value is not copied here.
    uint32_t switchop = 0, switchofs = 0;
    uint32_t rng = 1;
    std::vector<std::string> precached;

    std::vector<Builtin> builtins;   // by function index, null when none
    std::unordered_map<std::string, uint32_t> globalofs, fieldofs, functionof;

    // ---- faults

    [[noreturn]] __attribute__((format(printf, 2, 3))) void Fail(const char *fmt, ...) {
        char buf[512];
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(buf, sizeof(buf), fmt, ap);
        va_end(ap);
        std::string where;
        // Outside a statement pc is 0 or -1, and the message then goes without a place. The name
        // is tested because an opcode read from an image may have none.
        if (pc > 0 && (size_t)pc < img.statements.size()) {
            const char *name = op::Name(img.statements[pc].op);
            char at[128];
            snprintf(at, sizeof(at), "statement %d (%s) in ", pc, name ? name : "?");
            where = at + FunctionName(curfunc) + ": ";
        }
        throw Fault{where + buf};
    }

    std::string FunctionName(uint32_t f) const {
        if (f >= img.functions.size()) return "?";
        std::string n = img.String(img.functions[f].s_name);
        return n.empty() ? "function " + std::to_string(f) : n;
    }

    // ---- globals

    uint32_t &W(uint32_t ofs) {
        if (ofs >= g.size()) Fail("global %u is outside the %zu globals", ofs, g.size());
        return g[ofs];
    }
    void Words(uint32_t ofs, uint32_t n) {
        // The sum is made in 64 bits: offset 0xFFFFFFFF with 3 words would wrap to 2 and pass.
        if ((uint64_t)ofs + n > g.size()) Fail("globals %u to %u are outside the %zu globals", ofs, ofs + n - 1, g.size());
    }
    float F(uint32_t o) { return AsFloat(W(o)); }
    int32_t I(uint32_t o) { return (int32_t)W(o); }
    void SetF(uint32_t o, float f) { W(o) = FromFloat(f); }
    void SetI(uint32_t o, int32_t i) { W(o) = (uint32_t)i; }
    void SetB(uint32_t o, bool b) { SetF(o, b ? 1.0f : 0.0f); }   // float truth
    void SetBI(uint32_t o, bool b) { SetI(o, b ? 1 : 0); }        // integer truth
    Vec V(uint32_t o) {
        Words(o, 3);
        return {AsFloat(g[o]), AsFloat(g[o + 1]), AsFloat(g[o + 2])};
    }
    void SetV(uint32_t o, Vec v) {
        Words(o, 3);
        g[o] = FromFloat(v.x), g[o + 1] = FromFloat(v.y), g[o + 2] = FromFloat(v.z);
    }
    // The low word comes first whatever the host's byte order: words 1 and 2 give
    // 0x0000000200000001.
    uint64_t U64(uint32_t o) {
        Words(o, 2);
        return g[o] | (uint64_t)g[o + 1] << 32;
    }
    int64_t I64(uint32_t o) { return (int64_t)U64(o); }
    void SetU64(uint32_t o, uint64_t v) {
        Words(o, 2);
        g[o] = (uint32_t)v, g[o + 1] = (uint32_t)(v >> 32);
    }
    double D(uint32_t o) {
        uint64_t u = U64(o);
        double d;
        memcpy(&d, &u, 8);
        return d;
    }
    void SetD(uint32_t o, double d) {
        uint64_t u;
        memcpy(&u, &d, 8);
        SetU64(o, u);
    }
    void Copy(uint32_t from, uint32_t to, uint32_t n) {
        Words(from, n);
        Words(to, n);
        // memmove because the two ranges may overlap, as when a vector is copied one word up.
        memmove(&g[to], &g[from], n * 4);
    }
    // An argument a call takes from its statement: three words from the
    // operand, which must all be globals unless the check is off.
    void CallArgument(uint32_t opcode, char operand, uint32_t ofs) {
        // Checks the first word even when the three-word check is switched off; the words that
        // then lie outside are filled with zeros by CopyThree.
        W(ofs);
        if (opt.checkcallarguments && (uint64_t)ofs + 3 > g.size())
            Fail("%s operand %c = %u (3 words) outside the %zu globals", op::Name(opcode), operand, ofs, g.size());
    }
    // Return values and call arguments move three words whatever their type,
    // so a one-word value in the last global moves with zeros behind it.
    void CopyThree(uint32_t from, uint32_t to) {
        Words(to, 3);
        // With 40 globals, a copy from 39 takes that word and two zeros. The sum is widened so
        // that it can't wrap back into range.
        for (uint32_t i = 0; i < 3; i++) g[to + i] = (uint64_t)from + i < g.size() ? g[from + i] : 0;
    }

    // ---- entities and fields

    size_t FieldAt(uint32_t e, uint32_t f, uint32_t n) {
        if (e >= removed.size()) Fail("entity %u does not exist", e);
        if ((uint64_t)f + n > entsize) Fail("field %u is outside the %u words of an entity", f, entsize);
        return (size_t)e * entsize + f;
    }
    // New entities go on the end with their fields zeroed; the slots of removed ones are not used
    // again, so an entity number keeps its meaning for the whole run.
    uint32_t NewEntity() {
        if (removed.size() >= (size_t)opt.maxentities) Fail("more than %d entities", opt.maxentities);
        if (fields.size() + entsize > kMaxEntityStorage) Fail("the entities outgrew their storage");
        removed.push_back(0);
        fields.resize(removed.size() * (size_t)entsize, 0);
        return (uint32_t)removed.size() - 1;
    }
    uint32_t Field(const char *name) {
        auto it = fieldofs.find(name);
        if (it == fieldofs.end()) Fail("the image has no field \"%s\"", name);
        return it->second;
    }
    uint32_t Global(const char *name) {
        auto it = globalofs.find(name);
        if (it == globalofs.end()) Fail("the image has no global \"%s\"", name);
        return it->second;
    }

    // ---- memory through pointers

    // The bytes at a pointer, n of them, checked against the region they lie in.
    uint8_t *Mem(uint32_t p, uint32_t n, bool write) {
        uint64_t off;
        if (p >= kGlobalBase) {
            off = p - kGlobalBase;
            if (off + n > g.size() * 4) Fail("pointer 0x%08x is outside the globals", p);
            return (uint8_t *)g.data() + off;
        }
        if (p >= kPushBase) {
            off = p - kPushBase;
            if (off + n > pushed.size() * 4) Fail("pointer 0x%08x is outside the pushed words", p);
            return (uint8_t *)pushed.data() + off;
        }
        if (p >= kEntityBase) {
            off = p - kEntityBase;
            if (off + n > fields.size() * 4) Fail("pointer 0x%08x is outside the entities", p);
            return (uint8_t *)fields.data() + off;
        }
        if (p == 0) Fail("access through a null pointer");
        if ((uint64_t)p + n > strings.size()) Fail("pointer 0x%08x is outside the strings", p);
        // Reading the image's strings is allowed and writing is not, since one stored text may
        // serve several string values.
        if (write && p < imagestrings) Fail("store into the image's own strings at 0x%08x", p);
        return (uint8_t *)&strings[p];
    }
    uint32_t Load(uint32_t p) {
        uint32_t w;
        // Copied by memcpy because a pointer is a byte address and need not be a multiple of 4.
        memcpy(&w, Mem(p, 4, false), 4);
        return w;
    }
    void Store(uint32_t p, uint32_t w) { memcpy(Mem(p, 4, true), &w, 4); }
    void LoadWords(uint32_t p, uint32_t to, uint32_t n) {
        Words(to, n);
        memcpy(&g[to], Mem(p, 4 * n, false), 4 * n);
    }
    void StoreWords(uint32_t from, uint32_t p, uint32_t n) {
        Words(from, n);
        memcpy(Mem(p, 4 * n, true), &g[from], 4 * n);
    }
    // The offset may be negative, and the result is cut to 32 bits. It is not checked here; Mem
    // does that when the address is used.
    uint32_t Offset(uint32_t p, int64_t bytes) { return (uint32_t)((int64_t)p + bytes); }

    // ---- strings

    std::string Str(uint32_t v) {
        if (v == 0) return "";
        const char *at;
        size_t room;
        if (v < kEntityBase) {
            if (v >= strings.size()) Fail("string %u is outside the strings", v);
            at = strings.data() + v;
            room = strings.size() - v;
        } else {
            at = (const char *)Mem(v, 1, false);
            // The bytes left in the region bound the search for the NUL, so text without one ends
            // with its region.
            room = v >= kGlobalBase ? g.size() * 4 - (v - kGlobalBase)
                 : v >= kPushBase   ? pushed.size() * 4 - (v - kPushBase)
                                    : fields.size() * 4 - (v - kEntityBase);
        }
        return std::string(at, strnlen(at, room));
    }
    uint32_t NewString(const std::string &s) {
        // The limit counts the strings made at run time with their NULs, not the image's own
        // table. Nothing gives this space back during a run.
        if (strings.size() - imagestrings + s.size() + 1 > opt.maxstrings)
            Fail("more than %zu bytes of strings made", opt.maxstrings);
        // Addresses from kEntityBase up belong to the entities, so a string placed there would be
        // read as fields.
        if (strings.size() + s.size() + 1 >= kEntityBase) Fail("the strings outgrew their space");
        // The end of the array before appending is the new string's address: with 500 bytes in use
        // the string is 500.
        uint32_t v = (uint32_t)strings.size();
        strings += s;
        strings += '\0';
        return v;
    }
    bool EmptyString(uint32_t v) { return v == 0 || Str(v).empty(); }

    void Print(const std::string &text) {
        if (output.size() + text.size() > opt.maxoutput) Fail("more than %zu bytes printed", opt.maxoutput);
        output += text;
    }

    // ---- calls

    uint32_t Parm(int i) { return W(kParm0 + 3 * (uint32_t)i); }
    float ParmF(int i) { return AsFloat(Parm(i)); }
    Vec ParmV(int i) { return V(kParm0 + 3 * (uint32_t)i); }
    void ReturnF(float f) { SetF(kReturn, f); }
    void ReturnW(uint32_t w) { W(kReturn) = w; }
    void ReturnV(Vec v) { SetV(kReturn, v); }

    const Function &Func(uint32_t f) {
        if (f == 0) Fail("call of the null function");
        if (f >= img.functions.size()) Fail("call of function %u; the image has %zu", f, img.functions.size());
        return img.functions[f];
    }

    // A builtin runs at once; a function of the image gets a frame and the
    // next statement is its first.
    void Enter(uint32_t fnum, int count) {
        const Function &f = Func(fnum);
        // A first statement of 0 or less marks a builtin, which works straight on the parameter
        // slots and gets no frame, so curfunc still names the caller.
        if (f.first_statement <= 0) {
            if (!builtins[fnum]) Fail("call of builtin %s (#%lld), which the interpreter has not got", FunctionName(fnum).c_str(),
                                       -(long long)f.first_statement);
            argc = count;
            // argc has to be set before the call, since the builtins that take several strings
            // read it. Stepping pc afterwards moves past the call statement, which Execute leaves
            // to this method.
            builtins[fnum](*this);
            pc++;
            return;
        }
        if (frames.size() >= (size_t)opt.maxdepth) Fail("more than %d calls deep calling %s", opt.maxdepth, FunctionName(fnum).c_str());
        if ((size_t)f.first_statement >= img.statements.size())
            Fail("%s starts at statement %d, past the %zu statements", FunctionName(fnum).c_str(), f.first_statement, img.statements.size());
        // Checked before anything is changed, because the copies below index the globals directly.
        if (f.parm_start < 0 || f.locals < 0 || (uint64_t)f.parm_start + (uint64_t)f.locals > g.size())
            Fail("the locals of %s (%d words from %d) are outside the globals", FunctionName(fnum).c_str(), f.locals, f.parm_start);
        if (f.numparms < 0 || f.numparms > 8) Fail("%s has %d parameter slots", FunctionName(fnum).c_str(), f.numparms);
        uint32_t words = 0;
        for (int i = 0; i < f.numparms; i++) {
            if (f.parm_size[i] > 3) Fail("parameter slot %d of %s holds %u words", i, FunctionName(fnum).c_str(), f.parm_size[i]);
            words += f.parm_size[i];
        }
        // Parameters are the first locals, so they must fit in the range that is saved and
        // restored.
        if (words > (uint32_t)f.locals) Fail("the parameters of %s overrun its locals", FunctionName(fnum).c_str());
        if (localstack.size() + f.locals > kMaxLocalStack) Fail("the local stack overflowed calling %s", FunctionName(fnum).c_str());

        // The callee's locals are saved and the parameters copied in; a
        // recursive call thus finds its caller's values again on return.
        size_t base = localstack.size();
        // Saving has to come before the parameters are copied, which overwrites the first of these
        // words. The locals are not cleared: the callee finds in the others whatever was there.
        localstack.insert(localstack.end(), g.begin() + f.parm_start, g.begin() + f.parm_start + f.locals);
        uint32_t o = (uint32_t)f.parm_start;
        // Packs the slots together: with sizes 1 and 3, the word at 4 and the words at 7 to 9 land
        // in four consecutive locals.
        for (int i = 0; i < f.numparms; i++)
            for (uint32_t j = 0; j < f.parm_size[i]; j++) g[o++] = g[kParm0 + 3 * i + j];
        // pc is still the call statement here, which Leave needs to come back to the one after it.
        frames.push_back({fnum, pc, base, pushed.size()});
        curfunc = fnum;
        pc = f.first_statement;
    }

    void Leave() {
        Frame fr = frames.back();
        frames.pop_back();
        const Function &f = img.functions[fr.function];
        // Puts back the words Enter saved. The return value is not lost, as RETURN has copied it
        // out of the locals by then.
        if (f.locals) memcpy(g.data() + f.parm_start, localstack.data() + fr.locals, (size_t)f.locals * 4);
        localstack.resize(fr.locals);
        // Drops the words the function reserved with PUSH, so pointers to them stop being valid
        // here.
        pushed.resize(fr.pushed);
        // For a call from outside the stored -1 becomes 0, the value that means nothing is
        // running.
        pc = fr.returnpc + 1;
        curfunc = frames.empty() ? 0 : frames.back().function;
    }

    // Runs from a function's entry until its frame is gone again.
    void Run(uint32_t fnum, int count) {
        // The depth on entry tells when the called function itself has returned, however many
        // calls it made in between.
        size_t depth = frames.size();
        pc = -1;   // a call from outside: Leave comes back to 0
        Enter(fnum, count);
        if (frames.size() == depth) {   // a builtin
            pc = 0;
            return;
        }
        while (frames.size() > depth) Execute();
        pc = 0;
    }

    void Jump(uint32_t operand) {
        // A wide image's jump can reach past the largest statement index.
        int64_t target = (int64_t)pc + Statement::Jump(operand, img.wide);
        if (target < 0 || target > INT32_MAX)
            Fail("statement %lld is outside the %zu statements of the image", (long long)target,
                 img.statements.size());
        pc = (int32_t)target;
    }

    // ---- state functions

    void SetState(uint32_t e, const char *framefield, float frame, uint32_t think) {
        // The fields are found by name when the statement runs, so an image that lacks one fails
        // here and not on loading.
        float time = F(Global("time"));
        fields[FieldAt(e, Field(framefield), 1)] = FromFloat(frame);
        fields[FieldAt(e, Field("think"), 1)] = think;
        fields[FieldAt(e, Field("nextthink"), 1)] = FromFloat(time + opt.statetime);
    }

    // A frame cycle from first to last, up or down, on the entity in self;
    // "cycle_wrapped" (when the image has it) tells that it started over.
    void CycleState(const char *framefield, float first, float last) {
        uint32_t e = W(Global("self"));
        float frame = AsFloat(fields[FieldAt(e, Field(framefield), 1)]);
        // Optional, unlike the other names: without it the cycle runs and just does not report its
        // wrapping.
        auto wrapped = globalofs.find("cycle_wrapped");
        if (wrapped != globalofs.end()) SetF(wrapped->second, 0);
        bool up = first <= last;
        float lo = up ? first : last, hi = up ? last : first;
        // A frame from some other animation enters the cycle at its first frame, and this does not
        // count as wrapping.
        if (frame < lo || frame > hi) {
            frame = first;
        } else {
            frame += up ? 1 : -1;
            // From 10 to 12, frame 12 steps to 13, goes back to 10 and sets the flag. Downwards
            // from 12 to 10, frame 10 steps to 9 and goes back to 12.
            if (frame < lo || frame > hi) {
                frame = first;
                if (wrapped != globalofs.end()) SetF(wrapped->second, 1);
            }
        }
        // The running function becomes the entity's think again, which is what keeps the cycle
        // going.
        SetState(e, framefield, frame, curfunc);
    }

    float Random() {
        // A fixed generator with a fixed start, so a test sees the same numbers on every run; the
        // first is 50814 / 65536, about 0.775. The 16 bits taken keep the result at least 0 and
        // below 1.
        rng = rng * 1103515245u + 12345u;
        return (float)((rng >> 8) & 0xFFFF) / 65536.0f;
    }

    bool CaseMatches(uint32_t a) {
        switch (switchop) {
        case op::SWITCH_F: return F(switchofs) == F(a);
        case op::SWITCH_V: {
            // Compares as floats, so 0 and -0 match here although their words differ.
            Vec x = V(switchofs), y = V(a);
            return x.x == y.x && x.y == y.y && x.z == y.z;
        }
        // Compares the texts: equal strings at different addresses match.
        case op::SWITCH_S: return Str(W(switchofs)) == Str(W(a));
        case op::SWITCH_E:
        case op::SWITCH_FNC:
        case op::SWITCH_I: return W(switchofs) == W(a);
        }
        Fail("a case without a switch");
    }

    void Execute();
};

// The whole instruction set; a statement that does not jump goes on with the next.
void Vm::State::Execute() {
    // The count runs on over all calls into one Vm, so the limit is for its whole life; it is what
    // ends an endless loop.
    if (++executed > opt.maxstatements) Fail("more than %llu statements executed", (unsigned long long)opt.maxstatements);
    // Statement 0 is not run, as pc 0 stands for no run. This is also where a jump, or running
    // past the last statement, is found out.
    if (pc < 1 || (size_t)pc >= img.statements.size())
        Fail("statement %d is outside the %zu statements of the image", pc, img.statements.size());
    const Statement st = img.statements[pc];
    const uint32_t a = st.a, b = st.b, c = st.c;
    switch (st.op) {
    case op::DONE:
    case op::RETURN:
        W(a);
        // The value must be copied before Leave, because a may be one of the locals that Leave
        // overwrites.
        CopyThree(a, kReturn);
        Leave();
        // Returning skips the pc++ at the end, since Leave has set pc already; jumps and calls do
        // the same.
        return;

    // ---- floats and vectors
    case op::MUL_F: SetF(c, F(a) * F(b)); break;
    case op::MUL_V: {
        Vec x = V(a), y = V(b);
        SetF(c, x.x * y.x + x.y * y.y + x.z * y.z);
        break;
    }
    case op::MUL_FV: {
        float f = F(a);
        Vec v = V(b);
        SetV(c, {f * v.x, f * v.y, f * v.z});
        break;
    }
    case op::MUL_VF: {
        Vec v = V(a);
        float f = F(b);
        SetV(c, {v.x * f, v.y * f, v.z * f});
        break;
    }
    case op::DIV_F: SetF(c, F(a) / F(b)); break;
    case op::DIV_VF: {
        Vec v = V(a);
        float f = F(b);
        SetV(c, {v.x / f, v.y / f, v.z / f});
        break;
    }
    case op::ADD_F: SetF(c, F(a) + F(b)); break;
    case op::SUB_F: SetF(c, F(a) - F(b)); break;
    case op::ADD_V: {
        Vec x = V(a), y = V(b);
        SetV(c, {x.x + y.x, x.y + y.y, x.z + y.z});
        break;
    }
    case op::SUB_V: {
        Vec x = V(a), y = V(b);
        SetV(c, {x.x - y.x, x.y - y.y, x.z - y.z});
        break;
    }

    // ---- comparisons with float truth
    case op::EQ_F: SetB(c, F(a) == F(b)); break;
    case op::NE_F: SetB(c, F(a) != F(b)); break;
    case op::EQ_V:
    case op::NE_V: {
        Vec x = V(a), y = V(b);
        bool eq = x.x == y.x && x.y == y.y && x.z == y.z;
        SetB(c, st.op == op::EQ_V ? eq : !eq);
        break;
    }
    // Strings are compared by their text, while entities and functions below are compared as
    // words.
    case op::EQ_S: SetB(c, Str(W(a)) == Str(W(b))); break;
    case op::NE_S: SetB(c, Str(W(a)) != Str(W(b))); break;
    case op::EQ_E:
    case op::EQ_FNC: SetB(c, W(a) == W(b)); break;
    case op::NE_E:
    case op::NE_FNC: SetB(c, W(a) != W(b)); break;
    case op::LE_F: SetB(c, F(a) <= F(b)); break;
    case op::GE_F: SetB(c, F(a) >= F(b)); break;
    case op::LT_F: SetB(c, F(a) < F(b)); break;
    case op::GT_F: SetB(c, F(a) > F(b)); break;
    // Tests the number, so -0 counts as false, unlike in IF, which tests the word.
    case op::NOT_F: SetB(c, !F(a)); break;
    case op::NOT_V: {
        Vec v = V(a);
        SetB(c, !v.x && !v.y && !v.z);
        break;
    }
    case op::NOT_S: SetB(c, EmptyString(W(a))); break;
    case op::NOT_ENT:
    case op::NOT_FNC: SetB(c, W(a) == 0); break;
    case op::AND_F: SetB(c, F(a) && F(b)); break;
    case op::OR_F: SetB(c, F(a) || F(b)); break;
    // The operands are truncated to integers first: 6.9 and 3 give 6 & 3 = 2.
    case op::BITAND: SetF(c, (float)(FloatToInt(F(a)) & FloatToInt(F(b)))); break;
    case op::BITOR: SetF(c, (float)(FloatToInt(F(a)) | FloatToInt(F(b)))); break;

    // ---- entity fields
    case op::LOADF_F:
    case op::LOADF_S:
    case op::LOADF_ENT:
    case op::LOADF_FLD:
    case op::LOADF_FNC:
    case op::LOADF_I:
    case op::LOADF_P: {
        size_t at = FieldAt(W(a), W(b), 1);
        W(c) = fields[at];
        break;
    }
    case op::LOADF_V: {
        size_t at = FieldAt(W(a), W(b), 3);
        Words(c, 3);
        memcpy(&g[c], &fields[at], 12);
        break;
    }
    case op::LOADF_I64: {
        size_t at = FieldAt(W(a), W(b), 2);
        Words(c, 2);
        memcpy(&g[c], &fields[at], 8);
        break;
    }
    case op::FLDADDRESS: {
        // Asks for 0 words, as this makes an address and reads nothing. Entity 1, field 10, with
        // 100 words an entity is word 110, byte 440, so the pointer is 0x400001B8.
        size_t at = FieldAt(W(a), W(b), 0);
        W(c) = kEntityBase + (uint32_t)(at * 4);
        break;
    }
    case op::STOREF_F:
    case op::STOREF_S:
    case op::STOREF_I: {
        // For these stores a is the entity, b the field and c the value, the other way round from
        // the loads, where c receives the result.
        uint32_t v = W(c);
        fields[FieldAt(W(a), W(b), 1)] = v;
        break;
    }
    case op::STOREF_V: {
        Words(c, 3);
        size_t at = FieldAt(W(a), W(b), 3);
        memcpy(&fields[at], &g[c], 12);
        break;
    }
    case op::STOREF_I64: {
        Words(c, 2);
        size_t at = FieldAt(W(a), W(b), 2);
        memcpy(&fields[at], &g[c], 8);
        break;
    }

    // ---- stores
    case op::STORE_F:
    case op::STORE_S:
    case op::STORE_ENT:
    case op::STORE_FLD:
    case op::STORE_FNC:
    case op::STORE_I:
    // One-word copies move the bits unchanged, so one line serves all these types.
    case op::STORE_P: W(b) = W(a); break;
    case op::STORE_V: Copy(a, b, 3); break;
    case op::STORE_I64: Copy(a, b, 2); break;
    case op::STORE_IF: SetF(b, (float)I(a)); break;
    case op::STORE_FI: SetI(b, FloatToInt(F(a))); break;

    // Pointer stores: the value in a, the pointer in b, a word offset in c.
    case op::STOREP_F:
    case op::STOREP_S:
    case op::STOREP_ENT:
    case op::STOREP_FLD:
    case op::STOREP_FNC:
    // Word offsets are multiplied by 4 in 64 bits before they are added to the byte address.
    case op::STOREP_I: Store(Offset(W(b), (int64_t)I(c) * 4), W(a)); break;
    case op::STOREP_V: StoreWords(a, Offset(W(b), (int64_t)I(c) * 4), 3); break;
    case op::STOREP_I64: StoreWords(a, Offset(W(b), (int64_t)I(c) * 4), 2); break;
    case op::STOREP_IF: Store(Offset(W(b), (int64_t)I(c) * 4), FromFloat((float)I(a))); break;
    case op::STOREP_FI: Store(Offset(W(b), (int64_t)I(c) * 4), (uint32_t)FloatToInt(F(a))); break;
    // Small stores count their offset in bytes or halves.
    case op::STOREP_C: *Mem(Offset(W(b), I(c)), 1, true) = (uint8_t)FloatToInt(F(a)); break;
    case op::STOREP_I8: *Mem(Offset(W(b), I(c)), 1, true) = (uint8_t)W(a); break;
    case op::STOREP_I16: {
        uint16_t h = (uint16_t)W(a);
        memcpy(Mem(Offset(W(b), (int64_t)I(c) * 2), 2, true), &h, 2);
        break;
    }

    // Compound stores into b (through b for the pointer forms).
    case op::MULSTORE_F: SetF(b, F(b) * F(a)); break;
    case op::MULSTORE_VF: {
        Vec v = V(b);
        float f = F(a);
        SetV(b, {v.x * f, v.y * f, v.z * f});
        break;
    }
    case op::DIVSTORE_F: SetF(b, F(b) / F(a)); break;
    case op::ADDSTORE_F: SetF(b, F(b) + F(a)); break;
    case op::SUBSTORE_F: SetF(b, F(b) - F(a)); break;
    case op::ADDSTORE_V:
    case op::SUBSTORE_V: {
        Vec x = V(b), y = V(a);
        float s = st.op == op::ADDSTORE_V ? 1.0f : -1.0f;
        SetV(b, {x.x + s * y.x, x.y + s * y.y, x.z + s * y.z});
        break;
    }
    case op::BITSETSTORE_F: SetF(b, (float)(FloatToInt(F(b)) | FloatToInt(F(a)))); break;
    // Clears in b the bits set in a: 7 with 2 becomes 7 & ~2 = 5.
    case op::BITCLRSTORE_F: SetF(b, (float)(FloatToInt(F(b)) & ~FloatToInt(F(a)))); break;
    case op::MULSTOREP_F:
    case op::DIVSTOREP_F:
    case op::ADDSTOREP_F:
    case op::SUBSTOREP_F:
    case op::BITSETSTOREP_F:
    case op::BITCLRSTOREP_F: {
        // No offset is added in these forms. The pointer is read once, so the load and the store
        // use the same address even if it points at the global b.
        uint32_t p = W(b);
        float x = AsFloat(Load(p)), y = F(a), r;
        switch (st.op) {
        case op::MULSTOREP_F: r = x * y; break;
        case op::DIVSTOREP_F: r = x / y; break;
        case op::ADDSTOREP_F: r = x + y; break;
        case op::SUBSTOREP_F: r = x - y; break;
        case op::BITSETSTOREP_F: r = (float)(FloatToInt(x) | FloatToInt(y)); break;
        default: r = (float)(FloatToInt(x) & ~FloatToInt(y)); break;
        }
        Store(p, FromFloat(r));
        break;
    }
    case op::MULSTOREP_VF:
    case op::ADDSTOREP_V:
    case op::SUBSTOREP_V: {
        uint32_t p = W(b);
        float x[3];
        memcpy(x, Mem(p, 12, false), 12);
        if (st.op == op::MULSTOREP_VF) {
            float f = F(a);
            for (float &v : x) v *= f;
        } else {
            Vec y = V(a);
            float s = st.op == op::ADDSTOREP_V ? 1.0f : -1.0f;
            x[0] += s * y.x, x[1] += s * y.y, x[2] += s * y.z;
        }
        // Checked again for writing: the read above may be allowed where a store is not, as in the
        // image's own strings.
        memcpy(Mem(p, 12, true), x, 12);
        break;
    }

    // ---- branches and calls
    case op::IF: if (W(a)) return Jump(b); break;
    case op::IFNOT: if (!W(a)) return Jump(b); break;
    case op::IF_F: if (F(a) != 0) return Jump(b); break;
    case op::IFNOT_F: if (F(a) == 0) return Jump(b); break;
    case op::IFS: if (!EmptyString(W(a))) return Jump(b); break;
    case op::IFNOTS: if (EmptyString(W(a))) return Jump(b); break;
    case op::GOTO: return Jump(a);

    case op::CALL0:
    case op::CALL1:
    case op::CALL2:
    case op::CALL3:
    case op::CALL4:
    case op::CALL5:
    case op::CALL6:
    case op::CALL7:
    case op::CALL8:
        // A Hexen II image writes its calls with the first two arguments in
        // b and c under these numbers; elsewhere b and c are 0.
        if (b) CallArgument(st.op, 'b', b), CopyThree(b, kParm0);
        if (c) CallArgument(st.op, 'c', c), CopyThree(c, kParm0 + 3);
        // The argument count is the distance from CALL0, so these opcodes must stay consecutive
        // and in order.
        return Enter(W(a), (int)(st.op - op::CALL0));
    case op::CALL1H:
    case op::CALL2H:
    case op::CALL3H:
    case op::CALL4H:
    case op::CALL5H:
    case op::CALL6H:
    case op::CALL7H:
    case op::CALL8H:
        CallArgument(st.op, 'b', b), CopyThree(b, kParm0);
        // With one argument c carries nothing, so it is neither checked nor copied.
        if (st.op != op::CALL1H) CallArgument(st.op, 'c', c), CopyThree(c, kParm0 + 3);
        return Enter(W(a), (int)(st.op - op::CALL1H + 1));

    case op::SWITCH_F:
    case op::SWITCH_V:
    case op::SWITCH_S:
    case op::SWITCH_E:
    case op::SWITCH_FNC:
    case op::SWITCH_I:
        // Remembers what is tested and jumps to the case statements, which compare and jump in
        // turn; one that does not match falls through to the next.
        switchop = st.op;
        switchofs = a;
        return Jump(b);
    case op::CASE:
        if (CaseMatches(a)) return Jump(b);
        break;
    case op::CASERANGE:
        if (switchop == op::SWITCH_F) {
            float v = F(switchofs);
            // Both ends belong to the range, and the target is in c because a and b hold the
            // bounds.
            if (F(a) <= v && v <= F(b)) return Jump(c);
        } else if (switchop == op::SWITCH_I) {
            int32_t v = I(switchofs);
            if (I(a) <= v && v <= I(b)) return Jump(c);
        } else {
            Fail("a case range without a float or integer switch");
        }
        break;

    // ---- state functions
    case op::STATE: SetState(W(Global("self")), "frame", F(a), W(b)); break;
    case op::CSTATE: CycleState("frame", F(a), F(b)); break;
    case op::CWSTATE: CycleState("weaponframe", F(a), F(b)); break;
    case op::THINKTIME: {
        float t = F(Global("time")) + F(b);
        fields[FieldAt(W(a), Field("nextthink"), 1)] = FromFloat(t);
        break;
    }

    // ---- arrays of globals
    case op::FETCH_GBL_F:
    case op::FETCH_GBL_S:
    case op::FETCH_GBL_E:
    case op::FETCH_GBL_FNC:
    case op::FETCH_GBL_V: {
        // The word in front of the array holds its highest index.
        if (a == 0) Fail("an array at global 0 has no length word");
        int32_t i = FloatToInt(F(b)), top = I(a - 1);
        if (i < 0 || i > top) Fail("array index %d is outside 0 to %d", i, top);
        if (st.op == op::FETCH_GBL_V)
            Copy(a + 3 * (uint32_t)i, c, 3);
        else
            W(c) = W(a + (uint32_t)i);
        break;
    }
    case op::LOADA_F:
    case op::LOADA_S:
    case op::LOADA_ENT:
    case op::LOADA_FLD:
    case op::LOADA_FNC:
    case op::LOADA_I:
    case op::LOADA_V:
    case op::LOADA_I64: {
        uint32_t n = st.op == op::LOADA_V ? 3 : st.op == op::LOADA_I64 ? 2 : 1;
        // Here the index counts words whatever the type, so a vector's must come already
        // multiplied by 3. A negative one is accepted as long as it stays inside the globals,
        // since these arrays have no length word to check against.
        int64_t at = (int64_t)a + I(b);
        if (at < 0 || at + n > (int64_t)g.size()) Fail("array index %d from global %u is outside the globals", I(b), a);
        Copy((uint32_t)at, c, n);
        break;
    }
    // Makes a byte address: global 40 with index 2 is 0x80000000 + 168 = 0x800000A8. It is checked
    // when it is used.
    case op::GLOBALADDRESS: W(c) = kGlobalBase + (uint32_t)(((int64_t)a + I(b)) * 4); break;
    case op::ADD_PIW: W(c) = Offset(W(a), (int64_t)I(b) * 4); break;
    // Global loads and stores by word index.
    case op::GLOAD_I:
    case op::GLOAD_F:
    case op::GLOAD_FLD:
    case op::GLOAD_ENT:
    case op::GLOAD_S:
    // Two lookups: the global a holds the number of another global, and that one's word is loaded.
    // W checks both.
    case op::GLOAD_FNC: W(c) = W(W(a)); break;
    case op::GLOAD_V: Copy(W(a), c, 3); break;
    case op::GSTOREP_I:
    case op::GSTOREP_F:
    case op::GSTOREP_ENT:
    case op::GSTOREP_FLD:
    case op::GSTOREP_S:
    case op::GSTOREP_FNC: W(W(b)) = W(a); break;
    case op::GSTOREP_V: Copy(a, W(b), 3); break;
    case op::GADDRESS: W(c) = W((uint32_t)AddI(I(a), FloatToInt(F(b)))); break;
    case op::BOUNDCHECK:
        // b and c are the limits themselves and not globals: c is the lowest index allowed and b
        // is one past the highest. The comparison is unsigned, so a negative index becomes a huge
        // one and fails.
        if (W(a) < c || W(a) >= b) Fail("index %d is outside %u to %u", I(a), c, b ? b - 1 : 0);
        break;

    // ---- loads through pointers: the pointer in a, a word offset in b
    case op::LOADP_F:
    case op::LOADP_S:
    case op::LOADP_ENT:
    case op::LOADP_FLD:
    case op::LOADP_FNC:
    case op::LOADP_I: W(c) = Load(Offset(W(a), (int64_t)I(b) * 4)); break;
    case op::LOADP_V: LoadWords(Offset(W(a), (int64_t)I(b) * 4), c, 3); break;
    case op::LOADP_I64: LoadWords(Offset(W(a), (int64_t)I(b) * 4), c, 2); break;
    // The byte comes back as a float from 0 to 255, and the offset is a float too; the U8 and I8
    // forms use integers for both.
    case op::LOADP_C: SetF(c, (float)*Mem(Offset(W(a), FloatToInt(F(b))), 1, false)); break;
    case op::LOADP_U8: SetI(c, *Mem(Offset(W(a), I(b)), 1, false)); break;
    // The cast extends the sign: the byte 0xFF gives -1 here and 255 in LOADP_U8.
    case op::LOADP_I8: SetI(c, (int8_t)*Mem(Offset(W(a), I(b)), 1, false)); break;
    case op::LOADP_U16:
    case op::LOADP_I16: {
        uint16_t h;
        memcpy(&h, Mem(Offset(W(a), (int64_t)I(b) * 2), 2, false), 2);
        SetI(c, st.op == op::LOADP_I16 ? (int32_t)(int16_t)h : (int32_t)h);
        break;
    }
    case op::CONVP_IF: SetF(c, (float)(int32_t)Load(W(a))); break;
    case op::CONVP_FI: SetI(c, FloatToInt(AsFloat(Load(W(a))))); break;

    // ---- integers
    case op::ADD_I: SetI(c, AddI(I(a), I(b))); break;
    case op::SUB_I: SetI(c, SubI(I(a), I(b))); break;
    case op::MUL_I: SetI(c, MulI(I(a), I(b))); break;
    case op::DIV_I: SetI(c, DivI(I(a), I(b))); break;
    case op::BITAND_I: SetI(c, I(a) & I(b)); break;
    case op::BITOR_I: SetI(c, I(a) | I(b)); break;
    case op::BITXOR_I: SetI(c, I(a) ^ I(b)); break;
    case op::LSHIFT_I: SetI(c, ShlI(I(a), I(b))); break;
    case op::RSHIFT_I: SetI(c, ShrI(I(a), I(b))); break;
    // Integer comparisons store the integer 1, whose word differs from the float 1.0 that SetB
    // stores for the float forms.
    case op::EQ_I: SetBI(c, I(a) == I(b)); break;
    case op::NE_I: SetBI(c, I(a) != I(b)); break;
    case op::LE_I: SetBI(c, I(a) <= I(b)); break;
    case op::GE_I: SetBI(c, I(a) >= I(b)); break;
    case op::LT_I: SetBI(c, I(a) < I(b)); break;
    case op::GT_I: SetBI(c, I(a) > I(b)); break;
    case op::NOT_I: SetBI(c, !I(a)); break;
    case op::AND_I: SetBI(c, I(a) && I(b)); break;
    case op::OR_I: SetBI(c, I(a) || I(b)); break;
    case op::CONV_IF: SetF(c, (float)I(a)); break;
    case op::CONV_FI: SetI(c, FloatToInt(F(a))); break;

    // Mixed operands: the letters name a's type and then b's.
    case op::ADD_FI: SetF(c, F(a) + (float)I(b)); break;
    case op::ADD_IF: SetF(c, (float)I(a) + F(b)); break;
    case op::SUB_FI: SetF(c, F(a) - (float)I(b)); break;
    case op::SUB_IF: SetF(c, (float)I(a) - F(b)); break;
    case op::MUL_IF: SetF(c, (float)I(a) * F(b)); break;
    case op::MUL_FI: SetF(c, F(a) * (float)I(b)); break;
    case op::DIV_IF: SetF(c, (float)I(a) / F(b)); break;
    case op::DIV_FI: SetF(c, F(a) / (float)I(b)); break;
    case op::MUL_VI: {
        Vec v = V(a);
        float f = (float)I(b);
        SetV(c, {v.x * f, v.y * f, v.z * f});
        break;
    }
    case op::MUL_IV: {
        float f = (float)I(a);
        Vec v = V(b);
        SetV(c, {f * v.x, f * v.y, f * v.z});
        break;
    }
    // The float side is converted and the result stays an integer, unlike BITAND, which gives a
    // float.
    case op::BITAND_IF: SetI(c, I(a) & FloatToInt(F(b))); break;
    case op::BITOR_IF: SetI(c, I(a) | FloatToInt(F(b))); break;
    case op::BITAND_FI: SetI(c, FloatToInt(F(a)) & I(b)); break;
    case op::BITOR_FI: SetI(c, FloatToInt(F(a)) | I(b)); break;
    case op::AND_IF: SetBI(c, I(a) && F(b)); break;
    case op::OR_IF: SetBI(c, I(a) || F(b)); break;
    case op::AND_FI: SetBI(c, F(a) && I(b)); break;
    case op::OR_FI: SetBI(c, F(a) || I(b)); break;
    // Mixed comparisons are made in float, where integers above 16777216 may be rounded: 16777217
    // compares equal to 16777216.0.
    case op::LE_IF: SetBI(c, (float)I(a) <= F(b)); break;
    case op::GE_IF: SetBI(c, (float)I(a) >= F(b)); break;
    case op::LT_IF: SetBI(c, (float)I(a) < F(b)); break;
    case op::GT_IF: SetBI(c, (float)I(a) > F(b)); break;
    case op::EQ_IF: SetBI(c, (float)I(a) == F(b)); break;
    case op::NE_IF: SetBI(c, (float)I(a) != F(b)); break;
    case op::LE_FI: SetBI(c, F(a) <= (float)I(b)); break;
    case op::GE_FI: SetBI(c, F(a) >= (float)I(b)); break;
    case op::LT_FI: SetBI(c, F(a) < (float)I(b)); break;
    case op::GT_FI: SetBI(c, F(a) > (float)I(b)); break;
    case op::EQ_FI: SetBI(c, F(a) == (float)I(b)); break;
    case op::NE_FI: SetBI(c, F(a) != (float)I(b)); break;

    // ---- strings as addresses
    case op::ADD_SF: W(c) = Offset(W(a), FloatToInt(F(b))); break;
    case op::SUB_S: SetF(c, (float)((int64_t)W(a) - (int64_t)W(b))); break;

    // ---- unsigned
    case op::LE_U: SetBI(c, W(a) <= W(b)); break;
    case op::LT_U: SetBI(c, W(a) < W(b)); break;
    // Division by zero gives 0, as in DivI; a C++ division by zero would be undefined.
    case op::DIV_U: W(c) = W(b) ? W(a) / W(b) : 0; break;
    case op::RSHIFT_U: W(c) = W(a) >> (W(b) & 31); break;
    case op::CONV_UF: SetF(c, (float)W(a)); break;
    case op::CONV_FU: W(c) = FloatToUint(F(a)); break;

    // ---- 64-bit integers and doubles, two words each, low word first
    case op::ADD_I64: SetU64(c, U64(a) + U64(b)); break;
    case op::SUB_I64: SetU64(c, U64(a) - U64(b)); break;
    case op::MUL_I64: SetU64(c, U64(a) * U64(b)); break;
    case op::DIV_I64: SetU64(c, (uint64_t)DivI64(I64(a), I64(b))); break;
    case op::BITAND_I64: SetU64(c, U64(a) & U64(b)); break;
    case op::BITOR_I64: SetU64(c, U64(a) | U64(b)); break;
    case op::BITXOR_I64: SetU64(c, U64(a) ^ U64(b)); break;
    case op::LSHIFT_I64I: SetU64(c, U64(a) << (W(b) & 63)); break;
    // The cast to signed comes first so that the sign is shifted in; RSHIFT_U64I shifts in zeros.
    case op::RSHIFT_I64I: SetU64(c, (uint64_t)(I64(a) >> (W(b) & 63))); break;
    case op::LE_I64: SetBI(c, I64(a) <= I64(b)); break;
    case op::LT_I64: SetBI(c, I64(a) < I64(b)); break;
    case op::EQ_I64: SetBI(c, U64(a) == U64(b)); break;
    case op::NE_I64: SetBI(c, U64(a) != U64(b)); break;
    case op::LE_U64: SetBI(c, U64(a) <= U64(b)); break;
    case op::LT_U64: SetBI(c, U64(a) < U64(b)); break;
    case op::DIV_U64: SetU64(c, U64(b) ? U64(a) / U64(b) : 0); break;
    case op::RSHIFT_U64I: SetU64(c, U64(a) >> (W(b) & 63)); break;
    // Zero-extends the word, while CONV_II64 extends the sign: 0xFFFFFFFF becomes 4294967295 here
    // and -1 there.
    case op::CONV_UI64: SetU64(c, W(a)); break;
    case op::CONV_II64: SetU64(c, (uint64_t)(int64_t)I(a)); break;
    case op::CONV_I64I: W(c) = (uint32_t)U64(a); break;
    case op::CONV_FD: SetD(c, F(a)); break;
    case op::CONV_DF: SetF(c, (float)D(a)); break;
    case op::CONV_I64F: SetF(c, (float)I64(a)); break;
    // A float widens to double without loss, so the saturating double conversion serves here too.
    case op::CONV_FI64: SetU64(c, (uint64_t)DoubleToInt64(F(a))); break;
    case op::CONV_I64D: SetD(c, (double)I64(a)); break;
    case op::CONV_DI64: SetU64(c, (uint64_t)DoubleToInt64(D(a))); break;
    case op::CONV_U64D: SetD(c, (double)U64(a)); break;
    case op::CONV_DU64: SetU64(c, DoubleToUint64(D(a))); break;
    case op::CONV_U64F: SetF(c, (float)U64(a)); break;
    case op::CONV_FU64: SetU64(c, DoubleToUint64(F(a))); break;
    case op::ADD_D: SetD(c, D(a) + D(b)); break;
    case op::SUB_D: SetD(c, D(a) - D(b)); break;
    case op::MUL_D: SetD(c, D(a) * D(b)); break;
    case op::DIV_D: SetD(c, D(a) / D(b)); break;
    case op::LE_D: SetBI(c, D(a) <= D(b)); break;
    case op::LT_D: SetBI(c, D(a) < D(b)); break;
    case op::EQ_D: SetBI(c, D(a) == D(b)); break;
    case op::NE_D: SetBI(c, D(a) != D(b)); break;

    // ---- bit fields: b is (bit position x 256) + width
    case op::BITEXTEND_I:
    case op::BITEXTEND_U:
    case op::BITCOPY_I: {
        // Bit 4 with width 3 is encoded as 4 * 256 + 3 = 1027. The field must lie within the 32
        // bits.
        uint32_t width = W(b) & 255, pos = W(b) >> 8;
        if (width == 0 || width > 32 || pos + width > 32) Fail("bit field %u bits from bit %u", width, pos);
        // Width 32 is set apart because shifting a 32-bit value by 32 is undefined.
        uint32_t mask = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
        if (st.op == op::BITCOPY_I) {
            // Replaces the field in c and keeps its other bits: the value 5 at bit 4, width 3,
            // turns 0 into 0x50.
            W(c) = (W(c) & ~(mask << pos)) | ((W(a) & mask) << pos);
        } else {
            uint32_t v = (W(a) >> pos) & mask;
            // Copies the field's top bit upwards: 0x50 from bit 4, width 3, gives 5, binary 101,
            // and so -3; BITEXTEND_U gives 5.
            if (st.op == op::BITEXTEND_I && width < 32 && (v >> (width - 1)) & 1) v |= ~mask;
            W(c) = v;
        }
        break;
    }

    // ---- random numbers
    case op::RAND0: SetF(c, Random()); break;
    case op::RAND1: SetF(c, Random() * F(a)); break;
    case op::RAND2: {
        float lo = F(a), hi = F(b);
        // The bounds may come in either order. The upper one is approached but not part of the
        // range by design of Random, which stays below 1.
        if (lo > hi) std::swap(lo, hi);
        SetF(c, lo + Random() * (hi - lo));
        break;
    }
    // Braces evaluate from left to right, so x takes the first number drawn; with call arguments
    // the order would be open and the results could differ between compilers.
    case op::RANDV0: SetV(c, {Random(), Random(), Random()}); break;
    case op::RANDV1: {
        Vec v = V(a);
        SetV(c, {Random() * v.x, Random() * v.y, Random() * v.z});
        break;
    }
    case op::RANDV2: {
        Vec x = V(a), y = V(b);
        float r[3];
        float lo[3] = {x.x, x.y, x.z}, hi[3] = {y.x, y.y, y.z};
        for (int i = 0; i < 3; i++) {
            if (lo[i] > hi[i]) std::swap(lo[i], hi[i]);
            r[i] = lo[i] + Random() * (hi[i] - lo[i]);
        }
        SetV(c, {r[0], r[1], r[2]});
        break;
    }

    // ---- words reserved on the stack until the function returns
    case op::PUSH: {
        int32_t n = I(a);
        // The negative test must come first, since converting such a count to size_t would make it
        // huge.
        if (n < 0 || pushed.size() + (size_t)n > kMaxPushed) Fail("PUSH of %d words", n);
        // The address is the end of the pushed words before they grow, so the block starts there:
        // with 10 words in use it is 0x70000028. The new words are zeroed.
        W(c) = kPushBase + (uint32_t)pushed.size() * 4;
        pushed.resize(pushed.size() + (size_t)n, 0);
        break;
    }
    case op::POP: {
        int32_t n = I(a);
        // A function can give back its own words but not those of its callers, whose pointers must
        // stay valid.
        size_t floor = frames.empty() ? 0 : frames.back().pushed;
        if (n < 0 || pushed.size() - floor < (size_t)n) Fail("POP of %d words", n);
        pushed.resize(pushed.size() - (size_t)n);
        break;
    }

    case op::UNUSED:
    // Tells an opcode that exists but has no case here from a number that is no opcode at all.
    // Both calls of Fail throw, so nothing falls out of the switch.
    default:
        if (st.op < op::COUNT)
            Fail("opcode %u (%s) cannot run", st.op, op::Name(st.op));
        Fail("opcode %u is not an opcode", st.op);
    }
    pc++;
}

// ---- builtins

namespace {

typedef Vm::State S;

}  // namespace

// Functions that take their arguments from the parameter slots and leave a result in the return
// words. Several share names with the C library; inside this struct the plain name means the
// member, so library versions are written with std::.
struct VmBuiltins {
    static void Print(S &s, int from) {
        std::string text;
        // Joins the strings the call passed, from the given one on. The limit of 8 is the number
        // of parameter slots. sprint starts at 1, so its first argument, the receiver, is not
        // printed.
        for (int i = from; i < s.argc && i < 8; i++) text += s.Str(s.Parm(i));
        s.Print(text);
    }
    static void print(S &s) { Print(s, 0); }
    static void sprint(S &s) { Print(s, 1); }
    static void ftos(S &s) { s.ReturnW(s.NewString(FormatFloat(s.ParmF(0)))); }
    static void vtos(S &s) {
        S::Vec v = s.ParmV(0);
        // The components keep their decimal even when whole, unlike in ftos: 1 2 3 gives '  1.0
        // 2.0   3.0' with the quotes.
        s.ReturnW(s.NewString("'" + FormatVector(v.x) + " " + FormatVector(v.y) + " " + FormatVector(v.z) + "'"));
    }
    static std::string FormatVector(float f) {
        char buf[64];
        snprintf(buf, sizeof(buf), "%5.1f", f);
        return buf;
    }
    static void etos(S &s) { s.ReturnW(s.NewString("entity " + std::to_string(s.Parm(0)))); }
    static void ftoi(S &s) { s.ReturnW((uint32_t)FloatToInt(s.ParmF(0))); }
    static void itof(S &s) { s.ReturnF((float)(int32_t)s.Parm(0)); }
    // Reads the number at the start of the text; strtof gives 0 when there is none.
    static void stof(S &s) { s.ReturnF(strtof(s.Str(s.Parm(0)).c_str(), nullptr)); }
    static void strcat(S &s) {
        std::string text;
        for (int i = 0; i < s.argc && i < 8; i++) text += s.Str(s.Parm(i));
        s.ReturnW(s.NewString(text));
    }
    static void strlen(S &s) { s.ReturnF((float)s.Str(s.Parm(0)).size()); }
    static void strcmp(S &s) {
        int r = s.Str(s.Parm(0)).compare(s.Str(s.Parm(1)));
        // Reduced to -1, 0 or 1, because the size of what compare returns is left to the library.
        s.ReturnF(r < 0 ? -1.0f : r > 0 ? 1.0f : 0.0f);
    }
    static void spawn(S &s) { s.ReturnW(s.NewEntity()); }
    static void remove(S &s) {
        uint32_t e = s.Parm(0);
        if (e == 0) s.Fail("remove of the world");
        // Asks for no words, just to fail when the entity does not exist; this has to come before
        // its flag is read.
        size_t at = s.FieldAt(e, 0, 0);
        if (s.removed[e]) s.Fail("remove of entity %u, removed already", e);
        s.removed[e] = 1;
        // Zeroing the fields also clears any pending think time and the strings that find would
        // compare.
        std::fill(s.fields.begin() + (long)at, s.fields.begin() + (long)(at + s.entsize), 0);
    }
    static void nextent(S &s) {
        uint32_t e = s.Parm(0);
        s.FieldAt(e, 0, 0);
        // Skips removed entities and returns 0, the world, at the end, so a loop over entities
        // stops there.
        uint32_t n = e + 1;
        while (n < s.removed.size() && s.removed[n]) n++;
        s.ReturnW(n < s.removed.size() ? n : 0);
    }
    // find(start, field, text): the next entity after start whose string field holds text.
    static void find(S &s) {
        uint32_t e = s.Parm(0), f = s.Parm(1);
        std::string text = s.Str(s.Parm(2));
        s.FieldAt(e, 0, 0);
        for (uint32_t n = e + 1; n < s.removed.size(); n++)
            if (!s.removed[n] && s.Str(s.fields[s.FieldAt(n, f, 1)]) == text) return s.ReturnW(n);
        s.ReturnW(0);
    }
    static void random(S &s) { s.ReturnF(s.Random()); }
    static void floor(S &s) { s.ReturnF(std::floor(s.ParmF(0))); }
    static void ceil(S &s) { s.ReturnF(std::ceil(s.ParmF(0))); }
    static void fabs(S &s) { s.ReturnF(std::fabs(s.ParmF(0))); }
    // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. The C function of this name would
    // by default give 2 and -2.
    static void rint(S &s) { s.ReturnF(std::round(s.ParmF(0))); }
    static void vlen(S &s) {
        S::Vec v = s.ParmV(0);
        s.ReturnF(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z));
    }
    static void normalize(S &s) {
        S::Vec v = s.ParmV(0);
        float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        // The zero vector stays zero; dividing by its length would give NaN.
        s.ReturnV(l == 0 ? S::Vec{0, 0, 0} : S::Vec{v.x / l, v.y / l, v.z / l});
    }
    static void SetVector(S &s, uint32_t e, const char *field, S::Vec v) {
        size_t at = s.FieldAt(e, s.Field(field), 3);
        s.fields[at] = FromFloat(v.x), s.fields[at + 1] = FromFloat(v.y), s.fields[at + 2] = FromFloat(v.z);
    }
    static void setorigin(S &s) { SetVector(s, s.Parm(0), "origin", s.ParmV(1)); }
    static void setsize(S &s) {
        S::Vec lo = s.ParmV(1), hi = s.ParmV(2);
        SetVector(s, s.Parm(0), "mins", lo);
        SetVector(s, s.Parm(0), "maxs", hi);
        // size is derived from the two corners: from -16 to 16 it is 32.
        SetVector(s, s.Parm(0), "size", {hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
    }
    static void setmodel(S &s) { s.fields[s.FieldAt(s.Parm(0), s.Field("model"), 1)] = s.Parm(1); }
    static void precache(S &s) {
        // Keeps a copy of the name for Precached, then returns the string it was given, so the
        // call can be used as a value.
        s.precached.push_back(s.Str(s.Parm(0)));
        s.ReturnW(s.Parm(0));
    }
    static void error(S &s) {
        std::string text;
        for (int i = 0; i < s.argc && i < 8; i++) text += s.Str(s.Parm(i));
        // Ends the run by throwing. The text goes in as an argument and not as the format, so a
        // percent sign in it is harmless.
        s.Fail("error: %s", text.c_str());
    }
};

namespace {

// Matched against the names in the image by the constructor; the builtin numbers play no part.
// Several names may share one function.
const struct {
    const char *name;
    S::Builtin fn;
} kBuiltins[] = {
    {"print", VmBuiltins::print},
    {"dprint", VmBuiltins::print},
    {"bprint", VmBuiltins::print},
    {"sprint", VmBuiltins::sprint},
    {"centerprint", VmBuiltins::sprint},
    {"ftos", VmBuiltins::ftos},
    {"vtos", VmBuiltins::vtos},
    {"etos", VmBuiltins::etos},
    {"ftoi", VmBuiltins::ftoi},
    {"itof", VmBuiltins::itof},
    {"stof", VmBuiltins::stof},
    {"strcat", VmBuiltins::strcat},
    {"strlen", VmBuiltins::strlen},
    {"strcmp", VmBuiltins::strcmp},
    {"spawn", VmBuiltins::spawn},
    {"remove", VmBuiltins::remove},
    {"nextent", VmBuiltins::nextent},
    {"find", VmBuiltins::find},
    {"random", VmBuiltins::random},
    {"floor", VmBuiltins::floor},
    {"ceil", VmBuiltins::ceil},
    {"fabs", VmBuiltins::fabs},
    {"rint", VmBuiltins::rint},
    {"vlen", VmBuiltins::vlen},
    {"normalize", VmBuiltins::normalize},
    {"setorigin", VmBuiltins::setorigin},
    {"setsize", VmBuiltins::setsize},
    {"setmodel", VmBuiltins::setmodel},
    {"precache_model", VmBuiltins::precache},
    {"precache_sound", VmBuiltins::precache},
    {"precache_file", VmBuiltins::precache},
    {"error", VmBuiltins::error},
    {"objerror", VmBuiltins::error},
};

}  // namespace

// ---- the public face

Vm::Vm(const Image &image, VmOptions options) : s_(new State) {
    // Prepares the state but runs nothing. A problem is kept in error and not thrown, and Call and
    // RunFrames then refuse to start, so the tests find it through Error.
    State &s = *s_;
    s.img = image;
    s.opt = options;
    if (!image.error.empty()) {
        s.error = "the image can't be read: " + image.error;
        return;
    }
    if (image.version != 6 && image.version != 7) {
        s.error = "version " + std::to_string(image.version) + " images are not run";
        return;
    }
    if (image.globals.size() < kReservedGlobals) {
        s.error = "the image has " + std::to_string(image.globals.size()) +
                  " globals, fewer than the return value and parameters take";
        return;
    }
    if (image.entityfields > kMaxEntityWords) {
        s.error = "entities of " + std::to_string(image.entityfields) + " words are too large";
        return;
    }
    s.g = image.globals;
    s.entsize = image.entityfields;
    s.strings = image.strings;
    // Two bytes at the least keep address 0 for the null string, and the closing NUL keeps the
    // last text of the image from running on into the first string made at run time. Both must be
    // done before imagestrings is taken.
    if (s.strings.size() < 2) s.strings.resize(2, '\0');
    if (s.strings.back() != '\0') s.strings += '\0';
    s.imagestrings = s.strings.size();
    if (s.imagestrings >= kEntityBase) {
        s.error = "the string table is too large";
        return;
    }
    // Entity 0 exists from the start and its fields are zero; spawn gives numbers from 1.
    s.removed.push_back(0);   // the world
    s.fields.assign(s.entsize, 0);

    // emplace keeps the first entry of a name, the same choice as Image::GlobalDef makes.
    for (const Def &d : image.globaldefs) s.globalofs.emplace(image.String(d.s_name), d.ofs);
    for (const Def &d : image.fielddefs) s.fieldofs.emplace(image.String(d.s_name), d.ofs);
    s.builtins.assign(image.functions.size(), nullptr);
    // Starts at 1 because function 0 stands for the null function, which Func refuses to call.
    for (size_t i = 1; i < image.functions.size(); i++) {
        std::string name = image.String(image.functions[i].s_name);
        s.functionof.emplace(name, (uint32_t)i);
        if (image.functions[i].first_statement > 0) continue;
        for (const auto &b : kBuiltins)
            if (name == b.name) s.builtins[i] = b.fn;
    }
}

Vm::~Vm() = default;

const std::string &Vm::Error() const { return s_->error; }
const std::string &Vm::Output() const { return s_->output; }
uint64_t Vm::Executed() const { return s_->executed; }

bool Vm::Call(const std::string &name, const std::vector<float> &args) {
    State &s = *s_;
    // A fault is final: once error is set no call runs again on this Vm, so the half-finished
    // state it left is not used.
    if (!s.error.empty()) return false;
    try {
        auto it = s.functionof.find(name);
        if (it == s.functionof.end()) s.Fail("the image has no function \"%s\"", name.c_str());
        if (args.size() > 8) s.Fail("%zu arguments", args.size());
        // Arguments go into the first word of their slots as floats. The function copies as many
        // as it declares, so extra ones are ignored.
        for (size_t i = 0; i < args.size(); i++) s.SetF(kParm0 + 3 * (uint32_t)i, args[i]);
        s.Run(it->second, (int)args.size());
        return true;
    } catch (const Fault &f) {
        s.error = f.message;
        s.pc = 0;
        return false;
    }
}

bool Vm::RunFrames(int frames, float frametime) {
    State &s = *s_;
    if (!s.error.empty()) return false;
    try {
        uint32_t time = s.Global("time"), self = s.Global("self");
        uint32_t nextthink = s.Field("nextthink"), think = s.Field("think");
        // Looked up softly, as an image may do without it; the other four names are required and
        // missing ones fail here.
        auto other = s.globalofs.find("other");
        for (int f = 0; f < frames; f++) {
            s.SetF(time, s.F(time) + frametime);
            // The size is read again on each pass, so an entity spawned by a think is reached
            // within the same frame if its own time has come.
            for (uint32_t e = 1; e < s.removed.size(); e++) {
                if (s.removed[e]) continue;
                size_t at = s.FieldAt(e, nextthink, 1);
                float t = AsFloat(s.fields[at]);
                // 0 or less means that no think is set. The time has already been advanced, so one
                // due exactly now runs.
                if (t <= 0 || t > s.F(time)) continue;
                // Cleared before the call, so that the think function can set the next time
                // itself; clearing it afterwards would undo that.
                s.fields[at] = 0;
                s.W(self) = e;
                if (other != s.globalofs.end()) s.W(other->second) = 0;
                s.Run(s.fields[s.FieldAt(e, think, 1)], 0);
            }
        }
        return true;
    } catch (const Fault &f) {
        s.error = f.message;
        s.pc = 0;
        return false;
    }
}

// These readers give 0 outside the globals and do not fault, so a test can ask for a word without
// ending the run.
uint32_t Vm::Word(uint32_t ofs) const { return ofs < s_->g.size() ? s_->g[ofs] : 0; }
float Vm::Float(uint32_t ofs) const { return AsFloat(Word(ofs)); }
float Vm::ReturnFloat() const { return Float(kReturn); }

float Vm::GlobalFloat(const std::string &name) const {
    auto it = s_->globalofs.find(name);
    return it == s_->globalofs.end() ? 0 : Float(it->second);
}

std::string Vm::String(uint32_t value) const {
    try {
        return s_->Str(value);
    } catch (const Fault &) {
        return "";
    }
}

std::string Vm::GlobalString(const std::string &name) const {
    auto it = s_->globalofs.find(name);
    return it == s_->globalofs.end() ? "" : String(Word(it->second));
}

int Vm::Entities() const { return (int)s_->removed.size(); }
bool Vm::Removed(int entity) const {
    return entity >= 0 && (size_t)entity < s_->removed.size() && s_->removed[(size_t)entity];
}

float Vm::EntityFloat(int entity, const std::string &field) const {
    auto it = s_->fieldofs.find(field);
    // Unknown fields, entity numbers out of range and field offsets past the entity's words are
    // turned away before the index is formed; the sign test must come before the cast.
    if (it == s_->fieldofs.end() || entity < 0 || (size_t)entity >= s_->removed.size() || it->second >= s_->entsize)
        return 0;
    return AsFloat(s_->fields[(size_t)entity * s_->entsize + it->second]);
}

std::string Vm::EntityString(int entity, const std::string &field) const {
    auto it = s_->fieldofs.find(field);
    if (it == s_->fieldofs.end() || entity < 0 || (size_t)entity >= s_->removed.size() || it->second >= s_->entsize)
        return "";
    return String(s_->fields[(size_t)entity * s_->entsize + it->second]);
}

const std::vector<std::string> &Vm::Precached() const { return s_->precached; }

VmRun RunImage(const std::string &bytes, const std::string &entry, VmOptions options) {
    Vm vm(ReadProgs(bytes), options);
    // The result can be ignored: a fault, an unreadable image or a missing entry function is
    // reported by Error, and output printed before a fault is still returned.
    vm.Call(entry);
    return {vm.Error(), vm.Output()};
}

}  // namespace progstest
