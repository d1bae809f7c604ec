// The packager: turns trees of loose files into pak/pk3 archives. Datasets
// hold outputs, classes hold the files that go to an output (optionally
// through a conversion rule); spanned outputs write their data into numbered
// parts and reuse the files that earlier parts already hold.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <set>
#include <utility>
#include <vector>

#include "archive.h"

enum : uint32_t {
    PKG_SIG_LOCAL = 0x04034B50,
    PKG_SIG_CENTRAL = 0x02014B50,
    PKG_SIG_END = 0x06054B50,
    PKG_SIG_END64 = 0x06064B50,
    PKG_SIG_LOCATOR64 = 0x07064B50,
};
enum { PKG_VERSION_MADE = 0x033F, PKG_VERSION_NEEDED = 45, PKG_FLAG_UTF8 = 0x0800 };

// Message callback for a packager created without one.
static void PKG_NoMessage(void *ctx, const char *fmt, ...) { (void)ctx, (void)fmt; }

// Little-endian fields of the archive records.
static void PKG_Put16(unsigned char *b, unsigned int v) {
    b[0] = (unsigned char)v;
    b[1] = (unsigned char)(v >> 8);
}
static void PKG_Put32(unsigned char *b, uint32_t v) {
    for (int i = 0; i < 4; i++) b[i] = (unsigned char)(v >> (8 * i));
}
static void PKG_Put64(unsigned char *b, uint64_t v) {
    for (int i = 0; i < 8; i++) b[i] = (unsigned char)(v >> (8 * i));
}
static unsigned int PKG_Get16(const unsigned char *b) { return b[0] | (b[1] << 8); }
static uint32_t PKG_Get32(const unsigned char *b) {
    return b[0] | (b[1] << 8) | (b[2] << 16) | ((uint32_t)b[3] << 24);
}
static uint64_t PKG_Get64(const unsigned char *b) { return PKG_Get32(b) | ((uint64_t)PKG_Get32(b + 4) << 32); }

// DOS time and date of a modification time in local time, clamped to the
// range the 16-bit fields can hold (1980 to 2107).
static void PKG_DosTime(time_t t, unsigned short *dostime, unsigned short *dosdate) {
    struct tm tm;
    if (!localtime_r(&t, &tm) || tm.tm_year < 80) {
        memset(&tm, 0, sizeof(tm));
        tm.tm_year = 80;
        tm.tm_mday = 1;
    } else if (tm.tm_year > 207) {
        tm.tm_year = 207, tm.tm_mon = 11, tm.tm_mday = 31;
        tm.tm_hour = 23, tm.tm_min = 59, tm.tm_sec = 58;
    }
    *dostime = (unsigned short)((tm.tm_sec / 2) | (tm.tm_min << 5) | (tm.tm_hour << 11));
    *dosdate = (unsigned short)(tm.tm_mday | ((tm.tm_mon + 1) << 5) | ((tm.tm_year - 80) << 9));
}

// Creates an empty packager with its message callback and the current time.
Packager *Packager_Create(ketl_pkgmsgfn msg, void *ctx) {
    Packager *p = (Packager *)calloc(1, sizeof(Packager));
    if (!p) return nullptr;
    p->messagecallback = msg ? msg : PKG_NoMessage;
    p->messagectx = ctx;
    p->buildtime = time(nullptr);
    return p;
}

// Frees the packager and everything it built.
void Packager_Destroy(Packager *p) {
    if (!p) return;
    while (PackageClass *c = p->classes) {
        p->classes = c->next;
        while (PackageFile *f = c->files) {
            c->files = f->next;
            free(f);
        }
        free(c);
    }
    while (PackageDataset *s = p->datasets) {
        p->datasets = s->next;
        while (PackageOutput *o = s->outputs) {
            s->outputs = o->next;
            while (PackagePart *part = o->parts) {
                o->parts = part->next;
                free(part->file);
                free(part);
            }
            free(o);
        }
        free(s);
    }
    while (PackageRule *r = p->rules) {
        p->rules = r->next;
        free(r->newext);
        free(r->command);
        free(r);
    }
    free(p);
}

// The dataset of that name, or null.
PackageDataset *PKG_FindDataset(Packager *p, const char *name) {
    for (PackageDataset *s = p->datasets; s; s = s->next)
        if (!strcmp(s->name, name)) return s;
    return nullptr;
}

// The dataset of that name, created when absent.
PackageDataset *PKG_GetDataset(Packager *p, const char *name) {
    PackageDataset *s = PKG_FindDataset(p, name);
    if (s) return s;
    size_t len = strlen(name);
    s = (PackageDataset *)calloc(1, sizeof(PackageDataset) + len);
    memcpy(s->name, name, len + 1);
    s->next = p->datasets;
    p->datasets = s;
    return s;
}

