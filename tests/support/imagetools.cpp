// Helpers of the image library tests (see imagetools.h).
#include "imagetools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "testutil.h"

namespace imagetest {

namespace {
// The loader audit of the withheld run applies to this process only: the
// tools the tests run open their own plugins as usual.
const bool withheld = [] {
    const char *audit = getenv("LD_AUDIT");
    bool set = audit && strstr(audit, "emptylibdir");
    // The audit module is already loaded into this process, so dropping the variable only changes
    // the environment that later child processes inherit. The answer has to be taken before this,
    // since afterwards nothing shows which run this is.
    unsetenv("LD_AUDIT");
    return set;
}();
}  // namespace

// The flag is set during static initialization, so an initializer in another source file could
// read it too early and get false.
bool LibrariesWithheld() { return withheld; }

// Googletest allows one stdout capture at a time, so this must not be called while a test is
// capturing.
void SetupPaletteQuietly() {
    testing::internal::CaptureStdout();
    PixKit_SetupPalette();
    testing::internal::GetCapturedStdout();
}

Loaded LoadBytes(const std::string &bytes, unsigned int flags, const char *filename) {
    // malloc of the exact size, so that a read past the end is caught;
    // the library releases it with BZ_Free.
    unsigned char *file = (unsigned char *)malloc(bytes.size() ? bytes.size() : 1);
    // For empty input the buffer has one byte, but the size handed on is still 0.
    memcpy(file, bytes.data(), bytes.size());
    fflush(stdout);
    testing::internal::CaptureStdout();
    loadedimage *image = Image_LoadMipsFromMemory(flags, "image", filename, file, bytes.size());
    Loaded result;
    result.out = testing::internal::GetCapturedStdout();
    result.image.reset(image);
    return result;
}

Loaded ReadDirect(ContainerReader reader, const std::string &bytes, const char *filename) {
    unsigned char *copy = (unsigned char *)malloc(bytes.size() ? bytes.size() : 1);
    memcpy(copy, bytes.data(), bytes.size());
    testing::internal::CaptureStdout();
    loadedimage *image = reader(IMGF_NOMIPMAP, filename, copy, bytes.size());
    Loaded result;
    result.out = testing::internal::GetCapturedStdout();
    // A reader that returns null leaves the copy to be freed here. After a success it is left
    // alone, because it then goes with the image.
    if (!image) free(copy);
    result.image.reset(image);
    return result;
}

// The level is not checked against mipcount, so the caller must pass one that exists. A level
// without data gives an empty string.
std::string LevelBytes(const loadedimage *image, unsigned int level) {
    const loadedmip &m = image->mip[level];
    if (!m.data) return "";
    return std::string((const char *)m.data, m.datasize);
}

// The sizes given are those of level 0, and each further level halves them, rounding down but not
// below 1: 5 x 3 is followed by 2 x 1, then 1 x 1. Depth stays the same for all levels, and the
// byte strings are not checked against these sizes.
ImagePtr MakeImage(uploadfmt fmt, unsigned int width, unsigned int height, const std::vector<std::string> &levels,
                   unsigned int depth) {
    loadedimage *image = (loadedimage *)Z_Malloc(sizeof(loadedimage));
    image->encoding = fmt;
    image->mipcount = (unsigned)levels.size();
    for (size_t i = 0; i < levels.size(); i++) {
        loadedmip &m = image->mip[i];
        m.data = BZ_Malloc(levels[i].size());
        memcpy(m.data, levels[i].data(), levels[i].size());
        m.datasize = (unsigned)levels[i].size();
        m.width = width, m.height = height, m.depth = depth;
        // Marks the buffer as the level's own, so that freeing the image releases it too.
        m.needfree = 1;
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
    }
    return ImagePtr(image);
}

Raw ReadRaw(const std::string &bytes, qboolean forcergba, const char *filename) {
    unsigned char *copy = (unsigned char *)malloc(bytes.size() ? bytes.size() : 1);
    memcpy(copy, bytes.data(), bytes.size());
    Raw r;
    fflush(stdout);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    void *pixels = ReadRawImageFile(copy, bytes.size(), &r.width, &r.height, &r.fmt, forcergba, filename);
    r.err = testing::internal::GetCapturedStderr();
    r.out = testing::internal::GetCapturedStdout();
    // Here the copy stays the caller's whether or not the read succeeded; only the returned pixels
    // are released separately.
    free(copy);
    if (pixels) {
        unsigned int bb, bw, bh, bd;
        Image_BlockSizeForEncoding(r.fmt, &bb, &bw, &bh, &bd);
        r.ok = true;
        // Counts one block per texel, so it holds for formats with 1 x 1 blocks: 4 x 2 texels of 4
        // bytes give 32 bytes.
        r.pixels.assign((const char *)pixels, (size_t)r.width * (size_t)r.height * bb);
        BZ_Free(pixels);
    } else {
        // Keeps a format stored before the reader gave up from looking like a result.
        r.fmt = UPF_INVALID;
    }
    return r;
}

std::string ToRGBA8(const std::string &pixels, uploadfmt fmt) {
    std::string out;
    auto put = [&out](int r, int g, int b, int a) { out += {(char)r, (char)g, (char)b, (char)a}; };
    const unsigned char *p = (const unsigned char *)pixels.data();
    size_t n = pixels.size();
    switch (fmt) {
    case UPF_RGBA8: case UPF_RGBX8: case UPF_LLLX8: case UPF_LLLA8:
        // Already four bytes per texel, so the fourth byte is passed through even where the format
        // gives it no meaning.
        return pixels;
    case UPF_RGB8:
        // An incomplete last texel is dropped: 7 bytes give two texels.
        for (size_t i = 0; i + 2 < n; i += 3) put(p[i], p[i + 1], p[i + 2], 255);
        return out;
    case UPF_L8: case UPF_R8:
        for (size_t i = 0; i < n; i++) put(p[i], p[i], p[i], 255);
        return out;
    case UPF_L8A8:
        for (size_t i = 0; i + 1 < n; i += 2) put(p[i], p[i], p[i], p[i + 1]);
        return out;
    case UPF_P8: case UPF_TRANS8_255: case UPF_SOLID8:
        for (size_t i = 0; i < n; i++) {
            const unsigned char *c = host_basepal + p[i] * 3;
            // Index 255 is transparent only in this format; the other two look it up as an
            // ordinary opaque colour.
            if (fmt == UPF_TRANS8_255 && p[i] == 255)
                put(0, 0, 0, 0);
            else
                put(c[0], c[1], c[2], 255);
        }
        return out;
    default:
        return "";
    }
}

std::vector<uint16_t> Samples16(const std::string &pixels) {
    // Rounds down, so 7 bytes give 3 samples. The copy keeps the host's byte order.
    std::vector<uint16_t> v(pixels.size() / 2);
    memcpy(v.data(), pixels.data(), v.size() * 2);
    return v;
}

std::vector<float> Floats(const std::string &pixels) {
    std::vector<float> v(pixels.size() / 4);
    memcpy(v.data(), pixels.data(), v.size() * 4);
    return v;
}

std::string MagickConvert() { return FindTool("/usr/bin/convert"); }

std::string PythonWithPIL() {
    std::string python = FindTool("/usr/bin/python3");
    if (python.empty()) return "";
    // Finding the interpreter is not enough, so a trial import decides. It runs anew on every
    // call.
    ketltest::RunResult r = ketltest::Run({python, "-c", "import PIL.Image"}, "/");
    return r.status == 0 ? python : "";
}

bool RunTool(const std::vector<std::string> &argv, const std::string &cwd) {
    return ketltest::Run(argv, cwd).status == 0;
}

std::string MagickRGBA(const std::string &path) {
    std::string convert = MagickConvert();
    if (convert.empty()) return "";
    // The raw pixels go to the tool's standard output, which becomes the result. The tool runs in
    // the root folder, so the path should be absolute.
    ketltest::RunResult r = ketltest::Run({convert, path, "-depth", "8", "rgba:-"}, "/");
    return r.status == 0 ? r.out : "";
}

std::vector<uint16_t> MagickRGBA16(const std::string &path) {
    std::string convert = MagickConvert();
    if (convert.empty()) return {};
    ketltest::RunResult r = ketltest::Run({convert, path, "-depth", "16", "-endian", "LSB", "rgba:-"}, "/");
    return r.status == 0 ? Samples16(r.out) : std::vector<uint16_t>();
}

std::vector<float> MagickRGBAFloat(const std::string &path) {
    std::string convert = MagickConvert();
    if (convert.empty()) return {};
    // Setting the colorspace relabels the pixels without converting them, which keeps the file's
    // own values.
    ketltest::RunResult r = ketltest::Run(
        {convert, path, "-set", "colorspace", "sRGB", "-depth", "32", "-define", "quantum:format=floating-point",
         "-endian", "LSB", "rgba:-"},
        "/");
    return r.status == 0 ? Floats(r.out) : std::vector<float>();
}

std::string PILDecode(const std::string &path, const std::string &mode) {
    std::string python = PythonWithPIL();
    if (python.empty()) return "";
    ketltest::RunResult r = ketltest::Run(
        {python, "-c",
         "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
         "sys.stdout.buffer.write(im.convert(sys.argv[2]).tobytes())\n",
         path, mode},
        "/");
    return r.status == 0 ? r.out : "";
}

bool RunPIL(const std::string &program, const std::string &cwd) {
    std::string python = PythonWithPIL();
    return !python.empty() && RunTool({python, "-c", "from PIL import Image\n" + program}, cwd);
}

}  // namespace imagetest
