// Deflate64 (zip method 9) inflater with the callback interface of zlib's
// contributed infback9: the caller supplies all input through an input
// callback and receives output through an output callback; the window is
// 64 KiB and supplied by the caller.
#pragma once

#include <zlib.h>

typedef unsigned (*in_func9)(void *desc, unsigned char **buf);
typedef int (*out_func9)(void *desc, unsigned char *buf, unsigned len);

// Prepares strm for inflateBack9; window must hold 65536 bytes. Z_OK, or
// Z_VERSION_ERROR / Z_STREAM_ERROR / Z_MEM_ERROR.
int inflateBack9Init_(z_stream *strm, unsigned char *window, const char *version, int stream_size);
#define inflateBack9Init(strm, window) inflateBack9Init_((strm), (window), ZLIB_VERSION, (int)sizeof(z_stream))

// Inflates one whole Deflate64 stream: Z_STREAM_END on success, Z_BUF_ERROR
// when input ran out or the output callback asked to stop, Z_DATA_ERROR on
// a malformed stream (strm->msg says why), Z_MEM_ERROR, Z_STREAM_ERROR.
int inflateBack9(z_stream *strm, in_func9 in, void *in_desc, out_func9 out, void *out_desc);

// Releases what inflateBack9Init_ allocated.
int inflateBack9End(z_stream *strm);
