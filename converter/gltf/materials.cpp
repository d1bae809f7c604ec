// Materials to shader text: a glTF material becomes a skin of one frame
// whose texture slots hold host textures and whose shader text is generated
// from the material kind (unlit, Blinn-Phong, specular-glossiness,
// metallic-roughness with transmission and volume, glTF 1 common materials
// and glTF 1 techniques with their GLSL programs).
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <strings.h>

#include "gltf.h"
#include "image.h"
#include "util.h"

// Appends at the terminator, so the buffer has to hold a terminated string before the first call;
// techniqueprogram zeroes its buffers for that. Output that does not fit is cut off, and the
// result counts the appended text as if it had all fitted.
int Q_snprintfcat(char *buffer, size_t size, const char *fmt, ...) {
    size_t len = strlen(buffer);
    if (len >= size) return 0;
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(buffer + len, size - len, fmt, args);
    va_end(args);
    return n;
}

namespace {

const unsigned int GLTFTEXTURE = 0x40000000;
// material1, material2 and techniqueprogram get a bare pointer for the shader text and write up to
// this many bytes, so the buffer behind it must not be smaller.
const size_t TEXTSIZE = 65536;

texture_s *whiteimage() { return modfuncs->LookupTexture("$whiteimage", nullptr, 0x286, nullptr, nullptr, 0, 0, 0); }

// Elements of a factor array with their default.
void factors(json_node *node, const char *path, float *out, int n, float def) {
    // A short or missing array is filled up with def: with n = 4 and def = 1, [0.5, 0, 0] gives
    // 0.5, 0, 0, 1. This holds for a null node too, so callers need not test whether that part of
    // the material exists.
    json_node *arr = JSON_FindChild(node, path);
    for (int i = 0; i < n; i++) out[i] = (float)JSON_GetIndexedFloat(arr, (unsigned)i, def);
}

// Text shared by the shader forms.
struct common {
    // The strings are complete fragments or empty, so the format strings can place them
    // unconditionally. alphatest starts with # because it is appended to the program name; the
    // others are whole lines with their newline.
    const char *cull;
    char alphatest[64];
    const char *blend;
    const char *colours;
};

// The material's name, the index of its key when it has none.
void materialname(json_node *mat, int index, char *out, size_t size) {
    if (!mat) {
        *out = '\0';
        return;
    }
    // A name member that is present but empty still counts. Without one the node's own name
    // serves: the key in an object of materials, or the position as text in an array, since the
    // parser names elements that way.
    if (JSON_GetString(mat, "name", out, size, nullptr)) return;
    if (mat->name[0]) Q_snprintfz(out, size, "%s", mat->name);
    else
        Q_snprintfz(out, size, "%i", index);
}

// The shader name: the material name, with the model path and material index before it when
// materials are private to their model.
void shadername(gltf_state *s, const char *matname, int index, char *out, size_t size) {
    if (mod_gltf_privatematerials->ival && !strchr(matname, '/')) {
        size_t n = strlen(matname), pathlen = strlen(s->mod->name);
        // The path gives way to a long name: each character of the name beyond 96 drops one from
        // the front of the path. A name of 100 characters removes 4, and once the excess reaches
        // the path's length the path is empty. For a.glb, index 2 and wood the result is
        // a.glb/2/wood.
        size_t skip = n > 96 ? n - 96 : 0;
        const char *path = skip >= pathlen ? "" : s->mod->name + skip;
        char full[GLTF_PATHSIZE + 256];
        Q_snprintfz(full, sizeof(full), "%s/%u/%s", path, (unsigned int)index, matname);
        copystring(out, full, size);
    } else {
        copystring(out, matname, size);
    }
}

// The technique of a glTF 1 material as a GLSL program; false when a part of it is not supported.
bool techniqueprogram(gltf_state *s, json_node *mat, json_node *technique, char *text) {
    const size_t size = 8192;
    // The parts are gathered in separate buffers because one pass over the uniforms yields both
    // declarations, which go in front of the GLSL text, and texture stages, which go behind it.
    // Nothing is written to text until the checks have passed, so on false the caller still has to
    // fill it.
    std::unique_ptr<char[]> decl(new char[size]()), stages(new char[size]()), defines(new char[size]()),
        empty(new char[size]());
    Q_snprintfcat(decl.get(), size, "!!ver 100 120\n");
    Q_snprintfcat(decl.get(), size, "!!explicit\n");
    json_node *parameters = JSON_FindChild(technique, "parameters");
    json_node *values = JSON_FindChild(mat, "values");
    json_node *uniforms = JSON_FindChild(technique, "uniforms");
    if (uniforms) uniforms->used = 1;
    int samplers = 0;
    for (json_node *u = uniforms ? uniforms->child : nullptr; u; u = u->sibling) {
        u->used = 1;
        char pname[64];
        // The member's key is the uniform name in the GLSL source, and its body names an entry in
        // parameters. A missing entry leaves param null, so type becomes 0 and the switch turns
        // the technique down.
        JSON_GetString(u, nullptr, pname, sizeof(pname), "");
        json_node *param = JSON_FindChild(parameters, pname);
        const char *uname = u->name;
        if (JSON_GetInteger(param, "count", 1) != 1) {
            GLTF_Warn(s, "%s: Unsupported parameter->count for uniform %s\n", s->mod->name, uname);
            return false;
        }
        if (JSON_FindChild(param, "node")) {
            GLTF_Warn(s, "%s: Unsupported parameter->node for uniform %s\n", s->mod->name, uname);
            return false;
        }
        char semantic[64] = "";
        JSON_GetString(param, "semantic", semantic, sizeof(semantic), "");
        int type = JSON_GetInteger(param, "type", 0);
        // A parameter with a semantic becomes a !!semantic line with a name from the table, and
        // the material's values are not consulted. The others become constants or texture stages.
        if (semantic[0]) {
            static const struct {
                const char *semantic;
                int type;
                const char *name;
            } table[] = {
                {"MODEL", 35676, "m_model"},
                {"VIEW", 35676, "m_view"},
                {"PROJECTION", 35676, "m_projection"},
                {"MODELVIEW", 35676, "m_modelview"},
                {"MODELVIEWPROJECTION", 35676, "m_modelviewprojection"},
                {"MODELINVERSE", 35676, "m_invmodel"},
                {"VIEWINVERSE", 35676, "m_invviewprojection"},
                {"PROJECTIONINVERSE", 35676, "m_invprojection"},
                {"MODELVIEWINVERSE", 35676, "m_invmodelview"},
                {"MODELVIEWPROJECTIONINVERSE", 35676, "m_invmodelviewprojection"},
                {"MODELINVERSETRANSPOSE", 35675, "m_invmodeltranspose"},
                {"MODELVIEWINVERSETRANSPOSE", 35675, "m_invmodelviewtranspose"},
                {"JOINTMATRIX", 35676, "m_bones_mat4"},
            };
            const char *found = nullptr;
            for (const auto &row : table)
                if (!strcasecmp(row.semantic, semantic) && row.type == type) found = row.name;
            if (!found) {
                GLTF_Warn(s, "%s: Unknown/Unsupported semantic %s for uniform %s\n", s->mod->name, semantic, uname);
                return false;
            }
            Q_snprintfcat(decl.get(), size, "!!semantic %s %s\n", uname, found);
            continue;
        }
        // The constant comes from the material, not from the technique. An absent value reads as 0
        // in each component, since the indexed getters give their default for a null node.
        json_node *value = JSON_FindChild(values, pname);
        auto f = [&](unsigned int i) { return JSON_GetIndexedFloat(value, i, 0); };
        auto n = [&](unsigned int i) { return JSON_GetIndexedInteger(value, i, 0); };
        char *d = decl.get();
        switch (type) {
        case 5120:
        case 5122:
        case 5124:
        case 35670: Q_snprintfcat(d, size, "!!const1i %s %i\n", uname, JSON_GetInteger(value, nullptr, 0)); break;
        case 5121:
        case 5123:
        case 5125: Q_snprintfcat(d, size, "!!const1u %s %f\n", uname, JSON_GetFloat(value, nullptr, 0)); break;
        case 5126: Q_snprintfcat(d, size, "!!const1f %s %f\n", uname, JSON_GetFloat(value, nullptr, 0)); break;
        case 35664: Q_snprintfcat(d, size, "!!const2f %s %f %f\n", uname, f(0), f(1)); break;
        case 35665: Q_snprintfcat(d, size, "!!const3f %s %f %f %f\n", uname, f(0), f(1), f(2)); break;
        case 35666: Q_snprintfcat(d, size, "!!const4f %s %f %f %f %f\n", uname, f(0), f(1), f(2), f(3)); break;
        case 35667:
        case 35671: Q_snprintfcat(d, size, "!!const2i %s %i %i\n", uname, n(0), n(1)); break;
        case 35668:
        case 35672: Q_snprintfcat(d, size, "!!const3i %s %i %i %i\n", uname, n(0), n(1), n(2)); break;
        case 35669:
        case 35673: Q_snprintfcat(d, size, "!!const4i %s %i %i %i %i\n", uname, n(0), n(1), n(2), n(3)); break;
        case 35674: Q_snprintfcat(d, size, "!!const2m %s %f %f %f %f\n", uname, f(0), f(1), f(2), f(3)); break;
        case 35675:
            Q_snprintfcat(d, size, "!!const3m %s %f %f %f %f %f %f %f %f %f\n", uname, f(0), f(1), f(2), f(3), f(4),
                          f(5), f(6), f(7), f(8));
            break;
        case 35676:
            Q_snprintfcat(d, size, "!!const4m %s %f %f %f %f %f %f %f %f %f %f %f %f %f %f %f %f\n", uname, f(0), f(1),
                          f(2), f(3), f(4), f(5), f(6), f(7), f(8), f(9), f(10), f(11), f(12), f(13), f(14), f(15));
            break;
        case 35678: {
            // The number written here is the position of the stage appended below, so declaration
            // and stage must be added together for each sampler. The first sampler gets 0, the
            // next 1. A texture that gives no result still gets a stage, with $whiteimage, as
            // leaving it out would shift the later ones.
            Q_snprintfcat(d, size, "!!constt %s %i\n", uname, samplers++);
            texture_s *t = GLTF_LoadTexture(s, value, 0);
            Q_snprintfcat(stages.get(), size, "{\nmap %s\n}\n", t ? t->name : "$whiteimage");
            break;
        }
        default:
            GLTF_Warn(s, "%s: Unsupported constant uniform type %i for uniform %s\n", s->mod->name, type, uname);
            return false;
        }
    }
    json_node *attributes = JSON_FindChild(technique, "attributes");
    for (json_node *a = attributes ? attributes->child : nullptr; a; a = a->sibling) {
        a->used = 1;
        char pname[64], semantic[64] = "";
        JSON_GetString(a, nullptr, pname, sizeof(pname), "");
        JSON_GetString(JSON_FindChild(parameters, pname), "semantic", semantic, sizeof(semantic), "");
        static const struct {
            const char *semantic;
            const char *name;
        } table[] = {{"POSITION", "zarn_v_position"}, {"NORMAL", "zarn_v_normal"}, {"TEXCOORD_0", "zarn_v_texcoord"},
                     {"TEXCOORD_1", "zarn_v_lmcoord"}, {"JOINT", "zarn_v_bone"},     {"WEIGHT", "zarn_v_weight"}};
        const char *found = nullptr;
        for (const auto &row : table)
            if (!strcasecmp(row.semantic, semantic)) found = row.name;
        if (!found) {
            GLTF_Warn(s, "%s: Unknown semantic %s for attribute %s\n", s->mod->name, semantic, a->name);
            return false;
        }
        // The GLSL source keeps its own attribute names and the preprocessor replaces them: a_pos
        // with the semantic POSITION gives #define a_pos zarn_v_position. The defines stand before
        // both stage sections and apply to each.
        Q_snprintfcat(defines.get(), size, "#define %s %s\n", a->name, found);
    }
    json_node *program = GLTF_FindJSONID(s, "programs", JSON_FindChild(technique, "program"), nullptr);
    // Either text can be null, in which case its section stays empty and the technique still
    // counts as supported. Both are heap blocks owned here and freed after the copy into text.
    char *vertex = GLTF1_LoadShader(s, JSON_FindChild(program, "vertexShader"));
    char *fragment = GLTF1_LoadShader(s, JSON_FindChild(program, "fragmentShader"));
    Q_snprintfz(text, TEXTSIZE,
                "{\nsurfaceparm nodlight\nsurfaceparm noshadows\nglslprogram\n{\n%s%s#ifdef VERTEX_SHADER\n%s%s\n#endif\n"
                "#ifdef FRAGMENT_SHADER\n%s\n#endif\n}\n%s}\n",
                decl.get(), empty.get(), defines.get(), vertex ? vertex : "", fragment ? fragment : "", stages.get());
    free(vertex);
    free(fragment);
    return true;
}

// A glTF 1 material: common materials, or the diffuse texture with a technique's program.
void material1(gltf_state *s, json_node *mat, skinframe_s *frame, char *text) {
    // The extension wins over a technique in the same material. Each of its three parts is either
    // a colour array, which goes into a factor, or a texture reference, which fills a slot and
    // leaves the factor at 1.
    if (json_node *common = JSON_FindChild(mat, "extensions.KHR_materials_common")) {
        const char *cull = JSON_GetInteger(common, "doubleSided", 0) ? "cull disable\n" : "";
        json_node *values = JSON_FindChild(common, "values");
        float shininess = (float)JSON_GetFloat(values, "shininess", 0);
        float diffuse[4] = {1, 1, 1, 1}, emission[4] = {1, 1, 1, 1}, specular[4] = {1, 1, 1, 1};
        struct {
            const char *name;
            float *factor;
            texture_s **slot;
            unsigned int flags;
            bool whenzero;   // a colour fills the slot even when it is black
        } parts[] = {{"diffuse", diffuse, &frame->base, 0, true},
                     {"emission", emission, &frame->fullbright, IMGF_NOALPHA, false},
                     {"specular", specular, &frame->specular, IMGF_NOALPHA, true}};
        for (auto &p : parts) {
            json_node *v = JSON_FindChild(values, p.name);
            if (!v) continue;
            if (v->type == json_type_array) {
                // i == 3 is 1 for the alpha alone, so a colour with three components gets alpha 1,
                // while missing colour components become 0.
                for (int i = 0; i < 4; i++) p.factor[i] = (float)JSON_GetIndexedFloat(v, (unsigned)i, i == 3);
                // A colour is paired with the white image in its slot. A black emission leaves its
                // slot empty, so GLTF_LoadMaterial may still fill it from emissiveTexture.
                if (p.whenzero || p.factor[0] || p.factor[1] || p.factor[2]) *p.slot = whiteimage();
            } else {
                *p.slot = GLTF_LoadTexture(s, v, p.flags);
            }
        }
        Q_snprintfz(text, TEXTSIZE,
                    "{\n%sprogram defaultskin#VC%s#ZARN_SPECULAR_EXPONENT=%f\n{\nmap $diffuse\n%s%s}\n"
                    "zarn_basefactor %f %f %f %f\nzarn_specularfactor %f %f %f %f\nzarn_fullbrightfactor %f %f %f %f\n}\n",
                    cull, "", shininess, "", "", diffuse[0], diffuse[1], diffuse[2], diffuse[3], specular[0], specular[1],
                    specular[2], specular[3], emission[0], emission[1], emission[2], emission[3]);
        return;
    }
    frame->base = GLTF_LoadTexture(s, JSON_FindChild(mat, "values.diffuse"), 0);
    if (mod_gltf_ignoretechniques->ival) {
        Q_snprintfz(text, TEXTSIZE, "{\nprogram defaultskin\n}\n");
        return;
    }
    json_node *technique = GLTF_FindJSONID(s, "techniques", JSON_FindChild(mat, "technique"), nullptr);
    // A material without a technique gets a constant grey of 0.5, while one whose technique is
    // turned down, or ignored by the setting above, gets plain defaultskin.
    if (!technique) {
        Q_snprintfz(text, TEXTSIZE,
                    "{\nprogram defaultskin\ndiffusemap $whiteimage\n{\nmap $diffuse\nrgbgen const 0.5 0.5 0.5\n"
                    "alphagen const 1.0\n}\n}\n");
        return;
    }
    if (!techniqueprogram(s, mat, technique, text)) Q_snprintfz(text, TEXTSIZE, "{\nprogram defaultskin\n}\n");
}

// The parts of a material that decide its kind.
struct kinds {
    // Pointers into the JSON tree, null for an absent part. material2 tests unlit, then blinn,
    // then pbrsg, and treats what is left as metallic-roughness, even when pbrmr is null.
    json_node *unlit, *pbrsg, *pbrmr, *blinn, *transmission, *volume;
};

// Looks the kinds up; transmission and volume go when they can't be used.
kinds findkinds(gltf_state *s, json_node *mat) {
    kinds k;
    k.unlit = JSON_FindChild(mat, "extensions.KHR_materials_unlit");
    k.pbrsg = JSON_FindChild(mat, "extensions.KHR_materials_pbrSpecularGlossiness");
    k.pbrmr = JSON_FindChild(mat, "pbrMetallicRoughness");
    k.blinn = JSON_FindChild(mat, "extensions.KHR_materials_cmnBlinnPhong");
    k.transmission = JSON_FindChild(mat, "extensions.KHR_materials_transmission");
    k.volume = JSON_FindChild(mat, "extensions.KHR_materials_volume");
    // Volume counts only together with transmission. Transmission in turn needs the
    // metallic-roughness form, the one that writes its factor. A material with none of the kinds
    // ends up in that form too and therefore keeps its transmission.
    if (k.volume && !k.transmission) {
        GLTF_Warn(s, "%s: KHR_materials_volume without KHR_materials_transmission\n", s->mod->name);
        k.volume = k.transmission = nullptr;
    } else if (k.transmission && (k.unlit || k.pbrsg || k.blinn) && !k.pbrmr) {
        GLTF_Warn(s, "%s: KHR_materials_transmission without pbrMetallicRoughness\n", s->mod->name);
        k.volume = k.transmission = nullptr;
    }
    return k;
}

// A glTF 2 material of the first kind that matches.
void material2(gltf_state *s, json_node *mat, const kinds &k, skinframe_s *frame, const common &c, char *text) {
    json_node *unlit = k.unlit, *pbrsg = k.pbrsg, *pbrmr = k.pbrmr, *blinn = k.blinn, *transmission = k.transmission,
              *volume = k.volume;
    float e[3];
    if (unlit) {
        // The unlit extension serves as a switch alone: texture and factor are read from
        // pbrMetallicRoughness. If that is absent, the factor is 1 in each component and
        // GLTF_LoadMaterial sets the white base.
        frame->base = GLTF_LoadTexture(s, JSON_FindChild(pbrmr, "baseColorTexture.index"), 0);
        float b[4];
        factors(pbrmr, "baseColorFactor", b, 4, 1);
        Q_snprintfz(text, TEXTSIZE,
                    "{\nsurfaceparm nodlight\n%sprogram default2d%s\n{\nmap $diffuse\n%s%s}\nzarn_basefactor %f %f %f %f\n}\n",
                    c.cull, c.alphatest, c.blend, c.colours, b[0], b[1], b[2], b[3]);
        return;
    }
    if (blinn) {
        printf("%s: KHR_materials_cmnBlinnPhong implemented according to draft spec\n", s->mod->name);
        frame->base = GLTF_LoadTexture(s, JSON_FindChild(blinn, "diffuseTexture.index"), 0);
        if (!frame->base) frame->base = whiteimage();
        frame->specular = GLTF_LoadTexture(s, JSON_FindChild(blinn, "specularGlossinessTexture.index"), 0);
        if (!frame->specular) frame->specular = whiteimage();
        float sp[3], d[4];
        factors(blinn, "specularFactor", sp, 3, 1);
        // Shininess travels as the fourth component of the specular factor; the
        // specular-glossiness branch puts its glossiness in the same place.
        float h = (float)JSON_GetFloat(blinn, "shininessFactor", 1);
        factors(blinn, "diffuseFactor", d, 4, 1);
        factors(mat, "emissiveFactor", e, 3, 0);
        Q_snprintfz(text, TEXTSIZE,
                    "{\n%sprogram defaultskin#VC%s\n{\nmap $diffuse\n%s%s}\nzarn_basefactor %f %f %f %f\n"
                    "zarn_specularfactor %f %f %f %f\nzarn_fullbrightfactor %f %f %f 1.0\n}\n",
                    c.cull, c.alphatest, c.blend, c.colours, d[0], d[1], d[2], d[3], sp[0], sp[1], sp[2], h, e[0], e[1],
                    e[2]);
        return;
    }
    float ior = (float)JSON_GetFloat(mat, "extensions.KHR_materials_ior.ior", 1.5);
    if (pbrsg) {
        frame->base = GLTF_LoadTexture(s, JSON_FindChild(pbrsg, "diffuseTexture.index"), 0);
        frame->specular = GLTF_LoadTexture(s, JSON_FindChild(pbrsg, "specularGlossinessTexture.index"), 0);
        float g = (float)JSON_GetFloat(pbrsg, "glossinessFactor", 1), sp[3], d[4];
        factors(pbrsg, "specularFactor", sp, 3, 1);
        factors(pbrsg, "diffuseFactor", d, 4, 1);
        json_node *occ = JSON_FindChild(mat, "occlusionTexture.index");
        if (occ) frame->occlusion = GLTF_LoadTexture(s, occ, IMGF_NOSRGB);
        factors(mat, "emissiveFactor", e, 3, 0);
        Q_snprintfz(text, TEXTSIZE,
                    "{\n%sprogram defaultskin#SG#VC#IOR=%.02f%s%s\n{\nmap $diffuse\n%s%s}\nzarn_basefactor %f %f %f %f\n"
                    "zarn_specularfactor %f %f %f %f\nzarn_fullbrightfactor %f %f %f 1.0\nbemode rtlight rtlight_sg\n}\n",
                    c.cull, ior, occ ? "#OCCLUDE" : "", c.alphatest, c.blend, c.colours, d[0], d[1], d[2], d[3], sp[0],
                    sp[1], sp[2], g, e[0], e[1], e[2]);
        return;
    }
    json_node *base = JSON_FindChild(pbrmr, "baseColorTexture.index");
    json_node *rm = JSON_FindChild(pbrmr, "metallicRoughnessTexture.index");
    json_node *occ = JSON_FindChild(mat, "occlusionTexture.index");
    if (JSON_GetInteger(pbrmr, "baseColorTexture.texCoord", 0))
        GLTF_Warn(s, "%s: Unsupported baseColorTexture texCoord value\n", s->mod->name);
    if (JSON_GetInteger(pbrmr, "metallicRoughnessTexture.texCoord", 0))
        GLTF_Warn(s, "%s: Unsupported metallicRoughnessTexture texCoord value\n", s->mod->name);
    if (JSON_GetInteger(mat, "occlusionTexture.texCoord", 0))
        GLTF_Warn(s, "%s: Unsupported occlusionTexture texCoord value\n", s->mod->name);
    // The packed texture replaces both references, so occ and rm become the same node and the
    // comparison below treats occlusion as part of the specular map.
    if (json_node *orm = JSON_FindChild(mat, "extensions.MSFT_packing_occlusionRoughnessMetallic.occlusionRoughnessMetallicTexture.index"))
        occ = rm = orm;
    char occtext[128], rmtext[128];
    JSON_ReadBody(occ, occtext, sizeof(occtext));
    JSON_ReadBody(rm, rmtext, sizeof(rmtext));
    // The references are compared as text. If occlusion and metallic-roughness both name texture
    // 2, one load into the specular slot serves both and no define is added. Occlusion 1 with
    // metallic-roughness 2 loads a separate map and adds #OCCLUDE; without occlusion it is
    // #NOOCCLUDE. JSON_ReadBody writes an empty string for a null node, so both buffers are
    // terminated in each case.
    bool occisrm = occ && rm && !strcmp(occtext, rmtext);
    if (occ && !occisrm) frame->occlusion = GLTF_LoadTexture(s, occ, IMGF_NOSRGB);
    if (base) frame->base = GLTF_LoadTexture(s, base, 0);
    frame->specular = rm ? GLTF_LoadTexture(s, rm, IMGF_NOSRGB) : whiteimage();
    if (transmission) {
        json_node *t = JSON_FindChild(transmission, "transmissionTexture.index");
        frame->transmission = t ? GLTF_LoadTexture(s, t, IMGF_NOSRGB) : whiteimage();
    }
    if (volume) {
        json_node *t = JSON_FindChild(volume, "thicknessTexture.index");
        frame->transmission = t ? GLTF_LoadTexture(s, t, IMGF_NOSRGB) : whiteimage();
    }
    // volume and transmission may be null here; the getters then give their defaults, and the text
    // below has the same lines for each material. Without attenuationDistance the distance is
    // infinite.
    float distance = (float)JSON_GetFloat(volume, "attenuationDistance", INFINITY);
    float thickness = (float)JSON_GetFloat(volume, "thicknessFactor", 0), atten[3];
    factors(volume, "attenuationColor", atten, 3, 1);
    float tfactor = (float)JSON_GetFloat(transmission, "transmissionFactor", 0);
    factors(mat, "emissiveFactor", e, 3, 0);
    float rough = (float)JSON_GetFloat(pbrmr, "roughnessFactor", 1), metal = (float)JSON_GetFloat(pbrmr, "metallicFactor", 1);
    float b[4];
    factors(pbrmr, "baseColorFactor", b, 4, 1);
    // Strength, metallic and roughness go out in this order as the first three components of
    // zarn_specularfactor; in the other lit forms those hold the specular colour.
    float strength = (float)JSON_GetFloat(mat, "occlusionTexture.strength", 1);
    const char *occlusion = !occ ? "#NOOCCLUDE" : occisrm ? "" : "#OCCLUDE";
    Q_snprintfz(text, TEXTSIZE,
                "{\n%sprogram defaultskin#ORM#VC#IOR=%.02f%s%s%s%s\n{\nmap $diffuse\n%s%s}\nzarn_basefactor %f %f %f %f\n"
                "zarn_specularfactor %f %f %f 1.0\nzarn_fullbrightfactor %f %f %f 1.0\nzarn_transmissionfactor %f\n"
                "zarn_volumefactor %f %f %f %f %f\nbemode rtlight rtlight_orm\n}\n",
                c.cull, ior, occlusion, transmission ? "#USE_TRANSMISSION" : "", volume ? "#USE_VOLUME" : "", c.alphatest,
                c.blend, c.colours, b[0], b[1], b[2], b[3], strength, metal, rough, e[0], e[1], e[2], tfactor, atten[0],
                atten[1], atten[2], thickness, distance);
}

}  // namespace

