// PSD and GIMP XCF documents built byte by byte from their layouts: the
// PSD composite in its channel counts, depths and compressions; XCF layers
// in every precision, offsets, masks, visibility and blend modes, 32- and
// 64-bit offsets, plain and run-length tiles; and the refusals. GIMP-made
// documents are compared with GIMP's and ImageMagick's flattened decodes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "image.h"
#include "imagetools.h"
#include "testutil.h"

#ifndef IMAGE_FIXTURE_DIR
#define IMAGE_FIXTURE_DIR "tests/fixtures/image"
#endif

namespace {

using namespace imagetest;

class LayeredTest : public testing::Test {
protected:
    void SetUp() override { imagetest::SetupPaletteQuietly(); }
};

// ---- PSD

std::string PSD(unsigned channels, uint32_t rows, uint32_t columns, unsigned depth, unsigned compression,
                const std::string &data, unsigned version = 1, unsigned mode = 3) {
    return "8BPS" + BE16(version) + std::string(6, '\0') + BE16(channels) + BE32(rows) + BE32(columns) + BE16(depth) +
           BE16(mode) + BE32(0) + BE32(4) + "8BIM" + BE32(0) + BE16(compression) + data;
}

TEST_F(LayeredTest, PSDCompositeImage) {
    // 3 channels of 8 bits: the fourth byte is 255.
    Raw rgb = ReadRaw(PSD(3, 1, 2, 8, 0, B({1, 2, 3, 4, 5, 6})));
    ASSERT_TRUE(rgb.ok);
    EXPECT_EQ(rgb.fmt, UPF_RGBX8);
    EXPECT_EQ(rgb.pixels, B({1, 3, 5, 255, 2, 4, 6, 255}));
    // 5 channels: only the first four are used.
    Raw five = ReadRaw(PSD(5, 1, 1, 8, 0, B({1, 2, 3, 4, 5})));
    EXPECT_EQ(five.fmt, UPF_RGBA8);
    EXPECT_EQ(five.pixels, B({1, 2, 3, 4}));
    // 3 columns and 2 rows make a 3 × 2 image.
    Raw shape = ReadRaw(PSD(1, 2, 3, 8, 0, B({1, 2, 3, 4, 5, 6})));
    EXPECT_EQ(shape.width, 3);
    EXPECT_EQ(shape.height, 2);
    EXPECT_EQ(shape.pixels, B({1, 0, 0, 255, 2, 0, 0, 255, 3, 0, 0, 255, 4, 0, 0, 255, 5, 0, 0, 255, 6, 0, 0, 255}));
    // 16 bits raw: RGBA16, a missing alpha is 65535.
    Raw wide = ReadRaw(PSD(3, 1, 1, 16, 0, BE16(0x1234) + BE16(0x5678) + BE16(0x9abc)));
    EXPECT_EQ(wide.fmt, UPF_RGBA16);
    EXPECT_EQ(Samples16(wide.pixels), (std::vector<uint16_t>{0x1234, 0x5678, 0x9abc, 0xffff}));
    // PackBits rows, after the table of row sizes; 128 is a no-op.
    std::string table = BE16(3) + BE16(2) + BE16(2);
    std::string packed = B({0xfe, 9}) + B({0x80}) + B({0x01, 7, 8, 0x00, 6}) + B({0xfe, 5});
    Raw rle = ReadRaw(PSD(3, 1, 3, 8, 1, table + packed));
    ASSERT_TRUE(rle.ok);
    EXPECT_EQ(rle.pixels, B({9, 7, 5, 255, 9, 8, 5, 255, 9, 6, 5, 255}));
    // A packet past the row's end is cut there.
    Raw over = ReadRaw(PSD(1, 2, 2, 8, 1, BE16(2) + BE16(2) + B({0xf0, 3}) + B({0x01, 4, 5})));
    EXPECT_EQ(over.pixels, B({3, 0, 0, 255, 3, 0, 0, 255, 4, 0, 0, 255, 5, 0, 0, 255}));
    // Data that ends early reads as zeros.
    Raw cut = ReadRaw(PSD(3, 1, 2, 8, 0, B({1, 2})));
    ASSERT_TRUE(cut.ok);
    EXPECT_EQ(cut.pixels, B({1, 0, 0, 255, 2, 0, 0, 255}));
    // A section length past the end is not skipped.
    std::string overlong = "8BPS" + BE16(1) + std::string(6, '\0') + BE16(1) + BE32(1) + BE32(1) + BE16(8) +
                           BE16(3) + BE32(0x7fffffff) + BE32(0) + BE32(0) + BE16(0) + B({42});
    EXPECT_TRUE(ReadRaw(overlong).ok);
}

TEST_F(LayeredTest, PSDRefusals) {
    struct Case {
        const char *what;
        std::string file, out;
    } cases[] = {
        {"version 2", PSD(3, 1, 1, 8, 0, "abc", 2), "d.psd unsupported .psd version\n"},
        {"too large", PSD(3, 16385, 1, 8, 0, "abc"), "d.psd too large dimensions (16385 * 1)\n"},
        {"no rows", PSD(3, 0, 1, 8, 0, "abc"), "d.psd too large dimensions (0 * 1)\n"},
        {"no channels", PSD(0, 1, 1, 8, 0, "abc"), "d.psd has no colour channels\n"},
        {"greyscale mode", PSD(1, 1, 1, 8, 0, "abc", 1, 1), "d.psd not 8 or 16bpp RGB .psd image\n"},
        {"32 bits", PSD(3, 1, 1, 32, 0, "abc"), "d.psd not 8 or 16bpp RGB .psd image\n"},
        {"16-bit run-length", PSD(3, 1, 1, 16, 1, "abc"), "d.psd unsupported compression type (1)\n"},
        {"zip compression", PSD(3, 1, 1, 8, 2, "abc"), "d.psd unsupported compression type (2)\n"},
    };
    for (const Case &c : cases) {
        Raw r = ReadRaw(c.file, 0, "d.psd");
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
    }
    // A 16384 × 16384 16-bit document would take 2 GiB: more than a raw image may.
    EXPECT_FALSE(ReadRaw(PSD(3, 16384, 16384, 16, 0, "")).ok);
}

// ---- XCF

struct XCFLayer {
    uint32_t width = 1, height = 1, bpp = 4;
    std::string pixels;  // width × height × bpp bytes as stored
    uint32_t opacity = 255, mode = 0;
    bool visible = true, floating = false;
    int32_t x = 0, y = 0;
    std::string mask;  // 1 byte a pixel, applied when set
    uint32_t hierarchywidth = 0;  // when set, the hierarchy claims this width
};

struct XCFSpec {
    unsigned version = 0;
    uint32_t width = 1, height = 1, basetype = 0, precision = 150;
    unsigned compression = 0;
    std::vector<XCFLayer> layers;  // top layer first
    std::string extraproperties;
};

class XCFWriter {
public:
    explicit XCFWriter(const XCFSpec &spec) : spec_(spec) {}
    std::string Build() {
        char head[32];  // the magic is its first 14 bytes
        if (spec_.version)
            snprintf(head, sizeof(head), "gimp xcf v%03u", spec_.version);
        else
            snprintf(head, sizeof(head), "gimp xcf file");
        s_.assign(head, 14);
        s_ += BE32(spec_.width) + BE32(spec_.height) + BE32(spec_.basetype);
        if (spec_.version >= 4) s_ += BE32(spec_.precision);
        s_ += spec_.extraproperties;
        s_ += BE32(17) + BE32(1) + B({(int)spec_.compression}) + BE32(0) + BE32(0);
        size_t list = s_.size();
        for (size_t i = 0; i <= spec_.layers.size(); i++) s_ += Offset(0);
        s_ += Offset(0);  // no channels
        for (size_t i = 0; i < spec_.layers.size(); i++) Patch(list + i * OffsetSize(), Layer(spec_.layers[i]));
        return s_;
    }

private:
    size_t OffsetSize() const { return spec_.version >= 11 ? 8 : 4; }
    std::string Offset(uint64_t v) const { return spec_.version >= 11 ? BE64(v) : BE32((uint32_t)v); }
    void Patch(size_t at, uint64_t v) { s_.replace(at, OffsetSize(), Offset(v)); }
    std::string Prop(uint32_t type, const std::string &data) { return BE32(type) + BE32((uint32_t)data.size()) + data; }

