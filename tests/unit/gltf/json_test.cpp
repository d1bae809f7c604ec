// The glTF importer's JSON reader: the lenient grammar, lookups by dotted
// path with their used flags, number and text conversion, and the tree's
// links when nodes are destroyed and created.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "gltf.h"

namespace {

// A compact picture of a tree: s:/n: bodies, t f 0 literals, [..] arrays, {key=..} objects.
std::string Shape(const json_node *n) {
    // A failed parse shows as "null", while a JSON null that was read shows as "0", so the tables
    // below can tell them apart.
    if (!n) return "null";
    // The body is the raw text between the two pointers, with its escapes not yet decoded. A node
    // may have no body at all, hence the check before the string is built.
    std::string body = n->bodystart ? std::string(n->bodystart, n->bodyend) : "";
    switch (n->type) {
    case json_type_string: return "s:" + body;
    case json_type_number: return "n:" + body;
    case json_type_true: return "t";
    case json_type_false: return "f";
    case json_type_null: return "0";
    case json_type_array:
    case json_type_object: {
        bool array = n->type == json_type_array;
        std::string out = array ? "[" : "{";
        for (const json_node *c = n->child; c; c = c->sibling) {
            if (c != n->child) out += ",";
            if (!array) out += std::string(c->name) + "=";
            out += Shape(c);
        }
        return out + (array ? "]" : "}");
    }
    }
    return "?";
}

std::string ParseShape(const std::string &text) {
    // The shape is a copy of the text, so the tree can go before it is returned. A failed parse
    // passes null to JSON_Destroy, which must accept it.
    json_node *root = JSON_Parse(text.c_str());
    std::string shape = Shape(root);
    JSON_Destroy(root);
    return shape;
}

TEST(GltfJson, LenientFormsParse) {
    // Literals match in any case but only as whole words: "nulls" and "abc" become bare words of
    // the number type. A member without a value is dropped, and a trailing comma adds nothing.
    // After the root, comments may follow, even an unclosed one, but other text makes the parse
    // fail.
    const struct {
        const char *text, *shape;
    } cases[] = {
        {"[1 , 2]", "[n:1,n:2]"},
        {"[]", "[]"},
        {"{}", "{}"},
        {"[1,]", "[n:1]"},
        {"{\"a\": 1,}", "{a=n:1}"},
        {"{\"a\", \"b\": 1}", "{b=n:1}"},
        {"[tRuE, NULL, False, nulls, 1.5e3, abc]", "[t,0,f,n:nulls,n:1.5e3,n:abc]"},
        {"// line\r\n[1, /* block */ 2] // end", "[n:1,n:2]"},
        {"[\"a\\\"b\", \"\\q\"]", "[s:a\\\"b,s:\\q]"},
        {"[a\"b]", "[n:a\"b]"},
        {"\xEF\xBB\xBF{\"k\": {\"x\": [null]}}", "{k={x=[0]}}"},
        {"[\"open", "null"},
        {"{\"a\": 1", "null"},
        {"[1 2]", "null"},
        {"[1] x", "null"},
        {"[1] /* unclosed", "[n:1]"},
        {"\x0b[1]", "null"},   // a vertical tab is not whitespace: it starts a bare word
        {"", "null"},
    };
    for (const auto &c : cases) EXPECT_EQ(ParseShape(c.text), c.shape) << c.text;
}

TEST(GltfJson, DeepNestingFailsWithoutExhaustingTheStack) {
    // The limit on depth lies somewhere between the 500 levels that must parse and the 200000 that
    // must not.
    std::string deep = std::string(200000, '[') + std::string(200000, ']');
    EXPECT_EQ(ParseShape(deep), "null");
    std::string fine = std::string(500, '[') + std::string(500, ']');
    EXPECT_NE(ParseShape(fine), "null");
}

TEST(GltfJson, NumbersConvertOnDemand) {
    json_node *root = JSON_Parse(
        "{\"hex\": 0x10, \"oct\": 010, \"frac\": 1.5, \"empty\": \"\", \"obj\": {}, \"t\": true, \"f\": false, "
        "\"neg\": -3, \"word\": abc, \"exp\": 1e3, \"inf\": inf, \"str\": \"7\", \"big\": 4294967297, \"0\": 5}");
    ASSERT_NE(root, nullptr);
    // Integers take their base from the prefix (0x10 is 16, 010 is 8) and wrap to 32 bits (2^32 +
    // 1 gives 1). Text that is not wholly an integer, such as 1.5 or abc, yields the default 99,
    // whereas an empty body yields 0.
    const struct {
        const char *path;
        int value;
    } ints[] = {{"hex", 16}, {"oct", 8}, {"frac", 99}, {"empty", 0}, {"obj", 0}, {"t", 1},
                {"f", 0},    {"neg", -3}, {"word", 99}, {"str", 7},   {"big", 1}, {"missing", 99}};
    for (const auto &c : ints) EXPECT_EQ(JSON_GetInteger(root, c.path, 99), c.value) << c.path;
    // The negative value wraps: 2^32 - 3.
    EXPECT_EQ(JSON_GetUInteger(root, "neg", 0), 4294967293u);
    // Unlike the integer getter, the float getter gives 0 and not the default for a word; only a
    // missing node gives the default.
    EXPECT_EQ(JSON_GetFloat(root, "word", 99), 0);
    EXPECT_EQ(JSON_GetFloat(root, "exp", 99), 1000);
    EXPECT_TRUE(std::isinf(JSON_GetFloat(root, "inf", 0)));
    EXPECT_EQ(JSON_GetFloat(root, "missing", 2.5), 2.5);
    // Indexed getters look the index up by name, so an object member named by the number is found.
    EXPECT_EQ(JSON_GetIndexedInteger(root, 0, 99), 5);
    JSON_Destroy(root);
}

TEST(GltfJson, BodiesDecodeEscapes) {
    // A surrogate pair becomes one code point of four bytes, and a lone half is encoded by itself
    // in three. The zero code point is written as two nonzero bytes, so it does not end the
    // decoded string early. Unknown or malformed escapes stay as written.
    const struct {
        const char *body;
        std::string decoded;
    } cases[] = {
        {"\\u00e9", "\xC3\xA9"},
        {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
        {"\\u0000", "\xC0\x80"},
        {"\\ud83d", "\xED\xA0\xBD"},
        {"\\q", "\\q"},
        {"\\u12g4", "\\u12g4"},
        {"a\\n\\t\\/\\\"", "a\n\t/\""},
    };
    for (const auto &c : cases) {
        std::string text = std::string("[\"") + c.body + "\"]";
        json_node *root = JSON_Parse(text.c_str());
        ASSERT_NE(root, nullptr) << c.body;
        char buf[64];
        EXPECT_EQ(JSON_ReadBody(JSON_GetIndexed(root, 0), buf, sizeof(buf)), strlen(c.body));
        EXPECT_EQ(std::string(buf), c.decoded) << c.body;
        JSON_Destroy(root);
    }
    json_node *root = JSON_Parse("[\"\\u00e9xyz\"]");
    char one[1] = {'x'}, three[3];
    // One byte holds only the terminator, yet the length returned is still the full 6 + 3 = 9.
    EXPECT_EQ(JSON_ReadBody(JSON_GetIndexed(root, 0), one, sizeof(one)), 9u);
    EXPECT_EQ(one[0], '\0');
    // A code point that does not fit is left out, and the text goes on.
    JSON_ReadBody(JSON_GetIndexed(root, 0), three, 2);
    EXPECT_EQ(std::string(three), "x");
    // Three bytes hold the two of the accented letter and the terminator, so x is now the one left
    // out.
    JSON_ReadBody(JSON_GetIndexed(root, 0), three, sizeof(three));
    EXPECT_EQ(std::string(three), "\xC3\xA9");
    // A backslash that ends a body is kept.
    json_node *copied = JSON_CreateNode(nullptr, "x", nullptr, "end\\", nullptr, json_type_string);
    char buf[8] = "x";
    JSON_ReadBody(copied, buf, sizeof(buf));
    EXPECT_STREQ(buf, "end\\");
    JSON_Destroy(copied);
    // A null node still leaves a terminated, empty buffer, so callers may read it without
    // checking.
    EXPECT_EQ(JSON_ReadBody(nullptr, buf, sizeof(buf)), 0u);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_STREQ(JSON_GetString(root, "9", buf, sizeof(buf), "default"), "default");
    JSON_Destroy(root);
}

TEST(GltfJson, PathsFlagWhatTheyReach) {
    json_node *root = JSON_Parse("{\"a\": {\"b\": {\"c\": 1}}, \"list\": [10, 20], \"other\": 3}");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->used, 1);
    EXPECT_EQ(JSON_GetInteger(root, "a.b.c", 0), 1);
    EXPECT_EQ(JSON_GetInteger(root, "list.1", 0), 20);
    EXPECT_EQ(JSON_FindChild(root, "list.9"), nullptr);
    EXPECT_EQ(JSON_FindChild(root, "a.x.c"), nullptr);
    json_node *other = JSON_FindChild(root, "other");
    // Looking the node up has just marked it, so the flag is cleared to see which later calls set
    // it again.
    other->used = 0;
    json_node *a = JSON_FindChild(root, "a");
    EXPECT_EQ(a->used, 1);
    EXPECT_EQ(JSON_FindChild(a, "b")->used, 1);
    EXPECT_EQ(JSON_FindChild(root, "list")->used, 1);
    EXPECT_EQ(other->used, 0);
    EXPECT_EQ(JSON_GetCount(JSON_FindChild(root, "list")), 2u);
    EXPECT_EQ(JSON_GetCount(root), 3u);
    // Counting the root marked its members too: the flag was still 0 after the lookups of its
    // siblings.
    EXPECT_EQ(other->used, 1);
    EXPECT_EQ(JSON_GetIndexed(root, 2), other);
    EXPECT_EQ(JSON_GetIndexed(root, 3), nullptr);
    EXPECT_TRUE(JSON_Equals(root, "a.b.c", "1"));
    // Bodies are compared as text, so equal numbers written differently do not match. A missing
    // node does not even equal the empty string, though an object does.
    EXPECT_FALSE(JSON_Equals(root, "a.b.c", "1.0"));
    EXPECT_TRUE(JSON_Equals(root, "a", ""));
    EXPECT_FALSE(JSON_Equals(root, "missing", ""));
    JSON_Destroy(root);
}

TEST(GltfJson, DestroyedNodesLeaveTheLinksWhole) {
    json_node *root = JSON_Parse("{\"a\": 1, \"b\": 2}");
    // This removes the last child, so the next node created must be linked behind "a" and not
    // behind the freed one.
    JSON_Destroy(JSON_FindChild(root, "b"));
    JSON_CreateNode(root, "c", nullptr, "3", nullptr, json_type_number);
    EXPECT_EQ(Shape(root), "{a=n:1,c=n:3}");
    JSON_Destroy(JSON_FindChild(root, "a"));
    EXPECT_EQ(Shape(root), "{c=n:3}");
    JSON_Destroy(root);

    json_node *list = JSON_Parse("[1, 2, 3]");
    JSON_Destroy(JSON_GetIndexed(list, 1));
    EXPECT_EQ(Shape(list), "[n:1,n:3]");
    // The elements left are not renumbered: index 1 stays empty although 3 is still in the tree,
    // and the count is 1, not 2.
    EXPECT_EQ(JSON_GetIndexed(list, 1), nullptr);
    EXPECT_EQ(JSON_GetCount(list), 1u);
    JSON_Destroy(JSON_GetIndexed(list, 0));
    EXPECT_EQ(Shape(list), "[n:3]");
    JSON_Destroy(list);
}

}  // namespace