// Fills skin with one frame in a fixed order: the kind and alpha fragments, the name, the branch
// for the glTF version, and last the fallbacks for empty slots. When no material is found, the
// getters yield their defaults for the null node and the frame is built from those.
void GLTF_LoadMaterial(gltf_state *s, json_node *materialref, skin_s *skin, bool vertexcolours) {
    int index = -1;
    json_node *mat = GLTF_FindJSONID(s, "materials", materialref, &index);
    kinds k = findkinds(s, mat);
    common c;
    c.cull = JSON_GetInteger(mat, "doubleSided", 0) ? "cull disable\n" : "";
    float cutoff = (float)JSON_GetFloat(mat, "alphaCutoff", 0.5);
    char modebuf[64];
    const char *mode = JSON_GetString(mat, "alphaMode", modebuf, sizeof(modebuf), "OPAQUE");
    int alphamode = 0;
    if (!strcmp(mode, "MASK")) alphamode = 1;
    else if (!strcmp(mode, "BLEND"))
        alphamode = 2;
    else if (strcmp(mode, "OPAQUE"))
        GLTF_Warn(s, "%s: unsupported alphaMode: %s\n", s->mod->name, mode);
    c.alphatest[0] = '\0';
    if (alphamode == 1) Q_snprintfz(c.alphatest, sizeof(c.alphatest), "#ALPHATEST=>%f", cutoff);
    c.blend = alphamode == 2 ? "blendfunc blend\n" : "";
    c.colours = vertexcolours ? "rgbgen vertex\nalphagen vertex\n" : "";

    skin->numframes = 1;
    skin->interval = 0.1f;
    // The tests on normal, fullbright and base further down need slots that start out null,
    // because material1 and material2 set just the ones they use.
    skinframe_s *frame = (skinframe_s *)GLTF_Alloc(s, 1, sizeof(skinframe_s));
    skin->frames = frame;

    // The texts are built in large heap buffers, and just the used length is copied into memory
    // from GLTF_Alloc, which the frame refers to after these buffers are gone.
    std::unique_ptr<char[]> matname(new char[TEXTSIZE]), text(new char[TEXTSIZE]());
    materialname(mat, index, matname.get(), TEXTSIZE);
    shadername(s, matname.get(), index, frame->shadername, sizeof(frame->shadername));

    if (s->ver == 1) material1(s, mat, frame, text.get());
    else
        material2(s, mat, k, frame, c, text.get());

    if (!frame->normal) {
        if (json_node *n = JSON_FindChild(mat, "normalTexture.index"))
            frame->normal = GLTF_LoadTexture(s, n, IMGF_NORMALMAP | IMGF_NOSRGB);
    }
    // A slot that the branch has filled is kept: an emission texture from KHR_materials_common is
    // not replaced by emissiveTexture.
    if (!frame->fullbright) {
        if (json_node *n = JSON_FindChild(mat, "emissiveTexture.index")) frame->fullbright = GLTF_LoadTexture(s, n, 0);
    }
    if (!frame->base) frame->base = whiteimage();
    size_t len = strlen(text.get());
    frame->shadertext = (char *)GLTF_Alloc(s, len + 1, 1);
    memcpy(frame->shadertext, text.get(), len + 1);
    copystring(skin->name, frame->shadername, sizeof(skin->name));
}

