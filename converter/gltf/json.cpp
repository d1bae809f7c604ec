// The JSON reader: a tree of nodes that point into the parsed text, built by
// a lenient parser (comments, bare words, trailing commas and keys without
// values are accepted), with dotted-path getters that convert bodies on
// demand and flag every node they return as used.
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include "gltf.h"

namespace {

// Values nested deeper than this do not parse, so the reader's recursion stays bounded.
const int MAXDEPTH = 1000;

bool isdelimiter(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',' || c == ':' || c == '[' || c == ']' ||
           c == '{' || c == '}';
}

// Makes room for slot index in an array's table, doubling it.
void growslots(json_node *array, unsigned int index) {
    if (index < array->slotroom) return;
    // A new table gets 8 slots and later ones double: index 8 in a table of 8 gives 16. Where
    // doubling falls short, the table is sized to the index, so index 100 in a table of 8 gives
    // 101. The index has to stay below 0xFFFFFFFF, or index + 1 would wrap to 0.
    unsigned int room = array->slotroom ? array->slotroom * 2 : 8;
    if (room <= index) room = index + 1;
    json_node **slots = (json_node **)realloc(array->slots, room * sizeof(json_node *));
    if (!slots) throw std::bad_alloc();
    // realloc leaves the added part undefined, while the lookups take a null slot for a missing
    // element, so the new slots are cleared.
    memset(slots + array->slotroom, 0, (room - array->slotroom) * sizeof(json_node *));
    array->slots = slots;
    array->slotroom = room;
}

// The decimal value of an element name, saturating far beyond any slot table.
unsigned int indexof(const char *name, size_t len) {
    // Reads leading digits only: 12abc gives 12, and a name without a leading digit gives 0. The
    // sum has 64 bits, so a value past 32 bits is noticed before it can wrap. It comes back as
    // 0xFFFFFFFF, which JSON_CreateNode refuses and the lookups find outside the table.
    unsigned long long v = 0;
    for (size_t i = 0; i < len && name[i] >= '0' && name[i] <= '9'; i++) {
        v = v * 10 + (unsigned)(name[i] - '0');
        if (v > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    }
    return (unsigned int)v;
}

// Removes a node from its parent's links.
void unlink(json_node *node) {
    json_node *parent = node->parent;
    if (!parent) return;
    if (parent->type == json_type_array) {
        unsigned int index = indexof(node->name, strlen(node->name));
        if (index < parent->slotroom && parent->slots[index] == node) parent->slots[index] = nullptr;
        // Keep the element chain whole: the predecessor (or the array) links past the node.
        if (parent->child == node) parent->child = node->sibling;
        else if (index > 0 && index - 1 < parent->slotroom && parent->slots[index - 1] &&
                 parent->slots[index - 1]->sibling == node)
            parent->slots[index - 1]->sibling = node->sibling;
        return;
    }
    json_node **link = &parent->child;
    while (*link && *link != node) link = &(*link)->sibling;
    if (!*link) return;
    *link = node->sibling;
    // If the removed node was the last child, appendlink pointed at the sibling field inside it,
    // which JSON_Destroy is about to free. Moving it back to the link that led to the node lets
    // the next JSON_CreateNode append in the right place.
    if (parent->appendlink == &node->sibling) parent->appendlink = link;
}

json_node *parsenode(json_node *parent, const char *namestart, const char *nameend, json_reader *r, int depth);

// The object is linked to its parent before its members are read. On failure JSON_Destroy takes it
// out of the parent again and releases the members already made, but the text position is not
// wound back.
json_node *parseobject(json_node *parent, const char *namestart, const char *nameend, json_reader *r, int depth) {
    r->position++;
    JSON_SkipWhite(r);
    json_node *obj = JSON_CreateNode(parent, namestart, nameend, nullptr, nullptr, json_type_object);
    for (;;) {
        const char *ks, *ke;
        if (r->position >= r->length || r->text[r->position] != '"' || !JSON_ParseString(r, &ks, &ke)) break;
        JSON_SkipWhite(r);
        if (r->position < r->length && r->text[r->position] == ':') {
            r->position++;
            if (!parsenode(obj, ks, ke, r, depth + 1)) break;
        }
        JSON_SkipWhite(r);
        if (r->position >= r->length || r->text[r->position] != ',') break;
        r->position++;
        JSON_SkipWhite(r);
    }
    if (r->position < r->length && r->text[r->position] == '}') {
        r->position++;
        return obj;
    }
    JSON_Destroy(obj);
    return nullptr;
}

json_node *parsearray(json_node *parent, const char *namestart, const char *nameend, json_reader *r, int depth) {
    r->position++;
    JSON_SkipWhite(r);
    json_node *arr = JSON_CreateNode(parent, namestart, nameend, nullptr, nullptr, json_type_array);
    // Elements are named by their position, which JSON_CreateNode reads back to choose the slot.
    // In an empty array the first parsenode stops at the closing bracket without moving, and the
    // same happens after a trailing comma, so [1,] holds one element.
    for (unsigned int index = 0;; index++) {
        char name[16];
        Q_snprintfz(name, sizeof(name), "%u", index);
        if (!parsenode(arr, name, nullptr, r, depth + 1)) break;
        JSON_SkipWhite(r);
        if (r->position >= r->length || r->text[r->position] != ',') break;
        r->position++;
        JSON_SkipWhite(r);
    }
    JSON_SkipWhite(r);
    if (r->position < r->length && r->text[r->position] == ']') {
        r->position++;
        return arr;
    }
    JSON_Destroy(arr);
    return nullptr;
}

json_node *parsenode(json_node *parent, const char *namestart, const char *nameend, json_reader *r, int depth) {
    JSON_SkipWhite(r);
    if (r->position >= r->length || depth > MAXDEPTH) return nullptr;
    char c = r->text[r->position];
    if (c == '{') return parseobject(parent, namestart, nameend, r, depth);
    if (c == '[') return parsearray(parent, namestart, nameend, r, depth);
    const char *start, *end;
    // Quoted values and bare words both come through here, and c still holds the first character
    // to tell them apart. A structural character gives an empty bare word and fails, which is how
    // the loops above learn that no value follows.
    if (!JSON_ParseString(r, &start, &end)) return nullptr;
    if (c == '"') return JSON_CreateNode(parent, namestart, nameend, start, end, json_type_string);
    size_t len = (size_t)(end - start);
    // A bare word that is none of the three literals counts as a number without a look at its
    // digits; the getters find out whether it converts. The length is compared too, since
    // strncasecmp alone would take trueish for true.
    json_type type = json_type_number;
    if (len == 4 && !strncasecmp(start, "true", 4)) type = json_type_true;
    else if (len == 4 && !strncasecmp(start, "null", 4)) type = json_type_null;
    else if (len == 5 && !strncasecmp(start, "false", 5)) type = json_type_false;
    return JSON_CreateNode(parent, namestart, nameend, start, end, type);
}

// The node at path from node, or the node itself without a path.
json_node *at(json_node *node, const char *path) { return path ? JSON_FindChild(node, path) : node; }

// At most 127 bytes of the raw body, terminated.
void rawtext(const json_node *node, char (&buf)[128]) {
    size_t len = (size_t)(node->bodyend - node->bodystart);
    if (len > sizeof(buf) - 1) len = sizeof(buf) - 1;
    if (len) memcpy(buf, node->bodystart, len);
    buf[len] = '\0';
}

// The integer conversion of the getters; false when bytes remain after the number.
bool readinteger(const json_node *node, long long &value) {
    char buf[128];
    rawtext(node, buf);
    if (!strcmp(buf, "false")) {
        value = 0;
        return true;
    }
    if (!strcmp(buf, "true")) {
        value = 1;
        return true;
    }
    char *end;
    // Base 0 honours the prefix: 0x10 gives 16 and 010 gives 8. For 1.5 the conversion stops at
    // the dot and the result is false, so the caller's default is used. An empty body leaves
    // nothing behind the number and counts as 0.
    value = strtoll(buf, &end, 0);
    return !*end;
}

}  // namespace

void JSON_SkipWhite(json_reader *r) {
    while (r->position < r->length) {
        char c = r->text[r->position];
        if (c == 9 || c == 10 || c == 13 || c == 32) {
            r->position++;
            continue;
        }
        if (c != '/' || r->position + 1 >= r->length) return;
        char n = r->text[r->position + 1];
        if (n == '/') {
            r->position += 2;
            while (r->position < r->length && r->text[r->position] != '\r' && r->text[r->position] != '\n')
                r->position++;
            if (r->position < r->length && r->text[r->position] == '\n') r->position++;
        } else if (n == '*') {
            r->position += 2;
            while (r->position < r->length &&
                   !(r->text[r->position] == '*' && r->position + 1 < r->length && r->text[r->position + 1] == '/'))
                r->position++;
            r->position = r->position < r->length ? r->position + 2 : r->length;
        } else {
            return;
        }
    }
}

// Gives the token as a range of the text, without its quotes and with escapes still raw;
// JSON_ReadBody decodes them later. The position moves past the token on success and stays put on
// failure, which means an unterminated string or an empty bare word. An empty quoted string
// succeeds.
bool JSON_ParseString(json_reader *r, const char **start, const char **end) {
    if (r->position < r->length && r->text[r->position] == '"') {
        size_t i = r->position + 1;
        *start = r->text + i;
        while (i < r->length) {
            char c = r->text[i];
            if (c == '"') {
                *end = r->text + i;
                r->position = i + 1;
                return true;
            }
            // A known escape is stepped over as a pair, so an escaped quote does not end the
            // string. The test for a zero byte is needed because strchr would find it as the
            // terminator of the set.
            if (c == '\\' && i + 1 < r->length && r->text[i + 1] && strchr("\"/\\bfnrtu", r->text[i + 1])) i += 2;
            else i++;
        }
        *end = *start;
        return false;
    }
    size_t i = r->position;
    while (i < r->length && !isdelimiter(r->text[i])) i++;
    *start = r->text + r->position;
    *end = r->text + i;
    if (i == r->position) return false;
    r->position = i;
    return true;
}

// The name is the range up to nameend, or a terminated string when nameend is null. A body with an
// end is kept as pointers, so that text must outlive the node; a body without one is copied behind
// the name, inside the same allocation, and goes with the node's single free.
json_node *JSON_CreateNode(json_node *parent, const char *namestart, const char *nameend, const char *bodystart,
                           const char *bodyend, json_type type) {
    if (!namestart) namestart = nameend = "";
    size_t namelen = nameend ? (size_t)(nameend - namestart) : strlen(namestart);
    bool copybody = bodystart && !bodyend;
    size_t bodylen = copybody ? strlen(bodystart) : 0;
    size_t size = offsetof(json_node, name) + namelen + 1 + (copybody ? bodylen + 1 : 0);
    json_node *n = (json_node *)calloc(1, size);
    if (!n) throw std::bad_alloc();
    n->type = type;
    memcpy(n->name, namestart, namelen);
    n->name[namelen] = '\0';
    if (copybody) {
        char *body = n->name + namelen + 1;
        memcpy(body, bodystart, bodylen + 1);
        n->bodystart = body;
        n->bodyend = body + bodylen;
    } else {
        n->bodystart = bodystart;
        n->bodyend = bodystart ? bodyend : nullptr;
    }
    n->appendlink = &n->child;
    n->used = parent ? 0 : 1;
    n->parent = parent;
    if (!parent) return n;
    if (parent->type == json_type_array) {
        unsigned int index = indexof(n->name, namelen);
        if (index == 0xFFFFFFFFu) {
            free(n);
            throw std::bad_alloc();
        }
        try {
            growslots(parent, index);
        } catch (...) {
            free(n);
            throw;
        }
        parent->slots[index] = n;
        // Elements are chained through their predecessor's slot, so creating 0, 1, 2 in order
        // links the whole array. An element created past a gap is reachable by its slot alone.
        if (index == 0) parent->child = n;
        else if (parent->slots[index - 1])
            parent->slots[index - 1]->sibling = n;
    } else {
        *parent->appendlink = n;
        // appendlink holds the address of the link the next child goes into: first the parent's
        // child field, then the sibling field of the newest child. Appending needs no walk and
        // keeps members in text order.
        parent->appendlink = &n->sibling;
    }
    return n;
}

json_node *JSON_ParseNode(json_node *parent, const char *namestart, const char *nameend, json_reader *reader) {
    return parsenode(parent, namestart, nameend, reader, 0);
}

json_node *JSON_Parse(const char *text) {
    json_reader r = {text, strlen(text), 0};
    if (r.length >= 3 && (unsigned char)text[0] == 0xEF && (unsigned char)text[1] == 0xBB &&
        (unsigned char)text[2] == 0xBF)
        r.position = 3;
    json_node *root = JSON_ParseNode(nullptr, "", nullptr, &r);
    JSON_SkipWhite(&r);
    if (root && r.position == r.length) return root;
    JSON_Destroy(root);
    return nullptr;
}

void JSON_Destroy(json_node *node) {
    if (!node) return;
    if (node->type == json_type_array) {
        // Goes by the slots because the sibling chain of an array can have gaps. Each child's
        // unlink reads this table, so it is freed after the children.
        for (unsigned int i = 0; i < node->slotroom; i++)
            if (node->slots[i]) JSON_Destroy(node->slots[i]);
        free(node->slots);
        node->slots = nullptr;
        node->slotroom = 0;
    } else {
        while (node->child) JSON_Destroy(node->child);
    }
    // The loop over an object's children ends because of this call: each destroyed child takes
    // itself out of its parent, and child moves on to the next.
    unlink(node);
    free(node);
}

// Walks one step per dot: extensions.KHR_materials_unlit looks for the first name in node and for
// the second in what that gave. In an array a step is read as an index. Nodes on the way are
// flagged even when a later step fails. Of members with the same name, the first in the text wins.
json_node *JSON_FindChild(json_node *node, const char *path) {
    if (!node || !path) return nullptr;
    for (;;) {
        size_t seglen = strcspn(path, ".");
        if (node->type == json_type_array) {
            unsigned int index = indexof(path, seglen);
            if (index >= node->slotroom || !node->slots[index]) return nullptr;
            node = node->slots[index];
        } else {
            json_node *c = node->child;
            while (c && !(!strncmp(c->name, path, seglen) && (c->name[seglen] == '\0' || c->name[seglen] == '.')))
                c = c->sibling;
            if (!c) return nullptr;
            node = c;
        }
        node->used = 1;
        if (path[seglen] != '.') return node;
        path += seglen + 1;
    }
}

json_node *JSON_GetIndexed(json_node *node, unsigned int index) {
    if (!node) return nullptr;
    json_node *n;
    if (node->type == json_type_array) {
        if (index >= node->slotroom) return nullptr;
        n = node->slots[index];
    } else {
        n = node->child;
        for (unsigned int i = 0; n && i < index; i++) n = n->sibling;
    }
    if (n) n->used = 1;
    return n;
}

unsigned int JSON_GetCount(json_node *node) {
    if (!node) return 0;
    unsigned int count = 0;
    if (node->type == json_type_array) {
        while (count < node->slotroom && node->slots[count]) node->slots[count++]->used = 1;
    } else {
        for (json_node *c = node->child; c; c = c->sibling, count++) c->used = 1;
    }
    return count;
}

json_node *JSON_FindIndexedChild(json_node *node, const char *path, unsigned int index) {
    return JSON_GetIndexed(at(node, path), index);
}

int JSON_Equals(json_node *node, const char *path, const char *text) {
    node = at(node, path);
    if (!node) return 0;
    size_t len = (size_t)(node->bodyend - node->bodystart);
    return len == strlen(text) && (!len || !memcmp(node->bodystart, text, len));
}

int JSON_GetInteger(json_node *node, const char *path, int defaultval) {
    node = at(node, path);
    long long v;
    if (!node || !readinteger(node, v)) return defaultval;
    // Keeps the low 32 bits, so 4294967295 comes back as -1 and is not replaced by the default.
    return (int)(uint32_t)(uint64_t)v;
}

unsigned int JSON_GetUInteger(json_node *node, const char *path, unsigned int defaultval) {
    node = at(node, path);
    long long v;
    if (!node || !readinteger(node, v)) return defaultval;
    return (unsigned int)(uint64_t)v;
}

int JSON_GetIndexedInteger(json_node *node, unsigned int index, int defaultval) {
    char name[128];
    // The index is looked up as a name, so in an object 0 finds the member whose key is 0, not the
    // first member as JSON_GetIndexed would.
    Q_snprintfz(name, sizeof(name), "%u", index);
    return JSON_GetInteger(node, name, defaultval);
}

double JSON_ReadFloat(json_node *node, double defaultval) {
    if (!node) return defaultval;
    char buf[128];
    rawtext(node, buf);
    // Unlike in the integer getters, text that is no number gives 0 here, not the default, and
    // bytes behind the number are ignored.
    return strtod(buf, nullptr);
}

double JSON_GetFloat(json_node *node, const char *path, double defaultval) {
    return JSON_ReadFloat(at(node, path), defaultval);
}

double JSON_GetIndexedFloat(json_node *node, unsigned int index, double defaultval) {
    char name[128];
    Q_snprintfz(name, sizeof(name), "%u", index);
    return JSON_GetFloat(node, name, defaultval);
}

const char *JSON_GetString(json_node *node, const char *path, char *buffer, size_t size, const char *defaultval) {
    node = at(node, path);
    // Without a node the buffer stays untouched and the default pointer is returned, so callers
    // have to use the returned pointer or fill the buffer beforehand.
    if (!node) return defaultval;
    JSON_ReadBody(node, buffer, size);
    return buffer;
}

size_t utf8_encode(char *out, unsigned int cp, size_t room) {
    unsigned char b[4];
    size_t n;
    if (cp == 0) {
        // Zero takes a two-byte form, so an escaped zero does not put a terminator into the
        // decoded text.
        b[0] = 0xC0;
        b[1] = 0x80;
        n = 2;
    } else if (cp < 0x80) {
        b[0] = (unsigned char)cp;
        n = 1;
    } else if (cp < 0x800) {
        b[0] = (unsigned char)(0xC0 | (cp >> 6));
        b[1] = (unsigned char)(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        b[0] = (unsigned char)(0xE0 | (cp >> 12));
        b[1] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
        b[2] = (unsigned char)(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        b[0] = (unsigned char)(0xF0 | ((cp >> 18) & 0x07));
        b[1] = (unsigned char)(0x80 | ((cp >> 12) & 0x3F));
        b[2] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
        b[3] = (unsigned char)(0x80 | (cp & 0x3F));
        n = 4;
    }
    if (n > room) return 0;
    memcpy(out, b, n);
    return n;
}

int dehex(int c, unsigned int *acc, int shift) {
    unsigned int v;
    if (c >= '0' && c <= '9') v = (unsigned)(c - '0');
    else if (c >= 'A' && c <= 'F') v = (unsigned)(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f') v = (unsigned)(c - 'a' + 10);
    else return 0;
    *acc |= v << shift;
    return 1;
}

namespace {
// The code point of four hexadecimal digits at p; false when one is not a digit.
bool hex4(const char *p, unsigned int &cp) {
    cp = 0;
    for (int i = 0; i < 4; i++)
        if (!dehex((unsigned char)p[i], &cp, 12 - 4 * i)) return false;
    return true;
}
}  // namespace

// Returns the length of the raw body, not of the decoded text. No escape decodes to more bytes
// than it takes up, so a buffer of that length plus one suffices, and a call without a buffer
// tells the size to allocate.
size_t JSON_ReadBody(json_node *node, char *buffer, size_t size) {
    if (!node) {
        if (buffer && size) *buffer = '\0';
        return 0;
    }
    const char *in = node->bodystart, *end = node->bodyend;
    size_t rawlen = (size_t)(end - in);
    if (!buffer || !size) return rawlen;
    size_t out = 0;
    while (in < end && out < size - 1) {
        char c = *in;
        if (c != '\\' || in + 1 >= end) {
            buffer[out++] = c;
            in++;
            continue;
        }
        char e = in[1];
        static const char escapes[] = "\"/\\bfnrt";
        static const char decoded[] = {34, 47, 92, 8, 12, 10, 13, 9};
        const char *simple = e ? strchr(escapes, e) : nullptr;
        if (simple) {
            buffer[out++] = decoded[simple - escapes];
            in += 2;
            continue;
        }
        unsigned int cp;
        if (e == 'u' && end - in >= 6 && hex4(in + 2, cp)) {
            size_t consumed = 6;
            unsigned int low;
            // A high surrogate followed by an escaped low one makes a single character: D83D and
            // DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate without its partner
            // is encoded by itself.
            if (cp >= 0xD800 && cp <= 0xDBFF && end - in >= 12 && in[6] == '\\' && in[7] == 'u' &&
                hex4(in + 8, low) && low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                consumed = 12;
            }
            // utf8_encode returns 0 when the sequence does not fit, so the character is left out
            // whole and no partial sequence is written.
            out += utf8_encode(buffer + out, cp, size - 1 - out);
            in += consumed;
            continue;
        }
        buffer[out++] = '\\';
        if (out < size - 1) buffer[out++] = e;
        in += 2;
    }
    buffer[out] = '\0';
    return rawlen;
}