// Name of data part `part` of a spanned output: what follows the first
// character after the extension's '.' becomes part + 1 ("x.pk3" -> "x.p01").
// Only the last path component is searched for the '.'; a name without one
// gets ".p" and the number, so the data never lands on the table's name.
void PKG_PartFileName(char *out, size_t outsize, const char *name, unsigned int part) {
    const char *base = name;
    for (const char *c = name; *c; c++)
        if (*c == '/' || *c == '\\') base = c + 1;
    const char *dot = strrchr(base, '.');
    std::string s;
    if (!dot)
        s = std::string(name) + ".p";
    else if (!dot[1])
        s.assign(name, dot + 1 - name);
    else
        s.assign(name, dot + 2 - name);
    char num[16];
    snprintf(num, sizeof(num), "%02u", part + 1);
    s += num;
    QC_strlcpy(out, s.c_str(), outsize);
}

// Adds an output to a dataset and finds the existing parts of a spanned one.
void PKG_CreateOutput(Packager *p, PackageDataset *s, const char *code, const char *filename, bool diff) {
    for (PackageOutput *o = s->outputs; o; o = o->next)
        if (!strcmp(o->code, code)) {
            PKG_Msg(p, "Dataset '%s' defined with dupe output\n", s->name, code);
            return;
        }
    if (strlen(code) >= sizeof(((PackageOutput *)nullptr)->code)) {
        PKG_Msg(p, "Output '%s' name too long\n", code);
        return;
    }

    char date[64];
    struct tm tm;
    if (!localtime_r(&p->buildtime, &tm) || !strftime(date, sizeof(date), "%Y%m%d", &tm)) date[0] = 0;
    std::string expanded;
    for (const char *c = filename; *c;) {
        if (!strncmp(c, "$date", 5)) {
            expanded += date;
            c += 5;
        } else {
            expanded += *c++;
        }
    }

    PackageOutput *o = (PackageOutput *)calloc(1, sizeof(PackageOutput));
    QC_strlcpy(o->code, code, sizeof(o->code));
    o->usediff = diff;
    KETL_JoinPaths(o->filename, sizeof(o->filename), expanded.c_str(), p->gamepath);
    o->next = s->outputs;
    s->outputs = o;

    if (!diff) return;
    // The parts are looked for under the same name the writer gives them,
    // so earlier parts are found wherever the output base points.
    for (unsigned int n = 1; n <= 100; n++) {
        char path[sizeof(((PackagePart *)nullptr)->path)];
        PKG_PartFileName(path, sizeof(path), o->filename, n - 1);
        struct stat st;
        if (stat(path, &st)) continue;
        PackagePart *part = (PackagePart *)calloc(1, sizeof(PackagePart));
        QC_strlcpy(part->path, path, sizeof(part->path));
        part->disk = n - 1;
        part->next = o->parts;
        o->parts = part;
    }
}

typedef std::set<std::pair<dev_t, ino_t>> PKG_VisitedDirs;

// Scans one folder (relative to the input base) into the class, depth first.
// Each real folder is scanned once, however many links lead to it: a folder
// met again (a link loop, or two links to one folder) is reported and left.
static void PKG_ScanFolder(Packager *p, PackageClass *c, const char *folder, PKG_VisitedDirs &visited) {
    char dirpath[1024];
    KETL_JoinPaths(dirpath, sizeof(dirpath), folder, p->sourcepath);
    if (!*dirpath) QC_strlcpy(dirpath, ".", sizeof(dirpath));
    QC_strlcat(dirpath, "/", sizeof(dirpath));
    DIR *d = opendir(dirpath);
    if (!d) {
        p->failures++;
        PKG_Msg(p, "unable to open dir %s\n", dirpath);
        return;
    }
    struct stat dst;
    if (!fstat(dirfd(d), &dst) && !visited.emplace(dst.st_dev, dst.st_ino).second) {
        closedir(d);
        dirpath[strlen(dirpath) - 1] = 0;
        if (*folder) PKG_Msg(p, "Skipping %s: that folder is packed already\n", dirpath);
        return;
    }

    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char rel[1024], full[1024];
        if (!KETL_JoinPaths(rel, sizeof(rel), e->d_name, folder)) continue;
        if (!KETL_JoinPaths(full, sizeof(full), rel, p->sourcepath)) continue;
        struct stat st;
        if (stat(full, &st)) {
            // Listed but not reachable: a link to nothing, or a loop of
            // links. Its content is not packed, so it is named and fails the run.
            int err = errno;
            if (lstat(full, &st)) continue;  // gone since the listing
            p->failures++;
            PKG_Msg(p, "Skipping %s: %s\n", full,
                    S_ISLNK(st.st_mode) && err == ENOENT ? "a link to nothing" : strerror(err));
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (QC_strlcat(rel, "/", sizeof(rel))) PKG_ScanFolder(p, c, rel, visited);
        } else if (S_ISREG(st.st_mode)) {
            if (strlen(rel) >= sizeof(((PackageFile *)nullptr)->name)) {
                p->failures++;
                PKG_Msg(p, "File name '%s' too long in class %s\n", rel, c->name);
                continue;
            }
            PackageFile *f = (PackageFile *)calloc(1, sizeof(PackageFile));
            QC_strlcpy(f->name, rel, sizeof(f->name));
            f->modified = st.st_mtime;
            PKG_DosTime(f->modified, &f->dostime, &f->dosdate);
            f->next = c->files;
            c->files = f;
        }
    }
    closedir(d);
}