    // Writes a hierarchy of one level; returns its offset.
    uint64_t Hierarchy(uint32_t w, uint32_t h, uint32_t bpp, const std::string &pixels, uint32_t claimedwidth) {
        uint64_t at = s_.size();
        s_ += BE32(claimedwidth ? claimedwidth : w) + BE32(h) + BE32(bpp);
        size_t levelslot = s_.size();
        s_ += Offset(0) + Offset(0);
        Patch(levelslot, s_.size());
        s_ += BE32(w) + BE32(h);
        uint32_t across = (w + 63) / 64, down = (h + 63) / 64;
        size_t tiles = s_.size();
        for (uint32_t i = 0; i <= across * down; i++) s_ += Offset(0);
        for (uint32_t ty = 0; ty < down; ty++) {
            for (uint32_t tx = 0; tx < across; tx++) {
                Patch(tiles + (ty * across + tx) * OffsetSize(), s_.size());
                uint32_t tw = std::min<uint32_t>(64, w - tx * 64), th = std::min<uint32_t>(64, h - ty * 64);
                std::string tile;
                for (uint32_t y = 0; y < th; y++)
                    tile += pixels.substr(((size_t)(ty * 64 + y) * w + tx * 64) * bpp, (size_t)tw * bpp);
                s_ += spec_.compression ? RLE(tile, bpp) : tile;
            }
        }
        return at;
    }

