// Shared helpers of the unit and end-to-end tests: temporary folders,
// small file helpers and running a program with captured output.
#pragma once

#include <string>
#include <vector>

namespace ketltest {

// A fresh folder under TMPDIR, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    // Writes a file (creating its folders) relative to the folder.
    void write(const std::string &name, const std::string &data) const;
    bool exists(const std::string &name) const;
    std::string read(const std::string &name) const;

private:
    std::string path_;
};

bool WriteFile(const std::string &path, const std::string &data);
std::string ReadFile(const std::string &path);
bool FileExists(const std::string &path);
// The names in a folder, "." and ".." left out, sorted; none when it can't be read.
std::vector<std::string> Listing(const std::string &dir);
// The full path of an executable, absolute or found on PATH, or "".
std::string FindTool(const std::string &name);

// The exit status of a program that a sanitizer stopped: the test command
// (scripts/test.sh) gives AddressSanitizer, LeakSanitizer and
// UndefinedBehaviorSanitizer this status, and Run and RunOnTerminal ask for
// it in the program's environment too, so that such a stop is never taken
// for the program's own failure (status 1). Both report a test failure when
// a program ends with it.
constexpr int kSanitizerStatus = 86;

struct RunResult {
    int status = -1;          // exit status, or 128 + signal
    std::string out, err;
    long maxrsskb = 0;        // the program's peak resident memory in KiB
    bool timedout = false;    // killed after the timeout
};

struct RunOptions {
    std::vector<std::string> env;   // "NAME=VALUE" entries added to the environment
    std::string stdoutpath;         // standard output goes to this file instead of being captured
    int timeout = 0;                // seconds after which the program is killed; 0: none
    long stackkb = 0;               // the program's stack limit in KiB; 0: this process's
};

// Runs the program with the arguments (argv[0] is the program) in cwd,
// standard input from /dev/null, and captures both output streams.
// extraenv holds "NAME=VALUE" entries added to the environment.
RunResult Run(const std::vector<std::string> &argv, const std::string &cwd,
              const std::vector<std::string> &extraenv = {});
RunResult Run(const std::vector<std::string> &argv, const std::string &cwd, const RunOptions &options);

// Runs the program with one output stream (1 or 2) on a terminal of its
// own and the other captured as by Run; what reached the terminal lands in
// that stream's field (its line ends as the terminal shows them, "\r\n").
RunResult RunOnTerminal(const std::vector<std::string> &argv, const std::string &cwd, int terminalfd);

// Counts the occurrences of needle in text.
int CountOf(const std::string &text, const std::string &needle);
// The text n times over.
std::string Repeat(const std::string &text, int n);

// The piece a "... is not built yet" message in the text names, or "".
inline std::string NotBuiltName(const std::string &text) {
    size_t end = text.find(" is not built yet");
    if (end == std::string::npos) return "";
    size_t start = text.rfind('\n', end);
    start = start == std::string::npos ? 0 : start + 1;
    return text.substr(start, end - start);
}

}  // namespace ketltest