// Adds every file under the folder (relative to the input base) to the class.
void PKG_AddClassFiles(Packager *p, PackageClass *c, const char *folder) {
    PKG_VisitedDirs visited;
    PKG_ScanFolder(p, c, folder, visited);
}

// Reads the directory of an existing part: a zip end record (with its ZIP64
// form when the counts overflowed), else a pak directory (names only).
void PKG_ReadPackContents(Packager *p, PackagePart *part) {
    for (PackageDataset *s = p->datasets; s; s = s->next)
        for (PackageOutput *o = s->outputs; o; o = o->next)
            if (!strcmp(o->filename, part->path)) return;

    free(part->file);
    part->file = nullptr;
    part->numfiles = 0;

    FILE *f = fopen(part->path, "rb");
    if (!f) {
        PKG_Msg(p, "%s does not appear to be a package\n", part->path);
        return;
    }
    off_t size = -1;
    if (!fseeko(f, 0, SEEK_END)) size = ftello(f);
    unsigned char end[22];
    unsigned char head[12];
    if (size >= 22 && !fseeko(f, size - 22, SEEK_SET) && fread(end, 1, 22, f) == 22 &&
        PKG_Get32(end) == PKG_SIG_END) {
        uint64_t disk = PKG_Get16(end + 4);
        uint64_t count = PKG_Get16(end + 8);
        uint64_t cdofs = PKG_Get32(end + 16);
        unsigned char loc[20], rec[56];
        if ((count == 0xFFFF || cdofs == 0xFFFFFFFF || disk == 0xFFFF) && size >= 42 &&
            !fseeko(f, size - 42, SEEK_SET) && fread(loc, 1, 20, f) == 20 && PKG_Get32(loc) == PKG_SIG_LOCATOR64 &&
            PKG_Get64(loc + 8) <= (uint64_t)size - 56 && !fseeko(f, (off_t)PKG_Get64(loc + 8), SEEK_SET) &&
            fread(rec, 1, 56, f) == 56 && PKG_Get32(rec) == PKG_SIG_END64) {
            disk = PKG_Get32(rec + 16);
            count = PKG_Get64(rec + 24);
            cdofs = PKG_Get64(rec + 48);
        }
        part->disk = (unsigned int)disk;
        // Every central record takes at least 46 bytes: a count beyond that is damage.
        if (count > (uint64_t)size / 46) count = (uint64_t)size / 46;
        part->file = (PackagePartEntry *)calloc(count ? count : 1, sizeof(PackagePartEntry));
        std::vector<char> name(65536);
        if (cdofs < (uint64_t)size && !fseeko(f, (off_t)cdofs, SEEK_SET)) {
            for (uint64_t i = 0; i < count; i++) {
                unsigned char c[46];
                if (fread(c, 1, 46, f) != 46 || PKG_Get32(c) != PKG_SIG_CENTRAL) break;
                PackagePartEntry *e = &part->file[part->numfiles];
                unsigned int namelen = PKG_Get16(c + 28), extralen = PKG_Get16(c + 30), commentlen = PKG_Get16(c + 32);
                if (fread(name.data(), 1, namelen, f) != namelen) break;
                // A name too long to be one of ours is kept empty, so it never
                // matches a file whose name is its cut form.
                if (namelen < sizeof(e->name)) {
                    memcpy(e->name, name.data(), namelen);
                    e->name[namelen] = 0;
                }
                e->method = (unsigned short)PKG_Get16(c + 10);
                e->dostime = (unsigned short)PKG_Get16(c + 12);
                e->dosdate = (unsigned short)PKG_Get16(c + 14);
                e->crc = PKG_Get32(c + 16);
                e->zsize = PKG_Get32(c + 20);
                e->size = PKG_Get32(c + 24);
                e->header_ofs = PKG_Get32(c + 42);
                part->numfiles++;
                if (fseeko(f, (off_t)extralen + commentlen, SEEK_CUR)) break;
            }
        }
    } else if (size >= 12 && !fseeko(f, 0, SEEK_SET) && fread(head, 1, 12, f) == 12 && !memcmp(head, "PACK", 4)) {
        // A pak directory carries no dates, so its entries (left with DOS
        // date 0) never count as holding a file unchanged.
        uint32_t dirofs = PKG_Get32(head + 4), dirlen = PKG_Get32(head + 8);
        uint64_t count = dirlen / 64;
        if ((uint64_t)dirofs > (uint64_t)size) count = 0;
        else if (count > ((uint64_t)size - dirofs) / 64) count = ((uint64_t)size - dirofs) / 64;
        part->file = (PackagePartEntry *)calloc(count ? count : 1, sizeof(PackagePartEntry));
        if (!fseeko(f, dirofs, SEEK_SET)) {
            for (uint64_t i = 0; i < count; i++) {
                unsigned char e[64];
                if (fread(e, 1, 64, f) != 64) break;
                memcpy(part->file[part->numfiles].name, e, 56);
                part->file[part->numfiles].name[55] = 0;
                part->numfiles++;
            }
        }
    } else {
        PKG_Msg(p, "%s does not appear to be a package\n", part->path);
    }
    fclose(f);
}

