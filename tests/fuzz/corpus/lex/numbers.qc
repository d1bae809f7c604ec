float a = 1.5, b = .25, c = -0x10, d = 017, e = 5f;
double f = 1.5d; int g = 5i; __uint h = 4294967295u; __int64 i = 5ll; __uint64 j = 5ull;
vector v = '1 -2.5 3', w = '0 0';
float ch = 'a' + '\n' + '\x41';
float r = 1..2; float x = a-1; float bad = 1e5;
