// meshwright geometry: double-precision vectors, quaternions and the 3x3 and
// affine 3x4 matrices every importer, mesh step and writer computes with.
//
// A unit quaternion keeps w at or below zero wherever the converter
// normalises one (restorew, fromangles and the skeleton steps).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "util.h"

struct Vec4;

struct Vec3 {
    double x, y, z;

    Vec3() : x(0), y(0), z(0) {}
    Vec3(double x, double y, double z) : x(x), y(y), z(z) {}
    explicit Vec3(const Vec4 &v);

    double &operator[](int i) { return (&x)[i]; }
    double operator[](int i) const { return (&x)[i]; }

    // True when any component differs or either side is NaN.
    bool operator!=(const Vec3 &o) const { return !(x == o.x && y == o.y && z == o.z); }
    bool operator==(const Vec3 &o) const { return x == o.x && y == o.y && z == o.z; }

    Vec3 operator+(const Vec3 &o) const { return Vec3(x + o.x, y + o.y, z + o.z); }
    Vec3 operator-(const Vec3 &o) const { return Vec3(x - o.x, y - o.y, z - o.z); }
    Vec3 operator*(double k) const { return Vec3(x * k, y * k, z * k); }
    Vec3 operator/(double k) const { return Vec3(x / k, y / k, z / k); }
    Vec3 operator-() const { return Vec3(-x, -y, -z); }
    Vec3 &operator+=(const Vec3 &o) {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    Vec3 &operator-=(const Vec3 &o) {
        x -= o.x;
        y -= o.y;
        z -= o.z;
        return *this;
    }
    Vec3 &operator*=(double k) {
        x *= k;
        y *= k;
        z *= k;
        return *this;
    }

    double dot(const Vec3 &o) const { return x * o.x + y * o.y + z * o.z; }
    double squaredlen() const { return dot(*this); }
    double magnitude() const { return sqrt(dot(*this)); }
    // Each component times 1/magnitude; a zero vector gives non-finite components.
    Vec3 normalize() const { return *this * (1.0 / magnitude()); }
    Vec3 cross(const Vec3 &o) const { return Vec3(y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x); }
};

struct Vec4 {
    double x, y, z, w;

    Vec4() : x(0), y(0), z(0), w(0) {}
    Vec4(double x, double y, double z, double w) : x(x), y(y), z(z), w(w) {}
    Vec4(const Vec3 &v, double w) : x(v.x), y(v.y), z(v.z), w(w) {}

    double &operator[](int i) { return (&x)[i]; }
    double operator[](int i) const { return (&x)[i]; }

