float a <<= 1; a >>= 2; a &~= 4; a |= (+) (-) 3;
x = a <=> b ? a->b : a::c; y = a ** b *^ c; z = !a && b || ~c ^ d ^^ e;
a += 1; a -= 1; a *= 2; a /= 2; a++; a--; arr[3] = { 1, 2, 3 };
void(...) va = #12; float n = a % b; @ ` \x01
