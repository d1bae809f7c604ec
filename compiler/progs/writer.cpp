// The progs image writer: finishes the functions, lays out storage, picks
// the record form for the target (moving a compile that does not fit
// 16-bit records to a 32-bit form), reports unbalanced precaches, writes
// the header, notice, sections, side dumps and appended zip through an
// output slot, and the line-number file beside the image.
#include <climits>
#include <cstdio>
#include <initializer_list>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "progs.h"

namespace {

// Header words of an image.
enum {
    H_VERSION, H_CRC, H_OFS_STATEMENTS, H_NUMSTATEMENTS, H_OFS_GLOBALDEFS, H_NUMGLOBALDEFS, H_OFS_FIELDDEFS,
    H_NUMFIELDDEFS, H_OFS_FUNCTIONS, H_NUMFUNCTIONS, H_OFS_STRINGS, H_NUMSTRINGS, H_OFS_GLOBALS, H_NUMGLOBALS,
    H_ENTITYFIELDS, H_OFS_FILES, H_OFS_LINENUMS, H_OFS_BODYLESS, H_NUMBODYLESS, H_OFS_TYPES, H_NUMTYPES,
    H_BLOCKSCOMPRESSED, H_SECONDARYVERSION, H_WORDS
};

// Bits of blockscompressed, one per section.
enum {
    COMP_STATEMENTS = 0x01, COMP_GLOBALDEFS = 0x02, COMP_FIELDDEFS = 0x04, COMP_FUNCTIONS = 0x08,
    COMP_STRINGS = 0x10, COMP_GLOBALS = 0x20, COMP_LINENUMS = 0x40
};

const char *Str(const char *s) {
    return s ? s : "";
}

// Work done on a thread of its own while the compile's thread goes on, or
// right away when no thread can be had. What it reads nothing changes until
// it is waited for, and it writes only its own results; it ends no compile
// (no error, no message). Leaving the scope waits for it, so an error that
// ends the compile meanwhile never leaves it reading freed memory.
class Worker {
public:
    ~Worker() { Wait(); }
    template <typename Fn>
    void Start(Fn fn) {
        if (!ketl_workerthreads) {
            fn();
            return;
        }
        try {
            thread = std::thread(fn);
        } catch (const std::system_error &) {
            fn();
        }
    }
    void Wait(void) {
        if (thread.joinable()) thread.join();
    }

private:
    std::thread thread;
};

// The function holding a statement: the last one, in table order, whose
// first statement is positive and not past it.
KETL_function *FunctionForStatement(int index) {
    KETL_function *found = nullptr;
    for (int i = 0; i < numfunctions; i++)
        if (functions[i].code > 0 && functions[i].code <= index) found = &functions[i];
    return found;
}

// The image's version words for a form.
void VersionWords(int form, uint32_t *version, uint32_t *secondary) {
    switch (form) {
    case FORM_ZARN32: *version = 7, *secondary = 0x65167402; return;
    case FORM_KK7: *version = 7, *secondary = 0x57514B4B; return;
    case FORM_UHEXEN2: *version = 7, *secondary = 0x37324855; return;
    case FORM_QTEST: *version = 3, *secondary = 0; return;
    default: break;
    }
    if (ketl_targetformat >= TARGET_VOSK && ketl_targetformat <= TARGET_ZARNH2)
        *version = 7, *secondary = 0x021B1461;
    else
        *version = 6, *secondary = ketl_targetformat == TARGET_DARKPLACES ? 0x021B1461 : 0;
}

struct FormChoice {
    int form = FORM_16BIT;
    bool debugimage = false;
    int blockscompressed = 0;
};

// Formats 4 to 7 and forced moves may compress their sections.
void CompressionRule(FormChoice &c) {
    if (ketl_targetformat == TARGET_VOSK)
        compressoutput = 0;
    else if (compressoutput)
        c.blockscompressed = 0xFF;
    if (verbose >= 1) {
        if (ketl_targetformat == TARGET_VOSK)
            externs->Printf("Vosk or Zarn will be required\n");
        else if (c.form == FORM_UHEXEN2)
            externs->Printf("Zarn or uHexen2 will be required\n");
        else
            externs->Printf("Zarn's Marrow will be required\n");
    }
}

FormChoice ChooseForm(int longjump) {
    FormChoice c;
    const char *bigfunction = "???";
    if (longjump >= 0)
        if (KETL_function *f = FunctionForStatement(longjump)) bigfunction = Str(f->name);
    int format = ketl_targetformat;
    switch (format) {
    case TARGET_STANDARD:
    case TARGET_HEXEN2:
    case TARGET_DARKPLACES: {
        if (bodylessfuncs) externs->Printf("Warning: There are some functions without bodies.\n");
        bool forced = true;
        if (longjump >= 0) {
            externs->Printf("Forcing target to Zarn32 due to large function %s\n", bigfunction);
            c.form = FORM_ZARN32;
        } else if (numpr_globals >= 65531) {
            if (format == TARGET_HEXEN2) {
                externs->Printf("Forcing target to uHexen2 due to numpr_globals\n");
                c.form = FORM_UHEXEN2;
            } else {
                externs->Printf("Forcing target to Zarn32 due to numpr_globals\n");
                c.form = FORM_ZARN32;
            }
        } else {
            forced = false;
            if (format == TARGET_HEXEN2)
                externs->Printf("Progs execution requires a Hexen2 compatible HCVM\n");
            else if (format == TARGET_DARKPLACES)
                externs->Printf("Progs execution uses extended opcodes.\n");
            else if (numpr_globals > 32767)
                externs->Printf("Globals exceeds 32k - an enhanced QCVM will be required\n");
            else if (verbose >= 1)
                externs->Printf("Progs should run on any QuakeC VM\n");
        }
        if (forced) {
            KETL_OPCodeSetTarget(format == TARGET_HEXEN2 ? TARGET_ZARNH2 : TARGET_ZARN, 0);
            CompressionRule(c);
        }
        break;
    }
    case TARGET_UHEXEN2:
        if (verbose >= 1) externs->Printf("uHexen2 will be required\n");
        if (numpr_globals <= 65534) externs->Printf("Warning: outputting 32 uHexen2 format when 16bit would suffice\n");
        c.form = FORM_UHEXEN2;
        break;
    case TARGET_VOSK:
    case TARGET_ZARN:
    case TARGET_ZARNDEBUG:
    case TARGET_ZARNH2:
        c.debugimage = format == TARGET_ZARNDEBUG;
        if (longjump >= 0) {
            externs->Printf("Using 32 bit target due to large function %s\n", bigfunction);
            c.form = FORM_ZARN32;
        } else if (numpr_globals >= 65531) {
            externs->Printf("Using 32 bit target due to numpr_globals\n");
            c.form = FORM_ZARN32;
        }
        CompressionRule(c);
        break;
    case TARGET_KK7:
        if (bodylessfuncs) externs->Printf("Warning: There are some functions without bodies.\n");
        if (numpr_globals > 65530)
            externs->Printf("Warning: Saving is not fully supported. Ensure all engine read fields and globals are "
                            "defined early on.\n");
        externs->Printf("A KK compatible executor will be required (Zarn/KK)\n");
        c.form = FORM_KK7;
        break;
    case TARGET_QTEST:
        externs->Printf("Compiled QTest progs will most likely not work at all. YOU'VE BEEN WARNED!\n");
        c.form = FORM_QTEST;
        break;
    default:
        externs->Sys_Error("invalid progs type chosen!");
        KETL_Error(ERR_INTERNAL, "invalid progs type chosen!");   // a host whose Sys_Error returns
    }
    return c;
}

// String offsets of the functions' file names, each name stored once.
struct FileNames {
    std::unordered_map<std::string, uint32_t> known;
    // The functions of a file follow each other and share its name's text.
    const char *last = nullptr;
    uint32_t lastofs = 0;
    // The offset of a file name, stored when new; with tryroom, false (and
    // nothing changed) when the table has no room for it.
    bool Get(const char *file, bool tryroom, uint32_t &ofs) {
        if (!file) {
            ofs = 0;
            return true;
        }
        if (file == last) {
            ofs = lastofs;
            return true;
        }
        auto it = known.find(file);
        if (it == known.end()) {
            it = known.emplace(file, 0).first;
            int stored = tryroom && !opt_filenames ? KETL_TryCopyString(file) : KETL_FileNameString(file);
            if (stored < 0) {
                known.erase(it);
                return false;
            }
            it->second = (uint32_t)stored;
        }
        ofs = it->second;
        last = file;
        lastofs = ofs;
        return true;
    }
};

// Stores a function's name as its record names it (a builtin's is stripped
// when asked, which counts it as saved); with tryroom, false (and nothing
// changed) when the table has no room for it.
bool FunctionName(const KETL_function *f, bool tryroom, uint32_t &s_name) {
    if (f->code == -1 && opt_function_names) {
        s_name = 0;
        optres_function_names += (int)strlen(Str(f->name)) + 1;
        return true;
    }
    int ofs = tryroom ? KETL_TryCopyString(f->name) : KETL_CopyString(f->name);
    if (ofs < 0) return false;
    s_name = (uint32_t)ofs;
    return true;
}

// The string offsets of the function records' names and file names, stored
// in table order, name then file name, as the records are made. They are
// stored on a worker thread while the storage is laid out, which stores no
// string and changes no function's name, file or first statement. Where the
// table has no room (or memory runs out) the worker stops, and the
// compile's thread stores the rest as the records are made, so that the
// error comes where it always did.
class FunctionStrings {
public:
    void Start(void) {
        try {
            offsets.resize(2 * (size_t)(numfunctions > 0 ? numfunctions : 0));
        } catch (const std::bad_alloc &) {
            return;   // all stored as the records are made
        }
        worker.Start([this] { Store(); });
    }

