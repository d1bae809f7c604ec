// Generated functions: the bodies of array getters and setters (their
// search trees, bound checks and the setter's fast path) and of class spawn
// functions (class name, member-function fields, constructor order, the
// warnings for members without field or implementation).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emitfixture.h"

namespace {

using ketltest::Lines;

// Each accessor test makes an array definition, has its getter or setter body generated and
// compares the printed statements with a list built from Leaf, Split and Join. A jump is printed
// as a distance from the jump itself, so one statement more or less inside a body changes the
// number of each jump across it.
class GeneratedTest : public ketltest::EmitTest {
protected:
    void SetUp() override {
        EmitTest::SetUp();
        flag_boundchecks = 0;   // on by default; the cases that check it turn it on
    }

    static bool Has(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

    // Gives back the lookup's reference at once, so a definition made here starts with none. The
    // refcount checks in Getter and Setter rely on that.
    static KETL_def *Global(KETL_type *type, const char *name, int arraysize = 0, unsigned int flags = 0) {
        KETL_def *d = KETL_PR_GetDef(type, name, nullptr, 1, arraysize, flags);
        KETL_FreeDef(d);
        return d;
    }

    // The accessor definition of an array as the array code declares it.
    static KETL_def *Accessor(const char *prefix, KETL_def *array, bool setter) {
        // Parameter 0 is the float index and parameter 1 the value. A getter passes a count of 1,
        // so p[1] stays out of its type.
        KETL_param p[2] = {};
        p[0].type = type_float;
        p[1].type = array->type;
        KETL_type *type = setter ? KETL_PR_GenFunctionType(type_void, p, 2) : KETL_PR_GenFunctionType(array->type, p, 1);
        KETL_def *d = Global(type, qcva("%s%s", prefix, array->name), 0, GETDEF_CONST);
        // Ties the accessor to its array; the accessors that array code declares by itself carry
        // the same link, which a later test checks.
        d->aliased = array;
        return d;
    }

    // The body generated for an accessor, from its first statement.
    Lines Getter(KETL_def *array) {
        KETL_def *getter = Accessor("ArrayGet*", array, false);
        // Taken before the body is generated, so it is both the expected start of the function and
        // the first statement to print.
        int from = numstatements;
        KETL_PR_EmitArrayGetFunction(getter, array);
        // Leaves the generated function, so that a test can go on to declare globals and generate
        // another body.
        pr_scope = nullptr;
        EXPECT_TRUE(getter->flags & DEFF_INITIALISED);
        // The value of a function definition is its index in the functions table.
        const KETL_function &f = functions[getter->symboldata[0]];
        EXPECT_EQ(f.def, getter);
        EXPECT_EQ(f.code, from);
        EXPECT_EQ(f.line, array->line);
        EXPECT_EQ(f.parked, nullptr);
        // Generating the body must give back each reference to the array that it took.
        EXPECT_EQ(array->refcount, 0);
        return Code(from);
    }
    Lines Setter(KETL_def *array) {
        KETL_def *setter = Accessor("ArraySet*", array, true);
        int from = numstatements;
        KETL_PR_EmitArraySetFunction(setter, array);
        pr_scope = nullptr;
        EXPECT_TRUE(setter->flags & DEFF_INITIALISED);
        EXPECT_EQ(functions[setter->symboldata[0]].code, from);
        EXPECT_EQ(array->refcount, 0);
        return Code(from);
    }

    // The leaf of position p of an accessor: the test and the element.
    static Lines Leaf(const char *index, int p, const std::string &element, bool setter = false) {
        // The test is against p + 1, not for equality: position 2 gives "LT_F index, 3f". The
        // earlier leaves have already turned away anything below 2, so an index of 2.7 selects
        // element 2. The jump passes over the leaf's remaining statements, one for a getter and
        // two for a setter.
        std::string next = qcva("%gf", (double)(p + 1));
        if (setter)
            return {"LT_F " + std::string(index) + ", " + next + " -> temp_0", "IFNOT temp_0, @3",
                    "STORE_F value___, " + element, "RETURN"};
        return {"LT_F " + std::string(index) + ", " + next + " -> temp_0", "IFNOT temp_0, @2", "RETURN " + element};
    }
    // The first half of a binary search: an index below the bound goes on with the next statement,
    // any other jumps the given distance.
    static Lines Split(const char *index, int below, int distance) {
        return {qcva("LT_F %s, %df -> temp_0", index, below), qcva("IFNOT temp_0, @%d", distance)};
    }
    static Lines Join(std::vector<Lines> parts) {
        Lines out;
        for (auto &p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    }
    // Word 0 prints as the bare name, the form that printed statements use for an operand without
    // offset.
    static std::string At(const char *name, int word) { return word ? qcva("%s+%d", name, word) : name; }
};

TEST_F(GeneratedTest, AGetterSearchesTheIndexPositionsInOrder) {
    KETL_def *list = Global(type_float, "list", 10);
    // Splits at < 6, < 3 and < 8; ten leaves in position order.
    std::vector<Lines> parts;
    // Statement 1 jumps 18 to statement 19, the split at 8: two statements of the inner split and
    // five leaves of three lie between. Index 5 passes this test but has no leaf on the low side;
    // it fails leaves 2 to 4, falls into the split at 8 and is found by leaf 5.
    parts.push_back(Split("__indexg", 6, 18));
    // Statement 3 jumps 7 to statement 10, which is leaf 2 and not leaf 3. Leaf 2 serves both
    // sides: index 2 arrives by falling through leaves 0 and 1, and index 3 arrives by the jump,
    // fails the leaf and goes on to leaf 3.
    parts.push_back(Split("__indexg", 3, 7));
    for (int p = 0; p < 5; p++) parts.push_back(Leaf("__indexg", p, At("list", p)));
    parts.push_back(Split("__indexg", 8, 7));
    for (int p = 5; p < 10; p++) parts.push_back(Leaf("__indexg", p, At("list", p)));
    // An index of 10 or more fails each leaf it meets and gets the last element, because no bound
    // check is generated here.
    parts.push_back({"RETURN list+9", "DONE"});
    EXPECT_EQ(Getter(list), Join(parts));
}

TEST_F(GeneratedTest, GetterPositionsFollowTheElementType) {
    // A vector array: positions count vectors, three words apart.
    KETL_def *dirs = Global(type_vector, "dirs", 4);
    std::vector<Lines> parts;
    // Four positions are searched one after the other without a split, while the six of the next
    // array get one.
    for (int p = 0; p < 4; p++) parts.push_back(Leaf("__indexg", p, At("dirs", 3 * p)));
    parts.push_back({"RETURN dirs+9", "DONE"});
    EXPECT_EQ(Getter(dirs), Join(parts));

    // A two-word element: three elements are six positions one word apart.
    KETL_def *wide = Global(type_int64, "wide", 3);
    parts.clear();
    // Statement 1 jumps 10 to statement 11, the leaf of position 3, passing the nine statements of
    // leaves 0 to 2.
    parts.push_back(Split("__indexg", 4, 10));
    for (int p = 0; p < 6; p++) parts.push_back(Leaf("__indexg", p, At("wide", p)));
    parts.push_back({"RETURN wide+5", "DONE"});
    EXPECT_EQ(Getter(wide), Join(parts));

    // A lone scalar still has its one position.
    KETL_def *one = Global(type_float, "one");
    EXPECT_EQ(Getter(one), Join({Leaf("__indexg", 0, "one"), {"RETURN one", "DONE"}}));
}

TEST_F(GeneratedTest, AGetterWithBoundChecksCallsErrorForANegativeIndex) {
    flag_boundchecks = 1;
    KETL_def *list = Global(type_float, "list", 2);
    KETL_param p{};
    p.type = type_string;
    KETL_type *errtype = KETL_PR_GenFunctionType(type_void, &p, 1);
    // The flag below must land on a copy, not on the type that KETL_PR_GenFunctionType handed out.
    errtype = KETL_PR_DuplicateType(errtype, 0);
    errtype->flags |= TYPEFL_VARARGS;

    // Without error and sprintf the failure calls function number -1.
    Lines code = Getter(list);
    // A negative index jumps from statement 1 to statement 8, just behind the two leaves, where
    // the failure code starts. An index of 2 or more reaches the same place by failing both
    // leaves, so no separate upper test is needed. The last element is still returned if the error
    // call comes back.
    Lines want = Join({{"LT_F __indexg, 0f -> temp_0", "IF temp_0, @7"}, Leaf("__indexg", 0, "list"),
                       Leaf("__indexg", 1, "list+1"),
                       {"STORE_F \"bounds check failed\n\", parm0", "CALL1 -1i", "RETURN list+1", "DONE"}});
    EXPECT_EQ(code, want);

    // With them the message names the index and the count.
    Global(errtype, "error", 0, GETDEF_CONST);
    KETL_type *sprintftype = KETL_PR_DuplicateType(KETL_PR_GenFunctionType(type_string, &p, 1), 0);
    sprintftype->flags |= TYPEFL_VARARGS;
    Global(sprintftype, "sprintf", 0, GETDEF_CONST);
    // A second array has a getter name of its own; the getter of list already has a body.
    KETL_def *other = Global(type_float, "other", 2);
    code = Getter(other);
    // Without this check a shorter body would make end() - 8 point before the start of the vector.
    ASSERT_GT(code.size(), 8u);
    Lines tail(code.end() - 8, code.end());
    // The index and the count 2 travel in parm1 and parm2, then the text is moved from the return
    // value into the first parameter of error.
    EXPECT_EQ(tail, (Lines{"STORE_F \"bounds check failed (0 <= %g < %g is false)\n\", parm0",
                           "STORE_F __indexg, parm1", "STORE_F 2f, parm2", "CALL3 sprintf",
                           "STORE_F return, parm0", "CALL1 error", "RETURN other+1", "DONE"}))
        << testing::PrintToString(code);
}

TEST_F(GeneratedTest, ASetterStoresIntoThePositionItsIndexSelects) {
    KETL_def *list = Global(type_float, "list", 3);
    std::vector<Lines> parts;
    for (int p = 0; p < 3; p++) parts.push_back(Leaf("indexs___", p, At("list", p), true));
    // Unlike a getter, a setter has no fallback element: an index of 3 or more reaches DONE with
    // nothing stored.
    parts.push_back({"DONE"});
    EXPECT_EQ(Setter(list), Join(parts));

    KETL_def *dirs = Global(type_vector, "dirs", 2);
    // A setter leaf is four statements long, so the stores of the two leaves are statements 2 and
    // 6.
    Lines code = Setter(dirs);
    EXPECT_EQ(code[2], "STORE_V value___, dirs");
    EXPECT_EQ(code[6], "STORE_V value___, dirs+3");
}

TEST_F(GeneratedTest, ASetterWithFastArraysStoresThroughTheElementsAddress) {
    flag_fasttrackarrays = 1;
    // Six positions have no fast path, seven have.
    KETL_def *six = Global(type_float, "six", 6);
    // The body opens with the search itself, which shows that no fast path was put before it.
    EXPECT_EQ(Setter(six)[0], "LT_F indexs___, 4f -> temp_0");
    KETL_def *seven = Global(type_float, "seven", 7);
    Lines code = Setter(seven);
    ASSERT_GT(code.size(), 6u);
    // When __ext__fasttrackarrays is zero, the first jump goes 5 ahead to the search. The index
    // parameter is overwritten, first with the integer and then with the address; that is harmless
    // to the search, which runs only when the fast path was skipped and so still sees the float.
    EXPECT_EQ(Lines(code.begin(), code.begin() + 6),
              (Lines{"IFNOT __ext__fasttrackarrays, @5", "CONV_FI indexs___ -> indexs___",
                     "GLOBALADDRESS seven, indexs___ -> indexs___", "STOREP_F value___, indexs___", "RETURN value___",
                     "LT_F indexs___, 4f -> temp_0"}));

    // With bound checks and vector elements: the check, the index scaled.
    flag_boundchecks = 1;
    KETL_def *dirs = Global(type_vector, "dirs", 7);
    code = Setter(dirs);
    ASSERT_GT(code.size(), 12u);
    // BOUNDCHECK comes before the multiplication because its limit of 7 counts elements: element 3
    // starts at word 9 and would be refused after scaling. The two jumps of the slow path, at
    // statements 8 and 10, both lead to statement 41, as 8 + 33 and 10 + 31, where the failure
    // code starts behind the seven leaves.
    EXPECT_EQ(Lines(code.begin(), code.begin() + 12),
              (Lines{"IFNOT __ext__fasttrackarrays, @7", "CONV_FI indexs___ -> indexs___",
                     "BOUNDCHECK indexs___, @7", "MUL_I indexs___, 3i -> indexs___",
                     "GLOBALADDRESS dirs, indexs___ -> indexs___", "STOREP_V value___, indexs___", "RETURN value___",
                     "LT_F indexs___, 0f -> temp_0", "IF temp_0, @33", "GE_F indexs___, 7f -> temp_0",
                     "IF temp_0, @31", "LT_F indexs___, 4f -> temp_0"}));
    // The body's first statement is numstatements less its length; the check is the third, so 2 is
    // added.
    const KETL_statement &check = statements[numstatements - (int)code.size() + 2];
    EXPECT_EQ(check.b.ofs, 7u);   // the bounds [0, 7)
    EXPECT_EQ(check.c.ofs, 0u);
    // Third from the end is the message, followed by the call and DONE, since a setter returns no
    // element after a failure.
    EXPECT_EQ(code[code.size() - 3], "STORE_F \"bounds check failed\n\", parm0");
}

TEST_F(GeneratedTest, TheAccessorsAnArrayIsUsedThroughGetTheirBodies) {
    // An element read and written with a run-time index on the standard
    // target declares the accessors; their bodies come from the array.
    KETL_OPCodeSetTarget(TARGET_STANDARD, 0);
    KETL_def *list = Global(type_float, "list", 2);
    // The load is wanted only for its side effect of declaring the getter, so its result is given
    // back at once.
    KETL_FreeTemp(KETL_LoadFromArray(Use(list), Use(x), type_float, 0));
    KETL_ref element;
    KETL_PR_BuildRef(&element, REF_ARRAY, Use(list), Use(x), type_float, 0, 0);
    KETL_StoreSRefToRef(&element, Use(y), 0, 0);
    // With no type and no allocation this only looks the name up; null would mean that the access
    // declared no accessor.
    KETL_def *getter = KETL_PR_GetDef(nullptr, "ArrayGet*list", nullptr, 0, 0, 0);
    KETL_def *setter = KETL_PR_GetDef(nullptr, "ArraySet*list", nullptr, 0, 0, 0);
    ASSERT_NE(getter, nullptr);
    ASSERT_NE(setter, nullptr);
    KETL_FreeDef(getter);
    KETL_FreeDef(setter);
    // Asserted, not just expected, because the generators below are handed this link as their
    // array.
    ASSERT_EQ(getter->aliased, list);
    ASSERT_EQ(setter->aliased, list);

    int from = numstatements;
    KETL_PR_EmitArrayGetFunction(getter, getter->aliased);
    pr_scope = nullptr;
    EXPECT_EQ(Code(from), Join({Leaf("__indexg", 0, "list"), Leaf("__indexg", 1, "list+1"), {"RETURN list+1", "DONE"}}));
    from = numstatements;
    KETL_PR_EmitArraySetFunction(setter, setter->aliased);
    pr_scope = nullptr;
    EXPECT_EQ(Code(from), Join({Leaf("indexs___", 0, "list", true), Leaf("indexs___", 1, "list+1", true), {"DONE"}}));
    EXPECT_EQ(list->refcount, 0);
}

class SpawnTest : public GeneratedTest {
protected:
    void SetUp() override {
        GeneratedTest::SetUp();
        // One void() type serves the members, their fields and their implementations.
        method = KETL_PR_GenFunctionType(type_void, nullptr, 0);
    }

    // A class type with member functions of type void().
    KETL_type *Class(const char *name, KETL_type *parent, std::vector<const char *> members) {
        KETL_type *t = KETL_PR_NewType(name, ev_entity, 0);
        t->parentclass = parent;
        t->num_parms = (int)members.size();
        // One entry more than there are members, so a class without members does not ask for an
        // empty block.
        t->params = (KETL_param *)ketlHunkAlloc(sizeof(KETL_param) * (members.size() + 1));
        for (size_t k = 0; k < members.size(); k++) {
            t->params[k].type = method;
            t->params[k].paramname = members[k];
        }
        return t;
    }
    // The field that holds the member function in an entity, named like Base::__mthink; the spawn
    // function stores into it.
    void Field(KETL_type *cls, const char *member) {
        Global(KETL_PR_FieldType(method), qcva("%s::__m%s", cls->name, member), 0, GETDEF_CONST);
    }
    // The function itself, named like Base::think. Given the class's own name as member it is a
    // constructor, such as T::T.
    void Implementation(KETL_type *cls, const char *member) {
        Global(method, qcva("%s::%s", cls->name, member), 0, GETDEF_CONST);
    }

    std::string SpawnOf(KETL_type *cls, Lines *code) {
        KETL_def *spawn = Global(type_function, qcva("spawnfunc_%s", cls->name), 0, GETDEF_CONST);
        int from = numstatements;
        // Run collects the printed warnings and errors, which are returned so that each test can
        // compare them beside the code.
        std::string err = Run([&] { KETL_PR_EmitClassFromFunction(spawn, cls); }).err;
        pr_scope = nullptr;
        EXPECT_TRUE(spawn->flags & DEFF_INITIALISED);
        EXPECT_EQ(functions[spawn->symboldata[0]].code, from);
        *code = Code(from);
        return err;
    }

    KETL_type *method = nullptr;
};

TEST_F(SpawnTest, ConstructorsRunFromTheClassToTheRootOrTheOtherWay) {
    KETL_type *r = Class("R", nullptr, {});
    KETL_type *s = Class("S", r, {});
    KETL_type *t = Class("T", s, {});
    for (KETL_type *c : {r, s, t}) Implementation(c, c->name);
    Lines code;
    EXPECT_EQ(SpawnOf(t, &code), "");
    EXPECT_EQ(code, (Lines{"CALL0 T::T", "CALL0 S::S", "CALL0 R::R", "DONE"}));
    flag_rootconstructor = 1;
    EXPECT_EQ(SpawnOf(t, &code), "");
    EXPECT_EQ(code, (Lines{"CALL0 R::R", "CALL0 S::S", "CALL0 T::T", "DONE"}));
    // A class without constructors of its own.
    KETL_type *u = Class("U", s, {});
    // The flag is still set, so the root comes first; U has no constructor and simply adds no
    // call.
    SpawnOf(u, &code);
    EXPECT_EQ(code, (Lines{"CALL0 R::R", "CALL0 S::S", "DONE"}));
}

TEST_F(SpawnTest, TheClassNameAndTheMemberFunctionTableAreFilled) {
    // The spawn function writes the class name only when this field exists.
    Global(KETL_PR_FieldType(type_string), "classname", 0, GETDEF_CONST);
    KETL_type *pointee = type_pointer->aux_type;
    KETL_type *base = Class("Base", nullptr, {"think", "touch", "use", "size"});
    base->params[3].type = type_float;   // not a function: no entry
    // Its touch has the same name as the one in Base and must replace it.
    KETL_type *derived = Class("Derived", base, {"touch", "blocked"});
    Field(base, "think");
    Field(base, "touch");
    Field(base, "use");
    Implementation(base, "think");
    Implementation(base, "touch");
    // Derived declares its own touch field; its blocked member has a field
    // but no implementation, Base's use no implementation either.
    Field(derived, "touch");
    Field(derived, "blocked");
    Implementation(derived, "touch");
    Lines code;
    std::string err = SpawnOf(derived, &code);
    // touch is filled once, through the field and the function of Derived. The members without an
    // implementation, use and blocked, get no statements, only the warnings checked below.
    EXPECT_EQ(code, (Lines{"FLDADDRESS self, classname -> temp_0", "STOREP_FNC \"Derived\", temp_0",
                           "FLDADDRESS self, Base::__mthink -> temp_0", "STOREP_FNC Base::think, temp_0",
                           "FLDADDRESS self, Derived::__mtouch -> temp_0", "STOREP_FNC Derived::touch, temp_0",
                           "DONE"}));
    EXPECT_TRUE(Has(err, ":: warning: Member function Base::use was not defined\n")) << err;
    EXPECT_TRUE(Has(err, ":: warning: Member function Derived::blocked was not defined\n")) << err;
    EXPECT_FALSE(Has(err, "Base::touch")) << err;

    // A member without its field is an error; the rest is still filled.
    KETL_type *lone = Class("Lone", nullptr, {"missing", "think"});
    Field(lone, "think");
    Implementation(lone, "think");
    // The missing field is counted as an error but does not stop generation, so the code after it
    // can be compared too.
    int errors = pr_error_count;
    err = SpawnOf(lone, &code);
    EXPECT_TRUE(Has(err, ":: error: Member function Lone::__mmissing was not defined\n")) << err;
    EXPECT_EQ(pr_error_count, errors + 1);
    EXPECT_EQ(code, (Lines{"FLDADDRESS self, classname -> temp_0", "STOREP_FNC \"Lone\", temp_0",
                           "FLDADDRESS self, Lone::__mthink -> temp_0", "STOREP_FNC Lone::think, temp_0", "DONE"}));
    EXPECT_EQ(type_pointer->aux_type, pointee);   // the shared pointer type is left alone
}

TEST_F(SpawnTest, WithoutAClassNameOnlyMembersAndConstructorsAreWritten) {
    KETL_type *k = Class("K", nullptr, {"think"});
    Field(k, "think");
    Implementation(k, "think");
    Implementation(k, "K");
    Lines code;
    EXPECT_EQ(SpawnOf(k, &code), "");
    // The member functions are stored before the constructor is called, so a constructor finds
    // them in place.
    EXPECT_EQ(code, (Lines{"FLDADDRESS self, K::__mthink -> temp_0", "STOREP_FNC K::think, temp_0", "CALL0 K::K",
                           "DONE"}));
}

}  // namespace