// 0 when the part holds the file unchanged (the file takes that entry's
// record), 1 when the file is new or newer.
int PKG_FileIsModified(PackagePart *part, PackageFile *file) {
    for (unsigned int i = 0; i < part->numfiles; i++) {
        const PackagePartEntry *e = &part->file[i];
        if (strcmp(e->name, file->name)) continue;
        if (file->dosdate < e->dosdate || (file->dosdate == e->dosdate && file->dostime <= e->dostime)) {
            file->zmethod = e->method;
            file->zcrc = e->crc;
            file->zhdrofs = e->header_ofs;
            file->rawsize = e->size;
            file->zipsize = e->zsize;
            file->dostime = e->dostime;
            file->dosdate = e->dosdate;
            QC_strlcpy(file->write, e->name, sizeof(file->write));
            file->rawofs = 0;
            return 0;
        }
    }
    return 1;
}

// Builds the outputs' file lists of a dataset and writes its archives.
int PKG_WriteDataset(Packager *p, PackageDataset *set) {
    if (!p->readoldpacks) {
        p->readoldpacks = true;
        for (PackageOutput *o = set->outputs; o; o = o->next) {
            if (!o->usediff) continue;
            for (PackagePart *part = o->parts; part; part = part->next) {
                PKG_ReadPackContents(p, part);
                if (part->disk + 1 > o->numparts) o->numparts = part->disk + 1;
            }
        }
    }

    PKG_Msg(p, "Building dataset %s\n", set->name);
    // A dataset built again starts its lists afresh rather than linking its
    // files in twice.
    for (PackageOutput *o = set->outputs; o; o = o->next) o->files = nullptr;

    for (PackageClass *c = p->classes; c; c = c->next) {
        PackageOutput *out = set->outputs;
        while (out && strcmp(out->code, c->outname)) out = out->next;
        PackageRule *rule = c->defaultrule;
        for (int i = 0; i < 8; i++)
            if (c->dataset[i].set == set) {
                rule = c->dataset[i].rule;
                break;
            }
        if (rule && (rule->flags & PKG_RULE_SKIP)) continue;
        if (!out) continue;
        for (PackageFile *f = c->files; f; f = f->next) {
            f->zdisk = out->numparts;
            for (PackagePart *part = out->parts; part; part = part->next)
                if (!PKG_FileIsModified(part, f)) {
                    f->zdisk = part->disk;
                    break;
                }
            f->rule = rule;
            f->nextwrite = out->files;
            out->files = f;
        }
    }

    int result = 0;
    for (PackageOutput *o = set->outputs; o; o = o->next) {
        if (!o->files) {
            PKG_Msg(p, "\tOutput %s[%s] \"%s\" has no files\n", o->code, set->name, o->filename);
            continue;
        }
        PKG_Msg(p, "\tGenerating %s[%s] \"%s\"\n", o->code, set->name, o->filename);
        result = PKG_WritePackageData(p, o, o->numparts, false);
        if (result && o->usediff) result = PKG_WritePackageData(p, o, o->numparts + 1, true);
    }
    return result;
}

