// Output files of both programs (outfile.h): the temporary file beside the
// target (or in the temporary folder for an in-place write), putting it in
// place, and the signal handler that removes the temporaries still open.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "outfile.h"

namespace {

// Temporary files being written, removed by the catchable signals that end the program.
const int MAXPENDINGTEMPS = 4;
char pendingtemps[MAXPENDINGTEMPS][4096];

// Links followed before a name is taken as it stands (a loop of links).
const int MAXLINKS = 40;

// The name a chain of symbolic links ends at; a name that does not exist
// (or a dangling link's target) is returned as the file to create.
std::string FollowLinks(std::string name) {
    for (int hops = 0; hops < MAXLINKS; hops++) {
        struct stat st;
        if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
        std::string link(4096, '\0');
        ssize_t n = readlink(name.c_str(), &link[0], link.size());
        if (n <= 0 || (size_t)n >= link.size()) return name;
        link.resize((size_t)n);
        if (link[0] == '/') {
            name = link;
        } else {
            size_t slash = name.rfind('/');
            name = slash == std::string::npos ? link : name.substr(0, slash + 1) + link;
        }
    }
    return name;
}

// The folder part of a path with its '/', or "" for the working folder.
std::string FolderOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Copies the whole file at from into the open descriptor; false on any error.
bool CopyInto(const char *from, int to) {
    int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    static char block[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = read(in, block, sizeof(block));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(to, block + done, (size_t)(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    close(in);
    return ok;
}

// The signals that end the program but can be caught: the temporary files
// still open are removed, then the signal takes its course.
void RemoveTempsAndDie(int sig) {
    for (int i = 0; i < MAXPENDINGTEMPS; i++)
        if (pendingtemps[i][0]) unlink(pendingtemps[i]);
    signal(sig, SIG_DFL);
    raise(sig);
}

const int kCaught[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void Remember(OutputFile *o) {
    static bool installed;
    if (!installed) {
        installed = true;
        for (int sig : kCaught) {
            struct sigaction sa, old;
            memset(&sa, 0, sizeof(sa));
            sa.sa_handler = RemoveTempsAndDie;
            sigemptyset(&sa.sa_mask);
            // A signal the caller chose to ignore stays ignored.
            if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
            sigaction(sig, &sa, nullptr);
        }
    }
    o->slot = -1;
    for (int i = 0; i < MAXPENDINGTEMPS; i++)
        if (!pendingtemps[i][0] && o->temp.size() < sizeof(pendingtemps[i])) {
            memcpy(pendingtemps[i], o->temp.c_str(), o->temp.size() + 1);
            o->slot = i;
            return;
        }
}

void Forget(OutputFile *o) {
    if (o->slot >= 0) pendingtemps[o->slot][0] = 0;
    o->slot = -1;
}

}  // namespace

bool OutputOpen(OutputFile *o, const char *name, bool exclusive) {
    o->f = nullptr;
    o->temp.clear();
    o->slot = -1;
    o->exclusive = exclusive;
    o->target = exclusive ? std::string(name) : FollowLinks(name);
    struct stat st;
    std::string folder = FolderOf(o->target);
    if (exclusive) {
        // Never a file that exists, nor a link standing where it would go.
        if (lstat(o->target.c_str(), &st) == 0) return false;
        o->kind = OutputFile::NEWFILE;
    } else if (stat(o->target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return false;
        o->kind = !S_ISREG(st.st_mode) ? OutputFile::INPLACE
                  : st.st_nlink > 1    ? OutputFile::LINKED
                                       : OutputFile::REPLACE;
        o->mode = st.st_mode & 07777;
        o->uid = st.st_uid;
        o->gid = st.st_gid;
        // A device's folder may be no place for files: the temporary file
        // of an in-place write goes to the temporary folder.
        if (o->kind == OutputFile::INPLACE) {
            const char *tmp = getenv("TMPDIR");
            folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/";
        }
    } else {
        o->kind = OutputFile::NEWFILE;
        // Where the file can't be created, it can't be opened.
        if (errno != ENOENT) return false;
    }
    // The temporary file is named after the output, unless that would make
    // too long a name (or there is no folder of its own).
    std::string base = o->target.substr(FolderOf(o->target).size());
    bool own = o->kind != OutputFile::INPLACE && base.size() <= 200;
    std::string temp = folder + (own ? base : std::string("ketl")) + ".tmpXXXXXX";
    int fd = mkstemp(&temp[0]);
    if (fd < 0) return false;
    o->temp = temp;
    Remember(o);
    o->f = fdopen(fd, "w+b");
    if (!o->f) {
        close(fd);
        OutputDiscard(o);
        return false;
    }
    return true;
}

void OutputDiscard(OutputFile *o) {
    if (o->f) {
        fclose(o->f);
        o->f = nullptr;
    }
    if (!o->temp.empty()) {
        unlink(o->temp.c_str());
        o->temp.clear();
    }
    Forget(o);
}

bool OutputCommit(OutputFile *o, bool *existed) {
    if (existed) *existed = false;
    if (!o->f) return false;
    FILE *f = o->f;
    bool ok = fflush(f) == 0 && !ferror(f);
    int fd = fileno(f);
    if (ok && o->kind == OutputFile::REPLACE) {
        // The owner can be given away only by the superuser; the file stays ours.
        if (fchown(fd, o->uid, o->gid) != 0) {
        }
        ok = fchmod(fd, o->mode) == 0;
    } else if (ok && o->kind == OutputFile::NEWFILE) {
        mode_t mask = umask(0);
        umask(mask);
        ok = fchmod(fd, 0666 & ~mask) == 0;
    }
    o->f = nullptr;
    if (fclose(f) != 0) ok = false;
    if (!ok) {
        OutputDiscard(o);
        return false;
    }
    switch (o->kind) {
    case OutputFile::INPLACE:
    case OutputFile::LINKED: {
        int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (o->kind == OutputFile::LINKED ? O_TRUNC : 0);
        int out = open(o->target.c_str(), flags);
        ok = out >= 0 && CopyInto(o->temp.c_str(), out);
        if (out >= 0 && close(out) != 0) ok = false;
        OutputDiscard(o);
        return ok;
    }
    default:
        if (o->exclusive) {
            // A data part never replaces a file that appeared meanwhile.
            if (link(o->temp.c_str(), o->target.c_str()) == 0) {
                OutputDiscard(o);
                return true;
            }
            struct stat st;
            if (errno == EEXIST || lstat(o->target.c_str(), &st) == 0) {
                if (existed) *existed = true;
                OutputDiscard(o);
                return false;
            }
            // No hard links here: a plain rename of a name just seen free.
        }
        if (rename(o->temp.c_str(), o->target.c_str()) != 0) {
            OutputDiscard(o);
            return false;
        }
        o->temp.clear();
        Forget(o);
        return true;
    }
}