    // The name's and file name's offsets of function i; asked in order.
    void Get(int i, uint32_t &s_name, uint32_t &s_file) {
        worker.Wait();
        const KETL_function *f = &functions[i];
        if (i < stored) {
            s_name = offsets[2 * (size_t)i];
            s_file = offsets[2 * (size_t)i + 1];
            return;
        }
        if (i == stored && named)
            s_name = offsets[2 * (size_t)i];
        else
            FunctionName(f, false, s_name);
        files.Get(f->file, false, s_file);
    }

private:
    FileNames files;
    std::vector<uint32_t> offsets;
    int stored = 0;       // functions whose two strings the worker stored
    bool named = false;   // and the name of the next one
    Worker worker;        // last: it is waited for before the rest goes

    void Store(void) {
        try {
            for (; stored < numfunctions; stored++) {
                const KETL_function *f = &functions[stored];
                if (!FunctionName(f, true, offsets[2 * (size_t)stored])) return;
                named = true;
                if (!files.Get(f->file, true, offsets[2 * (size_t)stored + 1])) return;
                named = false;
            }
        } catch (const std::bad_alloc &) {
        }
    }
};

// Words a local or parameter takes.
int LocalSize(const KETL_def *d) {
    int element = d->type ? d->type->size : 1;
    if (d->arraysize <= 0) return element;
    return d->arraysize * element + ((d->flags & DEFF_LENGTHPREFIX) ? 1 : 0);
}

// The next local after a definition and its sub-definitions.
KETL_def *NextOwnLocal(KETL_def *d) {
    KETL_def *l = d->nextlocal;
    while (l && l->symbolheader != l) l = l->nextlocal;
    return l;
}

uint32_t Rd32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void PutFunction(KETL_Bytes &out, int form, KETL_function *f, uint32_t s_name, uint32_t s_file) {
    bool builtin = f->code == -1;
    int32_t first = builtin ? -f->builtin : f->code;
    if (form == FORM_QTEST) {
        uint32_t words[16] = {(uint32_t)first, 0, 0, 0, s_name, s_file};
        for (uint32_t w : words) out.Put32(w);
        return;
    }

    int parm_start = 0, locals = 0, numparms = 0;
    unsigned char sizes[8] = {0};
    if (f->merged) {
        parm_start = (int)Rd32(f->merged + 4);
        locals = (int)Rd32(f->merged + 8);
        numparms = (int)Rd32(f->merged + 24);
        memcpy(sizes, f->merged + 28, 8);
    } else if (builtin) {
        numparms = f->type ? (f->type->num_parms < 8 ? f->type->num_parms : 8) : 0;
    } else {
        int params = f->type ? f->type->num_parms : 0, accepted = 0;
        KETL_def *l = f->firstlocal;
        while (l && l->symbolheader != l) l = l->nextlocal;
        for (int p = 0; p < params && accepted < 8 && l; p++) {
            KETL_def *param = l;
            l = NextOwnLocal(l);
            if (!(param->flags & DEFF_KEPT)) {
                KETL_PR_Warning(ERR_INTERNAL, param->filen, param->line, "Argument %s was not marked used.",
                                Str(param->name));
                continue;
            }
            int n = LocalSize(param);
            if (!accepted) parm_start = param->ofs;
            accepted++;
            locals += n;
            while (n > 3 && numparms < 8) {
                sizes[numparms++] = 3;
                n -= 3;
            }
            if (n > 0 && numparms < 8) sizes[numparms++] = (unsigned char)n;
        }
        bool anylocal = accepted > 0;
        for (; l; l = NextOwnLocal(l)) {
            if (!(l->flags & DEFF_KEPT) || (l->flags & DEFF_ISSTATIC) || (l->constant && (l->flags & DEFF_INITIALISED)))
                continue;
            if (!anylocal) parm_start = l->ofs;
            anylocal = true;
            locals += LocalSize(l);
        }
    }
    if (locals && !parm_start)
        KETL_PR_Warning(WARN_GENERAL, f->file, f->line, "%s:%i: func %s @%i locals@%i+%i, %i parms\n", Str(f->file),
                        f->line, Str(f->name), first, parm_start, locals, numparms);
    if (verbose >= 2) {
        externs->Printf("code: %s:%i: func %s @%i locals@%i+%i, %i parms\n", Str(f->file), f->line, Str(f->name), first,
                        parm_start, locals, numparms);
        externs->Printf("code: %s:%i: (%i,%i,%i,%i,%i,%i,%i,%i)\n", Str(f->file), f->line, sizes[0], sizes[1], sizes[2],
                        sizes[3], sizes[4], sizes[5], sizes[6], sizes[7]);
    }
    out.Put32((uint32_t)first);
    out.Put32((uint32_t)parm_start);
    out.Put32((uint32_t)locals);
    out.Put32(0);   // profile
    out.Put32(s_name);
    out.Put32(s_file);
    out.Put32((uint32_t)numparms);
    out.Put(sizes, 8);
}

// Warnings 49 and 50 for one table; count runs over both tables.
void CheckPrecaches(const KETL_precache *list, int count, const char *kind, const char *intrinsic, int &reported,
                    bool &suffixed) {
    for (int i = 0; i < count; i++) {
        const KETL_precache &p = list[i];
        bool unused = p.usecount == 0, unprecached = p.usecount && !p.block;
        if (!unused && !unprecached) continue;
        if (++reported > 10 && verbose < 1) continue;
        if (unused) {
            const char *suffix = "";
            char text[128];
            if (!suffixed) {
                snprintf(text, sizeof(text), " (annotate the usage with the %s intrinsic to silence this warning)",
                         intrinsic);
                suffix = text;
                suffixed = true;
            }
            KETL_PR_Warning(WARN_PRECACHEUNUSED, p.filename, p.line, "%s \"%s\" was precached but not directly used%s",
                            kind, p.name, suffix);
        } else {
            KETL_PR_Warning(WARN_NOTPRECACHED, p.filename, p.line, "%s \"%s\" was used but not directly precached", kind,
                            p.name);
        }
    }
}

void Statistics(void) {
    externs->Printf("%6i strofs (of %i)\n", strofs, MAX_STRINGS);
    externs->Printf("%6i numstatements (of %i)\n", numstatements, MAX_STATEMENTS);
    externs->Printf("%6i numfunctions (of %i)\n", numfunctions, MAX_FUNCTIONS);
    externs->Printf("%6i numglobaldefs (of %i)\n", numglobaldefs, MAX_GLOBALS);
    externs->Printf("%6i numfielddefs (%i unique) (of %i)\n", numfielddefs, pr.size_fields, MAX_FIELDS);
    externs->Printf("%6i numpr_globals (of %i)\n", numpr_globals, MAX_REGS);
    externs->Printf("%6i nummodels\n", nummodels);
    externs->Printf("%6i numsounds\n", numsounds);
}

// The value of an operand in a record: its definition's word plus its own
// offset, or, without a definition, the offset itself (a jump distance).
uint32_t OperandValue(const KETL_sref &op) {
    return op.sym ? (uint32_t)op.sym->ofs + op.ofs : op.ofs;
}

struct WriteState {
    int handle;
    FormChoice form;
    bool keeplines;
    uint32_t header[H_WORDS];
};

// The bytes of a statement record in a form.
size_t RecordSize(int form) {
    switch (form) {
    case FORM_16BIT: return 8;
    case FORM_QTEST: return 12;
    default: return 16;
    }
}

// The words of the line-number file before the lines.
const size_t kLnoHeader = 24;

// The statement records of the image and, when the lines are kept, the line
// of each statement (after room for the line-number file's header). They
// depend only on the statements and their definitions' final offsets, so
// they are built on a worker thread while the function and definition
// tables are made, which change neither; the worker writes only these
// buffers, made big enough beforehand that they never grow. A compile whose
// statements are rewritten, checked or printed as they are written (the
// Hexen2 forms, verbose 3) builds them in order on the compile's thread.
class StatementRecords {
public:
    KETL_Bytes records, lines;

