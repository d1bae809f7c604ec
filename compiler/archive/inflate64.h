// Deflate64 (zip method 9) inflater with the callback interface of zlib's
// contributed infback9: the caller supplies input through an input callback
// and receives output through an output callback; the window is 64 KiB and
// supplied by the caller.
#pragma once

#include <zlib.h>

// Input callback: sets *buf to the next input bytes and returns their count;
// 0 means no more input.
typedef unsigned (*in_func9)(void *desc, unsigned char **buf);
// Output callback: receives len bytes of output; non-zero asks to stop.
typedef int (*out_func9)(void *desc, unsigned char *buf, unsigned len);

// Prepares strm for inflateBack9; window must hold 65536 bytes and stays the
// caller's. strm->zalloc/zfree are used when both are set, else malloc/free.
// Z_OK, or Z_VERSION_ERROR / Z_STREAM_ERROR / Z_MEM_ERROR.
int inflateBack9Init_(z_stream *strm, unsigned char *window, const char *version, int stream_size);
#define inflateBack9Init(strm, window) inflateBack9Init_((strm), (window), ZLIB_VERSION, (int)sizeof(z_stream))

// Inflates one whole Deflate64 stream: Z_STREAM_END on success, Z_BUF_ERROR
// when input ran out or the output callback asked to stop, Z_DATA_ERROR on
// a malformed stream (strm->msg says why for both errors), Z_STREAM_ERROR.
// Input already in strm->next_in/avail_in (when next_in is set) is used
// before the input callback is called. On return next_in/avail_in hold the
// input left unused after the stream (or where it stopped); total_in and
// total_out count the bytes taken and produced. Output reaches the output
// callback each time the window fills and once more at the end.
int inflateBack9(z_stream *strm, in_func9 in, void *in_desc, out_func9 out, void *out_desc);

// Releases what inflateBack9Init_ allocated.
int inflateBack9End(z_stream *strm);
