// The paks of precached files: after the image, each pak the pack
// directives name receives the sounds, models, textures and files
// precached with its block number.
#include <cstdio>
#include <string>

#include "progs.h"

// Adds one file to the pak being written; a file that can't be read is
// left out with a message.
void KETL_PackFile(const char *path, const char *name) {
    if (pf >= KETL_MAX_PAKFILES) KETL_Error(ERR_TOOMANYPAKFILES, "Too many files in pak file");
    if (strlen(name) >= sizeof(pfiles[0].name)) {
        // A cut name would name another file: it is not packed.
        externs->Printf("%64s : %7s\n", name, "too long");
        return;
    }
    int len = 0;
    void *data = FS_ReadToMem(path, &len);
    if (!data) {
        externs->Printf("%64s : %7s\n", name, "");
        return;
    }
    KETL_PackFileEntry &e = pfiles[pf++];
    memset(&e, 0, sizeof(e));
    QC_strlcpy(e.name, name, sizeof(e.name));
    e.filepos = SafeSeek(packhandle, 0, 1);
    e.filelen = len;
    externs->Printf("%64s : %7u\n", name, (unsigned)len);
    if (len) SafeWrite(packhandle, data, len);
    packbytes += len;
    FS_CloseFromMem(data);
}

// Writes the pak of one block.
void _KETL_CopyFiles(int block, const char *prefix, const char *pakname) {
    packhandle = SafeOpenWrite(pakname, 1 << 20);
    pf = 0;
    packbytes = 0;
    unsigned char header[12] = {0};
    SafeWrite(packhandle, header, sizeof(header));

    auto add = [&](const char *name) {
        std::string path = std::string(prefix) + name;
        KETL_PackFile(path.c_str(), name);
    };
    for (int i = 0; i < numsounds; i++)
        if (precache_sound[i].block == block) add(precache_sound[i].name);
    for (int i = 0; i < nummodels; i++)
        if (precache_model[i].block == block) add(precache_model[i].name);
    for (int i = 0; i < numtextures; i++) {
        if (precache_texture[i].block != block) continue;
        const char *name = precache_texture[i].name;
        add(name);
        add((std::string(name) + ".bmp").c_str());
        add((std::string(name) + ".tga").c_str());
    }
    for (int i = 0; i < numfiles; i++)
        if (precache_file[i].block == block) add(precache_file[i].name);

    KETL_Bytes dir;
    for (int i = 0; i < pf; i++) {
        dir.Put(pfiles[i].name, sizeof(pfiles[i].name));
        dir.Put32((uint32_t)pfiles[i].filepos);
        dir.Put32((uint32_t)pfiles[i].filelen);
    }
    int dirofs = SafeSeek(packhandle, 0, 1);
    if (dir.size) SafeWrite(packhandle, dir.data, (long)dir.size);
    KETL_Bytes head;
    head.Put("PACK", 4);
    head.Put32((uint32_t)dirofs);
    head.Put32((uint32_t)dir.size);
    SafeSeek(packhandle, 0, 0);
    SafeWrite(packhandle, head.data, (long)head.size);
    int handle = packhandle;
    packhandle = -1;
    if (!SafeClose(handle)) {
        externs->Printf("%sError%s while writing output %s\n", KETL_Colour(COL_ERROR), KETL_Colour(COL_NONE), pakname);
        pr_error_count++;
        return;
    }
    externs->Printf("%i files packed in %i bytes (%i crc)\n", pf, packbytes,
                    (int)KETL_CRC_Block(dir.data, dir.size));
}

// The pak step after the image.
void KETL_CopyFiles(void) {
    if (verbose) {
        if (numsounds) externs->Printf("%3i unique precache_sounds\n", numsounds);
        if (nummodels) externs->Printf("%3i unique precache_models\n", nummodels);
        if (numtextures) externs->Printf("%3i unique precache_textures\n", numtextures);
        if (numfiles) externs->Printf("%3i unique precache_files\n", numfiles);
    }
    // "-copy" with a source and a destination folder asks for a copy, which
    // is not made; no pak is written then either.
    int copy = KETL_CheckParm("-copy");
    if (copy && copy + 2 < myargc) return;
    for (int k = 1; k <= 5; k++)
        if (KETL_Packname[k - 1][0]) _KETL_CopyFiles(k, "", KETL_Packname[k - 1]);
}
