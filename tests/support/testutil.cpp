/*
 * Gives tests scratch directories, small file helpers and two ways to run a child program. TempDir
 * owns a directory for its lifetime and writes and reads through the free file functions. Both
 * runners follow one path: fork, redirect the child's descriptors, change directory, build the
 * environment, execve, then reap the child and gather its status and text. They share the
 * environment builder and the sanitizer check, so a sanitizer report fails the test even when the
 * caller expects a failing status.
 */
#include "testutil.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char **environ;

namespace ketltest {

// mkdtemp replaces the X's in place, so the template is copied into a writable, NUL-terminated
// buffer and the final name is read back from it. Failure aborts, since a test could not go on
// without its directory.
TempDir::TempDir() {
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/ketltest.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        perror("mkdtemp");
        abort();
    }
    path_ = buf.data();
}

// Returning 0 keeps the walk going, so an entry that can't be removed doesn't stop the removal of
// the rest.
static int RemoveOne(const char *path, const struct stat *, int, struct FTW *) {
    remove(path);
    return 0;
}

// FTW_DEPTH visits a directory's contents before the directory, which must be empty to be removed.
// FTW_PHYS doesn't follow symbolic links, so a link is deleted and its target outside the tree
// stays.
TempDir::~TempDir() { nftw(path_.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS); }

void TempDir::write(const std::string &name, const std::string &data) const {
    std::string full = file(name);
    // Makes each parent directory in turn: for "a/b/c.qc" first "a", then "a/b". The result of
    // mkdir is ignored because a directory that already exists is the usual case.
    for (size_t i = path_.size() + 1; i < full.size(); i++)
        if (full[i] == '/') mkdir(full.substr(0, i).c_str(), 0777);
    WriteFile(full, data);
}

bool TempDir::exists(const std::string &name) const { return FileExists(file(name)); }
std::string TempDir::read(const std::string &name) const { return ReadFile(file(name)); }

bool WriteFile(const std::string &path, const std::string &data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), (std::streamsize)data.size());
    return (bool)f;
}

// A file that can't be opened reads as an empty string, so only FileExists tells a missing file
// from an empty one.
std::string ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool FileExists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> Listing(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
    }
    // readdir gives no fixed order; sorting lets tests compare listings directly. A directory that
    // can't be opened gives an empty list.
    std::sort(names.begin(), names.end());
    return names;
}

// A name with a slash is checked as it stands, without PATH. An empty entry in PATH means the
// current directory, and "" is returned when nothing executable is found.
std::string FindTool(const std::string &name) {
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
    const char *path = getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string d;
    while (std::getline(dirs, d, ':')) {
        std::string full = (d.empty() ? "." : d) + "/" + name;
        if (access(full.c_str(), X_OK) == 0) return full;
    }
    return "";
}

// The environment of a program run by a test: this process's, the
// sanitizers' exit status and halt on the first undefined behaviour added
// (later settings in a sanitizer's options win), then the test's entries.
static std::vector<std::string> ChildEnvironment(const std::vector<std::string> &extra) {
    const std::string status = std::to_string(kSanitizerStatus);
    const char *asan = getenv("ASAN_OPTIONS"), *ubsan = getenv("UBSAN_OPTIONS");
    std::vector<std::string> env;
    // The two sanitizer variables are left out here and added once below, so the child doesn't see
    // two entries of the same name.
    for (char **e = environ; *e; e++)
        if (strncmp(*e, "ASAN_OPTIONS=", 13) && strncmp(*e, "UBSAN_OPTIONS=", 14)) env.push_back(*e);
    // The inherited options go first: "detect_leaks=0" becomes "detect_leaks=0:exitcode=" and the
    // status, so ours wins if both set exitcode.
    env.push_back("ASAN_OPTIONS=" + std::string(asan && *asan ? std::string(asan) + ":" : "") + "exitcode=" + status);
    env.push_back("UBSAN_OPTIONS=" + std::string(ubsan && *ubsan ? std::string(ubsan) + ":" : "") +
                  "halt_on_error=1:exitcode=" + status);
    for (auto &e : extra) env.push_back(e);
    return env;
}

// A program a sanitizer stopped fails the test, whatever status it expects.
static void CheckNotSanitizer(const std::vector<std::string> &argv, const RunResult &r) {
    if (r.status == kSanitizerStatus)
        ADD_FAILURE() << (argv.empty() ? "" : argv[0]) << " was stopped by a sanitizer:\n" << r.err.substr(0, 6000);
}

RunResult Run(const std::vector<std::string> &argv, const std::string &cwd,
              const std::vector<std::string> &extraenv) {
    RunOptions o;
    o.env = extraenv;
    return Run(argv, cwd, o);
}

