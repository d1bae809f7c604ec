// Block decoders of the BPTC family: BC6H (unsigned and signed half floats,
// its fourteen modes with delta endpoints) and BC7 (eight modes with one to
// three subsets, P-bits, rotation and two index sets). Both share the
// partition and anchor tables.
#include <cstring>

#include "imageint.h"

namespace {

// The 128 bits of a block, read little-endian from a running bit position.
struct BlockBits {
    // lo holds stream bits 0 to 63 and hi holds bits 64 to 127. The constructor fills them with
    // memcpy because the block pointer need not be aligned, and the plain copy gives the right bit
    // order on a little-endian host.
    uint64_t lo, hi;
    // Index of the next unread bit. ReadBits moves it on, and the BC7 decoder sets it directly to
    // step over its mode prefix. There is no addressing by field, so the order of the ReadBits
    // calls has to follow the layout of the stream.
    unsigned int pos;
    explicit BlockBits(const unsigned char *block) : pos(0) {
        memcpy(&lo, block, 8);
        memcpy(&hi, block + 8, 8);
    }
};

// The next count bits (0 to 32), the first of them lowest.
inline unsigned int ReadBits(BlockBits &b, unsigned int count) {
    // Fields that a mode lacks have a width of zero, so the decoders can read them
    // unconditionally: they take no bits and come out as 0.
    if (!count) return 0;
    unsigned int p = b.pos;
    b.pos += count;
    uint64_t v;
    // The run lies wholly in hi, wholly in lo, or crosses between them. When it crosses, p is at
    // least 33 because count is at most 32, so the left shift by 64 - p stays between 1 and 31.
    // With p = 60 and count = 10, lo >> 60 supplies the low four bits and hi << 4 places the other
    // six above them.
    if (p >= 64)
        v = b.hi >> (p - 64);
    else if (p + count <= 64)
        v = b.lo >> p;
    else
        v = b.lo >> p | b.hi << (64 - p);
    // The mask is built in 64 bits so that a count of 32 stays a valid shift. It also drops the
    // bits of later fields that the shifts above brought along.
    return (unsigned int)(v & ((1ull << count) - 1));
}

// Subset of each texel in the 64 two-subset partitions: bit i is texel i.
const uint16_t partitions2[64] = {
    0xCCCC, 0x8888, 0xEEEE, 0xECC8, 0xC880, 0xFEEC, 0xFEC8, 0xEC80, 0xC800, 0xFFEC, 0xFE80, 0xE800, 0xFFE8,
    0xFF00, 0xFFF0, 0xF000, 0xF710, 0x008E, 0x7100, 0x08CE, 0x008C, 0x7310, 0x3100, 0x8CCE, 0x088C, 0x3110,
    0x6666, 0x366C, 0x17E8, 0x0FF0, 0x718E, 0x399C, 0xAAAA, 0xF0F0, 0x5A5A, 0x33CC, 0x3C3C, 0x55AA, 0x9696,
    0xA55A, 0x73CE, 0x13C8, 0x324C, 0x3BDC, 0x6996, 0xC33C, 0x9966, 0x0660, 0x0272, 0x04E4, 0x4E40, 0x2720,
    0xC936, 0x936C, 0x39C6, 0x639C, 0x9336, 0x9CC6, 0x817E, 0xE718, 0xCCF0, 0x0FCC, 0x7744, 0xEE22,
};

// Subset of each texel in the 64 three-subset partitions, texel 0 first.
const unsigned char partitions3[64][16] = {
    {0, 0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 1, 2, 2, 2, 2}, {0, 0, 0, 1, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 2, 1},
    {0, 0, 0, 0, 2, 0, 0, 1, 2, 2, 1, 1, 2, 2, 1, 1}, {0, 2, 2, 2, 0, 0, 2, 2, 0, 0, 1, 1, 0, 1, 1, 1},
    {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2}, {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 2, 2},
    {0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1},
    {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2}, {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2},
    {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2}, {0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2},
    {0, 1, 1, 2, 0, 1, 1, 2, 0, 1, 1, 2, 0, 1, 1, 2}, {0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2, 2},
    {0, 0, 1, 1, 0, 1, 1, 2, 1, 1, 2, 2, 1, 2, 2, 2}, {0, 0, 1, 1, 2, 0, 0, 1, 2, 2, 0, 0, 2, 2, 2, 0},
    {0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 2, 1, 1, 2, 2}, {0, 1, 1, 1, 0, 0, 1, 1, 2, 0, 0, 1, 2, 2, 0, 0},
    {0, 0, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2}, {0, 0, 2, 2, 0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 1, 1},
    {0, 1, 1, 1, 0, 1, 1, 1, 0, 2, 2, 2, 0, 2, 2, 2}, {0, 0, 0, 1, 0, 0, 0, 1, 2, 2, 2, 1, 2, 2, 2, 1},
    {0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 2, 0, 1, 2, 2}, {0, 0, 0, 0, 1, 1, 0, 0, 2, 2, 1, 0, 2, 2, 1, 0},
    {0, 1, 2, 2, 0, 1, 2, 2, 0, 0, 1, 1, 0, 0, 0, 0}, {0, 0, 1, 2, 0, 0, 1, 2, 1, 1, 2, 2, 2, 2, 2, 2},
    {0, 1, 1, 0, 1, 2, 2, 1, 1, 2, 2, 1, 0, 1, 1, 0}, {0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 2, 1, 1, 2, 2, 1},
    {0, 0, 2, 2, 1, 1, 0, 2, 1, 1, 0, 2, 0, 0, 2, 2}, {0, 1, 1, 0, 0, 1, 1, 0, 2, 0, 0, 2, 2, 2, 2, 2},
    {0, 0, 1, 1, 0, 1, 2, 2, 0, 1, 2, 2, 0, 0, 1, 1}, {0, 0, 0, 0, 2, 0, 0, 0, 2, 2, 1, 1, 2, 2, 2, 1},
    {0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 2, 2, 2}, {0, 2, 2, 2, 0, 0, 2, 2, 0, 0, 1, 2, 0, 0, 1, 1},
    {0, 0, 1, 1, 0, 0, 1, 2, 0, 0, 2, 2, 0, 2, 2, 2}, {0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0},
    {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0}, {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0},
    {0, 1, 2, 0, 2, 0, 1, 2, 1, 2, 0, 1, 0, 1, 2, 0}, {0, 0, 1, 1, 2, 2, 0, 0, 1, 1, 2, 2, 0, 0, 1, 1},
    {0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0, 1, 1}, {0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2},
    {0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 2, 1, 2, 1, 2, 1}, {0, 0, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2, 1, 1, 2, 2},
    {0, 0, 2, 2, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 1, 1}, {0, 2, 2, 0, 1, 2, 2, 1, 0, 2, 2, 0, 1, 2, 2, 1},
    {0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 0, 1, 0, 1}, {0, 0, 0, 0, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1},
    {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2}, {0, 2, 2, 2, 0, 1, 1, 1, 0, 2, 2, 2, 0, 1, 1, 1},
    {0, 0, 0, 2, 1, 1, 1, 2, 0, 0, 0, 2, 1, 1, 1, 2}, {0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2},
    {0, 2, 2, 2, 0, 1, 1, 1, 0, 1, 1, 1, 0, 2, 2, 2}, {0, 0, 0, 2, 1, 1, 1, 2, 1, 1, 1, 2, 0, 0, 0, 2},
    {0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 2, 2}, {0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 1, 2},
    {0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 2, 2, 2, 2, 2, 2}, {0, 0, 2, 2, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2, 2},
    {0, 0, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2},
    {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1}, {0, 2, 2, 2, 1, 2, 2, 2, 0, 2, 2, 2, 1, 2, 2, 2},
    {0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, {0, 1, 1, 1, 2, 0, 1, 1, 2, 2, 0, 1, 2, 2, 2, 0},
};

// Anchor texel of subset 1 in the two-subset partitions, and of subsets 1
// and 2 in the three-subset ones (subset 0 is anchored at texel 0).
const unsigned char anchors2[64] = {
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 2,  8, 2,  2, 8,
    8,  15, 2,  8,  2,  2,  8,  8,  2,  2,  15, 15, 6,  8,  2,  8,  15, 15, 2, 8,  2, 2,
    2,  15, 15, 6,  6,  2,  6,  8,  15, 15, 2,  2,  15, 15, 15, 15, 15, 2,  2, 15,
};
// Anchors of subset 1. In partition 0 this is texel 3, which partitions3 does assign to subset 1.
// The anchor tables and the partition tables must stay in step, or the index bits after a wrong
// anchor are read one position off.
const unsigned char anchors3a[64] = {
    3,  3, 15, 15, 8,  3,  15, 15, 8,  8,  6,  6,  6,  5,  3,  3,  3,  3, 8,  15, 3,  3,
    6,  10, 5, 8,  8,  6,  8,  5,  15, 15, 8,  15, 3,  5,  6,  10, 8,  15, 15, 3, 15, 5,
    15, 15, 15, 15, 3, 15, 5,  5,  5,  8,  5,  10, 5,  10, 8,  13, 15, 12, 3,  3,
};
// Anchors of subset 2, such as texel 15 in partition 0. They may come before the subset 1 anchor
// in texel order: partition 2 has 15 in the table above and 8 here.
const unsigned char anchors3b[64] = {
    15, 8,  8,  3,  15, 15, 3,  8,  15, 15, 15, 15, 15, 15, 15, 8,  15, 8,  15, 3,  15, 8,
    15, 8,  3,  15, 6,  10, 15, 15, 10, 8,  15, 3,  15, 10, 10, 8,  9,  10, 6,  15, 8,  15,
    3,  6,  6,  8,  15, 3,  15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3,  15, 15, 8,
};

// Interpolation weights of 2-, 3- and 4-bit indices, out of 64.
const unsigned char weights2[4] = {0, 21, 43, 64};
// The weights are symmetric: an entry and its mirror add up to 64, as 9 + 55 and 27 + 37 do.
// Exchanging the two endpoints and inverting the index therefore gives the same result, which is
// what lets an encoder force the top bit of an anchor index to zero and leave it out.
const unsigned char weights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
const unsigned char weights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};
// Looked up by index width in bits. Widths 0 and 1 have no table, so a caller has to pass 2, 3 or
// 4 before it reads through the pointer.
const unsigned char *const weightsfor[5] = {nullptr, nullptr, weights2, weights3, weights4};

// Subset of texel i, and whether it is an anchor (its index has one bit less).
inline int SubsetOf(int subsets, int partition, int i) {
    // Texel i counts along the rows, four to a row. Partition 0 is 0xCCCC, so bits 2 and 3 of each
    // group of four are set and the two right-hand columns belong to subset 1.
    if (subsets == 2) return (partitions2[partition] >> i) & 1;
    if (subsets == 3) return partitions3[partition][i];
    return 0;
}
// The decoders call this while they read indices, to know how many bits to take. A block has one
// anchor per subset: in three-subset partition 0 these are texels 0, 3 and 15. The bit left out is
// the highest one and counts as zero.
inline bool IsAnchor(int subsets, int partition, int i) {
    if (i == 0) return true;
    if (subsets == 2) return anchors2[partition] == i;
    if (subsets == 3) return anchors3a[partition] == i || anchors3b[partition] == i;
    return false;
}

// ---- BC6H

// Endpoint fields of a BC6H header: base (w) and the three further
// endpoints (x, y, z) of red, green and blue, and the partition.
enum { RW, GW, BW, RX, GX, BX, RY, GY, BY, RZ, GZ, BZ, PART };

// A run of header bits: count bits of field, its lowest at bit `first`.
struct bc6run {
    // A field may be spread over several runs because the header scatters its bits. {GY, 4, 1}
    // takes one bit from the stream and puts it at bit 4 of GY, while a later {GY, 0, 4} supplies
    // the bits below it.
    unsigned char field, first, count;
};

struct bc6mode {
    // precision is the width of the base endpoint. delta gives the width of the other endpoints
    // for red, green and blue; where transformed is set they are signed offsets from the base,
    // otherwise they are full values as wide as precision.
    unsigned char subsets, transformed, precision, delta[3];
    // The longest lists have 24 runs, and aggregate initialisation zeroes the remaining entries,
    // which supplies the terminator. A list that filled all 32 places would have no end mark.
    bc6run runs[32];  // in stream order after the mode bits, ended by a zero count
};

// The fourteen modes by their code (codes 0 and 1 are 2-bit codes, the rest
// 5-bit); a zero precision marks the reserved codes.
const bc6mode bc6modes[32] = {
    /* 0 */ {2, 1, 10, {5, 5, 5},
             {{GY, 4, 1}, {BY, 4, 1}, {BZ, 4, 1}, {RW, 0, 10}, {GW, 0, 10}, {BW, 0, 10}, {RX, 0, 5}, {GZ, 4, 1},
              {GY, 0, 4}, {GX, 0, 5}, {BZ, 0, 1}, {GZ, 0, 4}, {BX, 0, 5}, {BZ, 1, 1}, {BY, 0, 4}, {RY, 0, 5},
              {BZ, 2, 1}, {RZ, 0, 5}, {BZ, 3, 1}, {PART, 0, 5}}},
    /* 1 */ {2, 1, 7, {6, 6, 6},
             {{GY, 5, 1}, {GZ, 4, 1}, {GZ, 5, 1}, {RW, 0, 7}, {BZ, 0, 1}, {BZ, 1, 1}, {BY, 4, 1}, {GW, 0, 7},
              {BY, 5, 1}, {BZ, 2, 1}, {GY, 4, 1}, {BW, 0, 7}, {BZ, 3, 1}, {BZ, 5, 1}, {BZ, 4, 1}, {RX, 0, 6},
              {GY, 0, 4}, {GX, 0, 6}, {GZ, 0, 4}, {BX, 0, 6}, {BY, 0, 4}, {RY, 0, 6}, {RZ, 0, 6}, {PART, 0, 5}}},
    /* 2 */ {2, 1, 11, {5, 4, 4},
             {{RW, 0, 10}, {GW, 0, 10}, {BW, 0, 10}, {RX, 0, 5}, {RW, 10, 1}, {GY, 0, 4}, {GX, 0, 4}, {GW, 10, 1},
              {BZ, 0, 1}, {GZ, 0, 4}, {BX, 0, 4}, {BW, 10, 1}, {BZ, 1, 1}, {BY, 0, 4}, {RY, 0, 5}, {BZ, 2, 1},
              {RZ, 0, 5}, {BZ, 3, 1}, {PART, 0, 5}}},
    /* 3 */ {1, 0, 10, {10, 10, 10}, {{RW, 0, 10}, {GW, 0, 10}, {BW, 0, 10}, {RX, 0, 10}, {GX, 0, 10}, {BX, 0, 10}}},
    /* 4 */ {}, /* 5 */ {},
    /* 6 */ {2, 1, 11, {4, 5, 4},
             {{RW, 0, 10}, {GW, 0, 10}, {BW, 0, 10}, {RX, 0, 4}, {RW, 10, 1}, {GZ, 4, 1}, {GY, 0, 4}, {GX, 0, 5},
              {GW, 10, 1}, {GZ, 0, 4}, {BX, 0, 4}, {BW, 10, 1}, {BZ, 1, 1}, {BY, 0, 4}, {RY, 0, 4}, {BZ, 0, 1},
              {BZ, 2, 1}, {RZ, 0, 4}, {GY, 4, 1}, {BZ, 3, 1}, {PART, 0, 5}}},
    /* 7 */ {1, 1, 11, {9, 9, 9},
             {{RW, 0, 10}, {GW, 0, 10}, {BW, 0, 10}, {RX, 0, 9}, {RW, 10, 1}, {GX, 0, 9}, {GW, 10, 1}, {BX, 0, 9},
              {BW, 10, 1}}},
    /* 8 */ {}, /* 9 */ {},
    /* 10 */ {2, 1, 11, {4, 4, 5},
              {{RW, 0, 10}, {GW, 0, 10}, {BW, 0, 10}, {RX, 0, 4}, {RW, 10, 1}, {BY, 4, 1}, {GY, 0, 4}, {GX, 0, 4},
               {GW, 10, 1}, {BZ, 0, 1}, {GZ, 0, 4}, {BX, 0, 5}, {BW, 10, 1}, {BY, 0, 4}, {RY, 0, 4}, {BZ, 1, 1},
               {BZ, 2, 1}, {RZ, 0, 4}, {BZ, 4, 1}, {BZ, 3, 1}, {PART, 0, 5}}},
    // The high bits of the base endpoint of codes 11 and 15 are stored in
    // reverse order.
    /* 11 */ {1, 1, 12, {8, 8, 8},
              {{RW, 0, 10}, {GW, 0, 10}, {BW, 0, 10}, {RX, 0, 8}, {RW, 11, 1}, {RW, 10, 1}, {GX, 0, 8}, {GW, 11, 1},
               {GW, 10, 1}, {BX, 0, 8}, {BW, 11, 1}, {BW, 10, 1}}},
    /* 12 */ {}, /* 13 */ {},
    /* 14 */ {2, 1, 9, {5, 5, 5},
              {{RW, 0, 9}, {BY, 4, 1}, {GW, 0, 9}, {GY, 4, 1}, {BW, 0, 9}, {BZ, 4, 1}, {RX, 0, 5}, {GZ, 4, 1},
               {GY, 0, 4}, {GX, 0, 5}, {BZ, 0, 1}, {GZ, 0, 4}, {BX, 0, 5}, {BZ, 1, 1}, {BY, 0, 4}, {RY, 0, 5},
               {BZ, 2, 1}, {RZ, 0, 5}, {BZ, 3, 1}, {PART, 0, 5}}},
    /* 15 */ {1, 1, 16, {4, 4, 4},
              {{RW, 0, 10}, {GW, 0, 10}, {BW, 0, 10}, {RX, 0, 4}, {RW, 15, 1}, {RW, 14, 1}, {RW, 13, 1}, {RW, 12, 1},
               {RW, 11, 1}, {RW, 10, 1}, {GX, 0, 4}, {GW, 15, 1}, {GW, 14, 1}, {GW, 13, 1}, {GW, 12, 1}, {GW, 11, 1},
               {GW, 10, 1}, {BX, 0, 4}, {BW, 15, 1}, {BW, 14, 1}, {BW, 13, 1}, {BW, 12, 1}, {BW, 11, 1},
               {BW, 10, 1}}},
    /* 16 */ {}, /* 17 */ {},
    /* 18 */ {2, 1, 8, {6, 5, 5},
              {{RW, 0, 8}, {GZ, 4, 1}, {BY, 4, 1}, {GW, 0, 8}, {BZ, 2, 1}, {GY, 4, 1}, {BW, 0, 8}, {BZ, 3, 1},
               {BZ, 4, 1}, {RX, 0, 6}, {GY, 0, 4}, {GX, 0, 5}, {BZ, 0, 1}, {GZ, 0, 4}, {BX, 0, 5}, {BZ, 1, 1},
               {BY, 0, 4}, {RY, 0, 6}, {RZ, 0, 6}, {PART, 0, 5}}},
    /* 19 */ {}, /* 20 */ {}, /* 21 */ {},
    /* 22 */ {2, 1, 8, {5, 6, 5},
              {{RW, 0, 8}, {BZ, 0, 1}, {BY, 4, 1}, {GW, 0, 8}, {GY, 5, 1}, {GY, 4, 1}, {BW, 0, 8}, {GZ, 5, 1},
               {BZ, 4, 1}, {RX, 0, 5}, {GZ, 4, 1}, {GY, 0, 4}, {GX, 0, 6}, {GZ, 0, 4}, {BX, 0, 5}, {BZ, 1, 1},
               {BY, 0, 4}, {RY, 0, 5}, {BZ, 2, 1}, {RZ, 0, 5}, {BZ, 3, 1}, {PART, 0, 5}}},
    /* 23 */ {}, /* 24 */ {}, /* 25 */ {},
    /* 26 */ {2, 1, 8, {5, 5, 6},
              {{RW, 0, 8}, {BZ, 1, 1}, {BY, 4, 1}, {GW, 0, 8}, {BY, 5, 1}, {GY, 4, 1}, {BW, 0, 8}, {BZ, 5, 1},
               {BZ, 4, 1}, {RX, 0, 5}, {GZ, 4, 1}, {GY, 0, 4}, {GX, 0, 5}, {BZ, 0, 1}, {GZ, 0, 4}, {BX, 0, 6},
               {BY, 0, 4}, {RY, 0, 5}, {BZ, 2, 1}, {RZ, 0, 5}, {BZ, 3, 1}, {PART, 0, 5}}},
    /* 27 */ {}, /* 28 */ {}, /* 29 */ {},
    /* 30 */ {2, 0, 6, {6, 6, 6},
              {{RW, 0, 6}, {GZ, 4, 1}, {BZ, 0, 1}, {BZ, 1, 1}, {BY, 4, 1}, {GW, 0, 6}, {GY, 5, 1}, {BY, 5, 1},
               {BZ, 2, 1}, {GY, 4, 1}, {BW, 0, 6}, {GZ, 5, 1}, {BZ, 3, 1}, {BZ, 5, 1}, {BZ, 4, 1}, {RX, 0, 6},
               {GY, 0, 4}, {GX, 0, 6}, {GZ, 0, 4}, {BX, 0, 6}, {BY, 0, 4}, {RY, 0, 6}, {RZ, 0, 6}, {PART, 0, 5}}},
    /* 31 */ {},
};

inline int SignExtend(int v, int bits) {
    // Moves the sign bit of the field up to bit 31 and lets the arithmetic right shift copy it
    // back down, which also discards anything above the field. The left shift is done unsigned
    // because the value may run into the sign bit. With 5 bits, 0x1F becomes -1 and 0x10 becomes
    // -16. bits must not be 0, as that would shift by 32.
    int shift = 32 - bits;
    return (int)((unsigned int)v << shift) >> shift;
}

// An endpoint of `bits` bits to the 16-bit range the interpolation works in.
int BC6Unquantize(int v, int bits, bool issigned) {
    if (!issigned) {
        if (bits >= 15) return v;
        // Zero and the largest code are pinned to the ends of the range, since the formula below
        // would land half a step inside them. Between them the value is scaled to the middle of
        // its step: with 10 bits, 512 becomes (512 * 65536 + 32768) >> 10 = 32800.
        if (v == 0) return 0;
        if (v == (1 << bits) - 1) return 0xFFFF;
        return (v * 65536 + 32768) >> bits;
    }
    if (bits >= 16) return v;
    bool negative = v < 0;
    // The signed case works on the magnitude and puts the sign back at the end, so positive and
    // negative values scale alike. With 10 bits, 256 becomes 16416 and -256 becomes -16416.
    int m = negative ? -v : v;
    int u;
    // The upper test also catches the most negative code, whose magnitude is one more than the
    // largest positive one. With 10 bits, 511 gives 0x7FFF, and both -511 and -512 give -0x7FFF.
    if (m == 0)
        u = 0;
    else if (m >= (1 << (bits - 1)) - 1)
        u = 0x7FFF;
    else
        u = (m * 32768 + 16384) >> (bits - 1);
    return negative ? -u : u;
}

// An interpolated value to half-float bits.
inline uint16_t BC6Finish(int v, bool issigned) {
    // The factor 31/64 maps the top of the range, 0xFFFF, to 0x7BFF, the largest finite half
    // float, so infinities and NaNs cannot come out. The signed range is half as large, hence
    // 31/32 below, which takes 0x7FFF to 0x7BFF as well.
    if (!issigned) return (uint16_t)((v * 31) >> 6);
    // Half floats store sign and magnitude, not two's complement, so the magnitude is scaled on
    // its own and the sign bit is set afterwards.
    if (v < 0) return (uint16_t)(0x8000 | (((-v) * 31) >> 5));
    return (uint16_t)((v * 31) >> 5);
}

// ---- BC7

struct bc7mode {
    // pbits is 0 for none, 1 for one bit per endpoint and 2 for one bit shared by both endpoints
    // of a subset. index2bits is 0 in modes with a single index set.
    unsigned char subsets, partitionbits, rotationbits, selectionbits, colourbits, alphabits, pbits, indexbits,
        index2bits;
};
// Indexed by the position of the lowest set bit in the block's first byte. The widths of a mode,
// together with its prefix, fill the block exactly: mode 6 uses 7 prefix bits, 56 endpoint bits, 2
// P-bits and 63 index bits, which makes 128.
const bc7mode bc7modes[8] = {
    {3, 4, 0, 0, 4, 0, 1, 3, 0}, {2, 6, 0, 0, 6, 0, 2, 3, 0}, {3, 6, 0, 0, 5, 0, 0, 2, 0},
    {2, 6, 0, 0, 7, 0, 1, 2, 0}, {1, 0, 2, 1, 5, 6, 0, 2, 3}, {1, 0, 2, 0, 7, 8, 0, 2, 2},
    {1, 0, 0, 0, 7, 7, 1, 4, 0}, {2, 6, 0, 0, 5, 5, 1, 2, 0},
};

// A value of `bits` bits (4 to 8) widened to 8 by bit replication.
inline int Widen(int v, int bits) { return (v << (8 - bits) | v >> (2 * bits - 8)) & 255; }

}  // namespace

