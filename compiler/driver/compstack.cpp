// The compile's own stack. Every compile step runs on a thread whose stack
// is sized from the nesting limits of the parser and the preprocessor, so
// that the deepest input those limits accept fits, whatever the frame sizes
// of the build (an optimised sanitizer build's are several times a plain
// one's) and whatever stack the program was started with. The caller waits
// for the thread to end: nothing ever runs at the same time.
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <exception>

#include "driver.h"

namespace {

// The most stack one level of each kind of nesting may take. The largest
// seen, at each limit, were on an optimised sanitizer build: 4.4 KiB per
// expression level, 2.3 KiB per statement, 10 KiB per nested function
// body, 0.9 KiB per type, 0.2 KiB per condition step and 22 KiB per nested
// unit; these leave three times that or more.
constexpr size_t kExpressionLevelBytes = 16 << 10;
constexpr size_t kStatementLevelBytes = 8 << 10;
constexpr size_t kDeclarationLevelBytes = 32 << 10;
constexpr size_t kTypeLevelBytes = 4 << 10;
constexpr size_t kConditionLevelBytes = 1 << 10;
constexpr size_t kUnitLevelBytes = 64 << 10;
// What a compile takes beside its nesting.
constexpr size_t kBaseBytes = 8 << 20;

}  // namespace

const size_t ketl_compilestackbytes =
    kBaseBytes + KETL_MAX_EXPRDEPTH * kExpressionLevelBytes + KETL_MAX_STATEMENTDEPTH * kStatementLevelBytes +
    KETL_MAX_DECLARATIONDEPTH * kDeclarationLevelBytes + KETL_MAX_TYPEDEPTH * kTypeLevelBytes +
    KETL_MAX_CONDITIONDEPTH * kConditionLevelBytes + KETL_MAX_INCLUDEDEPTH * kUnitLevelBytes;

namespace {

struct Job {
    void (*fn)(void *);
    void *arg;
    std::exception_ptr error;   // what escaped the step, raised again in the caller
};

void *RunJob(void *p) {
    Job *job = (Job *)p;
    try {
        job->fn(job->arg);
    } catch (...) {
        job->error = std::current_exception();
    }
    return nullptr;
}

}  // namespace

void KETL_RunOnCompileStack(void (*fn)(void *), void *arg) {
    Job job = {fn, arg, nullptr};
    long page = sysconf(_SC_PAGESIZE);
    size_t guard = page > 0 ? (size_t)page : 4096;
    size_t size = (ketl_compilestackbytes + guard - 1) / guard * guard;
    // Reserved, not committed: only the pages the compile reaches are used.
    // The lowest page stays inaccessible, so that running past the end
    // faults at once.
    void *stack = mmap(nullptr, size + guard, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    pthread_attr_t attr;
    pthread_t thread;
    bool started = false;
    if (stack != MAP_FAILED && mprotect(stack, guard, PROT_NONE) == 0 && pthread_attr_init(&attr) == 0) {
        started = pthread_attr_setstack(&attr, (char *)stack + guard, size) == 0 &&
                  pthread_create(&thread, &attr, RunJob, &job) == 0;
        pthread_attr_destroy(&attr);
    }
    if (started) {
        pthread_join(thread, nullptr);
    } else {
        // No room for the stack: the step runs on the caller's.
        RunJob(&job);
    }
    if (stack != MAP_FAILED) munmap(stack, size + guard);
    if (job.error) std::rethrow_exception(job.error);
}