// The sampler is turned into flags on top of those the caller asks for. A missing sampler leaves
// the filter bits alone and counts as 10497 for both wraps, which adds no flag.
texture_s *GLTF_LoadTexture(gltf_state *s, json_node *textureref, unsigned int flags) {
    if (!textureref) return nullptr;
    json_node *tex = GLTF_FindJSONID(s, "textures", textureref, nullptr);
    json_node *sampler = GLTF_FindJSONID(s, "samplers", JSON_FindChild(tex, "sampler"), nullptr);
    int mag = JSON_GetInteger(sampler, "magFilter", 0), min = JSON_GetInteger(sampler, "minFilter", 0);
    int wraps = JSON_GetInteger(sampler, "wrapS", 10497), wrapt = JSON_GetInteger(sampler, "wrapT", 10497);
    // Called for the side effect: JSON_FindChild flags the members as used although nothing here
    // reads them.
    JSON_FindChild(sampler, "name");
    JSON_FindChild(sampler, "extensions");
    int kind = 0;   // 1 nearest, 2 linear
    switch (min) {
    case 9728: flags |= IMGF_NEAREST | IMGF_NOMIPMAP; kind = 1; break;
    case 9729: flags |= IMGF_LINEAR | IMGF_NOMIPMAP; kind = 2; break;
    case 9984: flags |= IMGF_NEAREST; kind = 1; break;
    case 9986:
        GLTF_Warn(s, "%s: mixed mag/mip filters\n", s->mod->name);
        flags |= IMGF_NEAREST;
        kind = 1;
        break;
    case 9985:
        GLTF_Warn(s, "%s: mixed mag/mip filters\n", s->mod->name);
        flags |= IMGF_LINEAR;
        kind = 2;
        break;
    case 9987: flags |= IMGF_LINEAR; kind = 2; break;
    default: break;
    }
    // With kind 0 no known minFilter was given and the check is skipped. A nearest minFilter
    // without a magFilter does warn, as mag is then 0.
    if ((kind == 1 && mag != 9728) || (kind == 2 && mag != 9729)) GLTF_Warn(s, "%s: mixed min/mag filters\n", s->mod->name);
    if (wraps == 33071 && wrapt == 33071) flags |= IMGF_CLAMP;
    else if (wraps == 33648 && wrapt == 33648)
        GLTF_Warn(s, "%s: MIRRORED_REPEAT wrap mode not supported\n", s->mod->name);
    else if (!(wraps == 10497 && wrapt == 10497)) {
        // One flag covers both axes, so clamping on either one clamps both: 33071 with 10497 warns
        // and sets IMGF_CLAMP, while 33648 with 10497 warns and sets nothing.
        GLTF_Warn(s, "%s: unsupported/mixed texture wrap modes %i,%i\n", s->mod->name, wraps, wrapt);
        if (wraps == 33071 || wrapt == 33071) flags |= IMGF_CLAMP;
    }
    flags |= GLTFTEXTURE;
    json_node *image = JSON_FindChild(tex, "extensions.MSFT_texture_dds.source");
    if (!image) image = JSON_FindChild(tex, "source");
    return GLTF_LoadImage(s, flags, image);
}

