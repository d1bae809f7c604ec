// The IQM writer: the output tables as an IQM version 2 file, every block at
// a multiple of 4 and the vertex data at a multiple of 8, followed by the
// ZARN_MESH, ZARN_EVENT and ZARN_SKINS extension blocks. The file goes out
// through an outputfile, so a failed write never leaves a truncated file
// under the requested name.
#include "converter.h"

namespace {

// Works in two passes over the converter's global tables. The first turns their lengths into an
// iqmlayout of file offsets, the second streams the tables out in that same order through iqmout,
// which buffers and counts the bytes. The passes share only the layout, so a record size used in
// the first must equal the bytes the second emits for that record. The entry point rejects
// oversized layouts before opening anything, and commits only when no write failed and the byte
// count equals the planned size.
enum { IQM_HEADER_SIZE = 124 };

// Extension blocks, in file order.
enum { EXT_MESH, EXT_EVENT, EXT_SKINS, NUMEXTS };

// Where each block starts (0 for an absent block) and the total size.
struct iqmlayout {
    // Kept in 64 bits so that the sums cannot wrap before writeiqm compares the total with the
    // 32-bit limit. The vertex data is the exception to the 0 rule: it has a start even when it is
    // empty.
    unsigned long long text, meshes, vertexarrays, vdata, triangles, adjacency, joints, poses, anims, frames, bounds,
        comment, extensions;
    int numexts;
    // Only the first numexts entries of these four arrays are set. All four are indexed by
    // position in the file, not by extension kind.
    int exts[NUMEXTS];                        // extension kinds in file order
    uint extname[NUMEXTS];                    // string offset of each extension's name
    unsigned long long extdata[NUMEXTS];      // payload start
    unsigned long long extsize[NUMEXTS];      // payload bytes
    unsigned long long filesize;
};

// n rounded up to a multiple of 4.
unsigned long long pad_field_ofs(unsigned long long n) { return (n + 3) & ~3ull; }

// Payload bytes of an extension block.
unsigned long long extpayloadsize(int kind) {
    switch (kind) {
    // Seven 4-byte fields per record.
    case EXT_MESH: return 28ull * meshes_zarn.length;
    case EXT_EVENT: return 16ull * events_zarn.length;
    // Two counts, one skin count per mesh, two words per skin frame and three per mesh skin. With
    // 2 meshes, 3 skin frames and 2 mesh skins that is 8 + 8 + 24 + 24 = 64 bytes.
    default: return 8ull + 4ull * meshes.length + 8ull * skinframes.length + 12ull * meshskins.length;
    }
}

// Chooses the extension blocks, enters their names and the event texts in the string table, and places every block.
void layoutiqm(iqmlayout &l) {
    l.numexts = 0;
    // noext drops this block alone; the other two depend only on their tables having entries.
    if (!meshes_zarn.empty() && !noext) l.exts[l.numexts++] = EXT_MESH;
    if (!events_zarn.empty()) l.exts[l.numexts++] = EXT_EVENT;
    if (!meshskins.empty()) l.exts[l.numexts++] = EXT_SKINS;
    static const char *const extnames[NUMEXTS] = {"ZARN_MESH", "ZARN_EVENT", "ZARN_SKINS"};
    // Must come before the text block is placed below: sharing a string can lengthen stringdata,
    // and every later offset depends on its final length.
    for (int i = 0; i < l.numexts; i++) l.extname[i] = sharestring(extnames[l.exts[i]]);
    for (int i = 0; i < events_zarn.length; i++) events_zarn[i].dataofs = sharestring(events_zarn[i].data);

    unsigned long long size = IQM_HEADER_SIZE;
    // Places a block of n bytes at the next multiple of 4; an empty block takes no room and starts at 0.
    auto place = [&size](unsigned long long n) -> unsigned long long {
        // 0 can stand for absent because the header occupies the start of the file, so no real
        // block begins there.
        if (!n) return 0;
        // With size at 134, the block starts at 136 and the two bytes between are later filled by
        // padto.
        unsigned long long at = pad_field_ofs(size);
        size = at + n;
        return at;
    };
    l.text = place((unsigned long long)stringdata.length);
    l.meshes = place(24ull * meshes.length);
    l.vertexarrays = place(20ull * varrays.length);
    // Done by hand rather than through place, which aligns only to 4 and gives 0 for an empty
    // block. A size of 1004 becomes 1008.
    size = (size + 7) & ~7ull;
    l.vdata = size;
    size += (unsigned long long)vdata.length;
    l.triangles = place(12ull * triangles.length);
    l.adjacency = place(12ull * neighbors.length);
    l.joints = place(48ull * joints.length);
    l.poses = place(88ull * poses.length);
    l.anims = place(20ull * anims.length);
    l.frames = place(2ull * animdata.length);
    l.bounds = place(32ull * bounds.length);
    l.comment = place((unsigned long long)commentdata.length);
    // One 16-byte record per extension; the payloads follow the whole table.
    l.extensions = place(16ull * l.numexts);
    for (int i = 0; i < l.numexts; i++) {
        l.extsize[i] = extpayloadsize(l.exts[i]);
        // The padding is left out of extsize, and nothing is padded after the last payload, so
        // filesize is exactly where the last byte ends.
        l.extdata[i] = pad_field_ofs(size);
        size = l.extdata[i] + l.extsize[i];
    }
    l.filesize = size;
}

// A stream writer that gathers small values into blocks, counts the bytes written and remembers any failure.
struct iqmout {
    // Borrowed, not owned; it must be set before the first flush that has bytes to write.
    stream *f;
    // Counts bytes as they are handed to raw, including those still in the buffer, so it is the
    // file offset of the next byte.
    unsigned long long pos = 0;
    // Once false it stays false; later writes still run and pos keeps advancing, and the caller
    // looks at the result once at the end.
    bool ok = true;
    uchar block[65536];
    size_t fill = 0;