    // Exact equality of all four components (NaN never equal).
    bool operator==(const Vec4 &o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
    bool operator!=(const Vec4 &o) const { return !(*this == o); }

    Vec4 operator*(double k) const { return Vec4(x * k, y * k, z * k, w * k); }
    Vec4 &operator*=(double k) {
        x *= k;
        y *= k;
        z *= k;
        w *= k;
        return *this;
    }
    Vec4 operator+(const Vec4 &o) const { return Vec4(x + o.x, y + o.y, z + o.z, w + o.w); }
    Vec4 operator-(const Vec4 &o) const { return Vec4(x - o.x, y - o.y, z - o.z, w - o.w); }
    // Adds a Vec3 to x, y and z; w is unchanged.
    Vec4 &operator+=(const Vec3 &o) {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    Vec4 &operator+=(const Vec4 &o) {
        x += o.x;
        y += o.y;
        z += o.z;
        w += o.w;
        return *this;
    }

    // The row-times-point product of a 3x4 matrix row: x*v.x + y*v.y + z*v.z + w.
    double dot(const Vec3 &v) const { return x * v.x + y * v.y + z * v.z + w; }
    double dot4(const Vec4 &o) const { return x * o.x + y * o.y + z * o.z + w * o.w; }
    double magnitude() const { return sqrt(dot4(*this)); }
};

inline Vec3::Vec3(const Vec4 &v) : x(v.x), y(v.y), z(v.z) {}

// Vector hash: the xor of the eight 32-bit words of the four doubles.
inline uint hthash(const Vec4 &k) {
    uint32_t words[8];
    memcpy(words, &k.x, 8);
    memcpy(words + 2, &k.y, 8);
    memcpy(words + 4, &k.z, 8);
    memcpy(words + 6, &k.w, 8);
    uint h = 0;
    for (int i = 0; i < 8; i++) h ^= words[i];
    return h;
}
// Exact equality of vector keys.
inline bool htcmp(const Vec4 &x, const Vec4 &y) { return x == y; }

struct Matrix3x3;

// A quaternion: (x, y, z) the vector part, w the scalar part.
struct Quat : Vec4 {
    Quat() : Vec4(0, 0, 0, 1) {}
    Quat(double x, double y, double z, double w) : Vec4(x, y, z, w) {}
    explicit Quat(const Vec4 &v) : Vec4(v) {}
    explicit Quat(const Matrix3x3 &m);

    // Rebuilds w from x, y and z, never positive.
    void restorew() { w = -sqrt(fmax(0.0, 1.0 - x * x - y * y - z * z)); }

    // The Hamilton product this * q.
    Quat operator*(const Quat &q) const {
        return Quat(w * q.x + q.w * x + y * q.z - q.y * z,
                    w * q.y - x * q.z + q.w * y + q.x * z,
                    w * q.z + x * q.y - q.x * y + q.w * z,
                    w * q.w - x * q.x - y * q.y - z * q.z);
    }
    Quat conjugate() const { return Quat(-x, -y, -z, w); }

    // Rotates v by this unit quaternion.
    Vec3 transform(const Vec3 &v) const {
        Vec3 u(x, y, z);
        return v + u.cross(u.cross(v) + v * w) * 2;
    }

    // The rotation of Euler angles in radians, w made non-positive.
    static Quat fromangles(const Vec3 &rot) {
        double cx = cos(rot.x / 2), sx = sin(rot.x / 2), cy = cos(rot.y / 2), sy = sin(rot.y / 2),
               cz = cos(rot.z / 2), sz = sin(rot.z / 2);
        Quat q(cz * sx * cy - sz * cx * sy, cz * cx * sy + sz * sx * cy, sz * cx * cy - cz * sx * sy,
               cz * cx * cy + sz * sx * sy);
        if (q.w > 0) q = Quat(-q.x, -q.y, -q.z, -q.w);
        return q;
    }
    // The rotation of Euler angles in degrees.
    static Quat fromdegrees(const Vec3 &rot) { return fromangles(rot * 0.017453292519943295); }

    // Sets this from a rotation matrix by the trace method; the sign is not normalised.
    template <class M>
    void convertmatrix(const M &m);
};

// A 3x3 matrix of three rows.
struct Matrix3x3 {
    Vec3 a, b, c;

    Matrix3x3() : a(1, 0, 0), b(0, 1, 0), c(0, 0, 1) {}
    Matrix3x3(const Vec3 &a, const Vec3 &b, const Vec3 &c) : a(a), b(b), c(c) {}
    explicit Matrix3x3(const Quat &q) { convertquat(q); }

    // Sets this to the rotation of a unit quaternion.
    void convertquat(const Quat &q) {
        double x = q.x, y = q.y, z = q.z, w = q.w, tx = 2 * x, ty = 2 * y, tz = 2 * z, txx = tx * x, tyy = ty * y,
               tzz = tz * z, txy = tx * y, txz = tx * z, tyz = ty * z, twx = w * tx, twy = w * ty, twz = w * tz;
        a = Vec3(1 - (tyy + tzz), txy - twz, txz + twy);
        b = Vec3(txy + twz, 1 - (txx + tzz), tyz - twx);
        c = Vec3(txz - twy, tyz + twx, 1 - (txx + tyy));
    }
};

inline Quat::Quat(const Matrix3x3 &m) { convertmatrix(m); }

template <class M>
void Quat::convertmatrix(const M &m) {
    double trace = m.a.x + m.b.y + m.c.z;
    if (trace > 0) {
        double r = sqrt(1 + trace), inv = 0.5 / r;
        w = 0.5 * r;
        x = (m.c.y - m.b.z) * inv;
        y = (m.a.z - m.c.x) * inv;
        z = (m.b.x - m.a.y) * inv;
    } else if (m.a.x > m.b.y && m.a.x > m.c.z) {
        double r = sqrt(1 + m.a.x - m.b.y - m.c.z), inv = 0.5 / r;
        x = 0.5 * r;
        y = (m.b.x + m.a.y) * inv;
        z = (m.a.z + m.c.x) * inv;
        w = (m.c.y - m.b.z) * inv;
    } else if (m.b.y > m.c.z) {
        double r = sqrt(1 + m.b.y - m.a.x - m.c.z), inv = 0.5 / r;
        x = (m.b.x + m.a.y) * inv;
        y = 0.5 * r;
        z = (m.c.y + m.b.z) * inv;
        w = (m.a.z - m.c.x) * inv;
    } else {
        double r = sqrt(1 + m.c.z - m.a.x - m.b.y), inv = 0.5 / r;
        x = (m.a.z + m.c.x) * inv;
        y = (m.c.y + m.b.z) * inv;
        z = 0.5 * r;
        w = (m.b.x - m.a.y) * inv;
    }
}

// An affine 3x4 matrix: three rows, the linear part in x, y, z and the translation in w.
struct Matrix3x4 {
    Vec4 a, b, c;

    // The identity.
    Matrix3x4() : a(1, 0, 0, 0), b(0, 1, 0, 0), c(0, 0, 1, 0) {}
    Matrix3x4(const Vec4 &a, const Vec4 &b, const Vec4 &c) : a(a), b(b), c(c) {}
    // The linear part m with translation t.
    Matrix3x4(const Matrix3x3 &m, const Vec3 &t) : a(m.a, t.x), b(m.b, t.y), c(m.c, t.z) {}
    // Rotation q, then column j scaled by component j of s, with translation t.
    Matrix3x4(const Quat &q, const Vec3 &t, const Vec3 &s) {
        Matrix3x3 r(q);
        r.a = Vec3(r.a.x * s.x, r.a.y * s.y, r.a.z * s.z);
        r.b = Vec3(r.b.x * s.x, r.b.y * s.y, r.b.z * s.z);
        r.c = Vec3(r.c.x * s.x, r.c.y * s.y, r.c.z * s.z);
        *this = Matrix3x4(r, t);
    }

    // All twelve components (the translation too) scaled.
    Matrix3x4 &operator*=(double k) {
        a *= k;
        b *= k;
        c *= k;
        return *this;
    }
    Matrix3x4 operator*(double k) const { return Matrix3x4(*this) *= k; }

    // The affine product: this applied after o.
    Matrix3x4 operator*(const Matrix3x4 &o) const {
        return Matrix3x4((o.a * a.x + o.b * a.y + o.c * a.z) + Vec4(0, 0, 0, a.w),
                         (o.a * b.x + o.b * b.y + o.c * b.z) + Vec4(0, 0, 0, b.w),
                         (o.a * c.x + o.b * c.y + o.c * c.z) + Vec4(0, 0, 0, c.w));
    }

    // Component-wise sum, used to blend weighted bone matrices.
    Matrix3x4 &operator+=(const Matrix3x4 &o) {
        a += o.a;
        b += o.b;
        c += o.c;
        return *this;
    }

    // Sets this to the inverse of m, whose linear part has orthogonal columns.
    void invert(const Matrix3x4 &m) {
        Vec3 t(m.a.w, m.b.w, m.c.w);
        Vec3 col[3] = {Vec3(m.a.x, m.b.x, m.c.x), Vec3(m.a.y, m.b.y, m.c.y), Vec3(m.a.z, m.b.z, m.c.z)};
        Vec4 rows[3];
        for (int j = 0; j < 3; j++) {
            Vec3 cj = col[j] / col[j].squaredlen();
            rows[j] = Vec4(cj, -t.dot(cj));
        }
        a = rows[0];
        b = rows[1];
        c = rows[2];
    }

    Vec3 transform(const Vec3 &p) const { return Vec3(a.dot(p), b.dot(p), c.dot(p)); }
};