// Writes 4x4 texels of four half floats each. stride counts texels, not bytes, from one row to the
// next. One BlockBits runs through the whole block: mode code, header runs, then indices, so each
// stage depends on the previous one having consumed exactly its own bits.
void Image_Decode_BC6_Block(const unsigned char *block, void *dest, int stride, uploadfmt fmt) {
    uint16_t *out = (uint16_t *)dest;
    bool issigned = fmt == UPF_BC6_RGB_SF;
    BlockBits bits(block);
    unsigned int code = ReadBits(bits, 2);
    // The three extra bits go above the first two. First bits of value 2 followed by a 1 give 2 |
    // 1 << 2 = 6, the index of that mode in the table.
    if (code >= 2) code |= ReadBits(bits, 3) << 2;
    const bc6mode &mode = bc6modes[code];
    // Reserved codes give opaque black; 0x3C00 is 1.0 as a half float. Returning here also keeps a
    // precision of 0 away from the shifts further down.
    if (!mode.precision) {
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++) {
                uint16_t *t = out + ((size_t)y * stride + x) * 4;
                t[0] = t[1] = t[2] = 0, t[3] = 0x3C00;
            }
        return;
    }

    // Has to start at zero because the runs are ORed in. Fields that a mode does not carry, such
    // as the partition in a one-subset mode, then read as 0.
    int field[13] = {};
    for (const bc6run *run = mode.runs; run->count; run++)
        field[run->field] |= (int)ReadBits(bits, run->count) << run->first;

    // Endpoints e[subset][end][channel]: base w, then x, y, z as deltas from w
    // in the transformed modes.
    int prec = mode.precision, e[2][2][3];
    for (int c = 0; c < 3; c++) {
        int w = field[RW + c];
        int others[3] = {field[RX + c], field[RY + c], field[RZ + c]};
        if (issigned) w = SignExtend(w, prec);
        for (int k = 0; k < 3; k++) {
            int v = others[k];
            if (mode.transformed) {
                // The stored offset is signed even in the unsigned format, and the sum wraps
                // within the precision. With a 10-bit base of 1020 and an offset of 10, the result
                // is 1030 & 1023 = 6. The raw base field is used here, so the sign is taken from
                // the wrapped sum afterwards and not from the parts.
                v = (field[RW + c] + SignExtend(v, mode.delta[c])) & ((1 << prec) - 1);
                if (issigned) v = SignExtend(v, prec);
            } else if (issigned) {
                v = SignExtend(v, prec);
            }
            others[k] = v;
        }
        e[0][0][c] = BC6Unquantize(w, prec, issigned);
        // x is the other end of subset 0, while y and z are the two ends of subset 1. In
        // one-subset modes the subset 1 entries are still computed, from zero fields, but SubsetOf
        // returns 0 and they are not used.
        e[0][1][c] = BC6Unquantize(others[0], prec, issigned);
        e[1][0][c] = BC6Unquantize(others[1], prec, issigned);
        e[1][1][c] = BC6Unquantize(others[2], prec, issigned);
    }

    int partition = field[PART];
    // Two-subset headers end at bit 82 and leave 46 bits, which is 16 * 3 less two anchor bits.
    // One-subset headers end at bit 65 and leave 63, which is 16 * 4 less one.
    int indexbits = mode.subsets == 2 ? 3 : 4;
    const unsigned char *weights = weightsfor[indexbits];
    for (int i = 0; i < 16; i++) {
        int s = SubsetOf(mode.subsets, partition, i);
        // The indices are packed without gaps, so the texels have to be visited in order and an
        // anchor must take one bit less. A missed anchor would shift the index of each texel after
        // it.
        int w = weights[ReadBits(bits, indexbits - (IsAnchor(mode.subsets, partition, i) ? 1 : 0))];
        uint16_t *t = out + ((size_t)(i >> 2) * stride + (i & 3)) * 4;
        for (int c = 0; c < 3; c++) {
            int v = ((64 - w) * e[s][0][c] + w * e[s][1][c]) >> 6;
            t[c] = BC6Finish(v, issigned);
        }
        t[3] = 0x3C00;
    }
}