    void Start(const WriteState &w) {
        form = w.form.form;
        keeplines = w.keeplines;
        records.Reserve(RecordSize(form) * (size_t)numstatements);
        if (keeplines) {
            lines.Reserve(kLnoHeader + 4 * (size_t)numstatements);
            lines.Take(kLnoHeader);
        }
        inorder = KETL_IsHexen2Family(ketl_targetformat) || verbose >= 3;
        if (!inorder) worker.Start([this] { Build(); });
    }

    // The records and lines, built.
    void Finish(void) {
        if (inorder)
            BuildInOrder();
        else
            worker.Wait();
    }

private:
    Worker worker;
    int form = FORM_16BIT;
    bool keeplines = false, inorder = false;

    void Build(void) {
        bool wide = form != FORM_16BIT && form != FORM_QTEST;
        for (int i = 0; i < numstatements; i++) {
            if (i + kFetchAhead < numstatements) FetchOperands(statements[i + kFetchAhead]);
            const KETL_statement &st = statements[i];
            uint32_t a = OperandValue(st.a), b = OperandValue(st.b), c = OperandValue(st.c);
            if (!wide) a &= 0xFFFF, b &= 0xFFFF, c &= 0xFFFF;
            KETL_PutStatement(records, form, st.op, a, b, c, st.linenum);
            if (keeplines) lines.Put32((uint32_t)st.linenum);
        }
    }