    // Run-length planes: literal runs of at most 127 bytes.
    static std::string RLE(const std::string &tile, uint32_t bpp) {
        std::string out;
        size_t count = tile.size() / bpp;
        for (uint32_t plane = 0; plane < bpp; plane++) {
            for (size_t i = 0; i < count;) {
                size_t n = std::min<size_t>(127, count - i);
                out += (char)(256 - n);
                for (size_t k = 0; k < n; k++) out += tile[(i + k) * bpp + plane];
                i += n;
            }
        }
        return out;
    }

    uint64_t Layer(const XCFLayer &l) {
        std::string body = BE32(l.width) + BE32(l.height) + BE32(1) + BE32(6) + std::string("layer", 6);
        body += Prop(6, BE32(l.opacity)) + Prop(7, BE32(l.mode)) + Prop(8, BE32(l.visible)) +
                Prop(15, BE32((uint32_t)l.x) + BE32((uint32_t)l.y)) + Prop(2, "");
        if (!l.mask.empty()) body += Prop(11, BE32(1));
        if (l.floating) body += Prop(5, BE32(0));
        body += Prop(9, BE32(0)) + Prop(1234, "ignored") + BE32(0) + BE32(0);
        uint64_t at = s_.size();
        s_ += body;
        size_t slots = s_.size();
        s_ += Offset(0) + Offset(0);
        Patch(slots, Hierarchy(l.width, l.height, l.bpp, l.pixels, l.hierarchywidth));
        if (!l.mask.empty()) {
            uint64_t maskat = s_.size();
            s_ += BE32(l.width) + BE32(l.height) + BE32(5) + std::string("mask", 5) + Prop(3, "") + Prop(14, "abcd") +
                  BE32(0) + BE32(0);
            size_t hslot = s_.size();
            s_ += Offset(0);
            Patch(hslot, Hierarchy(l.width, l.height, 1, l.mask, 0));
            Patch(slots + OffsetSize(), maskat);
        }
        return at;
    }