RunResult Run(const std::vector<std::string> &argv, const std::string &cwd, const RunOptions &options) {
    RunResult r;
    // Output goes to files, not pipes, so a child that prints a lot can't block while the parent
    // only waits for it.
    char outname[] = "/tmp/ketlrun.out.XXXXXX";
    char errname[] = "/tmp/ketlrun.err.XXXXXX";
    // With stdoutpath set, standard output goes to that file and r.out is not filled.
    int outfd = options.stdoutpath.empty() ? mkstemp(outname)
                                           : open(options.stdoutpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int errfd = mkstemp(errname);
    if (outfd < 0 || errfd < 0) return r;
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(outfd, 1);
        dup2(errfd, 2);
        // _exit ends the child without running the test process's exit handlers or flushing its
        // copied stdio buffers.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        if (options.stackkb > 0) {
            struct rlimit stack;
            getrlimit(RLIMIT_STACK, &stack);
            // Only the soft limit changes; the hard one is kept from getrlimit. It is set after
            // the fork, so the test process keeps its own stack limit.
            stack.rlim_cur = (rlim_t)options.stackkb * 1024;
            if (setrlimit(RLIMIT_STACK, &stack) != 0) _exit(126);
        }
        std::vector<std::string> env = ChildEnvironment(options.env);
        std::vector<char *> args, envp;
        for (auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        for (auto &e : env) envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
        // execve does not search PATH, so argv[0] must be a path (FindTool gives one), and a
        // relative one is resolved after the chdir. 127 reports a failed start.
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    memset(&usage, 0, sizeof(usage));
    if (options.timeout > 0) {
        // Polled, so that a program that hangs is killed rather than the test.
        for (int waited = 0;; waited++) {
            pid_t done = wait4(pid, &status, WNOHANG, &usage);
            if (done == pid) break;
            // Each turn sleeps 50 ms, so 20 turns make a second: a timeout of 120 allows 2400
            // turns.
            if (waited >= options.timeout * 20) {
                kill(pid, SIGKILL);
                // Reaps the killed child, leaving no zombie and filling in its status and usage.
                wait4(pid, &status, 0, &usage);
                r.timedout = true;
                break;
            }
            usleep(50000);
        }
    } else {
        wait4(pid, &status, 0, &usage);
    }
    // Death by a signal is reported as a shell does: 128 plus the signal, so SIGKILL (9) gives
    // 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.maxrsskb = usage.ru_maxrss;
    close(outfd);
    close(errfd);
    if (options.stdoutpath.empty()) {
        r.out = ReadFile(outname);
        unlink(outname);
    }
    r.err = ReadFile(errname);
    unlink(errname);
    CheckNotSanitizer(argv, r);
    return r;
}

// Runs the program with descriptor terminalfd (1 or 2) on a pseudo-terminal and the other output
// in a file, for behaviour that depends on isatty.
RunResult RunOnTerminal(const std::vector<std::string> &argv, const std::string &cwd, int terminalfd) {
    RunResult r;
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        if (master >= 0) close(master);
        return r;
    }
    std::string slavename = ptsname(master);
    char othername[] = "/tmp/ketlrun.other.XXXXXX";
    int otherfd = mkstemp(othername);
    if (otherfd < 0) {
        close(master);
        return r;
    }
    pid_t pid = fork();
    if (pid == 0) {
        int slave = open(slavename.c_str(), O_RDWR | O_NOCTTY);
        int in = open("/dev/null", O_RDONLY);
        if (slave < 0 || in < 0) _exit(126);
        dup2(in, 0);
        dup2(slave, terminalfd);
        dup2(otherfd, terminalfd == 1 ? 2 : 1);
        close(master);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<std::string> env = ChildEnvironment({});
        std::vector<char *> args, envp;
        for (auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        for (auto &e : env) envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    // The terminal is read while the program runs, so that it never blocks
    // on a full terminal; its end shows as an error once the program is gone.
    std::string terminal;
    int status = 0;
    bool done = false;
    for (;;) {
        struct pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char buf[4096];
            ssize_t n = read(master, buf, sizeof(buf));
            if (n > 0) {
                // The terminal driver's output processing applies, so by default a newline arrives
                // as "\r\n".
                terminal.append(buf, (size_t)n);
                continue;
            }
            // Leaving only when the child is reaped and nothing more can be read keeps text it
            // printed just before exiting.
            if (done) break;
        } else if (done) {
            break;
        }
        if (!done && waitpid(pid, &status, WNOHANG) == pid) done = true;
    }
    close(master);
    close(otherfd);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    (terminalfd == 1 ? r.out : r.err) = terminal;
    (terminalfd == 1 ? r.err : r.out) = ReadFile(othername);
    unlink(othername);
    CheckNotSanitizer(argv, r);
    return r;
}

// Counts matches that don't overlap: "aa" occurs twice in "aaaa". The search advances by the
// needle's length, so the needle must not be empty.
int CountOf(const std::string &text, const std::string &needle) {
    int n = 0;
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + needle.size())) n++;
    return n;
}

std::string Repeat(const std::string &text, int n) {
    std::string out;
    // A negative n is clamped before the cast, which would otherwise turn it into a huge size; the
    // result is then empty.
    out.reserve(text.size() * (size_t)(n > 0 ? n : 0));
    for (int i = 0; i < n; i++) out += text;
    return out;
}

}  // namespace ketltest
