// Output files: where a written file goes and how it replaces what is there
// (a temporary file renamed into place, or an in-place write for devices,
// FIFOs and files with further hard links), symbolic links followed.
#include "util.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Links followed before the name is taken as it stands (a loop of links).
const int MAXLINKS = 40;

// The name a chain of symbolic links ends at; a name that does not exist (or a dangling link's
// target) is returned as the file to create.
std::string followlinks(std::string name) {
    for (int hops = 0; hops < MAXLINKS; hops++) {
        struct stat st;
        if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
        std::string link(4096, '\0');
        ssize_t n = readlink(name.c_str(), &link[0], link.size());
        if (n <= 0 || (size_t)n >= link.size()) return name;
        link.resize((size_t)n);
        if (link[0] == '/') name = link;
        else {
            size_t slash = name.rfind('/');
            name = slash == std::string::npos ? link : name.substr(0, slash + 1) + link;
        }
    }
    return name;
}

// Copies the whole file at from into the open descriptor; false on any error.
bool copyinto(const char *from, int to) {
    int in = ::open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    char block[65536];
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

}  // namespace

outputfile::outputfile(const char *name) : target(name) {
    path(&target[0]);
    target.resize(strlen(target.c_str()));
    target = followlinks(target);
}

outputfile::~outputfile() { discard(); }

// Closes the stream and removes the temporary file, if any.
void outputfile::discard() {
    if (out) {
        delete out;
        out = nullptr;
    }
    if (!temp.empty()) {
        unlink(temp.c_str());
        temp.clear();
    }
}

bool outputfile::open() {
    discard();
    struct stat st;
    if (stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return false;
        how = !S_ISREG(st.st_mode) ? INPLACE : st.st_nlink > 1 ? LINKED : REPLACE;
        mode = st.st_mode & 07777;
        uid = st.st_uid;
        gid = st.st_gid;
    } else
        how = NEWFILE;

    int fd;
    if (how == INPLACE) fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    else {
        std::string name = target + ".XXXXXX";
        fd = mkstemp(&name[0]);
        if (fd >= 0) temp = name;
    }
    if (fd < 0) return false;
    FILE *fp = fdopen(fd, "wb");
    if (!fp) {
        close(fd);
        discard();
        return false;
    }
    out = new filestream;
    out->file = fp;
    return true;
}

bool outputfile::commit() {
    if (!out || !out->file) return false;
    FILE *fp = out->file;
    bool ok = fflush(fp) == 0 && !ferror(fp);
    if (ok && (how == REPLACE || how == NEWFILE)) {
        // The new file takes the place of the old one as the old one was: same mode, same owner
        // (when the owner can be given away); a new file gets the usual mode under the umask.
        int fd = fileno(fp);
        if (how == REPLACE) {
            if (fchown(fd, uid, gid) != 0) {
                // Only the superuser may give a file away; the file stays ours.
            }
            ok = fchmod(fd, mode) == 0;
        } else {
            mode_t mask = umask(0);
            umask(mask);
            ok = fchmod(fd, 0666 & ~mask) == 0;
        }
    }
    out->file = nullptr;
    if (fclose(fp) != 0) ok = false;
    delete out;
    out = nullptr;
    if (!ok) {
        discard();
        return false;
    }
    switch (how) {
    case INPLACE: return true;
    case LINKED: {
        int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
        ok = fd >= 0 && copyinto(temp.c_str(), fd);
        if (fd >= 0 && close(fd) != 0) ok = false;
        discard();
        return ok;
    }
    default:
        if (rename(temp.c_str(), target.c_str()) != 0) {
            discard();
            return false;
        }
        temp.clear();
        return true;
    }
}
