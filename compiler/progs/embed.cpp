// The zip appended to every image: the embedded files (data files, or every
// loaded file when asked) with their local headers, the central directory
// and the end record; with nothing to embed, the end record alone.
#include <zlib.h>

#include "progs.h"

namespace {

void PutLocalHeader(KETL_Bytes &out, const SourceFileRecord *f, uint32_t zsize, size_t namelen) {
    out.Put32(0x04034B50);
    out.Put16(0);   // version needed
    out.Put16(0);   // flags
    out.Put16(8);   // deflate
    out.Put16(0);   // time
    out.Put16(0);   // date
    out.Put32(f->crc);
    out.Put32(zsize);
    out.Put32((uint32_t)f->size);
    out.Put16((unsigned)namelen);
    out.Put16(0);   // extra length
}

bool Embedded(const SourceFileRecord *f, bool all) {
    return all || flag_embedsrc || f->fileisdata;
}

}  // namespace

void WriteSourceFiles(SourceFileRecord *list, int handle, bool all) {
    int count = 0;
    int first = SafeSeek(handle, 0, 1);
    KETL_Bytes central;
    for (SourceFileRecord *f = list; f; f = f->next) {
        if (!Embedded(f, all)) continue;
        size_t namelen = strnlen(f->filename, 0xFFFF);
        f->crc = f->size > 0 ? (uint32_t)crc32(0L, (const Bytef *)f->file, (uInt)f->size) : 0;
        f->zhdrofs = SafeSeek(handle, 0, 1);
        KETL_Bytes header;
        PutLocalHeader(header, f, 0, namelen);
        SafeWrite(handle, header.data, (long)header.size);
        SafeWrite(handle, f->filename, (long)namelen);
        uint32_t zsize = (uint32_t)KETL_DeflateOrFail(handle, f->file, f->size > 0 ? (size_t)f->size : 0, true);
        int end = SafeSeek(handle, 0, 1);
        header.size = 0;
        PutLocalHeader(header, f, zsize, namelen);
        SafeSeek(handle, f->zhdrofs, 0);
        SafeWrite(handle, header.data, (long)header.size);
        SafeSeek(handle, end, 0);

        central.Put32(0x02014B50);
        central.Put16(0);   // made by
        central.Put16(0);   // needed
        central.Put16(0);   // flags
        central.Put16(8);
        central.Put16(0);   // time
        central.Put16(0);   // date
        central.Put32(f->crc);
        central.Put32(zsize);
        central.Put32((uint32_t)f->size);
        central.Put16((unsigned)namelen);
        central.Put16(0);   // extra
        central.Put16(0);   // comment
        central.Put16(0);   // disk
        central.Put16(0);   // internal attributes
        central.Put32(0);   // external attributes
        central.Put32((uint32_t)f->zhdrofs);
        central.Put(f->filename, namelen);
        count++;
    }
    int cdofs = SafeSeek(handle, 0, 1);
    if (central.size) SafeWrite(handle, central.data, (long)central.size);
    KETL_Bytes end;
    end.Put32(0x06054B50);
    end.Put16(0);
    end.Put16(0);
    end.Put16((unsigned)count);
    end.Put16((unsigned)count);
    end.Put32((uint32_t)central.size);
    end.Put32((uint32_t)cdofs);
    end.Put16(0);
    SafeWrite(handle, end.data, (long)end.size);
    if (count) externs->Printf("Embedded files take %u bytes\n", (unsigned)(SafeSeek(handle, 0, 1) - first));
}