    void BuildInOrder(void) {
        bool hexen2 = KETL_IsHexen2Family(ketl_targetformat) != 0;
        bool wide = form != FORM_16BIT && form != FORM_QTEST;
        for (int i = 0; i < numstatements; i++) {
            if (i + kFetchAhead < numstatements) FetchOperands(statements[i + kFetchAhead]);
            KETL_statement &st = statements[i];
            if (hexen2) {
                if (st.op >= OP_CALL1 && st.op <= OP_CALL8)
                    KETL_Error(ERR_BADTARGETSWITCH, "Target switching produced incompatible instructions");
                if (st.op >= OP_CALL1H && st.op <= OP_CALL8H) st.op = (uint16_t)(st.op - OP_CALL1H + OP_CALL1);
            }
            uint32_t a = OperandValue(st.a), b = OperandValue(st.b), c = OperandValue(st.c);
            if (!wide) a &= 0xFFFF, b &= 0xFFFF, c &= 0xFFFF;
            KETL_PutStatement(records, form, st.op, a, b, c, st.linenum);
            if (keeplines) lines.Put32((uint32_t)st.linenum);
            if (verbose >= 3) {
                const char *file = KETL_FileForStatement(i);
                if (wide) {
                    externs->Printf("code: %s:%i: @%i %s %i %i %i\n", file, st.linenum, i, pr_opcodes[st.op].name,
                                    (int)a, (int)b, (int)c);
                } else {
                    char ta[1024], tb[1024];
                    QC_strlcpy(ta, KETL_VarAtOffset(st.a), sizeof(ta));
                    QC_strlcpy(tb, KETL_VarAtOffset(st.b), sizeof(tb));
                    externs->Printf("code: %s:%i: @%i  %s  %i  %i  %i  (%s %s %s)\n", file, st.linenum, i,
                                    pr_opcodes[st.op].name, (int)(int16_t)a, (int)(int16_t)b, (int)(int16_t)c, ta,
                                    tb, KETL_VarAtOffset(st.c));
                }
            }
        }
    }
};

void WriteStatements(WriteState &w, StatementRecords &built) {
    built.Finish();
    w.header[H_OFS_STATEMENTS] = (uint32_t)SafeSeek(w.handle, 0, 1);
    w.header[H_NUMSTATEMENTS] = (uint32_t)numstatements;
    KETL_WriteSection(w.handle, built.records, w.form.blockscompressed & COMP_STATEMENTS);
    built.records.Release();   // its memory back before the next sections are built
}

void WriteNotice(int handle) {
    static const char crlf2[] = "\r\n\r\n";
    SafeWrite(handle, crlf2, 4);
    SafeWrite(handle, KETL_copyright, (long)strlen(KETL_copyright) + 1);
    SafeWrite(handle, crlf2, 4);
    static const char zeros[4] = {0};
    int pos = SafeSeek(handle, 0, 1);
    if (pos & 3) SafeWrite(handle, zeros, 4 - (pos & 3));
}

void WriteDefs(WriteState &w, const KETL_ddef32 *defs, int count, bool isfields, int ofsword, int numword, int bit) {
    KETL_Bytes section;
    bool narrow = w.form.form == FORM_16BIT || w.form.form == FORM_KK7;
    section.Reserve((narrow ? 8 : 12) * (size_t)(count > 0 ? count : 0));
    for (int i = 0; i < count; i++) {
        uint32_t ofs = defs[i].ofs;
        if (isfields && narrow && ofs >= 65536) {
            externs->Printf("Offset for field %s overflowed 16 bits.\n",
                            defs[i].s_name < (uint32_t)strofs ? strings + defs[i].s_name : "");
            ofs = 0;
        }
        KETL_PutDef(section, w.form.form, defs[i].type, narrow ? ofs & 0xFFFF : ofs, defs[i].s_name);
    }
    w.header[ofsword] = (uint32_t)SafeSeek(w.handle, 0, 1);
    w.header[numword] = (uint32_t)count;
    KETL_WriteSection(w.handle, section, w.form.blockscompressed & bit);
}

// Names of the extern functions; warning 125 for kept functions that
// have no body; bodyless is how many there are (none: nothing to look for).
int WriteExternNames(WriteState &w, int bodyless) {
    int count = 0;
    w.header[H_OFS_BODYLESS] = (uint32_t)SafeSeek(w.handle, 0, 1);
    for (KETL_def *d = bodyless ? pr.def_head.next : nullptr; d; d = d->next) {
        if (!KETL_IsKeptFunction(d)) continue;
        if (d->flags & DEFF_ISEXTERN) {
            SafeWrite(w.handle, Str(d->name), (long)strlen(Str(d->name)) + 1);
            count++;
        } else if (!(d->flags & DEFF_INITIALISED)) {
            KETL_PR_Warning(ERR_MISSINGFUNCTION, d->filen, d->line, "function %s has no body", Str(d->name));
            KETL_PR_ParsePrintDef(ERR_MISSINGFUNCTION, d);
        }
    }
    w.header[H_NUMBODYLESS] = (uint32_t)count;
    return count;
}

// The non-portable value of "entity progs" for engines that read the
// image in place: minus the image's end rounded to 16 bytes plus its value.
void KetlxProgsHack(WriteState &w) {
    KETL_def *d = KETL_FindGlobalDef("progs");
    if (!d || !d->type) return;
    const KETL_type *t = d->type;
    if (t->type == ev_accessor && t->parentclass) t = t->parentclass;
    if (t->type != ev_entity || d->symboldata != ketl_pr_globals + d->ofs) return;
    if (w.form.blockscompressed & COMP_GLOBALS) {
        externs->Printf("unable to write value for 'entity progs'\n");
        return;
    }
    KETL_PR_Warning(WARN_DENORMAL, d->filen, d->line, "'entity progs' is non-portable and will not work across engines nor cpus.");
    int end = SafeSeek(w.handle, 0, 1);
    uint32_t b = (uint32_t)(end + 16) & ~15u;
    uint32_t v = ketl_pr_globals[d->ofs];
    if (!v) {
        v = 112;
        if (verbose >= 1) externs->Printf("ketlx hack - 'entity progs' uninitialised. Assuming 112.\n");
    }
    uint32_t word = 0u - (v + b);
    unsigned char bytes[4] = {(unsigned char)word, (unsigned char)(word >> 8), (unsigned char)(word >> 16),
                              (unsigned char)(word >> 24)};
    SafeSeek(w.handle, (int)(w.header[H_OFS_GLOBALS] + 4u * (uint32_t)d->ofs), 0);
    SafeWrite(w.handle, bytes, 4);
    SafeSeek(w.handle, end, 0);
}

void FinishedMessage(uint32_t version) {
    static const char *const formats[] = {"id", nullptr, nullptr, "zarn+dp", "zarn+vosk", "zarn", "zarndbg", "zarnh2",
                                          "kk7", "qtest"};
    const char *name;
    if (ketl_targetformat == TARGET_HEXEN2 || ketl_targetformat == TARGET_UHEXEN2)
        name = version == 7 ? "uhexen2" : "hexen2";
    else if (ketl_targetformat >= 0 && ketl_targetformat <= TARGET_QTEST)
        name = formats[ketl_targetformat];
    else
        return;
    externs->Printf("Compile finished: %s (%s format)\n", destfile, name);
}

// The line-number file beside the image: its name with ".lno" in place of
// the extension (".lno.gz" for a ".gz" name).
void WriteLineNumbers(KETL_Bytes &lines) {
    std::string name = destfile;
    bool gz = false;
    for (;;) {
        size_t dot = name.rfind('.');
        if (dot == std::string::npos || name.find_first_of("/\\", dot) != std::string::npos) break;
        std::string ext = name.substr(dot);
        name.resize(dot);
        if (QC_strcasecmp(ext.c_str(), ".gz")) break;
        gz = true;
    }
    if (name.size() > 1016) return;
    name += gz ? ".lno.gz" : ".lno";
    if (verbose >= 1) externs->Printf("Writing %s for debugging\n", name.c_str());
    // The lines follow the room left for the header.
    unsigned char *header = lines.data;
    for (uint32_t w : {0x464F4E4Cu, 1u, (uint32_t)numglobaldefs, (uint32_t)numpr_globals, (uint32_t)numfielddefs,
                       (uint32_t)numstatements}) {
        header[0] = (unsigned char)w;
        header[1] = (unsigned char)(w >> 8);
        header[2] = (unsigned char)(w >> 16);
        header[3] = (unsigned char)(w >> 24);
        header += 4;
    }
    KETL_WriteSideFile(name.c_str(), (const char *)lines.data, lines.size);
}

// Known progdefs CRCs: the message shown (at least at verbose 1, or at
// the verbosity given), or the warning given.
struct KnownCrc {
    int crc;
    const char *message;
    int minverbose;
    int warning;   // 0: a message
};
const KnownCrc knowncrcs[] = {
    {5927, "Recognised progs as NetQuake server gamecode\n", 1, 0},
    {10020, "Recognised progs as a MenuQC module\n", 1, 0},
    {12923, nullptr, 1, 0},
    {14046, "Recognised progs as Hexen2 (demo)\n", 1, 0},
    {17105, "Recognised progs as outdated CSQC module", 0, WARN_OUTDATEDCSQC},
    {32199, "Recognised progs as outdated CSQC module", 0, WARN_OUTDATEDCSQC},
    {22390, "Recognised progs as an EXT_CSQC_1 module\n", 1, 0},
    {26905, "Recognised progs as Hexen2 Mission Pack\n", 1, 0},
    {26940, "Recognised progs as Quake pre-release...\n", 1, 0},
    {32401, "please update your tenebrae system defs.", 0, WARN_SYSTEMDEFS},
    {38488, "Recognised progs as original Hexen2\n", 1, 0},
    {52195, "Recognised progs as DP-specific CSQC module\n", 0, 0},
    {54730, "Recognised progs as QuakeWorld\n", 1, 0},
};

}  // namespace