// Takes the first source that applies: the binary extension in a glTF 1 file, then uri, then
// bufferView. An embedded image has no file name, so JSON_GetPath supplies the name it is looked
// up by. The result is null when there is no image or its buffer view gives no data.
texture_s *GLTF_LoadImage(gltf_state *s, unsigned int flags, json_node *imageref) {
    json_node *img = GLTF_FindJSONID(s, "images", imageref, nullptr);
    if (!img) return nullptr;
    json_node *uri = JSON_FindChild(img, "uri");
    JSON_FindChild(img, "mimeType");
    json_node *view = JSON_FindChild(img, "bufferView");
    JSON_FindChild(img, "name");
    char name[GLTF_PATHSIZE] = "";
    if (json_node *binary = s->ver == 1 ? JSON_FindChild(img, "extensions.KHR_binary_glTF") : nullptr) {
        view = JSON_FindChild(binary, "bufferView");
        JSON_FindChild(binary, "mimeType");
        JSON_FindChild(binary, "width");
        JSON_FindChild(binary, "height");
    } else if (uri) {
        size_t len;
        if (unsigned char *data = JSON_MallocDataURI(uri, &len)) {
            JSON_GetPath(img, name, 0, sizeof(name));
            texture_s *t = modfuncs->LookupTexture(name, nullptr, flags, data, nullptr, (int)len, 0, 0);
            free(data);
            return t;
        }
        char text[GLTF_PATHSIZE], path[GLTF_PATHSIZE];
        JSON_GetString(uri, nullptr, text, sizeof(text), "");
        GLTF_CheckURI(s, text);
        if (!GLTF_RelativePath(s->mod->name, path, sizeof(path), text))
            GLTF_Fail(s, "%s: the path of uri %s is too long\n", s->mod->name, text);
        return modfuncs->LookupTexture(path, nullptr, flags, nullptr, nullptr, 0, 0, 0);
    }
    gltf_bufferview bv;
    if (!GLTF_GetBufferViewData(s, &bv, view)) return nullptr;
    JSON_GetPath(img, name, 0, sizeof(name));
    return modfuncs->LookupTexture(name, nullptr, flags, bv.data, nullptr, (int)bv.length, 0, 0);
}

