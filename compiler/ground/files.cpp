// Loading of source and data files into the hunk, in-memory reads for the pak
// writer, and the three output slots.
#include <unistd.h>
#include <zlib.h>

#include "ground.h"

#include <cstddef>
#include <cstdlib>
#include <climits>
#include <cstring>

// Bytes of a record with its file name, rounded so the text behind it stays aligned.
static size_t RecordHeaderSize(const char *filename) {
    size_t size = offsetof(SourceFileRecord, filename) + std::strlen(filename) + 1;
    return (size + 7) & ~(size_t)7;
}

// ReadFile allocator: one hunk block holding a record, the file name and the text
// (one byte more than asked, for the line feed that KETL_LoadFile appends).
void *KETL_LoadFileHunk(void *context, size_t bytes) {
    KETL_LoadFileContext *ctx = (KETL_LoadFileContext *)context;
    size_t header = RecordHeaderSize(ctx->filename);
    unsigned char *block = (unsigned char *)ketlHunkAlloc(header + bytes + 1);
    SourceFileRecord *rec = (SourceFileRecord *)block;
    std::strcpy(rec->filename, ctx->filename);
    rec->file = (char *)block + header;
    ctx->record = rec;
    return block + header;
}

// Reads a file into a fresh hunk block through the host; the record that goes with it
// comes back in ctx. Returns the text, or null when the file cannot be read.
static char *ReadIntoHunk(KETL_LoadFileContext *ctx, int *len, int sourcefile) {
    ctx->record = nullptr;
    *len = 0;
    unsigned char *mem = externs->ReadFile(ctx->filename, KETL_LoadFileHunk, ctx, len, sourcefile);
    if (!mem)
        return nullptr;
    if (!ctx->record || ctx->record->file != (char *)mem) {
        // The host ignored the allocator: keep a copy in a block of our own.
        char *copy = (char *)KETL_LoadFileHunk(ctx, (size_t)*len + 1);
        std::memcpy(copy, mem, (size_t)*len);
        copy[*len] = 0;
        return copy;
    }
    return (char *)mem;
}

// Loads a source file as UTF-8 text ending in a line feed, and chains its record.
long KETL_LoadFile(const char *filename, void **bufferptr) {
    KETL_LoadFileContext ctx = {filename, nullptr};
    int rawlen;
    char *raw = ReadIntoHunk(&ctx, &rawlen, 1);
    if (!raw)
        KETL_Error(ERR_BADFILE, "Couldn't open file %s", filename);
    SourceFileRecord *rec = ctx.record;

    size_t len = (size_t)rawlen;
    int kind;
    // Converted text lands in the hunk with room for two more bytes; text left in
    // place has the extra byte of its block plus the terminator.
    char *text = KETL_SanitizeCharSet(raw, &len, nullptr, &kind);

    // Null bytes become spaces; the first is reported with its line.
    if (char *nul = (char *)std::memchr(text, 0, len)) {
        size_t first = (size_t)(nul - text);
        int line = 1;
        for (size_t i = 0; i < first; i++)
            line += text[i] == '\n';
        KETL_PR_Warning(WARN_MALFORMED, filename, line, "file contains null bytes %u/%x", (unsigned int)first,
                        (unsigned int)len);
        for (size_t i = first; i < len; i++)
            if (!text[i])
                text[i] = ' ';
    }
    text[len] = '\n';
    text[len + 1] = 0;

    rec->size = (int)len;
    rec->file = text;
    rec->fileisdata = 0;
    rec->next = ketl_sourcefile;
    ketl_sourcefile = rec;
    *bufferptr = text;
    return (long)len;
}

// Loads a data file unchanged, to be embedded in the output, and chains its record.
void KETL_AddFile(const char *filename) {
    KETL_LoadFileContext ctx = {filename, nullptr};
    int len;
    char *data = ReadIntoHunk(&ctx, &len, 0);
    if (!data) {
        externs->MissingFile("failed to find file %s", filename);
        return;
    }
    SourceFileRecord *rec = ctx.record;
    rec->size = len;
    rec->file = data;
    rec->fileisdata = 1;
    rec->next = ketl_sourcefile;
    ketl_sourcefile = rec;
}

// ReadFile allocator of FS_ReadToMem: a block from the host, one byte larger than asked.
static void *HostAlloc(void *, size_t bytes) {
    return externs->Alloc(bytes + 1);
}

// Reads a whole file into a NUL-terminated block from the host's allocator.
void *FS_ReadToMem(const char *filename, int *len) {
    int length = 0;
    unsigned char *mem = externs->ReadFile(filename, HostAlloc, nullptr, &length, 0);
    if (len)
        *len = mem ? length : 0;
    if (mem)
        mem[length + 1] = 0;
    return mem;
}

// Gives a block of FS_ReadToMem back to the host.
void FS_CloseFromMem(void *mem) {
    externs->Free(mem);
}

// Grows a slot's buffer to at least newsize bytes, keeping what was written:
// at least doubling it, so that an image written in many small pieces is
// not copied again at every 64 KiB.
static void GrowSlot(OutputSlot *slot, int newsize) {
    if (slot->bufsize <= INT_MAX / 2 && newsize < slot->bufsize * 2)
        newsize = slot->bufsize * 2;
    unsigned char *nb = (unsigned char *)std::calloc((size_t)newsize, 1);
    if (!nb)
        KETL_Error(ERR_OUTPUTFILE, "Unable to open %s", slot->name);
    std::memcpy(nb, slot->buf, (size_t)slot->maxofs);
    std::free(slot->buf);
    slot->buf = nb;
    slot->bufsize = newsize;
}

