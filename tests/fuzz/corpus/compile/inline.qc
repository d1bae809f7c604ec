#include "defs.qh"
inline float sq(float x) { return x * x; };
inline float later(float x);
inline void again(float n) { again(n - 1); };
inline float pick(float x) { if (x) return 1; return 2; };
inline void said(float n, ...) { print("said\n"); };
inline void setboth(float x, float &y) { y = x * 2; };
inline vector lift(vector v) { local vector r; r = v; r_y = r_y + 10; v_x = 0; return r + v; };
inline float halfsq(float x) { return sq(x) / 2 + later(x); };
inline float sqrt(float x) = #60;
float tab[4];
inline float at(float i) { return tab[i]; };
void() main =
{
	local float a, b;
	a = 3;
	setboth(a, b);
	setboth(a, self.frame);
	print(ftos(sq(a)), ftos(pick(a)), ftos(halfsq(b)), vtos(lift('1 2 3')), "\n");
	print(ftos(((float(float y, float z))sq)(2, 3)), ftos(sqrt(16)), ftos(at(7)), ftos(at(a)), "\n");
	said(1, 2);
};
inline float later(float x) { return x + 1; };