// Returns a heap block that the caller has to free, or null when the shader is not found, has no
// source or its file does not open. The binary extension is tried first, then a data URI, then a
// file relative to the model.
char *GLTF1_LoadShader(gltf_state *s, json_node *shaderref) {
    json_node *shader = GLTF_FindJSONID(s, "shaders", shaderref, nullptr);
    if (!shader) return nullptr;
    char *text = nullptr;
    gltf_bufferview bv;
    if (GLTF_GetBufferViewData(s, &bv, JSON_FindChild(shader, "extensions.KHR_binary_glTF.bufferView")) && bv.data &&
        bv.length) {
        text = (char *)malloc(bv.length + 1);
        if (!text) throw std::bad_alloc();
        memcpy(text, bv.data, bv.length);
        text[bv.length] = '\0';
    } else {
        JSON_FindChild(shader, "type");
        json_node *uri = JSON_FindChild(shader, "uri");
        if (!uri) return nullptr;
        size_t len;
        if (unsigned char *data = JSON_MallocDataURI(uri, &len)) {
            text = (char *)data;
        } else {
            char name[GLTF_PATHSIZE], path[GLTF_PATHSIZE];
            JSON_GetString(uri, nullptr, name, sizeof(name), "");
            GLTF_CheckURI(s, name);
            if (!GLTF_RelativePath(s->mod->name, path, sizeof(path), name))
                GLTF_Fail(s, "%s: the path of uri %s is too long\n", s->mod->name, name);
            vfsfile_s *f = filefuncs->OpenFile(path, "rb", FS_GAME);
            if (!f) {
                printf("%s: Unable to read buffer file %s\n", s->mod->name, path);
                return nullptr;
            }
            uint64_t flen = f->GetLen(f);
            // The cap of 1 << 30 lets the size pass as an int to ReadBytes; a longer file is cut
            // there.
            size_t want = flen > (1u << 30) ? (1u << 30) : (size_t)flen;
            text = (char *)malloc(want + 1);
            if (!text) {
                f->Close(f);
                throw std::bad_alloc();
            }
            int got = f->ReadBytes(f, text, (int)want);
            f->Close(f);
            // Terminates at what was really read. A short read gives a shorter text and an error
            // gives an empty one, which is returned and not treated as missing.
            text[got > 0 ? got : 0] = '\0';
        }
    }
    // Removes the first line when it starts with precision. Text without a newline stays as it is,
    // and a precision statement further down is not touched. The ranges overlap, so memmove is
    // needed, and the extra byte carries the terminator along.
    if (!strncmp(text, "precision ", 10))
        if (char *nl = strchr(text, '\n')) memmove(text, nl + 1, strlen(nl + 1) + 1);
    return text;
}