// Writes the dataset of that name, or every dataset for null or "*".
void Packager_WriteDataset(Packager *p, const char *setname) {
    if (!setname || !strcmp(setname, "*")) {
        for (PackageDataset *s = p->datasets; s; s = s->next) PKG_WriteDataset(p, s);
        return;
    }
    PackageDataset *s = PKG_FindDataset(p, setname);
    if (s)
        PKG_WriteDataset(p, s);
    else
        PKG_Msg(p, "Dataset %s not known\n", setname);
}

// An archive being written: a temporary file that takes the output's place
// when complete (outfile.h), and whether any write failed.
struct PKG_Writer {
    OutputFile out;
    FILE *f;
    bool failed;
};

static bool PKG_WriterOpen(PKG_Writer *w, const char *finalname, bool exclusive) {
    w->failed = false;
    if (!OutputOpen(&w->out, finalname, exclusive)) return false;
    w->f = w->out.f;
    return true;
}

static void PKG_WriterPut(PKG_Writer *w, const void *data, size_t len) {
    if (len && fwrite(data, 1, len, w->f) != len) w->failed = true;
}

// The current position; an archive past what 32-bit offsets reach fails.
static uint32_t PKG_WriterTell(PKG_Writer *w) {
    off_t pos = ftello(w->f);
    if (pos < 0 || pos >= (off_t)0xFFFFFFFF) {
        w->failed = true;
        return 0;
    }
    return (uint32_t)pos;
}

static void PKG_WriterSeek(PKG_Writer *w, off_t pos, int whence) {
    if (fseeko(w->f, pos, whence)) w->failed = true;
}

// Puts the archive in place; a data part never replaces a file that
// exists. False (temporary removed) on any failure.
static bool PKG_WriterCommit(PKG_Writer *w, bool *existed) {
    *existed = false;
    if (ferror(w->f)) w->failed = true;
    if (w->failed) {
        OutputDiscard(&w->out);
        return false;
    }
    return OutputCommit(&w->out, existed);
}

// Reads a whole open file into a new buffer; null when it can't (or when
// it is too large for the archive's 32-bit sizes).
static char *PKG_ReadWhole(FILE *f, size_t *len) {
    *len = 0;
    off_t size = -1;
    if (!fseeko(f, 0, SEEK_END)) size = ftello(f);
    if (size < 0 || size >= (off_t)INT_MAX || fseeko(f, 0, SEEK_SET)) return nullptr;
    char *buf = (char *)malloc((size_t)size + 1);
    if (!buf) return nullptr;
    if (fread(buf, 1, (size_t)size, f) != (size_t)size) {
        free(buf);
        return nullptr;
    }
    *len = (size_t)size;
    return buf;
}