const char *KETL_FileForStatement(int index) {
    KETL_function *f = FunctionForStatement(index);
    return f && f->file ? f->file : "???";
}

void KETL_PR_CRCMessages(int crc) {
    crc &= 0xFFFF;
    for (const KnownCrc &k : knowncrcs) {
        if (k.crc != crc) continue;
        if (k.warning)
            KETL_PR_Warning(k.warning, nullptr, 0, "%s", k.message);
        else if (k.message && verbose >= k.minverbose)
            externs->Printf("%s", k.message);
        return;
    }
    KETL_PR_Warning(WARN_SYSTEMDEFS, nullptr, 0,
                    "system defs not recognised from quake nor clones, probably buggy (sys)defs.qc");
}

int KETL_WriteData(int crc) {
    if (numstatements == 1 && numfunctions == 1 && numglobaldefs == 1 && numfielddefs == 1) {
        externs->Printf("nothing to write\n");
        return 0;
    }
    if (numstatements > MAX_STATEMENTS)
        KETL_Error(ERR_TOOMANYSTATEMENTS, "Too many statements - %i\nAdd '-max_statements %i' to the commandline",
                   numstatements, (numstatements + 32768) & ~32767);
    if (strofs > MAX_STRINGS)
        KETL_Error(ERR_TOOMANYSTRINGS, "Too many strings - %i\nAdd '-max_strings %i' to the commandline", strofs,
                   (strofs + 32768) & ~32767);

    KETL_FlagSystemDefs();
    KETL_PR_FinaliseFunctions();
    FunctionStrings names;
    names.Start();
    // The long jumps and the H-form calls are found in the statements
    // alone, which the layout leaves as they are: they are looked for in
    // the pass that flags what the statements name.
    KETL_StatementScan scan;
    KETL_FlagKeptDefs(&scan);
    KETL_UnmarshalLocals();
    KETL_FinaliseTemps();
    if (scan.allcalls)
        KETL_PadCallArguments(scan.calls);
    else
        KETL_PadCallArguments();
    std::vector<int>().swap(scan.calls);
    int longjump = scan.longjump;
    if (KETL_FindGlobalDef("end_sys_fields"))
        KETL_PR_CRCMessages(crc);
    else
        KETL_PR_Warning(WARN_SYSTEMDEFS, nullptr, 0, "no end_sys_fields defined. system headers missing.");

    WriteState w;
    memset(w.header, 0, sizeof(w.header));
    w.form = ChooseForm(longjump);
    w.keeplines = !opt_filenames;

    StatementRecords built;
    built.Start(w);

    KETL_Bytes funcs;
    funcs.Reserve((w.form.form == FORM_QTEST ? 64 : 36) * (size_t)numfunctions);
    for (int i = 0; i < numfunctions; i++) {
        // The first local of a function further on is fetched ahead.
        if (i + kFetchAhead < numfunctions) __builtin_prefetch(functions[i + kFetchAhead].firstlocal);
        uint32_t s_name = 0, s_file = 0;
        names.Get(i, s_name, s_file);
        PutFunction(funcs, w.form.form, &functions[i], s_name, s_file);
    }

    int bodyless = KETL_BuildGlobalDefs();

    int precachewarnings = 0;
    bool suffixed = false;
    CheckPrecaches(precache_model, nummodels, "Model", "used_model", precachewarnings, suffixed);
    suffixed = false;
    CheckPrecaches(precache_sound, numsounds, "Sound", "used_sound", precachewarnings, suffixed);
    if (precachewarnings > 10 && verbose <= 0)
        KETL_PR_Note(WARN_NOTREFERENCED, nullptr, 0, "suppressed %i more %swarnings%s about precaches.",
                     precachewarnings - 10, KETL_Colour(COL_WARNING), KETL_Colour(COL_NONE));

    strofs = (strofs + 3) & ~3;
    if (verbose >= 1) Statistics();

    if (!*destfile) QC_strlcpy(destfile, "progs.dat", sizeof(destfile));
    if (verbose >= 0) externs->Printf("Writing %s\n", destfile);
    // Room for every section at its widest form, so that the buffer need not
    // grow (it costs nothing until written); 2 MiB at least.
    long long room = (long long)strofs + 16LL * numstatements + 64LL * numfunctions +
                     12LL * (numglobaldefs + numfielddefs) + 4LL * numpr_globals + (1 << 20);
    w.handle = SafeOpenWrite(destfile, room > (2 << 20) && room < INT_MAX / 2 ? (int)room : 2 << 20);

    SafeWrite(w.handle, w.header, sizeof(w.header));
    WriteNotice(w.handle);

    KETL_Bytes section;
    int stored = strofs < MAX_STRINGS ? strofs : MAX_STRINGS;
    w.header[H_OFS_STRINGS] = (uint32_t)SafeSeek(w.handle, 0, 1);
    w.header[H_NUMSTRINGS] = (uint32_t)strofs;
    if (!(w.form.blockscompressed & COMP_STRINGS) && stored == strofs) {
        // Written as they stand, without a copy.
        if (stored) SafeWrite(w.handle, strings, stored);
    } else {
        section.Put(strings, (size_t)stored);
        for (int i = stored; i < strofs; i++) section.Put8(0);
        KETL_WriteSection(w.handle, section, w.form.blockscompressed & COMP_STRINGS);
        section.Release();
    }

    WriteStatements(w, built);

    w.header[H_OFS_FUNCTIONS] = (uint32_t)SafeSeek(w.handle, 0, 1);
    w.header[H_NUMFUNCTIONS] = (uint32_t)numfunctions;
    KETL_WriteSection(w.handle, funcs, w.form.blockscompressed & COMP_FUNCTIONS);
    funcs.Release();

    if (flag_dumpfilenames) KETL_DumpFiles();
    if (flag_dumpfields) KETL_DumpFields();
    if (flag_dumpsymbols) KETL_DumpSymbols();
    if (flag_dumpautocvars) KETL_DumpAutoCvars();
    if (flag_dumplocalisation) KETL_DumpLocalisation();
    if (flag_dumptags) KETL_DumpTags();
    if (flag_dumpopcodes) KETL_DumpOpcodes();

    WriteDefs(w, ketl_globals, numglobaldefs, false, H_OFS_GLOBALDEFS, H_NUMGLOBALDEFS, COMP_GLOBALDEFS);
    WriteDefs(w, fields, numfielddefs, true, H_OFS_FIELDDEFS, H_NUMFIELDDEFS, COMP_FIELDDEFS);

    w.header[H_OFS_GLOBALS] = (uint32_t)SafeSeek(w.handle, 0, 1);
    w.header[H_NUMGLOBALS] = (uint32_t)numpr_globals;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    bool inplace = !(w.form.blockscompressed & COMP_GLOBALS);   // the words are stored as the image holds them
#else
    bool inplace = false;
#endif
    if (inplace) {
        if (numpr_globals > 0) SafeWrite(w.handle, ketl_pr_globals, 4L * numpr_globals);
    } else {
        for (int i = 0; i < numpr_globals; i++) section.Put32(ketl_pr_globals[i]);
        KETL_WriteSection(w.handle, section, w.form.blockscompressed & COMP_GLOBALS);
        section.Release();
    }

    int externs_written = WriteExternNames(w, bodyless);

    uint32_t version, secondary;
    VersionWords(w.form.form, &version, &secondary);
    w.header[H_VERSION] = version;
    w.header[H_SECONDARYVERSION] = secondary;
    w.header[H_BLOCKSCOMPRESSED] = (uint32_t)w.form.blockscompressed;
    if (w.form.debugimage && w.keeplines) {
        section.size = 0;
        section.Put(built.lines.data + kLnoHeader, built.lines.size - kLnoHeader);
        w.header[H_OFS_LINENUMS] = (uint32_t)SafeSeek(w.handle, 0, 1);
        KETL_WriteSection(w.handle, section, w.form.blockscompressed & COMP_LINENUMS);
    }
    WriteSourceFiles(ketl_sourcefile, w.handle, w.form.debugimage);
    ketl_sourcefile = nullptr;

    if (version != 7 && externs_written) externs->Printf("WARNING: progs format cannot handle extern functions\n");
    if (verbose >= 1) externs->Printf("%6i TOTAL SIZE\n", SafeSeek(w.handle, 0, 1));
    w.header[H_ENTITYFIELDS] = (uint32_t)pr.size_fields;
    w.header[H_CRC] = (uint32_t)(crc & 0xFFFF);

    if (flag_ketlx) KetlxProgsHack(w);

    KETL_Bytes header;
    for (uint32_t word : w.header) header.Put32(word);
    SafeSeek(w.handle, 0, 0);
    SafeWrite(w.handle, header.data, (long)header.size);
    if (!SafeClose(w.handle)) {
        externs->Printf("%sError%s while writing output %s\n", KETL_Colour(COL_ERROR), KETL_Colour(COL_NONE), destfile);
        pr_error_count++;   // a run whose image was not written has failed
        return 0;
    }
    if (verbose >= 0) FinishedMessage(version);
    if (w.keeplines) WriteLineNumbers(built.lines);
    return 1;
}