// The command-line host's WriteFile writes a buffer through an output file:
// a buffered slot of that host goes into the output file as it is written,
// with no buffer between. False when the output file can't be opened: the
// slot is a buffer then, and the host's WriteFile fails on close as before.
static bool OpenStream(OutputSlot *slot, const char *filename) {
    OutputFile *out = new OutputFile;
    if (!OutputOpen(out, filename, false)) {
        delete out;
        return false;
    }
    slot->out = out;
    slot->f = out->f;
    return true;
}

// Takes a free output slot: a file opened now (negative size) or a memory buffer.
int SafeOpenWrite(const char *filename, int maxsize) {
    int hand;
    for (hand = 0; hand < KETL_NUM_OUTPUTSLOTS; hand++) {
        if (!ketlfile[hand].f && !ketlfile[hand].buf)
            break;
    }
    if (hand == KETL_NUM_OUTPUTSLOTS)
        KETL_Error(ERR_OUTPUTFILE, "Too many open files on file %s", filename);

    OutputSlot *slot = &ketlfile[hand];
    std::free(slot->name);
    *slot = OutputSlot{};
    size_t namelen = std::strlen(filename);
    slot->name = (char *)std::malloc(namelen + 1);
    if (slot->name)
        std::memcpy(slot->name, filename, namelen + 1);
    if (slot->name) {
        if (maxsize < 0) {
            slot->f = std::fopen(filename, "wb");
        } else if (externs->WriteFile != KETL_WriteFile || !OpenStream(slot, filename)) {
            slot->buf = (unsigned char *)std::calloc(maxsize > 0 ? (size_t)maxsize : 1, 1);
            slot->bufsize = maxsize > 0 ? maxsize : 1;
        }
    }
    if (!slot->f && !slot->buf) {
        std::free(slot->name);
        *slot = OutputSlot{};
        KETL_Error(ERR_OUTPUTFILE, "Unable to open %s", filename);
    }
    return hand;
}

// Writes at the slot's position and returns the new position.
int SafeWrite(int hand, const void *buf, long count) {
    OutputSlot *slot = &ketlfile[hand];
    if (slot->f) {
        std::fwrite(buf, 1, (size_t)count, slot->f);
    } else {
        if ((long)slot->ofs + count >= slot->bufsize)
            GrowSlot(slot, (int)(slot->ofs + count + 65536));
        std::memcpy(slot->buf + slot->ofs, buf, (size_t)count);
    }
    slot->ofs += (int)count;
    if (slot->ofs > slot->maxofs)
        slot->maxofs = slot->ofs;
    return slot->ofs;
}

// Mode 1 returns the position; any other mode moves it to ofs and returns 0.
int SafeSeek(int hand, int ofs, int mode) {
    OutputSlot *slot = &ketlfile[hand];
    if (mode == 1)
        return slot->ofs;
    if (slot->f) {
        std::fseek(slot->f, ofs, SEEK_SET);
        if (ofs > slot->maxofs) slot->pastend = true;
    } else if (slot->bufsize < ofs + 1024) {
        GrowSlot(slot, ofs + 1024);
    }
    slot->ofs = ofs;
    if (slot->ofs > slot->maxofs)
        slot->maxofs = slot->ofs;
    return 0;
}

// Closes a file, or hands a buffer to the host's WriteFile; frees the slot.
int SafeClose(int hand) {
    OutputSlot *slot = &ketlfile[hand];
    int ok;
    if (slot->out) {
        // As long as the buffer would have been: a seek past the end counts.
        ok = std::fflush(slot->f) == 0;
        if (ok && slot->pastend) ok = ftruncate(fileno(slot->f), (off_t)slot->maxofs) == 0;
        if (ok)
            ok = OutputCommit(slot->out, nullptr);
        else
            OutputDiscard(slot->out);
        delete slot->out;
    } else if (slot->f)
        ok = std::fclose(slot->f) == 0;
    else
        ok = externs->WriteFile(slot->name, slot->buf, slot->maxofs) ? 1 : 0;
    std::free(slot->buf);
    std::free(slot->name);
    *slot = OutputSlot{};
    return ok;
}

// Drops every open output slot without handing anything to the host: what a
// compile that ends early left open is not written.
void KETL_CloseOutputSlots(void) {
    for (OutputSlot &slot : ketlfile) {
        if (slot.out) {
            OutputDiscard(slot.out);
            delete slot.out;
        } else if (slot.f)
            std::fclose(slot.f);
        std::free(slot.buf);
        std::free(slot.name);
        slot = OutputSlot{};
    }
}

// Deflates data into the slot: a zlib stream at level 9, or raw deflate
// with memory level 9 for a zip entry. The number of bytes written, or -1
// when zlib fails (it only runs out of memory).
int KETL_DeflateToSlot(int handle, const void *data, size_t len, bool raw) {
    z_stream strm;
    memset(&strm, 0, sizeof(strm));
    int r = raw ? deflateInit2(&strm, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) : deflateInit(&strm, 9);
    if (r != Z_OK) return -1;
    strm.next_in = (Bytef *)data;
    strm.avail_in = (uInt)len;
    unsigned char out[8192];
    int total = 0;
    do {
        strm.next_out = out;
        strm.avail_out = sizeof(out);
        r = deflate(&strm, Z_FINISH);
        int got = (int)(sizeof(out) - strm.avail_out);
        if (got) SafeWrite(handle, out, got);
        total += got;
    } while (r == Z_OK);
    deflateEnd(&strm);
    return r == Z_STREAM_END ? total : -1;
}