// Quotes outside text for the shell, for the quoting state the template is
// in where it is put: bare, inside '...' or inside "...". A leading '-' gets
// "./" so the text is never read as an option.
static std::string PKG_ShellQuote(const char *text, int state) {
    std::string v = text;
    if (!v.empty() && v[0] == '-') v = "./" + v;
    std::string out;
    if (state == 0) out += '\'';
    for (char c : v) {
        if (state == 2) {
            if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
            out += c;
        } else if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    if (state == 0) out += '\'';
    return out;
}

// The command of a rule with "$input" and "$output" put in as quoted
// words; false when the result exceeds 4094 characters (a cut command
// could do something else than written).
bool PKG_ExpandCommand(const char *tmpl, const char *input, const char *output, std::string &cmd) {
    if (*tmpl == '@') tmpl++;
    int state = 0;  // 0 bare, 1 in single quotes, 2 in double quotes
    cmd.clear();
    for (const char *c = tmpl; *c;) {
        if (!strncmp(c, "$input", 6)) {
            cmd += PKG_ShellQuote(input, state);
            c += 6;
            continue;
        }
        if (!strncmp(c, "$output", 7)) {
            cmd += PKG_ShellQuote(output, state);
            c += 7;
            continue;
        }
        char ch = *c++;
        cmd += ch;
        if (state == 1) {
            if (ch == '\'') state = 0;
        } else if (ch == '\\') {
            if (*c) cmd += *c++;
        } else if (state == 0) {
            if (ch == '\'') state = 1;
            else if (ch == '"') state = 2;
        } else if (ch == '"') {
            state = 0;
        }
    }
    return cmd.size() <= 4094;
}

// Runs a rule's command, passing each line it prints to the message callback.
static void PKG_RunCommand(Packager *p, const char *tmpl, const char *input, const char *output) {
    std::string cmd;
    if (!PKG_ExpandCommand(tmpl, input, output, cmd)) {
        PKG_Msg(p, "Unable to execute command\n");
        return;
    }
    fflush(stdout);
    fflush(stderr);
    FILE *pipe = popen(cmd.c_str(), "r");
    if (!pipe) {
        PKG_Msg(p, "Unable to execute command\n");
        return;
    }
    char line[4096];
    while (fgets(line, sizeof(line), pipe)) PKG_Msg(p, "%s", line);
    if (feof(pipe)) {
        int status = pclose(pipe);
        PKG_Msg(p, "Process returned %d\n", status);
    } else {
        fprintf(stderr, "Error: Failed to read the pipe to the end.\n");
        pclose(pipe);
    }
}

// Replaces the extension of an archive name (of its last path component)
// with a rule's new one; a rule without one keeps the name.
static void PKG_ChangeExtension(char *name, size_t size, const char *newext) {
    if (!newext || !*newext) return;
    char *base = name;
    for (char *c = name; *c; c++)
        if (*c == '/' || *c == '\\') base = c + 1;
    char *dot = strrchr(base, '.');
    if (dot) *dot = 0;
    if (newext[0] != '.') QC_strlcat(name, ".", size);
    QC_strlcat(name, newext, size);
}

// The data of one entry, through its rule when it has one; null when there
// is none (the messages are given here).
static char *PKG_EntryData(Packager *p, PackageFile *f, size_t *len) {
    *len = 0;
    char source[1024];
    KETL_JoinPaths(source, sizeof(source), f->name, p->sourcepath);
    QC_strlcpy(f->write, f->name, sizeof(f->write));
    FILE *src = fopen(source, "rb");
    if (!src) {
        p->failures++;
        PKG_Msg(p, "\t\tUnable to open %s\n", f->name);
        return nullptr;
    }
    char *data = nullptr;
    if (f->rule) {
        PKG_Msg(p, "\t\tProcessing %s (%s)\n", f->name, f->rule->name);
        PKG_ChangeExtension(f->write, sizeof(f->write), f->rule->newext);
        if (f->rule->command && *f->rule->command) {
            fclose(src);
            src = nullptr;
            char temp[1024];
            KETL_JoinPaths(temp, sizeof(temp), f->write, p->sourcepath);
            struct stat st;
            if (!lstat(temp, &st)) {
                PKG_Msg(p, "Temp file %s already exists... not replacing+deleting\n", temp);
            } else {
                PKG_RunCommand(p, f->rule->command, source, temp);
                FILE *t = fopen(temp, "rb");
                if (t) {
                    data = PKG_ReadWhole(t, len);
                    fclose(t);
                    remove(temp);
                } else {
                    PKG_Msg(p, "Temp file %s wasn't created\n", temp);
                }
            }
        } else {
            data = PKG_ReadWhole(src, len);
        }
    } else {
        PKG_Msg(p, "\t\tCompressing %s\n", f->name);
        data = PKG_ReadWhole(src, len);
    }
    if (src) fclose(src);
    if (!data) {
        p->failures++;
        PKG_Msg(p, "\t\tUnable to open %s\n", f->name);
    }
    return data;
}

// The 30-byte local file header of an entry.
static void PKG_LocalHeader(unsigned char *h, const PackageFile *f) {
    PKG_Put32(h + 0, PKG_SIG_LOCAL);
    PKG_Put16(h + 4, PKG_VERSION_NEEDED);
    PKG_Put16(h + 6, PKG_FLAG_UTF8);
    PKG_Put16(h + 8, f->zmethod);
    PKG_Put16(h + 10, f->dostime);
    PKG_Put16(h + 12, f->dosdate);
    PKG_Put32(h + 14, f->zcrc);
    PKG_Put32(h + 18, f->zipsize);
    PKG_Put32(h + 22, f->rawsize);
    PKG_Put16(h + 26, (unsigned int)strlen(f->write));
    PKG_Put16(h + 28, 0);
}

// Writes one central directory record, with a ZIP64 extra field when a value
// does not fit its 16- or 32-bit slot.
static void PKG_CentralRecord(PKG_Writer *w, const PackageFile *f) {
    bool xsize = f->rawsize == 0xFFFFFFFF, xzsize = f->zipsize == 0xFFFFFFFF;
    bool xofs = f->zhdrofs == 0xFFFFFFFF, xdisk = f->zdisk > 0xFFFE;
    unsigned int extralen = 0;
    unsigned char extra[32];
    if (xsize || xzsize || xofs || xdisk) {
        unsigned int n = 4;
        if (xsize) PKG_Put64(extra + n, f->rawsize), n += 8;
        if (xzsize) PKG_Put64(extra + n, f->zipsize), n += 8;
        if (xofs) PKG_Put64(extra + n, f->zhdrofs), n += 8;
        if (xdisk) PKG_Put32(extra + n, f->zdisk), n += 4;
        PKG_Put16(extra, 0x0001);
        PKG_Put16(extra + 2, n - 4);
        extralen = n;
    }
    unsigned int namelen = (unsigned int)strlen(f->write);
    unsigned char c[46];
    PKG_Put32(c + 0, PKG_SIG_CENTRAL);
    PKG_Put16(c + 4, PKG_VERSION_MADE);
    PKG_Put16(c + 6, PKG_VERSION_NEEDED);
    PKG_Put16(c + 8, PKG_FLAG_UTF8);
    PKG_Put16(c + 10, f->zmethod);
    PKG_Put16(c + 12, f->dostime);
    PKG_Put16(c + 14, f->dosdate);
    PKG_Put32(c + 16, f->zcrc);
    PKG_Put32(c + 20, f->zipsize);
    PKG_Put32(c + 24, f->rawsize);
    PKG_Put16(c + 28, namelen);
    PKG_Put16(c + 30, extralen);
    PKG_Put16(c + 32, 0);
    // A disk number too large for the field reads as 0xFFFF, which sends
    // readers to the extra field.
    PKG_Put16(c + 34, f->zdisk > 0xFFFF ? 0xFFFF : f->zdisk);
    PKG_Put16(c + 36, 0);
    PKG_Put32(c + 38, 0);
    PKG_Put32(c + 42, f->zhdrofs);
    PKG_WriterPut(w, c, 46);
    PKG_WriterPut(w, f->write, namelen);
    PKG_WriterPut(w, extra, extralen);
}

// Writes one archive file: the data part `part` of the output (or its whole
// table); 1 when the file was written.
int PKG_WritePackageData(Packager *p, PackageOutput *out, unsigned int part, bool tableonly) {
    size_t fnlen = strlen(out->filename);
    bool pakname = fnlen >= 4 && !QC_strcasecmp(out->filename + fnlen - 4, ".pak");
    bool hybrid = part == 0 && (!tableonly || pakname);

    if (!tableonly) {
        PackageFile *f = out->files;
        while (f && f->zdisk != part) f = f->nextwrite;
        if (!f) {
            PKG_Msg(p, "\t\tNo files to write to %s\n", out->filename);
            return 0;
        }
    }

    bool datapart = out->usediff && !tableonly;
    char fname[1024];
    if (datapart)
        PKG_PartFileName(fname, sizeof(fname), out->filename, part);
    else
        QC_strlcpy(fname, out->filename, sizeof(fname));
    // Found before the first entry: an output that can't be written there
    // (a folder, no permission, a data part's name taken).
    PKG_Writer w;
    if (!PKG_WriterOpen(&w, fname, datapart)) {
        p->failures++;
        PKG_Msg(p, "\t\tUnable to open %s\n", fname);
        return 0;
    }

    unsigned char head[12] = {'P', 'A', 'C', 'K'};
    if (hybrid) PKG_WriterPut(&w, head, 12);

    unsigned int paksize = 0;
    if (!tableonly) {
        for (PackageFile *f = out->files; f; f = f->nextwrite) {
            if (f->zdisk != part) continue;
            size_t len = 0;
            char *data = PKG_EntryData(p, f, &len);
            // A file that could not be read gets no entry (an empty one
            // would pass for the file).
            f->leftout = !data;
            if (!data) continue;
            f->zcrc = QC_encodecrc((int)len, data);
            f->rawsize = (uint32_t)len;
            f->zipsize = f->rawsize;
            f->zmethod = 0;
            f->zhdrofs = PKG_WriterTell(&w);
            unsigned char h[30];
            PKG_LocalHeader(h, f);
            PKG_WriterPut(&w, h, 30);
            PKG_WriterPut(&w, f->write, strlen(f->write));
            f->rawofs = PKG_WriterTell(&w);
            PKG_WriterPut(&w, data, len);
            f->zipsize = PKG_WriterTell(&w) - f->rawofs;
            free(data);
            PKG_LocalHeader(h, f);
            PKG_WriterSeek(&w, f->zhdrofs, SEEK_SET);
            PKG_WriterPut(&w, h, 30);
            PKG_WriterSeek(&w, 0, SEEK_END);
            paksize += 64;
        }
    }

    if (hybrid) {
        uint32_t dirofs = PKG_WriterTell(&w);
        for (PackageFile *f = out->files; f; f = f->nextwrite) {
            if (f->zdisk != part || f->leftout) continue;
            unsigned char e[64] = {0};
            size_t namelen = strlen(f->write);
            memcpy(e, f->write, namelen < 55 ? namelen : 55);
            PKG_Put32(e + 56, f->rawofs);
            PKG_Put32(e + 60, f->rawofs ? f->rawsize : 0);
            PKG_WriterPut(&w, e, 64);
        }
        PKG_Put32(head + 4, dirofs);
        PKG_Put32(head + 8, paksize);
        PKG_WriterSeek(&w, 0, SEEK_SET);
        PKG_WriterPut(&w, head, 12);
        PKG_WriterSeek(&w, 0, SEEK_END);
    }

    uint32_t cdofs = PKG_WriterTell(&w);
    uint64_t count = 0;
    for (PackageFile *f = out->files; f; f = f->nextwrite) {
        if ((!tableonly && f->zdisk != part) || f->leftout) continue;
        PKG_CentralRecord(&w, f);
        count++;
    }
    uint32_t z64ofs = PKG_WriterTell(&w);
    uint32_t cdsize = z64ofs - cdofs;

    unsigned char z64[56];
    PKG_Put32(z64 + 0, PKG_SIG_END64);
    PKG_Put64(z64 + 4, 44);
    PKG_Put16(z64 + 12, PKG_VERSION_MADE);
    PKG_Put16(z64 + 14, PKG_VERSION_NEEDED);
    PKG_Put32(z64 + 16, part);
    PKG_Put32(z64 + 20, part);
    PKG_Put64(z64 + 24, count);
    PKG_Put64(z64 + 32, count);
    PKG_Put64(z64 + 40, cdsize);
    PKG_Put64(z64 + 48, cdofs);
    PKG_WriterPut(&w, z64, 56);

    unsigned char loc[20];
    PKG_Put32(loc + 0, PKG_SIG_LOCATOR64);
    PKG_Put32(loc + 4, part);
    PKG_Put64(loc + 8, z64ofs);
    PKG_Put32(loc + 16, part + 1);
    PKG_WriterPut(&w, loc, 20);

    unsigned int disk16 = part > 0xFFFF ? 0xFFFF : part;
    unsigned int count16 = count > 0xFFFF ? 0xFFFF : (unsigned int)count;
    unsigned char end[22];
    PKG_Put32(end + 0, PKG_SIG_END);
    PKG_Put16(end + 4, disk16);
    PKG_Put16(end + 6, disk16);
    PKG_Put16(end + 8, count16);
    PKG_Put16(end + 10, count16);
    PKG_Put32(end + 12, cdsize);
    PKG_Put32(end + 16, cdofs);
    PKG_Put16(end + 20, 0);
    PKG_WriterPut(&w, end, 22);

    bool existed = false;
    if (!PKG_WriterCommit(&w, &existed)) {
        p->failures++;
        if (existed)
            PKG_Msg(p, "\t\tUnable to open %s\n", fname);
        else
            PKG_Msg(p, "\t\tUnable to write %s\n", fname);
        return 0;
    }
    return 1;
}

// The command-line packer: one directory into a hybrid pak (mode 0), a pk3
// (mode 1) or a spanned pk3 (mode 2) named after the directory. 1 when
// nothing failed: every folder scanned, every file read, every archive written.
int Packager_CompressDir(const char *dirname, int mode, ketl_pkgmsgfn msg, void *ctx) {
    Packager *p = Packager_Create(msg, ctx);
    if (!p) return 1;
    QC_strlcpy(p->sourcepath, dirname, sizeof(p->sourcepath));
    size_t n = strlen(p->sourcepath);
    if (n && p->sourcepath[n - 1] != '/') QC_strlcat(p->sourcepath, "/", sizeof(p->sourcepath));

    // Named after the folder: its extension (if any) replaced, within its
    // own name only ("../v1.2/mod" is "../v1.2/mod.pak", "foo.pk3dir" gives
    // "foo.pk3"). A name too long for the output's name is refused, never cut.
    std::string name = dirname;
    while (!name.empty() && name.back() == '/') name.pop_back();
    size_t base = name.rfind('/');
    base = base == std::string::npos ? 0 : base + 1;
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > base) name.erase(dot);
    name += mode == 0 ? ".pak" : ".pk3";
    if (name.size() >= sizeof(((PackageOutput *)nullptr)->filename)) {
        PKG_Msg(p, "Archive name %s is too long (at most %zu characters)\n", name.c_str(),
                sizeof(((PackageOutput *)nullptr)->filename) - 1);
        Packager_Destroy(p);
        return 0;
    }

    PackageDataset *set = PKG_GetDataset(p, "default");
    PKG_CreateOutput(p, set, "default", name.c_str(), mode == 2);

    PackageClass *c = (PackageClass *)calloc(1, sizeof(PackageClass));
    QC_strlcpy(c->name, "file", sizeof(c->name));
    QC_strlcpy(c->outname, "default", sizeof(c->outname));
    c->next = p->classes;
    p->classes = c;
    PKG_AddClassFiles(p, c, "");

    Packager_WriteDataset(p, nullptr);
    int ok = p->failures == 0;
    Packager_Destroy(p);
    return ok;
}