    const XCFSpec &spec_;
    std::string s_;
};

std::string BuildXCF(const XCFSpec &spec) { return XCFWriter(spec).Build(); }

XCFLayer Solid(uint32_t w, uint32_t h, std::string rgba) {
    XCFLayer l;
    l.width = w, l.height = h, l.bpp = (uint32_t)rgba.size();
    for (uint32_t i = 0; i < w * h; i++) l.pixels += rgba;
    return l;
}

TEST_F(LayeredTest, XCFSingleLayerInEveryContainerForm) {
    XCFLayer layer;
    layer.width = 2, layer.height = 2, layer.bpp = 3;
    layer.pixels = B({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    const std::string expected = B({1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255});
    for (unsigned version : {0u, 3u, 8u, 11u}) {
        for (unsigned compression : {0u, 1u}) {
            XCFSpec spec;
            spec.version = version, spec.width = 2, spec.height = 2, spec.compression = compression;
            spec.layers = {layer};
            Raw r = ReadRaw(BuildXCF(spec));
            ASSERT_TRUE(r.ok) << version << " " << compression << " " << r.out;
            EXPECT_EQ(r.fmt, UPF_RGBA8);
            EXPECT_EQ(r.pixels, expected) << version << " " << compression;
        }
    }
    // A layer of more than one tile, run-length encoded.
    XCFLayer big = Solid(70, 66, B({9, 8, 7, 255}));
    big.pixels[(65 * 70 + 69) * 4] = 1;
    XCFSpec spec;
    spec.version = 11, spec.width = 70, spec.height = 66, spec.compression = 1;
    spec.layers = {big};
    Raw r = ReadRaw(BuildXCF(spec));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.pixels.substr(0, 4), B({9, 8, 7, 255}));
    EXPECT_EQ(r.pixels.substr(((size_t)65 * 70 + 69) * 4, 4), B({1, 8, 7, 255}));
}

TEST_F(LayeredTest, XCFCompositing) {
    auto read = [](XCFSpec spec) { return ReadRaw(BuildXCF(spec), 0, "d.xcf"); };
    XCFSpec spec;
    spec.width = 1, spec.height = 1;
    // Two normal layers of alpha 128: alpha 1 - (1 - 128/255)^2.
    spec.layers = {Solid(1, 1, B({200, 0, 0, 128})), Solid(1, 1, B({0, 0, 200, 128}))};
    Raw two = read(spec);
    ASSERT_TRUE(two.ok);
    double a = 128.0 / 255, alpha = 1 - (1 - a) * (1 - a);
    EXPECT_EQ((unsigned char)two.pixels[3], (unsigned char)(alpha * 255));
    EXPECT_NEAR((unsigned char)two.pixels[0], 200 * a / alpha, 1.0);  // the upper layer's share
    EXPECT_NEAR((unsigned char)two.pixels[2], 200 * (1 - a / alpha), 1.0);

    // A hidden layer changes nothing; a floating selection neither.
    XCFLayer hidden = Solid(1, 1, B({1, 1, 1, 255}));
    hidden.visible = false;
    XCFLayer floating = Solid(1, 1, B({2, 2, 2, 255}));
    floating.floating = true;
    spec.layers = {hidden, floating, Solid(1, 1, B({50, 60, 70, 255}))};
    EXPECT_EQ(read(spec).pixels, B({50, 60, 70, 255}));
    // Opacity scales alpha; the legacy normal mode (28) composites the same.
    XCFLayer half = Solid(1, 1, B({0, 0, 0, 255}));
    half.opacity = 51, half.mode = 28;
    spec.layers = {half};
    EXPECT_EQ((unsigned char)read(spec).pixels[3], 51);

    // Offsets: the overlap only; a layer beyond the canvas is skipped.
    spec.width = 2, spec.height = 2;
    XCFLayer moved = Solid(2, 2, B({9, 9, 9, 255}));
    moved.x = 1, moved.y = -1;
    XCFLayer away = Solid(1, 1, B({5, 5, 5, 255}));
    away.x = 2;
    spec.layers = {away, moved};
    Raw placed = read(spec);
    ASSERT_TRUE(placed.ok);
    EXPECT_EQ(placed.pixels, B({0, 0, 0, 0, 9, 9, 9, 255, 0, 0, 0, 0, 0, 0, 0, 0}));

    // An applied mask multiplies alpha.
    XCFLayer masked = Solid(2, 1, B({7, 7, 7, 255}));
    masked.mask = B({0, 255});
    spec.width = 2, spec.height = 1;
    spec.layers = {masked};
    EXPECT_EQ(read(spec).pixels, B({0, 0, 0, 0, 7, 7, 7, 255}));

    // Grey layers, with and without alpha; other pixel widths count as opaque white.
    XCFLayer grey = Solid(1, 1, B({90}));
    spec.width = 1;
    spec.layers = {grey};
    EXPECT_EQ(read(spec).pixels, B({90, 90, 90, 255}));
    spec.layers = {Solid(1, 1, B({90, 255}))};
    EXPECT_EQ(read(spec).pixels, B({90, 90, 90, 255}));
    spec.layers = {Solid(1, 1, B({1, 2, 3, 4, 5}))};
    EXPECT_EQ(read(spec).pixels, B({255, 255, 255, 255}));
}

TEST_F(LayeredTest, XCFPrecisions) {
    XCFSpec spec;
    spec.version = 7;
    XCFLayer layer;
    layer.bpp = 8;
    layer.pixels = BE16(0x1234) + BE16(0) + BE16(65535) + BE16(65535);
    spec.precision = 200;
    spec.layers = {layer};
    Raw u16 = ReadRaw(BuildXCF(spec));
    ASSERT_TRUE(u16.ok);
    EXPECT_EQ(u16.fmt, UPF_RGBA16);
    std::vector<uint16_t> s = Samples16(u16.pixels);
    EXPECT_NEAR(s[0], 0x1234, 1);
    EXPECT_EQ(s[2], 65535);
    EXPECT_EQ(s[3], 65535);

    layer.pixels = BE16(0x3c00) + BE16(0x3800) + BE16(0) + BE16(0x3c00);  // 1, 0.5, 0, 1
    spec.precision = 550;
    spec.layers = {layer};
    Raw half = ReadRaw(BuildXCF(spec));
    ASSERT_TRUE(half.ok);
    EXPECT_EQ(half.fmt, UPF_RGBA16_SF);
    EXPECT_EQ(Samples16(half.pixels), (std::vector<uint16_t>{0x3c00, 0x3800, 0, 0x3c00}));

    layer.bpp = 16;
    layer.pixels = BE32(0x40000000) + BE32(0x3f000000) + BE32(0) + BE32(0x3f800000);  // 2, 0.5, 0, 1
    spec.precision = 600;
    spec.layers = {layer};
    Raw f = ReadRaw(BuildXCF(spec));
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.fmt, UPF_RGBA32_SF);
    EXPECT_EQ(Floats(f.pixels), (std::vector<float>{2, 0.5f, 0, 1}));

    // Versions 4 to 6 read the word but stay 8-bit.
    spec.version = 5, spec.precision = 600;
    spec.layers = {Solid(1, 1, B({1, 2, 3, 4}))};
    EXPECT_EQ(ReadRaw(BuildXCF(spec)).fmt, UPF_RGBA8);
}

TEST_F(LayeredTest, XCFRefusals) {
    XCFSpec spec;
    spec.layers = {Solid(1, 1, B({1, 2, 3, 255}))};
    XCFSpec paletted = spec;
    paletted.basetype = 2;
    XCFSpec precision = spec;
    precision.version = 7, precision.precision = 300;
    XCFSpec multiply = spec;
    multiply.layers[0].mode = 3;
    XCFSpec mismatch = spec;
    mismatch.layers[0].hierarchywidth = 5;
    XCFSpec zlib = spec;
    zlib.compression = 2;
    XCFSpec property = spec;
    property.extraproperties = BE32(99) + BE32(2) + "xy" + BE32(19) + BE32(8) + std::string(8, '\0');
    struct Case {
        const char *what;
        std::string file, out;
        bool ok;
    } cases[] = {
        {"paletted", BuildXCF(paletted), "d.xcf: xcf paletted mode is not supported\n", false},
        {"32-bit integer precision", BuildXCF(precision), "d.xcf: xcf colour precision is not supported\n", false},
        {"multiply mode", BuildXCF(multiply), "xcf: blend mode 3 is not supported\n", false},
        {"hierarchy of another size", BuildXCF(mismatch), "", false},
        // Tiles of an unknown compression leave the layer out.
        {"zlib tiles", BuildXCF(zlib), "", true},
        {"an unknown image property", BuildXCF(property), "Unknown image property 99\n", true},
        {"no terminating zero", BuildXCF(spec).replace(13, 1, "x"), "", false},
    };
    for (const Case &c : cases) {
        Raw r = ReadRaw(c.file, 0, "d.xcf");
        EXPECT_EQ(r.ok, c.ok) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
    }
    // Truncated at every length: whatever is read lies in the canvas.
    XCFSpec rle = spec;
    rle.version = 11, rle.compression = 1, rle.width = 3, rle.height = 2;
    rle.layers = {Solid(3, 2, B({1, 2, 3, 4})), Solid(3, 2, B({5, 6, 7, 8}))};
    rle.layers[0].mask = std::string(6, '\x80');
    std::string file = BuildXCF(rle);
    for (size_t length = 0; length < file.size(); length++) {
        Raw r = ReadRaw(file.substr(0, length));
        if (r.ok) {
            EXPECT_EQ(r.pixels.size(), 24u) << length;
        }
    }
    // A run of length 0 leaves the layer without pixels.
    std::string zero = BuildXCF(rle);
    size_t tile = zero.rfind(std::string(1, (char)(256 - 6)) + "\x05\x05\x05\x05\x05\x05");
    ASSERT_NE(tile, std::string::npos);
    zero[tile] = (char)0x80, zero[tile + 1] = 0, zero[tile + 2] = 0;
    Raw r = ReadRaw(zero);
    ASSERT_TRUE(r.ok);
}

// ---- GIMP-made documents

// GIMP 2.10 saves version 11 (64-bit offsets), which ImageMagick 6 does not
// read, so GIMP's own export is the reference.
struct GimpFixture {
    const char *name;
    bool single;  // one opaque layer: the export must agree exactly
};

TEST_F(LayeredTest, GimpDocumentsMatchTheirFlattenedExports) {
    REQUIRE_TOOL(convert, MagickConvert(), "ImageMagick");  // decodes GIMP's exports
    const GimpFixture fixtures[] = {
        {"gimp-rgb", true}, {"gimp-layers", false}, {"gimp-offset-hidden", false}, {"gimp-grey", true}};
    for (const GimpFixture &f : fixtures) {
        SCOPED_TRACE(f.name);
        std::string path = std::string(IMAGE_FIXTURE_DIR) + "/" + f.name;
        Raw r = ReadRaw(ketltest::ReadFile(path + ".xcf"), 0, "gimp.xcf");
        ASSERT_TRUE(r.ok) << r.out;
        EXPECT_EQ(r.fmt, UPF_RGBA8);
        EXPECT_EQ(r.out, "");
        std::string gimp = MagickRGBA(path + ".png");
        ASSERT_EQ(r.pixels.size(), gimp.size());
        // Alpha exactly; colour where the result is opaque, within the
        // rounding of GIMP's blend (it rounds where the reader truncates).
        for (size_t i = 0; i < gimp.size(); i += 4) {
            ASSERT_EQ(r.pixels[i + 3], gimp[i + 3]) << i;
            if ((unsigned char)gimp[i + 3] != 255) continue;
            for (size_t c = 0; c < 3; c++)
                ASSERT_NEAR((unsigned char)r.pixels[i + c], (unsigned char)gimp[i + c], 1) << i + c;
        }
        if (f.single) {
            EXPECT_EQ(r.pixels, gimp);
        }
    }
}

}  // namespace
