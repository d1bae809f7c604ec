// Helpers of the image library tests: loading bytes through the front end,
// reading levels back, and running the independent tools (ImageMagick, PIL,
// nvcompress, astcenc) that make and decode fixtures at test time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "imageint.h"
#include "testutil.h"

namespace imagetest {

struct ImageFree {
    void operator()(loadedimage *image) const { Image_FreeImage(image); }
};
using ImagePtr = std::unique_ptr<loadedimage, ImageFree>;

// The image tests run twice: with the system's libraries, and with the
// loader pointed at an empty folder for everything opened at run time
// (ctest loads the audit module emptylibdir for that run, see
// CMakeLists.txt). True in the second run: libpng, libjpeg and OpenEXR must
// then stay unbound.
bool LibrariesWithheld();

// The program's palette and capabilities set up afresh (PixKit_SetupPalette),
// what that prints kept out of the test's output: every test starts so.
void SetupPaletteQuietly();

// The result of a load and what the library printed meanwhile.
struct Loaded {
    ImagePtr image;
    std::string out;
};

// Loads a copy of the bytes (an exact-size buffer the front end takes over).
Loaded LoadBytes(const std::string &bytes, unsigned int flags = IMGF_NOMIPMAP, const char *filename = "test.img");
// What one container reader (Image_ReadDDSFile, ...) makes of a copy of the
// bytes, before any conversion, and what it printed.
using ContainerReader = loadedimage *(*)(unsigned int, const char *, unsigned char *, size_t);
Loaded ReadDirect(ContainerReader reader, const std::string &bytes, const char *filename = "direct.img");
// The bytes of one level.
std::string LevelBytes(const loadedimage *image, unsigned int level);
// A record around copies of the given levels, each owning its buffer.
ImagePtr MakeImage(uploadfmt fmt, unsigned int width, unsigned int height, const std::vector<std::string> &levels,
                   unsigned int depth = 1);

// What ReadRawImageFile made of a copy of the bytes (an exact-size buffer):
// the pixels (width × height texels of the format), and what it printed
// (out) and what the bound libraries printed (err).
struct Raw {
    bool ok = false;
    std::string pixels;
    int width = 0, height = 0;
    uploadfmt fmt = UPF_INVALID;
    std::string out, err;
};
Raw ReadRaw(const std::string &bytes, qboolean forcergba = 0, const char *filename = "raw.img");
// The texels of the 8-bit kinds the raw readers deliver as R, G, B, A bytes
// (grey spread to three channels, palette indexes through the current
// palette); "" for other formats.
std::string ToRGBA8(const std::string &pixels, uploadfmt fmt);
// Little-endian 16-bit and 32-bit float samples of a pixel buffer.
std::vector<uint16_t> Samples16(const std::string &pixels);
std::vector<float> Floats(const std::string &pixels);

using ketltest::FindTool;
// ImageMagick proper (not the machine's stand-in under /usr/local/bin).
std::string MagickConvert();
// Debian's Python with PIL, or "".
std::string PythonWithPIL();
// Runs a tool in cwd; true when it exits with status 0.
bool RunTool(const std::vector<std::string> &argv, const std::string &cwd);
// ImageMagick's decode of a file as 8-bit RGBA rows, top row first ("" on failure).
std::string MagickRGBA(const std::string &path);
// ImageMagick's decode as 16-bit RGBA samples (host order) or as 32-bit float
// RGBA (the file's values: no colour-space conversion).
std::vector<uint16_t> MagickRGBA16(const std::string &path);
std::vector<float> MagickRGBAFloat(const std::string &path);
// PIL's decode of a file converted to the mode ("RGBA", "L", ...), rows top row first.
std::string PILDecode(const std::string &path, const std::string &mode = "RGBA");
// Runs a Python program with PIL in cwd; true when it succeeds.
bool RunPIL(const std::string &program, const std::string &cwd);

}  // namespace imagetest

#define REQUIRE_TOOL(var, found, what)                          \
    std::string var = found;                                    \
    if (var.empty()) GTEST_SKIP() << what << " is not installed (scripts/deps.sh installs it)"
