// Reading ahead of the command-line host's file callbacks: while the compile
// parses one file of a source list, a worker thread reads the next ones, so
// that the compile finds them in memory instead of opening and reading them
// itself. A file the worker could not read whole is read again by the
// callbacks as if it had never been tried, so every message and failure stays
// where it was.
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ground.h"

namespace {

// Files read and not yet taken, at most, and the bytes they may hold (one
// file more may pass the bound): the worker waits beyond either, until the
// compile has taken half of them (so that the two threads seldom have to
// wake each other).
const size_t kReadAhead = 32;
const size_t kHeldBytes = 1 << 20;

// A list of fewer files is read as it comes: the compile takes the first
// file over before a worker could read it, and a thread for the few others
// costs more than it saves.
const size_t kFewestFiles = 4;

struct Entry {
    std::string path;
    // TAKEN: handed over, or asked for before the worker came to it (the
    // compile reads it itself then, rather than wait).
    enum State { WAITING, READING, READ, FAILED, TAKEN } state = WAITING;
    unsigned char *data = nullptr;       // malloc'd, size + 1 bytes
    int size = 0;
};

struct ReadAhead {
    std::mutex lock;
    std::condition_variable changed;     // an entry read, the compile moved on, or stop
    std::vector<Entry> entries;
    size_t next = 0;                     // the entry the worker reads next
    size_t cursor = 0;                   // the first entry the compile may still ask for
    bool stop = false;
    size_t heldbytes = 0;                // in the entries read and not yet taken
    bool workerwaits = false, compilewaits = false;
    std::thread worker;
};

// Whether the worker may read on, and whether one that waits goes on again.
bool HasRoom(const ReadAhead *ra) {
    return ra->next < ra->cursor + kReadAhead && ra->heldbytes < kHeldBytes;
}
bool HasHalfRoom(const ReadAhead *ra) {
    return ra->next <= ra->cursor + kReadAhead / 2 && ra->heldbytes <= kHeldBytes / 2;
}

// Gives up an entry's bytes.
void Drop(ReadAhead *ra, Entry &e) {
    if (!e.data) return;
    ra->heldbytes -= (size_t)e.size;
    free(e.data);
    e.data = nullptr;
}

ReadAhead *running;

void Work(ReadAhead *ra) {
    std::unique_lock<std::mutex> held(ra->lock);
    while (!ra->stop && ra->next < ra->entries.size()) {
        if (!HasRoom(ra)) {
            ra->workerwaits = true;
            while (!ra->stop && !HasHalfRoom(ra)) ra->changed.wait(held);
            ra->workerwaits = false;
            continue;
        }
        size_t i = ra->next;
        // One the compile went past, or took over, is not read.
        if (i < ra->cursor || ra->entries[i].state != Entry::WAITING) {
            ra->next = i + 1;
            continue;
        }
        ra->entries[i].state = Entry::READING;
        std::string path = ra->entries[i].path;
        held.unlock();
        int size = 0;
        unsigned char *data = KETL_ReadWholeFile(path.c_str(), &size);
        held.lock();
        Entry &e = ra->entries[i];
        if (i < ra->cursor) {
            // The compile went past it meanwhile.
            free(data);
            data = nullptr;
        }
        e.data = data;
        e.size = size;
        e.state = data ? Entry::READ : Entry::FAILED;
        if (data) ra->heldbytes += (size_t)size;
        ra->next = i + 1;
        if (ra->compilewaits) ra->changed.notify_all();
    }
}

// The compile has moved on to entry cursor: a worker waiting for room goes on
// once half the room it may read ahead into is free.
void MoveCursor(ReadAhead *ra, size_t cursor) {
    ra->cursor = cursor;
    if (ra->workerwaits && HasHalfRoom(ra)) ra->changed.notify_all();
}

// The entry of a path among the next ones the compile may ask for, once
// the worker is done with it; null when there is none, or when the worker
// has not come to it yet (it is left to the compile then). Earlier entries
// are given up: the compile has gone past them.
Entry *Find(ReadAhead *ra, std::unique_lock<std::mutex> &held, const char *path) {
    size_t end = std::min(ra->entries.size(), ra->cursor + kReadAhead);
    for (size_t i = ra->cursor; i < end; i++) {
        Entry &e = ra->entries[i];
        if (e.state == Entry::TAKEN || e.path != path) continue;
        for (size_t j = ra->cursor; j < i; j++) Drop(ra, ra->entries[j]);
        MoveCursor(ra, i);
        if (e.state == Entry::WAITING) {
            e.state = Entry::TAKEN;
            return nullptr;
        }
        if (e.state == Entry::READING) {
            ra->compilewaits = true;
            while (e.state == Entry::READING) ra->changed.wait(held);
            ra->compilewaits = false;
        }
        return &e;
    }
    return nullptr;
}

}  // namespace

void KETL_StartReadAhead(const std::vector<std::string> &paths) {
    KETL_StopReadAhead();
    if (paths.size() < kFewestFiles) return;
    ReadAhead *ra = new ReadAhead;
    ra->entries.resize(paths.size());
    for (size_t i = 0; i < paths.size(); i++) ra->entries[i].path = paths[i];
    try {
        ra->worker = std::thread(Work, ra);
    } catch (...) {
        // No thread: the files are read as they are asked for.
        delete ra;
        return;
    }
    running = ra;
}

void KETL_StopReadAhead(void) {
    ReadAhead *ra = running;
    if (!ra) return;
    running = nullptr;
    {
        std::lock_guard<std::mutex> held(ra->lock);
        ra->stop = true;
        ra->changed.notify_all();
    }
    ra->worker.join();
    for (Entry &e : ra->entries) free(e.data);
    delete ra;
}

bool KETL_ReadAheadSize(const char *path, int *size) {
    ReadAhead *ra = running;
    if (!ra) return false;
    std::unique_lock<std::mutex> held(ra->lock);
    Entry *e = Find(ra, held, path);
    if (!e || e->state != Entry::READ) return false;
    *size = e->size;
    return true;
}

unsigned char *KETL_ReadAheadTake(const char *path, ketl_allocfn alloc, void *ctx, int *len) {
    ReadAhead *ra = running;
    if (!ra) return nullptr;
    unsigned char *data;
    int size;
    {
        std::unique_lock<std::mutex> held(ra->lock);
        Entry *e = Find(ra, held, path);
        if (!e || e->state != Entry::READ) return nullptr;
        data = e->data;
        size = e->size;
        e->data = nullptr;
        e->state = Entry::TAKEN;
        ra->heldbytes -= (size_t)size;
        MoveCursor(ra, ra->cursor + 1);
    }
    if (!alloc) {
        if (len) *len = size;
        return data;
    }
    // The bytes go over into the caller's block; the worker's is freed
    // however that ends (the allocator may raise a fatal error).
    struct Freer {
        unsigned char *p;
        ~Freer() { free(p); }
    } freer{data};
    unsigned char *buf = (unsigned char *)alloc(ctx, (size_t)size + 1);
    if (!buf) return nullptr;
    memcpy(buf, data, (size_t)size);
    buf[size] = 0;
    if (len) *len = size;
    return buf;
}
