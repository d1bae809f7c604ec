// Materials to shader text: the text of each material kind, texture slots
// and the images behind them, sampler flags, names, material variants and
// glTF 1 techniques with their shaders.
#include <gtest/gtest.h>

#include <string>

#include "gltftest.h"
#include "image.h"
#include "testutil.h"

namespace {

using gltftest::Doc;
using gltftest::Load;
using gltftest::Setting;
using gltftest::Triangle;

// Materials are loaded on a single triangle and the resulting skin frames are compared: shader
// text, shader name, the texture in each slot with its flags, and what the importer printed. Most
// tests go through Material, which puts one material and the document members it needs into a
// document and loads it. Image naming, variants and glTF 1 techniques use Load directly. Settings
// are changed through Setting objects, which must be made before the load they affect and are put
// back at the end of their scope.
const char *IMAGES = "\"textures\": [{\"source\": 0}, {\"source\": 1, \"sampler\": 0}], \"images\": [{\"uri\": \"base.png\"}, "
                     "{\"uri\": \"orm.png\"}], \"samplers\": [{\"magFilter\": 9729, \"minFilter\": 9987}]";

// The skin frame of the triangle's material (JSON of the material).
struct Material {
    // The load owns the model that frame points into, so frame is good only as long as this
    // object.
    Load load;
    const skinframe_s *frame;
    Material(const std::string &material, const std::string &rest = IMAGES, const std::string &path = "m.gltf")
        : load(Doc_(material, rest), path) {
        // A constructor cannot use the ASSERT macros, so a failed load is only recorded here and
        // frame becomes null.
        EXPECT_TRUE(load.ok) << load.out;
        frame = load.ok ? &load.mod->surfaces->skins[0].frames[0] : nullptr;
    }
    // Static because it runs in the initializer list, before any member exists. An empty rest must
    // not leave a trailing comma and an empty member behind.
    static std::string Doc_(const std::string &material, const std::string &rest) {
        Doc d;
        return Triangle(d, ", \"material\": 0", "\"materials\": [" + material + "]" + (rest.empty() ? "" : ", " + rest));
    }
    // After a failed load the text is empty, so comparisons fail instead of reading through null.
    std::string text() const { return frame ? frame->shadertext : ""; }
};

TEST(GltfMaterials, MetallicRoughness) {
    Material m("{\"name\": \"Metal\", \"pbrMetallicRoughness\": {\"baseColorTexture\": {\"index\": 0}}}");
    // With no factors given, the base and specular factors are written as 1, the fullbright colour
    // as 0, and the index of refraction as 1.50. Without an occlusion texture the program gets
    // #NOOCCLUDE.
    EXPECT_EQ(m.text(),
              "{\nprogram defaultskin#ORM#VC#IOR=1.50#NOOCCLUDE\n{\nmap $diffuse\n}\nzarn_basefactor 1.000000 1.000000 "
              "1.000000 1.000000\nzarn_specularfactor 1.000000 1.000000 1.000000 1.0\nzarn_fullbrightfactor 0.000000 "
              "0.000000 0.000000 1.0\nzarn_transmissionfactor 0.000000\nzarn_volumefactor 1.000000 1.000000 1.000000 "
              "0.000000 inf\nbemode rtlight rtlight_orm\n}\n");
    EXPECT_STREQ(m.frame->shadername, "Metal");
    EXPECT_STREQ(m.frame->base->name, "base.png");
    // Texture 0 has no sampler, so no filter flags join the one every lookup in these tests
    // carries.
    EXPECT_EQ(m.frame->base->flags, 0x40000000u);
    // A material without a metallic-roughness texture still fills the specular slot with the white
    // image, while the occlusion slot stays null.
    EXPECT_STREQ(m.frame->specular->name, "$whiteimage");
    EXPECT_EQ(m.frame->specular->flags, 0x286u);
    EXPECT_EQ(m.frame->occlusion, nullptr);
    EXPECT_EQ(m.load.mod->surfaces->skins[0].numframes, 1);
    EXPECT_FLOAT_EQ(m.load.mod->surfaces->skins[0].interval, 0.1f);
    EXPECT_STREQ(m.load.mod->surfaces->skins[0].name, "Metal");

    // Occlusion in the metallic-roughness texture: no occlusion text and no slot of its own.
    Material same("{\"pbrMetallicRoughness\": {\"metallicRoughnessTexture\": {\"index\": 1}}, \"occlusionTexture\": "
                  "{\"index\": 1}, \"doubleSided\": true, \"alphaMode\": \"MASK\", \"alphaCutoff\": 0.25}");
    // Both textures have index 1, so neither #OCCLUDE nor #NOOCCLUDE appears. The double side adds
    // a line before the program, and the cutoff of 0.25 ends up in the alpha test.
    EXPECT_NE(same.text().find("cull disable\nprogram defaultskin#ORM#VC#IOR=1.50#ALPHATEST=>0.250000\n"), std::string::npos)
        << same.text();
    EXPECT_EQ(same.frame->occlusion, nullptr);
    EXPECT_STREQ(same.frame->specular->name, "orm.png");
    // Texture 1 adds the linear filter from its sampler, and the slot adds the flag against sRGB,
    // since the texture holds values and not colours.
    EXPECT_EQ(same.frame->specular->flags, 0x40000000u | IMGF_NOSRGB | IMGF_LINEAR);
    // A material without a name is called by its index.
    EXPECT_STREQ(same.frame->shadername, "0");

    Material other("{\"pbrMetallicRoughness\": {\"metallicRoughnessTexture\": {\"index\": 1}}, \"occlusionTexture\": "
                   "{\"index\": 0}, \"alphaMode\": \"BLEND\", \"normalTexture\": {\"index\": 0}, \"emissiveTexture\": "
                   "{\"index\": 1}}");
    // The occlusion image now differs from the metallic-roughness one (0 against 1), so it gets
    // #OCCLUDE and a slot of its own. Blending goes inside the pass, after the map line.
    EXPECT_NE(other.text().find("#IOR=1.50#OCCLUDE\n{\nmap $diffuse\nblendfunc blend\n}"), std::string::npos) << other.text();
    EXPECT_STREQ(other.frame->occlusion->name, "base.png");
    EXPECT_EQ(other.frame->normal->flags, 0x40000000u | IMGF_NORMALMAP | IMGF_NOSRGB);
    EXPECT_STREQ(other.frame->fullbright->name, "orm.png");
    EXPECT_STREQ(other.frame->base->name, "$whiteimage");
}

TEST(GltfMaterials, OtherKinds) {
    Material unlit("{\"extensions\": {\"KHR_materials_unlit\": {}}, \"pbrMetallicRoughness\": {\"baseColorFactor\": "
                   "[0.5, 0.25, 1, 1]}}");
    // An unlit material keeps only its base factor; the specular, fullbright and light lines are
    // left out.
    EXPECT_EQ(unlit.text(), "{\nsurfaceparm nodlight\nprogram default2d\n{\nmap $diffuse\n}\nzarn_basefactor 0.500000 "
                            "0.250000 1.000000 1.000000\n}\n");
    // The glossiness of 0.5 becomes the fourth number of the specular factor, and the extension's
    // 1.25 takes the place of the default 1.50.
    Material sg("{\"extensions\": {\"KHR_materials_pbrSpecularGlossiness\": {\"glossinessFactor\": 0.5, "
                "\"diffuseTexture\": {\"index\": 0}}, \"KHR_materials_ior\": {\"ior\": 1.25}}, \"occlusionTexture\": "
                "{\"index\": 1}}");
    EXPECT_NE(sg.text().find("program defaultskin#SG#VC#IOR=1.25#OCCLUDE\n"), std::string::npos) << sg.text();
    EXPECT_NE(sg.text().find("zarn_specularfactor 1.000000 1.000000 1.000000 0.500000\n"), std::string::npos);
    EXPECT_STREQ(sg.frame->occlusion->name, "orm.png");
    // Each of these draws a message but does not stop the load, which Material checks as well.
    const struct {
        const char *material, *out;
    } warned[] = {
        {"{\"extensions\": {\"KHR_materials_volume\": {}}}", "m.gltf: KHR_materials_volume without KHR_materials_transmission\n"},
        {"{\"extensions\": {\"KHR_materials_unlit\": {}, \"KHR_materials_transmission\": {}}}",
         "m.gltf: KHR_materials_transmission without pbrMetallicRoughness\n"},
        {"{\"alphaMode\": \"GLOW\"}", "m.gltf: unsupported alphaMode: GLOW\n"},
        {"{\"pbrMetallicRoughness\": {\"baseColorTexture\": {\"index\": 0, \"texCoord\": 1}}}",
         "m.gltf: Unsupported baseColorTexture texCoord value\n"},
        {"{\"extensions\": {\"KHR_materials_cmnBlinnPhong\": {}}}",
         "m.gltf: KHR_materials_cmnBlinnPhong implemented according to draft spec\n"},
    };
    for (const auto &c : warned) {
        Material m(c.material);
        // Only the start is compared, so further messages may follow the expected one.
        EXPECT_EQ(m.load.out.substr(0, strlen(c.out)), c.out) << c.material;
    }
    Material volume("{\"pbrMetallicRoughness\": {}, \"extensions\": {\"KHR_materials_transmission\": "
                    "{\"transmissionFactor\": 0.5}, \"KHR_materials_volume\": {\"thicknessTexture\": {\"index\": 1}}}}");
    // Transmission and volume each add a word to the program, in this order. No transmission
    // texture is given, so the image found in that slot is the thickness texture's.
    EXPECT_NE(volume.text().find("#NOOCCLUDE#USE_TRANSMISSION#USE_VOLUME\n"), std::string::npos) << volume.text();
    EXPECT_STREQ(volume.frame->transmission->name, "orm.png");
    // Without a material: the metallic-roughness text and a white base.
    Doc d;
    Load none(Triangle(d));
    EXPECT_NE(std::string(none.mod->surfaces->skins[0].frames[0].shadertext).find("#ORM"), std::string::npos);
    EXPECT_STREQ(none.mod->surfaces->skins[0].frames[0].base->name, "$whiteimage");
}

TEST(GltfMaterials, SamplerFlags) {
    // When the filters disagree, the minifying one decides: nearest above and linear below gives
    // linear with a message. Minifying filters without mipmaps (9728, 9729) also switch mipmaps
    // off. Clamping in one direction is applied to both, again with a message, and mirrored repeat
    // gets no flag. An empty sampler adds nothing.
    const struct {
        const char *sampler;
        unsigned int flags;
        const char *out;
    } cases[] = {
        {"{\"magFilter\": 9729, \"minFilter\": 9987}", IMGF_LINEAR, ""},
        {"{\"magFilter\": 9728, \"minFilter\": 9728}", IMGF_NEAREST | IMGF_NOMIPMAP, ""},
        {"{\"magFilter\": 9728, \"minFilter\": 9729}", IMGF_LINEAR | IMGF_NOMIPMAP, "m.gltf: mixed min/mag filters\n"},
        {"{\"magFilter\": 9728, \"minFilter\": 9986}", IMGF_NEAREST, "m.gltf: mixed mag/mip filters\n"},
        {"{\"wrapS\": 33071, \"wrapT\": 33071}", IMGF_CLAMP, ""},
        {"{\"wrapS\": 33071, \"wrapT\": 10497}", IMGF_CLAMP, "m.gltf: unsupported/mixed texture wrap modes 33071,10497\n"},
        {"{\"wrapS\": 33648, \"wrapT\": 33648}", 0, "m.gltf: MIRRORED_REPEAT wrap mode not supported\n"},
        {"{}", 0, ""},
    };
    for (const auto &c : cases) {
        Material m("{\"pbrMetallicRoughness\": {\"baseColorTexture\": {\"index\": 0}}}",
                   std::string("\"textures\": [{\"source\": 0, \"sampler\": 0}], \"images\": [{\"uri\": \"a.png\"}], "
                               "\"samplers\": [") + c.sampler + "]");
        EXPECT_EQ(m.frame->base->flags, 0x40000000u | c.flags) << c.sampler;
        // The whole output is compared here, so the rows with an empty string also check that
        // nothing is printed.
        EXPECT_EQ(m.load.out, c.out) << c.sampler;
    }
}

TEST(GltfMaterials, ImagesAndNames) {
    {
        Setting priv("mod_gltf_privatematerials", "1");
        // Three places an image can come from: a data URI, a buffer view and a file beside the
        // model. The first two have no file name and are named after the model and their index.
        std::string rest = "\"textures\": [{\"source\": 0}, {\"source\": 1}, {\"source\": 2}], \"images\": [{\"uri\": "
                           "\"data:image/png;base64,AAAA\"}, {\"bufferView\": 0}, {\"uri\": \"tex/a b.png\"}]";
        Doc d;
        std::string json = Triangle(d, ", \"material\": 3",
                                    "\"materials\": [{}, {}, {}, {\"name\": \"Metal\", \"pbrMetallicRoughness\": "
                                    "{\"baseColorTexture\": {\"index\": 0}, \"metallicRoughnessTexture\": {\"index\": 1}}, "
                                    "\"emissiveTexture\": {\"index\": 2}}], " + rest);
        Load l(json, "models/m.gltf");
        ASSERT_TRUE(l.ok) << l.out;
        const skinframe_s &f = l.mod->surfaces->skins[0].frames[0];
        // With private materials on, the name is built from the model's path, the material's index
        // 3 and its own name, so equal names in different models stay apart.
        EXPECT_STREQ(f.shadername, "models/m.gltf/3/Metal");
        EXPECT_STREQ(f.base->name, "models/m.gltf.images.0");
        EXPECT_STREQ(f.specular->name, "models/m.gltf.images.1");
        // A file's uri is taken relative to the model's folder, models/, with its space kept.
        EXPECT_STREQ(f.fullbright->name, "models/tex/a b.png");
        Material slash("{\"name\": \"metal/rust\"}", "");
        // The setting is still on, yet a name that already holds a slash is used as it stands.
        EXPECT_STREQ(slash.frame->shadername, "metal/rust");
    }
    // An image outside the model's folder ends the load.
    Load out([] {
        Doc d;
        return Triangle(d, ", \"material\": 0", "\"materials\": [{\"pbrMetallicRoughness\": {\"baseColorTexture\": "
                                                 "{\"index\": 0}}}], \"textures\": [{\"source\": 0}], \"images\": "
                                                 "[{\"uri\": \"../../skins/x.png\"}]");
    }());
    EXPECT_FALSE(out.ok);
    // The comparison is exact, so the load stops with this one message and prints nothing more.
    EXPECT_EQ(out.out, "m.gltf: uri ../../skins/x.png names a file outside the model's folder\n");
}

TEST(GltfMaterials, VariantsGetSkinsOfTheirOwn) {
    // The mapping gives material 1 to variants 1, 0 and 9. Only two variants are declared, so the
    // 9 is passed over.
    Doc d;
    std::string json = Triangle(d, ", \"material\": 0, \"extensions\": {\"KHR_materials_variants\": {\"mappings\": "
                                   "[{\"material\": 1, \"variants\": [1, 0, 9]}]}}",
                                "\"materials\": [{\"name\": \"plain\"}, {\"name\": \"gold\"}], \"extensions\": "
                                "{\"KHR_materials_variants\": {\"variants\": [{\"name\": \"day\"}, {\"name\": \"night\"}]}}");
    Load l(json);
    ASSERT_TRUE(l.ok) << l.out;
    const surface_s *s = l.mod->surfaces;
    // One skin for the primitive's own material, then one per variant: variant v is skin v + 1.
    ASSERT_EQ(s->numskins, 3);
    EXPECT_STREQ(s->skins[0].name, "Default");
    EXPECT_STREQ(s->skins[1].name, "day");
    EXPECT_STREQ(s->skins[2].name, "night");
    EXPECT_STREQ(s->skins[0].frames[0].shadername, "plain");
    EXPECT_STREQ(s->skins[2].frames[0].shadername, "gold");
    EXPECT_STREQ(s->skins[1].frames[0].shadername, "gold");
}

// A glTF 1 box whose material uses a technique of the uniforms and shaders given.
std::string Technique(const std::string &uniforms, const std::string &parameters, const std::string &shaders) {
    // Three vertices of 12 bytes make the 36 bytes that the buffer and its view declare. The
    // attribute a_pos refers to a parameter called pos, so the parameters passed in must define
    // it. The material supplies the value of color, for a uniform that wants it.
    std::string positions = gltftest::Bytes<float>({0, 0, 0, 1, 0, 0, 0, 1, 0});
    return "{\"asset\": {\"version\": \"1.0\"}, \"buffers\": {\"b\": {\"byteLength\": 36, \"uri\": \"" +
           gltftest::DataUri(positions) + "\"}}, \"bufferViews\": {\"v\": {\"buffer\": \"b\", \"byteLength\": 36}}, "
           "\"accessors\": {\"p\": {\"bufferView\": \"v\", \"componentType\": 5126, \"type\": \"VEC3\", \"count\": 3}}, "
           "\"meshes\": {\"m\": {\"primitives\": [{\"attributes\": {\"POSITION\": \"p\"}, \"material\": \"mat\"}]}}, "
           "\"nodes\": {\"n\": {\"meshes\": [\"m\"]}}, \"scene\": \"s\", \"scenes\": {\"s\": {\"nodes\": [\"n\"]}}, "
           "\"materials\": {\"mat\": {\"technique\": \"t\", \"values\": {\"color\": [1, 0, 0, 1]}}}, \"techniques\": "
           "{\"t\": {\"program\": \"prog\", \"parameters\": {" + parameters + "}, \"uniforms\": {" + uniforms +
           "}, \"attributes\": {\"a_pos\": \"pos\"}}}, \"programs\": {\"prog\": {\"vertexShader\": \"vs\", "
           "\"fragmentShader\": \"fs\"}}, \"shaders\": {" + shaders + "}}";
}

TEST(GltfMaterials, Gltf1Techniques) {
    // Techniques are read only with this setting at 0. It stays so for the loads in the loop at
    // the end as well.
    Setting techniques("mod_gltf_ignoretechniques", "0");
    ketltest::TempDir dir;
    // The vertex shader is a real file, found relative to the model's path, while the fragment
    // shader sits in a data URI: both ways of giving a shader are covered. The model itself is
    // never written to disk, as its text is passed in memory.
    dir.write("vs.glsl", "precision highp float;\nvoid main() {}\n");
    const std::string shaders = "\"vs\": {\"uri\": \"vs.glsl\"}, \"fs\": {\"uri\": \"data:text/plain;base64," +
                                gltftest::Base64("precision mediump float;\nvoid frag() {}") + "\"}";
    const std::string pos = "\"pos\": {\"semantic\": \"POSITION\", \"type\": 35665}";
    // One uniform is filled through a semantic, written in lower case here, and the other is a
    // constant whose four numbers come from the material's values.
    Load l(Technique("\"u_mvp\": \"mvp\", \"u_color\": \"color\"",
                     pos + ", \"mvp\": {\"semantic\": \"modelviewprojection\", \"type\": 35676}, \"color\": "
                           "{\"type\": 35666}",
                     shaders),
           dir.file("box.gltf"));
    ASSERT_TRUE(l.ok) << l.out;
    // The precision lines are gone from both shaders, and a #define ties the attribute to the
    // engine's own name for positions. The vertex shader's text ends in a line break, which leaves
    // the blank line before #endif.
    EXPECT_EQ(std::string(l.mod->surfaces->skins[0].frames[0].shadertext),
              "{\nsurfaceparm nodlight\nsurfaceparm noshadows\nglslprogram\n{\n!!ver 100 120\n!!explicit\n"
              "!!semantic u_mvp m_modelviewprojection\n!!const4f u_color 1.000000 0.000000 0.000000 1.000000\n"
              "#ifdef VERTEX_SHADER\n#define a_pos zarn_v_position\nvoid main() {}\n\n#endif\n#ifdef FRAGMENT_SHADER\n"
              "void frag() {}\n#endif\n}\n}\n");
    // Each row has one thing the technique cannot express: a uniform type, an array of values, a
    // semantic for a uniform, and a semantic for an attribute.
    const struct {
        std::string uniforms, parameters, out;
    } unsupported[] = {
        {"\"u\": \"x\"", pos + ", \"x\": {\"type\": 35677}", "box.gltf: Unsupported constant uniform type 35677 for uniform u\n"},
        {"\"u\": \"x\"", pos + ", \"x\": {\"type\": 35666, \"count\": 2}", "box.gltf: Unsupported parameter->count for uniform u\n"},
        {"\"u\": \"x\"", pos + ", \"x\": {\"semantic\": \"VIEW\", \"type\": 35675}",
         "box.gltf: Unknown/Unsupported semantic VIEW for uniform u\n"},
        {"", "\"pos\": {\"semantic\": \"COLOR\"}", "box.gltf: Unknown semantic COLOR for attribute a_pos\n"},
    };
    for (const auto &c : unsupported) {
        Load u(Technique(c.uniforms, c.parameters, shaders), dir.file("box.gltf"));
        ASSERT_TRUE(u.ok) << u.out;
        // The load goes on without the technique: its whole shader text is replaced by the plain
        // default program.
        EXPECT_STREQ(u.mod->surfaces->skins[0].frames[0].shadertext, "{\nprogram defaultskin\n}\n");
        // Messages start with the model's path, so the expected text gets the temporary folder put
        // in front. Only that much of the output is compared.
        EXPECT_EQ(u.out.substr(0, dir.file(c.out).size()), dir.file(c.out)) << c.out;
    }
}

}  // namespace
