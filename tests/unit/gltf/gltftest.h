// Helpers of the glTF importer's unit tests: a loader state over a document
// text (for testing one layer at a time) and whole loads through the plugin
// entries, both with the converter's host tables and with what they print
// captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "converter.h"
#include "gltf.h"

namespace gltftest {

// The host tables and the importer's settings, as before every import.
inline void SetupHost() {
    zarn::SetupZARNPluginFuncs();
    ASSERT_TRUE(Plug_GLTF_Init());
}

// Base64 of bytes, padded with "=".
inline std::string Base64(const std::string &bytes) {
    static const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        unsigned v = (unsigned char)bytes[i] << 16;
        if (i + 1 < bytes.size()) v |= (unsigned char)bytes[i + 1] << 8;
        if (i + 2 < bytes.size()) v |= (unsigned char)bytes[i + 2];
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += i + 1 < bytes.size() ? alphabet[v >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
    }
    return out;
}

// A data URI holding the bytes.
inline std::string DataUri(const std::string &bytes) { return "data:application/octet-stream;base64," + Base64(bytes); }

// The bytes of values of a plain type.
template <class T>
std::string Bytes(std::initializer_list<T> values) {
    std::string out;
    for (T v : values) out.append((const char *)&v, sizeof(T));
    return out;
}

// A glTF 2 document under construction: one buffer (a data URI) with a view per accessor.
struct Doc {
    std::string bin;
    std::vector<std::string> views, accessors;

    // A view over the bytes (aligned to 4 in the buffer); its index.
    int view(const std::string &bytes, int stride = 0) {
        while (bin.size() % 4) bin += '\0';
        std::string v = "{\"buffer\": 0, \"byteOffset\": " + std::to_string(bin.size()) + ", \"byteLength\": " +
                        std::to_string(bytes.size());
        if (stride) v += ", \"byteStride\": " + std::to_string(stride);
        views.push_back(v + "}");
        bin += bytes;
        return (int)views.size() - 1;
    }
    // An accessor over a view of the bytes; its index. extra adds members.
    int accessor(const std::string &bytes, int componenttype, const char *type, int count, const std::string &extra = "",
                 int stride = 0) {
        int v = view(bytes, stride);
        accessors.push_back("{\"bufferView\": " + std::to_string(v) + ", \"componentType\": " +
                            std::to_string(componenttype) + ", \"type\": \"" + type + "\", \"count\": " +
                            std::to_string(count) + extra + "}");
        return (int)accessors.size() - 1;
    }
    // An accessor of floats.
    int floats(std::initializer_list<float> values, const char *type, int components, const std::string &extra = "") {
        return accessor(Bytes<float>(values), 5126, type, (int)values.size() / components, extra);
    }
    // The whole document; rest holds the other top-level members.
    std::string json(const std::string &rest) const {
        std::string out = "{\"asset\": {\"version\": \"2.0\"}, \"buffers\": [{\"byteLength\": " +
                          std::to_string(bin.size()) + ", \"uri\": \"" + DataUri(bin) + "\"}], \"bufferViews\": [";
        for (size_t i = 0; i < views.size(); i++) out += (i ? ", " : "") + views[i];
        out += "], \"accessors\": [";
        for (size_t i = 0; i < accessors.size(); i++) out += (i ? ", " : "") + accessors[i];
        out += "]";
        if (!rest.empty()) out += ", " + rest;
        return out + "}";
    }
};

// A document of one triangle on one node; primitive adds members to the primitive.
inline std::string Triangle(Doc &d, const std::string &primitive = "", const std::string &rest = "") {
    int pos = d.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3", 3);
    return d.json("\"meshes\": [{\"name\": \"tri\", \"primitives\": [{\"attributes\": {\"POSITION\": " +
                  std::to_string(pos) + "}" + primitive + "}]}], \"nodes\": [{\"mesh\": 0}], \"scenes\": [{\"nodes\": [0]}]" +
                  (rest.empty() ? "" : ", " + rest));
}

// A loader state over one document, as GLTF_LoadModel prepares it.
struct State {
    model_s mod{};
    gltf_state *s;
    std::string text;

    explicit State(const std::string &json, int ver = 2, const std::string &path = "m.gltf", const std::string &bin = "")
        : text(json) {
        SetupHost();
        copystring(mod.name, path.c_str(), sizeof(mod.name));
        s = (gltf_state *)calloc(1, sizeof(gltf_state));
        s->mod = &mod;
        s->ver = ver;
        s->warnlimit = 5;
        s->bones = (gltf_node *)calloc(GLTF_MAXNODES, sizeof(gltf_node));
        s->bonemap = (int *)calloc(GLTF_MAXNODES, sizeof(int));
        s->onpath = (unsigned char *)calloc(GLTF_MAXNODES, 1);
        binary = bin;
        if (!binary.empty()) {
            s->buffers[0].data = (unsigned char *)&binary[0];
            s->buffers[0].length = binary.size();
        }
        s->filebytes = text.size() + binary.size();
        json_reader r = {text.c_str(), text.size(), 0};
        s->root = JSON_ParseNode(nullptr, mod.name, nullptr, &r);
    }
    ~State() {
        JSON_Destroy(s->root);
        for (gltf_buffer &b : s->buffers)
            if (b.owned) free(b.data);
        free(s->bones);
        free(s->bonemap);
        free(s->onpath);
        free(s);
    }
    State(const State &) = delete;
    State &operator=(const State &) = delete;

    // The node at a path below the document's root.
    json_node *at(const char *path) { return JSON_FindChild(s->root, path); }

private:
    std::string binary;
};

// What a call printed on standard output.
template <class F>
std::string Printed(F call) {
    testing::internal::CaptureStdout();
    call();
    return testing::internal::GetCapturedStdout();
}

// A whole load of a document text (or GLB bytes) through the plugin entries.
struct Load {
    std::unique_ptr<model_s> mod;
    int ok = 0;
    std::string out;   // what the importer printed

    explicit Load(const std::string &data, const std::string &path = "m.gltf", bool glb = false) : mod(new model_s()) {
        SetupHost();
        copystring(mod->name, path.c_str(), sizeof(mod->name));
        std::string copy = data;
        testing::internal::CaptureStdout();
        ok = glb ? Mod_LoadGLBModel(mod.get(), &copy[0], copy.size()) : Mod_LoadGLTFModel(mod.get(), &copy[0], copy.size());
        out = testing::internal::GetCapturedStdout();
    }
    // The surfaces in the order they were made.
    std::vector<const surface_s *> surfaces() const {
        std::vector<const surface_s *> list;
        for (const surface_s *s = mod->surfaces; s; s = s->next) list.insert(list.begin(), s);
        return list;
    }
};

// Sets a host setting for the lifetime of the object, restoring it afterwards.
struct Setting {
    cvar_s *var;
    std::string old;
    Setting(const char *name, const char *value) {
        SetupHost();
        var = zarn::Cvar_Create(name, value, 0, nullptr, nullptr);
        old = var->string;
        set(value);
    }
    ~Setting() { set(old.c_str()); }
    void set(const char *value) {
        var->string = newstring(value);
        var->value = (float)atof(value);
        var->ival = atoi(value);
    }
};

}  // namespace gltftest