    ~iqmout() { flush(); }
    void flush() {
        if (fill && f->write(block, (int)fill) != (int)fill) ok = false;
        fill = 0;
    }
    void raw(const void *data, size_t n) {
        if (!n) return;
        const char *p = (const char *)data;
        pos += (unsigned long long)n;
        // An exact fit is still buffered; the full block goes out on the next call.
        if (fill + n <= sizeof(block)) {
            memcpy(block + fill, p, n);
            fill += n;
            return;
        }
        // Buffered bytes must go first to keep file order. Data that did not fit then bypasses the
        // buffer, even a small value: with 65534 bytes held, a 4-byte word flushes them and is
        // written directly.
        flush();
        while (n > 0) {
            // The stream takes an int length, so larger data is split into pieces of at most 1
            // GiB.
            int chunk = n > (1u << 30) ? (1 << 30) : (int)n;
            if (f->write(p, chunk) != chunk) ok = false;
            p += chunk;
            n -= (size_t)chunk;
        }
    }
    // One 32-bit value as 4 little-endian bytes.
    template <class T>
    void word(T v) {
        static_assert(sizeof(T) == 4, "32-bit values");
        uint32_t u;
        // Copies the bit pattern, so a float goes out as its raw bits; the shifts below fix the
        // byte order whatever the host's is.
        memcpy(&u, &v, 4);
        uchar b[4] = {(uchar)u, (uchar)(u >> 8), (uchar)(u >> 16), (uchar)(u >> 24)};
        raw(b, 4);
    }
    void u32(uint v) { word(v); }
    void i32(int v) { word(v); }
    void f32(float v) { word(v); }
    void u16(ushort v) {
        uchar b[2] = {(uchar)v, (uchar)(v >> 8)};
        raw(b, 2);
    }
    // Zero bytes up to the start of the next block.
    void padto(unsigned long long at) {
        // Padding only moves forward: when pos is already at or past the target nothing is
        // written, which is why blocks must be written in the order they were placed.
        static const uchar zeros[8] = {};
        while (pos < at) raw(zeros, at - pos < 8 ? (size_t)(at - pos) : 8);
    }
};

// A file offset as written (the layout keeps files below 4 GiB).
uint ofs(unsigned long long at) { return (uint)at; }

// Writes the header and every block in layout order.
void writeblocks(iqmout &out, const iqmlayout &l) {
    // Fifteen letters and the literal's terminating zero make the 16 bytes.
    out.raw("INTERQUAKEMODEL", 16);
    // 27 words of 4 bytes after the 16-byte magic give 16 + 108 = 124, the IQM_HEADER_SIZE from
    // which the layout starts.
    const uint header[27] = {2,
                             ofs(l.filesize),
                             (uint)modelflags,
                             (uint)stringdata.length,
                             ofs(l.text),
                             (uint)meshes.length,
                             ofs(l.meshes),
                             (uint)varrays.length,
                             (uint)numfverts,
                             ofs(l.vertexarrays),
                             (uint)triangles.length,
                             ofs(l.triangles),
                             ofs(l.adjacency),
                             (uint)joints.length,
                             ofs(l.joints),
                             (uint)poses.length,
                             ofs(l.poses),
                             (uint)anims.length,
                             ofs(l.anims),
                             (uint)frames.length,
                             (uint)framesize,
                             ofs(l.frames),
                             ofs(l.bounds),
                             (uint)commentdata.length,
                             ofs(l.comment),
                             (uint)l.numexts,
                             ofs(l.extensions)};
    for (uint v : header) out.u32(v);

    if (l.text) {
        out.padto(l.text);
        out.raw(stringdata.buf, (size_t)stringdata.length);
    }
    if (l.meshes) {
        out.padto(l.meshes);
        for (int i = 0; i < meshes.length; i++) {
            const mesh &m = meshes[i];
            const uint fields[6] = {m.name, m.material, m.first_vertex, m.num_vertexes, m.first_triangle, m.num_triangles};
            for (uint v : fields) out.u32(v);
        }
    }
    if (l.vertexarrays) {
        out.padto(l.vertexarrays);
        for (int i = 0; i < varrays.length; i++) {
            const vertexarray &va = varrays[i];
            // Array offsets are relative to the vertex data until here. With vdata at 1008, an
            // offset of 96 is written as 1104.
            const uint fields[5] = {va.type, va.flags, va.format, va.size, ofs(l.vdata + va.offset)};
            for (uint v : fields) out.u32(v);
        }
    }
    // Needs no test for absence, since the layout always gives this block a start; with no data
    // only the padding goes out.
    out.padto(l.vdata);
    out.raw(vdata.buf, (size_t)vdata.length);
    if (l.triangles) {
        out.padto(l.triangles);
        for (int i = 0; i < triangles.length; i++)
            for (int k = 0; k < 3; k++) out.u32(triangles[i].vert[k]);
    }
    if (l.adjacency) {
        out.padto(l.adjacency);
        for (int i = 0; i < neighbors.length; i++)
            for (int k = 0; k < 3; k++) out.u32(neighbors[i].vert[k]);
    }
    if (l.joints) {
        out.padto(l.joints);
        for (int i = 0; i < joints.length; i++) {
            const joint &j = joints[i];
            out.u32(j.name);
            out.i32(j.parent);
            // Two words and 3 + 4 + 3 floats make the 48 bytes per joint that the layout reserves.
            for (int k = 0; k < 3; k++) out.f32(j.translate[k]);
            for (int k = 0; k < 4; k++) out.f32(j.rotate[k]);
            for (int k = 0; k < 3; k++) out.f32(j.scale[k]);
        }
    }
    if (l.poses) {
        out.padto(l.poses);
        for (int i = 0; i < poses.length; i++) {
            const pose &p = poses[i];
            out.i32(p.parent);
            out.u32(p.mask);
            // Ten offsets, then ten scales; with the two words before them, 88 bytes per pose.
            for (int k = 0; k < 10; k++) out.f32(p.channeloffset[k]);
            for (int k = 0; k < 10; k++) out.f32(p.channelscale[k]);
        }
    }
    if (l.anims) {
        out.padto(l.anims);
        for (int i = 0; i < anims.length; i++) {
            const anim &a = anims[i];
            out.u32(a.name);
            out.u32(a.first_frame);
            out.u32(a.num_frames);
            out.f32(a.framerate);
            out.u32(a.flags);
        }
    }
    if (l.frames) {
        out.padto(l.frames);
        vector<uchar> bytes;
        uchar *b = bytes.reserve(animdata.length * 2);
        for (int i = 0; i < animdata.length; i++) {
            // Low byte first, so 0x1234 is stored as 34 12 on any host.
            b[2 * i] = (uchar)animdata[i];
            b[2 * i + 1] = (uchar)(animdata[i] >> 8);
        }
        out.raw(b, (size_t)animdata.length * 2);
    }
    if (l.bounds) {
        out.padto(l.bounds);
        for (int i = 0; i < bounds.length; i++) {
            const framebounds &bb = bounds[i];
            for (int k = 0; k < 3; k++) out.f32((float)bb.bbmin[k]);
            for (int k = 0; k < 3; k++) out.f32((float)bb.bbmax[k]);
            out.f32((float)bb.xyradius);
            out.f32((float)bb.radius);
        }
    }
    if (l.comment) {
        out.padto(l.comment);
        out.raw(commentdata.buf, (size_t)commentdata.length);
    }
    if (l.extensions) {
        out.padto(l.extensions);
        for (int i = 0; i < l.numexts; i++) {
            out.u32(l.extname[i]);
            out.u32((uint)l.extsize[i]);
            out.u32(ofs(l.extdata[i]));
            // Links each record to the next, 0 ending the chain. With the table at 2000 and two
            // extensions, the first holds 2016 and the second 0.
            out.u32(i + 1 < l.numexts ? ofs(l.extensions + 16ull * (i + 1)) : 0);
        }
    }
    for (int i = 0; i < l.numexts; i++) {
        out.padto(l.extdata[i]);
        switch (l.exts[i]) {
        case EXT_MESH:
            for (int m = 0; m < meshes_zarn.length; m++) {
                const meshprop &p = meshes_zarn[m];
                out.i32(p.contents);
                out.i32(p.surfaceflags);
                out.i32(p.body);
                out.i32(p.geomset);
                out.i32(p.geomid);
                out.f32(p.mindist);
                out.f32(p.maxdist);
            }
            break;
        case EXT_EVENT:
            for (int e = 0; e < events_zarn.length; e++) {
                const event_zarn &ev = events_zarn[e];
                out.i32(ev.anim);
                out.f32(ev.timestamp);
                out.i32(ev.code);
                // A string table offset, filled in by layoutiqm.
                out.u32(ev.dataofs);
            }
            break;
        default:
            out.i32(skinframes.length);
            out.i32(meshskins.length);
            // One entry per mesh, including meshes with no skins, as the 4 bytes per mesh in
            // extpayloadsize require.
            for (int m = 0; m < meshes.length; m++) out.u32(meshes[m].numskins);
            for (int s = 0; s < skinframes.length; s++) {
                out.u32(skinframes[s].material);
                out.u32(skinframes[s].shadertext);
            }
            for (int s = 0; s < meshskins.length; s++) {
                out.u32(meshskins[s].firstframe);
                out.u32(meshskins[s].countframes);
                out.f32(meshskins[s].interval);
            }
            break;
        }
    }
}

}  // namespace

// Writes the model; the file appears under its name only once complete.
bool writeiqm(const char *filename) {
    iqmlayout l;
    layoutiqm(l);
    // Tested before the output is opened, and it makes the narrowing in ofs lossless.
    if (l.filesize > 0xFFFFFFFFull) return false;
    outputfile file(filename);
    if (!file.open()) return false;
    // Declared after file, so it is destroyed first and its destructor's flush still has a stream
    // to write to.
    iqmout out;
    out.f = file.file();
    writeblocks(out, l);
    // Has to precede the test below: the last buffered bytes may be the ones that fail, and a
    // failure in the destructor would go unseen.
    out.flush();
    // The position check catches a mismatch between layout and writer; commit is reached only when
    // both earlier tests hold.
    return out.ok && out.pos == l.filesize && file.commit();
}
