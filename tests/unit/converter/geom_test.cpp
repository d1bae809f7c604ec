// Vectors, quaternions and matrices of the converter against hand-computed
// values.
#include <gtest/gtest.h>

#include <cmath>

#include "converter.h"

namespace {

const double S = sqrt(0.5);   // sine and cosine of 45 degrees

// Compares component by component, so a quaternion and its negation count as different although
// they rotate alike. The tests rely on this to pin the sign of w as well as the rotation.
void ExpectQuat(const Quat &q, double x, double y, double z, double w) {
    EXPECT_NEAR(q.x, x, 1e-12);
    EXPECT_NEAR(q.y, y, 1e-12);
    EXPECT_NEAR(q.z, z, 1e-12);
    EXPECT_NEAR(q.w, w, 1e-12);
}

// The tolerance absorbs rounding, such as a cosine of 90 degrees that comes out near 6e-17 instead
// of 0.
void ExpectVec(const Vec3 &v, double x, double y, double z) {
    EXPECT_NEAR(v.x, x, 1e-12);
    EXPECT_NEAR(v.y, y, 1e-12);
    EXPECT_NEAR(v.z, z, 1e-12);
}

// The cross product is right-handed, so swapping the operands flips the sign. The dot product is
// 1*4 + 2*5 + 3*6 = 32. Whole numbers this small are exact in floating point, which is why
// EXPECT_EQ is enough there.
TEST(ConverterVec3, DotCrossMagnitudeNormalize) {
    Vec3 a(1, 0, 0), b(0, 1, 0);
    ExpectVec(a.cross(b), 0, 0, 1);
    ExpectVec(b.cross(a), 0, 0, -1);
    EXPECT_EQ(Vec3(1, 2, 3).dot(Vec3(4, 5, 6)), 32);
    EXPECT_EQ(Vec3(3, 4, 0).magnitude(), 5);
    ExpectVec(Vec3(3, 4, 0).normalize(), 0.6, 0.8, 0);
    Vec3 c(1, 1, 1);
    c += Vec3(1, 2, 3);
    ExpectVec(c, 2, 3, 4);
}

// The comparison has no tolerance: a difference of 1e-7 in one component already counts. A vector
// holding NaN differs even from itself.
TEST(ConverterVec3, InequalityIsExactAndTrueForNaN) {
    EXPECT_FALSE(Vec3(1, 2, 3) != Vec3(1, 2, 3));
    EXPECT_TRUE(Vec3(1, 2, 3) != Vec3(1, 2, 3.0000001));
    Vec3 n(NAN, 0, 0);
    EXPECT_TRUE(n != n);
}

// Adding a Vec3 leaves w alone, while adding a Vec4 changes it. The dot product with a Vec3 treats
// the Vec4 as a matrix row and adds w as the translation: 1 + 2 + 3 + 10 = 16.
TEST(ConverterVec4, EqualityScalingAndRowDot) {
    Vec4 v(1, 2, 3, NAN);
    EXPECT_FALSE(v == v);
    EXPECT_TRUE(v != v);
    EXPECT_TRUE(Vec4(1, 2, 3, 4) == Vec4(1, 2, 3, 4));
    Vec4 s = Vec4(1, 2, 3, 4) * 2;
    EXPECT_TRUE(s == Vec4(2, 4, 6, 8));
    s *= 0.5;
    EXPECT_TRUE(s == Vec4(1, 2, 3, 4));
    s += Vec3(1, 1, 1);
    EXPECT_TRUE(s == Vec4(2, 3, 4, 4));
    s += Vec4(0, 0, 0, 1);
    EXPECT_TRUE(s == Vec4(2, 3, 4, 5));
    EXPECT_EQ(Vec4(1, 2, 3, 10).dot(Vec3(1, 1, 1)), 16);
}

// The old w of 5 is ignored; w is rebuilt from x, y and z as the negative root of 1 - x*x - y*y -
// z*z. For x = 0.6 that is -sqrt(0.64) = -0.8. For (1, 1, 0) the remainder is -1, which has to be
// clamped to 0 or the root would be NaN.
TEST(ConverterQuat, RestorewIsNeverPositive) {
    Quat q(0, 0, 0, 5);
    q.restorew();
    EXPECT_EQ(q.w, -1);
    Quat r(1, 1, 0, 5);
    r.restorew();
    EXPECT_EQ(r.w, 0);
    // Negative zero compares equal to 0, so only the sign bit shows that the root was negated here
    // too.
    EXPECT_TRUE(std::signbit(r.w));
    Quat h(0.6, 0, 0, 0);
    h.restorew();
    EXPECT_NEAR(h.w, -0.8, 1e-12);
}

// A turn by 90 degrees has sine and cosine S at its half angle. All four components are then
// negated to make w negative, which leaves the rotation as it was. The zero rotation therefore has
// w = -1, not 1.
TEST(ConverterQuat, FromAnglesAndDegrees) {
    ExpectQuat(Quat::fromangles(Vec3(0, 0, 0)), 0, 0, 0, -1);
    ExpectQuat(Quat::fromdegrees(Vec3(0, 0, 90)), 0, 0, -S, -S);
    ExpectQuat(Quat::fromangles(Vec3(M_PI / 2, 0, 0)), -S, 0, 0, -S);
    ExpectQuat(Quat::fromdegrees(Vec3(0, 90, 0)), 0, -S, 0, -S);
    // Half angles of 270 degrees give a negative w already: no negation.
    ExpectQuat(Quat::fromdegrees(Vec3(0, 0, 270)), 0, 0, S, -S);
}

// Components are given as x, y, z, w, and the units follow i*j = k with the sign flipped when
// swapped. For a * b, x is 4*5 + 1*8 + 2*7 - 3*6 = 24 and w is 4*8 - 1*5 - 2*6 - 3*7 = -6.
TEST(ConverterQuat, HamiltonProduct) {
    Quat i(1, 0, 0, 0), j(0, 1, 0, 0), k(0, 0, 1, 0);
    ExpectQuat(i * j, 0, 0, 1, 0);
    ExpectQuat(j * i, 0, 0, -1, 0);
    ExpectQuat(j * k, 1, 0, 0, 0);
    ExpectQuat(k * k, 0, 0, 0, -1);
    Quat a(1, 2, 3, 4), b(5, 6, 7, 8);
    // (4 + i2 + ...)(8 + ...) worked by hand.
    ExpectQuat(a * b, 24, 48, 48, -6);
}

// Turns are counter-clockwise seen from the tip of the axis: about x, y goes to z; about z, x goes
// to y. Both quaternions carry the negated sign, which must not change the result.
TEST(ConverterQuat, TransformRotatesVectors) {
    Quat x90 = Quat::fromangles(Vec3(M_PI / 2, 0, 0));
    ExpectVec(x90.transform(Vec3(0, 1, 0)), 0, 0, 1);
    Quat z90 = Quat::fromdegrees(Vec3(0, 0, 90));
    ExpectVec(z90.transform(Vec3(1, 0, 0)), 0, 1, 0);
    ExpectVec(Quat(0, 0, 0, 1).transform(Vec3(1, 2, 3)), 1, 2, 3);
}

// a, b and c are rows, so the image of the x axis, (0, 1, 0), is read down the first column. A
// transposed conversion would swap the signs of a.y and b.x.
TEST(ConverterMatrix3x3, ConvertQuat) {
    Matrix3x3 m(Quat::fromdegrees(Vec3(0, 0, 90)));
    ExpectVec(m.a, 0, -1, 0);
    ExpectVec(m.b, 1, 0, 0);
    ExpectVec(m.c, 0, 0, 1);
}

TEST(ConverterQuat, ConvertMatrixTakesEveryBranch) {
    Quat q;
    q.convertmatrix(Matrix3x3(Quat::fromdegrees(Vec3(0, 0, 90))));
    ExpectQuat(q, 0, 0, S, S);   // the negation of the quaternion it came from
    // This matrix and the next two are half turns about x, y and z. Their w is 0, so the other
    // components can't be found by dividing by w and have to come from the largest diagonal
    // element.
    q.convertmatrix(Matrix3x3(Vec3(1, 0, 0), Vec3(0, -1, 0), Vec3(0, 0, -1)));
    ExpectQuat(q, 1, 0, 0, 0);
    q.convertmatrix(Matrix3x3(Vec3(-1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, -1)));
    ExpectQuat(q, 0, 1, 0, 0);
    q.convertmatrix(Matrix3x3(Vec3(-1, 0, 0), Vec3(0, -1, 0), Vec3(0, 0, 1)));
    ExpectQuat(q, 0, 0, 1, 0);
}

TEST(ConverterQuat, ConvertMatrixRoundTrip) {
    // Each row has its largest component in a different place: w, x, y, then z.
    const double rots[][4] = {{0.1, 0.2, 0.3, -0.9}, {0.7, -0.1, 0.1, 0.2}, {-0.2, 0.9, 0.3, 0.1}, {0.1, 0.2, 0.95, 0.1}};
    for (const auto &r : rots) {
        Vec4 v(r[0], r[1], r[2], r[3]);
        // The rows are only roughly of unit length, and the round trip can only give back a unit
        // quaternion.
        v *= 1 / v.magnitude();
        Quat q(v);
        Quat back{Matrix3x3(q)};
        // q and -q give the same matrix, so the sign is lost on the way. A negative dot product
        // means that the opposite one came back.
        double sign = back.dot4(q) < 0 ? -1 : 1;
        ExpectQuat(back, q.x * sign, q.y * sign, q.z * sign, q.w * sign);
    }
}

// The arguments are rotation, translation and scale. The scale acts before the rotation: (1, 0, 0)
// grows to (2, 0, 0), turns to (0, 2, 0) and moves to (1, 4, 3).
TEST(ConverterMatrix3x4, ConstructorsPlaceRotationScaleAndTranslation) {
    Matrix3x4 m(Quat::fromdegrees(Vec3(0, 0, 90)), Vec3(1, 2, 3), Vec3(2, 3, 4));
    // Column j of the rotation scaled by component j.
    EXPECT_NEAR(m.a.x, 0, 1e-12);
    EXPECT_NEAR(m.a.y, -3, 1e-12);
    EXPECT_NEAR(m.b.x, 2, 1e-12);
    EXPECT_NEAR(m.c.z, 4, 1e-12);
    EXPECT_EQ(m.a.w, 1);
    EXPECT_EQ(m.b.w, 2);
    EXPECT_EQ(m.c.w, 3);
    ExpectVec(m.transform(Vec3(1, 0, 0)), 1, 4, 3);
}

// The inverse must scale the translation as well: -(1, 2, 3) / 2 gives -0.5, -1 and -1.5. Halves
// are exact in binary, so no tolerance is needed.
TEST(ConverterMatrix3x4, InvertOfTranslatedUniformScale) {
    Matrix3x4 m(Quat(0, 0, 0, 1), Vec3(1, 2, 3), Vec3(2, 2, 2)), inv;
    inv.invert(m);
    EXPECT_EQ(inv.a.x, 0.5);
    EXPECT_EQ(inv.b.y, 0.5);
    EXPECT_EQ(inv.c.z, 0.5);
    EXPECT_EQ(inv.a.y, 0);
    EXPECT_EQ(inv.a.w, -0.5);
    EXPECT_EQ(inv.b.w, -1);
    EXPECT_EQ(inv.c.w, -1.5);
}

// With a different scale on each axis, neither a plain transpose nor one common factor inverts the
// matrix. The inverse is checked on both sides, once point by point and once through the matrix
// product.
TEST(ConverterMatrix3x4, InvertUndoesRotationWithPerAxisScale) {
    Matrix3x4 m(Quat::fromdegrees(Vec3(30, 40, 50)), Vec3(1, -2, 3), Vec3(0.5, 2, 4)), inv;
    inv.invert(m);
    const Vec3 pts[] = {Vec3(0, 0, 0), Vec3(1, 2, 3), Vec3(-4, 0.5, 7)};
    for (const Vec3 &p : pts) {
        Vec3 q = inv.transform(m.transform(p));
        EXPECT_NEAR(q.x, p.x, 1e-12);
        EXPECT_NEAR(q.y, p.y, 1e-12);
        EXPECT_NEAR(q.z, p.z, 1e-12);
        Vec3 r = (m * inv).transform(p);
        EXPECT_NEAR(r.x, p.x, 1e-12);
        EXPECT_NEAR(r.y, p.y, 1e-12);
        EXPECT_NEAR(r.z, p.z, 1e-12);
    }
}

// With move * grow, (1, 1, 1) is doubled to (2, 2, 2) and then moved to (3, 2, 2). With grow *
// move it becomes (2, 1, 1) first and then (4, 2, 2).
TEST(ConverterMatrix3x4, ProductAppliesTheRightOperandFirst) {
    Matrix3x4 move(Quat(0, 0, 0, 1), Vec3(1, 0, 0), Vec3(1, 1, 1));
    Matrix3x4 grow(Quat(0, 0, 0, 1), Vec3(0, 0, 0), Vec3(2, 2, 2));
    ExpectVec((move * grow).transform(Vec3(1, 1, 1)), 3, 2, 2);
    ExpectVec((grow * move).transform(Vec3(1, 1, 1)), 4, 2, 2);
    Matrix3x4 turn(Quat::fromdegrees(Vec3(0, 0, 90)), Vec3(0, 0, 0), Vec3(1, 1, 1));
    ExpectVec((move * turn).transform(Vec3(1, 0, 0)), 1, 1, 0);
    ExpectVec((turn * move).transform(Vec3(1, 0, 0)), 0, 2, 0);
}

// Scaling and adding act on all twelve elements, translation included. The diagonal is 0.25*1 +
// 0.75*3 = 2.5 and the translation is (1, 6, 0), so (2, 2, 2) goes to (6, 11, 5). The weights are
// exact as floats, which allows the exact comparisons.
TEST(ConverterMatrix3x4, WeightedBlendInterpolatesBoneMatrices) {
    Matrix3x4 a(Quat(0, 0, 0, 1), Vec3(4, 0, 0), Vec3(1, 1, 1));
    Matrix3x4 b(Quat(0, 0, 0, 1), Vec3(0, 8, 0), Vec3(3, 3, 3));
    Matrix3x4 blend = a * 0.25f;
    blend += b * 0.75f;
    EXPECT_EQ(blend.a.x, 2.5);
    EXPECT_EQ(blend.a.w, 1);
    EXPECT_EQ(blend.b.w, 6);
    EXPECT_EQ(blend.c.w, 0);
    ExpectVec(blend.transform(Vec3(2, 2, 2)), 6, 11, 5);
    Matrix3x4 twice = a;
    twice *= 2;
    EXPECT_EQ(twice.a.w, 8);
    EXPECT_EQ(twice.b.y, 2);
}

}  // namespace