// Writes 4x4 texels of four bytes in red, green, blue, alpha order, with stride counted in texels.
// Endpoints are brought to 8 bits before interpolation, and the channel rotation comes last.
void Image_Decode_BC7_Block(const unsigned char *block, void *dest, int stride, uploadfmt /*fmt*/) {
    unsigned char *out = (unsigned char *)dest;
    // A first byte of zero names no mode, and __builtin_ctz is undefined for 0, so such a block
    // becomes opaque black before the count is taken.
    if (!block[0]) {
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++) {
                unsigned char *t = out + ((size_t)y * stride + x) * 4;
                t[0] = t[1] = t[2] = 0, t[3] = 255;
            }
        return;
    }
    int m = __builtin_ctz(block[0]);
    const bc7mode &mode = bc7modes[m];
    BlockBits bits(block);
    // The prefix is m zero bits and a one. A first byte of 0x40 means mode 6, with its fields
    // starting at bit 7.
    bits.pos = (unsigned)m + 1;
    int partition = (int)ReadBits(bits, mode.partitionbits);
    int rotation = (int)ReadBits(bits, mode.rotationbits);
    int selection = (int)ReadBits(bits, mode.selectionbits);

    // Endpoints ep[subset * 2 + end][channel]: all reds, then greens, blues, alphas.
    int ep[6][4];
    int count = mode.subsets * 2;
    for (int c = 0; c < 3; c++)
        for (int k = 0; k < count; k++) ep[k][c] = (int)ReadBits(bits, mode.colourbits);
    // Modes without alpha get 255 here. It is already at full width, so the P-bit and widening
    // steps below pass over it.
    for (int k = 0; k < count; k++) ep[k][3] = mode.alphabits ? (int)ReadBits(bits, mode.alphabits) : 255;
    int cbits = mode.colourbits, abits = mode.alphabits;
    if (mode.pbits) {
        int p[6];
        if (mode.pbits == 1)
            for (int k = 0; k < count; k++) p[k] = (int)ReadBits(bits, 1);
        else
            for (int s = 0; s < mode.subsets; s++) p[2 * s] = p[2 * s + 1] = (int)ReadBits(bits, 1);
        // The P-bit becomes the new lowest bit of each stored channel of its endpoint, which is
        // why the precisions grow by one afterwards. The P-bits follow the endpoints in the
        // stream, so they are all read before they are merged.
        for (int k = 0; k < count; k++) {
            for (int c = 0; c < 3; c++) ep[k][c] = ep[k][c] << 1 | p[k];
            if (abits) ep[k][3] = ep[k][3] << 1 | p[k];
        }
        cbits++;
        if (abits) abits++;
    }
    for (int k = 0; k < count; k++) {
        // Repeating the top bits at the bottom lets the full range reach 0 and 255. The 5-bit
        // value 10101 becomes 10101101, that is 0xA8 | 5 = 0xAD.
        for (int c = 0; c < 3; c++) ep[k][c] = Widen(ep[k][c], cbits);
        if (abits) ep[k][3] = Widen(ep[k][3], abits);
    }

    // The index sets: the first drives colour (and alpha when there is no
    // second); the selection bit of mode 4 swaps their roles.
    int index1[16], index2[16];
    for (int i = 0; i < 16; i++)
        index1[i] = (int)ReadBits(bits, mode.indexbits - (IsAnchor(mode.subsets, partition, i) ? 1 : 0));
    // Modes with a second index set have one subset, so texel 0 is their sole anchor. The second
    // set starts after all 16 entries of the first and may have another width, as in mode 4 with 2
    // and 3 bits.
    if (mode.index2bits)
        for (int i = 0; i < 16; i++) index2[i] = (int)ReadBits(bits, mode.index2bits - (i == 0 ? 1 : 0));
    // Without a second index set w2 gets the 2-bit table merely to be non-null; index2 is then
    // left unfilled, and the first branch in the loop below keeps both from being used.
    const unsigned char *w1 = weightsfor[mode.indexbits], *w2 = weightsfor[mode.index2bits ? mode.index2bits : 2];

    for (int i = 0; i < 16; i++) {
        int s = SubsetOf(mode.subsets, partition, i);
        const int *e0 = ep[2 * s], *e1 = ep[2 * s + 1];
        int wc, wa;
        if (!mode.index2bits)
            wc = wa = w1[index1[i]];
        else if (selection)
            wc = w2[index2[i]], wa = w1[index1[i]];
        else
            wc = w1[index1[i]], wa = w2[index2[i]];
        unsigned char t[4];
        // Adding 32 rounds to the nearest value before the division by 64. Between 0 and 255 a
        // weight of 21 gives (5355 + 32) >> 6 = 84.
        for (int c = 0; c < 3; c++) t[c] = (unsigned char)(((64 - wc) * e0[c] + wc * e1[c] + 32) >> 6);
        t[3] = (unsigned char)(((64 - wa) * e0[3] + wa * e1[3] + 32) >> 6);
        // Rotation 1, 2 or 3 exchanges alpha with red, green or blue. It must follow the
        // interpolation, because the stored alpha slot used its own index set, and the swap hands
        // that result to the channel it was meant for.
        if (rotation) {
            unsigned char a = t[3];
            t[3] = t[rotation - 1];
            t[rotation - 1] = a;
        }
        memcpy(out + ((size_t)(i >> 2) * stride + (i & 3)) * 4, t, 4);
    }
}
