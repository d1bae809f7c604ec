z#include "defs.qh"
typedef float number;
enum { RED, GREEN = 4, BLUE };
number(number a, optional number b = 2) scale = { return a * b; };
void(float n, ...) vsay = { print(ftos(n)); };
int counter;
void() main =
{
	int k = 3;
	counter += k << 2;
	print(ftos(scale(3)), ftos(scale(3, 4)), ftos(BLUE), "\n");
	vsay(1, 2, 3);
	print(ftos(counter), "\n");
};
