// Decoders of the uncompressed kinds that the block-decode drivers expand to
// RGBA8: each "block" is one texel.
#include "imageint.h"

void Image_Decode_RGB8_Block(const unsigned char *block, void *dest, int /*stride*/, uploadfmt /*fmt*/) {
    unsigned char *out = (unsigned char *)dest;
    out[0] = block[0], out[1] = block[1], out[2] = block[2], out[3] = 255;
}

void Image_Decode_L8A8_Block(const unsigned char *block, void *dest, int /*stride*/, uploadfmt /*fmt*/) {
    unsigned char *out = (unsigned char *)dest;
    out[0] = out[1] = out[2] = block[0];
    out[3] = block[1];
}

void Image_Decode_L8_Block(const unsigned char *block, void *dest, int /*stride*/, uploadfmt /*fmt*/) {
    unsigned char *out = (unsigned char *)dest;
    out[0] = out[1] = out[2] = block[0];
    out[3] = 255;
}
