// The ASTC block decoder (2D blocks): block modes and void extents,
// partitions and colour endpoint modes, integer sequences of bits, trits and
// quints, weight grids with bilinear infill, dual planes and the partition
// hash. LDR and sRGB blocks become RGBA8 with 8-bit endpoint arithmetic
// (magenta for anything that is not an LDR block); HDR blocks become half
// floats. Also the examination that tells whether an image needs the HDR
// decoder.
#include <cstring>

#include "imageint.h"

namespace {

// These size fixed arrays, so the checks against them must come first: ASTC_ReadBlockMode rejects
// over 64 weights before ReadWeights fills its grid, ASTC_ReadEndpoints rejects over 18 integers,
// and both decoders turn away footprints wider or taller than 16.
const int ASTC_MAX_WEIGHTS = 64, ASTC_MAX_INTEGERS = 18, ASTC_MAX_TEXELS = 16 * 16;

enum astcstatus {
    ASTC_OK,              // decodable
    ASTC_VOID_LDR,        // void extent of LDR constants
    ASTC_VOID_HDR,        // void extent of half-float constants
    ASTC_INVALID,         // breaks one of the block rules
    ASTC_NOT2D,           // a block depth other than 1
    ASTC_RESERVED,        // a reserved block-mode pattern
};

// ---- quantisation levels

// How an integer sequence stores one value: bits alone, or with a trit or a quint.
enum { ISE_BITS, ISE_TRITS, ISE_QUINTS };

struct astcquant {
    unsigned char kind, bits;
    // The largest level is 256, which a byte could not hold.
    unsigned short levels;
    // Indexed by digit << bits | low bits, the same layout ASTC_Decode uses for its lookups.
    unsigned char unquant[256];  // sequence value to endpoint (0..255) or weight (0..64)
};

// A trit or quint value split into its digit and its low bits, unquantised
// by the format's rule: a scaled digit plus a bit pattern of the low bits,
// mirrored by the lowest bit.
int UnquantColour(int kind, int bits, int digit, int m) {
    // Plain bits are repeated downwards until eight are filled, so the top value reaches 255. With
    // 3 bits, 5 becomes 160, then 180, then 182 (10110110).
    if (kind == ISE_BITS) {
        int v = m << (8 - bits);
        for (int have = bits; have < 8; have += bits) v |= v >> have;
        return v & 255;
    }
    // The lowest bit does not scale the result but mirrors it; the bits above it form the pattern
    // B, whose layout depends on how many there are.
    int a = m & 1, x = m >> 1, b = x & 1, c = (x >> 1) & 1;
    int A = a ? 0x1FF : 0, B = 0, C = 0;
    if (kind == ISE_TRITS) {
        static const int scale[7] = {0, 204, 93, 44, 22, 11, 5};
        C = scale[bits];
        switch (bits) {
        case 2: B = b * 0x116; break;
        case 3: B = c * 0x10A + b * 0x85; break;
        case 4: B = x << 6 | x; break;
        case 5: B = x << 5 | x >> 2; break;
        case 6: B = x << 4 | x >> 4; break;
        }
    } else {
        static const int scale[6] = {0, 113, 54, 26, 13, 6};
        C = scale[bits];
        switch (bits) {
        case 2: B = b * 0x10C; break;
        case 3: B = c * 0x105 + b * 0x82; break;
        case 4: B = x << 6 | x >> 1; break;
        case 5: B = x << 5 | x >> 3; break;
        }
    }
    // With one trit and one bit, digit 1 gives 204 >> 2 = 51 when the low bit is 0. When it is 1,
    // 204 ^ 511 = 307 gives 128 | 76 = 204, so the pair lies symmetrically around the middle of
    // 0..255.
    int t = (digit * C + B) ^ A;
    return (A & 0x80) | t >> 2;
}

int UnquantWeight(int kind, int bits, int digit, int m) {
    int t;
    // The same bit repetition as for colours, but to six bits: a 1-bit weight of 1 grows from 32
    // to 63, and the last line of the function lifts it to 64.
    if (kind == ISE_BITS) {
        t = m << (6 - bits);
        for (int have = bits; have < 6; have += bits) t |= t >> have;
        t &= 63;
    } else if (bits == 0) {
        // A bare digit maps straight onto 0..64 (steps of 32 for trits, 16 for quints), so it must
        // bypass the final adjustment below.
        return kind == ISE_TRITS ? digit * 32 : digit * 16;
    } else {
        int a = m & 1, x = m >> 1, b = x & 1;
        int A = a ? 0x7F : 0, B = 0, C;
        if (kind == ISE_TRITS) {
            static const int scale[4] = {0, 50, 23, 11};
            C = scale[bits];
            if (bits == 2) B = b * 0x45;
            if (bits == 3) B = x << 5 | x;
        } else {
            static const int scale[3] = {0, 28, 13};
            C = scale[bits];
            if (bits == 2) B = b * 0x42;
        }
        // One trit and one bit with digit 1 give 50 >> 2 = 12 for low bit 0, and 50 ^ 127 = 77,
        // then 32 | 19 = 51 for low bit 1, which ends as 52, so the two again add up to 64.
        t = (digit * C + B) ^ A;
        t = (A & 0x20) | t >> 2;
    }
    // Stretches 0..63 to 0..64 so that a full weight selects the second endpoint exactly when the
    // interpolation divides by 64.
    return t > 32 ? t + 1 : t;
}

// Both tables come from one ascending list of levels. The endpoint table is stored reversed so
// that a search from its start meets the finest level first; the weight table keeps the ascending
// order that the block mode's level number expects.
struct astcquanttables {
    astcquant epv[21];     // endpoint levels, from the largest down
    astcquant weight[12];  // weight levels by the block mode's range field
    astcquanttables() {
        // {kind, bits} of the 21 levels from 2 up to 256.
        static const unsigned char levels[21][2] = {
            {ISE_BITS, 1},   {ISE_TRITS, 0},  {ISE_BITS, 2},   {ISE_QUINTS, 0}, {ISE_TRITS, 1},  {ISE_BITS, 3},
            {ISE_QUINTS, 1}, {ISE_TRITS, 2},  {ISE_BITS, 4},   {ISE_QUINTS, 2}, {ISE_TRITS, 3},  {ISE_BITS, 5},
            {ISE_QUINTS, 3}, {ISE_TRITS, 4},  {ISE_BITS, 6},   {ISE_QUINTS, 4}, {ISE_TRITS, 5},  {ISE_BITS, 7},
            {ISE_QUINTS, 5}, {ISE_TRITS, 6},  {ISE_BITS, 8},
        };
        for (int i = 0; i < 21; i++) {
            for (int pass = 0; pass < 2; pass++) {
                // Weights use the first twelve levels, from 2 to 32 values; the finer ones exist
                // for endpoints alone.
                if (pass == 1 && i >= 12) break;
                astcquant &q = pass == 0 ? epv[20 - i] : weight[i];
                q.kind = levels[i][0], q.bits = levels[i][1];
                // Levels made of bits alone count as having one digit, 0, so the same loops and
                // index layout serve the three kinds.
                int digits = q.kind == ISE_TRITS ? 3 : q.kind == ISE_QUINTS ? 5 : 1;
                q.levels = (unsigned short)(digits << q.bits);
                memset(q.unquant, 0, sizeof(q.unquant));
                for (int d = 0; d < digits; d++)
                    for (int m = 0; m < 1 << q.bits; m++) {
                        // Endpoint levels under 6 values keep a table of zeros, because
                        // ASTC_ReadEndpoints refuses a block that would need them.
                        int value = pass == 0 ? (q.levels < 6 ? 0 : UnquantColour(q.kind, q.bits, d, m))
                                              : UnquantWeight(q.kind, q.bits, d, m);
                        q.unquant[d << q.bits | m] = (unsigned char)value;
                    }
            }
        }
    }
};
// Filled by a constructor during static initialisation and constant afterwards, so nothing may
// decode from another file's static constructors, which could run earlier.
const astcquanttables astctables;
const astcquant *const astc_epvmode = astctables.epv;
const astcquant *const astc_weightmode = astctables.weight;

// Bits that `count` values of a level take in an integer sequence.
int ISEBitCount(const astcquant &q, int count) {
    // Five trits share 8 bits and three quints share 7, and a partial group is rounded up to whole
    // bits: two trits take (16 + 4) / 5 = 4 bits, one quint takes (7 + 2) / 3 = 3.
    int n = count * q.bits;
    if (q.kind == ISE_TRITS) n += (8 * count + 4) / 5;
    if (q.kind == ISE_QUINTS) n += (7 * count + 2) / 3;
    return n;
}

// ---- bit reading

// count bits (up to 32) at pos of a 128-bit little-endian block; bits at or
// past end read as zero.
inline unsigned int ASTC_readbits(const uint64_t *words, int pos, int count, int end = 128) {
    if (pos >= end || count <= 0) return 0;
    if (pos + count > end) count = end - pos;
    // A read that crosses the word boundary joins both words. With count at most 32, pos is then
    // above 32, so the left shift by 64 - pos stays well below 64 and is defined.
    uint64_t v = pos >= 64 ? words[1] >> (pos - 64) : pos + count <= 64 ? words[0] >> pos
                                                                         : words[0] >> pos | words[1] << (64 - pos);
    return (unsigned int)(v & ((1ull << count) - 1));
}

// Decodes count values of an integer sequence starting at bit start and
// unquantises each through the level's table.
void ASTC_Decode(const uint64_t *words, int start, int count, const astcquant &q, int *out) {
    // The end is that of the sequence itself, not of the block. When the last group is short, its
    // absent packed bits then read as zero instead of picking up the field that follows.
    int end = start + ISEBitCount(q, count), pos = start, n = q.bits;
    if (q.kind == ISE_BITS) {
        for (int i = 0; i < count; i++, pos += n) out[i] = q.unquant[ASTC_readbits(words, pos, n, end)];
        return;
    }
    // Groups of five trits packed in 8 bits, or three quints in 7, the packed
    // bits interleaved with the values' low bits.
    static const int tritbits[5] = {2, 2, 1, 2, 1}, quintbits[3] = {3, 2, 2};
    bool trits = q.kind == ISE_TRITS;
    int group = trits ? 5 : 3;
    for (int first = 0; first < count; first += group) {
        int m[5] = {}, packed = 0, shift = 0;
        // A value's low bits come first, followed by its share of the packed number, lowest bits
        // first: shares of 2, 2, 1, 2, 1 make 8 bits for trits, and 3, 2, 2 make 7 for quints.
        for (int j = 0; j < group; j++) {
            m[j] = (int)ASTC_readbits(words, pos, n, end);
            pos += n;
            int pb = trits ? tritbits[j] : quintbits[j];
            packed |= (int)ASTC_readbits(words, pos, pb, end) << shift;
            pos += pb, shift += pb;
        }
        int digit[5];
        // Five trits have 243 combinations in 256 patterns, so certain bit patterns act as escapes
        // meaning that some digits are 2. For T = 29, bits 2 to 4 are set, so t4 = t3 = 2 and C =
        // 1, giving the digits 1, 0, 0, 2, 2 from t0 up.
        if (trits) {
            int T = packed, C, t4, t3, t2, t1, t0;
            if (((T >> 2) & 7) == 7) {
                C = (T >> 5 & 7) << 2 | (T & 3);
                t4 = t3 = 2;
            } else {
                C = T & 31;
                // Both bits set would read as the digit 3, so that pattern means t4 = 2 and the
                // top bit holds t3 instead.
                if (((T >> 5) & 3) == 3)
                    t4 = 2, t3 = T >> 7 & 1;
                else
                    t4 = T >> 7 & 1, t3 = T >> 5 & 3;
            }
            if ((C & 3) == 3) {
                t2 = 2, t1 = C >> 4 & 1;
                // The lower bit is masked by the upper one, so two set bits give 2 and the digit
                // stays within 0..2.
                t0 = (C >> 3 & 1) << 1 | ((C >> 2 & 1) & ~(C >> 3 & 1));
            } else if (((C >> 2) & 3) == 3) {
                t2 = t1 = 2, t0 = C & 3;
            } else {
                t2 = C >> 4 & 1, t1 = C >> 2 & 3;
                t0 = (C >> 1 & 1) << 1 | ((C & 1) & ~(C >> 1 & 1));
            }
            digit[0] = t0, digit[1] = t1, digit[2] = t2, digit[3] = t3, digit[4] = t4;
        } else {
            // Three quints have 125 combinations in 128 patterns, again with escapes for the digit
            // 4. Q = 37 has q2 = 1 and C = 5; low bits of 5 mean q1 = 4, and q0 is then 0.
            int Q = packed, C, q2, q1, q0;
            if (((Q >> 1) & 3) == 3 && ((Q >> 5) & 3) == 0) {
                // A set lowest bit makes q2 equal 4 and masks the two lower bits, so the digit
                // cannot exceed 4. Q = 6 gives q2 = 0 with q1 = q0 = 4.
                q2 = (Q & 1) << 2 | ((Q >> 4 & 1) & ~(Q & 1)) << 1 | ((Q >> 3 & 1) & ~(Q & 1));
                q1 = q0 = 4;
            } else {
                if (((Q >> 1) & 3) == 3) {
                    q2 = 4;
                    C = (Q >> 3 & 3) << 3 | (~(Q >> 5) & 3) << 1 | (Q & 1);
                } else {
                    q2 = Q >> 5 & 3;
                    C = Q & 31;
                }
                // The branches above cannot leave 6 or 7 in the low three bits of C, and 5 is the
                // escape handled here, so q0 stays within 0..4.
                if ((C & 7) == 5)
                    q1 = 4, q0 = C >> 3 & 3;
                else
                    q1 = C >> 3 & 3, q0 = C & 7;
            }
            digit[0] = q0, digit[1] = q1, digit[2] = q2;
        }
        // Digits beyond count are padding of the last group and are dropped, which keeps out from
        // being overrun.
        for (int j = 0; j < group && first + j < count; j++) out[first + j] = q.unquant[digit[j] << n | m[j]];
    }
}

// ---- block state

struct astcblock {
    // The footprint in texels, which the caller sets before ReadBlock because the mode checks
    // compare against it.
    int bw, bh, bd;
    // The later fields describe the block just read only when this is ASTC_OK; the early returns
    // leave them as they were.
    int status;
    // The component is -1 without a second plane, which matches no component index, so the
    // decoders then take the first plane throughout.
    int dualplane, ccs;      // second plane and its component
    int gw, gh, weights;     // weight grid and the weight count (both planes)
    int weightbits, wquant;  // bits of the weights and their level
    int partitions, partindex;
    // Mode numbers 0 to 15, and for each partition a mask with bit c set when component c is HDR.
    int cem[4], hdrmask[4];
    int ep[4][2][4];  // per partition two endpoints: 8-bit LDR or 12-bit HDR components
    int cembits;      // extra endpoint-mode bits below the weights
};

// The 13 low bits: block mode and partition count.
void ASTC_ReadBlockMode(const uint64_t *words, astcblock &b) {
    unsigned int mode = ASTC_readbits(words, 0, 11);
    b.status = ASTC_OK;
    // Tested before the depth and the grid fields, since a void extent has neither weights nor
    // endpoints and its remaining bits would be misread as a mode.
    if ((mode & 0x1FF) == 0x1FC) {
        b.status = mode & 0x200 ? ASTC_VOID_HDR : ASTC_VOID_LDR;
        return;
    }
    if (b.bd != 1) {
        b.status = ASTC_NOT2D;
        return;
    }
    unsigned int range = (mode >> 4) & 1, high = (mode >> 9) & 1, dual = (mode >> 10) & 1;
    unsigned int A = (mode >> 5) & 3, B;
    int w, h;
    // The low two bits choose between two layouts of the mode. When they are not both zero they
    // are the upper part of the range; otherwise bits 2 and 3 take that role and the grid fields
    // move.
    if (mode & 3) {
        range |= (mode & 3) << 1;
        B = (mode >> 7) & 3;
        switch ((mode >> 2) & 3) {
        case 0: w = (int)B + 4, h = (int)A + 2; break;
        case 1: w = (int)B + 8, h = (int)A + 2; break;
        case 2: w = (int)A + 2, h = (int)B + 8; break;
        default:
            // Bit 8 selects between two grid shapes here, leaving just bit 7 for the size.
            B &= 1;
            if (mode & 0x100)
                w = (int)B + 2, h = (int)A + 2;
            else
                w = (int)A + 2, h = (int)B + 6;
            break;
        }
    } else {
        range |= ((mode >> 2) & 3) << 1;
        // Refusing zero here keeps the range at 2 or more in both layouts, so the level computed
        // below cannot become negative.
        if (!((mode >> 2) & 3)) {
            b.status = ASTC_RESERVED;
            return;
        }
        B = (mode >> 9) & 3;
        switch ((mode >> 7) & 3) {
        case 0: w = 12, h = (int)A + 2; break;
        case 1: w = (int)A + 2, h = 12; break;
        // This shape spends bits 9 and 10 on the grid height, so they must not also count as the
        // high-precision and dual-plane flags.
        case 2: w = (int)A + 6, h = (int)B + 6, dual = 0, high = 0; break;
        default:
            if ((mode >> 5) & 2) {
                b.status = ASTC_RESERVED;
                return;
            }
            w = (mode >> 5) & 1 ? 10 : 6;
            h = (mode >> 5) & 1 ? 6 : 10;
            break;
        }
    }
    b.gw = w, b.gh = h;
    b.dualplane = (int)dual;
    b.partitions = (int)ASTC_readbits(words, 11, 2) + 1;
    b.weights = w * h * (dual ? 2 : 1);
    // The range is 2 to 7 and high adds 6, giving 0 to 11, the bounds of the weight table. Mode
    // 0x53 has range 7 without high: level 5, which has 8 values, on a 4 by 4 grid, so 16 weights
    // take 48 bits.
    b.wquant = (int)(range - 2 + 6 * high);
    // A grid may not be finer than the footprint. ReadWeights relies on this, and on the weight
    // limit, for its array and its divisions.
    if ((b.partitions == 4 && dual) || w > b.bw || h > b.bh || b.weights > ASTC_MAX_WEIGHTS) {
        b.status = ASTC_INVALID;
        return;
    }
    b.weightbits = ISEBitCount(astc_weightmode[b.wquant], b.weights);
    if (b.weightbits < 24 || b.weightbits > 96) b.status = ASTC_INVALID;
}

// Partition index, endpoint modes and the second plane's component.
void ASTC_ReadPartitions(const uint64_t *words, astcblock &b) {
    // The weights fill the top of the block, so the fields placed under them are found by counting
    // down: 48 weight bits give 80 here.
    int below = 128 - b.weightbits;  // first bit of the weights
    b.cembits = 0;
    if (b.partitions == 1) {
        b.partindex = 0;
        b.cem[0] = (int)ASTC_readbits(words, 13, 4);
    } else {
        b.partindex = (int)ASTC_readbits(words, 13, 10);
        unsigned int field = ASTC_readbits(words, 23, 6);
        // Low bits of zero mean the partitions share one mode, held whole in the upper four bits.
        if (!(field & 3)) {
            for (int p = 0; p < b.partitions; p++) b.cem[p] = (int)(field >> 2);
        } else {
            // Per-partition modes: a class bit each, then two mode bits each,
            // the bits that do not fit taken from just below the weights.
            b.cembits = 3 * b.partitions - 4;
            // The field supplies four of the 3 * partitions bits needed, and the rest go above
            // them. With two partitions, field 5 and extra bits 2, this is 1 | 2 << 4 = 33:
            // partition 0 has class 1 and mode bits 0, hence mode 4; partition 1 has class 0 and
            // mode bits 2, hence mode 2.
            unsigned int all = field >> 2 | ASTC_readbits(words, below - b.cembits, b.cembits) << 4;
            // The low bits are 1 to 3 here, so the class is 0 to 3 once the partition's own bit is
            // added, and the mode stays within 0..15.
            int baseclass = (int)(field & 3) - 1;
            for (int p = 0; p < b.partitions; p++) {
                int cls = baseclass + (int)((all >> p) & 1);
                b.cem[p] = cls << 2 | (int)((all >> (b.partitions + 2 * p)) & 3);
            }
        }
    }
    // The two component bits lie directly under the extra mode bits, so cembits must be settled
    // first.
    b.ccs = b.dualplane ? (int)ASTC_readbits(words, below - b.cembits - 2, 2) : -1;
}

inline int ASTC_clamp_unorm8(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
inline int Clamp12(int v) { return v < 0 ? 0 : v > 0xFFF ? 0xFFF : v; }

// Moves the top bit of b into a's place and leaves a signed 6-bit offset in a.
inline void ASTC_bit_transfer_signed(int &a, int &b) {
    // b has to take the top bit before a is shifted. For a = 192 and b = 100, b becomes 50 | 128 =
    // 178, and a becomes 96 & 63 = 32, which is read as -32.
    b >>= 1;
    b |= a & 0x80;
    a >>= 1;
    a &= 0x3F;
    if (a & 0x20) a -= 0x40;
}

inline void BlueContract(int *e) {
    // Red and green are averaged with blue, while blue and alpha stay as they are. An endpoint of
    // 200, 100, 50 becomes 125, 75, 50.
    e[0] = (e[0] + e[2]) >> 1;
    e[1] = (e[1] + e[2]) >> 1;
}

// HDR RGB direct (mode 11, and the colour of modes 14 and 15): 12-bit endpoints.
void ASTC_HDR_Mode_11(const int *v, int *e0, int *e1) {
    // The top bits of the last two values name the largest component. The value 3 means there is
    // none, and the six values are then plain endpoints, blue having 7 bits instead of 8.
    int majcomp = (v[4] >> 7 & 1) | (v[5] >> 6 & 2);
    if (majcomp == 3) {
        e0[0] = v[0] << 4, e0[1] = v[2] << 4, e0[2] = (v[4] & 0x7F) << 5;
        e1[0] = v[1] << 4, e1[1] = v[3] << 4, e1[2] = (v[5] & 0x7F) << 5;
        return;
    }
    // Three more top bits choose one of eight ways to divide the spare bits x0 to x5 between the
    // base and the differences, trading range for precision.
    int mode = (v[1] >> 7 & 1) | (v[2] >> 6 & 2) | (v[3] >> 5 & 4);
    int va = v[0] | (v[1] & 0x40) << 2, vb0 = v[2] & 0x3F, vb1 = v[3] & 0x3F, vc = v[1] & 0x3F;
    int vd0 = v[4] & 0x1F, vd1 = v[5] & 0x1F;
    int x0 = v[2] >> 6 & 1, x1 = v[3] >> 6 & 1, x2 = v[4] >> 6 & 1, x3 = v[5] >> 6 & 1, x4 = v[4] >> 5 & 1,
        x5 = v[5] >> 5 & 1;
    // One bit per mode, so that a mask below lists the modes it applies to: 0xA4 stands for modes
    // 2, 5 and 7.
    int ohm = 1 << mode;
    if (ohm & 0xA4) va |= x0 << 9;
    if (ohm & 0x08) va |= x2 << 9;
    if (ohm & 0x50) va |= x4 << 9;
    if (ohm & 0x50) va |= x5 << 10;
    if (ohm & 0xA0) va |= x1 << 10;
    if (ohm & 0xC0) va |= x2 << 11;
    if (ohm & 0x04) vc |= x1 << 6;
    if (ohm & 0xE8) vc |= x3 << 6;
    if (ohm & 0x20) vc |= x2 << 7;
    if (ohm & 0x5B) vb0 |= x0 << 6, vb1 |= x1 << 6;
    if (ohm & 0x12) vb0 |= x2 << 7, vb1 |= x3 << 7;
    if (ohm & 0xAF) vd0 |= x4 << 5, vd1 |= x5 << 5;
    if (ohm & 0x05) vd0 |= x2 << 6, vd1 |= x3 << 6;
    static const int dbits[8] = {7, 6, 7, 6, 5, 6, 5, 6};
    // Moves the offset's own top bit to bit 31 and back, which extends its sign: in mode 0 it has
    // 7 bits, so 0x7F becomes -1.
    int shift = 32 - dbits[mode];
    vd0 = (int)((unsigned int)vd0 << shift) >> shift;
    vd1 = (int)((unsigned int)vd1 << shift) >> shift;
    // The base has 9 bits in modes 0 and 1 and gains one with each further pair of modes, so
    // shifts of 3, 2, 1 and 0 bring it to 12 bits.
    int up = (mode >> 1) ^ 3;
    // Multiplied rather than shifted left because vd0 and vd1 may be negative.
    va *= 1 << up, vb0 *= 1 << up, vb1 *= 1 << up, vc *= 1 << up, vd0 *= 1 << up, vd1 *= 1 << up;
    // The base is the largest component of the second endpoint, and the others are differences
    // below it. The first endpoint lies a further vc below, with vd0 and vd1 correcting its two
    // smaller components.
    e1[0] = Clamp12(va), e1[1] = Clamp12(va - vb0), e1[2] = Clamp12(va - vb1);
    e0[0] = Clamp12(va - vc), e0[1] = Clamp12(va - vb0 - vc - vd0), e0[2] = Clamp12(va - vb1 - vc - vd1);
    // The arithmetic treated red as the largest component, so its value is now swapped into the
    // place it belongs to.
    if (majcomp == 1) {
        int t = e0[0]; e0[0] = e0[1], e0[1] = t;
        t = e1[0]; e1[0] = e1[1], e1[1] = t;
    } else if (majcomp == 2) {
        int t = e0[0]; e0[0] = e0[2], e0[2] = t;
        t = e1[0]; e1[0] = e1[2], e1[2] = t;
    }
}

// HDR RGB base and scale (mode 7).
void HDRMode7(const int *v, int *e0, int *e1) {
    int modeval = (v[0] >> 6 & 3) | (v[1] >> 5 & 4) | (v[2] >> 4 & 8);
    int majcomp, mode;
    // Four mode bits hold both the largest component and the layout: 6 gives component 1 with
    // layout 2, 13 gives component 1 with layout 4, and 15 is layout 5.
    if ((modeval & 0xC) != 0xC)
        majcomp = modeval >> 2, mode = modeval & 3;
    else if (modeval != 0xF)
        majcomp = modeval & 3, mode = 4;
    else
        majcomp = 0, mode = 5;
    int red = v[0] & 0x3F, green = v[1] & 0x1F, blue = v[2] & 0x1F, scale = v[3] & 0x1F;
    int x0 = v[1] >> 6 & 1, x1 = v[1] >> 5 & 1, x2 = v[2] >> 6 & 1, x3 = v[2] >> 5 & 1, x4 = v[3] >> 7 & 1,
        x5 = v[3] >> 6 & 1, x6 = v[3] >> 5 & 1;
    // As in the direct mode, a one-hot mode tested against masks of the layouts that place a spare
    // bit there.
    int ohm = 1 << mode;
    if (ohm & 0x30) green |= x0 << 6;
    if (ohm & 0x3A) green |= x1 << 5;
    if (ohm & 0x30) blue |= x2 << 6;
    if (ohm & 0x3A) blue |= x3 << 5;
    if (ohm & 0x3D) scale |= x6 << 5;
    if (ohm & 0x2D) scale |= x5 << 6;
    if (ohm & 0x04) scale |= x4 << 7;
    if (ohm & 0x3B) red |= x4 << 6;
    if (ohm & 0x04) red |= x3 << 6;
    if (ohm & 0x10) red |= x5 << 7;
    if (ohm & 0x0F) red |= x2 << 7;
    if (ohm & 0x05) red |= x1 << 8;
    if (ohm & 0x0A) red |= x0 << 8;
    if (ohm & 0x05) red |= x0 << 9;
    if (ohm & 0x02) red |= x6 << 9;
    if (ohm & 0x01) red |= x3 << 10;
    if (ohm & 0x02) red |= x5 << 10;
    static const int shifts[6] = {1, 1, 2, 3, 4, 5};
    int up = shifts[mode];
    red <<= up, green <<= up, blue <<= up, scale <<= up;
    // Layout 5 stores green and blue outright; the others store how far they lie below red.
    if (mode != 5) green = red - green, blue = red - blue;
    if (majcomp == 1) {
        int t = red; red = green, green = t;
    } else if (majcomp == 2) {
        int t = red; red = blue, blue = t;
    }
    e1[0] = Clamp12(red), e1[1] = Clamp12(green), e1[2] = Clamp12(blue);
    // One scale is subtracted from the three components, using the values before clamping, so
    // clamping the second endpoint does not alter the first.
    e0[0] = Clamp12(red - scale), e0[1] = Clamp12(green - scale), e0[2] = Clamp12(blue - scale);
}

// HDR alpha (mode 15): 12-bit endpoints.
void HDRAlpha(int v6, int v7, int &a0, int &a1) {
    int mode = (v6 >> 7 & 1) | (v7 >> 6 & 2);
    v6 &= 0x7F, v7 &= 0x7F;
    if (mode == 3) {
        a0 = v6 << 5, a1 = v7 << 5;
        return;
    }
    // The upper bits of v7 extend the base, one bit in mode 0 up to three in mode 2. This must
    // precede the next line, which strips them from v7.
    v6 |= (v7 << (mode + 1)) & 0x780;
    v7 &= 0x3F >> mode;
    // Flipping the sign bit and then subtracting it extends the sign: in mode 0, 0x3F becomes 0x1F
    // and then -1, which the scaling below turns into -16.
    v7 ^= 0x20 >> mode;
    v7 -= 0x20 >> mode;
    v6 <<= 4 - mode;
    v7 *= 1 << (4 - mode);
    a0 = v6, a1 = Clamp12(v6 + v7);
}

// One partition's endpoints from its integers by its colour endpoint mode;
// returns the mask of the components that are HDR.
int UnpackEndpoints(int cem, const int *v, int *e0, int *e1) {
    // Scratch copy for the modes that rewrite their integers in place, since v is constant.
    int a[8];
    switch (cem) {
    case 0:
        e0[0] = e0[1] = e0[2] = v[0], e0[3] = 255;
        e1[0] = e1[1] = e1[2] = v[1], e1[3] = 255;
        return 0;
    case 1: {
        // The base takes six bits from the first value and its top two from the second, whose low
        // six bits are the offset: 200 and 69 give 50 | 64 = 114 and 114 + 5 = 119.
        int l0 = (v[0] >> 2) | (v[1] & 0xC0), l1 = l0 + (v[1] & 0x3F);
        if (l1 > 255) l1 = 255;
        e0[0] = e0[1] = e0[2] = l0, e0[3] = 255;
        e1[0] = e1[1] = e1[2] = l1, e1[3] = 255;
        return 0;
    }
    case 2: {
        int y0, y1;
        // The order of the values carries information: 10, 20 gives 160 and 320, while 20, 10
        // gives 168 and 312, half a step further in at both ends.
        if (v[1] >= v[0])
            y0 = v[0] << 4, y1 = v[1] << 4;
        else
            y0 = (v[1] << 4) + 8, y1 = (v[0] << 4) - 8;
        // The HDR form of 1.0: widened to 0x7800 it has exponent 15 and no mantissa, which becomes
        // the half float 0x3C00.
        e0[0] = e0[1] = e0[2] = y0, e0[3] = 0x780;
        e1[0] = e1[1] = e1[2] = y1, e1[3] = 0x780;
        return 15;
    }
    case 3: {
        int y0, d;
        // The top bit trades precision for reach: set, the offset runs to 124 in steps of 4;
        // clear, to 30 in steps of 2.
        if (v[0] & 0x80)
            y0 = (v[1] & 0xE0) << 4 | (v[0] & 0x7F) << 2, d = (v[1] & 0x1F) << 2;
        else
            y0 = (v[1] & 0xF0) << 4 | (v[0] & 0x7F) << 1, d = (v[1] & 0x0F) << 1;
        int y1 = y0 + d > 0xFFF ? 0xFFF : y0 + d;
        e0[0] = e0[1] = e0[2] = y0, e0[3] = 0x780;
        e1[0] = e1[1] = e1[2] = y1, e1[3] = 0x780;
        return 15;
    }
    case 4:
        e0[0] = e0[1] = e0[2] = v[0], e0[3] = v[2];
        e1[0] = e1[1] = e1[2] = v[1], e1[3] = v[3];
        return 0;
    case 5:
        memcpy(a, v, 4 * sizeof(int));
        ASTC_bit_transfer_signed(a[1], a[0]);
        ASTC_bit_transfer_signed(a[3], a[2]);
        e0[0] = e0[1] = e0[2] = a[0], e0[3] = a[2];
        e1[0] = e1[1] = e1[2] = ASTC_clamp_unorm8(a[0] + a[1]), e1[3] = ASTC_clamp_unorm8(a[2] + a[3]);
        return 0;
    case 6:
    case 10:
        // The first endpoint is the second scaled by v[3] / 256, so 200 with a scale of 128 gives
        // 100.
        for (int c = 0; c < 3; c++) e0[c] = v[c] * v[3] >> 8, e1[c] = v[c];
        e0[3] = cem == 10 ? v[4] : 255;
        e1[3] = cem == 10 ? v[5] : 255;
        return 0;
    case 7:
        HDRMode7(v, e0, e1);
        e0[3] = e1[3] = 0x780;
        return 15;
    case 8:
    case 12: {
        bool alpha = cem == 12;
        int s0 = v[0] + v[2] + v[4], s1 = v[1] + v[3] + v[5];
        int lo[4] = {v[0], v[2], v[4], alpha ? v[6] : 255}, hi[4] = {v[1], v[3], v[5], alpha ? v[7] : 255};
        // A second endpoint with the smaller sum signals blue contraction. The endpoints are then
        // contracted and exchanged, alpha moving along uncontracted.
        if (s1 >= s0) {
            memcpy(e0, lo, sizeof(lo));
            memcpy(e1, hi, sizeof(hi));
        } else {
            BlueContract(hi);
            BlueContract(lo);
            memcpy(e0, hi, sizeof(hi));
            memcpy(e1, lo, sizeof(lo));
        }
        return 0;
    }
    case 9:
    case 13: {
        bool alpha = cem == 13;
        memcpy(a, v, (alpha ? 8 : 6) * sizeof(int));
        for (int i = 0; i < (alpha ? 8 : 6); i += 2) ASTC_bit_transfer_signed(a[i + 1], a[i]);
        int base[4] = {a[0], a[2], a[4], alpha ? a[6] : 255};
        int sum[4] = {a[0] + a[1], a[2] + a[3], a[4] + a[5], alpha ? a[6] + a[7] : 255};
        // The offsets' sum plays the part that comparing the endpoint sums plays in modes 8 and
        // 12.
        if (a[1] + a[3] + a[5] >= 0) {
            memcpy(e0, base, sizeof(base));
            memcpy(e1, sum, sizeof(sum));
        } else {
            BlueContract(sum);
            BlueContract(base);
            memcpy(e0, sum, sizeof(sum));
            memcpy(e1, base, sizeof(base));
        }
        // Clamped last, because the contraction has to work on the sums as they are, even outside
        // 0..255.
        for (int c = 0; c < 4; c++) e0[c] = ASTC_clamp_unorm8(e0[c]), e1[c] = ASTC_clamp_unorm8(e1[c]);
        return 0;
    }
    case 11:
        ASTC_HDR_Mode_11(v, e0, e1);
        e0[3] = e1[3] = 0x780;
        return 15;
    case 14:
        ASTC_HDR_Mode_11(v, e0, e1);
        // Alpha is an ordinary 8-bit value in this mode, hence the mask of 7 that marks just the
        // colours as HDR.
        e0[3] = v[6], e1[3] = v[7];
        return 7;
    default:  // 15
        ASTC_HDR_Mode_11(v, e0, e1);
        HDRAlpha(v[6], v[7], e0[3], e1[3]);
        return 15;
    }
}

// The endpoint integers: their level is the largest that fits between the
// header and the weights.
void ASTC_ReadEndpoints(const uint64_t *words, astcblock &b) {
    int integers = 0;
    // A mode takes 2, 4, 6 or 8 integers depending on its class, the mode divided by 4.
    for (int p = 0; p < b.partitions; p++) integers += (b.cem[p] / 4 + 1) * 2;
    if (integers > ASTC_MAX_INTEGERS) {
        b.status = ASTC_INVALID;
        return;
    }
    // The header is 11 mode bits and 2 partition bits, then either 4 bits of endpoint mode (17) or
    // 10 of partition index and 6 of mode field (29).
    int start = b.partitions == 1 ? 17 : 29;
    // One partition with 48 weight bits leaves 63 bits; mode 8 needs six integers, which fit at 8
    // bits each, so the 256-value level is chosen. A negative result fits no level and makes the
    // block invalid.
    int room = 128 - start - b.weightbits - b.cembits - (b.dualplane ? 2 : 0);
    const astcquant *q = nullptr;
    for (int i = 0; i < 21 && !q; i++)
        if (ISEBitCount(astc_epvmode[i], integers) <= room) q = &astc_epvmode[i];
    // The smallest endpoint level is 6.
    if (!q || q->levels < 6) {
        b.status = ASTC_INVALID;
        return;
    }
    int v[ASTC_MAX_INTEGERS];
    ASTC_Decode(words, start, integers, *q, v);
    const int *next = v;
    for (int p = 0; p < b.partitions; p++) {
        b.hdrmask[p] = UnpackEndpoints(b.cem[p], next, b.ep[p][0], b.ep[p][1]);
        next += (b.cem[p] / 4 + 1) * 2;
    }
}

// Reads everything but the weights; b.status tells what the block is.
void ReadBlock(const uint64_t *words, astcblock &b) {
    // The order matters: the partition fields are located from the weight bits, and the endpoint
    // integers are counted and placed from the modes and extra bits read before them.
    ASTC_ReadBlockMode(words, b);
    if (b.status != ASTC_OK) return;
    ASTC_ReadPartitions(words, b);
    ASTC_ReadEndpoints(words, b);
}

// Relies on 32-bit unsigned wraparound. The encoder assumed the same hash, so changing a step
// would assign texels to the wrong partitions.
uint32_t Hash52(uint32_t p) {
    p ^= p >> 15;
    p *= 0xEEDE0891u;
    p ^= p >> 5;
    p += p << 16;
    p ^= p >> 7;
    p ^= p >> 3;
    p ^= p << 6;
    p ^= p >> 17;
    return p;
}

// The partition of texel (x, y) by the format's hash of the partition index.
int ASTC_ChoosePartition(int seed, int x, int y, int partitions, bool smallblock) {
    // Small footprints double the coordinates, so the pattern varies enough within few texels.
    if (smallblock) x <<= 1, y <<= 1;
    // The index has 10 bits, so steps of 1024 give the same index a separate seed for two, three
    // and four partitions.
    seed += (partitions - 1) * 1024;
    uint32_t r = Hash52((uint32_t)seed);
    int s[12];
    for (int i = 0; i < 8; i++) s[i] = (int)(r >> (4 * i) & 0xF);
    s[8] = (int)(r >> 18 & 0xF), s[9] = (int)(r >> 22 & 0xF), s[10] = (int)(r >> 26 & 0xF);
    // This nibble wraps around, joining the top two bits of the hash to its lowest two.
    s[11] = (int)(((r >> 30) | (r << 2)) & 0xF);
    for (int &v : s) v *= v;
    int sh1, sh2;
    if (seed & 1)
        sh1 = seed & 2 ? 4 : 5, sh2 = partitions == 3 ? 6 : 5;
    else
        sh1 = partitions == 3 ? 6 : 5, sh2 = seed & 2 ? 4 : 5;
    int sh3 = seed & 0x10 ? sh1 : sh2;
    // Even entries multiply x and odd ones y, so the two shifts stretch the pattern differently
    // along the axes.
    for (int i = 0; i < 8; i++) s[i] >>= i & 1 ? sh2 : sh1;
    for (int i = 8; i < 12; i++) s[i] >>= sh3;
    // z is 0 in 2D blocks, so seeds 9 to 12 drop out.
    int a = (s[0] * x + s[1] * y + (int)(r >> 14)) & 0x3F;
    int b = (s[2] * x + s[3] * y + (int)(r >> 10)) & 0x3F;
    int c = (s[4] * x + s[5] * y + (int)(r >> 6)) & 0x3F;
    int d = (s[6] * x + s[7] * y + (int)(r >> 2)) & 0x3F;
    // Partitions that do not exist score 0. Ties go to the lower number in the tests below, so an
    // absent partition cannot be chosen.
    if (partitions < 4) d = 0;
    if (partitions < 3) c = 0;
    if (a >= b && a >= c && a >= d) return 0;
    if (b >= c && b >= d) return 1;
    if (c >= d) return 2;
    return 3;
}

// The weights of each texel (0 to 64), both planes, infilled from the grid.
void ReadWeights(const unsigned char *block, const astcblock &b, unsigned char (*texelweights)[2]) {
    // The weights are stored from the top of the block down.
    unsigned char reversed[16];
    // Reverses the 128 bits as a whole, bytes and the bits within them, so the weights start at
    // bit 0 and ASTC_Decode can read them like the endpoints.
    for (int i = 0; i < 16; i++) {
        unsigned char v = block[15 - i], r = 0;
        for (int k = 0; k < 8; k++) r |= (unsigned char)(((v >> k) & 1) << (7 - k));
        reversed[i] = r;
    }
    uint64_t rwords[2];
    memcpy(rwords, reversed, 16);
    int grid[ASTC_MAX_WEIGHTS + 1];
    ASTC_Decode(rwords, 0, b.weights, astc_weightmode[b.wquant], grid);
    int planes = b.dualplane ? 2 : 1;
    // A grid as large as the footprint needs no infill. The two planes' weights alternate in the
    // sequence, hence the index i * planes + p.
    if (b.gw == b.bw && b.gh == b.bh) {
        for (int i = 0; i < b.bw * b.bh; i++)
            for (int p = 0; p < planes; p++) texelweights[i][p] = (unsigned char)grid[i * planes + p];
        return;
    }
    // Steps of about 1024 across the block. The grid is at least 2 by 2 and no larger than the
    // block, so neither divisor is zero.
    int ds = (1024 + b.bw / 2) / (b.bw - 1), dt = (1024 + b.bh / 2) / (b.bh - 1);
    for (int y = 0; y < b.bh; y++)
        for (int x = 0; x < b.bw; x++) {
            // Grid positions in sixteenths of a cell. In a block 8 wide with a grid 4 wide, ds is
            // 146, so x = 7 gives (3066 + 32) >> 6 = 48: column 3 with no fraction.
            int gs = (ds * x * (b.gw - 1) + 32) >> 6, gt = (dt * y * (b.gh - 1) + 32) >> 6;
            int js = gs >> 4, fs = gs & 15, jt = gt >> 4, ft = gt & 15;
            // The four factors add up to 16, which the final shift divides out; fractions of 8 and
            // 8 give 4 each.
            int w11 = (fs * ft + 8) >> 4, w10 = ft - w11, w01 = fs - w11, w00 = 16 - fs - ft + w11;
            int v0 = js + jt * b.gw;
            // Neighbours past the grid's edge carry a zero factor; read them clamped.
            int right = js + 1 < b.gw ? 1 : 0, down = jt + 1 < b.gh ? b.gw : 0;
            for (int p = 0; p < planes; p++) {
                int p00 = grid[v0 * planes + p], p01 = grid[(v0 + right) * planes + p];
                int p10 = grid[(v0 + down) * planes + p], p11 = grid[(v0 + right + down) * planes + p];
                texelweights[y * b.bw + x][p] =
                    (unsigned char)((p00 * w00 + p01 * w01 + p10 * w10 + p11 * w11 + 8) >> 4);
            }
        }
}

// The block and the weights of every texel; false when it is not a decodable block.
bool PrepareBlock(const unsigned char *block, astcblock &b, uint64_t *words, unsigned char (*texelweights)[2]) {
    // Copying accepts an unaligned block; the bit positions used throughout assume a little-endian
    // host.
    memcpy(words, block, 16);
    ReadBlock(words, b);
    if (b.status != ASTC_OK) return false;
    ReadWeights(block, b, texelweights);
    return true;
}

inline int TexelPartition(const astcblock &b, int x, int y) {
    if (b.partitions == 1) return 0;
    // Blocks of fewer than 31 texels count as small: 6 by 5 does, 8 by 4 does not.
    return ASTC_ChoosePartition(b.partindex, x, y, b.partitions, b.bw * b.bh < 31);
}

// A 16-bit value to half-float bits: HDR values are in the logarithmic form,
// LDR values are fractions of 65535.
uint16_t ASTC_GenHalffloat(bool hdr, int value) {
    if (!hdr) return FloatToHalf((float)value / 65535.0f);
    int e = value >> 11, m = value & 0x7FF;
    // Three straight pieces approximate the curve from logarithmic to linear mantissa. They meet
    // at the joins: 512 gives 1536 and 1536 gives 5632 from either side.
    int mt = m < 512 ? 3 * m : m < 1536 ? 4 * m - 512 : 5 * m - 2048;
    int half = (e << 10) + (mt >> 3);
    // The top exponent would be an infinity or not a number: the largest finite half instead.
    return (uint16_t)(half > 0x7BFF ? 0x7BFF : half);
}

void FillBlock(void *dest, int stride, int bw, int bh, const void *texel, size_t texelbytes) {
    unsigned char *out = (unsigned char *)dest;
    // The stride counts texels, not bytes, here and in both decoders.
    for (int y = 0; y < bh; y++)
        for (int x = 0; x < bw; x++) memcpy(out + ((size_t)y * stride + x) * texelbytes, texel, texelbytes);
}

void ASTC_Decode_LDR8(const unsigned char *block, void *dest, int stride, int bw, int bh, int bd) {
    static const unsigned char magenta[4] = {255, 0, 255, 255};
    astcblock b = {};
    // Preset so that an oversized footprint, which is turned away before PrepareBlock runs, still
    // ends up as magenta.
    b.bw = bw, b.bh = bh, b.bd = bd, b.status = ASTC_INVALID;
    uint64_t words[2];
    unsigned char weights[ASTC_MAX_TEXELS][2];
    if (bw > 16 || bh > 16 || !PrepareBlock(block, b, words, weights)) {
        if (b.status == ASTC_VOID_LDR) {
            // The constants are 16-bit little-endian values from byte 8 on; their high bytes serve
            // as the 8-bit colour.
            unsigned char texel[4] = {block[9], block[11], block[13], block[15]};
            FillBlock(dest, stride, bw, bh, texel, 4);
        } else {
            FillBlock(dest, stride, bw, bh, magenta, 4);
        }
        return;
    }
    // An HDR partition gets magenta for both endpoints, so its texels come out magenta at any
    // weight while the block's LDR partitions decode normally.
    for (int p = 0; p < b.partitions; p++)
        if (b.hdrmask[p])
            for (int e = 0; e < 2; e++)
                for (int c = 0; c < 4; c++) b.ep[p][e][c] = magenta[c];
    unsigned char *out = (unsigned char *)dest;
    for (int y = 0; y < bh; y++)
        for (int x = 0; x < bw; x++) {
            int p = TexelPartition(b, x, y);
            const unsigned char *w = weights[y * bw + x];
            unsigned char *t = out + ((size_t)y * stride + x) * 4;
            for (int c = 0; c < 4; c++) {
                int wc = c == b.ccs ? w[1] : w[0];
                // Weights run from 0 to 64, so the shift by 6 is the exact divisor. Halfway
                // between 0 and 255 gives 8160 >> 6 = 127, rounded down.
                t[c] = (unsigned char)(((64 - wc) * b.ep[p][0][c] + wc * b.ep[p][1][c]) >> 6);
            }
        }
}

void ASTC_Decode_HDR(const unsigned char *block, void *dest, int stride, int bw, int bh, int bd) {
    static const uint16_t magenta[4] = {0x3C00, 0, 0x3C00, 0x3C00};
    astcblock b = {};
    b.bw = bw, b.bh = bh, b.bd = bd, b.status = ASTC_INVALID;
    uint64_t words[2];
    unsigned char weights[ASTC_MAX_TEXELS][2];
    if (bw > 16 || bh > 16 || !PrepareBlock(block, b, words, weights)) {
        uint16_t texel[4];
        if (b.status == ASTC_VOID_HDR || b.status == ASTC_VOID_LDR) {
            for (int c = 0; c < 4; c++) {
                // HDR constants are half floats already and pass through unchanged; LDR ones are
                // fractions of 65535 and need converting.
                int v = block[8 + 2 * c] | block[9 + 2 * c] << 8;
                texel[c] = b.status == ASTC_VOID_HDR ? (uint16_t)v : ASTC_GenHalffloat(false, v);
            }
        } else {
            memcpy(texel, magenta, sizeof(texel));
        }
        FillBlock(dest, stride, bw, bh, texel, 8);
        return;
    }
    // Endpoints widened to 16 bits: HDR components from 12 bits, LDR ones from 8.
    for (int p = 0; p < b.partitions; p++)
        for (int e = 0; e < 2; e++)
            for (int c = 0; c < 4; c++) {
                int &v = b.ep[p][e][c];
                // Multiplying by 257 repeats the byte, so 255 becomes exactly 65535. The mask is
                // tested per component because mode 14 pairs HDR colours with LDR alpha.
                v = b.hdrmask[p] >> c & 1 ? v << 4 : v * 257;
            }
    uint16_t *out = (uint16_t *)dest;
    for (int y = 0; y < bh; y++)
        for (int x = 0; x < bw; x++) {
            int p = TexelPartition(b, x, y);
            const unsigned char *w = weights[y * bw + x];
            uint16_t *t = out + ((size_t)y * stride + x) * 4;
            for (int c = 0; c < 4; c++) {
                int wc = c == b.ccs ? w[1] : w[0];
                int v = ((64 - wc) * b.ep[p][0][c] + wc * b.ep[p][1][c]) >> 6;
                // Interpolation happens on the 16-bit values, for HDR still in logarithmic form,
                // and conversion to half float follows it.
                t[c] = ASTC_GenHalffloat(b.hdrmask[p] >> c & 1, v);
            }
        }
}

}  // namespace

void Image_Decode_ASTC_LDR_U8_Block(const unsigned char *block, void *dest, int stride, uploadfmt fmt) {
    unsigned int bb, bw, bh, bd;
    // The footprint comes from the format; the block data does not contain it.
    Image_BlockSizeForEncoding(fmt, &bb, &bw, &bh, &bd);
    ASTC_Decode_LDR8(block, dest, stride, (int)bw, (int)bh, (int)bd);
}

void Image_Decode_ASTC_HDR_HF_Block(const unsigned char *block, void *dest, int stride, uploadfmt fmt) {
    unsigned int bb, bw, bh, bd;
    Image_BlockSizeForEncoding(fmt, &bb, &bw, &bh, &bd);
    ASTC_Decode_HDR(block, dest, stride, (int)bw, (int)bh, (int)bd);
}

int ASTC_BlocksAreHDR(const unsigned char *data, size_t bytes, int blockwidth, int blockheight, int blockdepth) {
    // Reused for the whole scan, which works because ReadBlock sets the status anew for each
    // block.
    astcblock b = {};
    b.bw = blockwidth, b.bh = blockheight, b.bd = blockdepth;
    // Counts whole 16-byte blocks; a shorter remainder at the end is not read.
    for (size_t i = 0; i + 16 <= bytes; i += 16) {
        uint64_t words[2];
        memcpy(words, data + i, 16);
        ReadBlock(words, b);
        if (b.status == ASTC_VOID_HDR) return 1;
        if (b.status == ASTC_VOID_LDR) return 0;
        // Blocks that cannot be decoded say nothing about the image, so the scan passes over them.
        if (b.status != ASTC_OK) continue;
        for (int p = 0; p < b.partitions; p++) {
            int m = b.cem[p];
            // The modes for which UnpackEndpoints returns a nonzero mask; the two lists have to
            // agree.
            if (m == 2 || m == 3 || m == 7 || m == 11 || m == 14 || m == 15) return 1;
        }
    }
    return 0;
}
