// Block decoder throughput: decodes a 4096x4096 texture in each
// block-compressed format through the block-decode drivers and reports the
// best of three runs in megapixels per second. BCn, ETC and EAC levels are
// made of generated blocks (every BC6H and BC7 mode in turn); ASTC levels
// tile the blocks of the .astc files named on the command line, decoded as
// HDR when the blocks are.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imageint.h"

namespace {

// Divisible by 4, so 4x4 blocks cover the level exactly: 1024 x 1024 of them. ASTC footprints such
// as 5 or 6 texels don't divide it, which is why FromASTCFile rounds its block counts up.
const int SIZE = 4096;

struct Level {
    uploadfmt fmt;
    std::string name;
    std::vector<unsigned char> blocks;  // SIZE x SIZE texels of fmt
};

// The state wraps modulo 2^32. Its lowest bits repeat quickly (bit 0 merely alternates, multiplier
// and increment both being odd), so the low eight are dropped before Generated takes a byte.
uint32_t Next(uint32_t &state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// A level of generated blocks; BC6H and BC7 blocks take their modes in turn.
Level Generated(uploadfmt fmt, const char *name) {
    unsigned int bb, bw, bh, bd;
    Image_BlockSizeForEncoding(fmt, &bb, &bw, &bh, &bd);
    size_t count = (size_t)(SIZE / bw) * (SIZE / bh);
    Level l{fmt, name, std::vector<unsigned char>(count * bb)};
    // Seeding from the format makes every run decode the same blocks, so timings stay comparable.
    uint32_t state = fmt;
    // Codes 0 and 1 fill two bits; the others fill five, and their low two bits are 2 or 3, which
    // tells the lengths apart.
    static const unsigned bc6codes[14] = {0, 1, 2, 6, 10, 14, 18, 22, 26, 30, 3, 7, 11, 15};
    for (size_t i = 0; i < count; i++) {
        unsigned char *b = &l.blocks[i * bb];
        for (unsigned j = 0; j < bb; j++) b[j] = (unsigned char)Next(state);
        if (fmt == UPF_BC7_RGBA) {
            int mode = (int)(i % 8);
            // A BC7 mode is the count of zero bits below the lowest set bit. For mode 2, a random
            // 0xFF is masked to 0xF8 and becomes 0xFC.
            b[0] = (unsigned char)((b[0] & (0xFF << (mode + 1))) | 1 << mode);
        } else if (fmt == UPF_BC6_RGB_UF || fmt == UPF_BC6_RGB_SF) {
            unsigned code = bc6codes[i % 14];
            // Only the code's own bits are replaced, the rest staying random: with 0xFF, code 1
            // gives 0xFD and code 6 gives 0xE6.
            b[0] = (unsigned char)(code < 2 ? (b[0] & ~3) | code : (b[0] & ~31) | code);
        }
    }
    return l;
}

// The blocks of an .astc file repeated across the level; false on a bad file.
bool FromASTCFile(const char *path, Level *l) {
    FILE *f = fopen(path, "rb");
    if (!f) return false;
    std::vector<unsigned char> file;
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) file.insert(file.end(), buf, buf + n);
    fclose(f);
    // A 16-byte header and one 16-byte block are the least that can be used; the header reads
    // below rely on this.
    if (file.size() < 32) return false;
    unsigned bw = file[4], bh = file[5];
    // Width and height are three-byte little-endian numbers: bytes 0, 16, 0 make 4096.
    unsigned w = file[7] | file[8] << 8 | file[9] << 16, h = file[10] | file[11] << 8 | file[12] << 16;
    uploadfmt fmt = Image_ASTCFormatForBlock(bw, bh);
    unsigned across = (w + bw - 1) / bw, down = (h + bh - 1) / bh;
    // The size must match exactly: 100x50 texels in 8x8 blocks need 13 x 7 blocks, 1472 bytes with
    // the header. As the file holds at least 32 bytes, this also rules out zero blocks, so the
    // modulo operations in the copy loop never divide by zero.
    if (!fmt || file.size() != 16 + (size_t)across * down * 16) return false;
    const unsigned char *src = file.data() + 16;
    // HDR formats lie a fixed offset above their LDR ones; the shift makes DecoderFor choose the
    // HDR decoder.
    if (ASTC_BlocksAreHDR(src, file.size() - 16, (int)bw, (int)bh, 1)) fmt = (uploadfmt)(fmt + UPF_ASTC_HDR_OFFSET);
    unsigned levelacross = (SIZE + bw - 1) / bw, leveldown = (SIZE + bh - 1) / bh;
    l->fmt = fmt;
    l->name = Image_FormatName(fmt);
    l->blocks.resize((size_t)levelacross * leveldown * 16);
    // Block coordinates wrap at the file's edges: with 13 blocks across, level column 15 takes
    // file column 2.
    for (unsigned y = 0; y < leveldown; y++)
        for (unsigned x = 0; x < levelacross; x++)
            memcpy(&l->blocks[((size_t)y * levelacross + x) * 16], src + ((y % down) * across + x % across) * 16, 16);
    return true;
}

// wide must agree with the decoder, since it decides whether Measure calls Image_Block_Decode64 or
// Image_Block_Decode.
struct Decoder {
    uploadfmt fmt;
    blockdecoder_t decoder;
    bool wide;
};

Decoder DecoderFor(uploadfmt fmt) {
    // Both range tests depend on the order of the ASTC values in the enum.
    if (fmt >= UPF_ASTC_4X4_HDR && fmt <= UPF_ASTC_12X12_HDR) return {fmt, Image_Decode_ASTC_HDR_HF_Block, true};
    if (fmt >= UPF_ASTC_4X4_LDR && fmt <= UPF_ASTC_12X12_SRGB) return {fmt, Image_Decode_ASTC_LDR_U8_Block, false};
    switch (fmt) {
    case UPF_BC1_RGB: return {fmt, Image_Decode_BC1_Block, false};
    case UPF_BC1_RGBA: return {fmt, Image_Decode_BC1A_Block, false};
    case UPF_BC2_RGBA: return {fmt, Image_Decode_BC2_Block, false};
    case UPF_BC3_RGBA: return {fmt, Image_Decode_BC3_Block, false};
    case UPF_BC4_R: case UPF_BC4_R_SNORM: return {fmt, Image_Decode_BC4_Block, false};
    case UPF_BC5_RG: case UPF_BC5_RG_SNORM: return {fmt, Image_Decode_BC5_Block, false};
    case UPF_BC6_RGB_UF: case UPF_BC6_RGB_SF: return {fmt, Image_Decode_BC6_Block, true};
    case UPF_BC7_RGBA: return {fmt, Image_Decode_BC7_Block, false};
    // ETC2 extends ETC1, so one decoder serves both.
    case UPF_ETC1_RGB8: case UPF_ETC2_RGB8: return {fmt, Image_Decode_ETC2_RGB8_Block, false};
    case UPF_ETC2_RGB8A1: return {fmt, Image_Decode_ETC2_RGB8A1_Block, false};
    case UPF_ETC2_RGB8A8: return {fmt, Image_Decode_ETC2_RGB8A8_Block, false};
    case UPF_EAC_R11: return {fmt, Image_Decode_EAC_R11U_Block, false};
    case UPF_EAC_RG11: return {fmt, Image_Decode_EAC_RG11U_Block, false};
    // Measure passes the decoder on unchecked, so a format added to main's table needs a case
    // above.
    default: return {fmt, nullptr, false};
    }
}

// Best of three decodes of the level, in megapixels per second.
double Measure(const Level &l) {
    Decoder d = DecoderFor(l.fmt);
    double best = 1e30;
    for (int run = 0; run < 3; run++) {
        auto t0 = std::chrono::steady_clock::now();
        void *out = d.wide ? Image_Block_Decode64(l.blocks.data(), l.blocks.size(), SIZE, SIZE, 1, d.decoder, l.fmt)
                           : Image_Block_Decode(l.blocks.data(), l.blocks.size(), SIZE, SIZE, 1, d.decoder, l.fmt);
        auto t1 = std::chrono::steady_clock::now();
        // The driver's result belongs to the caller; it is freed after the second clock reading,
        // so freeing isn't timed.
        BZ_Free(out);
        double s = std::chrono::duration<double>(t1 - t0).count();
        // Interference from other work only adds time, so the shortest run is the closest to the
        // decoder's own cost.
        if (s < best) best = s;
    }
    // The level is about 16.78 megapixels: a best run of 0.1 s reports 167.8.
    return (double)SIZE * SIZE / 1e6 / best;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<Level> levels;
    const struct {
        uploadfmt fmt;
        const char *name;
    } generated[] = {
        {UPF_BC1_RGB, "BC1"},          {UPF_BC1_RGBA, "BC1 (alpha)"},   {UPF_BC2_RGBA, "BC2"},
        {UPF_BC3_RGBA, "BC3"},         {UPF_BC4_R, "BC4"},              {UPF_BC4_R_SNORM, "BC4 signed"},
        {UPF_BC5_RG, "BC5"},           {UPF_BC5_RG_SNORM, "BC5 signed"}, {UPF_BC6_RGB_UF, "BC6H"},
        {UPF_BC6_RGB_SF, "BC6H signed"}, {UPF_BC7_RGBA, "BC7"},          {UPF_ETC1_RGB8, "ETC1"},
        {UPF_ETC2_RGB8A1, "ETC2 RGB8A1"}, {UPF_ETC2_RGB8A8, "ETC2 RGB8A8"}, {UPF_EAC_R11, "EAC R11"},
        {UPF_EAC_RG11, "EAC RG11"},
    };
    for (const auto &g : generated) levels.push_back(Generated(g.fmt, g.name));
    for (int i = 1; i < argc; i++) {
        Level l;
        // Levels are all built before the first measurement, so an unusable file ends the program
        // without partial results.
        if (!FromASTCFile(argv[i], &l)) {
            fprintf(stderr, "blockdecode_bench: cannot use %s\n", argv[i]);
            return 1;
        }
        levels.push_back(std::move(l));
    }
    printf("%dx%d texels, best of 3 runs\n", SIZE, SIZE);
    for (const Level &l : levels) printf("%-18s %8.1f MP/s\n", l.name.c_str(), Measure(l));
    return 0;
}
